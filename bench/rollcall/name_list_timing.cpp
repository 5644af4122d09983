// Writes names to Name.txt in a temporary folder through the path that `ombriva rollcall -o FILE` takes and through
// the window's run, in a fresh process so that the first run's time includes reading the lists, and estimates the
// same count with the plain draw that re-reads a list on every call.
//
//   build/release/bin/rollcall_name_list_timing [count] [folder]

#include "reference_draw.h"
#include "rollcall/name_list_writer.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char *what, long long count, double seconds, const std::filesystem::path &file)
{
    std::printf("%s: %lld names in %.3f s, %.1f million names a second (%.1f ns a name, %ju bytes)\n", what, count,
                seconds, static_cast<double>(count) / seconds / 1e6, seconds * 1e9 / static_cast<double>(count),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const long long count = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/rollcall-XXXXXX") : QString());
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "Name.txt";

    // The command line's path: a count, a seed, progress, a stop flag.
    std::atomic<bool> stop{false};
    long long progress_calls = 0;
    rollcall::NameListOptions options;
    options.seed = 1;
    options.stop = &stop;
    options.progress = [&](long long) { ++progress_calls; };
    auto start = Clock::now();
    const rollcall::NameListOutcome outcome = rollcall::write_name_list(file, count, options);
    const double command = seconds_since(start);
    if (outcome.end != rollcall::RunEnd::Completed) {
        std::fprintf(stderr, "the run failed: %s\n", outcome.error.toLocal8Bit().constData());
        return 1;
    }
    report("command path (write_name_list to a file, seeded, with progress)", count, command, file);

    // The window's worker: the count as typed, the picker's male names.
    start = Clock::now();
    if (rollcall::write_name_list(file, QString::number(count), rollcall::NameSource{}) !=
        rollcall::RunEnd::Completed) {
        std::fprintf(stderr, "the window's run failed\n");
        return 1;
    }
    report("window path (the worker's write_name_list)", count, seconds_since(start), file);

    // The plain draw: both lists read from their start for every name.
    constexpr int SAMPLE = 200;
    const auto &male = rosterpick::FILES.at("first:male");
    const auto &last = rosterpick::FILES.at("last");
    const auto plain_start = Clock::now();
    for (int i = 0; i < SAMPLE; ++i) {
        using rosterpick::capitalised, rosterpick::process_uniform, rosterpick::reference::name_at;
        const std::string name = capitalised(name_at(male, process_uniform() * rosterpick::DRAW_RANGE)) + ' ' +
                                 capitalised(name_at(last, process_uniform() * rosterpick::DRAW_RANGE));
        if (name.empty())
            return 1;
    }
    const double per_name = seconds_since(plain_start) / SAMPLE;
    std::printf("plain re-reading draw: %.2f ms a name over %d names; %lld names would take about %.0f s "
                "(%.1f h)\n",
                per_name * 1e3, SAMPLE, count, per_name * static_cast<double>(count),
                per_name * static_cast<double>(count) / 3600);
    return 0;
}
