// What one line of the activity log costs the UI thread in the real window (offscreen): the
// append, and the events after it that lay out and paint the log. The log is full, so every
// line also trims the first one, as in a download of many videos.
//
// Usage: feedgrab_log_line_bench [LINES]

#include "feedgrab/window/app.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int DEFAULT_LINES = 410; // what a download of 200 videos over ten pages logs
constexpr int ROUNDS = 5;

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_LINES;
    int qt_argc = 1;
    QApplication qt(qt_argc, argv);
    QWidget root;
    feedgrab::App app(&root);
    root.show();
    if (!QTest::qWaitForWindowExposed(&root))
        return 1;
    for (int i = 0; i < feedgrab::LOG_LINE_LIMIT; ++i)
        app._log(QStringLiteral("filling line %1").arg(i));
    QApplication::processEvents();

    for (int round = 1; round <= ROUNDS; ++round) {
        double appending = 0;
        const double start = thread_cpu_seconds();
        for (int i = 0; i < lines; ++i) {
            const QString number = QStringLiteral("%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
            const double before = thread_cpu_seconds();
            app._log(number + QStringLiteral("bench video ") + number + QStringLiteral(" 2views 1people like"));
            appending += thread_cpu_seconds() - before;
            QApplication::processEvents();
        }
        const double total = thread_cpu_seconds() - start;
        std::printf("round %d: %d lines, %.0f us of UI thread CPU a line (append and layout %.0f us, paint %.0f us)\n",
                    round, lines, total / lines * 1e6, appending / lines * 1e6, (total - appending) / lines * 1e6);
    }
    return 0;
}
