// A test program around the real feedgrab window: it trusts the given CA, talks to the
// given origin, starts a lookup at once, and closes its window when a line arrives on
// standard input. Usage: feedgrab_close_probe <origin> <ca-file>

#include "app.h"

#include "http_client.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    http::GlobalInit curl;
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    feedgrab::ServiceConfig config;
    config.origin = argv[1];
    config.client_options.ca_file = argv[2];
    return feedgrab::run_feedgrab(config, [](QWidget &window, feedgrab::App &app) {
        app.GLineEdit_332->setText(QStringLiteral("3xprofile000001"));
        app.GLineEdit_932->setText(QStringLiteral("did"));
        app.GButton_701_command();
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window] { window.close(); });
    });
}
