#include "video_jobs.h"

#include "download_archive.h"
#include "feed_reply.h"
#include "file_naming.h"
#include "line_event.h"
#include "transfer_rate.h"
#include "video_path.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

namespace feedgrab {

struct VideoJobs::Job {
    nlohmann::json entry;
    std::string text; // as the service wrote it, or ""
    int num = 0;
    int page = 0;                                  // of the download, the lookup's entries being on the first
    std::shared_ptr<const EntrySettings> settings; // its page's
    OrderedLog::Place place = 0;
    // An entry of the lookup's page waits, once fetched, until the download's first page takes it
    // (the same entry in the same place) or shows another one there.
    enum class Claim { Pending, Taken, Dropped };
    Claim claim = Claim::Taken;
    std::atomic<bool> cancelled{false};
    bool started = false;
    bool ended = false;
    EntryResult result = EntryResult::Stopped;
    std::optional<SkipKey> key; // with skip_existing
    // The entry of the same key handed over before it, whose end its skip check waits for.
    JobPtr before;
    bool faulted = false;   // its fault ended the run, and its line says so
    std::string hook_fault; // what a hook called from within its fetch threw, by its own thread
};

// One of the `jobs` places that a job holds while it fetches. A transfer whose bytes still to come
// should arrive within the wait that its first byte took gives its place up early: the next entry's
// request then goes out while the last bytes arrive, and its wait for a first byte is not idle time.
class VideoJobs::Place {
public:
    explicit Place(VideoJobs &jobs) : m_jobs(jobs) {}
    ~Place() { give_up(); }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    // Called as bytes arrive: received of total (0: unknown).
    void progress(std::int64_t received, std::int64_t total)
    {
        if (m_given_up || total <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!m_first_byte) {
            if (received > m_at_start.value_or(received)) {
                m_first_byte = now;
                m_rate.start(now, received);
            } else if (!m_at_start) {
                m_at_start = received;
            }
            return;
        }
        const std::optional<double> rate = m_rate.per_second(now, received);
        if (!rate)
            return;
        m_jobs.m_connection_rate = *rate;
        const std::chrono::duration<double> wait = *m_first_byte - m_started;
        if (wait >= WORTH_A_CONNECTION && static_cast<double>(total - received) / *rate <= wait.count())
            give_up(true);
    }

    // early: while the transfer goes on, which another thread's may then overlap.
    void give_up(bool early = false)
    {
        if (std::exchange(m_given_up, true))
            return;
        {
            const std::lock_guard lock(m_jobs.m_mutex);
            --m_jobs.m_running;
            if (early)
                m_jobs.add_thread_locked();
        }
        m_jobs.m_changed.notify_all();
    }

private:
    // A shorter wait for a first byte is not worth a connection more (a near server's).
    static constexpr std::chrono::milliseconds WORTH_A_CONNECTION{10};

    VideoJobs &m_jobs;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::optional<std::int64_t> m_at_start; // bytes at the first call
    std::optional<std::chrono::steady_clock::time_point> m_first_byte;
    TransferRate m_rate; // from the first byte
    bool m_given_up = false;
};

namespace {

// How often a job with nothing to do looks again at the videos shared in pieces.
constexpr std::chrono::milliseconds LOOK_AGAIN{200};

std::thread system_thread(std::function<void()> work)
{
    return std::thread(std::move(work));
}

// The entry's video ID when it reads as one, for the event of a fault; else "".
std::string job_video_id(const nlohmann::json &entry)
{
    FeedEntry fields;
    return read_feed_entry(entry, fields).empty() ? fields.id : std::string();
}

} // namespace

VideoJobs::VideoJobs(int jobs, LoggedLineSink out, ThreadStart start_thread, std::shared_ptr<StopSource> stop)
    : m_jobs(static_cast<std::size_t>(std::clamp(jobs, 1, MAX_JOBS))),
      m_start_thread(start_thread ? std::move(start_thread) : ThreadStart(system_thread)), m_log(std::move(out)),
      m_stop(stop ? std::move(stop) : std::make_shared<StopSource>())
{
    // Adding a thread then never allocates, so that a started one is always kept and joined: up to
    // twice as many as places, the others started as a job gives its place up early (see Place).
    m_threads.reserve(m_jobs > 1 ? 2 * m_jobs : 1);
    for (std::size_t i = 0; i < m_jobs; ++i) {
        try {
            m_threads.push_back(m_start_thread([this] { work(); }));
        } catch (const std::exception &error) {
            m_thread_failure = error.what();
            break;
        } catch (...) {
            m_thread_failure = "an unknown error";
            break;
        }
    }
}

void VideoJobs::add_thread_locked()
{
    // Only for a next entry that no thread is free for.
    if (m_quitting || m_waiting.empty() || m_idle > 0 || m_threads.size() == m_threads.capacity())
        return;
    try {
        m_threads.push_back(m_start_thread([this] { work(); }));
    } catch (...) {
        // The next entry waits for a thread of those there are.
    }
}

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

void VideoJobs::prepare_folders(const nlohmann::json &feeds, std::size_t count, const DownloadRun &run)
{
    for (std::size_t i = 0; i < count; ++i)
        if (const std::optional<std::filesystem::path> folder =
                entry_folder(feeds[i], run.options->working_dir, run.rules))
            m_folders.prepare(*folder);
}

void VideoJobs::prefetch(const nlohmann::json &feeds, DownloadRun &run)
{
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const EntrySettings> settings = settings_of(run);
    const std::size_t ahead = std::min(feeds.size(), m_jobs);
    prepare_folders(feeds, ahead, run);
    {
        const std::lock_guard lock(m_mutex);
        for (const JobPtr &early : m_prefetched)
            drop_locked(early);
        m_prefetched.clear();
        // Without every thread, the first page's first entry says why.
        if (m_stop->requested() || !m_thread_failure.empty())
            return;
        // One for each job: a job holds the video it fetched until the first page claims it.
        const std::size_t count = ahead;
        for (std::size_t i = 0; i < count; ++i) {
            auto job = std::make_shared<Job>();
            job->entry = feeds[i];
            job->text = entry_text(run.entry_texts, i, feeds.size());
            job->num = static_cast<int>(i) + 1;
            job->page = 1;
            job->settings = settings;
            job->place = m_log.reserve();
            job->claim = Job::Claim::Pending;
            hand_over_locked(job);
            m_prefetched.push_back(job);
            m_waiting.push_back(std::move(job));
        }
    }
    m_changed.notify_all();
}

void VideoJobs::handle_page(const nlohmann::json &feeds, DownloadRun &run)
{
    if (run_failed()) {
        run.stopped = true;
        return;
    }
    // An output that takes nothing holds the walk back before more lines wait for it.
    m_log.wait_for_room();
    log(page_line(run.page_number), LineKind::Step, page_event(run.page_number));
    if (!feeds.is_array())
        return;
    const std::shared_ptr<const EntrySettings> settings = settings_of(run);
    prepare_folders(feeds, feeds.size(), run);
    std::unique_lock lock(m_mutex);
    // Only the first page after a lookup may claim its entries.
    const std::vector<JobPtr> prefetched = std::move(m_prefetched);
    m_prefetched.clear();
    std::vector<bool> claimed(prefetched.size(), false);
    // The keys of this page's entries handed over afresh: a prefetched entry after one of them is
    // fetched again, so that the two are decided in feed order.
    std::set<SkipKey> fresh_keys;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        ++run.entry_count;
        if (m_stop->requested() || !still_running(run)) {
            m_cut = true;
            break;
        }
        const std::string_view text = entry_text(run.entry_texts, i, feeds.size());
        const auto index = static_cast<std::size_t>(run.entry_count - 1);
        if (index < prefetched.size()) {
            const JobPtr &early = prefetched[index];
            if (early->claim == Job::Claim::Pending && early->entry == feeds[i] && early->text == text &&
                !(early->key && fresh_keys.contains(*early->key))) {
                claimed[index] = true;
                early->claim = Job::Claim::Taken;
                m_log.enqueue(early->place);
                m_handed.push_back(early);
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
        if (!m_thread_failure.empty()) {
            // The entry is the run's last: it fails, and nothing starts any more.
            job->started = job->ended = job->faulted = true;
            job->result = EntryResult::Failed;
            fault_locked(job, "Could not start a job for entry " + three_digit_number(job->num) + " (" +
                                  m_thread_failure + "); the run stops");
            ended_locked(job);
            break;
        }
        hand_over_locked(job);
        if (job->key)
            fresh_keys.insert(*job->key);
        m_handed.push_back(job);
        m_waiting.push_back(std::move(job));
    }
    for (std::size_t i = 0; i < prefetched.size(); ++i)
        if (!claimed[i])
            drop_locked(prefetched[i]);
    m_changed.notify_all();
    // The walk asks for the next page while the jobs still have work, not further ahead.
    m_changed.wait(lock, [this, page = run.page_number] {
        return (m_waiting.size() <= m_jobs && !far_ahead_locked(page)) || m_stop->requested();
    });
    if (run_failed())
        run.stopped = true;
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
    for (const JobPtr &early : m_prefetched)
        drop_locked(early);
    m_prefetched.clear();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_busy == 0; });
}

void VideoJobs::settle(DownloadRun &run)
{
    std::unique_lock lock(m_mutex);
    wait_idle_locked(lock);
    run.saved += std::exchange(m_saved, 0);
    run.skipped += std::exchange(m_skipped, 0);
    run.failed += std::exchange(m_failed, 0);
    m_handed.clear();
    m_handed_over.clear();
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
    m_log.interrupt();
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
    for (const JobPtr &job : m_waiting) {
        if (job->claim == Job::Claim::Pending) {
            job->claim = Job::Claim::Dropped;
            m_log.drop(job->place);
            continue;
        }
        m_cut = true;
        m_log.close(job->place);
    }
    m_waiting.clear();
}

void VideoJobs::fault_locked(const JobPtr &job, const std::string &line, StopWhy why)
{
    // The first fault ends the run; the jobs it cuts off say nothing of their own.
    if (m_faulted)
        return;
    m_faulted = true;
    m_stop->request(why);
    job->faulted = true;
    // One not taken by a page is no entry of the download: its line is the run's.
    if (job->claim != Job::Claim::Taken)
        m_log.line(line, LineKind::Warning);
    else
        m_log.write(job->place, line, LineKind::Warning, failed_event(job->num, job_video_id(job->entry), line));
    m_log.interrupt();
    cut_waiting_locked();
}

void VideoJobs::hand_over_locked(const JobPtr &job)
{
    const EntrySettings &settings = *job->settings;
    if (!settings.options->skip_existing && !settings.options->archive)
        return;
    FeedEntry fields;
    if (!read_feed_entry(job->entry, fields).empty())
        return;
    const std::optional<std::filesystem::path> folder =
        video_folder(settings.options->working_dir, fields.author_name, settings.rules);
    std::string id = clean_video_id(fields.id, settings.rules);
    if (!folder || id.empty())
        return;
    job->key = SkipKey{*folder, std::move(id)};
    const auto [last, first] = m_handed_over.try_emplace(*job->key, job);
    if (first)
        return;
    if (!done_with(last->second.get()))
        job->before = last->second;
    last->second = job;
}

void VideoJobs::forget_locked(const JobPtr &job)
{
    if (!job->key)
        return;
    const auto last = m_handed_over.find(*job->key);
    if (last != m_handed_over.end() && last->second == job && done_with(job.get()))
        m_handed_over.erase(last);
}

bool VideoJobs::done_with(const Job *job)
{
    // A job's end counts once the one it waited for is done with too.
    for (; job != nullptr; job = job->before.get())
        if (!job->ended && !(job->claim == Job::Claim::Dropped && !job->started))
            return false;
    return true;
}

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

void VideoJobs::ended_locked(const JobPtr &job)
{
    const DownloadOptions &options = *job->settings->options;
    const bool dropped = job->claim == Job::Claim::Dropped;
    const EntryResult result = dropped ? EntryResult::Stopped : job->result;
    std::optional<EntryCounts> counts;
    if (!dropped)
        counts.emplace(EntryCounts{m_saved, m_skipped, m_failed});
    if (end_entry(options, job->num, result, job->place, counts, [&](const std::string &why) {
            fault_locked(job,
                         "The end of entry " + three_digit_number(job->num) + " failed (" + why + "); the run stops");
            return job->faulted ? EntryResult::Failed : EntryResult::Stopped;
        }))
        m_cut = true;
    if (dropped) {
        m_log.drop(job->place);
        return;
    }
    m_log.close(job->place);
}

void VideoJobs::share(const std::shared_ptr<VideoPieces> &pieces, const EntrySettings &settings, const JobPtr &owner)
{
    pieces->hint_rate(m_connection_rate.load());
    pieces->on_given_back([this] {
        {
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    });
    {
        const std::lock_guard lock(m_mutex);
        m_shared.push_back({pieces, settings.client_options, settings.limits, owner});
    }
    m_changed.notify_all();
}

std::optional<VideoJobs::Help> VideoJobs::take_piece_locked()
{
    std::erase_if(m_shared, [](const Shared &shared) {
        const std::shared_ptr<VideoPieces> pieces = shared.pieces.lock();
        return !pieces || pieces->closed();
    });
    if (m_stop->requested())
        return std::nullopt;
    // The video with the most bytes left in one piece gives the next one.
    std::vector<std::tuple<std::int64_t, std::shared_ptr<VideoPieces>, const Shared *>> by_left;
    for (const Shared &shared : m_shared)
        if (std::shared_ptr<VideoPieces> pieces = shared.pieces.lock(); pieces && !pieces->closed())
            by_left.emplace_back(pieces->longest_left(), std::move(pieces), &shared);
    std::sort(by_left.begin(), by_left.end(),
              [](const auto &a, const auto &b) { return std::get<0>(a) > std::get<0>(b); });
    for (auto &[left, pieces, shared] : by_left)
        if (const std::optional<VideoPieces::Id> id = pieces->take())
            return Help{std::move(pieces), *id, shared->client_options, shared->limits, shared->owner};
    return std::nullopt;
}

void VideoJobs::set_piece_help(PieceHelp help)
{
    const std::lock_guard lock(m_mutex);
    m_piece_help = std::move(help);
}

void VideoJobs::help(const Help &help, std::unique_ptr<http::Client> &client, Place &place)
{
    std::string fault;
    try {
        if (!client)
            client = std::make_unique<http::Client>(help.client_options);
        StopSource::Transfer transfer(m_stop.get());
        const std::int64_t first = help.pieces->range(help.id).first;
        m_piece_help(*help.pieces, help.id, *client, help.limits, [&] {
            const auto [next, end] = help.pieces->range(help.id);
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
        fault_locked(help.owner, "A piece of entry " + three_digit_number(help.owner->num) + " failed (" + fault +
                                     "); the run stops");
    }
    m_changed.notify_all();
}

void VideoJobs::work()
{
    std::unique_ptr<http::Client> client; // this job's, and so its kept connection
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::optional<Help> piece;
        ++m_idle;
        const auto work_found = [&] {
            return m_quitting ||
                   (m_running < m_jobs && (!m_waiting.empty() || static_cast<bool>(piece = take_piece_locked())));
        };
        // While videos are shared, whether one is worth a piece changes with its rate: look again now and then.
        while (!work_found()) {
            if (m_shared.empty())
                m_changed.wait(lock);
            else
                m_changed.wait_for(lock, LOOK_AGAIN);
        }
        --m_idle;
        if (piece && m_waiting.empty()) {
            ++m_running;
            lock.unlock();
            {
                Place place(*this);
                help(*piece, client, place);
            }
            piece.reset();
            lock.lock();
            continue;
        }
        if (m_waiting.empty())
            return;
        JobPtr job = m_waiting.front();
        m_waiting.pop_front();
        job->started = true;
        ++m_busy;
        ++m_running;
        lock.unlock();
        m_changed.notify_all(); // a walk may wait for fewer entries to wait
        EntryResult result = EntryResult::Stopped;
        std::string fault;
        try {
            Place place(*this);
            result = run_job(job, client, place);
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
        job->result = result;
        --m_busy;
        forget_locked(job);
        if (job->claim != Job::Claim::Pending)
            ended_locked(job);
        m_changed.notify_all();
    }
}

EntryResult VideoJobs::run_job(const JobPtr &job, std::unique_ptr<http::Client> &client, Place &place)
{
    const EntrySettings &settings = *job->settings;
    const DownloadOptions &options = *settings.options;
    if (job->before) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock,
                       [&] { return m_stop->requested() || job->cancelled.load() || done_with(job->before.get()); });
        if (done_with(job->before.get()))
            job->before.reset();
    }
    if (m_stop->requested() || job->cancelled.load())
        return EntryResult::Stopped;
    StopSource::Transfer transfer(m_stop.get());
    if (!client)
        client = std::make_unique<http::Client>(settings.client_options);
    EntryContext context = entry_context(settings, client.get(), {});
    context.events = [this, place = job->place](const std::string &line, LineKind kind, const LineEvent &event) {
        m_log.write(place, line, kind, event);
    };
    context.progress = [&](std::int64_t received, std::int64_t total) {
        if (job->cancelled.load() || !transfer.go_on())
            return false;
        place.progress(received, total);
        if (!options.video_progress)
            return true;
        // Called from within the fetch, through which nothing may be thrown.
        try {
            return options.video_progress(job->num, received, total, job->place);
        } catch (const std::exception &error) {
            job->hook_fault = error.what();
        } catch (...) {
            job->hook_fault = "an unknown error";
        }
        return false;
    };
    context.may_save = [this, &job] {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return job->claim != Job::Claim::Pending || m_stop->requested(); });
        return job->claim == Job::Claim::Taken && !m_stop->requested();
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
    return download_entry(job->entry, job->num, job->text, context);
}

} // namespace feedgrab
