/*
 * Starts a program, measures what it costs, and offers the helpers a bench needs around such a
 * run. The curl and aria2c functions write a list file, build an argument list and hand it to
 * run_program, and the time_ variants reduce the resulting record to seconds or -1. While the
 * program runs, a reader thread samples /proc into a Census that the main thread reads only after
 * joining it. Figures the program never yielded stay at -1, which median later drops.
 */
#include "program_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace feedgrab_bench {

namespace {

// How often the peak resident size of a watched program is read, and its descriptors and threads
// counted otherwise.
constexpr std::chrono::milliseconds PEAK_READ_INTERVAL{2};
constexpr std::chrono::milliseconds COUNT_INTERVAL{10};

// The most of what a running program held, read from /proc; each -1 until read.
struct Census {
    long peak_kib = -1;
    int descriptors = -1;
    int threads = -1;

    // Called again and again by the reader thread; each call can only raise the figures, so they
    // end as the highest seen. A process that has already gone leaves them as they were, since the
    // file then yields no lines.
    void read(pid_t pid)
    {
        const fs::path proc = "/proc/" + std::to_string(pid);
        std::ifstream status(proc / "status");
        std::string line;
        while (std::getline(status, line)) {
            // The number follows the label after blanks, which stol skips, and it stops at the
            // unit: "VmHWM:   5120 kB" gives 5120.
            if (line.starts_with("VmHWM:"))
                peak_kib = std::max(peak_kib, std::stol(line.substr(6)));
            else if (line.starts_with("Threads:"))
                threads = std::max(threads, std::stoi(line.substr(8)));
        }
        std::error_code error;
        int open = 0;
        // The iterator takes an error code at each step because the program may end in mid-scan;
        // the broken count is then dropped below instead of throwing out of the thread.
        for (fs::directory_iterator fd(proc / "fd", error), end; !error && fd != end; fd.increment(error))
            ++open;
        if (!error && open > 0)
            descriptors = std::max(descriptors, open);
    }
};

// This process's environment with the entries of `added` in place of those of the same name.
std::vector<std::string> environment_with(const std::vector<std::string> &added)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so that an added "PATH=/x" replaces PATH but not PATHEXT.
        const std::string name = text.substr(0, text.find('=') + 1);
        if (std::none_of(added.begin(), added.end(), [&](const std::string &a) { return a.starts_with(name); }))
            entries.push_back(text);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

// The pointers lead into the strings of texts, so texts must outlive the result and stay unchanged
// while it is in use. The closing null is what marks the end of the list for exec.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    result.reserve(texts.size() + 1);
    for (std::string &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    // Failed runs go first, or their -1 would sort to the front and pull the median down.
    std::erase_if(values, [](double value) { return value < 0; });
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // With an even number of values this is the upper of the two middle ones: for 1, 2, 3, 4 the
    // index is 2 and the result 3.
    return values[values.size() / 2];
}

ProgramRun run_program(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                       const fs::path &output, bool watch_peak)
{
    // Copies are taken because the spawn call wants pointers to writable characters, which the
    // const arguments cannot give.
    std::vector<std::string> arguments = args;
    std::vector<std::string> variables = environment_with(environment);
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they were added: stdout has to be the output file before stderr
    // is made a duplicate of it. Sharing one open file, both streams also share its write position
    // and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    ProgramRun run;
    run.started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The record goes back with its defaults, so exit_status is -1 and ok() is false.
    if (!spawned)
        return run;
    Census census;
    std::atomic<bool> exited{false};
    std::thread reader([&] {
        const std::chrono::milliseconds interval = watch_peak ? PEAK_READ_INTERVAL : COUNT_INTERVAL;
        // The peak only grows, so the last reading before the program ends holds it.
        while (!exited.load()) {
            census.read(pid);
            std::this_thread::sleep_for(interval);
        }
    });
    // The program is reaped only once the reader has stopped, so that its number cannot be another's.
    siginfo_t exit_info{};
    // WNOWAIT reports the exit but leaves the process unreaped for wait4 below; a wait broken off
    // by a signal is taken up again.
    while (waitid(P_PID, static_cast<id_t>(pid), &exit_info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // Taken before the join, so the reader's last sleep of up to 10 ms is not counted in the
    // program's time.
    run.ended = std::chrono::steady_clock::now();
    exited = true;
    // After the join nothing else touches census, so it can be read below without a lock.
    reader.join();
    int status = 0;
    rusage usage{};
    // This call reaps the process and brings its resource usage, which waitid did not ask for.
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(run.ended - run.started).count();
    if (watch_peak)
        run.peak_kib = census.peak_kib;
    run.most_descriptors = census.descriptors;
    run.most_threads = census.threads;
    const auto seconds_of = [](const timeval &time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    run.max_rss_kib = usage.ru_maxrss;
    // A program ended by a signal has no exit status of its own and counts as -1, hence as failed.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t from = 0;
    while (from <= folders.size()) {
        // Without a further colon find returns npos, and min turns that into the end of the text.
        // For "/bin:/usr/bin" (13 characters) the pieces are 0 to 4 and 5 to 13; from then becomes
        // 14 and the loop ends.
        const size_t to = std::min(folders.find(':', from), folders.size());
        const fs::path candidate = fs::path(folders.substr(from, to - from)) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

double time_curl(const std::vector<std::string> &urls, const fs::path &folder, const std::string &ca_file, int parallel)
{
    const ProgramRun run = run_curl(urls, folder, ca_file, parallel);
    return run.ok() ? run.seconds : -1;
}

ProgramRun run_curl(const std::vector<std::string> &urls, const fs::path &folder, const std::string &ca_file,
                    int parallel, const std::vector<std::string> &extra)
{
    fs::create_directories(folder);
    const fs::path config = folder.parent_path() / "curl.cfg";
    {
        // The inner scope closes the file, and so writes it out, before curl is started to read
        // it.
        std::ofstream out(config);
        // Each url line is paired with the output line after it, so the file number is the URL's
        // position in urls.
        for (size_t i = 0; i < urls.size(); ++i)
            out << "url = \"" << urls[i] << "\"\noutput = \"" << (folder / (std::to_string(i) + ".mp4")).string()
                << "\"\n";
    }
    std::vector<std::string> args = {"curl",     "--silent", "--show-error", "--fail",
                                     "--cacert", ca_file,    "--config",     config.string()};
    if (parallel > 0)
        args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, {}, folder.parent_path() / "curl.log");
}

double time_aria2c(const std::vector<std::string> &urls, const fs::path &folder, const std::string &ca_file, int jobs)
{
    const ProgramRun run = run_aria2c(urls, folder, ca_file, jobs);
    return run.ok() ? run.seconds : -1;
}

ProgramRun run_aria2c(const std::vector<std::string> &urls, const fs::path &folder, const std::string &ca_file,
                      int jobs, const std::vector<std::string> &extra)
{
    fs::create_directories(folder);
    const fs::path list = folder.parent_path() / "aria2c.list";
    {
        std::ofstream out(list);
        // The indented line is an option of the URL above it; without the leading blanks aria2c
        // would take it for another URL.
        for (size_t i = 0; i < urls.size(); ++i)
            out << urls[i] << "\n  out=" << i << ".mp4\n";
    }
    std::vector<std::string> args = {"aria2c",
                                     "--quiet=true",
                                     "-j",
                                     std::to_string(jobs),
                                     "--ca-certificate=" + ca_file,
                                     "--dir=" + folder.string(),
                                     "--input-file=" + list.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, {}, folder.parent_path() / "aria2c.log");
}

bool all_saved(const fs::path &folder, int count, std::int64_t bytes)
{
    std::error_code error;
    int found = 0;
    // A folder that cannot be opened gives an empty loop and sets error, so the result is false
    // even for a count of 0.
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.file_size() != static_cast<std::uintmax_t>(bytes))
            return false;
        ++found;
    }
    return !error && found == count;
}

void remove_settled(const fs::path &path)
{
    std::error_code ignored;
    // The error is dropped, so a path that does not exist is no obstacle.
    fs::remove_all(path, ignored);
    sync();
}

} // namespace feedgrab_bench
