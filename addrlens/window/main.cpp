#include "addrlens/window/lookup_window.h"

#include "desktop/desktop_identity.h"
#include "httpsession/http_client.h"
#include "stdstreams/standard_streams.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before anything opens a file: no file of the window's own takes the place of a closed stdout or stderr.
    stdstreams::take_closed_streams();
    http::GlobalInit curl;
    // The program takes no arguments: the toolkit sees only the program's name.
    int toolkit_argc = argc > 0 ? 1 : 0;
    QApplication app(toolkit_argc, argv);
    desktop_identity::identify(QStringLiteral("addrlens"));
    addrlens::LookupWindow window;
    window.show();
    return app.exec();
}
