#pragma once

// The events of a download's lines, for a script that reads them instead of the text: each an object
// whose "event" names it, with snake_case fields, numbers as numbers and text as it came (repaired
// where it is not UTF-8 only when written out). The entry's number is its place in the whole run.

#include "feedgrab/download/run_log.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace feedgrab {

// The reasons of a skipped entry.
inline constexpr const char *SKIPPED_EXISTS = "exists";           // a video with its ID is in its folder
inline constexpr const char *SKIPPED_ARCHIVE = "archive";         // the download archive holds its ID
inline constexpr const char *SKIPPED_DATE_AFTER = "date_after";   // posted before the first day kept
inline constexpr const char *SKIPPED_DATE_BEFORE = "date_before"; // posted after the last day kept

// {"event":"profile","profile":"3xabc","number":2,"count":3}: the start of a profile's run, of a run of
// several; the lines after it, up to the next one, are that profile's.
LineEvent profile_event(const std::string &profile, int number, int count);
// {"event":"page","page":2}
LineEvent page_event(int page_number);
// {"event":"entry","entry":3,"video_id":…,"caption":…,"author_folder":…}: folder is the author's.
LineEvent entry_event(int entry, const std::string &video_id, const std::string &caption,
                      const std::filesystem::path &folder);
// {"event":"saved","entry":3,"video_id":…,"path":…,"bytes":…}: bytes null when below 0 (not known).
LineEvent saved_event(int entry, const std::string &video_id, const std::filesystem::path &path, std::int64_t bytes);
// {"event":"skipped","entry":3,"video_id":…,"reason":"exists","path":…}: path is the file that holds it
// (the archive, for "archive").
LineEvent skipped_event(int entry, const std::string &video_id, const std::string &reason,
                        const std::filesystem::path &path);
// {"event":"skipped","entry":3,"video_id":…,"reason":"date_after","date":"2026-11-30"}: an entry posted
// outside the days kept, on that UTC day.
LineEvent date_skipped_event(int entry, const std::string &video_id, const std::string &reason,
                             std::chrono::sys_days posted);
// {"event":"would_save","entry":3,"video_id":…,"path":…}: of a simulated run, the file that a real one would
// save the entry's video as.
LineEvent would_save_event(int entry, const std::string &video_id, const std::filesystem::path &path);
// {"event":"failed","entry":3,"video_id":…,"reason":…}: video_id left out when empty; reason as the
// "Error:" line gives it, without its fixed tail.
LineEvent failed_event(int entry, const std::string &video_id, const std::string &reason);
// {"event":"retry","retry":1,"retries":3,"delay_ms":1500,"reason":…,"bytes_kept":…}; the entry adds
// its own number and video ID.
LineEvent retry_event(int retry, int retries, std::chrono::milliseconds delay, const std::string &reason,
                      std::int64_t kept);
// {"event":"cover_failed","entry":3,"video_id":…,"reason":…}: the video is saved, its cover is not.
LineEvent cover_failed_event(int entry, const std::string &video_id, const std::string &reason);
// The event with the entry's number and video ID put first after its name.
LineEvent with_entry(const LineEvent &event, int entry, const std::string &video_id);

} // namespace feedgrab
