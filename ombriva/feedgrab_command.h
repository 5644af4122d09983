#pragma once

// ombriva feedgrab PROFILE_ID... --did DEVICE_ID: what a lookup followed by "Download" does in the window, for
// each profile one after the other, several videos at once.

#include "ombriva/command_line.h"
#include "ombriva/console.h"
#include "ombriva/option_table.h"
#include "ombriva/stop_signal.h"

#include "feedgrab/download/download_options.h"
#include "feedgrab/service/service_config.h"

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombriva {

inline constexpr int DEFAULT_JOBS = 4;
inline constexpr int DEFAULT_RETRIES = 3;
inline constexpr int MAX_RETRIES = 100;
inline constexpr int MAX_DOWNLOADS_LIMIT = 1'000'000;
// The status of a run that --max-downloads ended, nothing having failed: more videos may wait.
inline constexpr int EXIT_MAX_DOWNLOADS = 101;
// A list of profiles is a few KB; a longer --batch file is refused.
inline constexpr std::size_t MAX_BATCH_BYTES = std::size_t{16} * 1024 * 1024;
// The did cookie's value when no option gives it.
inline constexpr const char *DID_VARIABLE = "OMBRIVA_DID";
// A did cookie is a few dozen bytes; a --did-file is read up to this, its first line taken.
inline constexpr std::size_t MAX_DID_FILE_BYTES = std::size_t{64} * 1024;
// A browser's whole cookie file is a few MB at most.
inline constexpr std::size_t MAX_COOKIE_FILE_BYTES = std::size_t{16} * 1024 * 1024;

struct FeedgrabOptions {
    std::vector<std::string> profile_ids; // the words, then the lines of --batch, each once
    std::vector<std::string> notes;       // lines for stderr before the run, unless quiet
    std::string device_id;
    // What feedgrab_command's options set (a test shortens the retries' waits).
    feedgrab::DownloadOptions download{
        .jobs = DEFAULT_JOBS,
        .resume = true,
        .retry = {.retries = DEFAULT_RETRIES},
        .file_dates = true,
    };
    bool quiet = false;
    bool json = false; // events on stdout, one JSON object a line, instead of the log lines
    // --exec: the words of the command run after each saved video, split once; empty: none. Its time limit,
    // zero for none.
    std::vector<std::string> exec_words;
    std::chrono::milliseconds exec_timeout{0};
    // The bytes a second of all the run's videos together; 0: no limit.
    std::int64_t limit_rate = 0;
    // Its request_timeout and proxy from the options; OMBRIVA_FEEDGRAB_ORIGIN and OMBRIVA_CA_FILE move
    // the rest, for tests only.
    feedgrab::ServiceConfig service;
};

// The words of "ombriva feedgrab": its options' reads write into options. The profiles (the words and
// --batch) and the did cookie (--did, --did-file or --cookies) are read by parse_feedgrab, before them.
Command feedgrab_command(FeedgrabOptions &options);

// The words after "feedgrab". A --batch file is read here: a line that is no profile ID is a mistake.
// note, when given, gets the note for stderr that the reading of the config file left (see parse_words).
Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args, std::string *note = nullptr);

// The profile IDs of a --batch file: one a line, blanks around it and a CR before the line feed left
// out, blank lines and lines that start with '#' skipped, a UTF-8 byte-order mark at its start dropped.
// A line may be a profile's address on service_host (see profile_of_word): a note for notes says which ID it
// gave. A mistake names the line.
std::variant<std::vector<std::string>, Finished> batch_profiles(const std::string &text, const std::string &name,
                                                                const std::string &service_host,
                                                                std::vector<std::string> &notes);

// The exit status of one profile's run: 0 when every entry was saved or skipped, 1 when one failed or
// the walk broke off after some, 3 when the service could not be read at all, EXIT_MAX_DOWNLOADS when
// --max-downloads ended it and nothing failed.
// Of several, the worst counts: 3 over 1 over 101 over 0.
int worst_status(int a, int b);

// What a test puts in place of the run's own ways.
struct FeedgrabSeams {
    // How the walk waits before a request to the service (see feedgrab::RunSinks::wait_before_request).
    std::function<bool(std::chrono::milliseconds gap)> wait_before_request;
    // The clock of --limit-rate.
    http::RateLimit::Now rate_clock = http::RateLimit::Clock::now;
};

// Each profile in turn; the status of the worst of them (see worst_status), or 128 + the signal once a
// stop was asked. The log's ordinary lines go to the console's messages, its warnings and errors to its
// errors; with several profiles a table of them ends the run.
int run_feedgrab(const FeedgrabOptions &options, Console &console, Stop &stop, const FeedgrabSeams &seams = {});

} // namespace ombriva
