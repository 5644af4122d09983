/*
 * Splits the log area's plain text into lines and strips the clock time to get messages.
 */
#include "window_log.h"

#include "app.h"

#include <QTextEdit>

namespace feedgrab_test {

QStringList log_lines(const feedgrab::App &app)
{
    QStringList lines = app.GLineEdit_428->toPlainText().split(QLatin1Char('\n'));
    // A trailing line feed leaves one empty piece, which is no line.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QStringList log_messages(const feedgrab::App &app)
{
    // "12:34:56 one" becomes "one".
    QStringList messages;
    for (const QString &line : log_lines(app))
        messages << line.mid(9); // "HH:MM:SS "
    return messages;
}

} // namespace feedgrab_test
