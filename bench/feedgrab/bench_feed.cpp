#include "bench_feed.h"

#include "feed_entry_json.h"

namespace feedgrab_bench {

std::int64_t FeedLayout::bytes_of(int video) const
{
    return video == 0 && first_video_bytes > 0 ? first_video_bytes : video_bytes;
}

std::string video_path(std::int64_t bytes, int video)
{
    return "/video/" + std::to_string(bytes) + "/" + std::to_string(video);
}

std::vector<std::string> video_urls(const std::string &origin, const FeedLayout &layout)
{
    std::vector<std::string> urls;
    urls.reserve(static_cast<size_t>(layout.videos()));
    for (int n = 0; n < layout.videos(); ++n)
        urls.push_back(origin + video_path(layout.bytes_of(n), n));
    return urls;
}

nlohmann::json page_feeds(const std::string &origin, const FeedLayout &layout, int page)
{
    nlohmann::json feeds = nlohmann::json::array();
    for (int n = page * layout.per_page; n < (page + 1) * layout.per_page; ++n) {
        const std::string number = std::to_string(n);
        feeds.push_back(feedgrab_test::video_entry(AUTHOR, "bench video " + number,
                                                   origin + video_path(layout.bytes_of(n), n), "v" + number, "1", "2"));
    }
    return feeds;
}

} // namespace feedgrab_bench
