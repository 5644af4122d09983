// Measures `ombriva feedgrab` on distant links beside the downloaders people already have, over
// the link shapes below, one after the other. For each, the bench service (another process)
// answers every request after a set wait and sends each reply at a set rate per connection,
// each connection in a thread of its own; in each round the same video addresses are fetched by
// `ombriva feedgrab` (the real program, which also asks for the warm-up pages and the feed; once per
// --ombriva), `aria2c -j N` and `curl --parallel --parallel-max N` (and with --sequential-curl one
// curl one after the other). They take turns at going first, and each one's files are checked
// byte for byte, then removed and written back before the next starts. Every downloader trusts
// the system's certificate bundle with the service's throw-away CA appended (a copy, as a user's
// bundle with one more CA), so that each reads the whole bundle; --own-ca hands them the
// throw-away CA alone. For each shape it prints each round, then the medians of the times, their
// ratios to aria2c, the median of each round's own ratio, and the medians of each one's CPU time
// and peak resident size; then what the service saw of each run (its log of requests): the
// requests, the connections, when the first video request came after the start and after the end
// of the first feed page's reply, and the most descriptors and threads each held (read from /proc
// while it ran). aria2c missing, it says so and the ratios are to curl --parallel. After each shape,
// the system's counts of listen overflows and SYN retransmissions during it, of every process in the
// network namespace (`unshare -n` with loopback up gives the bench one of its own).
//
//   near-8   100 ms, 8 MB/s a connection, 40 videos of 2 MiB over two pages, 8 at once
//   near-16  the same, 16 at once
//   far      300 ms, 2 MB/s, 20 videos of 4 MiB, 8 at once
//   big      50 ms, 8 MB/s, 3 videos of 64 MiB, 16 at once (aria2c -x8 -s8, in pieces of 1 MiB or more)
//   cuts     as near-8 while every reply under way is cut off every 1.5 s (the downloaders retry)
//   loopback no wait, no bound on the rate, 200 videos of 2 MiB, 16 at once: the CPU a MB counts
//   many     the same with 400 videos of 256 KiB: the peak resident size of many short jobs
//   small-16 100 ms, 8 MB/s, 400 videos of 64 KiB over 20 pages, 16 at once: one wait a video
//   small-8  the same, 8 at once
//   slow-tls as near-8, each new connection's TLS handshake held back by the round trip (100 ms)
//   huge     50 ms, 8 MB/s, 1 video of 256 MiB, 8 at once (aria2c -x8 -s8; no curl, which takes one
//            connection)
//   big-3x5  as big, beside aria2c -j3 -x5 -s5 (15 connections, in pieces of 1 MiB or more)
// slow-tls alone holds back handshakes by default; --slow-handshakes does it in every shape run.
//
// Then memory: one video of 1 GiB beside seven of 2 MB, at loopback speed, against eight of
// 2 MB; the peak resident size of `ombriva feedgrab` in both, what the big video adds, and that
// per job (of its --jobs).
//
// Usage: feedgrab_distant_link_bench [--shape NAME]... [--rounds N] [--ombriva ARGS]...
//          [--parallel N] [--latency-ms MS] [--rate BYTES_PER_SECOND] [--own-ca] [--sequential-curl]
//          [--program PATH] [--no-memory] [--slow-handshakes] [--handshake-ms MS]
// Without --shape, every shape. --parallel, --latency-ms and --rate replace those of every shape
// run; --slow-handshakes holds back each new connection's TLS handshake by the shape's wait, and
// --handshake-ms by MS, in every shape run (0: in none). Each --ombriva adds a run of `ombriva feedgrab` with those
// extra arguments, split at spaces
// (--ombriva="--jobs 8"), and --jobs N of the shape when they name none; without any, one run
// with --jobs N alone. --program runs another build of ombriva (an older one, to compare) instead
// of the one built beside the bench.
// Everything is written below a temporary folder that is removed at the end.

#include "bench_feed.h"
#include "bench_service_process.h"
#include "program_timing.h"
#include "service_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using feedgrab_bench::median;

namespace {

constexpr int DEFAULT_ROUNDS = 5;
constexpr std::int64_t KIB = std::int64_t{1} << 10;
constexpr std::int64_t MIB = std::int64_t{1} << 20;
constexpr std::int64_t BIG_VIDEO = std::int64_t{1} << 30;
constexpr int LOG_TAIL_LINES = 5;
constexpr int DEFAULT_JOBS = 4; // of ombriva feedgrab without --jobs
const char *const PROFILE_ID = "3xbenchprofile1";
const char *const DEVICE_ID = "benchdevice";
const char *const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
// The ombriva that runs: the one built beside the bench, or --program.
std::string g_program = OMBRIVA_PROGRAM;

struct Shape {
    const char *name;
    feedgrab_bench::LinkSettings link;
    feedgrab_bench::FeedLayout layout;
    int parallel = 8;
    std::vector<std::string> aria2c_extra;
    int aria2c_jobs = 0; // aria2c's -j; 0: parallel
    bool curl = true;
};

std::vector<Shape> shapes()
{
    using std::chrono::milliseconds;
    const feedgrab_bench::LinkSettings near{milliseconds(100), 8'000'000};
    const feedgrab_bench::FeedLayout forty{.pages = 2, .per_page = 20, .video_bytes = 2 * MIB};
    feedgrab_bench::LinkSettings cut = near;
    cut.cut_every = milliseconds(1500);
    feedgrab_bench::LinkSettings slow_tls = near;
    slow_tls.handshake = near.latency;
    const feedgrab_bench::LinkSettings big_link{milliseconds(50), 8'000'000};
    const feedgrab_bench::FeedLayout big{.pages = 1, .per_page = 3, .video_bytes = 64 * MIB};
    const feedgrab_bench::FeedLayout small{.pages = 20, .per_page = 20, .video_bytes = 64 * KIB};
    return {
        {"near-8", near, forty, 8, {}},
        {"near-16", near, forty, 16, {}},
        {"far", {milliseconds(300), 2'000'000}, {.pages = 1, .per_page = 20, .video_bytes = 4 * MIB}, 8, {}},
        {"big", big_link, big, 16, {"-x8", "-s8", "--min-split-size=1M"}},
        {"cuts", cut, forty, 8, {}},
        {"loopback", {}, {.pages = 10, .per_page = 20, .video_bytes = 2 * MIB}, 16, {}},
        {"many", {}, {.pages = 20, .per_page = 20, .video_bytes = 256 * KIB}, 16, {}},
        {"small-16", near, small, 16, {}},
        {"small-8", near, small, 8, {}},
        {"slow-tls", slow_tls, forty, 8, {}},
        {"huge", big_link, {.pages = 1, .per_page = 1, .video_bytes = 256 * MIB}, 8, {"-x8", "-s8"}, 0, false},
        {"big-3x5", big_link, big, 16, {"-x5", "-s5", "--min-split-size=1M"}, 3},
    };
}

struct Downloader {
    std::string name;
    // Fetches the feed's videos below work (an empty folder); the run, whose seconds are -1 when a
    // video is missing or not whole.
    std::function<feedgrab_bench::ProgramRun(const fs::path &work)> run;
    std::vector<double> times;                       // by round
    std::vector<double> ratios;                      // to the reference of the same round
    std::vector<double> cpu;                         // seconds, by round
    std::vector<double> peak;                        // MiB, by round
    std::vector<feedgrab_bench::RunTraffic> traffic; // by round
    std::vector<double> descriptors;                 // the most at once, by round
    std::vector<double> threads;                     // the most at once, by round
};

// The last lines of a program's output, for a run that failed.
void print_tail(const fs::path &output)
{
    std::ifstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const size_t from = lines.size() > LOG_TAIL_LINES ? lines.size() - LOG_TAIL_LINES : 0;
    for (size_t i = from; i < lines.size(); ++i)
        std::fprintf(stderr, "    %s\n", lines[i].c_str());
}

// `ombriva feedgrab` over the service's feed into work/Downloads/<author>/, trusting ca_file.
feedgrab_bench::ProgramRun run_ombriva(const feedgrab_bench::BenchService &service, const std::string &ca_file,
                                       const std::vector<std::string> &extra, const fs::path &work, bool watch_peak)
{
    fs::create_directories(work);
    std::vector<std::string> args = {g_program, "feedgrab", PROFILE_ID, "--did", DEVICE_ID, "--dir", work.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path output = work.parent_path() / "ombriva.log";
    const feedgrab_bench::ProgramRun run = feedgrab_bench::run_program(
        args, {"OMBRIVA_FEEDGRAB_ORIGIN=" + service.origin(), "OMBRIVA_CA_FILE=" + ca_file}, output, watch_peak);
    if (!run.ok()) {
        std::fprintf(stderr, "ombriva feedgrab exited with %d; its last lines:\n", run.exit_status);
        print_tail(output);
    }
    return run;
}

std::vector<std::string> words_of(const QString &text)
{
    std::vector<std::string> words;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += " " + word;
    return text;
}

// "1.234 s", or "failed" for a run that failed.
std::string seconds_text(double seconds)
{
    char text[32] = "failed";
    if (seconds >= 0)
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// The bytes of the files in folder when there are `count` of them, or -1.
std::int64_t saved_bytes(const fs::path &folder, int count)
{
    std::error_code error;
    std::int64_t bytes = 0;
    int found = 0;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        bytes += static_cast<std::int64_t>(entry.file_size());
        ++found;
    }
    return !error && found == count ? bytes : -1;
}

// True when folder holds the layout's videos and nothing else, each of them byte for byte.
bool all_whole(const fs::path &folder, const feedgrab_bench::FeedLayout &layout)
{
    std::error_code error;
    int found = 0;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || !feedgrab_bench::video_is_whole(entry.path().string(), layout.video_bytes))
            return false;
        ++found;
    }
    return !error && found == layout.videos();
}

void print_summary(const std::vector<Downloader> &downloaders, size_t reference, int rounds, double megabytes)
{
    const double reference_median = median(downloaders[reference].times);
    std::printf("\n%d rounds, medians; ratios to %s:\n", rounds, downloaders[reference].name.c_str());
    std::printf("  %-44s %9s %7s %16s %7s %9s %7s %7s\n", "downloader", "median s", "ratio", "median of ratios",
                "CPU s", "CPU ms/MB", "peak MiB", "failed");
    for (const Downloader &downloader : downloaders) {
        const double time = median(downloader.times);
        const auto failed =
            std::count_if(downloader.times.begin(), downloader.times.end(), [](double t) { return t < 0; });
        std::printf("  %-44s %9.3f %7.3f %16.3f %7.2f %9.2f %8.1f %7ld\n", downloader.name.c_str(), time,
                    time >= 0 && reference_median > 0 ? time / reference_median : -1, median(downloader.ratios),
                    median(downloader.cpu), 1000 * median(downloader.cpu) / megabytes, median(downloader.peak),
                    static_cast<long>(failed));
    }
    std::printf("\n  what the service saw, medians; the first video request after the start, and after the end of the "
                "first feed page's reply:\n");
    std::printf("  %-44s %8s %8s %11s %10s %13s %13s %8s %8s\n", "downloader", "requests", "videos", "connections",
                "for videos", "1st video ms", "after page ms", "most fds", "threads");
    const auto of = [](const std::vector<feedgrab_bench::RunTraffic> &runs, auto figure) {
        std::vector<double> values;
        values.reserve(runs.size());
        for (const feedgrab_bench::RunTraffic &run : runs)
            values.push_back(static_cast<double>(figure(run)));
        return median(values);
    };
    // "-" for a figure that no round has.
    const auto shown = [](double value, const char *format) {
        char text[32] = "-";
        if (value >= 0)
            std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    for (const Downloader &downloader : downloaders) {
        const auto &runs = downloader.traffic;
        std::printf("  %-44s %8s %8s %11s %10s %13s %13s %8s %8s\n", downloader.name.c_str(),
                    shown(of(runs, [](const auto &r) { return r.requests; }), "%.0f").c_str(),
                    shown(of(runs, [](const auto &r) { return r.video_requests; }), "%.0f").c_str(),
                    shown(of(runs, [](const auto &r) { return r.connections; }), "%.0f").c_str(),
                    shown(of(runs, [](const auto &r) { return r.video_connections; }), "%.0f").c_str(),
                    shown(of(runs, [](const auto &r) { return r.first_video_ms; }), "%.1f").c_str(),
                    shown(of(runs, [](const auto &r) { return r.after_page_ms; }), "%.1f").c_str(),
                    shown(median(downloader.descriptors), "%.0f").c_str(),
                    shown(median(downloader.threads), "%.0f").c_str());
    }
}

// The system's counts of connections that found a listening socket's queue full and of SYNs sent
// again, from /proc/net/netstat (as nstat shows them); -1 each when they cannot be read.
struct ListenCounts {
    long long overflows = -1;
    long long drops = -1;
    long long syn_retransmissions = -1;
};

ListenCounts listen_counts()
{
    std::ifstream in("/proc/net/netstat");
    ListenCounts counts;
    // Pairs of lines: "TcpExt: <names>" then "TcpExt: <values>".
    for (std::string names, values; std::getline(in, names) && std::getline(in, values);) {
        if (!names.starts_with("TcpExt:"))
            continue;
        std::istringstream name_words(names);
        std::istringstream value_words(values);
        std::string name;
        std::string value;
        while (name_words >> name && value_words >> value) {
            const long long number = std::atoll(value.c_str());
            if (name == "ListenOverflows")
                counts.overflows = number;
            else if (name == "ListenDrops")
                counts.drops = number;
            else if (name == "TCPSynRetrans")
                counts.syn_retransmissions = number;
        }
    }
    return counts;
}

// The value of --jobs in args ("--jobs N" or "--jobs=N"), or 0 when they name none.
int named_jobs(const std::vector<std::string> &args)
{
    int jobs = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--jobs" && i + 1 < args.size())
            jobs = std::atoi(args[i + 1].c_str());
        else if (args[i].starts_with("--jobs="))
            jobs = std::atoi(args[i].c_str() + std::strlen("--jobs="));
    }
    return std::max(0, jobs);
}

int jobs_of(const std::vector<std::string> &args)
{
    const int jobs = named_jobs(args);
    return jobs > 0 ? jobs : DEFAULT_JOBS;
}

// A copy of the system's certificate bundle with the service's CA appended, in folder; the path, or
// "" (with a line on stderr) when the bundle cannot be read.
std::string bundle_with(const std::string &ca_file, const fs::path &folder)
{
    std::ifstream system(SYSTEM_BUNDLE, std::ios::binary);
    std::ifstream own(ca_file, std::ios::binary);
    if (!system || !own) {
        std::fprintf(stderr, "%s or %s cannot be read\n", SYSTEM_BUNDLE, ca_file.c_str());
        return {};
    }
    fs::create_directories(folder);
    const fs::path bundle = folder / "ca-certificates.crt";
    std::ofstream out(bundle, std::ios::binary);
    out << system.rdbuf() << "\n" << own.rdbuf();
    return out ? bundle.string() : std::string();
}

// The peak resident size of each run of `ombriva feedgrab` over eight videos of 2 MB, and over
// the same with the first one of 1 GiB; the service sends as fast as loopback goes.
void measure_memory(const std::vector<std::vector<std::string>> &variants, const fs::path &base)
{
    feedgrab_bench::FeedLayout small{.pages = 1, .per_page = 8, .video_bytes = 2'000'000};
    feedgrab_bench::FeedLayout big = small;
    big.first_video_bytes = BIG_VIDEO;
    feedgrab_bench::BenchService small_service;
    feedgrab_bench::BenchService big_service;
    if (!small_service.start(small) || !big_service.start(big))
        return;
    std::printf("\nmemory: one video of 1 GiB beside seven of 2 MB, against eight of 2 MB, at loopback speed\n");
    for (const std::vector<std::string> &extra : variants) {
        const fs::path work = base / "memory" / "work";
        const feedgrab_bench::ProgramRun at_rest =
            run_ombriva(small_service, small_service.ca_file(), extra, work, true);
        const bool small_whole = at_rest.ok() && feedgrab_bench::all_saved(work / "Downloads" / feedgrab_bench::AUTHOR,
                                                                           8, small.video_bytes);
        feedgrab_bench::remove_settled(base / "memory");
        const feedgrab_bench::ProgramRun with_big = run_ombriva(big_service, big_service.ca_file(), extra, work, true);
        const bool big_whole = with_big.ok() && saved_bytes(work / "Downloads" / feedgrab_bench::AUTHOR, 8) ==
                                                    BIG_VIDEO + 7 * small.video_bytes;
        feedgrab_bench::remove_settled(base / "memory");
        const std::string name = "ombriva feedgrab" + joined(extra);
        if (!small_whole || !big_whole) {
            std::printf("  %s: a run failed\n", name.c_str());
            continue;
        }
        const double growth = static_cast<double>(with_big.peak_kib - at_rest.peak_kib) / 1024;
        std::printf("  %s: peak RSS %.1f MiB (eight of 2 MB: %.1f MiB), growth %.1f MiB, %.2f MiB per job of %d; "
                    "%.2f s\n",
                    name.c_str(), static_cast<double>(with_big.peak_kib) / 1024,
                    static_cast<double>(at_rest.peak_kib) / 1024, growth, growth / jobs_of(extra), jobs_of(extra),
                    with_big.seconds);
    }
}

struct Choices {
    int rounds = DEFAULT_ROUNDS;
    std::vector<std::vector<std::string>> variants; // of ombriva feedgrab's arguments
    bool own_ca = false;
    bool sequential_curl = false;
};

// Prints what bounds a shape: every video on a connection of its own, `parallel` at once, and its
// bytes split over `parallel` connections.
void print_shape(const Shape &shape)
{
    const feedgrab_bench::FeedLayout &layout = shape.layout;
    const double latency = static_cast<double>(shape.link.latency.count()) / 1000;
    std::printf("\n== %s: %d videos of %.1f MiB over %d pages; every reply after %lld ms, ", shape.name,
                layout.videos(), static_cast<double>(layout.video_bytes) / static_cast<double>(MIB), layout.pages,
                static_cast<long long>(shape.link.latency.count()));
    if (shape.link.rate <= 0) {
        std::printf("no bound on the rate; %d at once", shape.parallel);
        if (shape.link.handshake.count() > 0)
            std::printf("; each new connection's TLS handshake held back %lld ms",
                        static_cast<long long>(shape.link.handshake.count()));
        std::printf("\n");
        return;
    }
    std::printf("%.1f MB/s a connection; %d at once", static_cast<double>(shape.link.rate) / 1e6, shape.parallel);
    if (shape.link.handshake.count() > 0)
        std::printf("; each new connection's TLS handshake held back %lld ms",
                    static_cast<long long>(shape.link.handshake.count()));
    if (shape.link.cut_every.count() > 0)
        std::printf("; every reply under way cut every %.1f s",
                    static_cast<double>(shape.link.cut_every.count()) / 1000);
    const double rate = static_cast<double>(shape.link.rate);
    const int waves = (layout.videos() + shape.parallel - 1) / shape.parallel;
    // Every connection opened at the start, its handshake held back once.
    const double handshake = static_cast<double>(shape.link.handshake.count()) / 1000;
    const double one_each = handshake + waves * (latency + static_cast<double>(layout.video_bytes) / rate);
    const double split =
        handshake + latency + static_cast<double>(layout.video_bytes) * layout.videos() / (rate * shape.parallel);
    std::printf("\n   bounds: %.2f s with a connection a video, %.2f s with the bytes over %d connections\n", one_each,
                split, shape.parallel);
}

void run_shape(const Shape &shape, const Choices &choices, const fs::path &base)
{
    const feedgrab_bench::FeedLayout &layout = shape.layout;
    feedgrab_bench::BenchService service;
    fs::create_directories(base / "service");
    const fs::path service_log = base / "service" / (std::string(shape.name) + ".log");
    if (!service.start(layout, shape.link, service_log.string()))
        return;
    feedgrab_bench::ServiceLogReader traffic(service_log);
    const ListenCounts counts_before = listen_counts();
    const std::string ca_file = choices.own_ca ? service.ca_file() : bundle_with(service.ca_file(), base / "ca");
    if (ca_file.empty())
        return;
    print_shape(shape);
    std::printf("   trusting %s\n",
                choices.own_ca ? "the service's CA alone" : "the system's bundle and the service's CA");
    const std::vector<std::string> urls = feedgrab_bench::video_urls(service.origin(), layout);
    const bool cuts = shape.link.cut_every.count() > 0;
    const std::string parallel = std::to_string(shape.parallel);
    const auto checked = [&layout](feedgrab_bench::ProgramRun run, const fs::path &folder) {
        if (!run.ok() || !all_whole(folder, layout))
            run.seconds = -1;
        return run;
    };

    std::vector<Downloader> downloaders;
    for (std::vector<std::string> extra : choices.variants) {
        if (named_jobs(extra) == 0)
            extra.insert(extra.end(), {"--jobs", parallel});
        downloaders.push_back({"ombriva feedgrab" + joined(extra), [&, extra](const fs::path &work) {
                                   return checked(run_ombriva(service, ca_file, extra, work, false),
                                                  work / "Downloads" / feedgrab_bench::AUTHOR);
                               }});
    }
    const bool have_aria2c = feedgrab_bench::on_path("aria2c");
    const size_t aria2c = downloaders.size();
    const int aria2c_jobs = shape.aria2c_jobs > 0 ? shape.aria2c_jobs : shape.parallel;
    if (have_aria2c)
        downloaders.push_back(
            {"aria2c -j" + std::to_string(aria2c_jobs) + joined(shape.aria2c_extra), [&](const fs::path &work) {
                 return checked(
                     feedgrab_bench::run_aria2c(urls, work / "videos", ca_file, aria2c_jobs, shape.aria2c_extra),
                     work / "videos");
             }});
    else
        std::printf("   aria2c is not installed (Debian package aria2): left out, the ratios are to curl --parallel\n");
    // A cut transfer is tried again from where it stopped.
    std::vector<std::string> curl_extra;
    if (cuts)
        curl_extra = {"--retry", "20", "--retry-all-errors", "--retry-delay", "1", "--continue-at", "-"};
    const std::string retrying = cuts ? ", retrying from where it stopped" : "";
    const size_t curl_parallel = downloaders.size();
    if (shape.curl)
        downloaders.push_back(
            {"curl --parallel --parallel-max " + parallel + retrying, [&](const fs::path &work) {
                 return checked(feedgrab_bench::run_curl(urls, work / "videos", ca_file, shape.parallel, curl_extra),
                                work / "videos");
             }});
    else
        std::printf("   curl left out: it takes one connection a video\n");
    if (choices.sequential_curl)
        downloaders.push_back({"curl, one after the other" + retrying, [&](const fs::path &work) {
                                   return checked(
                                       feedgrab_bench::run_curl(urls, work / "videos", ca_file, 0, curl_extra),
                                       work / "videos");
                               }});
    // Without aria2c, curl --parallel (or, left out, the first ombriva run).
    const size_t reference = have_aria2c ? aria2c : shape.curl ? curl_parallel : 0;

    for (int round = 0; round < choices.rounds; ++round) {
        std::vector<double> took(downloaders.size(), -1);
        for (size_t turn = 0; turn < downloaders.size(); ++turn) {
            const size_t runner = (static_cast<size_t>(round) + turn) % downloaders.size();
            Downloader &downloader = downloaders[runner];
            const feedgrab_bench::ProgramRun run = downloader.run(base / "run" / "work");
            took[runner] = run.seconds;
            if (run.seconds < 0)
                std::fprintf(stderr, "%s failed: it did not end well, or a video is missing or not whole\n",
                             downloader.name.c_str());
            downloader.cpu.push_back(run.cpu_seconds);
            downloader.peak.push_back(run.max_rss_kib >= 0 ? static_cast<double>(run.max_rss_kib) / 1024 : -1);
            downloader.traffic.push_back(feedgrab_bench::traffic_of(traffic.read_new(), run.started, run.ended));
            downloader.descriptors.push_back(run.most_descriptors);
            downloader.threads.push_back(run.most_threads);
            feedgrab_bench::remove_settled(base / "run");
        }
        std::printf("round %d (%s first):", round + 1,
                    downloaders[static_cast<size_t>(round) % downloaders.size()].name.c_str());
        for (size_t i = 0; i < downloaders.size(); ++i) {
            downloaders[i].times.push_back(took[i]);
            const double to = took[reference];
            downloaders[i].ratios.push_back(took[i] >= 0 && to > 0 ? took[i] / to : -1);
            std::printf("%s %s %s", i == 0 ? "" : ",", downloaders[i].name.c_str(), seconds_text(took[i]).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    print_summary(downloaders, reference, choices.rounds,
                  static_cast<double>(layout.video_bytes) * layout.videos() / 1e6);
    const ListenCounts counts_after = listen_counts();
    if (counts_before.overflows >= 0 && counts_after.overflows >= 0)
        std::printf("\n  during the shape, of every process in this network namespace: %lld listen overflows, %lld "
                    "listen drops, %lld SYN retransmissions\n",
                    counts_after.overflows - counts_before.overflows, counts_after.drops - counts_before.drops,
                    counts_after.syn_retransmissions - counts_before.syn_retransmissions);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("ombriva feedgrab beside aria2c and curl on links with a wait and a rate."));
    parser.addHelpOption();
    const QCommandLineOption shape_option(
        QStringLiteral("shape"),
        QStringLiteral("A link shape: near-8, near-16, far, big, cuts, loopback, many, small-16, small-8, slow-tls, "
                       "huge or big-3x5 (default: all)."),
        QStringLiteral("NAME"));
    const QCommandLineOption rounds_option(QStringLiteral("rounds"), QStringLiteral("Rounds a shape (default 5)."),
                                           QStringLiteral("N"), QString::number(DEFAULT_ROUNDS));
    const QCommandLineOption parallel_option(
        QStringLiteral("parallel"),
        QStringLiteral("Videos at once, in place of each shape's: --jobs N, aria2c -j N, "
                       "curl --parallel-max N."),
        QStringLiteral("N"));
    const QCommandLineOption ombriva_option(QStringLiteral("ombriva"),
                                            QStringLiteral("A run of ombriva feedgrab with these extra arguments."),
                                            QStringLiteral("ARGS"));
    const QCommandLineOption latency_option(QStringLiteral("latency-ms"),
                                            QStringLiteral("The wait before every reply, in place of each shape's."),
                                            QStringLiteral("MS"));
    const QCommandLineOption rate_option(QStringLiteral("rate"),
                                         QStringLiteral("Bytes a second a connection, in place of each shape's."),
                                         QStringLiteral("BYTES"));
    const QCommandLineOption own_ca_option(
        QStringLiteral("own-ca"), QStringLiteral("Trust the service's throw-away CA alone, no system bundle."));
    const QCommandLineOption sequential_option(QStringLiteral("sequential-curl"),
                                               QStringLiteral("Add one curl fetching the videos one after the other."));
    const QCommandLineOption program_option(QStringLiteral("program"),
                                            QStringLiteral("The ombriva to run (default: the one built beside)."),
                                            QStringLiteral("PATH"));
    const QCommandLineOption no_memory_option(QStringLiteral("no-memory"),
                                              QStringLiteral("Leave out the memory measure."));
    const QCommandLineOption slow_handshakes_option(
        QStringLiteral("slow-handshakes"),
        QStringLiteral("Hold back each new connection's TLS handshake by the shape's wait, in every shape "
                       "(slow-tls does by default)."));
    const QCommandLineOption handshake_option(
        QStringLiteral("handshake-ms"),
        QStringLiteral("Hold back each new connection's TLS handshake by MS, in every shape (0: in none)."),
        QStringLiteral("MS"));
    parser.addOptions({shape_option, rounds_option, parallel_option, ombriva_option, latency_option, rate_option,
                       own_ca_option, sequential_option, program_option, no_memory_option, slow_handshakes_option,
                       handshake_option});
    parser.process(app);

    Choices choices;
    choices.rounds = std::max(1, parser.value(rounds_option).toInt());
    choices.own_ca = parser.isSet(own_ca_option);
    if (parser.isSet(program_option))
        g_program = parser.value(program_option).toStdString();
    choices.sequential_curl = parser.isSet(sequential_option);
    for (const QString &args : parser.values(ombriva_option))
        choices.variants.push_back(words_of(args));
    if (choices.variants.empty())
        choices.variants.emplace_back();

    std::vector<Shape> chosen;
    const QStringList names = parser.values(shape_option);
    for (const Shape &shape : shapes())
        if (names.isEmpty() || names.contains(QString::fromUtf8(shape.name)))
            chosen.push_back(shape);
    for (const QString &name : names)
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Shape &s) { return name == s.name; })) {
            std::fprintf(stderr, "no shape is named %s (see --help)\n", name.toLocal8Bit().constData());
            return 2;
        }
    for (Shape &shape : chosen) {
        if (parser.isSet(parallel_option))
            shape.parallel = std::max(1, parser.value(parallel_option).toInt());
        if (parser.isSet(latency_option))
            shape.link.latency = std::chrono::milliseconds(std::max(0LL, parser.value(latency_option).toLongLong()));
        if (parser.isSet(rate_option))
            shape.link.rate = std::max(0LL, parser.value(rate_option).toLongLong());
        if (parser.isSet(slow_handshakes_option))
            shape.link.handshake = shape.link.latency;
        if (parser.isSet(handshake_option))
            shape.link.handshake =
                std::chrono::milliseconds(std::max(0LL, parser.value(handshake_option).toLongLong()));
    }

    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    for (const Shape &shape : chosen)
        run_shape(shape, choices, base);
    if (!parser.isSet(no_memory_option))
        measure_memory(choices.variants, base);
    return 0;
}
