#include "feed_walk.h"

#include "feedgrab/download/kept_part.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/service/cursor_history.h"
#include "feedgrab/service/known_entries.h"
#include "feedgrab/service/service_protocol.h"
#include "feedgrab/video_path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace feedgrab {

namespace {

void drop_known_part(const nlohmann::json &entry, const std::string &id, const DownloadRun &run)
{
    FeedEntry fields;
    if (!read_feed_entry(entry, fields).empty())
        return;
    std::string why;
    if (const std::optional<std::filesystem::path> folder = entry_video_folder(fields, *run.options, run.rules, why))
        drop_kept_part(*folder, id);
}

// The service's pages are small: a rate limit of the run is its videos'.
http::ClientOptions page_options(http::ClientOptions options)
{
    options.rate_limit.reset();
    return options;
}

} // namespace

FeedService::FeedService(ServiceConfig config, WalkHooks hooks)
    : base_url(config.origin + "/graphql"), starurl(config.origin + "/brilliant"),
      warmup_url(config.origin + "/short-video/" + config.warmup_video_id),
      postdata(initial_postdata(config.default_profile_id)), session(page_options(config.client_options)),
      m_config(std::move(config)), m_hooks(std::move(hooks))
{
    if (m_hooks.options.max_downloads > 0)
        m_budget = std::make_shared<SaveBudget>(m_hooks.options.max_downloads);
    if (m_hooks.options.simulate)
        m_simulated = std::make_shared<SimulatedSaves>();
}

void FeedService::log(const std::string &line, LineKind kind) const
{
    if (m_hooks.pages.log)
        m_hooks.pages.log(line, kind);
}

void FeedService::set_profile(const std::string &profile_id, const std::string &device_id)
{
    for (const auto &[name, value] : service_headers(m_config, profile_id, device_id))
        session.set_header(name, value);
    pcursor = "";
    postdata["variables"]["userId"] = profile_id;
    m_lookup_reply.reset();
    m_to_meet.clear();
}

bool FeedService::wait_before_request() const
{
    const std::chrono::milliseconds gap = m_hooks.options.request_gap;
    if (gap.count() <= 0)
        return true;
    if (m_hooks.sinks.wait_before_request)
        return m_hooks.sinks.wait_before_request(gap);
    return m_stop->wait(gap);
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
    StopSource::Transfer transfer(m_stop.get());
    request.progress = [&transfer](std::int64_t, std::int64_t) { return transfer.go_on(); };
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
    m_cut_by_stop = false;
    for (int attempt = 0; attempt <= retry; ++attempt) {
        // Every request but the service's first, the warm-up pages too: no two in a row.
        if (m_asked && !wait_before_request()) {
            m_cut_by_stop = true;
            return {};
        }
        m_asked = true;
        http::Response response = keep_body ? session.perform(request) : session.perform(request, discard);
        // Ended by the run's stop: no failure to log or to try again.
        if (response.cancelled) {
            m_cut_by_stop = true;
            return {};
        }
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

// One run of the walk: what a lookup and a download share.
struct FeedService::Walk {
    bool download = false; // a download run, else a lookup
    DownloadRun run;
    RunOutcome outcome;
    int page_number = 0;
    CursorHistory sent_cursors; // every cursor the run has asked with; the first request asks with ""
    RequestResult reply;        // of the last page asked for, which its FeedPage points into
    // The lookup's first page, which the download takes instead of asking for it again.
    std::optional<LookupReply> lookup;
    bool warmed_up = false;  // both warm-up pages answered
    KnownEntries known;      // with break_on_existing, where the walk ends
    nlohmann::json handed;   // the entries of a page before its first known one
    std::string last_handed; // the video of the last entry handed on
};

FeedService::Walk FeedService::start_walk(bool download)
{
    Walk walk;
    walk.download = download;
    walk.known = KnownEntries(m_to_meet);
    DownloadRun &run = walk.run;
    run.log = m_hooks.pages.log;
    run.sinks = m_hooks.sinks;
    m_stop = m_hooks.stop ? m_hooks.stop
                          : std::make_shared<StopSource>(StopSource::Inputs{
                                .status_download = &status_download,
                                .cancel_descriptor = m_config.client_options.cancel_descriptor,
                                .grace = m_config.stop_grace,
                            });
    run.stop = m_stop;
    run.client_options = m_config.client_options;
    run.budget = m_budget;
    run.simulated = m_simulated;
    run.entry_count = 0;
    // The run's choices, made once here where the working folder is settled, then shared down.
    auto options = std::make_shared<DownloadOptions>(m_hooks.options);
    std::error_code ignored;
    if (options->working_dir.empty())
        options->working_dir = std::filesystem::current_path(ignored);
    run.options = std::move(options);
    return walk;
}

const nlohmann::json &FeedService::entries_to_hand(Walk &walk, const nlohmann::json &feeds,
                                                   std::optional<KnownEntries::Known> &known,
                                                   std::optional<OlderEntry> &older) const
{
    known = walk.known.first_known(feeds, *walk.run.options, walk.run.rules);
    older = first_older(feeds, *walk.run.options, walk.run.rules);
    if (known && older) {
        if (older->index < known->index)
            known.reset();
        else
            older.reset();
    }
    if (!known && !older)
        return feeds;
    const std::size_t end = known ? known->index : older->index;
    walk.handed = nlohmann::json::array();
    for (std::size_t i = 0; i < end; ++i)
        walk.handed.push_back(feeds[i]);
    if (walk.run.entry_texts.size() == feeds.size())
        walk.run.entry_texts.resize(end);
    return walk.handed;
}

// The videos that a download still has on their way arrive (or are cut off by a stop) before the
// run says how it ended.
void FeedService::settle(Walk &walk) const
{
    if (walk.download && m_hooks.pages.settle)
        m_hooks.pages.settle(walk.run);
}

RunOutcome FeedService::walk_ended(Walk &walk, RunOutcome::End end) const
{
    if (!budget_spent(walk.run))
        return finish(walk, end);
    log("The run saved " + std::to_string(walk.run.budget->most()) + " videos, as many as it may save: it ends",
        LineKind::Step);
    return finish(walk, RunOutcome::End::BudgetSpent);
}

RunOutcome FeedService::finish(Walk &walk, RunOutcome::End end) const
{
    settle(walk);
    // No video is on its way any more.
    if (walk.download && walk.run.folders)
        walk.run.folders->remove_empty_made();
    RunOutcome &outcome = walk.outcome;
    outcome.end = end;
    outcome.pages = walk.page_number;
    outcome.entries = walk.run.entry_count;
    outcome.saved = walk.run.saved;
    outcome.skipped = walk.run.skipped;
    outcome.failed = walk.run.failed;
    // A walk that ended where it meant to leaves nothing behind it; one that --date-after ended left only
    // what the run asked not to fetch.
    if (walk.download && end != RunOutcome::End::Completed && end != RunOutcome::End::UpToDate &&
        end != RunOutcome::End::PastDateAfter && !walk.last_handed.empty())
        outcome.broke_off_at = walk.last_handed;
    return outcome;
}

// A stop that cut videos off has said so with "Download Stop".
void FeedService::stop_downloading(Walk &walk) const
{
    settle(walk);
    if (!walk.run.stopped)
        log("Stop Downloading", LineKind::Step);
}

std::variant<FeedPage, RunOutcome::End> FeedService::next_page(Walk &walk)
{
    // Reached only when Stop lands between the loop test and here; the run is to log
    // this line then, so the check stays.
    if (stopping(walk.run)) {
        stop_downloading(walk);
        return RunOutcome::End::Stopped;
    }
    // A service that hands back a cursor already asked with would loop for ever.
    if (walk.sent_cursors.repeated(pcursor)) {
        log(REPEATED_CURSOR_LINE, LineKind::Warning);
        return RunOutcome::End::RepeatedCursor;
    }
    ++walk.page_number;
    postdata["variables"]["pcursor"] = pcursor;
    if (walk.lookup && walk.page_number == 1) {
        walk.reply = std::move(walk.lookup->page);
        m_entry_texts = std::move(walk.lookup->entry_texts);
        m_cut_by_stop = false;
    } else {
        walk.reply = _requests("post", base_url, 2, 0, m_config.request_timeout, RequestExtras{postdata});
    }
    if (m_cut_by_stop) {
        stop_downloading(walk);
        return RunOutcome::End::Stopped;
    }
    const auto *reply = std::get_if<nlohmann::json>(&walk.reply);
    if (reply != nullptr) {
        if (std::optional<std::string> code = refusal_code(*reply)) {
            log(refusal_line(*code), LineKind::Warning);
            walk.outcome.refusal = std::move(code);
        }
    }
    FeedPage page = reply != nullptr ? read_feed_page(*reply) : FeedPage{FeedPage::Kind::Empty};
    if (page.kind == FeedPage::Kind::Empty) {
        log("Download Fail", LineKind::Warning);
        return RunOutcome::End::NoReply;
    }
    // A reply of another shape ends the run without a word.
    if (page.kind == FeedPage::Kind::Malformed)
        return RunOutcome::End::Malformed;
    return page;
}

RunOutcome::End FeedService::without_entries(const Walk &walk) const
{
    if (walk.page_number == 1)
        log("User's ID not found or user not posting yet", LineKind::Warning);
    return RunOutcome::End::NoEntries;
}

RunOutcome FeedService::look_up(Walk &walk)
{
    std::string folder = FALLBACK_FOLDER;
    std::optional<std::string> author_folder; // once found
    RunOutcome::End end = RunOutcome::End::Stopped;
    if (!stopping(walk.run)) {
        if (pcursor == "no_more") {
            log("End of question", LineKind::Step);
            end = RunOutcome::End::Completed;
        } else {
            std::variant<FeedPage, RunOutcome::End> next = next_page(walk);
            if (const auto *ended = std::get_if<RunOutcome::End>(&next)) {
                end = *ended;
            } else if (const FeedPage &page = std::get<FeedPage>(next); page.kind == FeedPage::Kind::Entries) {
                pcursor = page.pcursor.value_or("");
                walk.run.entry_texts = std::exchange(m_entry_texts, {});
                const std::optional<std::string> found = lookup_folder(page.feeds->front());
                if (!found)
                    return finish(walk, RunOutcome::End::Malformed);
                folder = *found;
                author_folder = download_folder(*page.feeds);
                if (m_hooks.reuse_lookup_reply)
                    m_lookup_reply =
                        LookupReply{postdata["variables"]["pcursor"].get<std::string>(),
                                    std::get<nlohmann::json>(walk.reply), walk.run.entry_texts, walk.warmed_up};
                if (m_hooks.pages.lookup_page) {
                    std::optional<KnownEntries::Known> known;
                    std::optional<OlderEntry> older;
                    m_hooks.pages.lookup_page(entries_to_hand(walk, *page.feeds, known, older), walk.run);
                }
                end = RunOutcome::End::Completed;
            } else {
                end = without_entries(walk);
            }
        }
    }
    // A reply of another shape says nothing, not even the path.
    if (end == RunOutcome::End::Malformed)
        return finish(walk, end);
    if (m_hooks.sinks.lookup_ended)
        m_hooks.sinks.lookup_ended(
            LookupEnded{utf8_text(walk.run.options->working_dir) + "\\Downloads\\" + folder, author_folder});
    return finish(walk, end);
}

RunOutcome FeedService::download(Walk &walk)
{
    while (!stopping(walk.run)) {
        if (pcursor == "no_more" || budget_spent(walk.run)) {
            settle(walk);
            if (stopping(walk.run))
                break;
            if (budget_spent(walk.run))
                return walk_ended(walk, RunOutcome::End::Completed);
            log("All Downloads Completed", LineKind::Step);
            walk.outcome.unmet.assign(walk.known.unmet().begin(), walk.known.unmet().end());
            return finish(walk, RunOutcome::End::Completed);
        }
        std::variant<FeedPage, RunOutcome::End> next = next_page(walk);
        if (const auto *ended = std::get_if<RunOutcome::End>(&next))
            return finish(walk, *ended);
        const FeedPage &page = std::get<FeedPage>(next);
        if (page.kind != FeedPage::Kind::Entries)
            return finish(walk, without_entries(walk));
        if (page.pcursor && page.pcursor->size() > MAX_CURSOR_BYTES) {
            log(CURSOR_TOO_LONG_LINE, LineKind::Warning);
            log("Download Fail", LineKind::Warning);
            return finish(walk, RunOutcome::End::NoReply);
        }
        pcursor = page.pcursor.value_or("");
        walk.run.entry_texts = std::exchange(m_entry_texts, {});
        walk.run.page_number = walk.page_number;
        std::optional<KnownEntries::Known> known;
        std::optional<OlderEntry> older;
        const nlohmann::json &entries = entries_to_hand(walk, *page.feeds, known, older);
        // Saved, its video needs no part any more.
        if (known && !walk.run.options->simulate)
            drop_known_part((*page.feeds)[known->index], known->id, walk.run);
        if (m_hooks.pages.handle_page)
            m_hooks.pages.handle_page(entries, walk.run);
        for (const nlohmann::json &entry : entries)
            if (std::string id = entry_video_id(entry, walk.run.rules); !id.empty())
                walk.last_handed = std::move(id);
        if (stopping(walk.run))
            break;
        const std::string profile = postdata["variables"].value("userId", std::string());
        if (const std::optional<KnownEntries::Passed> passed = walk.known.take_passed())
            log(passed->id + " is already saved, but " + profile + " has " + std::to_string(passed->to_meet) +
                    (passed->to_meet == 1 ? " failed video" : " failed videos") + " to try again: the walk goes on",
                LineKind::Step);
        // The budget ran out before the entry that would have ended the walk.
        if (budget_spent(walk.run)) {
            settle(walk);
            if (stopping(walk.run))
                break;
            return walk_ended(walk, RunOutcome::End::Completed);
        }
        if (known) {
            log(known->id + " is already saved: the walk of " + profile + " ends", LineKind::Step);
            settle(walk);
            if (stopping(walk.run))
                break;
            return walk_ended(walk, RunOutcome::End::UpToDate);
        }
        if (older) {
            log((older->id.empty() ? std::string("An entry") : older->id) + " was posted on " +
                    day_text(older->posted) + ", before " + day_text(*walk.run.options->date_after) + ": the walk of " +
                    profile + " ends",
                LineKind::Step);
            settle(walk);
            if (stopping(walk.run))
                break;
            return walk_ended(walk, RunOutcome::End::PastDateAfter);
        }
        // A cursor that is no text could only be sent back wrongly or loop: the run ends
        // once this page's entries are fetched.
        if (!page.pcursor) {
            settle(walk);
            if (!stopping(walk.run))
                log(CURSOR_NOT_TEXT_LINE, LineKind::Warning);
            return walk_ended(walk, RunOutcome::End::CursorNotText);
        }
    }
    return finish(walk, RunOutcome::End::Stopped);
}

void FeedService::warm_up(Walk &walk)
{
    std::optional<LookupReply> lookup = std::exchange(m_lookup_reply, std::nullopt);
    if (walk.download && m_hooks.reuse_lookup_reply && lookup && lookup->cursor == pcursor)
        walk.lookup = std::move(lookup);
    walk.warmed_up = walk.lookup && walk.lookup->warmed_up;
    if (walk.warmed_up)
        return;
    const bool brilliant =
        !std::holds_alternative<std::monostate>(_requests("get", starurl, 3, 0, m_config.request_timeout));
    const bool warmup =
        !std::holds_alternative<std::monostate>(_requests("get", warmup_url, 3, 0, m_config.request_timeout));
    walk.warmed_up = brilliant && warmup;
}

RunOutcome FeedService::analysis(bool flag)
{
    Walk walk = start_walk(flag);
    warm_up(walk);
    return flag ? download(walk) : look_up(walk);
}

} // namespace feedgrab
