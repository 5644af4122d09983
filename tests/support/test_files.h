#pragma once

// Files that tests write and read back.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

std::string read_file(const std::filesystem::path &path);
// Makes the missing parent folders first.
void write_file(const std::filesystem::path &path, const std::string &content);
// Every regular file below root, as paths relative to it with slashes, sorted.
std::vector<std::string> files_below(const std::filesystem::path &root);

} // namespace testsupport
