#pragma once

// SIGINT and SIGTERM ask a run to end at once: the handler only records the signal.

#include <atomic>

namespace ombriva {

// The number of the first stop signal received, or 0.
std::atomic<int> &stop_signal();

// Installs the handlers for SIGINT and SIGTERM (no restart of interrupted calls).
void install_stop_handlers();

// The exit status of a run ended by signal: 128 + its number.
inline int signal_exit_status(int signal)
{
    return 128 + signal;
}

} // namespace ombriva
