#include "ombriva.h"
#include "stop_signal.h"

#include "console.h"
#include "http_client.h"
#include "output.h"
#include "plain_text.h"

#include <QCoreApplication>

#include <iostream>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
    // feedgrab and rollcall end their runs themselves on a stop signal, so that no cut file and no
    // temporary file stays, and then end by that signal; anything else is simply ended by it.
    const std::string_view command = argc > 1 ? argv[1] : "";
    std::optional<ombriva::StopWatcher> watcher;
    if (command == "feedgrab" || command == "rollcall")
        watcher.emplace();
    ombriva::Stop &stop = ombriva::process_stop();
    http::GlobalInit curl;
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombriva"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIVA_VERSION));

#ifdef _WIN32
    const QStringList arguments = QCoreApplication::arguments();
    std::ostream &out = std::cout;
    std::ostream &err = std::cerr;
#else
    // The words as the system's bytes: Qt's own list turns bytes that are not UTF-8 into U+FFFD.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(ombriva::word_from_system(argv[i]));
    ombriva::DescriptorBuffer out_buffer(STDOUT_FILENO, stop.wake_descriptor());
    ombriva::DescriptorBuffer err_buffer(STDERR_FILENO, stop.wake_descriptor());
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
#endif
    const int status = ombriva::run_ombriva(arguments, out, err, ombriva::stderr_is_terminal(), stop);
    watcher.reset();
    if (stop.requested())
        ombriva::end_by_signal(stop.signal());
    return status;
}
