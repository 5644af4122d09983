#pragma once

// What the window tests read back from an App and wait for.

#include <QStringList>

namespace feedgrab {
class App;
}

namespace feedgrab_test {

// The lines of the log area, clock time included.
QStringList log_lines(const feedgrab::App &app);
// The messages, without their clock time.
QStringList log_messages(const feedgrab::App &app);
// Runs the event loop until the App's worker has ended, for up to 20 seconds; false when
// it is still running then.
bool wait_for_worker(const feedgrab::App &app);

} // namespace feedgrab_test
