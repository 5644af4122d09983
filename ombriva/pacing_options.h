#pragma once

// The options that pace a feedgrab run: --sleep-requests SECONDS between the requests to the service, and
// --limit-rate RATE for the videos of the whole run together.

#include "ombriva/command_line.h"
#include "ombriva/option_table.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ombriva {

inline constexpr int MAX_SLEEP_REQUESTS_SECONDS = 3600;
// A TiB a second: more than any link, and far from what 64 bits hold.
inline constexpr std::int64_t MAX_LIMIT_RATE = std::int64_t{1} << 40;

// --sleep-requests SECONDS: the wait that sleep_requests_value gives, into gap.
CommandOption sleep_requests_option(std::chrono::milliseconds &gap);
// The wait that --sleep-requests gives, or a mistake of command: a number of seconds (a fraction
// allowed) from 0 to MAX_SLEEP_REQUESTS_SECONDS. where (see ConfigOrigins) goes before the mistake.
std::variant<std::chrono::milliseconds, Finished> sleep_requests_value(const QCommandLineParser &parser,
                                                                       const QCommandLineOption &option,
                                                                       const std::string &command,
                                                                       const std::string &where = {});

// --limit-rate RATE: the rate that limit_rate_value gives, into rate.
CommandOption limit_rate_option(std::int64_t &rate);
// The bytes a second that a RATE says: a number (a fraction allowed) with K, M or G after it for 1024,
// 1024 * 1024 or 1024 * 1024 * 1024 of them (upper or lower case), rounded to a whole byte; nothing for
// any other text, and for a rate under a byte or over MAX_LIMIT_RATE.
std::optional<std::int64_t> byte_rate(const QString &text);
// The rate that --limit-rate gives, or a mistake of command that names it. where goes before the mistake.
std::variant<std::int64_t, Finished> limit_rate_value(const QCommandLineParser &parser,
                                                      const QCommandLineOption &option, const std::string &command,
                                                      const std::string &where = {});

} // namespace ombriva
