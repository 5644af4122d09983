#pragma once

// The download of one feed page: what a download run does with each page that has entries.

#include "http_client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace feedgrab {

// The state of one download run that lives across its pages.
struct DownloadRun {
    std::function<void(const std::string &)> log; // hands one line to the activity log
    const std::atomic<bool> *status_download = nullptr; // false asks the run to stop
    std::filesystem::path working_dir; // Downloads/ is made below it
    http::ClientOptions client_options; // for the plain client that fetches the videos
    int page_number = 0; // of the page being handled, from 1
    int entry_count = 0; // entries of the run so far, over all its pages
};

// Called in a download run for each page whose feeds array is not empty.
void download_page(const nlohmann::json &feeds, DownloadRun &run);

} // namespace feedgrab
