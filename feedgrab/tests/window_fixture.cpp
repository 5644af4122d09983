/*
 * Lets window tests read the log back as lines or bare messages, and keep events running until the
 * worker stops.
 */
#include "window_fixture.h"

#include "feedgrab/window/app.h"

#include <QTest>
#include <QTextEdit>

namespace feedgrab_test {

QStringList log_lines(const feedgrab::App &app)
{
    QStringList lines = app.GLineEdit_428->toPlainText().split(QLatin1Char('\n'));
    // A closing newline leaves an empty last piece, which is no log line.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QStringList log_messages(const feedgrab::App &app)
{
    QStringList messages;
    for (const QString &line : log_lines(app))
        messages << line.mid(9); // "HH:MM:SS "
    return messages;
}

bool wait_for_worker(const feedgrab::App &app)
{
    // False if the worker still runs after 20 seconds.
    return QTest::qWaitFor([&app] { return !app.worker_running(); }, 20000);
}

} // namespace feedgrab_test
