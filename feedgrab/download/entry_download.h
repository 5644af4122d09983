#pragma once

// Downloading a feed's entries: one entry (its line, its video fetched and saved, how it ended), and
// the window's page of entries, one video after the other.

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/run_folders.h"
#include "feedgrab/download/run_log.h"
#include "feedgrab/download/run_sinks.h"
#include "feedgrab/download/save_budget.h"
#include "feedgrab/download/simulated_saves.h"
#include "feedgrab/download/stop_source.h"
#include "feedgrab/download/video_fetch.h"
#include "feedgrab/file_naming.h"

#include "httpsession/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feedgrab {

// No total limit, so that a long video on a slow link finishes; a stalled one fails.
inline constexpr http::Limits VIDEO_FETCH_LIMITS{
    .total = std::chrono::milliseconds(0),
    .connect = std::chrono::milliseconds(15000),
    .stall_bytes_per_second = 1024,
    .stall_time = std::chrono::seconds(30),
};

// The tail of every "Error:" line.
inline constexpr const char *FAILURE_HINT =
    ",Failed to retrieve data, check for valid anchor ID or cookie may have expired!";

// What the download of one entry works with, wherever it runs.
struct EntryContext {
    const DownloadOptions *options = nullptr; // its working_dir is the one the run uses
    PathRules rules = NATIVE_RULES;
    http::Limits limits = VIDEO_FETCH_LIMITS;
    http::Client *client = nullptr;
    int cancel_descriptor = -1; // the client's
    RunLog log;                 // the entry's lines
    EventLog events;            // when set, takes the entry's lines with their events instead of log
    // As the video arrives: the bytes of it in its file, and its size when known (0 when not); false
    // cancels the fetch, and the entry ends as Stopped.
    std::function<bool(std::int64_t received, std::int64_t total)> progress;
    // Asked once the video is whole, before anything is put in place: whether the entry is still the run's
    // (a video fetched ahead waits there until its page takes it or drops it); false leaves it unsaved, as
    // Stopped.
    std::function<bool()> claimed;
    // When set, the entry's folder is prepared through it just before its video is fetched; else the
    // folder was prepared when the entry was handed out.
    RunFolders *folders = nullptr;
    // When set, called instead of the "Error:" line when a write found no more room on the device of
    // folder (error: ENOSPC or EDQUOT); the entry ends as DiskFull either way.
    std::function<void(const std::filesystem::path &folder, int error)> disk_full;
    // When set, the entry's video may be shared in pieces with other jobs (see VideoFetch::share_pieces).
    std::function<void(const std::shared_ptr<VideoPieces> &pieces)> share_pieces;
    // With options->simulate, what the run would have saved so far.
    SimulatedSaves *simulated = nullptr;
};

// What every entry of a run is downloaded with, taken from its DownloadRun (its options shared, not copied).
struct EntrySettings {
    std::shared_ptr<const DownloadOptions> options;
    PathRules rules = NATIVE_RULES;
    http::Limits limits = VIDEO_FETCH_LIMITS;
    http::ClientOptions client_options; // of the client that fetches the videos
    std::shared_ptr<SimulatedSaves> simulated;
};

// Logs the entry, fetches its video (retrying as options.retry says) and saves it, then its info when
// options.write_info asks for it (text: the entry as the service wrote it; when empty, the entry written
// out again), and logs how that ended: "Download Completed", the "Error:" line, or the line of a skipped
// entry (one posted outside options' days, one already saved). A stopped entry logs nothing after its own
// line. The info goes in place only after its video: an entry whose info cannot be put in place fails with
// the video saved and no older info beside it. With options.simulate, an entry that would be fetched logs
// where its video would be saved instead, and counts as saved.
EntryResult download_entry(const nlohmann::json &feed, int num, std::string_view text, const EntryContext &context);

// The context that an entry's download starts from on either path: the run's settings, the client
// that fetches its video, and where its lines go. The caller adds how the entry reports its progress.
EntryContext entry_context(const EntrySettings &settings, http::Client *client, RunLog log);

// The state of one download run that lives across its pages.
struct DownloadRun {
    RunLog log;                         // hands one line to the activity log
    RunSinks sinks;                     // told as the videos arrive and the entries end (lines go to log)
    std::shared_ptr<StopSource> stop;   // the run's one stop; null never stops
    http::ClientOptions client_options; // for the plain client that fetches the videos
    int page_number = 0;                // of the page being handled, from 1
    int entry_count = 0;                // entries of the run so far, over all its pages

    http::Limits video_limits = VIDEO_FETCH_LIMITS;
    PathRules rules = NATIVE_RULES;
    // Made from client_options on first use and kept for the run, so that consecutive
    // videos may reuse connections.
    std::shared_ptr<http::Client> video_client;
    // Made as the run's videos need them; the walk removes the empty ones the run made as it ends.
    std::shared_ptr<RunFolders> folders = std::make_shared<RunFolders>();

    // The command line's choices (the window leaves them as they are), made once for the run and shared
    // by every page, job and entry of it. working_dir is the one the run uses.
    std::shared_ptr<const DownloadOptions> options = std::make_shared<const DownloadOptions>();
    // The entries of the page being handled as the service wrote them, one for each (when write_info
    // asks for them; "" where there is none).
    std::vector<std::string> entry_texts;
    // With max_downloads, the places of the videos that the run may still save, shared by its walks.
    std::shared_ptr<SaveBudget> budget;
    // With options->simulate, the videos that its walks would have saved.
    std::shared_ptr<SimulatedSaves> simulated;
    bool stopped = false; // a stop cancelled a video: the run ends
    int saved = 0;        // entries whose video was saved
    int skipped = 0;      // entries left out by skip_existing
    int failed = 0;       // entries that logged an "Error:" line
};

EntrySettings entry_settings(const DownloadRun &run);

// True once the run's stop is asked, or a stop cut one of its videos off: nothing more starts.
bool stopping(const DownloadRun &run);
// True once the run has saved as many videos as max_downloads lets it: nothing more is handed out.
bool budget_spent(const DownloadRun &run);

// "Start downloading<page>Page data", the line that opens each page of a download.
std::string page_line(int page_number);

// The counts that end_entry adds an entry to.
struct EntryCounts {
    int &saved;
    int &skipped;
    int &failed;
};

// Told why sinks.entry_ended threw; gives the result that is counted instead.
using HookFailed = std::function<EntryResult(const std::string &why)>;

// The cleaned ID of the entry's video; "" when the entry does not read or has none.
std::string entry_video_id(const nlohmann::json &feed, PathRules rules = NATIVE_RULES);

// What both paths do once an entry is done with (fetch: its fetch's key; video_id: see entry_video_id):
// sinks.entry_ended is told how it ended, then it is added to counts (none for an entry fetched ahead and dropped).
// True when a stop cut it off. A throw out of the sink goes on to the caller, unless hook_failed is set.
bool end_entry(const RunSinks &sinks, int num, EntryResult result, std::uint64_t fetch, const std::string &video_id,
               const std::optional<EntryCounts> &counts, const HookFailed &hook_failed = {});

// Called in a download run for each page whose feeds array is not empty.
void download_page(const nlohmann::json &feeds, DownloadRun &run);

// Logs one feed entry, fetches its video and saves it; a failure is logged as the
// "Error:" line and the run goes on. text: as for download_entry.
void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run, std::string_view text = {});

// The file in folder that already holds the video with this ID (a name ending in
// "_<cleaned id>.mp4", not empty), or nothing. The number in front of a name is the entry's place in the
// feed, which moves when the author posts again, so only the ID is compared.
std::optional<std::string> saved_video_with_id(const std::filesystem::path &folder, const std::string &id,
                                               PathRules rules = NATIVE_RULES);

// The cleaned ID of the entry when its video is already saved in its folder (as skip_existing
// looks for it) or held by options.archive; else nothing.
std::optional<std::string> known_video_id(const nlohmann::json &feed, const DownloadOptions &options,
                                          PathRules rules = NATIVE_RULES);

// The folder the entry's video goes to; nothing when the entry cannot be read or the folder would lie
// outside Downloads.
std::optional<std::filesystem::path> entry_folder(const nlohmann::json &feed, const std::filesystem::path &working_dir,
                                                  PathRules rules = NATIVE_RULES);

// The same from the run's options: the folder their output template gives.
std::optional<std::filesystem::path> entry_folder(const nlohmann::json &feed, const DownloadOptions &options,
                                                  PathRules rules = NATIVE_RULES);

// The name of the file beside a video that holds its entry: "<video name>.json".
std::string info_file_name(const std::string &video_name);

// The entry's text for i, when texts holds one for every entry of a page of `entries`; else "".
std::string_view entry_text(const std::vector<std::string> &texts, std::size_t i, std::size_t entries);

} // namespace feedgrab
