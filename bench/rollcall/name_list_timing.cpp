// Writes 1,000,000 names to Name.txt in a temporary folder, in a fresh process so that the time includes
// reading the lists, and estimates the same count with the plain draw that re-reads a list on every call.
//
//   build/release/bin/rollcall_name_list_timing [count]

#include "name_list_run.h"
#include "reference_draw.h"
#include "rosterpick.h"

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

} // namespace

int main(int argc, char **argv)
{
    const long long count = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "Name.txt";

    const auto start = Clock::now();
    const auto end =
        rollcall::write_name_list(file, QString::number(count), [] { return rosterpick::get_full_name("male"); });
    const double indexed = seconds_since(start);
    if (end != rollcall::RunEnd::Completed) {
        std::fprintf(stderr, "the run failed\n");
        return 1;
    }
    std::printf("indexed picker: %lld names to Name.txt in %.3f s (%.0f ns a name, %ju bytes)\n", count, indexed,
                indexed * 1e9 / static_cast<double>(count),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));

    // The plain draw: both lists read from their start for every name.
    constexpr int kSample = 200;
    const auto &male = rosterpick::FILES.at("first:male");
    const auto &last = rosterpick::FILES.at("last");
    const auto plainStart = Clock::now();
    for (int i = 0; i < kSample; ++i) {
        using rosterpick::capitalised, rosterpick::process_uniform, rosterpick::reference::name_at;
        const std::string name = capitalised(name_at(male, process_uniform() * 90)) + ' ' +
                                 capitalised(name_at(last, process_uniform() * 90));
        if (name.empty())
            return 1;
    }
    const double perName = seconds_since(plainStart) / kSample;
    std::printf("plain re-reading draw: %.2f ms a name over %d names; %lld names would take about %.0f s "
                "(%.1f h)\n",
                perName * 1e3, kSample, count, perName * static_cast<double>(count),
                perName * static_cast<double>(count) / 3600);
    return 0;
}
