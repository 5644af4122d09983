#pragma once

// A run against the service: a lookup, or a download that walks the feed page by page and hands
// each page's entries on to the engine (see page_hooks.h). No widgets: its lines go to the engine's log,
// and what a lookup found to the run's sinks (see run_sinks.h). The download's one call builds it (see
// downloader.h).

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/page_hooks.h"
#include "feedgrab/download/run_log.h"
#include "feedgrab/download/run_sinks.h"
#include "feedgrab/download/save_budget.h"
#include "feedgrab/download/stop_source.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/service/known_entries.h"
#include "feedgrab/service/lookup_reply.h"
#include "feedgrab/service/service_config.h"

#include "httpsession/http_client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace feedgrab {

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

// Nothing, the body as text, the body as JSON, or the whole response.
using RequestResult = std::variant<std::monostate, std::string, nlohmann::json, http::Response>;

struct RequestExtras {
    std::optional<nlohmann::ordered_json> json; // sent as the body of a POST
};

// What a walk works with besides its config: the engine it hands its lines and pages to, the run's
// choices, its sinks and its stop. Made by the download's one call (see downloader.h), or by a test.
struct WalkHooks {
    PageHooks pages;         // log, handle_page, settle, lookup_page (see page_hooks.h)
    DownloadOptions options; // the command line's choices; the window leaves them as they are
    // The walk tells lookup_ended and waits with wait_before_request; the pages' runs get the rest.
    RunSinks sinks;
    // The stop of every run; none: each run makes one of status_download, the config's stop_grace and
    // its client's cancel descriptor.
    std::shared_ptr<StopSource> stop;
    // A download right after a lookup of the same profile takes the lookup's first page instead of
    // asking for it again, and the warm-up pages it had, with the same lines.
    bool reuse_lookup_reply = false;
};

// How a run ended, for a caller that reports it (the window does not look).
struct RunOutcome {
    enum class End {
        Completed,      // a download reached the cursor "no_more"; a lookup found the author
        Stopped,        // the run's stop was asked (status_download turned false, or WalkHooks::stop)
        NoReply,        // a request failed or its reply counted as empty ("Download Fail")
        Malformed,      // a reply of another shape ended the run without a word
        NoEntries,      // a page without entries before "no_more"
        RepeatedCursor, // the service handed back a cursor already asked with
        CursorNotText,  // a page with entries whose cursor is no text
        UpToDate,       // break_on_existing met an entry already saved: the walk ended before it
        PastDateAfter,  // an entry posted before date_after ended the walk before it
        BudgetSpent,    // the run saved as many videos as max_downloads lets it: nothing more is asked
    };
    End end = End::Completed;
    int pages = 0;                      // GraphQL requests sent
    std::optional<std::string> refusal; // the result code of the last refusing reply
    int entries = 0;                    // of a download, as DownloadRun counts them
    int saved = 0, skipped = 0, failed = 0;
    // Of a download that reached the feed's end: the failed videos it was to meet (see set_to_meet) that no
    // page showed.
    std::vector<std::string> unmet;
    // Of a download that ended before the feed's end or an entry already saved (a stop, a fault, a bad
    // page): the video of the last entry it handed on, which a later walk is to get to.
    std::optional<std::string> broke_off_at;
};

// Every request to the service but its first one (the warm-up pages and a lookup's request too) waits
// for options.request_gap first, so that a walk asks at that pace at most; the videos are not held up.
// The session that asks for the pages leaves out the client options' rate limit, which the videos keep.
class FeedService {
public:
    FeedService(ServiceConfig config, WalkHooks hooks);

    // What a "Get Profile" with both entries filled stores for the runs that follow.
    void set_profile(const std::string &profile_id, const std::string &device_id);
    // The failed videos of the profile that its walks are to meet before an entry already saved ends them
    // (see known_entries.h); set_profile leaves none.
    void set_to_meet(std::set<std::string> video_ids) { m_to_meet = std::move(video_ids); }

    // method "get" or "post"; decode_level 1 text, 2 JSON, anything else the whole response
    // without its body, which is read and dropped. A kept body over the config's reply_body_limit, or
    // JSON nested deeper than MAX_NESTING, fails the attempt with its description logged.
    RequestResult _requests(const std::string &method, const std::string &url, int decode_level = 1, int retry = 0,
                            std::chrono::milliseconds timeout = DEFAULT_REQUEST_TIMEOUT,
                            const RequestExtras &extra = {});

    // The worker routine: a download run when flag is true, a lookup otherwise.
    RunOutcome analysis(bool flag);

    const ServiceConfig &config() const { return m_config; }
    WalkHooks &hooks() { return m_hooks; }

    // Written by the handlers before a worker starts and by that worker afterwards.
    std::string pcursor;
    std::atomic<bool> status_download{true};
    const std::string base_url;
    const std::string starurl;
    const std::string warmup_url;
    nlohmann::ordered_json postdata;
    http::Session session;

private:
    struct Walk;

    void log(const std::string &line, LineKind kind) const;
    Walk start_walk(bool download);
    // The warm-up pages, unless the lookup's reply that the download takes up had them.
    void warm_up(Walk &walk);
    // The lookup: the first page, the author's folder from it, and the path shown.
    RunOutcome look_up(Walk &walk);
    // The download: page after page handed on until the feed ends or the run stops.
    RunOutcome download(Walk &walk);
    // The page at pcursor, or how the walk ends before it (its line logged).
    std::variant<FeedPage, RunOutcome::End> next_page(Walk &walk);
    RunOutcome::End without_entries(const Walk &walk) const;
    // The entries of a page that the walk hands on: with break_on_existing, those before the first one
    // already saved (known), with date_after those before the first one posted before it (older), with
    // their texts; else all of them. Of known and older, only the one that ends the walk first is set.
    const nlohmann::json &entries_to_hand(Walk &walk, const nlohmann::json &feeds,
                                          std::optional<KnownEntries::Known> &known,
                                          std::optional<OlderEntry> &older) const;
    void settle(Walk &walk) const;
    // The end of a walk whose videos are all in or cut off: by the budget when the run has spent it, else end.
    RunOutcome walk_ended(Walk &walk, RunOutcome::End end) const;
    void stop_downloading(Walk &walk) const;
    RunOutcome finish(Walk &walk, RunOutcome::End end) const;
    // The wait of options.request_gap before a request to the service; false when the run stopped first.
    bool wait_before_request() const;

    ServiceConfig m_config;
    WalkHooks m_hooks;
    // The stop of the run under way (see WalkHooks::stop).
    std::shared_ptr<StopSource> m_stop;
    bool m_cut_by_stop = false; // the last request was ended by the stop
    // The entries of the last reply read as JSON, as the service wrote them, when write_info keeps them.
    std::vector<std::string> m_entry_texts;
    std::optional<LookupReply> m_lookup_reply; // of the last lookup, until a run or another profile
    std::set<std::string> m_to_meet;
    // A request has gone to the service: the next ones wait for options.request_gap first.
    bool m_asked = false;
    // With options.max_downloads, the videos that every walk of this service may still save.
    std::shared_ptr<SaveBudget> m_budget;
    // With options.simulate, the videos that every walk of this service would have saved.
    std::shared_ptr<SimulatedSaves> m_simulated;
};

} // namespace feedgrab
