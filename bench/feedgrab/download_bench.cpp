// Measures the video download against the curl command-line tool on a local HTTPS server:
// wall time for a profile of 200 videos of 2 MB, and peak resident memory while one
// video of 1 GiB streams in.
//
// The server is the bench service in a child process, so that the memory figures are the
// downloader's own. Everything is written below a temporary folder that is removed at the end.

#include "bench_feed.h"
#include "bench_service_process.h"
#include "feedgrab/download/entry_download.h"
#include "program_timing.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

using feedgrab_bench::median;
using feedgrab_bench::seconds_since;

namespace {

constexpr feedgrab_bench::FeedLayout SMALL_VIDEOS{.pages = 1, .per_page = 200, .video_bytes = 2'000'000};
constexpr feedgrab_bench::FeedLayout BIG_VIDEO{.pages = 1, .per_page = 1, .video_bytes = std::int64_t{1} << 30};
constexpr int ROUNDS = 5;

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Makes VmHWM start again from the present resident size.
bool reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// One download run over feeds into a fresh working folder; returns seconds, or -1 on a failure.
double time_download(const json &feeds, const fs::path &work, const std::string &ca_file)
{
    fs::create_directories(work);
    int failures = 0;
    feedgrab::DownloadRun run;
    run.log = [&](const std::string &line, feedgrab::LineKind) { failures += line.starts_with("Error:") ? 1 : 0; };
    run.options = std::make_shared<feedgrab::DownloadOptions>(feedgrab::DownloadOptions{.working_dir = work});
    run.client_options.ca_file = ca_file;
    run.page_number = 1;
    const auto start = std::chrono::steady_clock::now();
    feedgrab::download_page(feeds, run);
    const double took = seconds_since(start);
    fs::remove_all(work);
    return failures == 0 ? took : -1;
}

// One curl process fetching every URL into a fresh folder; returns seconds, or -1.
double time_curl(const std::vector<std::string> &urls, const fs::path &work, const std::string &ca_file)
{
    const double took = feedgrab_bench::time_curl(urls, work / "videos", ca_file);
    fs::remove_all(work);
    return took;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    http::GlobalInit curl_init;
    feedgrab_bench::BenchService small_service;
    feedgrab_bench::BenchService big_service;
    if (!small_service.start(SMALL_VIDEOS) || !big_service.start(BIG_VIDEO))
        return 1;
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    int result = 0;

    // Memory while a 1 GiB video streams in.
    {
        const json feeds = feedgrab_bench::page_feeds(big_service.origin(), BIG_VIDEO, 0);
        const long idle = status_kib("VmRSS");
        const bool reset = reset_peak();
        const double took = time_download(feeds, base / "big", big_service.ca_file());
        const long peak = status_kib("VmHWM");
        const double curl_took = time_curl(feedgrab_bench::video_urls(big_service.origin(), BIG_VIDEO),
                                           base / "big-curl", big_service.ca_file());
        std::printf("1 GiB video: idle RSS %ld KiB, peak RSS %ld KiB%s, growth %ld KiB (%.1f MiB)\n", idle, peak,
                    reset ? "" : " (peak since start: clear_refs refused)", peak - idle, (peak - idle) / 1024.0);
        std::printf("1 GiB video: download %.3f s, curl %.3f s\n", took, curl_took);
        if (took < 0 || curl_took < 0)
            result = 1;
    }

    // Wall time for 200 videos of 2 MB, alternating with curl so that both see the same conditions.
    {
        const json feeds = feedgrab_bench::page_feeds(small_service.origin(), SMALL_VIDEOS, 0);
        const std::vector<std::string> urls = feedgrab_bench::video_urls(small_service.origin(), SMALL_VIDEOS);
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < ROUNDS; ++round) {
            ours.push_back(time_download(feeds, base / ("run" + std::to_string(round)), small_service.ca_file()));
            theirs.push_back(time_curl(urls, base / ("curl" + std::to_string(round)), small_service.ca_file()));
            std::printf("round %d: download %.3f s, curl %.3f s\n", round + 1, ours.back(), theirs.back());
        }
        if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(theirs.begin(), theirs.end()) < 0) {
            std::fprintf(stderr, "a fetch failed\n");
            result = 1;
        } else {
            std::printf("200 x 2 MB: median download %.3f s, median curl %.3f s, ratio %.3f\n", median(ours),
                        median(theirs), median(ours) / median(theirs));
        }
    }
    return result;
}
