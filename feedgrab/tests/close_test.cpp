/*
 * Runs the close probe as a process of its own against mock servers and checks that closing its
 * window ends it promptly, with status 0 and nothing on standard error. Each test starts its
 * servers, starts the probe with the mock's origin, waits until the worker is in the middle of a
 * transfer and only then closes the window. One test holds back a reply to the lookup; the other
 * stalls a video part way and then looks at the files left on disk.
 */
#include "case_names.h"
#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The probe on the offscreen platform, working in work_dir.
class Probe {
public:
    Probe(const feedgrab_test::ProfileMock &mock, const QString &work_dir, const QStringList &extra = {})
    {
        // Keeps the toolkit from warning about a missing runtime folder.
        QFile::setPermissions(m_runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Starts from the caller's environment, so that the probe keeps settings such as library
        // paths. Environment and working directory take effect only when the process starts, so
        // both are set before start().
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        process.setProcessEnvironment(environment);
        // Without a work_dir the probe runs in its temporary runtime folder, which goes away with
        // this object.
        process.setWorkingDirectory(work_dir.isEmpty() ? m_runtime.path() : work_dir);
        process.start(QStringLiteral(FEEDGRAB_CLOSE_PROBE),
                      QStringList{QString::fromStdString(mock.server.origin()),
                                  QString::fromStdString(testsupport::throwaway_tls().ca_file)} +
                          extra);
    }

    // Closes the window; true when the process ended within the wait.
    bool close()
    {
        // The line makes the probe's standard input readable, and its notifier then closes the
        // window. QProcess only queues the write and closes the channel once it is sent;
        // waitForFinished does the actual work.
        process.write("close\n");
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(10000);
        if (!ended)
            process.kill();
        // A probe that had to be killed still gives false, so the kill cannot pass for a normal
        // end.
        return ended;
    }

    QProcess process;

private:
    QTemporaryDir m_runtime;
};

TEST(ClosingTheWindow, DuringARequestEndsTheProcessAtOnceWithStatusZeroAndNoMessage)
{
    feedgrab_test::ProfileMock mock;
    mock.warmup_hold = 60s; // far beyond the wait below
    mock.start();

    Probe probe(mock, {});
    ASSERT_TRUE(probe.process.waitForStarted(10000));
    // Closing any earlier might only show that an idle window closes.
    ASSERT_TRUE(mock.server.wait_for_requests(1, 30s)) << "the run reached the service";

    ASSERT_TRUE(probe.close()) << "the process waited for its worker";
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
    EXPECT_EQ(probe.process.readAllStandardError().toStdString(), "");
    // Still a single request: the run neither retried nor went on to the next page while it was
    // closing.
    EXPECT_EQ(mock.server.requests().size(), 1u) << "the reply was still held";
    mock.server.stop();
}

// The parameter tells whether a complete video already stands at the target path.
class ClosingDuringAVideo : public testing::TestWithParam<bool> {};

TEST_P(ClosingDuringAVideo, EndsAtOnceAndLeavesNothingOfTheCutVideo)
{
    const bool earlier_video = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const fs::path downloads = fs::path(work.path().toStdString()) / "Downloads";
    // The name the run gives to its first entry: number 001, the caption, then the ID "cut".
    const fs::path target = downloads / "Ann Lee" / "001_captionofcut_cut.mp4";
    if (earlier_video)
        testsupport::write_file(target, "earlier complete video");

    feedgrab_test::VideoServer videos;
    videos.start();
    // More than a file's write buffer, so that it reaches the disk.
    const std::string stall_path = "/stall/" + std::to_string(64 * 1024);
    feedgrab_test::ProfileMock mock;
    // The mock looks pages up by cursor, and the empty one is what the first request sends.
    mock.pages[""] = feedgrab_test::page_body(
        nlohmann::json::array({feedgrab_test::feed_entry("Ann Lee", "cut", videos.server.url(stall_path))}), "no_more");
    mock.start();

    Probe probe(mock, work.path(), {QStringLiteral("download")});
    ASSERT_TRUE(probe.process.waitForStarted(10000));
    ASSERT_TRUE(videos.server.wait_for_requests(1, 30s)) << "the run reached the video";
    // Looks for any file the probe holds open in the author's folder, since the part may have a
    // temporary name. No open file yet counts as size 0, so the polling goes on until bytes are on
    // disk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return testsupport::size_of_file_open_in(probe.process.processId(), target.parent_path()).value_or(0) > 0;
        },
        30000))
        << "part of the video arrived";

    ASSERT_TRUE(probe.close()) << "the process waited for its worker";
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
    EXPECT_EQ(probe.process.readAllStandardError().toStdString(), "");

    // The run asked for the video although the target existed, so the old file must survive until
    // a complete one can replace it.
    if (earlier_video)
        EXPECT_EQ(testsupport::read_file(target), "earlier complete video");
    else
        EXPECT_FALSE(fs::exists(target));
    // Nothing of the cut video is left behind, not even a temporary file.
    EXPECT_EQ(testsupport::files_below(downloads), earlier_video
                                                       ? std::vector<std::string>{"Ann Lee/001_captionofcut_cut.mp4"}
                                                       : std::vector<std::string>{});
    videos.server.stop();
    mock.server.stop();
}

INSTANTIATE_TEST_SUITE_P(EarlierVideo, ClosingDuringAVideo, testing::Bool(),
                         ombriva_test::named_cases([](bool earlier) {
                             return earlier ? "with an earlier video" : "without an earlier video";
                         }));

} // namespace
