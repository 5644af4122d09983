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
    void analysis(bool flag);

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
