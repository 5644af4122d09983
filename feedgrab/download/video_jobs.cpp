#include "video_jobs.h"

#include "feedgrab/download/download_archive.h"
#include "feedgrab/download/line_event.h"
#include "feedgrab/download/transfer_rate.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace feedgrab {

namespace {

// Places given up while waiting at once, at most (see JobPlace).
constexpr std::size_t MOST_WAITING_PLACES = 8;

// The entry's video ID when it reads as one, for the event of a fault; else "".
std::string job_video_id(const nlohmann::json &entry)
{
    FeedEntry fields;
    return read_feed_entry(entry, fields).empty() ? fields.id : std::string();
}

// The job's place in the run's budget goes back, spent when its video was saved.
void give_back_place(VideoJob &job, bool saved)
{
    if (const std::shared_ptr<SaveBudget> budget = std::exchange(job.budget, nullptr))
        budget->give_back(saved);
}

} // namespace

VideoJobs::VideoJobs(int jobs, RunSinks sinks, ThreadStart start_thread, std::shared_ptr<StopSource> stop)
    : m_jobs(static_cast<std::size_t>(std::clamp(jobs, 1, MAX_JOBS))), m_sinks(std::move(sinks)), m_log(m_sinks.lines),
      m_stop(stop ? std::move(stop) : std::make_shared<StopSource>()),
      // Up to twice as many threads as places, the others started as a job gives its place up early.
      m_pool(std::move(start_thread), m_jobs > 1 ? 2 * m_jobs : 1, [this] { work(); })
{
    // As many more connections as jobs, and eight at most (each holds memory): of 64 KiB videos at 100 ms,
    // 24 at once take them as fast as the walk's pages bring them.
    m_quick.most = static_cast<int>(std::min<std::size_t>(m_jobs, MOST_WAITING_PLACES));
    m_pool.start(m_jobs);
}

VideoJobs::~VideoJobs()
{
    stop();
    {
        const std::lock_guard lock(m_mutex);
        for (const VideoJobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        m_pool.close_locked();
    }
    m_changed.notify_all();
    m_pool.join();
    m_folders.remove_empty_made();
}

PageHooks VideoJobs::page_hooks()
{
    return PageHooks{
        .log = [this](const std::string &line, LineKind kind) { log(line, kind); },
        .handle_page = [this](const nlohmann::json &feeds, DownloadRun &run) { handle_page(feeds, run); },
        .settle = [this](DownloadRun &run) { settle(run); },
        .lookup_page = [this](const nlohmann::json &feeds, DownloadRun &run) { prefetch(feeds, run); },
    };
}

void VideoJobs::log(const std::string &line, LineKind kind, const LineEvent &event)
{
    m_log.line(line, kind, event);
}

std::shared_ptr<const EntrySettings> VideoJobs::settings_of(const DownloadRun &run)
{
    return std::make_shared<const EntrySettings>(entry_settings(run));
}

void VideoJobs::prepare_folders(const nlohmann::json &feeds, std::size_t count, const DownloadRun &run, int first_num)
{
    for (std::size_t i = 0; i < count; ++i) {
        // A simulated run makes no folder and sweeps none, but its names are taken as a real run's are.
        const std::optional<std::filesystem::path> folder =
            run.options->simulate ? std::nullopt : entry_folder(feeds[i], *run.options, run.rules);
        if (folder)
            m_folders.prepare(*folder, run.options->working_dir,
                              run.options->output ? &run.options->output->name_template() : nullptr);
        take_entry_name(feeds[i], first_num + static_cast<int>(i), *run.options, run.rules);
    }
}

void VideoJobs::prefetch(const nlohmann::json &feeds, DownloadRun &run)
{
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const EntrySettings> settings = settings_of(run);
    const std::size_t ahead = std::min(feeds.size(), m_jobs);
    prepare_folders(feeds, ahead, run, 1);
    {
        const std::lock_guard lock(m_mutex);
        for (const VideoJobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        // Without every thread, the first page's first entry says why.
        if (m_stop->requested() || !m_pool.failure().empty())
            return;
        // One for each job: a job holds the video it fetched until the first page claims it.
        for (std::size_t i = 0; i < ahead; ++i) {
            if (run.budget && !run.budget->take())
                break;
            VideoJobPtr job = new_job_locked(feeds[i], entry_text(run.entry_texts, i, feeds.size()),
                                             static_cast<int>(i) + 1, 1, settings);
            job->budget = run.budget;
            job->claim = VideoJob::Claim::Pending;
            hand_over_locked(job);
            m_prefetched.push_back(job);
            m_pool.waiting_locked().push_back(std::move(job));
        }
    }
    m_changed.notify_all();
}

VideoJobPtr VideoJobs::new_job_locked(const nlohmann::json &entry, std::string_view text, int num, int page,
                                      const std::shared_ptr<const EntrySettings> &settings)
{
    auto job = std::make_shared<VideoJob>();
    job->entry = entry;
    job->text = std::string(text);
    job->num = num;
    job->page = page;
    job->settings = settings;
    job->place = m_log.reserve();
    return job;
}

bool VideoJobs::claim_locked(const VideoJobPtr &early, const nlohmann::json &entry, std::string_view text,
                             const std::set<SkipOrder::Key> &fresh_keys)
{
    if (early->claim != VideoJob::Claim::Pending || early->entry != entry || early->text != text ||
        (early->turn && fresh_keys.contains(early->turn->key)))
        return false;
    early->claim = VideoJob::Claim::Taken;
    m_log.enqueue(early->place);
    m_handed.push_back(early);
    if (early->ended)
        ended_locked(early);
    return true;
}

bool VideoJobs::hand_over_fresh_locked(VideoJobPtr job, std::set<SkipOrder::Key> &fresh_keys)
{
    m_log.enqueue(job->place);
    if (!m_pool.failure().empty()) {
        // The entry is the run's last: it fails, and nothing starts any more.
        job->started = job->ended = job->faulted = true;
        job->result = EntryResult::Failed;
        fault_locked(job, "Could not start a job for entry " + three_digit_number(job->num) + " (" + m_pool.failure() +
                              "); the run stops");
        ended_locked(job);
        return false;
    }
    hand_over_locked(job);
    if (job->turn)
        fresh_keys.insert(job->turn->key);
    m_handed.push_back(job);
    m_pool.waiting_locked().push_back(std::move(job));
    return true;
}

void VideoJobs::handle_page(const nlohmann::json &feeds, DownloadRun &run)
{
    if (run_failed()) {
        run.stopped = true;
        return;
    }
    // An output that takes nothing holds the walk back before more lines wait for it.
    m_log.wait_for_room(m_stop->token());
    log(page_line(run.page_number), LineKind::Step, page_event(run.page_number));
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const EntrySettings> settings = settings_of(run);
    prepare_folders(feeds, feeds.size(), run, run.entry_count + 1);
    std::unique_lock lock(m_mutex);
    // Only the first page after a lookup may claim its entries.
    const std::vector<VideoJobPtr> prefetched = std::move(m_prefetched);
    m_prefetched.clear();
    std::vector<bool> claimed(prefetched.size(), false);
    // The keys of this page's entries handed over afresh: a prefetched entry after one of them is
    // fetched again, so that the two are decided in feed order.
    std::set<SkipOrder::Key> fresh_keys;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        ++run.entry_count;
        if (m_stop->requested() || stopping(run)) {
            m_cut = true;
            break;
        }
        const std::string_view text = entry_text(run.entry_texts, i, feeds.size());
        const auto index = static_cast<std::size_t>(run.entry_count - 1);
        if (index < prefetched.size() && claim_locked(prefetched[index], feeds[i], text, fresh_keys)) {
            claimed[index] = true;
            continue;
        }
        // Its place goes back before this entry takes one.
        if (index < prefetched.size())
            drop_locked(prefetched[index]);
        if (run.budget && !take_place_locked(lock, *run.budget)) {
            // Every place is spent (the walk ends before this entry), or a stop came.
            if (!run.budget->spent())
                m_cut = true;
            else
                --run.entry_count;
            break;
        }
        VideoJobPtr job = new_job_locked(feeds[i], text, run.entry_count, run.page_number, settings);
        job->budget = run.budget;
        if (!hand_over_fresh_locked(std::move(job), fresh_keys))
            break;
    }
    for (std::size_t i = 0; i < prefetched.size(); ++i)
        if (!claimed[i])
            drop_locked(prefetched[i]);
    m_changed.notify_all();
    // The walk asks for the next page while the jobs still have work, not further ahead.
    m_changed.wait(lock, m_stop->token(), [this, page = run.page_number, budget = run.budget.get()] {
        return m_pool.waiting_locked().size() <= m_jobs && !far_ahead_locked(page) &&
               (budget == nullptr || !budget->full() || budget->spent());
    });
    if (run_failed())
        run.stopped = true;
}

bool VideoJobs::take_place_locked(std::unique_lock<std::mutex> &lock, SaveBudget &budget)
{
    bool taken = false;
    // The entries handed over before this one may still wait for a job to see them.
    m_changed.notify_all();
    m_changed.wait(lock, m_stop->token(), [&] {
        taken = budget.take();
        return taken || budget.spent();
    });
    return taken;
}

bool VideoJobs::far_ahead_locked(int page)
{
    while (!m_handed.empty() && m_handed.front()->ended)
        m_handed.pop_front();
    return !m_handed.empty() && page - m_handed.front()->page > MAX_PAGES_AHEAD;
}

// Drops what was fetched ahead and waits until no entry waits or is under way.
void VideoJobs::wait_idle_locked(std::unique_lock<std::mutex> &lock)
{
    for (const VideoJobPtr &early : m_prefetched)
        drop_locked(early);
    m_prefetched.clear();
    m_changed.notify_all();
    m_changed.wait(lock, [this] {
        stopped_locked();
        return m_pool.waiting_locked().empty() && m_busy == 0;
    });
}

void VideoJobs::settle(DownloadRun &run)
{
    std::unique_lock lock(m_mutex);
    wait_idle_locked(lock);
    run.saved += std::exchange(m_saved, 0);
    run.skipped += std::exchange(m_skipped, 0);
    run.failed += std::exchange(m_failed, 0);
    m_handed.clear();
    m_skip_order.clear();
    // Nothing is under way: a place that a stop left taken is free again.
    if (run.budget)
        run.budget->clear_taken();
    const bool cut = std::exchange(m_cut, false);
    lock.unlock();
    // A fault has said why the run ends.
    if (run_failed()) {
        run.stopped = true;
    } else if (cut) {
        run.stopped = true;
        log("Download Stop", LineKind::Step);
    }
}

void VideoJobs::stop()
{
    // Seen by the jobs at once, even while a line being printed holds the lock.
    m_stop->request(StopWhy::User);
    {
        const std::lock_guard lock(m_mutex);
        cut_waiting_locked();
    }
    m_changed.notify_all();
}

void VideoJobs::end_run()
{
    {
        std::unique_lock lock(m_mutex);
        wait_idle_locked(lock);
    }
    m_folders.remove_empty_made();
}

void VideoJobs::flush()
{
    m_log.flush();
}

void VideoJobs::cut_waiting_locked()
{
    for (const VideoJobPtr &job : m_pool.waiting_locked()) {
        if (job->claim == VideoJob::Claim::Pending) {
            job->claim = VideoJob::Claim::Dropped;
            if (job->turn)
                job->turn->done = true;
            m_log.drop(job->place);
            continue;
        }
        m_cut = true;
        m_log.close(job->place);
    }
    m_pool.waiting_locked().clear();
}

bool VideoJobs::stopped_locked()
{
    if (!m_stop->requested())
        return false;
    cut_waiting_locked();
    m_shared.forget_closed();
    return true;
}

void VideoJobs::fault_locked(const VideoJobPtr &job, const std::string &line, StopWhy why)
{
    // The first fault ends the run; the jobs it cuts off say nothing of their own.
    if (m_faulted)
        return;
    m_faulted = true;
    m_stop->request(why);
    job->faulted = true;
    // One not taken by a page is no entry of the download: its line is the run's.
    if (job->claim != VideoJob::Claim::Taken)
        m_log.line(line, LineKind::Warning);
    else
        m_log.write(job->place, line, LineKind::Warning, failed_event(job->num, job_video_id(job->entry), line));
    cut_waiting_locked();
}

void VideoJobs::hand_over_locked(const VideoJobPtr &job)
{
    if (std::optional<SkipOrder::Key> key = SkipOrder::key_of(job->entry, *job->settings))
        job->turn = m_skip_order.hand_over(std::move(*key));
}

void VideoJobs::drop_locked(const VideoJobPtr &job)
{
    if (job->claim != VideoJob::Claim::Pending)
        return;
    job->claim = VideoJob::Claim::Dropped;
    job->dropped = true;
    if (!job->started) {
        if (job->turn)
            job->turn->done = true;
        std::erase(m_pool.waiting_locked(), job);
        m_log.drop(job->place);
        give_back_place(*job, false);
    } else if (job->ended) {
        ended_locked(job);
    }
    // One under way drops its place once it ends.
}

void VideoJobs::ended_locked(const VideoJobPtr &job)
{
    const bool dropped = job->claim == VideoJob::Claim::Dropped;
    const EntryResult result = dropped ? EntryResult::Stopped : job->result;
    std::optional<EntryCounts> counts;
    if (!dropped)
        counts.emplace(EntryCounts{m_saved, m_skipped, m_failed});
    give_back_place(*job, result == EntryResult::Saved);
    if (end_entry(m_sinks, job->num, result, job->place,
                  entry_video_id(job->entry, job->settings ? job->settings->rules : NATIVE_RULES), counts,
                  [&](const std::string &why) {
                      fault_locked(job, "The end of entry " + three_digit_number(job->num) + " failed (" + why +
                                            "); the run stops");
                      return job->faulted ? EntryResult::Failed : EntryResult::Stopped;
                  }))
        m_cut = true;
    if (dropped) {
        m_log.drop(job->place);
        return;
    }
    m_log.close(job->place);
}

void VideoJobs::share(const std::shared_ptr<VideoPieces> &pieces, const EntrySettings &settings,
                      const VideoJobPtr &owner)
{
    pieces->hint_rate(m_connection_rate.load());
    pieces->share_among(m_jobs);
    pieces->on_given_back([this] {
        {
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    });
    {
        const std::lock_guard lock(m_mutex);
        m_shared.add(pieces, settings, owner);
    }
    m_changed.notify_all();
}

void VideoJobs::set_piece_help(PieceHelp help)
{
    const std::lock_guard lock(m_mutex);
    m_piece_help = std::move(help);
}

JobPlace VideoJobs::place()
{
    return JobPlace(
        [this](bool early) {
            {
                const std::lock_guard lock(m_mutex);
                --m_running;
                if (early)
                    m_pool.add_thread_locked();
            }
            m_changed.notify_all();
        },
        m_connection_rate, &m_quick,
        [this] {
            const std::lock_guard lock(m_mutex);
            ++m_running;
        });
}

void VideoJobs::help(const SharedVideos::Taken &taken, std::unique_ptr<http::Client> &client, JobPlace &place)
{
    std::string fault;
    try {
        if (!client)
            client = std::make_unique<http::Client>(taken.client_options);
        StopSource::Transfer transfer(m_stop.get());
        const std::int64_t first = taken.pieces->range(taken.id).first;
        m_piece_help(*taken.pieces, taken.id, *client, taken.limits, [&] {
            const auto [next, end] = taken.pieces->range(taken.id);
            place.progress(next - first, end - first);
            return transfer.go_on();
        });
        return;
    } catch (const std::exception &error) {
        fault = error.what();
    } catch (...) {
        fault = "an unknown error";
    }
    // As a fault of the video's own job: its entry fails (see work), and its fetch ends with the run's stop.
    {
        const std::lock_guard lock(m_mutex);
        fault_locked(taken.owner, "A piece of entry " + three_digit_number(taken.owner->num) + " failed (" + fault +
                                      "); the run stops");
    }
    m_changed.notify_all();
}

void VideoJobs::work()
{
    std::unique_ptr<http::Client> client; // this job's, and so its kept connection
    std::deque<VideoJobPtr> &waiting = m_pool.waiting_locked();
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::optional<SharedVideos::Taken> piece;
        m_pool.idle_locked();
        // After a stop nothing starts, and the entries that wait are cut off.
        const auto work_found = [&] {
            return m_pool.closing_locked() || (!stopped_locked() && m_running < m_jobs &&
                                               (!waiting.empty() || static_cast<bool>(piece = m_shared.take())));
        };
        // While videos are shared, whether one is worth a piece changes with its rate: look again now and then.
        while (!work_found()) {
            if (m_shared.empty())
                m_changed.wait(lock);
            else
                m_changed.wait_for(lock, SharedVideos::LOOK_AGAIN);
        }
        m_pool.busy_locked();
        if (piece && waiting.empty()) {
            ++m_running;
            lock.unlock();
            {
                JobPlace held = place();
                help(*piece, client, held);
            }
            piece.reset();
            lock.lock();
            continue;
        }
        if (waiting.empty())
            return;
        VideoJobPtr job = waiting.front();
        waiting.pop_front();
        run_locked(lock, job, client);
    }
}

void VideoJobs::run_locked(std::unique_lock<std::mutex> &lock, const VideoJobPtr &job,
                           std::unique_ptr<http::Client> &client)
{
    job->started = true;
    ++m_busy;
    ++m_running;
    lock.unlock();
    m_changed.notify_all(); // a walk may wait for fewer entries to wait
    EntryResult result = EntryResult::Stopped;
    std::string fault;
    try {
        JobPlace held = place();
        result = run_job(job, client, held);
        fault = job->hook_fault;
    } catch (const std::exception &error) {
        fault = error.what();
    } catch (...) {
        fault = "an unknown error";
    }
    lock.lock();
    if (!fault.empty()) {
        fault_locked(job,
                     "The job of entry " + three_digit_number(job->num) + " failed (" + fault + "); the run stops");
        result = job->faulted ? EntryResult::Failed : EntryResult::Stopped;
    }
    // One whose fault came after another's ended the run is cut off with it, as a stop cuts it; one whose
    // video a helper's fault cut off failed.
    if (result == EntryResult::DiskFull && !job->faulted)
        result = EntryResult::Stopped;
    if (result == EntryResult::Stopped && job->faulted)
        result = EntryResult::Failed;
    job->ended = true;
    if (job->turn)
        job->turn->done = true;
    job->result = result;
    --m_busy;
    m_skip_order.forget(job->turn);
    if (job->claim != VideoJob::Claim::Pending)
        ended_locked(job);
    m_changed.notify_all();
}

EntryResult VideoJobs::run_job(const VideoJobPtr &job, std::unique_ptr<http::Client> &client, JobPlace &place)
{
    const EntrySettings &settings = *job->settings;
    if (job->turn && job->turn->before) {
        std::unique_lock lock(m_mutex);
        const SkipOrder::Turn *before = job->turn->before.get();
        m_changed.wait(lock, m_stop->token(), [&] { return job->dropped.load() || SkipOrder::done_with(before); });
        if (SkipOrder::done_with(before))
            job->turn->before.reset();
    }
    if (m_stop->requested() || job->dropped.load())
        return EntryResult::Stopped;
    StopSource::Transfer transfer(m_stop.get());
    if (!client)
        client = std::make_unique<http::Client>(settings.client_options);
    EntryContext context = entry_context(settings, client.get(), {});
    context.events = [this, place = job->place](const std::string &line, LineKind kind, const LineEvent &event) {
        m_log.write(place, line, kind, event);
    };
    context.progress = [&](std::int64_t received, std::int64_t total) {
        if (job->dropped.load() || !transfer.go_on())
            return false;
        place.progress(received, total);
        if (!m_sinks.video_progress)
            return true;
        // Called from within the fetch, through which nothing may be thrown.
        try {
            m_sinks.video_progress(VideoProgress{job->num, received, total, job->place});
            return true;
        } catch (const std::exception &error) {
            job->hook_fault = error.what();
        } catch (...) {
            job->hook_fault = "an unknown error";
        }
        return false;
    };
    context.claimed = [this, &job] {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, m_stop->token(), [&] { return job->claim != VideoJob::Claim::Pending; });
        return job->claim == VideoJob::Claim::Taken && !m_stop->requested();
    };
    if (m_jobs > 1)
        context.share_pieces = [this, &settings, &job](const std::shared_ptr<VideoPieces> &pieces) {
            share(pieces, settings, job);
        };
    context.disk_full = [this, &job](const std::filesystem::path &folder, int error) {
        {
            const std::lock_guard lock(m_mutex);
            fault_locked(job,
                         "The disk is full: no more room in " + utf8_text(folder) + " (" +
                             std::generic_category().message(error) + "); the run stops",
                         StopWhy::DiskFull);
        }
        m_changed.notify_all();
    };
    place.give_up_while_waiting();
    return download_entry(job->entry, job->num, job->text, context);
}

} // namespace feedgrab
