#pragma once

// Timing pieces that the download benches share: the clock, the median, and one curl process
// fetching a list of addresses, which every figure is held against.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace feedgrab_bench {

double seconds_since(std::chrono::steady_clock::time_point start);

double median(std::vector<double> values);

// One curl process fetching every URL in turn into folder/<i>.mp4 (folder is made); returns
// seconds, or -1 when curl failed. Its config file is written beside folder.
double time_curl(const std::vector<std::string> &urls, const std::filesystem::path &folder, const std::string &ca_file);

} // namespace feedgrab_bench
