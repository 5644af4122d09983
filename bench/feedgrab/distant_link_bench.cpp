// Measures `ombriva feedgrab` on a distant link beside the downloaders people already have.
// The bench service (another process) answers every request after a set wait and sends each
// reply at a set rate per connection: by default 100 ms and 8 MB/s, 40 videos of 2 MB over two
// feed pages. In each round the same 40 video addresses are fetched by `ombriva feedgrab` (the
// real program, which also asks for the warm-up pages and the feed), `aria2c -j N`,
// `curl --parallel --parallel-max N` and one curl process one after the other. They take turns
// at going first, and each one's files are removed and written back before the next starts.
// It prints each round, then the medians, their ratios to aria2c and the median of each
// round's own ratio. aria2c missing, the ratios are to curl --parallel.
//
// Then memory: one video of 1 GiB beside seven of 2 MB, at loopback speed, against eight of
// 2 MB; the peak resident size of `ombriva feedgrab` in both, what the big video adds, and that
// per job (of its --jobs).
//
// Usage: feedgrab_distant_link_bench [--rounds N] [--parallel N] [--ombriva ARGS]...
//          [--latency-ms MS] [--rate BYTES_PER_SECOND] [--no-memory]
// Each --ombriva adds a run of `ombriva feedgrab` with those extra arguments, split at spaces
// (--ombriva="--jobs 8"); without any, one run without extra arguments.
// Everything is written below a temporary folder that is removed at the end.

#include "bench_feed.h"
#include "bench_service_process.h"
#include "program_timing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using feedgrab_bench::median;

namespace {

constexpr int DEFAULT_ROUNDS = 5;
constexpr int LEAST_ROUNDS = 3;
constexpr int DEFAULT_PARALLEL = 8;
constexpr long long DEFAULT_LATENCY_MS = 100;
constexpr long long DEFAULT_RATE = 8'000'000;
constexpr std::int64_t BIG_VIDEO = std::int64_t{1} << 30;
constexpr int LOG_TAIL_LINES = 5;
constexpr int DEFAULT_JOBS = 4; // of ombriva feedgrab without --jobs
const char *const PROFILE_ID = "3xbenchprofile1";
const char *const DEVICE_ID = "benchdevice";

struct Downloader {
    std::string name;
    // Fetches the feed's videos below work (an empty folder); seconds, or -1 when a video
    // is missing or not whole.
    std::function<double(const fs::path &work)> run;
    std::vector<double> times;  // by round
    std::vector<double> ratios; // to the reference of the same round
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

// `ombriva feedgrab` over the service's feed into work/Downloads/<author>/.
feedgrab_bench::ProgramRun run_ombriva(const feedgrab_bench::BenchService &service,
                                       const std::vector<std::string> &extra, const fs::path &work, bool watch_peak)
{
    fs::create_directories(work);
    std::vector<std::string> args = {OMBRIVA_PROGRAM, "feedgrab", PROFILE_ID,   "--did",
                                     DEVICE_ID,       "--dir",    work.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path output = work.parent_path() / "ombriva.log";
    const feedgrab_bench::ProgramRun run = feedgrab_bench::run_program(
        args, {"OMBRIVA_FEEDGRAB_ORIGIN=" + service.origin(), "OMBRIVA_CA_FILE=" + service.ca_file()}, output,
        watch_peak);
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

void print_summary(const std::vector<Downloader> &downloaders, size_t reference, int rounds)
{
    const double reference_median = median(downloaders[reference].times);
    std::printf("\n%d rounds, medians; ratios to %s:\n", rounds, downloaders[reference].name.c_str());
    std::printf("  %-40s %9s %9s %16s %7s\n", "downloader", "median s", "ratio", "median of ratios", "failed");
    for (const Downloader &downloader : downloaders) {
        const double time = median(downloader.times);
        const auto failed =
            std::count_if(downloader.times.begin(), downloader.times.end(), [](double t) { return t < 0; });
        std::printf("  %-40s %9.3f %9.3f %16.3f %7ld\n", downloader.name.c_str(), time,
                    time >= 0 && reference_median > 0 ? time / reference_median : -1, median(downloader.ratios),
                    static_cast<long>(failed));
    }
}

// The value of --jobs in args ("--jobs N" or "--jobs=N"), or the program's default.
int jobs_of(const std::vector<std::string> &args)
{
    int jobs = DEFAULT_JOBS;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--jobs" && i + 1 < args.size())
            jobs = std::atoi(args[i + 1].c_str());
        else if (args[i].starts_with("--jobs="))
            jobs = std::atoi(args[i].c_str() + std::strlen("--jobs="));
    }
    return std::max(1, jobs);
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
        const feedgrab_bench::ProgramRun at_rest = run_ombriva(small_service, extra, work, true);
        const bool small_whole = at_rest.ok() && feedgrab_bench::all_saved(work / "Downloads" / feedgrab_bench::AUTHOR,
                                                                           8, small.video_bytes);
        feedgrab_bench::remove_settled(base / "memory");
        const feedgrab_bench::ProgramRun with_big = run_ombriva(big_service, extra, work, true);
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("ombriva feedgrab beside aria2c and curl on a link with a wait and a rate."));
    parser.addHelpOption();
    const QCommandLineOption rounds_option(QStringLiteral("rounds"), QStringLiteral("Rounds, at least 3 (default 5)."),
                                           QStringLiteral("N"), QString::number(DEFAULT_ROUNDS));
    const QCommandLineOption parallel_option(QStringLiteral("parallel"),
                                             QStringLiteral("aria2c -j N and curl --parallel-max N (default 8)."),
                                             QStringLiteral("N"), QString::number(DEFAULT_PARALLEL));
    const QCommandLineOption ombriva_option(QStringLiteral("ombriva"),
                                            QStringLiteral("A run of ombriva feedgrab with these extra arguments."),
                                            QStringLiteral("ARGS"));
    const QCommandLineOption latency_option(QStringLiteral("latency-ms"),
                                            QStringLiteral("The wait before every reply (default 100)."),
                                            QStringLiteral("MS"), QString::number(DEFAULT_LATENCY_MS));
    const QCommandLineOption rate_option(QStringLiteral("rate"),
                                         QStringLiteral("Bytes a second per connection (default 8000000)."),
                                         QStringLiteral("BYTES"), QString::number(DEFAULT_RATE));
    const QCommandLineOption no_memory_option(QStringLiteral("no-memory"),
                                              QStringLiteral("Leave out the memory measure."));
    parser.addOptions({rounds_option, parallel_option, ombriva_option, latency_option, rate_option, no_memory_option});
    parser.process(app);
    const int rounds = std::max(LEAST_ROUNDS, parser.value(rounds_option).toInt());
    const int parallel = std::max(1, parser.value(parallel_option).toInt());
    feedgrab_bench::LinkSettings link;
    link.latency = std::chrono::milliseconds(std::max(0LL, parser.value(latency_option).toLongLong()));
    link.rate = std::max(0LL, parser.value(rate_option).toLongLong());
    std::vector<std::vector<std::string>> variants;
    for (const QString &args : parser.values(ombriva_option))
        variants.push_back(words_of(args));
    if (variants.empty())
        variants.emplace_back();

    const feedgrab_bench::FeedLayout layout; // 40 videos of 2 MB over two pages
    feedgrab_bench::BenchService service;
    if (!service.start(layout, link))
        return 1;
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const std::vector<std::string> urls = feedgrab_bench::video_urls(service.origin(), layout);
    const auto whole = [&](const fs::path &folder) {
        return feedgrab_bench::all_saved(folder, layout.videos(), layout.video_bytes);
    };

    std::vector<Downloader> downloaders;
    downloaders.reserve(variants.size() + 3);
    for (const std::vector<std::string> &extra : variants)
        downloaders.push_back({"ombriva feedgrab" + joined(extra), [&service, &whole, extra](const fs::path &work) {
                                   const feedgrab_bench::ProgramRun run = run_ombriva(service, extra, work, false);
                                   return run.ok() && whole(work / "Downloads" / feedgrab_bench::AUTHOR) ? run.seconds
                                                                                                         : -1;
                               }});
    const bool have_aria2c = feedgrab_bench::on_path("aria2c");
    const std::string jobs = std::to_string(parallel);
    const size_t aria2c = downloaders.size();
    if (have_aria2c)
        downloaders.push_back({"aria2c -j" + jobs, [&](const fs::path &work) {
                                   const double took =
                                       feedgrab_bench::time_aria2c(urls, work / "videos", service.ca_file(), parallel);
                                   return whole(work / "videos") ? took : -1;
                               }});
    else
        std::printf("aria2c is not installed (Debian package aria2): left out, the ratios are to curl --parallel\n");
    const size_t curl_parallel = downloaders.size();
    downloaders.push_back({"curl --parallel --parallel-max " + jobs, [&](const fs::path &work) {
                               const double took =
                                   feedgrab_bench::time_curl(urls, work / "videos", service.ca_file(), parallel);
                               return whole(work / "videos") ? took : -1;
                           }});
    downloaders.push_back({"curl, one after the other", [&](const fs::path &work) {
                               const double took = feedgrab_bench::time_curl(urls, work / "videos", service.ca_file());
                               return whole(work / "videos") ? took : -1;
                           }});
    const size_t reference = have_aria2c ? aria2c : curl_parallel;

    char rate_text[64] = "no bound on the rate";
    if (link.rate > 0)
        std::snprintf(rate_text, sizeof rate_text, "%.1f MB/s per connection", static_cast<double>(link.rate) / 1e6);
    std::printf("%d videos of %.1f MB over %d pages; every reply after %lld ms, %s\n", layout.videos(),
                static_cast<double>(layout.video_bytes) / 1e6, layout.pages,
                static_cast<long long>(link.latency.count()), rate_text);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> took(downloaders.size(), -1);
        for (size_t turn = 0; turn < downloaders.size(); ++turn) {
            const size_t runner = (static_cast<size_t>(round) + turn) % downloaders.size();
            took[runner] = downloaders[runner].run(base / "run" / "work");
            if (took[runner] < 0)
                std::fprintf(stderr, "%s failed: it did not end well, or a video is missing or cut\n",
                             downloaders[runner].name.c_str());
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
    print_summary(downloaders, reference, rounds);
    std::fflush(stdout);
    if (!parser.isSet(no_memory_option))
        measure_memory(variants, base);
    return 0;
}
