#pragma once

// What the command line chooses for a download run, declared once: made from its words, it is handed
// down whole to the walk, the jobs and each entry. The window leaves every choice as it is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace feedgrab {

class DownloadArchive;

// How long a video that is still arriving when Stop is pressed may go on arriving; then its fetch
// is cancelled and the run stops without it.
inline constexpr std::chrono::milliseconds STOP_GRACE{30000};

// How a transient fault of a video fetch is tried again (see video_fetch.h).
struct RetryPolicy {
    int retries = 0; // attempts after the first one
    // The wait before the first retry; each later one waits twice as long as the one before, up to
    // longest_delay, and somewhere between half of that and all of it.
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds longest_delay{30000};
    // A server's Retry-After is waited for up to this long.
    std::chrono::milliseconds longest_retry_after{60000};
};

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

// Called as a video arrives, from the thread that fetches it: its entry number, the bytes of it received
// (those kept from an earlier attempt too), its whole size when known (0 when not) and the fetch's own
// key in the run (a video fetched ahead and then dropped has another one than the entry that takes its
// number); false stops the run.
using VideoProgress = std::function<bool(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch)>;
// Called once an entry is done with, from the thread that handled it, with its fetch's key.
using EntryEnded = std::function<void(int entry, EntryResult result, std::uint64_t fetch)>;

struct DownloadOptions {
    int jobs = 1;                      // videos fetched at once (see video_jobs.h); the window fetches one
    std::filesystem::path working_dir; // Downloads/ is made below it; empty: the working directory
    bool skip_existing = false;        // an entry whose video ID is already saved in its folder is not fetched
    // Beside each saved video, "<video name>.json" holds its entry as the service sent it.
    bool write_info = false;
    // A video that a stopped or killed run left part of is taken up from its bytes by the next run
    // (see kept_part.h); false: each video starts from its first byte, and a stop leaves nothing.
    bool resume = false;
    // When set, each saved video's ID is recorded in it, and an entry whose ID it holds is not fetched.
    std::shared_ptr<DownloadArchive> archive;
    // A walk ends at the first entry already saved in its folder or held by archive.
    bool break_on_existing = false;
    RetryPolicy retry;
    VideoProgress video_progress;
    EntryEnded entry_ended;
    // The wait before each request to the service after the first one of the walk's service (see
    // feed_walk.h); 0: none.
    std::chrono::milliseconds request_gap{0};
    // How that wait is waited: true once all of it has passed, false when the run stops first. Empty:
    // the walk's own, which a stop ends at once.
    std::function<bool(std::chrono::milliseconds gap)> wait_before_request;
};

} // namespace feedgrab
