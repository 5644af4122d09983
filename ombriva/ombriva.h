#pragma once

// The whole program but its process set-up: reads the command line, runs one subcommand and
// returns its exit status.

#include "ombriva/stop_signal.h"

#include <QStringList>

#include <ostream>

namespace ombriva {

// arguments as the process received them (see word_from_system), the program's name first.
// terminal: whether err is a terminal (the progress line is drawn only there). stop is asked for
// by a stop signal.
int run_ombriva(const QStringList &arguments, std::ostream &out, std::ostream &err, bool terminal, Stop &stop);

} // namespace ombriva
