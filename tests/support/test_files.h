#pragma once

// Files that tests write and read back, and files held as a live run holds its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

std::string read_file(const std::filesystem::path &path);
// Makes the missing parent folders first.
void write_file(const std::filesystem::path &path, const std::string &content);
// Every regular file below root, as paths relative to it with slashes, sorted.
std::vector<std::string> files_below(const std::filesystem::path &root);
// The size of a file that the process pid holds open for writing in folder, with a name there or
// none yet; nothing when it holds none (Linux only: read from /proc).
std::optional<std::uintmax_t> size_of_file_open_in(long long pid, const std::filesystem::path &folder);

// Files that a live run holds, as a run holds its temporary files: written ("a live run's"), open and locked for
// as long as the object lives.
class HeldFiles {
public:
    explicit HeldFiles(const std::vector<std::filesystem::path> &paths);
    ~HeldFiles();
    HeldFiles(const HeldFiles &) = delete;
    HeldFiles &operator=(const HeldFiles &) = delete;

private:
    std::vector<int> m_fds;
};

} // namespace testsupport
