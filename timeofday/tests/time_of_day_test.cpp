/*
 * Checks the "HH:MM:SS" form, with fixed moments for at() and a pattern for now(), whose value
 * cannot be known beforehand.
 */
#include "timeofday/time_of_day.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

namespace {

// Built in local time, so the expected strings do not depend on the machine's time zone.
qint64 local_moment(int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second, msec)).toMSecsSinceEpoch();
}

TEST(TimeOfDay, IsTheLocalTimeIn24HoursWithTwoDigitsEachAndNoFraction)
{
    // 999 ms is cut off; rounding would give 07:08:10.
    EXPECT_EQ(timeofday::at(local_moment(7, 8, 9, 999)), "07:08:09");
    EXPECT_EQ(timeofday::at(local_moment(23, 59, 0, 0)), "23:59:00");
    EXPECT_EQ(timeofday::at(local_moment(0, 0, 0, 0)), "00:00:00");
}

TEST(TimeOfDay, NowHasTheSameForm)
{
    static const QRegularExpression form(QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"));
    EXPECT_TRUE(form.match(timeofday::now()).hasMatch()) << timeofday::now().toStdString();
}

} // namespace
