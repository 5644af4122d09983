#include "ombriva/ombriva.h"
#include "ombriva/stop_signal.h"

#include "httpsession/http_client.h"
#include "ombriva/console.h"
#include "ombriva/output.h"
#include "ombriva/plain_text.h"
#include "stdstreams/standard_streams.h"

#include <QCoreApplication>

#include <iostream>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Of the memory allocator's pools, a few at most: by default each thread that allocates gets one of its
// own, and a run of feedgrab's 32 job threads then holds a megabyte more that no job uses.
constexpr int MOST_ALLOCATOR_POOLS = 4;

} // namespace

int main(int argc, char **argv)
{
    // Before anything opens a file (the stop's pipe, Qt, libcurl): a closed stdout or stderr is never written to,
    // and the command says so on the other one and ends with 1 (see Console::checked).
    const stdstreams::ClosedStreams closed = stdstreams::take_closed_streams();
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, MOST_ALLOCATOR_POOLS);
#endif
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
    ombriva::DescriptorBuffer out_buffer(closed.out ? -1 : STDOUT_FILENO, stop.wake_descriptor());
    ombriva::DescriptorBuffer err_buffer(closed.err ? -1 : STDERR_FILENO, stop.wake_descriptor());
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
#endif
    // Nothing is written to a stream that was closed, and its failure is known before any write.
    if (closed.out)
        out.setstate(std::ios::badbit);
    if (closed.err)
        err.setstate(std::ios::badbit);
    const int status = ombriva::run_ombriva(arguments, out, err, ombriva::stderr_is_terminal(), stop);
    watcher.reset();
    if (stop.requested())
        ombriva::end_by_signal(stop.signal());
    return status;
}
