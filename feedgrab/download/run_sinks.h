#pragma once

// What a download run tells whoever runs it (the window, the command line, a test): each kind of news is
// one member of RunSinks, told as a typed event from the thread noted there. A new kind of news is one more
// member here, with the type it is told in; the run's choices are DownloadOptions (download_options.h).

#include "feedgrab/download/run_log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace feedgrab {

// [[nodiscard]] where it is declared, as clang-format mangles an attribute in an enum's head.
enum class [[nodiscard]] EntryResult;

// How one entry ended.
enum class EntryResult {
    Saved,   // its video is in place ("Download Completed")
    Skipped, // already saved, left out by skip_existing
    Failed,  // its "Error:" line was logged
    Stopped, // a stop cut its fetch off: nothing saved, and no line for it
    // A write found no more room on the folder's device (ENOSPC, EDQUOT): nothing saved, and its
    // "Error:" line, or the caller's own report (EntryContext::disk_full). Counted as failed.
    DiskFull,
};

// Some more of a video arrived. fetch is the fetch's own key in the run: a video fetched ahead and then
// dropped has another one than the entry that takes its number.
struct VideoProgress {
    int entry = 0;
    std::int64_t received = 0; // the bytes of it received, those kept from an earlier attempt too
    std::int64_t total = 0;    // its whole size when known, 0 when not
    std::uint64_t fetch = 0;
};

// An entry is done with.
struct EntryEnded {
    int entry = 0;
    EntryResult result = EntryResult::Stopped;
    std::uint64_t fetch = 0; // as in VideoProgress
    std::string video_id;    // its video's cleaned ID; "" when the entry does not read
};

// A lookup ended, on a reply that reads (not one of another shape).
struct LookupEnded {
    // "<working dir>\Downloads\<folder>", the path the window shows; of the fallback folder when the lookup
    // found nothing.
    std::string path;
    // The folder below Downloads/ that the profile's videos go into, once the lookup found the author.
    std::optional<std::string> author_folder;
};

struct RunSinks {
    // Each line of the run, with its kind, its event (see line_event.h), the moment it was logged and its
    // profile, in feed order: from the walk's thread when it fetches one video after the other, else from a
    // thread of the log's own (see OrderedLog).
    LoggedLineSink lines;
    // From the thread that fetches the video; what it throws fails its entry and ends the run.
    std::function<void(const VideoProgress &progress)> video_progress;
    // From the thread that handled the entry; as video_progress.
    std::function<void(const EntryEnded &ended)> entry_ended;
    // From the walk's thread.
    std::function<void(const LookupEnded &ended)> lookup_ended;
    // How the walk waits before a request to the service (see DownloadOptions::request_gap): true once all
    // of it has passed, false when the run stops first. Empty: the run's stop waits it (StopSource::wait);
    // a test's seam.
    std::function<bool(std::chrono::milliseconds gap)> wait_before_request;
};

} // namespace feedgrab
