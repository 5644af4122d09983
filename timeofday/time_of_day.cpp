/*
 * Formats the present time or a given moment through one shared pattern, so that both read alike.
 */
#include "time_of_day.h"

#include <QDateTime>
#include <QTime>

namespace timeofday {

namespace {

const QString FORMAT = QStringLiteral("HH:mm:ss");

} // namespace

QString now()
{
    return QTime::currentTime().toString(FORMAT);
}

QString at(qint64 msecs_since_epoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecs_since_epoch).time().toString(FORMAT);
}

} // namespace timeofday
