#pragma once

// ombriva feedgrab PROFILE_ID --did DEVICE_ID [--dir DIR] [--skip-existing]: what a lookup followed by
// "Download" does in the window.

#include "command_line.h"
#include "console.h"

#include "service_config.h"

#include <QStringList>

#include <atomic>
#include <filesystem>
#include <string>

namespace ombriva {

struct FeedgrabOptions {
    std::string profile_id;
    std::string device_id;
    std::filesystem::path dir; // Downloads/ is made below it
    bool skip_existing = false;
    feedgrab::ServiceConfig service; // OMBRIVA_FEEDGRAB_ORIGIN and OMBRIVA_CA_FILE move it, for tests only
};

// The words after "feedgrab".
Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args);

// 0 when every entry was saved or skipped, 1 when one failed, 3 when the service could not be read
// at all, 128 + the signal when stop turned non-zero.
int run_feedgrab(const FeedgrabOptions &options, Console &console, const std::atomic<int> &stop);

} // namespace ombriva
