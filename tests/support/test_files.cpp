/*
 * Reads, writes and lists files for tests, and looks through /proc at what another process has
 * open. Listing and the /proc search take error codes instead of throwing, since the folders they
 * walk can change under them. HeldFiles builds on write_file and keeps descriptors whose locks
 * last as long as it does.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> files_below(const fs::path &root)
{
    std::vector<std::string> files;
    std::error_code error;
    // A run under way adds and removes files while they are listed: one that went meanwhile is left out.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code gone;
        if (it->is_regular_file(gone))
            files.push_back(it->path().lexically_relative(root).generic_string());
    }
    // Directory iteration has no set order, so sorting lets tests compare whole lists.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::uintmax_t> size_of_file_open_in(long long pid, const fs::path &folder)
{
    std::error_code error;
    // The links in /proc hold resolved paths, so a folder reached through a symlink would never
    // match unresolved.
    const fs::path real_folder = fs::canonical(folder, error);
    if (error)
        return std::nullopt;
    const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
    for (fs::directory_iterator it(descriptors, error), end; !error && it != end; it.increment(error)) {
        // A file without a name yet reads as "<folder>/#<inode> (deleted)".
        std::error_code ignored;
        const fs::path target = fs::read_symlink(it->path(), ignored);
        if (ignored || target.parent_path() != real_folder)
            continue;
        // Asks through the descriptor's link, not target, which names nothing on disk when the
        // file has no name.
        const std::uintmax_t size = fs::file_size(it->path(), ignored);
        if (!ignored)
            return size;
    }
    return std::nullopt;
}

HeldFiles::HeldFiles(const std::vector<fs::path> &paths)
{
    for (const fs::path &path : paths) {
        write_file(path, "a live run's");
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        // Without LOCK_NB this waits while another open file holds the lock.
        EXPECT_EQ(::flock(fd, LOCK_EX), 0) << path;
        m_fds.push_back(fd);
    }
}

HeldFiles::~HeldFiles()
{
    for (const int fd : m_fds)
        ::close(fd);
}

} // namespace testsupport
