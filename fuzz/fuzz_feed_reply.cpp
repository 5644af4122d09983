// A GraphQL reply of the service, read into a page and its entries as a run reads it.
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

// Takes one input through parsing, page reading and entry reading, then builds a folder and a file
// name from each readable entry under both path rules. Input that a stage turns down ends the run
// or skips the entry; an abort means that a stage broke what the next one relies on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    const std::optional<nlohmann::json> parsed =
        feedgrab::parse_reply(std::string(reinterpret_cast<const char *>(data), size), error);
    if (!parsed) {
        // A rejected reply must come with a reason.
        if (error.empty())
            std::abort();
        return 0;
    }
    const nlohmann::json &reply = *parsed;
    (void)feedgrab::refusal_code(reply);
    const feedgrab::FeedPage page = feedgrab::read_feed_page(reply);
    if (page.kind != feedgrab::FeedPage::Kind::Entries)
        return 0;
    // The front() call below is undefined on an empty array.
    if (page.feeds == nullptr || !page.feeds->is_array() || page.feeds->empty())
        std::abort();
    (void)feedgrab::lookup_folder(page.feeds->front());
    (void)feedgrab::download_folder(*page.feeds);
    long long number = 0;
    for (const nlohmann::json &feed : *page.feeds) {
        // Counted before reading, so an unreadable entry still uses its number: after one, the
        // next is 2.
        ++number;
        feedgrab::FeedEntry entry;
        if (!feedgrab::read_feed_entry(feed, entry).empty())
            continue;
        for (const auto rules : {feedgrab::PathRules::Posix, feedgrab::PathRules::Windows}) {
            const auto folder = feedgrab::video_folder("/work", entry.author_name, rules);
            const std::string name = feedgrab::video_file_name(number, entry.caption, entry.id, rules);
            if (folder && !feedgrab::directly_inside(*folder, *folder / feedgrab::utf8_path(name)))
                std::abort();
        }
        (void)(feedgrab::count_text(entry.view_count) + feedgrab::count_text(entry.like_count));
    }
    return 0;
}
