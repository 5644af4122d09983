/*
 * Turns the body of a reply into JSON and reads from it what a run needs: the page of entries, a
 * refusal code, folder names and the members of one entry. parse_reply comes first; the other
 * readers work on the tree it gives and test its shape as they descend, so an unexpected shape
 * becomes a result such as Malformed, an empty optional or a message. The FeedPage from
 * read_feed_page points into the reply, which must therefore outlive it.
 */
#include "feed_reply.h"

#include "feedgrab/file_naming.h"

#include "jsonread/bounded_json.h"
#include "jsonread/utf8_text.h"

namespace feedgrab {

namespace {

// Gives a pointer into object, not a copy. A member that is there with the value null gives a
// pointer to that null, not nullptr, which lets read_feed_entry tell a missing author from a null
// one.
const nlohmann::json *member(const nlohmann::json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

std::optional<nlohmann::json> parse_reply(const std::string &body, std::string &error,
                                          std::vector<std::string> *entry_texts)
{
    jsonread::ReadOptions options;
    if (entry_texts != nullptr)
        options.kept_array = {"data", "visionProfilePhotoList", "feeds"};
    jsonread::Reading reading = jsonread::read(body, options);
    // Handed over before the check for failure, so the caller's vector is replaced even when the
    // body could not be read.
    if (entry_texts != nullptr)
        *entry_texts = std::move(reading.kept_texts);
    if (!reading.ok()) {
        error = std::move(reading.error);
        return std::nullopt;
    }
    return std::move(reading.value);
}

bool counts_as_empty(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return true;
    case nlohmann::json::value_t::boolean:
        return !value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        // Converting to double lets one comparison serve all three number types; -0.0 counts as
        // zero too.
        return value.get<double>() == 0.0;
    case nlohmann::json::value_t::string:
        // json::empty() is false for text, even for "", so the string itself is asked.
        return value.get_ref<const std::string &>().empty();
    case nlohmann::json::value_t::binary:
        // A number past a double is never zero.
        return !jsonread::is_raw_number(value);
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        return value.empty();
    case nlohmann::json::value_t::discarded:
        return true;
    }
    return true;
}

FeedPage read_feed_page(const nlohmann::json &reply)
{
    if (counts_as_empty(reply))
        return {FeedPage::Kind::Empty};
    if (!reply.is_object())
        return {};
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object())
        return {};
    const auto list = data->find("visionProfilePhotoList");
    if (list == data->end() || !list->is_object())
        return {};
    const auto feeds = list->find("feeds");
    if (feeds == list->end())
        return {};
    // Tested before the array check and the cursor, so a feeds of null or [] gives NoEntries even
    // when pcursor is missing.
    if (counts_as_empty(*feeds))
        return {FeedPage::Kind::NoEntries};
    // A truthy feeds that is no array cannot be walked: such a page counts as malformed.
    if (!feeds->is_array())
        return {};
    const auto next = list->find("pcursor");
    if (next == list->end())
        return {};
    FeedPage page{FeedPage::Kind::Entries, &*feeds};
    // A cursor that is not text leaves pcursor unset while the kind stays Entries, so the caller
    // can still handle the entries of that page.
    if (next->is_string())
        page.pcursor = next->get<std::string>();
    return page;
}

std::optional<std::string> refusal_code(const nlohmann::json &reply)
{
    const nlohmann::json *data = member(reply, "data");
    const nlohmann::json *list = data != nullptr ? member(*data, "visionProfilePhotoList") : nullptr;
    const nlohmann::json *result = list != nullptr ? member(*list, "result") : nullptr;
    // JSON numbers compare by value, so 1.0 passes as 1, while the text "1" does not and is
    // returned as a code. A result of null gives "None".
    if (result == nullptr || *result == 1)
        return std::nullopt;
    return count_text(*result);
}

std::string refusal_line(const std::string &code)
{
    return "The service refused the request (result " + code +
           "): the device ID may have expired. Open the profile in a browser, pass any check there, and copy a "
           "fresh did cookie";
}

std::optional<std::string> lookup_folder(const nlohmann::json &first_entry)
{
    if (!first_entry.is_object())
        return std::nullopt;
    const auto author = first_entry.find("author");
    if (author == first_entry.end() || !author->is_object())
        return std::nullopt;
    const auto name = author->find("name");
    if (name == author->end())
        return std::nullopt;
    // A name that is there but is not text comes back empty from author_folder_name, and so ends
    // as "unknown" rather than as nothing.
    const std::string folder = author_folder_name(*name);
    return folder.empty() ? std::string("unknown") : folder;
}

std::string download_folder(const nlohmann::json &feeds)
{
    const nlohmann::json *name = nullptr;
    // front() on an empty array is undefined, so emptiness is tested before it.
    if (feeds.is_array() && !feeds.empty() && feeds.front().is_object()) {
        const auto author = feeds.front().find("author");
        if (author != feeds.front().end() && author->is_object() && author->contains("name"))
            name = &author->at("name");
    }
    const std::string folder = name != nullptr ? author_folder_name(*name) : std::string();
    return folder.empty() ? std::string(UNKNOWN_AUTHOR_FOLDER) : folder;
}

// The first check that fails decides the message. fields may then be partly filled: author_name is
// already set when the photo is what is wrong.
std::string read_feed_entry(const nlohmann::json &feed, FeedEntry &fields)
{
    const nlohmann::json *author = member(feed, "author");
    if (author == nullptr)
        return "the entry has no author";
    if (author->is_null())
        return "the author is null";
    const nlohmann::json *name = member(*author, "name");
    if (name == nullptr)
        return "the author has no name";
    if (!name->is_string() && !name->is_null())
        return "the author's name is not text";
    fields.author_name = *name;

    const nlohmann::json *photo = member(feed, "photo");
    if (photo == nullptr)
        return "the entry has no photo";
    // Presence is settled for all five keys before one is read, so the at() calls below find their
    // member. A photo that is no object ends here with "the photo has no caption".
    for (const char *key : {"caption", "photoUrl", "id", "likeCount", "viewCount"})
        if (member(*photo, key) == nullptr)
            return std::string("the photo has no ") + key;
    const auto text = [&](const char *key, std::string &out) {
        const nlohmann::json &value = photo->at(key);
        if (!value.is_string())
            return std::string("the photo's ") + key + " is not text";
        out = value.get<std::string>();
        return std::string();
    };
    // The caption is part of the entry's line; the id names the file and the photoUrl is
    // fetched, both after the line, in that order.
    if (std::string wrong = text("caption", fields.caption); !wrong.empty())
        return wrong;
    // The id's message wins when neither is text. The photoUrl is read either way, so photo_url is
    // filled even beside an unusable id.
    fields.unusable = text("id", fields.id);
    if (std::string wrong = text("photoUrl", fields.photo_url); fields.unusable.empty())
        fields.unusable = wrong;
    fields.like_count = photo->at("likeCount");
    fields.view_count = photo->at("viewCount");
    const nlohmann::json *pinned = member(*photo, "profileUserTopPhoto");
    // Pinned needs the JSON value true; 1 or "true" leaves it false.
    fields.pinned = pinned != nullptr && pinned->is_boolean() && pinned->get<bool>();
    const nlohmann::json *timestamp = member(*photo, "timestamp");
    fields.timestamp = timestamp != nullptr ? *timestamp : nlohmann::json();
    const nlohmann::json *cover = member(*photo, "coverUrl");
    fields.cover_url = cover != nullptr && cover->is_string() ? cover->get<std::string>() : std::string();
    return {};
}

std::string count_text(const nlohmann::json &count)
{
    switch (count.type()) {
    case nlohmann::json::value_t::string:
        return jsonread::valid_utf8(count.get_ref<const std::string &>());
    case nlohmann::json::value_t::null:
        return "None";
    case nlohmann::json::value_t::boolean:
        return count.get<bool>() ? "True" : "False";
    default:
        // Integers in decimal, fractions in their shortest exact form, a number past a double with
        // its digits as they came, objects and arrays as JSON.
        return jsonread::to_text(count);
    }
}

} // namespace feedgrab
