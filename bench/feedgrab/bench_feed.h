#pragma once

// The feed that the bench service serves and the benches fetch: its pages of entries by one
// author, and the addresses of their videos, each video's size written in its address.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// The bytes of every video from offset on, at most `most` of them (at most VIDEO_PIECE_BYTES): a
// pattern that no shift of it matches short of VIDEO_PERIOD bytes, so that a piece in the wrong place shows.
inline constexpr std::size_t VIDEO_PERIOD = 65'521;
inline constexpr std::size_t VIDEO_PIECE_BYTES = std::size_t{64} * 1024;
std::string_view video_bytes(std::int64_t offset, std::size_t most);

// True when the file holds exactly the `bytes` bytes of a video.
bool video_is_whole(const std::string &path, std::int64_t bytes);

} // namespace feedgrab_bench
