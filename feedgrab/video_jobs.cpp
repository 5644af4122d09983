/*
 * Downloads the entries of feed pages on a fixed set of threads. handle_page queues a job for each
 * new entry, work takes jobs from the front of the queue, and run_job downloads outside the lock.
 * Entries given to prefetch start earlier, but may_save holds them back until handle_page finds
 * the same entry in the same place. m_mutex guards the queue and the counts, and m_changed wakes
 * the threads and the walk alike. settle waits for the jobs and adds their counts to the run.
 */
#include "video_jobs.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace feedgrab {

// What the jobs of one run fetch with, from its DownloadRun.
struct VideoJobs::Settings {
    DownloadOptions options;
    PathRules rules = NATIVE_RULES;
    http::Limits limits;
    http::ClientOptions client_options;
};

struct VideoJobs::Job {
    nlohmann::json entry;
    std::string text; // as the service wrote it, or ""
    int num = 0;
    int page = 0; // of the download, the lookup's entries being on the first
    std::shared_ptr<const Settings> settings;
    OrderedLog::Place place = 0;
    // An entry of the lookup's page waits, once fetched, until the download's first page takes it
    // (the same entry in the same place) or shows another one there.
    enum class Claim { Pending, Taken, Dropped };
    Claim claim = Claim::Taken;
    // Atomic because run_job reads it without the lock while drop_locked sets it.
    std::atomic<bool> cancelled{false};
    bool started = false;
    bool ended = false;
    EntryResult result = EntryResult::Stopped;
};

// The count is clamped before the cast, since a negative one would become a huge unsigned number:
// 0 and -2 both give one thread.
VideoJobs::VideoJobs(int jobs, LoggedLineSink out)
    : m_jobs(static_cast<std::size_t>(std::clamp(jobs, 1, MAX_JOBS))), m_log(std::move(out))
{
    m_threads.reserve(m_jobs);
    for (std::size_t i = 0; i < m_jobs; ++i)
        m_threads.emplace_back([this] { work(); });
}

// stop() comes first because work returns only once nothing waits. The folders are tidied after
// the joins, when no job can still be using one.
VideoJobs::~VideoJobs()
{
    stop();
    {
        const std::lock_guard lock(m_mutex);
        for (const JobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        m_quitting = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_folders.remove_empty_made();
}

void VideoJobs::log(const std::string &line, LineKind kind)
{
    m_log.line(line, kind);
}

std::shared_ptr<const VideoJobs::Settings> VideoJobs::settings_of(const DownloadRun &run) const
{
    // Jobs share this copy, so a download does not depend on the run object staying alive or
    // unchanged.
    auto settings = std::make_shared<Settings>();
    settings->options = run.options;
    settings->rules = run.rules;
    settings->limits = run.video_limits;
    settings->client_options = run.client_options;
    return settings;
}

// count must not exceed feeds.size(), as indexing a const array past its end is undefined. Both
// callers do this before taking the lock, so disk work does not hold up the jobs.
void VideoJobs::prepare_folders(const nlohmann::json &feeds, std::size_t count, const DownloadRun &run)
{
    for (std::size_t i = 0; i < count; ++i)
        if (const std::optional<std::filesystem::path> folder =
                entry_folder(feeds[i], run.options.working_dir, run.rules))
            m_folders.prepare(*folder);
}

void VideoJobs::prefetch(const nlohmann::json &feeds, DownloadRun &run)
{
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const Settings> settings = settings_of(run);
    prepare_folders(feeds, std::min(feeds.size(), m_jobs), run);
    {
        const std::lock_guard lock(m_mutex);
        for (const JobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        if (m_stopping)
            return;
        // One for each job: a job holds the video it fetched until the first page claims it.
        const std::size_t count = std::min(feeds.size(), m_jobs);
        for (std::size_t i = 0; i < count; ++i) {
            auto job = std::make_shared<Job>();
            job->entry = feeds[i];
            job->text = entry_text(run.entry_texts, i, feeds.size());
            // Numbered as handle_page counts from a fresh run: index 0 is entry 1.
            job->num = static_cast<int>(i) + 1;
            job->page = 1;
            job->settings = settings;
            job->place = m_log.reserve();
            job->claim = Job::Claim::Pending;
            // Kept in both lists, so that the entry can still be claimed or dropped after a thread
            // has taken it from m_waiting.
            m_prefetched.push_back(job);
            m_waiting.push_back(std::move(job));
        }
    }
    m_changed.notify_all();
}

void VideoJobs::handle_page(const nlohmann::json &feeds, DownloadRun &run)
{
    log(page_line(run.page_number), LineKind::Step);
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const Settings> settings = settings_of(run);
    prepare_folders(feeds, feeds.size(), run);
    std::unique_lock lock(m_mutex);
    // Only the first page after a lookup may claim its entries.
    const std::vector<JobPtr> prefetched = std::move(m_prefetched);
    m_prefetched.clear();
    std::vector<bool> claimed(prefetched.size(), false);
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        ++run.entry_count;
        if (m_stopping || !still_running(run)) {
            m_cut = true;
            break;
        }
        const std::string_view text = entry_text(run.entry_texts, i, feeds.size());
        // Entry 1 looks at index 0. With three entries prefetched, entry 4 gives index 3 and gets
        // a new job.
        const auto index = static_cast<std::size_t>(run.entry_count - 1);
        if (index < prefetched.size()) {
            const JobPtr &early = prefetched[index];
            if (early->claim == Job::Claim::Pending && early->entry == feeds[i] && early->text == text) {
                claimed[index] = true;
                early->claim = Job::Claim::Taken;
                m_log.enqueue(early->place);
                m_handed.push_back(early);
                // work leaves an entry that ended unclaimed uncounted, so it is counted here. One
                // still running is counted by work when it ends.
                if (early->ended)
                    ended_locked(early);
                continue;
            }
        }
        auto job = std::make_shared<Job>();
        job->entry = feeds[i];
        job->text = std::string(text);
        job->num = run.entry_count;
        job->page = run.page_number;
        job->settings = settings;
        job->place = m_log.reserve();
        m_log.enqueue(job->place);
        m_handed.push_back(job);
        m_waiting.push_back(std::move(job));
    }
    // An entry stays unclaimed when the page is shorter, differs at that place or was cut. It must
    // be dropped, or its job would go on waiting in may_save.
    for (std::size_t i = 0; i < prefetched.size(); ++i)
        if (!claimed[i])
            drop_locked(prefetched[i]);
    m_changed.notify_all();
    // The walk asks for the next page while the jobs still have work, not further ahead.
    m_changed.wait(lock, [this, page = run.page_number] {
        return (m_waiting.size() <= m_jobs && !far_ahead_locked(page)) || m_stopping;
    });
}

// Measures from the oldest entry not yet ended, so ended ones are first taken off the front. If
// that entry is on page 4 and the walk has reached page 7, the distance is 3. The caller holds the
// lock.
bool VideoJobs::far_ahead_locked(int page)
{
    while (!m_handed.empty() && m_handed.front()->ended)
        m_handed.pop_front();
    return !m_handed.empty() && page - m_handed.front()->page > MAX_PAGES_AHEAD;
}

void VideoJobs::settle(DownloadRun &run)
{
    std::unique_lock lock(m_mutex);
    // Dropping comes before the wait: a job held in may_save counts as busy, and with no page left
    // to claim it the wait would not end.
    for (const JobPtr &early : m_prefetched)
        drop_locked(early);
    m_prefetched.clear();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_busy == 0; });
    // Each count is reset as it is read, so a second settle does not add the same entries again.
    run.saved += std::exchange(m_saved, 0);
    run.skipped += std::exchange(m_skipped, 0);
    run.failed += std::exchange(m_failed, 0);
    m_handed.clear();
    const bool cut = std::exchange(m_cut, false);
    lock.unlock();
    if (cut) {
        run.stopped = true;
        log("Download Stop", LineKind::Step);
    }
}

void VideoJobs::stop()
{
    // Seen by the jobs at once, even while a line being printed holds the lock.
    m_stopping = true;
    {
        // Taking the lock after setting the flag means that a thread which has just tested its
        // condition is already waiting when the notice comes, and so cannot miss it.
        const std::lock_guard lock(m_mutex);
        for (const JobPtr &job : m_waiting) {
            if (job->claim == Job::Claim::Pending) {
                job->claim = Job::Claim::Dropped;
                m_log.drop(job->place);
                continue;
            }
            // A claimed entry that never started is in none of the three counts; only the cut
            // records it.
            m_cut = true;
            m_log.close(job->place);
        }
        m_waiting.clear();
    }
    m_changed.notify_all();
}

void VideoJobs::end_run()
{
    {
        // Waits as settle does but leaves the counts alone. No job is running when the folders are
        // tidied.
        std::unique_lock lock(m_mutex);
        for (const JobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_waiting.empty() && m_busy == 0; });
    }
    m_folders.remove_empty_made();
}

void VideoJobs::flush()
{
    m_log.flush();
}

// The caller holds the lock. An entry already taken or dropped is left alone, so repeated calls do
// no harm. Only m_waiting is changed here, which lets callers loop over m_prefetched.
void VideoJobs::drop_locked(const JobPtr &job)
{
    if (job->claim != Job::Claim::Pending)
        return;
    job->claim = Job::Claim::Dropped;
    job->cancelled = true;
    if (!job->started) {
        std::erase(m_waiting, job);
        m_log.drop(job->place);
    } else if (job->ended) {
        ended_locked(job);
    }
    // One under way drops its place once it ends.
}

// Runs with the lock held, once the job has ended and its claim is decided. Whichever comes last
// calls it: work, if the claim came first, otherwise handle_page or drop_locked. The entry_ended
// callback runs under the lock too, so it must not wait for another job.
void VideoJobs::ended_locked(const JobPtr &job)
{
    const DownloadOptions &options = job->settings->options;
    if (job->claim == Job::Claim::Dropped) {
        m_log.drop(job->place);
        if (options.entry_ended)
            options.entry_ended(job->num, EntryResult::Stopped);
        return;
    }
    if (count_result(job->result, m_saved, m_skipped, m_failed))
        m_cut = true;
    m_log.close(job->place);
    if (options.entry_ended)
        options.entry_ended(job->num, job->result);
}

void VideoJobs::work()
{
    std::unique_ptr<http::Client> client; // this job's, and so its kept connection
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quitting || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        JobPtr job = m_waiting.front();
        m_waiting.pop_front();
        job->started = true;
        // Raised under the same lock as the removal from the queue; otherwise settle could see an
        // empty queue and no busy job while this entry was still to run.
        ++m_busy;
        lock.unlock();
        m_changed.notify_all(); // a walk may wait for fewer entries to wait
        const EntryResult result = run_job(job, client);
        lock.lock();
        job->ended = true;
        job->result = result;
        --m_busy;
        // A Pending entry is left for handle_page or drop_locked to finish, which they can tell
        // from ended.
        if (job->claim != Job::Claim::Pending)
            ended_locked(job);
        m_changed.notify_all();
    }
}

EntryResult VideoJobs::run_job(const JobPtr &job, std::unique_ptr<http::Client> &client)
{
    const Settings &settings = *job->settings;
    const DownloadOptions &options = settings.options;
    // Asked before the start and again at each progress call, so a stop or a drop also reaches a
    // download under way.
    const auto wanted = [this, &job, &options] {
        return !m_stopping.load() && !job->cancelled.load() && (!options.keep_going || options.keep_going());
    };
    if (!wanted())
        return EntryResult::Stopped;
    // Made for the first job that gets this far and reused by this thread's later ones.
    if (!client)
        client = std::make_unique<http::Client>(settings.client_options);
    EntryContext context;
    context.options = &options;
    context.rules = settings.rules;
    context.limits = settings.limits;
    context.client = client.get();
    context.cancel_descriptor = settings.client_options.cancel_descriptor;
    context.log = [this, place = job->place](const std::string &line, LineKind kind) {
        m_log.write(place, line, kind);
    };
    context.progress = [&](std::int64_t received, std::int64_t total) {
        return wanted() && (!options.video_progress || options.video_progress(job->num, received, total));
    };
    context.may_save = [this, &job] {
        std::unique_lock lock(m_mutex);
        // The wait releases the lock so that handle_page can claim the entry, but it occupies this
        // thread meanwhile. A dropped entry gets false.
        m_changed.wait(lock, [&] { return job->claim != Job::Claim::Pending || m_stopping.load(); });
        return job->claim == Job::Claim::Taken && !m_stopping.load();
    };
    return download_entry(job->entry, job->num, job->text, context);
}

} // namespace feedgrab
