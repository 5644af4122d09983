/*
 * Drives a run from the first warm-up requests to the last saved video. analysis asks for one page
 * after another through _requests, carries each reply's cursor into the next request and hands
 * pages with entries to the handle_page hook, by default download_page, which calls
 * download_photoUrl entry by entry. They share one DownloadRun, which holds the counters, the stop
 * state and the client for videos; pages go through the session instead. Stops are polled between
 * pages, between entries and during transfers, while a failed video is only counted and logged.
 */
#include "feed_run.h"

#include "cursor_history.h"
#include "feed_reply.h"
#include "file_naming.h"
#include "service_protocol.h"
#include "video_file.h"
#include "video_path.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

void log_line(const DownloadRun &run, const std::string &line)
{
    if (run.log)
        run.log(line);
}

bool flag_up(const DownloadRun &run)
{
    return run.status_download == nullptr || run.status_download->load();
}

bool told_to_stop(const std::function<bool()> &keep_going)
{
    return keep_going && !keep_going();
}

// A stop may reach the run through the flag, or through the command line's hooks first.
bool still_running(const DownloadRun &run)
{
    return !run.stopped && flag_up(run) && !told_to_stop(run.keep_going);
}

bool fetchable(const std::string &url)
{
    const auto colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

} // namespace

std::optional<std::string> saved_video_with_id(const fs::path &folder, const std::string &id, PathRules rules)
{
    const std::string cleaned = clean_video_id(id, rules);
    if (cleaned.empty())
        return std::nullopt;
    // The underscore belongs to the comparison: ID 123 must not match a name ending in
    // "_9123.mp4".
    const std::string tail = "_" + cleaned + ".mp4";
    std::error_code error;
    // The error_code overloads keep a missing or unreadable folder from throwing; the search then
    // ends with nothing found and the video is fetched.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_text(it->path().filename());
        // An empty file is never a whole video.
        std::error_code unreadable;
        // The size test keeps the subtraction from wrapping. file_size returns the largest value
        // on error, which would pass as not empty, so unreadable is tested after it.
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
            it->is_regular_file(unreadable) && it->file_size(unreadable) > 0 && !unreadable)
            return name;
    }
    return std::nullopt;
}

// Each call raises exactly one of saved, skipped and failed, except when a stop cancels the fetch:
// then none moves and run.stopped is set.
void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run)
{
    const auto fail = [&](const std::string &why) {
        ++run.failed;
        log_line(run, "Error:" + why + FAILURE_HINT);
    };

    FeedEntry fields;
    if (std::string wrong = read_feed_entry(feed, fields); !wrong.empty())
        return fail(wrong);
    const std::optional<fs::path> folder = video_folder(run.working_dir, fields.author_name, run.rules);
    if (!folder)
        return fail("the author's folder would lie outside Downloads");
    if (run.skip_existing) {
        if (const std::optional<std::string> saved = saved_video_with_id(*folder, fields.id, run.rules)) {
            ++run.skipped;
            log_line(run,
                     three_digit_number(num) + clean_caption(fields.caption) + " skipped, already saved as " + *saved);
            return;
        }
    }

    log_line(run, three_digit_number(num) + clean_caption(fields.caption) + " " + count_text(fields.view_count) +
                      "views " + count_text(fields.like_count) + "people like");
    if (!fields.unusable.empty())
        return fail(fields.unusable);

    const std::string file_name = video_file_name(num, fields.caption, fields.id, run.rules);
    if (!fetchable(fields.photo_url))
        return fail("the video address " + fields.photo_url + " is not http or https");

    if (!run.video_client)
        run.video_client = std::make_shared<http::Client>(run.client_options);
    http::Client &client = *run.video_client;
    http::Request request{.url = fields.photo_url, .limits = run.video_limits};
    // A stop ends the transfer at once when a hook says so; after Stop alone the video may go
    // on arriving for run.stop_grace.
    bool stopped = false;
    std::optional<std::chrono::steady_clock::time_point> stop_seen;
    // The grace period starts at the first progress call that sees the flag down, not at the
    // moment it was lowered. With a grace of 5000 ms, calls in the following 5 seconds let the
    // video go on and the first one after that cancels it; a grace of 0 cancels at once.
    request.progress = [&](std::int64_t received, std::int64_t total) {
        if (told_to_stop(run.keep_going) || (run.video_progress && !run.video_progress(run, num, received, total))) {
            stopped = true;
            return false;
        }
        if (flag_up(run))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (!stop_seen)
            stop_seen = now;
        stopped = now - *stop_seen >= run.stop_grace;
        return !stopped;
    };
    const std::string failure = save_video(*folder, file_name, [&](const http::BodySink &sink) -> std::string {
        const http::Response response = client.perform(request, sink);
        if (!response.ok())
            return response.error;
        if (response.status < 200 || response.status > 299)
            return "HTTP status " + std::to_string(response.status);
        return {};
    });
    // A fetch that a stop cancelled is no failure: the video is not saved, and the run stops.
    if (stopped && !failure.empty()) {
        // A stop from video_progress leaves no trace in the flag or in keep_going, so without this
        // mark the next entry would be started.
        run.stopped = true;
        return;
    }
    if (!failure.empty())
        return fail(failure);
    ++run.saved;
    log_line(run, "Download Completed");
}

void download_page(const nlohmann::json &feeds, DownloadRun &run)
{
    log_line(run, "Start downloading" + std::to_string(run.page_number) + "Page data");
    if (!feeds.is_array())
        return;
    for (const nlohmann::json &feed : feeds) {
        // Counted over all pages and before the stop check: after a first page of 20 entries the
        // next one starts at 21, and the entry at which a stop is noticed counts too.
        ++run.entry_count;
        if (!still_running(run)) {
            log_line(run, "Download Stop");
            return;
        }
        download_photoUrl(feed, run.entry_count, run);
        if (run.stopped) {
            log_line(run, "Download Stop");
            return;
        }
    }
}

// The other initializers read config before it is moved into m_config. This holds because members
// are initialised in the order of their declaration and m_config is declared after them; declared
// earlier, it would leave them a moved-from config to read.
FeedService::FeedService(ServiceConfig config, RunHooks hooks)
    : base_url(config.origin + "/graphql"), starurl(config.origin + "/brilliant"),
      warmup_url(config.origin + "/short-video/" + config.warmup_video_id),
      postdata(initial_postdata(config.default_profile_id)), session(config.client_options),
      m_config(std::move(config)), m_hooks(std::move(hooks))
{
}

void FeedService::log(const std::string &line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

// The next run starts from the first page because the cursor is cleared here. The session, pcursor
// and postdata have no lock, so this must not run while analysis does.
void FeedService::set_profile(const std::string &profile_id, const std::string &device_id)
{
    for (const auto &[name, value] : service_headers(m_config, profile_id, device_id))
        session.set_header(name, value);
    pcursor = "";
    postdata["variables"]["userId"] = profile_id;
}

// An empty result stands for an unknown method, a stop or a last failed attempt alike; a caller
// that must tell a stop apart asks keep_going again, as analysis does.
RequestResult FeedService::_requests(const std::string &method, const std::string &url, int decode_level, int retry,
                                     std::chrono::milliseconds timeout, const RequestExtras &extra)
{
    http::Request request;
    if (method == "get")
        request.method = "GET";
    else if (method == "post")
        request.method = "POST";
    else
        return {};
    request.url = url;
    request.limits.total = timeout;
    if (m_hooks.keep_going)
        request.progress = [this](std::int64_t, std::int64_t) { return m_hooks.keep_going(); };
    if (extra.json) {
        request.body = extra.json->dump();
        // A JSON body says so unless the session already names the body's type.
        if (!http::has_header(session.headers(), "Content-Type"))
            request.headers.emplace_back("Content-Type", "application/json");
    }

    // Only a body given as text or JSON is kept; the others are read and dropped.
    const bool keep_body = decode_level == 1 || decode_level == 2;
    request.limits.max_body_bytes = m_config.reply_body_limit;
    const http::BodySink discard = [](std::string_view) { return true; };

    // retry counts the extra attempts: 0 sends once, 2 sends up to three times, with no wait
    // between.
    for (int attempt = 0; attempt <= retry; ++attempt) {
        http::Response response = keep_body ? session.perform(request) : session.perform(request, discard);
        // Ended by keep_going: a stop, not a failure to log or to try again.
        if (response.error == http::CANCELLED_ERROR)
            return {};
        if (!response.ok()) {
            log(response.error);
            continue;
        }
        // The HTTP status is not looked at: a body that can be read is returned whatever its
        // status, and analysis judges a reply by its shape.
        if (decode_level == 1)
            return std::move(response.body);
        if (decode_level == 2) {
            std::string error;
            if (std::optional<nlohmann::json> value = parse_reply(response.body, error))
                return std::move(*value);
            log(error);
            continue;
        }
        return response;
    }
    return {};
}

RunOutcome FeedService::analysis(bool flag)
{
    RunOutcome outcome;
    // A lookup that finds no author still sets the path, with this folder, unless the reply is
    // malformed: that end returns before set_path is called.
    std::string folder = FALLBACK_FOLDER;
    int page_number = 0;
    DownloadRun run;
    run.log = m_hooks.log;
    run.status_download = &status_download;
    std::error_code ignored;
    run.working_dir = m_hooks.working_dir.empty() ? std::filesystem::current_path(ignored) : m_hooks.working_dir;
    run.client_options = m_config.client_options;
    run.entry_count = 0;
    run.skip_existing = m_hooks.skip_existing;
    run.video_progress = m_hooks.video_progress;
    run.keep_going = m_hooks.keep_going;
    run.stop_grace = m_config.stop_grace;
    const std::chrono::milliseconds timeout = m_config.request_timeout;
    const auto finish = [&](RunOutcome::End end) {
        outcome.end = end;
        outcome.pages = page_number;
        outcome.entries = run.entry_count;
        outcome.saved = run.saved;
        outcome.skipped = run.skipped;
        outcome.failed = run.failed;
        return outcome;
    };

    // Both results are ignored: a failure is logged by _requests and the run goes on. The two
    // requests use the same session as the page requests and are not counted as pages.
    _requests("get", starurl, 3, 0, timeout);
    _requests("get", warmup_url, 3, 0, timeout);
    // Every cursor this run has asked with; the first request asks with "".
    CursorHistory sent_cursors;

    const auto stopping = [&] { return !still_running(run); };
    RunOutcome::End end = RunOutcome::End::Stopped;
    while (!stopping()) {
        // Tested before a request goes out, so "no_more" is never sent to the service. The entries
        // of the page that carried it are handled before the loop gets back here.
        if (pcursor == "no_more") {
            log(flag ? "All Downloads Completed" : "End of question");
            end = RunOutcome::End::Completed;
            break;
        }
        // Reached only when Stop lands between the loop test and here; the run is to log
        // this line then, so the check stays.
        if (stopping()) {
            log("Stop Downloading");
            break;
        }
        // A service that hands back a cursor already asked with would loop for ever.
        if (sent_cursors.repeated(pcursor)) {
            log(REPEATED_CURSOR_LINE);
            end = RunOutcome::End::RepeatedCursor;
            break;
        }
        ++page_number;
        postdata["variables"]["pcursor"] = pcursor;
        RequestResult result = _requests("post", base_url, 2, 0, timeout, RequestExtras{postdata});
        // The flag does not cancel a page request, keep_going does. Without asking it here, the
        // empty result would be taken for a failed request and logged as "Download Fail".
        if (std::holds_alternative<std::monostate>(result) && told_to_stop(m_hooks.keep_going)) {
            log("Stop Downloading");
            break;
        }
        const auto *reply = std::get_if<nlohmann::json>(&result);
        if (reply != nullptr) {
            if (std::optional<std::string> code = refusal_code(*reply)) {
                log(refusal_line(*code));
                outcome.refusal = std::move(code);
            }
        }
        const FeedPage page = reply != nullptr ? read_feed_page(*reply) : FeedPage{FeedPage::Kind::Empty};
        if (page.kind == FeedPage::Kind::Empty) {
            log("Download Fail");
            end = RunOutcome::End::NoReply;
            break;
        }
        // A reply of another shape ends the run without a word.
        if (page.kind == FeedPage::Kind::Malformed)
            return finish(RunOutcome::End::Malformed);
        if (page.kind == FeedPage::Kind::Entries) {
            // A lookup needs no cursor.
            if (flag && page.pcursor && page.pcursor->size() > MAX_CURSOR_BYTES) {
                // This ends the run before the page is handed on, so none of its entries is
                // fetched; a cursor that is not text ends it only afterwards.
                log(CURSOR_TOO_LONG_LINE);
                log("Download Fail");
                end = RunOutcome::End::NoReply;
                break;
            }
            pcursor = page.pcursor.value_or("");
            if (flag) {
                run.page_number = page_number;
                if (m_hooks.handle_page)
                    m_hooks.handle_page(*page.feeds, run);
                if (stopping())
                    break;
                // A cursor that is no text could only be sent back wrongly or loop: the run ends
                // once this page's entries are fetched.
                if (!page.pcursor) {
                    log(CURSOR_NOT_TEXT_LINE);
                    end = RunOutcome::End::CursorNotText;
                    break;
                }
                continue;
            }
            const std::optional<std::string> found = lookup_folder(page.feeds->front());
            if (!found)
                return finish(RunOutcome::End::Malformed);
            folder = *found;
            if (m_hooks.set_download_active)
                m_hooks.set_download_active();
            end = RunOutcome::End::Completed;
            break;
        }
        if (page_number == 1)
            log("User's ID not found or user not posting yet");
        end = RunOutcome::End::NoEntries;
        break;
    }

    if (!flag && m_hooks.set_path) {
        const std::string cwd = utf8_text(run.working_dir);
        // This is text for the hook, joined with backslashes on each platform; the folder that
        // videos are saved in comes from video_folder.
        m_hooks.set_path(cwd + "\\Downloads\\" + folder);
    }
    return finish(end);
}

} // namespace feedgrab
