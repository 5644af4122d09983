#pragma once

// The whole program but its process set-up: reads the command line, runs one subcommand and
// returns its exit status.

#include <QStringList>

#include <atomic>
#include <ostream>

namespace ombriva {

// arguments as the process received them, the program's name first. terminal: whether err is a
// terminal (the progress line is drawn only there). stop turns non-zero on a stop signal.
int run_ombriva(const QStringList &arguments, std::ostream &out, std::ostream &err, bool terminal,
                const std::atomic<int> &stop);

} // namespace ombriva
