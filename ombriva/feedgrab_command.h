#pragma once

// ombriva feedgrab PROFILE_ID --did DEVICE_ID [--dir DIR] [--skip-existing] [--timeout SECONDS] [-q]:
// what a lookup followed by "Download" does in the window.

#include "command_line.h"
#include "console.h"
#include "stop_signal.h"

#include "service_config.h"

#include <QStringList>

#include <filesystem>
#include <string>

namespace ombriva {

struct FeedgrabOptions {
    std::string profile_id;
    std::string device_id;
    std::filesystem::path dir; // Downloads/ is made below it, and dir too when it is missing
    bool skip_existing = false;
    bool quiet = false;
    // --timeout moves its request_timeout; OMBRIVA_FEEDGRAB_ORIGIN and OMBRIVA_CA_FILE move the
    // rest, for tests only.
    feedgrab::ServiceConfig service;
};

// The words after "feedgrab".
Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args);

// True for the lines of the log that report how a run goes (the steps, each entry, each saved
// video); every other line is an error or a warning.
bool ordinary_log_line(const std::string &line);

// 0 when every entry was saved or skipped, 1 when one failed, 3 when the service could not be read
// at all, 128 + the signal once stop was asked. The log's ordinary lines go to the console's
// messages, all others to its errors.
int run_feedgrab(const FeedgrabOptions &options, Console &console, Stop &stop);

} // namespace ombriva
