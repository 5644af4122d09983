#pragma once

// A run against the service: a lookup, or a download that walks the feed page by page and
// saves each entry's video. No widgets: the window hands in what to do with log lines, the
// path text and the Download button.

#include "file_naming.h"
#include "service_config.h"

#include "http_client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace feedgrab {

// No total limit, so that a long video on a slow link finishes; a stalled one fails.
inline constexpr http::Limits VIDEO_FETCH_LIMITS{
    .total = std::chrono::milliseconds(0),
    .connect = std::chrono::milliseconds(15000),
    .stall_bytes_per_second = 1024,
    .stall_time = std::chrono::seconds(30),
};

// Logged when a reply's cursor is one that the run has already asked with; the run ends.
inline constexpr const char *REPEATED_CURSOR_LINE = "The service repeated a page cursor, the download ends";
// Logged after the entries of a page whose cursor is there but is not text; the run ends.
inline constexpr const char *CURSOR_NOT_TEXT_LINE =
    "The service sent a page cursor that is not text, the download ends";
// Real cursors are some tens of bytes; a reply with a longer one ends the run as a bad reply does,
// with this line before "Download Fail".
inline constexpr std::size_t MAX_CURSOR_BYTES = 4096;
inline constexpr const char *CURSOR_TOO_LONG_LINE =
    "The service sent a page cursor longer than 4 KiB, which no real one is";

struct DownloadRun;

// Called as a video arrives: its entry number, the bytes received and the total the server
// announced (0 when unknown); false stops the run: the transfer ends at once, the video is not
// saved, and the run ends with "Download Stop".
using VideoProgress = std::function<bool(const DownloadRun &run, int entry, std::int64_t received, std::int64_t total)>;

// The state of one download run that lives across its pages.
struct DownloadRun {
    std::function<void(const std::string &)> log;       // hands one line to the activity log
    const std::atomic<bool> *status_download = nullptr; // false asks the run to stop; null never does
    std::filesystem::path working_dir;                  // Downloads/ is made below it
    http::ClientOptions client_options;                 // for the plain client that fetches the videos
    int page_number = 0;                                // of the page being handled, from 1
    int entry_count = 0;                                // entries of the run so far, over all its pages

    http::Limits video_limits = VIDEO_FETCH_LIMITS;
    // After Stop, a video still arriving this long after it is cancelled, and the run stops.
    std::chrono::milliseconds stop_grace = STOP_GRACE;
    PathRules rules = NATIVE_RULES;
    // Made from client_options on first use and kept for the run, so that consecutive
    // videos may reuse connections.
    std::shared_ptr<http::Client> video_client;

    // For runs from the command line; the window leaves them as they are.
    bool skip_existing = false; // an entry whose video ID is already saved in its folder is not fetched
    VideoProgress video_progress;
    std::function<bool()> keep_going; // see RunHooks
    bool stopped = false;             // a stop cancelled a video: the run ends
    int saved = 0;                    // entries whose video was saved
    int skipped = 0;                  // entries left out by skip_existing
    int failed = 0;                   // entries that logged an "Error:" line
};

// Called in a download run for each page whose feeds array is not empty.
void download_page(const nlohmann::json &feeds, DownloadRun &run);

// Logs one feed entry, fetches its video and saves it; a failure is logged as the
// "Error:" line and the run goes on.
void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run);

// The file in folder that already holds the video with this ID (a name ending in
// "_<cleaned id>.mp4", not empty), or nothing. The number in front of a name is the entry's place in the
// feed, which moves when the author posts again, so only the ID is compared.
std::optional<std::string> saved_video_with_id(const std::filesystem::path &folder, const std::string &id,
                                               PathRules rules = NATIVE_RULES);

// The tail of every "Error:" line.
inline constexpr const char *FAILURE_HINT =
    ",Failed to retrieve data, check for valid anchor ID or cookie may have expired!";

// Nothing, the body as text, the body as JSON, or the whole response.
using RequestResult = std::variant<std::monostate, std::string, nlohmann::json, http::Response>;

struct RequestExtras {
    std::optional<nlohmann::ordered_json> json; // sent as the body of a POST
};

struct RunHooks {
    std::function<void(const std::string &)> log;      // called from the worker
    std::function<void(const std::string &)> set_path; // the path entry's new text
    std::function<void()> set_download_active;
    // What a download run does with a page that has entries.
    std::function<void(const nlohmann::json &feeds, DownloadRun &run)> handle_page = download_page;

    // For runs from the command line; the window leaves them as they are.
    std::filesystem::path working_dir; // Downloads/ is made below it; empty: the working directory
    bool skip_existing = false;        // see DownloadRun
    VideoProgress video_progress;
    // false stops the run: the request or video under way ends at once, and is no failure.
    std::function<bool()> keep_going;
};

// How a run ended, for a caller that reports it (the window does not look).
struct RunOutcome {
    enum class End {
        Completed,      // a download reached the cursor "no_more"; a lookup found the author
        Stopped,        // status_download turned false, or a hook stopped the run
        NoReply,        // a request failed or its reply counted as empty ("Download Fail")
        Malformed,      // a reply of another shape ended the run without a word
        NoEntries,      // a page without entries before "no_more"
        RepeatedCursor, // the service handed back a cursor already asked with
        CursorNotText,  // a page with entries whose cursor is no text
    };
    End end = End::Completed;
    int pages = 0;                      // GraphQL requests sent
    std::optional<std::string> refusal; // the result code of the last refusing reply
    int entries = 0;                    // of a download, as DownloadRun counts them
    int saved = 0, skipped = 0, failed = 0;
};

class FeedService {
public:
    FeedService(ServiceConfig config, RunHooks hooks);

    // What a "Get Profile" with both entries filled stores for the runs that follow.
    void set_profile(const std::string &profile_id, const std::string &device_id);

    // method "get" or "post"; decode_level 1 text, 2 JSON, anything else the whole response
    // without its body, which is read and dropped. A kept body over the config's reply_body_limit, or
    // JSON nested deeper than MAX_NESTING, fails the attempt with its description logged.
    RequestResult _requests(const std::string &method, const std::string &url, int decode_level = 1, int retry = 0,
                            std::chrono::milliseconds timeout = DEFAULT_REQUEST_TIMEOUT,
                            const RequestExtras &extra = {});

    // The worker routine: a download run when flag is true, a lookup otherwise.
    RunOutcome analysis(bool flag);

    const ServiceConfig &config() const { return m_config; }
    RunHooks &hooks() { return m_hooks; }

    // Written by the handlers before a worker starts and by that worker afterwards.
    std::string pcursor;
    std::atomic<bool> status_download{true};
    const std::string base_url;
    const std::string starurl;
    const std::string warmup_url;
    nlohmann::ordered_json postdata;
    http::Session session;

private:
    void log(const std::string &line) const;

    ServiceConfig m_config;
    RunHooks m_hooks;
};

} // namespace feedgrab
