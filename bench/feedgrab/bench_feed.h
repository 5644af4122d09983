#pragma once

// The feed that the bench service serves and the benches fetch: its pages of entries by one
// author, and the addresses of their videos, each video's size written in its address.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace feedgrab_bench {

inline constexpr const char *AUTHOR = "bench author";

struct FeedLayout {
    int pages = 2;
    int per_page = 20;
    std::int64_t video_bytes = 2'000'000;
    std::int64_t first_video_bytes = 0; // of the feed's first video; 0: video_bytes

    constexpr int videos() const { return pages * per_page; }
    std::int64_t bytes_of(int video) const;
};

// "/video/<bytes>/<n>"
std::string video_path(std::int64_t bytes, int video);

// origin + video_path of each video of the feed, in feed order.
std::vector<std::string> video_urls(const std::string &origin, const FeedLayout &layout);

// The feeds array of a page, from 0.
nlohmann::json page_feeds(const std::string &origin, const FeedLayout &layout, int page);

} // namespace feedgrab_bench
