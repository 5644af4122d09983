#pragma once

// The conversation with the short-video service and the page walk shared by a lookup
// and a download run. No widgets: the window hands in what to do with log lines, the
// path text and the Download button.

#include "page_download.h"
#include "service_config.h"

#include "http_client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace feedgrab {

inline constexpr const char *USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36(KHTML, like Gecko) "
    "Chrome/95.0.4638.69 Safari/537.36";
inline constexpr const char *FALLBACK_FOLDER = "User ID or job not found, not yet Published";
extern const char *const GRAPHQL_QUERY;

// "host" or "host:port" of an origin such as "https://www.example.com".
std::string host_of(const std::string &origin);

// The six headers that a lookup puts on the session, in their order.
std::vector<http::Header> service_headers(const ServiceConfig &config, const std::string &profile_id,
                                          const std::string &device_id);

// The GraphQL request body; its members keep their order on the wire.
nlohmann::ordered_json initial_postdata(const std::string &profile_id);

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

// The code of a reply whose data.visionProfilePhotoList.result is present and is not 1: the
// service refusing the request (it answers 2 when it wants the visitor verified or a fresh
// device cookie): the code as the reply writes it. Nothing for any other reply.
std::optional<std::string> refusal_code(const nlohmann::json &reply);

// The lookup's folder name from the first entry of a page ("unknown" for an empty
// name); nothing when the entry is not an object with an author object holding a name.
std::optional<std::string> lookup_folder(const nlohmann::json &first_entry);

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
    std::function<bool()> keep_going; // false ends the request under way at once
};

// How a run ended, for a caller that reports it (the window does not look).
struct RunOutcome {
    enum class End {
        Completed, // a download reached the cursor "no_more"; a lookup found the author
        Stopped,   // status_download turned false
        NoReply,   // a request failed or its reply counted as empty ("Download Fail")
        Malformed, // a reply of another shape ended the run without a word
        NoEntries, // a page without entries before "no_more"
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

    // method "get" or "post"; decode_level 1 text, 2 JSON, anything else the whole response.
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
