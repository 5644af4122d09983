// Measures what a person does: "Download" pressed in the real window (offscreen) after a
// lookup, against a local HTTPS service in another process (feed_server.py: a plain
// threaded HTTP/1.1 server over TLS) serving ten feed pages of 20 videos of 2 MB. In each
// round the same 200 videos are also fetched by download_page alone and by one curl
// process, so that all three meet the same server in the same conditions.
//
// The three take turns at going first, and each waits until the files of the one before are
// removed and written back, so that none inherits another's disk work. Per round it prints
// the three times, the CPU that the window's worker and download_page spent, and, from the
// server's own request log, the intervals between the arrivals of successive video requests
// and where the window's time went beyond the videos. At the end: the medians, their ratios
// and the median of each round's own ratio. A last, untimed round measures the hand-over:
// what the worker spends on its log lines, and how long each takes to reach the log.
// Everything is written below a temporary folder that is removed at the end.

#include "app.h"
#include "curl_timing.h"
#include "feed_entry_json.h"
#include "feed_run.h"

#include "loopback_server.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

using feedgrab_bench::median;
using feedgrab_bench::seconds_since;

namespace {

constexpr int PAGES = 10;
constexpr int PER_PAGE = 20;
constexpr int VIDEOS = PAGES * PER_PAGE;
constexpr int RUN_LINES = PAGES + 2 * VIDEOS; // download_page logs a page's first line, then two a video
constexpr long VIDEO_BYTES = 2'000'000;
constexpr int DEFAULT_ROUNDS = 15;
const char *const AUTHOR = "bench author";

// The feed server in a child process; it ends when its standard input closes.
struct FeedServer {
    pid_t pid = -1;
    int stdin_fd = -1;
    int port = 0;
    std::string request_log;

    bool start(const std::string &log_file)
    {
        request_log = log_file;
        const testsupport::TlsFiles &tls = testsupport::throwaway_tls();
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string pages_text = std::to_string(PAGES);
        const std::string per_page_text = std::to_string(PER_PAGE);
        const std::string bytes_text = std::to_string(VIDEO_BYTES);
        std::vector<const char *> args = {"python3",
                                          FEEDGRAB_FEED_SERVER,
                                          tls.cert_file.c_str(),
                                          tls.key_file.c_str(),
                                          request_log.c_str(),
                                          pages_text.c_str(),
                                          per_page_text.c_str(),
                                          bytes_text.c_str(),
                                          nullptr};
        const bool spawned =
            posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char *const *>(args.data()), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_fd = in[1];
        std::string line;
        char c = 0;
        while (spawned && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        port = std::atoi(line.c_str());
        return spawned && port > 0;
    }

    void stop()
    {
        if (stdin_fd >= 0)
            close(stdin_fd);
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
    }

    // Arrival times of the video requests logged since line `from`, and the intervals that
    // hold a request for a page (a page turn); moves `from` on.
    struct Arrivals {
        std::vector<double> videos;
        std::vector<double> page_turns;
        double first_request = 0; // the arrival of the first request of all
        double last_done = 0;     // when the last reply was sent whole
        // Over the page requests between videos: the server's time from arrival to reply sent,
        // and the client's from that reply until its next video request.
        double page_serving = 0;
        double after_page = 0;
    };
    Arrivals video_arrivals(size_t &from) const
    {
        std::ifstream in(request_log);
        std::string line;
        Arrivals arrivals;
        bool page_request = false;
        double page_done = 0;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < from)
                continue;
            std::istringstream fields(line);
            double arrival = 0;
            double done = 0;
            std::string method;
            std::string path;
            fields >> arrival >> done >> method >> path;
            if (arrivals.first_request == 0)
                arrivals.first_request = arrival;
            arrivals.last_done = std::max(arrivals.last_done, done);
            if (!path.starts_with("/v/")) {
                if (!arrivals.videos.empty())
                    arrivals.page_serving += done - arrival;
                page_request = true;
                page_done = done;
                continue;
            }
            if (page_request && !arrivals.videos.empty()) {
                arrivals.page_turns.push_back(arrival - arrivals.videos.back());
                arrivals.after_page += arrival - page_done;
            }
            page_request = false;
            arrivals.videos.push_back(arrival);
        }
        from = n;
        return arrivals;
    }
};

// "p50 p90 max, n over 30 ms" of the intervals between successive video arrivals, in ms,
// and of the page turns among them.
std::string interval_text(const FeedServer::Arrivals &arrivals)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.videos.size(); ++i)
        gaps.push_back((arrivals.videos[i] - arrivals.videos[i - 1]) * 1000);
    if (gaps.empty())
        return "no intervals";
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<size_t>(q * gaps.size()))]; };
    const long slow = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 30; });
    char text[192];
    std::snprintf(text, sizeof text, "intervals p50 %5.2f p90 %5.2f max %5.1f ms, %3ld over 30 ms", at(0.5), at(0.9),
                  gaps.back(), slow);
    std::string result = text;
    if (!arrivals.page_turns.empty()) {
        std::vector<double> turns = arrivals.page_turns;
        std::sort(turns.begin(), turns.end());
        std::snprintf(text, sizeof text, "; %zu page turns p50 %5.1f max %5.1f ms", turns.size(),
                      turns[turns.size() / 2] * 1000, turns.back() * 1000);
        result += text;
    }
    return result;
}

// True when folder holds exactly the 200 videos, each whole.
bool all_saved(const fs::path &folder)
{
    std::error_code error;
    int count = 0;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.file_size() != static_cast<uintmax_t>(VIDEO_BYTES))
            return false;
        ++count;
    }
    return !error && count == VIDEOS;
}

// Removes a run's files and waits until the disk has written back what is left to write, so
// that the next run starts on a quiet disk.
void remove_settled(const fs::path &folder)
{
    fs::remove_all(folder);
    sync();
}

json feed_entry(const std::string &origin, int n)
{
    const std::string number = std::to_string(n);
    return feedgrab_test::video_entry(AUTHOR, "bench video " + number, origin + "/v/" + number, "v" + number, "1", "2");
}

double cpu_seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double thread_cpu_seconds()
{
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

double process_cpu_seconds()
{
    return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Seconds on the steady clock, which the server's log also uses.
double steady_seconds(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

struct WindowRun {
    double took = -1;      // seconds from the press until the log shows the run's last line, or -1
    double ui_cpu = 0;     // seconds of CPU that the UI thread spent meanwhile
    double worker_cpu = 0; // and the rest of the process, nearly all of it the worker
    double pressed = 0;
    double shown = 0; // both on the steady clock
};

// Where a window run's time went, from the server's log of it: the press until the first
// request, the requests before the first video, what the page turns took beyond the median
// interval between videos, and the last reply until the log showed the run's last line.
std::string breakdown_text(const WindowRun &run, const FeedServer::Arrivals &arrivals)
{
    if (arrivals.videos.size() < 2)
        return "no breakdown";
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.videos.size(); ++i)
        gaps.push_back(arrivals.videos[i] - arrivals.videos[i - 1]);
    const double typical = median(gaps);
    double beyond = 0;
    for (const double turn : arrivals.page_turns)
        beyond += turn - typical;
    char text[256];
    std::snprintf(text, sizeof text,
                  "press to first request %.1f ms, then to first video %.1f ms, page turns +%.1f ms (server "
                  "%.1f, reply to next video %.1f), last reply to last line %.1f ms",
                  (arrivals.first_request - run.pressed) * 1000,
                  (arrivals.videos.front() - arrivals.first_request) * 1000, beyond * 1000,
                  arrivals.page_serving * 1000, arrivals.after_page * 1000, (run.shown - arrivals.last_done) * 1000);
    return text;
}

// "Download" pressed and timed until the log shows the run's last line.
WindowRun time_window(feedgrab::App &app, QPushButton *download, const fs::path &work)
{
    WindowRun run;
    QTextDocument *log = app.GLineEdit_428->document();
    QEventLoop loop;
    bool finished = false;
    // The log ends in a line feed, so its last line is the block before the last.
    const auto last_line = [log] { return log->findBlockByNumber(log->blockCount() - 2).text(); };
    // Only a change that adds text can bring the run's last line; the trim of the first line
    // leaves the previous run's last line at the end for a moment.
    QObject::connect(log, &QTextDocument::contentsChange, &loop, [&](int, int, int added) {
        if (added == 0)
            return;
        const QString line = last_line();
        if (line.endsWith(QStringLiteral("All Downloads Completed")) ||
            line.endsWith(QStringLiteral("Download Fail"))) {
            finished = true;
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    const double cpu_start = thread_cpu_seconds();
    const double process_cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(download, Qt::LeftButton);
    if (!finished)
        loop.exec();
    const auto end = std::chrono::steady_clock::now();
    run.ui_cpu = thread_cpu_seconds() - cpu_start;
    run.worker_cpu = process_cpu_seconds() - process_cpu_start - run.ui_cpu;
    run.pressed = steady_seconds(start);
    run.shown = steady_seconds(end);
    const bool ended = QTest::qWaitFor([&] { return !app.worker_running(); }, 20000);
    const bool ok = finished && ended && last_line().endsWith(QStringLiteral("All Downloads Completed")) &&
                    all_saved(work / "Downloads" / AUTHOR);
    remove_settled(work / "Downloads");
    if (ok)
        run.took = run.shown - run.pressed;
    return run;
}

struct PageRun {
    double took = -1; // seconds, or -1
    double cpu = 0;   // seconds of CPU on this thread meanwhile
};

// download_page alone over the same ten pages, into a fresh folder.
PageRun time_page_download(const std::string &origin, const std::string &ca_file, const fs::path &work)
{
    fs::create_directories(work);
    int failures = 0;
    feedgrab::DownloadRun run;
    run.log = [&](const std::string &line) { failures += line.starts_with("Error:") ? 1 : 0; };
    run.working_dir = work;
    run.client_options.ca_file = ca_file;
    std::vector<json> feeds(PAGES, json::array());
    for (int n = 0; n < VIDEOS; ++n)
        feeds[n / PER_PAGE].push_back(feed_entry(origin, n));
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int page = 0; page < PAGES; ++page) {
        run.page_number = page + 1;
        feedgrab::download_page(feeds[page], run);
    }
    PageRun timed{seconds_since(start), thread_cpu_seconds() - cpu_start};
    const bool ok = failures == 0 && all_saved(work / "Downloads" / AUTHOR);
    remove_settled(work);
    if (!ok)
        timed.took = -1;
    return timed;
}

// One curl process over the same 200 addresses; seconds, or -1.
double time_curl(const std::string &origin, const std::string &ca_file, const fs::path &work)
{
    std::vector<std::string> urls;
    urls.reserve(VIDEOS);
    for (int n = 0; n < VIDEOS; ++n)
        urls.push_back(origin + "/v/" + std::to_string(n));
    const fs::path folder = work / "Downloads" / AUTHOR;
    double took = feedgrab_bench::time_curl(urls, folder, ca_file);
    if (!all_saved(folder))
        took = -1;
    remove_settled(work);
    return took;
}

struct HandOver {
    std::vector<double> delays; // ms from a line's hand-over until the log showed it
    double worker_seconds = 0;  // that the worker spent handing the lines over
};

// One more "Download", untimed, in which each line that download_page logs is stamped and
// timed as the worker hands it over, and stamped again when the log shows it.
HandOver hand_over_round(feedgrab::App &app, QPushButton *download, const fs::path &work)
{
    HandOver hand_over;
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::map<std::string, std::deque<Clock::time_point>> handed_over; // by message, oldest first
    app.set_page_handler([&](const json &feeds, feedgrab::DownloadRun &run) {
        const auto log = run.log;
        run.log = [&, log](const std::string &line) {
            {
                std::lock_guard lock(mutex);
                handed_over[line].push_back(Clock::now());
            }
            const auto before = Clock::now();
            log(line);
            hand_over.worker_seconds += std::chrono::duration<double>(Clock::now() - before).count();
        };
        feedgrab::download_page(feeds, run);
        run.log = log;
    });
    QTextDocument *log = app.GLineEdit_428->document();
    const QMetaObject::Connection shown =
        QObject::connect(log, &QTextDocument::contentsChange, log, [&](int, int, int added) {
            if (added == 0)
                return;
            const auto now = Clock::now();
            std::lock_guard lock(mutex);
            // One change may bring several lines; a line seen once is marked in its block.
            for (QTextBlock block = log->begin(); block.isValid(); block = block.next()) {
                if (block.userState() == 1)
                    continue;
                const std::string message = block.text().mid(9).toStdString(); // after "HH:MM:SS "
                if (const auto found = handed_over.find(message);
                    found != handed_over.end() && !found->second.empty()) {
                    hand_over.delays.push_back(
                        std::chrono::duration<double, std::milli>(now - found->second.front()).count());
                    found->second.pop_front();
                    block.setUserState(1);
                }
            }
        });
    const bool ok = time_window(app, download, work).took >= 0;
    QObject::disconnect(shown);
    app.set_page_handler(feedgrab::download_page);
    if (!ok)
        hand_over.delays.clear();
    return hand_over;
}

} // namespace

// Usage: feedgrab_window_download_bench [ROUNDS], 15 by default
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    int qt_argc = 1;
    QApplication qt(qt_argc, argv);
    http::GlobalInit curl_init;
    const std::string ca_file = testsupport::throwaway_tls().ca_file;

    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    FeedServer server;
    if (!server.start((base / "requests.log").string())) {
        std::fprintf(stderr, "the feed server did not start\n");
        return 1;
    }
    const std::string origin = "https://127.0.0.1:" + std::to_string(server.port);
    std::printf("feed server at %s\n", origin.c_str());
    const fs::path window_work = base / "window";
    fs::create_directories(window_work);
    const QString previous_dir = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(window_work.string()));

    int result = 0;
    {
        feedgrab::ServiceConfig config;
        config.origin = origin;
        config.client_options.ca_file = ca_file;
        QWidget root;
        feedgrab::App app(&root, config);
        root.show();
        auto *get_profile = root.findChild<QPushButton *>(QStringLiteral("GButton_701"));
        auto *download = root.findChild<QPushButton *>(QStringLiteral("GButton_333"));
        QTest::keyClicks(app.GLineEdit_332, QStringLiteral("3xbenchprofile1"));
        QTest::keyClicks(app.GLineEdit_932, QStringLiteral("benchdevice"));
        QTest::mouseClick(get_profile, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !app.GLineEdit_508->text().isEmpty() && !app.worker_running(); }, 20000)) {
            std::fprintf(stderr, "the lookup did not finish\n");
            result = 1;
        }

        size_t logged = 0;
        (void)server.video_arrivals(logged);
        std::vector<double> window_times;
        std::vector<double> page_times;
        std::vector<double> curl_times;
        const char *const names[] = {"window", "download_page", "curl"};
        std::vector<double> paired_ratios; // window/download_page within each round
        std::vector<double> worker_cpu;
        std::vector<double> page_cpu;
        for (int round = 0; round < rounds && result == 0; ++round) {
            double took[3] = {};
            std::string gaps[3];
            WindowRun window;
            PageRun page;
            std::string breakdown;
            for (int turn = 0; turn < 3; ++turn) {
                const int runner = (round + turn) % 3;
                if (runner == 0)
                    took[0] = (window = time_window(app, download, window_work)).took;
                else if (runner == 1)
                    took[1] = (page = time_page_download(origin, ca_file, base / "page")).took;
                else
                    took[2] = time_curl(origin, ca_file, base / "curl");
                const FeedServer::Arrivals arrivals = server.video_arrivals(logged);
                gaps[runner] = interval_text(arrivals);
                if (runner == 0)
                    breakdown = breakdown_text(window, arrivals);
            }
            window_times.push_back(took[0]);
            page_times.push_back(took[1]);
            curl_times.push_back(took[2]);
            paired_ratios.push_back(took[0] / took[1]);
            worker_cpu.push_back(window.worker_cpu);
            page_cpu.push_back(page.cpu);
            std::printf("round %d (%s first): window %.3f s, CPU worker %.0f ms, UI thread %.0f ms (%s)\n"
                        "           %s\n"
                        "         download_page %.3f s, CPU %.0f ms (%s)\n         curl %.3f s (%s)\n",
                        round + 1, names[round % 3], took[0], window.worker_cpu * 1000, window.ui_cpu * 1000,
                        gaps[0].c_str(), breakdown.c_str(), took[1], page.cpu * 1000, gaps[1].c_str(), took[2],
                        gaps[2].c_str());
            std::fflush(stdout);
            if (took[0] < 0 || took[1] < 0 || took[2] < 0) {
                std::fprintf(stderr, "a download failed\n");
                result = 1;
            }
        }
        if (result == 0) {
            const double window = median(window_times);
            const double page = median(page_times);
            const double curl = median(curl_times);
            std::printf("%d x 2 MB over %d pages, %d rounds: median window %.3f s, download_page %.3f s, curl %.3f s\n",
                        VIDEOS, PAGES, rounds, window, page, curl);
            std::printf("median CPU: window's worker %.0f ms, download_page %.0f ms\n", median(worker_cpu) * 1000,
                        median(page_cpu) * 1000);
            std::printf("ratio window/curl %.3f (target <= 1.10), window/download_page %.3f (target <= 1.05)\n",
                        window / curl, window / page);
            std::printf("median of the rounds' own window/download_page %.3f\n", median(paired_ratios));
            const HandOver hand_over = hand_over_round(app, download, window_work);
            std::vector<double> delays = hand_over.delays;
            if (delays.size() != static_cast<size_t>(RUN_LINES)) {
                std::fprintf(stderr, "the hand-over round saw %zu of %d lines\n", delays.size(), RUN_LINES);
                result = 1;
            } else {
                std::sort(delays.begin(), delays.end());
                std::printf("hand-over, untimed round: the worker spent %.1f ms in its %zu log calls; a line took p50 "
                            "%.2f p90 %.2f max %.2f ms to show\n",
                            hand_over.worker_seconds * 1000, delays.size(), delays[delays.size() / 2],
                            delays[delays.size() * 9 / 10], delays.back());
            }
        }
    }
    QDir::setCurrent(previous_dir);
    server.stop();
    return result;
}
