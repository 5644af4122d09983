#pragma once

// The activity log of a window as the tests read it back from the text area.

#include <QStringList>

namespace feedgrab {
class App;
}

namespace feedgrab_test {

// The lines of the log area, clock time included.
QStringList log_lines(const feedgrab::App &app);
// The messages, without their clock time.
QStringList log_messages(const feedgrab::App &app);

} // namespace feedgrab_test
