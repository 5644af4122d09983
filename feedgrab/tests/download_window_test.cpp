// Download runs through the real window: its buttons, the service stand-in and a video
// server, in a working directory of the test's own.

#include "feedgrab/service/service_protocol.h"
#include "feedgrab/window/app.h"
#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using feedgrab::App;
using feedgrab_test::feed_entry;
using feedgrab_test::log_messages;
using feedgrab_test::page_body;
using feedgrab_test::wait_for_worker;
using nlohmann::json;
using testing::ElementsAre;
using testsupport::files_below;
using testsupport::read_file;

namespace fs = std::filesystem;

namespace {

// Held as a std::string so that expected lines can be joined with +, as in "Error:HTTP status 403"
// + HINT.
const std::string HINT = feedgrab::FAILURE_HINT;

class DownloadWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with an app that was never made.
        ASSERT_TRUE(work.isValid());
        previous_dir = QDir::currentPath();
        // downloads() expects the files in Downloads below work, so the process moves there before
        // the window is opened.
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        videos.start();
    }

    void TearDown() override
    {
        // A test that failed early can leave a worker waiting on a reply. Stopping the servers
        // first ends that wait before the window goes; in the usual case the window goes first and
        // the servers after it.
        if (app && app->worker_running()) {
            videos.server.stop(); // cuts held replies short
            mock.server.stop();
        }
        app.reset();
        videos.server.stop();
        mock.server.stop();
        // Has to happen before work is destroyed, because its destructor removes the directory,
        // which should no longer be the current one by then.
        QDir::setCurrent(previous_dir);
    }

    // An entry of "Ann Lee" whose video lies at path on the video server.
    json video(const std::string &id, const std::string &path) const
    {
        return feed_entry("Ann Lee", id, videos.server.url(path));
    }

    // Call it after mock.pages is filled, as the tests here do. The grace replaces the one in the
    // mock's config; a test that waits for the grace to run out passes a short one.
    void open(std::chrono::milliseconds stop_grace = feedgrab::STOP_GRACE)
    {
        mock.start();
        feedgrab::ServiceConfig config = mock.config();
        config.stop_grace = stop_grace;
        app = std::make_unique<App>(&root, config);
        root.show();
    }

    // Searches the whole tree below root by object name and gives nullptr if no QPushButton has
    // that name, so a renamed widget shows up as a failed click.
    QPushButton *button(const char *name) const { return root.findChild<QPushButton *>(QString::fromLatin1(name)); }

    // Both entries typed, "Get Profile" pressed, and the lookup waited for.
    void get_profile()
    {
        QTest::keyClicks(app->GLineEdit_332, QStringLiteral("3xprofile000001"));
        QTest::keyClicks(app->GLineEdit_932, QStringLiteral("did42"));
        QTest::mouseClick(button("GButton_701"), Qt::LeftButton);
        // The filled field shows that the lookup's result has arrived, and the second wait that
        // its worker has ended, so the next press meets no running worker. The field must be empty
        // beforehand, so this works once per window. A failed ASSERT leaves just this helper; the
        // test body goes on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !app->GLineEdit_508->text().isEmpty(); }, 20000));
        ASSERT_TRUE(wait_for_worker(*app));
    }

    // "Download" pressed, and "Stop" once the video at path is on its way.
    void stop_during_video(const std::string &path)
    {
        QTest::mouseClick(button("GButton_333"), Qt::LeftButton);
        // The recorded request proves that the fetch has begun. Pressing "Stop" any earlier could
        // end the run before this video, which is a different case with a different log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !videos.server.requests_to(path).empty(); }, 20000));
        QTest::mouseClick(button("GButton_676"), Qt::LeftButton);
    }

    // "Download" pressed and its run waited for, with every line it logged applied.
    void download()
    {
        QTest::mouseClick(button("GButton_333"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_worker(*app));
        QApplication::processEvents();
    }

    // Keeps the order of arrival and any repeats, so comparing the whole list also catches a
    // second or an unwanted fetch.
    std::vector<std::string> video_paths() const
    {
        std::vector<std::string> paths;
        for (const auto &request : videos.server.requests())
            paths.push_back(request.path);
        return paths;
    }

    fs::path downloads() const { return fs::path(work.path().toStdString()) / "Downloads"; }
    fs::path folder() const { return downloads() / "Ann Lee"; }

    QTemporaryDir work; // first made, last gone
    QString previous_dir;
    feedgrab_test::VideoServer videos;
    feedgrab_test::ProfileMock mock;
    QWidget root;
    // Declared after root, whose address it is given, so it is also the first of the two to be
    // destroyed if TearDown did not reset it.
    std::unique_ptr<App> app;
};

TEST_F(DownloadWindow, SavesEveryVideoOfTheProfileNumberedAcrossPagesAndLogsEachStep)
{
    // The key is the cursor a page is asked for with, and the second argument of page_body is the
    // cursor it hands on: "" leads to "c2", and "no_more" ends the run.
    mock.pages[""] = page_body(json::array({video("one", "/v/one"), video("denied", "/forbidden")}), "c2");
    mock.pages["c2"] = page_body(json::array({video("three", "/v/three")}), "no_more");
    mock.brilliant_cookie = "sid=fromservice; Path=/"; // a cookie for 127.0.0.1, whatever the port
    open();
    get_profile();
    download();

    EXPECT_EQ(log_messages(*app), QStringList({
                                      "Get Profile\"",
                                      "Start downloading1Page data",
                                      "001captionofone 2views 1people like",
                                      "Download Completed",
                                      "002captionofdenied 2views 1people like",
                                      QString::fromStdString("Error:HTTP status 403" + HINT),
                                      "Start downloading2Page data",
                                      "003captionofthree 2views 1people like",
                                      "Download Completed",
                                      "All Downloads Completed",
                                  }));
    // The failed entry used up number 002 and left nothing behind.
    EXPECT_EQ(files_below(downloads()),
              (std::vector<std::string>{"Ann Lee/001_captionofone_one.mp4", "Ann Lee/003_captionofthree_three.mp4"}));
    EXPECT_EQ(read_file(folder() / "001_captionofone_one.mp4"), "video one v1");
    EXPECT_EQ(read_file(folder() / "003_captionofthree_three.mp4"), "video three v1");
    // The refused video is asked for once and not tried again, and the run goes on to the next
    // page.
    EXPECT_THAT(video_paths(), ElementsAre("/v/one", "/forbidden", "/v/three"));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "", "c2")) << "the lookup, then both pages";
    // The videos come through a plain client: nothing of the session goes with them.
    for (const auto &request : videos.server.requests()) {
        // The cookie set on the mock is what gives this check its force. Cookies are not kept
        // apart by port, so a client shared with the service would send it to the video server as
        // well.
        EXPECT_TRUE(request.header_values("Cookie").empty()) << request.path;
        EXPECT_TRUE(request.header_values("Referer").empty()) << request.path;
        EXPECT_TRUE(request.header_values("Origin").empty()) << request.path;
        EXPECT_NE(request.header("User-Agent"), feedgrab::USER_AGENT) << request.path;
    }
    // The field shows the folder with backslashes whatever the platform, unlike folder(), so it is
    // compared as text and not as a path.
    EXPECT_TRUE(app->GLineEdit_508->text().endsWith(QStringLiteral("\\Downloads\\Ann Lee")));
}

TEST_F(DownloadWindow, StopDuringAFetchSavesThatVideoAndFetchesNothingMore)
{
    mock.pages[""] = page_body(json::array({video("held", "/held"), video("next", "/v/next")}), "c2");
    mock.pages["c2"] = page_body(json::array({video("later", "/v/later")}), "no_more");
    open();
    get_profile();
    stop_during_video("/held");
    // Checked while the reply is still held, so it is the press that disables the button and not
    // the end of the run.
    EXPECT_FALSE(app->GButton_676->isEnabled());
    // Released after the stop and not before it; otherwise the run could move on to /v/next before
    // the stop was asked for.
    videos.released = true;
    ASSERT_TRUE(wait_for_worker(*app));
    QApplication::processEvents();

    EXPECT_EQ(log_messages(*app), QStringList({
                                      "Get Profile\"",
                                      "Start downloading1Page data",
                                      "001captionofheld 2views 1people like",
                                      "Download Completed",
                                      "Download Stop",
                                  }));
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"Ann Lee/001_captionofheld_held.mp4"}));
    EXPECT_EQ(read_file(folder() / "001_captionofheld_held.mp4"), "held video");
    EXPECT_THAT(video_paths(), ElementsAre("/held"));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "")) << "no page after the stop";
}

TEST_F(DownloadWindow, StopDuringAVideoThatDripsEndsTheRunAGraceLaterWithoutIt)
{
    mock.pages[""] = page_body(json::array({video("drip", "/drip/100000"), video("next", "/v/next")}), "no_more");
    // With 300 ms the run gives up on the dripping video soon after the stop, so the test need not
    // sit through the default grace.
    open(std::chrono::milliseconds(300));
    get_profile();
    stop_during_video("/drip/100000");
    ASSERT_TRUE(wait_for_worker(*app));
    QApplication::processEvents();

    // The cancelled video gets neither "Download Completed" nor an "Error:" line: giving it up is
    // part of the stop, not a failure.
    EXPECT_EQ(log_messages(*app), QStringList({
                                      "Get Profile\"",
                                      "Start downloading1Page data",
                                      "001captionofdrip 2views 1people like",
                                      "Download Stop",
                                  }));
    EXPECT_TRUE(files_below(downloads()).empty());
    EXPECT_THAT(video_paths(), ElementsAre("/drip/100000"));
}

TEST_F(DownloadWindow, DownloadingAgainReplacesTheFilesUnderTheSameNames)
{
    mock.pages[""] = page_body(json::array({video("one", "/v/one"), video("two", "/v/two")}), "no_more");
    open();
    get_profile();
    download();
    const std::vector<std::string> names{"Ann Lee/001_captionofone_one.mp4", "Ann Lee/002_captionoftwo_two.mp4"};
    ASSERT_EQ(files_below(downloads()), names);
    EXPECT_EQ(read_file(folder() / "002_captionoftwo_two.mp4"), "video two v1");

    // The bodies now end in v2 while ids and captions stay the same, so the contents tell a
    // replaced file from one that was left alone.
    videos.version = 2;
    download();
    EXPECT_EQ(files_below(downloads()), names);
    EXPECT_EQ(read_file(folder() / "001_captionofone_one.mp4"), "video one v2");
    EXPECT_EQ(read_file(folder() / "002_captionoftwo_two.mp4"), "video two v2");
    const QStringList messages = log_messages(*app);
    // One line for the lookup and six for each run: the page, two for each of two videos, and the
    // end. That makes 1 + 6 + 6 = 13, and the second run starts at index 7.
    ASSERT_EQ(messages.size(), 13);
    EXPECT_EQ(messages.mid(7), QStringList({
                                   "Start downloading1Page data",
                                   "001captionofone 2views 1people like",
                                   "Download Completed",
                                   "002captionoftwo 2views 1people like",
                                   "Download Completed",
                                   "All Downloads Completed",
                               }))
        << "the numbering starts again with the run";
}

} // namespace
