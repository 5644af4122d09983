#include "ombriva.h"
#include "stop_signal.h"

#include "console.h"
#include "http_client.h"

#include <QCoreApplication>

#include <iostream>
#include <string_view>

int main(int argc, char **argv)
{
    // feedgrab and rollcall end their runs themselves on a stop signal, so that no cut file stays;
    // anything else may simply be ended by it.
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "feedgrab" || command == "rollcall")
        ombriva::install_stop_handlers();
    http::GlobalInit curl;
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombriva"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIVA_VERSION));
    return ombriva::run_ombriva(QCoreApplication::arguments(), std::cout, std::cerr, ombriva::stderr_is_terminal(),
                                ombriva::stop_signal());
}
