#include "ombriva.h"
#include "stop_signal.h"

#include "console.h"
#include "http_client.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char **argv)
{
    ombriva::install_stop_handlers();
    http::GlobalInit curl;
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombriva"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIVA_VERSION));
    return ombriva::run_ombriva(QCoreApplication::arguments(), std::cout, std::cerr, ombriva::stderr_is_terminal(),
                                ombriva::stop_signal());
}
