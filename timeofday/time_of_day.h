#pragma once

// The local time of day as "HH:MM:SS", 24-hour, that the tools' log lines begin with.

#include <QString>
#include <QtGlobal>

namespace timeofday {

// Now.
QString now();
// At a moment in ms since the epoch.
QString at(qint64 msecs_since_epoch);

} // namespace timeofday
