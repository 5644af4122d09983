#pragma once

// Downloading a feed's entries several at once, for the command line: each job runs on a thread of its
// own with a client of its own, and so on a kept connection of its own. The walk hands each page over
// and goes on to ask for the next one while the videos arrive, and the lines come out in feed order
// (see OrderedLog), so that the log reads as if the videos had come one after the other. A stop ends
// every job at once.
//
// The entries of the lookup's page may be fetched before the download asks for its first page: each is
// kept aside, unsaved and unlogged, until that page shows the same entry in the same place (then it is
// that entry's job), or not (then it is dropped; the hooks know it from the entry that takes its number
// by its fetch key).
//
// With skip_existing, an entry whose video ID was handed over earlier in the run (into the same
// folder) waits, before it looks for a saved video, until that earlier entry has ended (see
// skip_order.h).
//
// A fault that no entry could get past ends the run at once, as a stop does, with one line in the
// place of the entry that met it: a full disk, a thread that cannot be started, an exception out of a
// job or out of a hook.
//
// A job whose video nears its end gives its place up to the next entry before its last bytes arrive
// (see job_place.h): up to twice `jobs` threads (see job_pool.h), and so connections, are kept, of which
// `jobs` at most are fetching more than their last bytes. While the last video came whole within the wait
// for its first byte, a job gives its place up as its request goes out, and takes it back once its video
// shows itself longer.
//
// A job with nothing to do helps with a video under way that may be shared in pieces (see
// shared_videos.h). The videos that wait for a job come first.
//
// The folders the entries go into are made and tidied once, as their entries are handed over (see
// RunFolders), and an empty one that the run made goes at its end (end_run).

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/job_place.h"
#include "feedgrab/download/job_pool.h"
#include "feedgrab/download/ordered_log.h"
#include "feedgrab/download/page_hooks.h"
#include "feedgrab/download/piece_fetch.h"
#include "feedgrab/download/run_folders.h"
#include "feedgrab/download/run_log.h"
#include "feedgrab/download/run_sinks.h"
#include "feedgrab/download/shared_videos.h"
#include "feedgrab/download/skip_order.h"
#include "feedgrab/download/stop_source.h"
#include "feedgrab/download/video_job.h"
#include "feedgrab/download/video_pieces.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace feedgrab {

// The walk asks for another page only while the oldest entry not yet done with is at most this many
// pages behind the page just handed over: one long video holds back only a few pages of lines.
inline constexpr int MAX_PAGES_AHEAD = 3;

class VideoJobs {
public:
    // jobs: videos fetched at once (1 to MAX_JOBS); sinks: where the run's lines go, in feed order, each
    // with the moment it was logged, from a thread of the log's own (see OrderedLog), and its videos'
    // progress and ends. When a job's thread cannot be started, the first entry handed over fails with a
    // line that says why. stop: the run's, which a fault asks too (a stop of its own when null).
    VideoJobs(int jobs, RunSinks sinks, ThreadStart start_thread = {}, std::shared_ptr<StopSource> stop = {});
    // Ends every job at once, as a stop does, and waits for their threads.
    ~VideoJobs();
    VideoJobs(const VideoJobs &) = delete;
    VideoJobs &operator=(const VideoJobs &) = delete;

    // The hooks that hand a walk's lines and pages to these jobs: log, handle_page, settle and prefetch
    // as lookup_page. The jobs outlive the walks that use them.
    PageHooks page_hooks();

    // A line of the walk's, after the lines of every entry handed over before it (PageHooks::log), with
    // its event if it has one.
    void log(const std::string &line, LineKind kind, const LineEvent &event = {});
    // PageHooks::lookup_page: starts on the lookup's entries, numbered from 1 as the first page of the
    // download that follows will number them.
    void prefetch(const nlohmann::json &feeds, DownloadRun &run);
    // PageHooks::handle_page: logs the page's line and hands its entries over; returns once no more
    // than `jobs` of them wait for a job and the oldest entry under way is at most MAX_PAGES_AHEAD
    // pages behind this one, or a stop is asked. With the run's budget (max_downloads), an entry is handed
    // over once it has a place (see save_budget.h): the page's entries after the last place is spent are
    // not, and it returns once a place is free for the next page, or every one is spent.
    void handle_page(const nlohmann::json &feeds, DownloadRun &run);
    // PageHooks::settle: waits until every entry handed over is done with, adds their counts to the
    // run's, and logs "Download Stop" (and marks the run stopped) when a stop cut one off.
    void settle(DownloadRun &run);
    // From any thread: asks the run's stop; every job ends at once, and nothing starts any more.
    void stop();
    // Once the download run that follows a lookup has returned (or the lookup, when none follows): drops
    // what was fetched ahead, waits until no job is under way, and removes the empty folders that the run
    // made.
    void end_run();
    // Returns once every line logged so far that is due has been passed on to the sink.
    void flush();
    // The profile of the lines logged from now on (see LoggedLine::profile).
    void set_profile(std::string profile) { m_log.set_profile(std::move(profile)); }
    // True once a fault ended the run (see above): its line is logged, nothing starts any more, and
    // the walk is to ask for nothing more.
    bool run_failed() const { return m_faulted.load(); }

    // What a job with nothing else to do runs for a piece of a video it took (help_with_piece); for tests,
    // set before the first page. Whatever it throws fails the video's entry and ends the run.
    using PieceHelp = std::function<void(VideoPieces &pieces, VideoPieces::Id id, http::Client &client,
                                         const http::Limits &limits, const std::function<bool()> &go_on)>;
    void set_piece_help(PieceHelp help);

private:
    void work();
    void help(const SharedVideos::Taken &taken, std::unique_ptr<http::Client> &client, JobPlace &place);
    void share(const std::shared_ptr<VideoPieces> &pieces, const EntrySettings &settings, const VideoJobPtr &owner);
    // The place a job holds while it fetches (see job_place.h).
    JobPlace place();
    // A job taken from the queue, run with the lock let go, and ended once it is taken again.
    void run_locked(std::unique_lock<std::mutex> &lock, const VideoJobPtr &job, std::unique_ptr<http::Client> &client);
    EntryResult run_job(const VideoJobPtr &job, std::unique_ptr<http::Client> &client, JobPlace &place);
    void ended_locked(const VideoJobPtr &job);
    void drop_locked(const VideoJobPtr &job);
    void wait_idle_locked(std::unique_lock<std::mutex> &lock);
    bool far_ahead_locked(int page);
    void cut_waiting_locked();
    // True once the run's stop is asked: the entries that wait for a job are cut off, and no video is
    // helped any more.
    bool stopped_locked();
    void hand_over_locked(const VideoJobPtr &job);
    // A place of budget for the next entry, once one is free; false once every place is spent or a stop
    // is asked.
    bool take_place_locked(std::unique_lock<std::mutex> &lock, SaveBudget &budget);
    // A job for the entry, its place in the log reserved.
    VideoJobPtr new_job_locked(const nlohmann::json &entry, std::string_view text, int num, int page,
                               const std::shared_ptr<const EntrySettings> &settings);
    // The entry's place goes to the job that fetched it ahead, when that job fetched the same entry and
    // no entry of its key was handed over afresh before it; false when not.
    bool claim_locked(const VideoJobPtr &early, const nlohmann::json &entry, std::string_view text,
                      const std::set<SkipOrder::Key> &fresh_keys);
    // The job waits for a thread; false when none could be started: the entry fails, and is the run's last.
    bool hand_over_fresh_locked(VideoJobPtr job, std::set<SkipOrder::Key> &fresh_keys);
    void fault_locked(const VideoJobPtr &job, const std::string &line, StopWhy why = StopWhy::RunFault);
    static std::shared_ptr<const EntrySettings> settings_of(const DownloadRun &run);
    // The folders of the first count entries of feeds, the first being entry first_num; and the names an output
    // template gives them taken in feed order, before any job may reach its own.
    void prepare_folders(const nlohmann::json &feeds, std::size_t count, const DownloadRun &run, int first_num);

    const std::size_t m_jobs;
    const RunSinks m_sinks;
    OrderedLog m_log;
    std::mutex m_mutex;
    // A stop ends the waits that it is to end at once (through the stop's token); the others are told.
    std::condition_variable_any m_changed;
    std::vector<VideoJobPtr> m_prefetched; // the lookup's entries, by number, until a first page claims them
    std::deque<VideoJobPtr> m_handed;      // in feed order, from the oldest one not yet done with
    std::size_t m_busy = 0;                // jobs under way
    std::size_t m_running = 0;             // transfers that hold one of the `jobs` places (see JobPlace)
    // Bytes a second of a transfer, the last one measured: what a video shared in pieces starts from.
    std::atomic<double> m_connection_rate{0};
    QuickVideos m_quick; // whether the last video came within the wait for its first byte (see JobPlace)
    SkipOrder m_skip_order;
    const std::shared_ptr<StopSource> m_stop;
    std::atomic<bool> m_faulted{false}; // a fault's line is logged (even after another stop)
    bool m_cut = false;                 // a stop cut an entry off since the last settle
    int m_saved = 0;
    int m_skipped = 0;
    int m_failed = 0;
    SharedVideos m_shared;
    PieceHelp m_piece_help = help_with_piece;
    RunFolders m_folders; // the walk's, from the lookup to the end of the download run
    JobPool m_pool;       // last: its threads use the rest
};

} // namespace feedgrab
