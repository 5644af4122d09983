#include "profile_mock.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QFile>

using namespace std::chrono_literals;

TEST(ClosingTheWindow, DuringARequestEndsTheProcessAtOnceWithStatusZeroAndNoMessage)
{
    feedgrab_test::ProfileMock mock;
    mock.warmup_hold = 60s; // far beyond the wait below
    mock.start();

    QTemporaryDir runtime; // keeps the toolkit from warning about a missing runtime folder
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(runtime.path());
    probe.start(QStringLiteral(FEEDGRAB_CLOSE_PROBE), {QString::fromStdString(mock.server.origin()),
                                                       QString::fromStdString(testsupport::throwaway_tls().ca_file)});
    ASSERT_TRUE(probe.waitForStarted(10000));
    ASSERT_TRUE(mock.server.wait_for_requests(1, 30s)) << "the run reached the service";

    probe.write("close\n");
    probe.closeWriteChannel();
    const bool ended = probe.waitForFinished(10000);
    if (!ended)
        probe.kill();
    ASSERT_TRUE(ended) << "the process waited for its worker";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardError().toStdString(), "");
    EXPECT_EQ(mock.server.requests().size(), 1u) << "the reply was still held";
    mock.server.stop();
}
