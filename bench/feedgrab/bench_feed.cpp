/*
 * Derives the whole bench feed from a FeedLayout and a fixed seed, so the service and its clients
 * agree on it without exchanging files. Videos are numbered from 0 across all pages, and
 * video_urls and page_feeds build the same address for a number through bytes_of and video_path.
 * Contents come from one in-memory pattern, which video_bytes serves and video_is_whole compares
 * against.
 */
#include "bench_feed.h"

#include "feed_entry_json.h"

#include <algorithm>
#include <fstream>
#include <random>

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
    // Page 1 of 20 covers videos 20 to 39. The page is not checked against layout.pages.
    for (int n = page * layout.per_page; n < (page + 1) * layout.per_page; ++n) {
        const std::string number = std::to_string(n);
        feeds.push_back(feedgrab_test::video_entry(AUTHOR, "bench video " + number,
                                                   origin + video_path(layout.bytes_of(n), n), "v" + number, "1", "2"));
    }
    return feeds;
}

namespace {

// VIDEO_PERIOD bytes of the pattern, followed by a piece of it again, so that any piece is one view.
const std::string &pattern()
{
    static const std::string bytes = [] {
        std::string made(VIDEO_PERIOD + VIDEO_PIECE_BYTES, '\0');
        // The standard fixes this generator's sequence, so each process makes the same bytes.
        std::minstd_rand next(1);
        for (std::size_t i = 0; i < VIDEO_PERIOD; ++i)
            made[i] = static_cast<char>(next() & 0xFF);
        std::copy_n(made.begin(), VIDEO_PIECE_BYTES, made.begin() + VIDEO_PERIOD);
        return made;
    }();
    return bytes;
}

} // namespace

std::string_view video_bytes(std::int64_t offset, std::size_t most)
{
    // Offset 65,536 starts at 15. The start is at most 65,520, so a full piece stays inside the
    // string. The view points into static storage and stays valid.
    return std::string_view(pattern()).substr(static_cast<std::size_t>(offset) % VIDEO_PERIOD,
                                              std::min(most, VIDEO_PIECE_BYTES));
}

bool video_is_whole(const std::string &path, std::int64_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string piece(VIDEO_PIECE_BYTES, '\0');
    std::int64_t offset = 0;
    while (in) {
        // The last read may fail yet deliver bytes, so gcount decides: 2,000,000 bytes take 30
        // full pieces and one of 33,920.
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        if (offset + static_cast<std::int64_t>(got) > bytes || video_bytes(offset, got) != piece.substr(0, got))
            return false;
        offset += static_cast<std::int64_t>(got);
    }
    // Catches a file that ends early.
    return offset == bytes;
}

} // namespace feedgrab_bench
