// Measures the video download against the curl command-line tool on a local HTTPS server:
// wall time for a profile of 200 videos of 2 MB, and peak resident memory while one
// video of 1 GiB streams in.
//
// The server runs in a child process, so that the memory figures are the downloader's own.
// Everything is written below a temporary folder that is removed at the end.

#include "curl_timing.h"
#include "feed_entry_json.h"
#include "feed_run.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

using feedgrab_bench::median;
using feedgrab_bench::seconds_since;

namespace {

constexpr size_t SMALL_VIDEO = 2'000'000;
constexpr size_t BIG_VIDEO = size_t(1) << 30;
constexpr int SMALL_COUNT = 200;
constexpr int ROUNDS = 5;

// Runs the server in a child; returns its port. The child ends when stop_fd closes.
int start_server_process(pid_t &child, int &stop_fd)
{
    int port_pipe[2];
    int stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
        return 0;
    child = fork();
    if (child == 0) {
        close(port_pipe[0]);
        close(stop_pipe[1]);
        feedgrab_test::VideoServer videos; // its /big/<n> bodies are generated on the fly
        videos.start();
        testsupport::LoopbackServer &server = videos.server;
        const int port = server.port();
        (void)!write(port_pipe[1], &port, sizeof port);
        char byte;
        while (read(stop_pipe[0], &byte, 1) > 0) {
        }
        server.stop();
        _exit(0); // the parent owns the temporary files
    }
    close(port_pipe[1]);
    close(stop_pipe[0]);
    int port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port)
        port = 0;
    close(port_pipe[0]);
    stop_fd = stop_pipe[1];
    return port;
}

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

json feed_entry(const std::string &url, int i)
{
    return feedgrab_test::video_entry("bench author", "bench video " + std::to_string(i), url, "v" + std::to_string(i));
}

// One download run over feeds into a fresh working folder; returns seconds, or -1 on a failure.
double time_download(const json &feeds, const fs::path &work, const std::string &ca_file)
{
    fs::create_directories(work);
    int failures = 0;
    feedgrab::DownloadRun run;
    run.log = [&](const std::string &line) { failures += line.starts_with("Error:") ? 1 : 0; };
    run.working_dir = work;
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
    const double took = feedgrab_bench::time_curl(urls, work / "Downloads" / "bench author", ca_file);
    fs::remove_all(work);
    return took;
}

} // namespace

int main()
{
    http::GlobalInit curl_init;
    const std::string ca_file = testsupport::throwaway_tls().ca_file;
    pid_t child = -1;
    int stop_fd = -1;
    const int port = start_server_process(child, stop_fd);
    if (port <= 0) {
        std::fprintf(stderr, "the bench server did not start\n");
        return 1;
    }
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    int result = 0;

    // Memory while a 1 GiB video streams in.
    {
        const std::string url = origin + "/big/" + std::to_string(BIG_VIDEO);
        const json feeds = json::array({feed_entry(url, 0)});
        const long idle = status_kib("VmRSS");
        const bool reset = reset_peak();
        const double took = time_download(feeds, base / "big", ca_file);
        const long peak = status_kib("VmHWM");
        const double curl_took = time_curl({url}, base / "big-curl", ca_file);
        std::printf("1 GiB video: idle RSS %ld KiB, peak RSS %ld KiB%s, growth %ld KiB (%.1f MiB)\n", idle, peak,
                    reset ? "" : " (peak since start: clear_refs refused)", peak - idle, (peak - idle) / 1024.0);
        std::printf("1 GiB video: download %.3f s, curl %.3f s\n", took, curl_took);
        if (took < 0 || curl_took < 0)
            result = 1;
    }

    // Wall time for 200 videos of 2 MB, alternating with curl so that both see the same conditions.
    {
        json feeds = json::array();
        std::vector<std::string> urls;
        for (int i = 0; i < SMALL_COUNT; ++i) {
            urls.push_back(origin + "/big/" + std::to_string(SMALL_VIDEO) + "?v=" + std::to_string(i));
            feeds.push_back(feed_entry(urls.back(), i));
        }
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < ROUNDS; ++round) {
            ours.push_back(time_download(feeds, base / ("run" + std::to_string(round)), ca_file));
            theirs.push_back(time_curl(urls, base / ("curl" + std::to_string(round)), ca_file));
            std::printf("round %d: download %.3f s, curl %.3f s\n", round + 1, ours.back(), theirs.back());
        }
        if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(theirs.begin(), theirs.end()) < 0) {
            std::fprintf(stderr, "a fetch failed\n");
            result = 1;
        } else {
            std::printf("200 x 2 MB: median download %.3f s, median curl %.3f s, ratio %.3f (target <= 1.10)\n",
                        median(ours), median(theirs), median(ours) / median(theirs));
        }
    }

    close(stop_fd);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}
