#include "feed_walk.h"

#include "cursor_history.h"
#include "feed_reply.h"
#include "service_protocol.h"
#include "video_path.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace feedgrab {

namespace {

// How often a wait between requests looks at keep_going.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

// The service's pages are small: a rate limit of the run is its videos'.
http::ClientOptions page_options(http::ClientOptions options)
{
    options.rate_limit.reset();
    return options;
}

} // namespace

bool wait_unless_stopped(std::chrono::milliseconds gap, int cancel_descriptor, const std::function<bool()> &keep_going)
{
    const auto end = std::chrono::steady_clock::now() + gap;
    for (;;) {
        if (keep_going && !keep_going())
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const std::chrono::milliseconds slice = std::min(left, WAIT_SLICE);
#ifndef _WIN32
        if (cancel_descriptor >= 0) {
            pollfd stop{cancel_descriptor, POLLIN, 0};
            // Readable, or its other end gone: either way the wait is over.
            if (::poll(&stop, 1, static_cast<int>(slice.count())) > 0 && stop.revents != 0)
                return false;
            continue;
        }
#endif
        std::this_thread::sleep_for(slice);
    }
}

FeedService::FeedService(ServiceConfig config, RunHooks hooks)
    : base_url(config.origin + "/graphql"), starurl(config.origin + "/brilliant"),
      warmup_url(config.origin + "/short-video/" + config.warmup_video_id),
      postdata(initial_postdata(config.default_profile_id)), session(page_options(config.client_options)),
      m_config(std::move(config)), m_hooks(std::move(hooks))
{
}

void FeedService::log(const std::string &line, LineKind kind) const
{
    if (m_hooks.log)
        m_hooks.log(line, kind);
}

bool FeedService::keep_going() const
{
    return !m_hooks.options.keep_going || m_hooks.options.keep_going();
}

bool FeedService::wait_before_request() const
{
    const std::chrono::milliseconds gap = m_hooks.options.request_gap;
    if (gap.count() <= 0)
        return true;
    if (m_hooks.options.wait_before_request)
        return m_hooks.options.wait_before_request(gap);
    return wait_unless_stopped(gap, m_config.client_options.cancel_descriptor, [this] { return keep_going(); });
}

void FeedService::set_profile(const std::string &profile_id, const std::string &device_id)
{
    for (const auto &[name, value] : service_headers(m_config, profile_id, device_id))
        session.set_header(name, value);
    pcursor = "";
    postdata["variables"]["userId"] = profile_id;
    m_lookup_reply.reset();
}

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
    if (m_hooks.options.keep_going)
        request.progress = [this](std::int64_t, std::int64_t) { return keep_going(); };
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

    m_entry_texts.clear();
    for (int attempt = 0; attempt <= retry; ++attempt) {
        // Every request but the service's first, the warm-up pages too: no two in a row.
        if (m_asked && !wait_before_request())
            return {};
        m_asked = true;
        http::Response response = keep_body ? session.perform(request) : session.perform(request, discard);
        // Ended by keep_going: a stop, not a failure to log or to try again.
        if (response.error == http::CANCELLED_ERROR)
            return {};
        if (!response.ok()) {
            log(response.error, LineKind::Warning);
            continue;
        }
        if (decode_level == 1)
            return std::move(response.body);
        if (decode_level == 2) {
            std::string error;
            if (std::optional<nlohmann::json> value =
                    parse_reply(response.body, error, m_hooks.options.write_info ? &m_entry_texts : nullptr))
                return std::move(*value);
            log(error, LineKind::Warning);
            continue;
        }
        return response;
    }
    return {};
}

RunOutcome FeedService::analysis(bool flag)
{
    RunOutcome outcome;
    std::string folder = FALLBACK_FOLDER;
    int page_number = 0;
    DownloadRun run;
    run.log = m_hooks.log;
    run.status_download = &status_download;
    run.client_options = m_config.client_options;
    run.entry_count = 0;
    run.options = m_hooks.options;
    std::error_code ignored;
    if (run.options.working_dir.empty())
        run.options.working_dir = std::filesystem::current_path(ignored);
    run.stop_grace = m_config.stop_grace;
    const std::chrono::milliseconds timeout = m_config.request_timeout;
    // The videos that a download still has on their way arrive (or are cut off by a stop) before the
    // run says how it ended.
    const auto settle = [&] {
        if (flag && m_hooks.settle)
            m_hooks.settle(run);
    };
    const auto finish = [&](RunOutcome::End end) {
        settle();
        // No video is on its way any more.
        if (flag && run.folders)
            run.folders->remove_empty_made();
        outcome.end = end;
        outcome.pages = page_number;
        outcome.entries = run.entry_count;
        outcome.saved = run.saved;
        outcome.skipped = run.skipped;
        outcome.failed = run.failed;
        return outcome;
    };
    // A stop that cut videos off has said so with "Download Stop".
    const auto stop_downloading = [&] {
        settle();
        if (!run.stopped)
            log("Stop Downloading", LineKind::Step);
    };

    std::optional<LookupReply> lookup = std::exchange(m_lookup_reply, std::nullopt);
    if (!flag || !m_hooks.reuse_lookup_reply || (lookup && lookup->cursor != pcursor))
        lookup.reset();
    bool warmed_up = lookup && lookup->warmed_up;
    if (!warmed_up) {
        const bool brilliant = !std::holds_alternative<std::monostate>(_requests("get", starurl, 3, 0, timeout));
        const bool warmup = !std::holds_alternative<std::monostate>(_requests("get", warmup_url, 3, 0, timeout));
        warmed_up = brilliant && warmup;
    }
    // Every cursor this run has asked with; the first request asks with "".
    CursorHistory sent_cursors;

    const auto stopping = [&] { return !still_running(run); };
    RunOutcome::End end = RunOutcome::End::Stopped;
    while (!stopping()) {
        if (pcursor == "no_more") {
            if (flag) {
                settle();
                if (stopping())
                    break;
            }
            log(flag ? "All Downloads Completed" : "End of question", LineKind::Step);
            end = RunOutcome::End::Completed;
            break;
        }
        // Reached only when Stop lands between the loop test and here; the run is to log
        // this line then, so the check stays.
        if (stopping()) {
            stop_downloading();
            break;
        }
        // A service that hands back a cursor already asked with would loop for ever.
        if (sent_cursors.repeated(pcursor)) {
            log(REPEATED_CURSOR_LINE, LineKind::Warning);
            end = RunOutcome::End::RepeatedCursor;
            break;
        }
        ++page_number;
        postdata["variables"]["pcursor"] = pcursor;
        RequestResult result;
        if (lookup && page_number == 1) {
            result = std::move(lookup->page);
            m_entry_texts = std::move(lookup->entry_texts);
        } else {
            result = _requests("post", base_url, 2, 0, timeout, RequestExtras{postdata});
        }
        if (std::holds_alternative<std::monostate>(result) && !keep_going()) {
            stop_downloading();
            break;
        }
        const auto *reply = std::get_if<nlohmann::json>(&result);
        if (reply != nullptr) {
            if (std::optional<std::string> code = refusal_code(*reply)) {
                log(refusal_line(*code), LineKind::Warning);
                outcome.refusal = std::move(code);
            }
        }
        const FeedPage page = reply != nullptr ? read_feed_page(*reply) : FeedPage{FeedPage::Kind::Empty};
        if (page.kind == FeedPage::Kind::Empty) {
            log("Download Fail", LineKind::Warning);
            end = RunOutcome::End::NoReply;
            break;
        }
        // A reply of another shape ends the run without a word.
        if (page.kind == FeedPage::Kind::Malformed)
            return finish(RunOutcome::End::Malformed);
        if (page.kind == FeedPage::Kind::Entries) {
            // A lookup needs no cursor.
            if (flag && page.pcursor && page.pcursor->size() > MAX_CURSOR_BYTES) {
                log(CURSOR_TOO_LONG_LINE, LineKind::Warning);
                log("Download Fail", LineKind::Warning);
                end = RunOutcome::End::NoReply;
                break;
            }
            pcursor = page.pcursor.value_or("");
            run.entry_texts = std::exchange(m_entry_texts, {});
            if (flag) {
                run.page_number = page_number;
                if (m_hooks.handle_page)
                    m_hooks.handle_page(*page.feeds, run);
                if (stopping())
                    break;
                if (run.known_entry) {
                    const std::string profile = postdata["variables"].value("userId", std::string());
                    log(*run.known_entry + " is already saved: the walk of " + profile + " ends", LineKind::Step);
                    settle();
                    end = stopping() ? RunOutcome::End::Stopped : RunOutcome::End::UpToDate;
                    break;
                }
                // A cursor that is no text could only be sent back wrongly or loop: the run ends
                // once this page's entries are fetched.
                if (!page.pcursor) {
                    settle();
                    if (!stopping())
                        log(CURSOR_NOT_TEXT_LINE, LineKind::Warning);
                    end = RunOutcome::End::CursorNotText;
                    break;
                }
                continue;
            }
            const std::optional<std::string> found = lookup_folder(page.feeds->front());
            if (!found)
                return finish(RunOutcome::End::Malformed);
            folder = *found;
            if (m_hooks.reuse_lookup_reply)
                m_lookup_reply = LookupReply{postdata["variables"]["pcursor"].get<std::string>(), *reply,
                                             run.entry_texts, warmed_up};
            if (m_hooks.lookup_page)
                m_hooks.lookup_page(*page.feeds, run);
            if (m_hooks.set_download_active)
                m_hooks.set_download_active();
            end = RunOutcome::End::Completed;
            break;
        }
        if (page_number == 1)
            log("User's ID not found or user not posting yet", LineKind::Warning);
        end = RunOutcome::End::NoEntries;
        break;
    }

    if (!flag && m_hooks.set_path) {
        const std::string cwd = utf8_text(run.options.working_dir);
        m_hooks.set_path(cwd + "\\Downloads\\" + folder);
    }
    return finish(end);
}

} // namespace feedgrab
