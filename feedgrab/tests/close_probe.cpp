// A test program around the real feedgrab window: it trusts the given CA, talks to the
// given origin, starts a lookup at once (or, given "download", a download run), and
// closes its window when a line arrives on standard input.
// Usage: feedgrab_close_probe <origin> <ca-file> [download]

#include "feedgrab/window/app.h"

#include "httpsession/http_client.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>

#include <cstring>

#include <unistd.h>

int main(int argc, char **argv)
{
    const bool download = argc == 4 && std::strcmp(argv[3], "download") == 0;
    if (argc != 3 && !download)
        return 2;
    http::GlobalInit curl;
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    feedgrab::ServiceConfig config;
    config.origin = argv[1];
    config.client_options.ca_file = argv[2];
    return feedgrab::run_feedgrab(config, [download](QWidget &window, feedgrab::App &app) {
        if (download) {
            app.GButton_333->click();
        } else {
            app.GLineEdit_332->setText(QStringLiteral("3xprofile000001"));
            app.GLineEdit_932->setText(QStringLiteral("did"));
            app.GButton_701_command();
        }
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window] { window.close(); });
    });
}
