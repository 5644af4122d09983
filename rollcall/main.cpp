#include "rollcall_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    rollcall::RollcallWindow window;
    window.show();
    // The window's end waits for a worker that still writes.
    return app.exec();
}
