/*
 * Runs profiles one at a time through a feed service: a lookup, then the download walk, then the
 * end of the jobs and the settling of the list of failed videos. The constructor decides once
 * whether videos are fetched by parallel jobs or in feed order, and the rest of the class follows
 * from whether m_jobs is set. Jobs, walk and caller share one stop source, and an ended entry
 * reaches the current pending run through a wrapped sink. A pending run must be in place before
 * the lookup starts and is taken away only after the jobs have ended.
 */
#include "downloader.h"

#include "feedgrab/download/line_event.h"
#include "feedgrab/download/page_hooks.h"
#include "feedgrab/download/video_jobs.h"
#include "feedgrab/video_path.h"

#include "httpsession/tls_share.h"

#include <chrono>
#include <utility>

namespace feedgrab {

namespace {

// Every client of a run of jobs, each job's too, shares one trust store, read once, and the TLS sessions.
ServiceConfig shared_tls(ServiceConfig config)
{
    // A share that the caller has already set is kept, so clients outside this run may use it too.
    if (!config.client_options.tls_share)
        config.client_options.tls_share = std::make_shared<http::TlsShare>(config.client_options.ca_file);
    return config;
}

} // namespace

Downloader::Downloader(ServiceConfig config, DownloadOptions options, RunSinks sinks, std::shared_ptr<StopSource> stop)
    : m_sinks(std::move(sinks)), m_pending_list(options.pending), m_simulate(options.simulate), m_stop(std::move(stop))
{
    // A simulated run meets the pending videos as a real one would, and writes nothing to their list.
    if (m_pending_list && !m_simulate)
        m_sinks.entry_ended = [this, told = std::move(m_sinks.entry_ended)](const EntryEnded &ended) {
            // Holds its own reference, so the run stays alive through this call even if
            // run_profile clears it meanwhile. The list is told before the caller's sink. The
            // lambda keeps this, so the Downloader must outlive every call to the sink.
            if (const std::shared_ptr<PendingRun> run = pending_run())
                run->ended(ended.video_id, ended.result, std::chrono::system_clock::now());
            if (told)
                told(ended);
        };
    // Comes after the wrapping above, so that the walk and the jobs get the wrapped sink. options
    // is moved from here on; read hooks.options instead.
    WalkHooks hooks{.options = std::move(options), .sinks = m_sinks};
    if (hooks.options.jobs > 0) {
        // A fault of a job stops the walk too.
        if (!m_stop)
            m_stop = std::make_shared<StopSource>();
        // Has to happen before the config is moved into the service at the end.
        config = shared_tls(std::move(config));
        m_jobs = std::make_unique<VideoJobs>(hooks.options.jobs, m_sinks, ThreadStart{}, m_stop);
        hooks.pages = m_jobs->page_hooks();
        hooks.reuse_lookup_reply = true;
    } else {
        hooks.pages = in_feed_order([this](const std::string &line, LineKind kind) { log(line, kind); });
    }
    // Stands after the branches because the first may just have made the stop source.
    if (m_stop)
        config.client_options.cancel_descriptor = m_stop->cancel_descriptor();
    hooks.stop = m_stop;
    m_service = std::make_unique<FeedService>(std::move(config), std::move(hooks));
}

Downloader::~Downloader() = default;

void Downloader::log(const std::string &line, LineKind kind, const LineEvent &event)
{
    // With jobs, lines go through them, as they know the profile themselves. Otherwise the line
    // goes straight to the sink with the time and m_profile, and is dropped when there is no sink.
    if (m_jobs)
        m_jobs->log(line, kind, event);
    else if (m_sinks.lines)
        m_sinks.lines(LoggedLine{line, kind, std::chrono::system_clock::now(), event, m_profile});
}

bool Downloader::stopped() const
{
    // Without a stop source a run never counts as stopped.
    return m_stop && m_stop->requested();
}

void Downloader::end_run()
{
    if (!m_jobs)
        return;
    m_jobs->end_run();
    m_jobs->flush();
}

std::shared_ptr<PendingRun> Downloader::pending_run() const
{
    const std::lock_guard lock(m_pending_mutex);
    return m_pending_run;
}

void Downloader::set_pending_run(std::shared_ptr<PendingRun> run)
{
    // Entries may end while the run is being exchanged, so both accessors take the lock.
    const std::lock_guard lock(m_pending_mutex);
    m_pending_run = std::move(run);
}

PendingCounts Downloader::end_pending(PendingRun &run, const ProfileOutcome &outcome)
{
    PendingCounts counts;
    // Read before anything changes; for a simulated run it is the only count reported.
    counts.pending = run.pending_now();
    if (m_simulate)
        return counts;
    // Only a walk to the feed's end knows that a video is no longer there.
    if (outcome.download && outcome.download->end == RunOutcome::End::Completed && !outcome.faulted) {
        counts.gone = run.forget_gone(outcome.download->unmet);
        for (const PendingFailure &gone : counts.gone)
            log(gone.video_id + " of " + gone.profile + ", pending since " + gone.since +
                    ", is no longer in its feed: it leaves the list of failed videos",
                LineKind::Warning);
    }
    if (outcome.download && outcome.download->broke_off_at)
        run.broke_off_at(*outcome.download->broke_off_at, std::chrono::system_clock::now());
    // Asked after the changes above, so that a fault in any of them is logged. A pending run is
    // made only when there is a list, so m_pending_list is set here.
    if (const std::optional<std::string> fault = run.fault())
        log("The list of failed videos " + utf8_text(m_pending_list->path()) + " could not be changed: " + *fault,
            LineKind::Warning);
    counts.retried = run.retried();
    counts.still_failing = run.still_failing();
    // Counted again, since the videos forgotten above may have changed the number.
    counts.pending = run.pending_now();
    return counts;
}

RunOutcome Downloader::analysis(bool flag)
{
    RunOutcome outcome = m_service->analysis(flag);
    // A lookup leaves the jobs open, as the download that follows may still use what it fetched
    // ahead. run_profile calls the service directly and ends the run itself, once for both steps.
    if (flag)
        end_run();
    return outcome;
}

ProfileOutcome Downloader::run_profile(const ProfileRequest &profile)
{
    // Set before the first line is logged, so that every line of the profile carries its ID.
    if (m_jobs)
        m_jobs->set_profile(profile.profile_id);
    else
        m_profile = profile.profile_id;
    // For a single profile the line's text is empty, but the event is still handed on.
    log(profile.count > 1 ? "Profile " + profile.profile_id + " (" + std::to_string(profile.number) + " of " +
                                std::to_string(profile.count) + ")"
                          : std::string(),
        LineKind::Step, profile_event(profile.profile_id, profile.number, profile.count));
    // "Get Profile" with both entries filled, then "Download".
    m_service->set_profile(profile.profile_id, profile.device_id);
    std::shared_ptr<PendingRun> pending;
    if (m_pending_list) {
        // Made before the lookup, which may already fetch videos ahead whose results belong in
        // this run.
        pending = std::make_shared<PendingRun>(m_pending_list, profile.profile_id);
        m_service->set_to_meet(pending->to_meet());
        set_pending_run(pending);
    }
    log("Get Profile\"", LineKind::Step);
    ProfileOutcome outcome{.lookup = m_service->analysis(false), .download = {}, .faulted = false};
    // A video fetched ahead met a fault, or a stop came: the download is not asked for; nor after the
    // service refused the cookie, and what the lookup fetched ahead goes.
    if (outcome.lookup.end == RunOutcome::End::Completed && !outcome.lookup.refusal && !stopped()) {
        m_service->pcursor = "";
        outcome.download = m_service->analysis(true);
    }
    // Also needed when the download was left out, since the lookup may have started jobs.
    end_run();
    // Read only after the jobs have ended, so that a fault of the last one counts; end_pending
    // then relies on it to keep videos on the list.
    outcome.faulted = m_jobs && m_jobs->run_failed();
    if (pending) {
        // From here an ended entry finds no run. The local pointer keeps this one alive for
        // end_pending.
        set_pending_run(nullptr);
        outcome.pending = end_pending(*pending, outcome);
        // end_pending may have logged lines after the flush in end_run.
        if (m_jobs)
            m_jobs->flush();
    }
    return outcome;
}

} // namespace feedgrab
