/*
 * Turns what happens in a run into event objects, each tagged by its "event" member. Events about
 * one entry go through with_entry, which puts the tag, the entry number and the video id in first;
 * the caller then adds the members of that kind. Profile, page and retry events are built without
 * an entry. Nothing here is written out or kept between calls.
 */
#include "line_event.h"

#include "feedgrab/entry_date.h"
#include "feedgrab/video_path.h"

namespace feedgrab {

LineEvent profile_event(const std::string &profile, int number, int count)
{
    return {{"event", "profile"}, {"profile", profile}, {"number", number}, {"count", count}};
}

LineEvent page_event(int page_number)
{
    return {{"event", "page"}, {"page", page_number}};
}

LineEvent entry_event(int entry, const std::string &video_id, const std::string &caption,
                      const std::filesystem::path &folder)
{
    LineEvent event = with_entry({{"event", "entry"}}, entry, video_id);
    event["caption"] = caption;
    // Only the last component of the folder goes in: "videos/ann" gives "ann".
    event["author_folder"] = utf8_text(folder.filename());
    return event;
}

LineEvent saved_event(int entry, const std::string &video_id, const std::filesystem::path &path, std::int64_t bytes)
{
    LineEvent event = with_entry({{"event", "saved"}}, entry, video_id);
    event["path"] = utf8_text(path);
    // A negative count stands for an unknown size and becomes null, while 0 stays a real count.
    // Both arms are LineEvent because the conditional needs one common type.
    event["bytes"] = bytes >= 0 ? LineEvent(bytes) : LineEvent(nullptr);
    return event;
}

LineEvent skipped_event(int entry, const std::string &video_id, const std::string &reason,
                        const std::filesystem::path &path)
{
    LineEvent event = with_entry({{"event", "skipped"}}, entry, video_id);
    event["reason"] = reason;
    event["path"] = utf8_text(path);
    return event;
}

// Shares the "skipped" tag with skipped_event but carries a date and no path, so a reader must not
// count on either member.
LineEvent date_skipped_event(int entry, const std::string &video_id, const std::string &reason,
                             std::chrono::sys_days posted)
{
    LineEvent event = with_entry({{"event", "skipped"}}, entry, video_id);
    event["reason"] = reason;
    event["date"] = day_text(posted);
    return event;
}

LineEvent would_save_event(int entry, const std::string &video_id, const std::filesystem::path &path)
{
    LineEvent event = with_entry({{"event", "would_save"}}, entry, video_id);
    event["path"] = utf8_text(path);
    return event;
}

LineEvent failed_event(int entry, const std::string &video_id, const std::string &reason)
{
    LineEvent event = with_entry({{"event", "failed"}}, entry, video_id);
    event["reason"] = reason;
    return event;
}

LineEvent cover_failed_event(int entry, const std::string &video_id, const std::string &reason)
{
    LineEvent event = with_entry({{"event", "cover_failed"}}, entry, video_id);
    event["reason"] = reason;
    return event;
}

LineEvent retry_event(int retry, int retries, std::chrono::milliseconds delay, const std::string &reason,
                      std::int64_t kept)
{
    return {{"event", "retry"},          {"retry", retry},   {"retries", retries},
            {"delay_ms", delay.count()}, {"reason", reason}, {"bytes_kept", kept}};
}

// Builds a new object and leaves the given one as it is. A retry event with entry 3 and an empty
// id comes out with "event", "entry" 3 and its own members, but no "video_id".
LineEvent with_entry(const LineEvent &event, int entry, const std::string &video_id)
{
    LineEvent out;
    out["event"] = event.value("event", std::string());
    out["entry"] = entry;
    if (!video_id.empty())
        out["video_id"] = video_id;
    // The arguments win: an "entry" or "video_id" already in the given event is dropped, even when
    // video_id is empty.
    for (const auto &item : event.items())
        if (item.key() != "event" && item.key() != "entry" && item.key() != "video_id")
            out[item.key()] = item.value();
    return out;
}

} // namespace feedgrab
