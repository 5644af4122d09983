// Draws each tool's window headless from the real widgets and saves it as a PNG, for the
// README: the downloader after a lookup and a download against a local stand-in of the
// service, the name list maker with a count typed in, the address lookup after a lookup
// against local services. Usage: ombriva_window_snapshots <output folder>

#include "addrlens/window/lookup_window.h"
#include "feedgrab/window/app.h"
#include "profile_mock.h"
#include "rollcall/window/rollcall_window.h"
#include "video_server.h"

#include "httpsession/http_client.h"
#include "loopback_server.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

using testsupport::LoopbackServer;

// Draws the widget into a pixmap through grab(), so nothing has to be on a real screen, and writes
// it as PNG whatever extension the name has. The path goes to stdout on success and to stderr on
// failure.
bool save(QWidget &window, const QDir &folder, const char *name)
{
    const QString file = folder.filePath(QString::fromLatin1(name));
    if (!window.grab().save(file, "PNG")) {
        std::cerr << "could not write " << file.toStdString() << "\n";
        return false;
    }
    std::cout << file.toStdString() << "\n";
    return true;
}

bool downloader(const QDir &out)
{
    // The video server runs first because every entry built below embeds one of its URLs. Both
    // servers are declared before the window and the app, so they are destroyed after them.
    feedgrab_test::VideoServer videos;
    videos.start();

    feedgrab_test::ProfileMock mock;
    // The view count is passed as JSON because the entries deliberately differ in type: 15230 is a
    // number, "2.1w" a string and the last one null.
    auto entry = [&](const std::string &id, const std::string &caption, const nlohmann::json &views) {
        return feedgrab_test::video_entry("Ann Lee", caption, videos.server.url("/v/" + id + ".mp4"), id, "1.2w",
                                          views);
    };
    mock.pages[""] =
        feedgrab_test::page_body(nlohmann::json::array({entry("3xa1b2c3d4e5f6g", "Morning walk by the river", 15230),
                                                        entry("3xh7i8j9k0l1m2n", "Rainy day: tea and books", "2.1w")}),
                                 "page2");
    // The two pages are chained: the first body carries "page2", the key this second one is stored
    // under, and the second carries "no_more".
    mock.pages["page2"] = feedgrab_test::page_body(
        nlohmann::json::array({entry("3xo3p4q5r6s7t8u", "Sunset over the hills", nullptr)}), "no_more");
    mock.start();

    QWidget root;
    feedgrab::App app(&root, mock.config());
    root.show();
    app.GLineEdit_332->setText(QStringLiteral("3xq8wmb2k5zd7uf"));
    app.GLineEdit_932->setText(QStringLiteral("web_did_0123456789abcdef"));
    QTest::mouseClick(root.findChild<QPushButton *>(QStringLiteral("GButton_701")), Qt::LeftButton);
    // An idle worker alone is not enough: the field must also have received text, which shows that
    // the lookup's result reached the widgets. After 20 seconds without both, no picture is taken.
    if (!QTest::qWaitFor([&] { return !app.worker_running() && !app.GLineEdit_508->text().isEmpty(); }, 20000))
        return false;
    QTest::mouseClick(app.GButton_333, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !app.worker_running(); }, 20000))
        return false;
    QTest::qWait(50); // the last lines handed over by the worker
    return save(root, out, "feedgrab.png");
}

// Types a count but never presses the button, so no run starts and Name.txt is not written; its
// path in the temporary folder is only a precaution.
bool name_list_maker(const QDir &out, const QDir &work)
{
    rollcall::RollcallWindow window(work.filePath(QStringLiteral("Name.txt")).toStdString());
    window.show();
    auto *entry = window.findChild<QLineEdit *>();
    if (entry == nullptr)
        return false;
    QTest::keyClicks(entry, QStringLiteral("1000"));
    return save(window, out, "rollcall.png");
}

bool address_lookup(const QDir &out)
{
    LoopbackServer echo(LoopbackServer::Scheme::Https);
    echo.get("/",
             [](const httplib::Request &, httplib::Response &res) { res.set_content("203.0.113.7", "text/plain"); });
    echo.start();
    LoopbackServer geolocation;
    geolocation.get("/json/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"status":"success","country":"United States","regionName":"California",)"
                        R"("city":"Mountain View","zip":"94043","lat":37.38605,"lon":-122.08385,)"
                        R"("timezone":"America/Los_Angeles","isp":"Example Networks",)"
                        R"("org":"Example Org","query":"203.0.113.7"})",
                        "application/json");
    });
    geolocation.start();

    std::ostringstream failures;
    // The throw-away CA's file goes along because the echo server's HTTPS certificate is signed by
    // that CA, which no system store knows.
    addrlens::LookupWindow window(echo.url("/"), geolocation.url("/json/"), {testsupport::throwaway_tls().ca_file},
                                  failures);
    window.show();
    auto *button = window.findChild<QPushButton *>(QStringLiteral("BTN"));
    if (button == nullptr)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    // Nothing waits between the click and this line, so the lookup has to be finished when
    // mouseClick returns. Any text in the failure stream prevents the picture from being saved.
    return failures.str().empty() && save(window, out, "addrlens.png");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: ombriva_window_snapshots <output folder>\n";
        return 2;
    }
    // The platform has to be set before QApplication is constructed, since the constructor loads
    // the platform plugin.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    http::GlobalInit curl;
    // Qt is told of one argument, the program's name, so it never interprets the output folder.
    // QApplication keeps a reference to this variable, which therefore has to outlive it.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    // Made absolute before the working directory changes below: "shots" given in /home/a stays
    // /home/a/shots instead of pointing into the temporary folder.
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    QTemporaryDir work;
    if (!out.exists() || !work.isValid())
        return 2;
    // The downloader writes Downloads/ into the working directory.
    QDir::setCurrent(work.path());
    // The first failure skips the remaining windows. The exit code is 1 for a failed picture and 2
    // for wrong usage or an unusable folder.
    const bool ok = downloader(out) && name_list_maker(out, QDir(work.path())) && address_lookup(out);
    return ok ? 0 : 1;
}
