// The real program in a process of its own: exit statuses, signals, and no display.

#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

using feedgrab_test::feed_entry;
using feedgrab_test::page_body;
using nlohmann::json;
using testing::ElementsAre;
using testing::MatchesRegex;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace {

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // No display of any kind, and no platform plugin named.
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("OMBRIVA_CA_FILE"),
                           QString::fromStdString(testsupport::throwaway_tls().ca_file));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        videos.server.stop();
        mock.server.stop();
    }

    void start(const QStringList &arguments)
    {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(OMBRIVA_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // The exit status once the process ended by itself.
    int finish()
    {
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        out = process.readAllStandardOutput().toStdString();
        err = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    void serve_feed(const std::string &video_path)
    {
        videos.start();
        mock.pages[""] = page_body(json::array({feed_entry("Ann", "p1", videos.server.url(video_path))}), "no_more");
        mock.start();
        environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    }

    fs::path downloads() const { return fs::path(work.path().toStdString()) / "Downloads"; }

    QTemporaryDir work;
    QProcessEnvironment environment;
    QProcess process;
    feedgrab_test::ProfileMock mock;
    feedgrab_test::VideoServer videos;
    std::string out;
    std::string err;
};

TEST_F(Program, AMistakeIsOneLineOnStderrAndStatusTwo)
{
    start({QStringLiteral("rollcall"), QStringLiteral("--seed")});
    EXPECT_EQ(finish(), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "ombriva rollcall: Missing value after '--seed' (see 'ombriva rollcall --help')\n");
}

TEST_F(Program, FeedgrabSavesTheVideoWithoutADisplayAndKeepsStderrClean)
{
    serve_feed("/v/p1");
    start({QStringLiteral("feedgrab"), QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1")});
    EXPECT_EQ(finish(), 0);
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4"));
    EXPECT_EQ(err, ""); // no progress line when stderr is no terminal
    EXPECT_THAT(out, MatchesRegex("([0-9][0-9]:[0-9][0-9]:[0-9][0-9] [^\n]*\n)+"));
}

TEST_F(Program, FeedgrabGivesThreeWhenTheProfileHasNoVideos)
{
    videos.start();
    mock.start();
    environment.insert(QStringLiteral("OMBRIVA_FEEDGRAB_ORIGIN"), QString::fromStdString(mock.server.origin()));
    start({QStringLiteral("feedgrab"), QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1"),
           QStringLiteral("--dir"), work.path()});
    EXPECT_EQ(finish(), 3);
    EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Program, AStopSignalMidVideoEndsTheRunAtOnceWithoutACutFile)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        videos.server.clear_requests();
        if (signal == SIGINT)
            serve_feed("/stall/4096");
        write_file(downloads() / "Ann/001_captionofp1_p1.mp4", "earlier");
        start({QStringLiteral("feedgrab"), QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1")});
        ASSERT_TRUE(videos.server.wait_for_requests(1));
        ASSERT_TRUE(ombriva_test::wait_until([&] {
            return testsupport::size_of_file_open_in(process.processId(), downloads() / "Ann").value_or(0) > 0;
        }));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + signal);
        EXPECT_THAT(files_below(downloads()), ElementsAre("Ann/001_captionofp1_p1.mp4"));
        EXPECT_EQ(read_file(downloads() / "Ann/001_captionofp1_p1.mp4"), "earlier");
    }
}

TEST_F(Program, AddrlensJsonAgainstLocalServices)
{
    testsupport::LoopbackServer echo(testsupport::LoopbackServer::Scheme::Https);
    testsupport::LoopbackServer geolocation;
    echo.get("/",
             [](const httplib::Request &, httplib::Response &res) { res.set_content("203.0.113.5", "text/plain"); });
    geolocation.get("/json/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"query":"203.0.113.5","country":"Iceland","lat":64.1,"lon":-21.9,"zip":null})",
                        "application/json");
    });
    echo.start();
    geolocation.start();
    environment.insert(QStringLiteral("OMBRIVA_ECHO_URL"), QString::fromStdString(echo.url("/")));
    environment.insert(QStringLiteral("OMBRIVA_GEOLOCATION_URL"), QString::fromStdString(geolocation.url("/json/")));
    start({QStringLiteral("addrlens"), QStringLiteral("--json")});
    EXPECT_EQ(finish(), 0);
    const json object = json::parse(out);
    EXPECT_EQ(object["country"], "Iceland");
    EXPECT_EQ(object["lat"], 64.1);
    EXPECT_EQ(err, "");
    echo.stop();
    geolocation.stop();
}

} // namespace
