#pragma once

// The one call that runs a download, for the window and the command line alike. Made with the service's
// config, the run's choices (read only), its sinks and its stop, it builds what fetches the videos: with
// DownloadOptions::jobs 0 the walk fetches each page's videos one after the other itself, as the window
// does; else that many jobs fetch them while the walk goes on (see video_jobs.h), the lookup's first videos
// are on their way before the download asks for its first page, and the download takes that page, and the
// warm-up pages, from the lookup.
//
// Where a change goes: a choice of the run is one member of DownloadOptions (download_options.h); news of
// the run for whoever runs it is one member of RunSinks (run_sinks.h); how a walk ended is RunOutcome
// (feed_walk.h), and how a profile's run ended ProfileOutcome, below.

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/pending_failures.h"
#include "feedgrab/download/run_log.h"
#include "feedgrab/download/run_sinks.h"
#include "feedgrab/download/stop_source.h"
#include "feedgrab/service/feed_walk.h"
#include "feedgrab/service/service_config.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace feedgrab {

class VideoJobs;

// One profile of a run, as the command line asks for it.
struct ProfileRequest {
    std::string profile_id;
    std::string device_id; // the value of the did cookie
    int number = 1;        // its place among the run's profiles, from 1
    int count = 1;         // of that many
};

// What a profile's run did with the failed videos of its list (see pending_failures.h).
struct PendingCounts {
    int retried = 0;                  // of the failures at its start, those tried again
    int still_failing = 0;            // of those, the ones that failed again
    int pending = 0;                  // the profile's failures in the list as its run ended
    std::vector<PendingFailure> gone; // no longer in the feed: they left the list
};

// How one profile's run ended.
struct ProfileOutcome {
    RunOutcome lookup;
    // Once the lookup found the author, and neither a stop nor a fault came first.
    std::optional<RunOutcome> download;
    // A fault that no entry could get past ended the run (its line says why): nothing more is to be asked.
    bool faulted = false;
    std::optional<PendingCounts> pending; // with DownloadOptions::pending
};

class Downloader {
public:
    // stop: the run's one stop, which its jobs, waits and transfers end through (the command line asks
    // it); none: each walk makes its own of the service's status_download (the window's Stop).
    Downloader(ServiceConfig config, DownloadOptions options, RunSinks sinks, std::shared_ptr<StopSource> stop = {});
    // Ends every job at once, as a stop does.
    ~Downloader();
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    // The window's worker routine (see FeedService::analysis): a download run when flag is true, a lookup
    // otherwise. Once a download returns, its videos are all in or cut off.
    RunOutcome analysis(bool flag);

    // A profile of the command line: its line, "Get Profile" with both entries filled, then "Download" once
    // the lookup found the author. Every line of it has gone to the sinks once it returns.
    ProfileOutcome run_profile(const ProfileRequest &profile);

    // The walk, whose state the window's handlers set (status_download, pcursor, the profile).
    FeedService &service() { return *m_service; }

private:
    // A line of the run's own, in its place among the walk's.
    void log(const std::string &line, LineKind kind, const LineEvent &event = {});
    bool stopped() const;
    // The jobs' run is over: what they fetched ahead goes, and every line is out.
    void end_run();
    std::shared_ptr<PendingRun> pending_run() const;
    void set_pending_run(std::shared_ptr<PendingRun> run);
    // The profile's list of failures once its run ended: the videos that its feed no longer shows leave it.
    PendingCounts end_pending(PendingRun &run, const ProfileOutcome &outcome);

    RunSinks m_sinks;
    std::shared_ptr<PendingFailures> m_pending_list;
    bool m_simulate = false; // the list is read, not written
    mutable std::mutex m_pending_mutex;
    std::shared_ptr<PendingRun> m_pending_run; // of the profile under way, told of each entry's end
    std::shared_ptr<StopSource> m_stop;
    std::unique_ptr<VideoJobs> m_jobs; // none when the walk fetches the videos itself
    std::string m_profile;             // of the lines logged one video after the other
    std::unique_ptr<FeedService> m_service;
};

} // namespace feedgrab
