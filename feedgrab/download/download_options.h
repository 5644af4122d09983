#pragma once

// What the command line chooses for a download run, declared once: made from its words, it is handed
// down whole, and read only, to the walk, the jobs and each entry. The window leaves every choice as it is.
// A new choice is one more member here; what the run tells of itself goes to its sinks (run_sinks.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace feedgrab {

class DownloadArchive;
class PendingFailures;
class VideoNames;

// How long a video that is still arriving when Stop is pressed may go on arriving; then its fetch
// is cancelled and the run stops without it.
inline constexpr std::chrono::milliseconds STOP_GRACE{30000};

// Videos fetched at once, at most.
inline constexpr int MAX_JOBS = 16;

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

struct DownloadOptions {
    // Videos fetched at once by jobs of their own while the walk goes on (see video_jobs.h), 1 to MAX_JOBS;
    // 0: none, the walk fetches each page's videos one after the other itself, as the window does.
    int jobs = 0;
    std::filesystem::path working_dir; // Downloads/ is made below it; empty: the working directory
    bool skip_existing = false;        // an entry whose video ID is already saved in its folder is not fetched
    // Beside each saved video, "<video name>.json" holds its entry as the service sent it.
    bool write_info = false;
    // A video that a stopped or killed run left part of is taken up from its bytes by the next run
    // (see kept_part.h); false: each video starts from its first byte, and a stop leaves nothing.
    bool resume = false;
    // When set, each saved video's ID is recorded in it, and an entry whose ID it holds is not fetched.
    std::shared_ptr<DownloadArchive> archive;
    // The videos that failed, kept beside archive: each profile's run tries its own again, and a walk that
    // breaks on existing entries goes on until it has met them (see pending_failures.h).
    std::shared_ptr<PendingFailures> pending;
    // A walk ends at the first entry already saved in its folder or held by archive.
    bool break_on_existing = false;
    RetryPolicy retry;
    // The wait before each request to the service after the first one of the walk's service (see
    // feed_walk.h); 0: none.
    std::chrono::milliseconds request_gap{0};
    // Where each video goes below working_dir, from its entry's fields (see video_names.h), and the names the
    // run's videos took; null: Downloads/<author>/<NNN>_<caption>_<id>.mp4, as the window names them.
    std::shared_ptr<VideoNames> output;
    // A saved video, its info and its cover take the entry's timestamp as their modification time.
    bool file_dates = false;
    // Beside each saved video, "<video name>.jpg" holds its entry's cover image (coverUrl); a cover that cannot
    // be saved is a warning, and the entry is still saved.
    bool write_cover = false;
    // The first and the last UTC day of the entries fetched, both kept (see entry_date.h): one posted
    // outside is skipped, and a walk ends at the first entry posted before date_after that is not pinned
    // (a feed runs newest first). An entry without a date is kept.
    std::optional<std::chrono::sys_days> date_after;
    std::optional<std::chrono::sys_days> date_before;
    // The run ends once it has saved this many videos, over all its profiles (see save_budget.h); 0: no end.
    int max_downloads = 0;
    // Each entry is judged as the run would judge it, and its line says where its video would be saved; no
    // video is fetched and nothing is written: no folder, no file, no part, no record in the archive.
    bool simulate = false;
};

} // namespace feedgrab
