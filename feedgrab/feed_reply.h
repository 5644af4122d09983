#pragma once

// Reading the service's GraphQL replies: the body into JSON, what counts as empty, the
// page, a refusal, the lookup's and the download's folders and the members of a feed entry.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace feedgrab {

// The body as JSON (see jsonread::read: a number past a double is a raw number), or nothing
// with why in error: the reader's own message for a body that is not JSON, or
// "the reply nests deeper than 128 levels". With entry_texts, also the bytes that the body wrote for
// each entry of data.visionProfilePhotoList.feeds (see jsonread::ReadOptions::kept_array).
std::optional<nlohmann::json> parse_reply(const std::string &body, std::string &error,
                                          std::vector<std::string> *entry_texts = nullptr);

// null, false, zero, and empty objects, arrays and texts.
bool counts_as_empty(const nlohmann::json &value);

// What one GraphQL reply says about the feed.
struct FeedPage {
    enum class Kind {
        Empty,     // the reply counts as empty
        Malformed, // not the members a page has: the run ends without a word
        NoEntries, // feeds is null, false, zero, or an empty array or text
        Entries,   // feeds is a non-empty array, and pcursor is there
    };
    Kind kind = Kind::Malformed;
    const nlohmann::json *feeds = nullptr; // points into the reply, with Entries
    std::optional<std::string> pcursor;    // with Entries, when the cursor is text
};
FeedPage read_feed_page(const nlohmann::json &reply);

// The result code of a reply whose data.visionProfilePhotoList.result is there and is
// not 1: the service refusing the request (2 asks for a verified visitor or a fresh
// device cookie). Nothing for any other reply.
std::optional<std::string> refusal_code(const nlohmann::json &reply);

// The log line that names a refusal's code and what to try.
std::string refusal_line(const std::string &code);

// The lookup's folder name from the first entry of a page ("unknown" for an empty
// name); nothing when the entry is not an object with an author object holding a name.
std::optional<std::string> lookup_folder(const nlohmann::json &first_entry);

// The folder below Downloads/ that the first entry's videos go to: the author folder name of the
// first of feeds, or "unknown user" when that name is missing or leaves nothing.
std::string download_folder(const nlohmann::json &feeds);

// The members of a feed entry that a download reads.
struct FeedEntry {
    nlohmann::json author_name;
    std::string caption;
    std::string photo_url;
    std::string id;
    nlohmann::json like_count;
    nlohmann::json view_count;
    // The profile's pinned video (profileUserTopPhoto true), which the feed shows first whatever its date.
    bool pinned = false;
    nlohmann::json timestamp; // as the service wrote it (see read_post_time); null when missing
    std::string cover_url;    // "" when missing or not text
    // Why the id or the photoUrl cannot be used (it is not text), or "": such an entry is
    // still logged, and fails after its line.
    std::string unusable;
};

// Fills fields from a feed entry; returns "" when every member is there, or what is wrong
// before the entry can be logged.
std::string read_feed_entry(const nlohmann::json &feed, FeedEntry &fields);

// A like or view count as the service gives it: text unchanged (as valid UTF-8), a number
// in decimal (one past a double with its digits as they came), null as "None", true and
// false as "True" and "False", anything else as its JSON text.
std::string count_text(const nlohmann::json &count);

} // namespace feedgrab
