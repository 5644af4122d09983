#include "feedgrab/window/app.h"

#include "desktop/desktop_identity.h"
#include "httpsession/http_client.h"
#include "stdstreams/standard_streams.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before anything opens a file: no file of the window's own takes the place of a closed stdout or stderr.
    stdstreams::take_closed_streams();
    http::GlobalInit curl; // before any thread starts
    // The program takes no arguments, not even the toolkit's own.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication application(qt_argc, argv);
    desktop_identity::identify(QStringLiteral("feedgrab"));
    return feedgrab::run_feedgrab();
}
