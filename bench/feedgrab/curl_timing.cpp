/*
 * Times downloads by spawning curl on a generated config file and waiting for its exit, so process
 * start-up counts in the figure.
 */
#include "curl_timing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace feedgrab_bench {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy. values must not be empty; an even count gives the upper middle, so {1, 2, 3,
// 4} gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double time_curl(const std::vector<std::string> &urls, const fs::path &folder, const std::string &ca_file)
{
    fs::create_directories(folder);
    const fs::path config = folder.parent_path() / "curl.cfg";
    {
        // The inner block closes the file, which flushes it before curl reads it.
        std::ofstream out(config);
        for (size_t i = 0; i < urls.size(); ++i)
            out << "url = \"" << urls[i] << "\"\noutput = \"" << (folder / (std::to_string(i) + ".mp4")).string()
                << "\"\n";
    }
    const std::string config_text = config.string();
    // These pointers borrow from ca_file and config_text, which must outlive the spawn; nullptr
    // ends the list.
    std::vector<const char *> args = {"curl",          "--silent", "--show-error",      "--fail", "--cacert",
                                      ca_file.c_str(), "--config", config_text.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    bool ok = posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char *const *>(args.data()), environ) == 0;
    int status = 0;
    // Waits only if the spawn worked; death by a signal counts as failure too.
    ok = ok && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double took = seconds_since(start);
    return ok ? took : -1;
}

} // namespace feedgrab_bench
