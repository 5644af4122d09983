// Measures what a person does: "Download" pressed in the real window (offscreen) after a
// lookup, against the bench service in another process serving ten feed pages of 20 videos
// of 2 MB at loopback speed. In each round the same 200 videos are also fetched by
// download_page alone and by one curl process, so that all three meet the same server in the
// same conditions. The three take turns at going first, and each one's files are removed and
// written back before the next starts.
//
// Per round it prints the three times and the CPU that the window's worker and download_page
// spent; at the end, the medians, their ratios and the median of each round's own ratio.
// Everything is written below a temporary folder that is removed at the end.
//
// Usage: feedgrab_window_download_bench [ROUNDS], 15 by default

#include "bench_feed.h"
#include "bench_service_process.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/window/app.h"
#include "program_timing.h"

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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using feedgrab_bench::median;
using feedgrab_bench::seconds_since;

namespace {

constexpr int DEFAULT_ROUNDS = 15;
constexpr feedgrab_bench::FeedLayout LAYOUT{.pages = 10, .per_page = 20, .video_bytes = 2'000'000};

bool all_saved(const fs::path &folder)
{
    return feedgrab_bench::all_saved(folder, LAYOUT.videos(), LAYOUT.video_bytes);
}

double cpu_seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct WindowRun {
    double took = -1;      // seconds from the press until the log shows the run's last line, or -1
    double ui_cpu = 0;     // seconds of CPU that the UI thread spent meanwhile
    double worker_cpu = 0; // and the rest of the process, nearly all of it the worker
};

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
    const double cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(download, Qt::LeftButton);
    if (!finished)
        loop.exec();
    const double took = seconds_since(start);
    run.ui_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
    run.worker_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start - run.ui_cpu;
    const bool ended = QTest::qWaitFor([&] { return !app.worker_running(); }, 20000);
    const bool ok = finished && ended && last_line().endsWith(QStringLiteral("All Downloads Completed")) &&
                    all_saved(work / "Downloads" / feedgrab_bench::AUTHOR);
    feedgrab_bench::remove_settled(work / "Downloads");
    if (ok)
        run.took = took;
    return run;
}

struct PageRun {
    double took = -1; // seconds, or -1
    double cpu = 0;   // seconds of CPU on this thread meanwhile
};

// download_page alone over the same ten pages, into a fresh folder.
PageRun time_page_download(const feedgrab_bench::BenchService &service, const fs::path &work)
{
    fs::create_directories(work);
    int failures = 0;
    feedgrab::DownloadRun run;
    run.log = [&](const std::string &line, feedgrab::LineKind) { failures += line.starts_with("Error:") ? 1 : 0; };
    run.options = std::make_shared<feedgrab::DownloadOptions>(feedgrab::DownloadOptions{.working_dir = work});
    run.client_options.ca_file = service.ca_file();
    std::vector<nlohmann::json> feeds;
    feeds.reserve(LAYOUT.pages);
    for (int page = 0; page < LAYOUT.pages; ++page)
        feeds.push_back(feedgrab_bench::page_feeds(service.origin(), LAYOUT, page));
    const double cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (int page = 0; page < LAYOUT.pages; ++page) {
        run.page_number = page + 1;
        feedgrab::download_page(feeds[static_cast<size_t>(page)], run);
    }
    PageRun timed{seconds_since(start), cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start};
    const bool ok = failures == 0 && all_saved(work / "Downloads" / feedgrab_bench::AUTHOR);
    feedgrab_bench::remove_settled(work);
    if (!ok)
        timed.took = -1;
    return timed;
}

// One curl process over the same 200 addresses; seconds, or -1.
double time_curl(const feedgrab_bench::BenchService &service, const fs::path &work)
{
    const fs::path folder = work / "videos";
    double took =
        feedgrab_bench::time_curl(feedgrab_bench::video_urls(service.origin(), LAYOUT), folder, service.ca_file());
    if (!all_saved(folder))
        took = -1;
    feedgrab_bench::remove_settled(work);
    return took;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    int qt_argc = 1;
    QApplication qt(qt_argc, argv);
    http::GlobalInit curl_init;

    feedgrab_bench::BenchService service;
    if (!service.start(LAYOUT))
        return 1;
    std::printf("bench service at %s\n", service.origin().c_str());
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path window_work = base / "window";
    fs::create_directories(window_work);
    const QString previous_dir = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(window_work.string()));

    int result = 0;
    {
        feedgrab::ServiceConfig config;
        config.origin = service.origin();
        config.client_options.ca_file = service.ca_file();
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

        std::vector<double> window_times;
        std::vector<double> page_times;
        std::vector<double> curl_times;
        const char *const names[] = {"window", "download_page", "curl"};
        std::vector<double> paired_ratios; // window/download_page within each round
        std::vector<double> worker_cpu;
        std::vector<double> page_cpu;
        for (int round = 0; round < rounds && result == 0; ++round) {
            double took[3] = {};
            WindowRun window;
            PageRun page;
            for (int turn = 0; turn < 3; ++turn) {
                const int runner = (round + turn) % 3;
                if (runner == 0)
                    took[0] = (window = time_window(app, download, window_work)).took;
                else if (runner == 1)
                    took[1] = (page = time_page_download(service, base / "page")).took;
                else
                    took[2] = time_curl(service, base / "curl");
            }
            window_times.push_back(took[0]);
            page_times.push_back(took[1]);
            curl_times.push_back(took[2]);
            paired_ratios.push_back(took[0] >= 0 && took[1] > 0 ? took[0] / took[1] : -1);
            worker_cpu.push_back(window.worker_cpu);
            page_cpu.push_back(page.cpu);
            std::printf("round %d (%s first): window %.3f s, CPU worker %.0f ms, UI thread %.0f ms; "
                        "download_page %.3f s, CPU %.0f ms; curl %.3f s\n",
                        round + 1, names[round % 3], took[0], window.worker_cpu * 1000, window.ui_cpu * 1000, took[1],
                        page.cpu * 1000, took[2]);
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
                        LAYOUT.videos(), LAYOUT.pages, rounds, window, page, curl);
            std::printf("median CPU: window's worker %.0f ms, download_page %.0f ms\n", median(worker_cpu) * 1000,
                        median(page_cpu) * 1000);
            std::printf("ratio window/curl %.3f, window/download_page %.3f\n", window / curl, window / page);
            std::printf("median of the rounds' own window/download_page %.3f\n", median(paired_ratios));
        }
    }
    QDir::setCurrent(previous_dir);
    return result;
}
