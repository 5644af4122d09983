#pragma once

// ombriva rollcall COUNT: COUNT full names, one a line, drawn as the window draws them.

#include "ombriva/command_line.h"
#include "ombriva/console.h"
#include "ombriva/option_table.h"
#include "ombriva/stop_signal.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace ombriva {

struct RollcallOptions {
    long long count = 0;
    std::string file;                  // the system's bytes; empty or "-": stdout
    std::optional<std::uint64_t> seed; // none: seeded from the system
    std::string gender = "male";
    bool quiet = false;
};

// The words of "ombriva rollcall": its options' reads write into options.
Command rollcall_command(RollcallOptions &options);

// The words after "rollcall"; note, when given, gets the note for stderr that the reading of the config file
// left (see parse_words).
Parsed<RollcallOptions> parse_rollcall(const QStringList &args, std::string *note = nullptr);

// Exit status 0, 1 when the names could not be drawn or written (an earlier FILE stays as it was),
// or 128 + the signal once stop was asked.
int run_rollcall(const RollcallOptions &options, Console &console, std::ostream &out, Stop &stop);

} // namespace ombriva
