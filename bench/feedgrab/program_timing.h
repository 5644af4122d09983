#pragma once

// Timing pieces that the download benches share: the clock, the median, the downloaders that
// every figure is held against (curl, aria2c), any other program timed with its peak memory,
// and the check that a downloader saved every video whole.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace feedgrab_bench {

double seconds_since(std::chrono::steady_clock::time_point start);

// Of the values that are not negative (a failed run counts -1); -1 when there are none.
double median(std::vector<double> values);

struct ProgramRun {
    std::chrono::steady_clock::time_point started; // as the program was started
    std::chrono::steady_clock::time_point ended;   // as it was seen to exit
    double seconds = -1;
    int exit_status = -1;    // -1 when the program did not start or did not exit by itself
    long peak_kib = -1;      // the program's peak resident size, when watched
    double cpu_seconds = -1; // user and system time of the program and the children it waited for
    long max_rss_kib = -1;   // the largest resident size of the program or of one such child
    // The most descriptors and threads the program held at once, read from /proc every few
    // milliseconds while it runs (a moment between two readings is missed).
    int most_descriptors = -1;
    int most_threads = -1;

    bool ok() const { return exit_status == 0; }
};

// Runs args[0] (looked up on PATH) with the environment and the entries "NAME=value" of
// environment put in, its stdout and stderr both into output. Its descriptors and threads are
// counted while it runs; with watch_peak, its peak resident size is read too.
ProgramRun run_program(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                       const std::filesystem::path &output, bool watch_peak = false);

// True when program is on PATH.
bool on_path(const std::string &program);

// One curl process fetching every URL into folder/<i>.mp4 (folder is made), one after the
// other, or with --parallel --parallel-max `parallel` when that is over 0; its config file is
// written beside folder. Seconds, or -1 when curl failed.
double time_curl(const std::vector<std::string> &urls, const std::filesystem::path &folder, const std::string &ca_file,
                 int parallel = 0);

// The same with the words of extra added, the whole run.
ProgramRun run_curl(const std::vector<std::string> &urls, const std::filesystem::path &folder,
                    const std::string &ca_file, int parallel, const std::vector<std::string> &extra = {});

// aria2c -j jobs fetching every URL into folder/<i>.mp4; its list is written beside folder.
// Seconds, or -1 when aria2c failed.
double time_aria2c(const std::vector<std::string> &urls, const std::filesystem::path &folder,
                   const std::string &ca_file, int jobs);
// The same with the words of extra added, the whole run.
ProgramRun run_aria2c(const std::vector<std::string> &urls, const std::filesystem::path &folder,
                      const std::string &ca_file, int jobs, const std::vector<std::string> &extra = {});

// True when folder holds exactly `count` files and nothing else, each of `bytes` bytes.
bool all_saved(const std::filesystem::path &folder, int count, std::int64_t bytes);

// Removes a run's files and waits until the disk has written back what is left to write, so
// that the next run starts on a quiet disk.
void remove_settled(const std::filesystem::path &path);

} // namespace feedgrab_bench
