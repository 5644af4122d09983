/*
 * Launches the service program with its settings as command-line arguments, then blocks until its
 * first output line supplies the port and CA path. Those two values become the origin and CA file
 * that callers read, so both mean something only after start() returns true. The destructor ends
 * the process.
 */
#include "bench_service_process.h"

#include <QStringList>

#include <cstdio>
#include <string>

namespace feedgrab_bench {

namespace {

// Bounds three waits separately: process launch, each wait for output, and the exit after standard
// input closes.
constexpr int START_WAIT_MS = 10'000;

} // namespace

BenchService::~BenchService()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(START_WAIT_MS)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool BenchService::start(const FeedLayout &layout, const LinkSettings &link, const std::string &request_log)
{
    QStringList arguments = {
        QStringLiteral("--latency-ms"),
        QString::number(link.latency.count()),
        QStringLiteral("--rate"),
        QString::number(link.rate),
        QStringLiteral("--pages"),
        QString::number(layout.pages),
        QStringLiteral("--per-page"),
        QString::number(layout.per_page),
        QStringLiteral("--video-bytes"),
        QString::number(layout.video_bytes),
        QStringLiteral("--first-video-bytes"),
        QString::number(layout.first_video_bytes),
        QStringLiteral("--cut-every-ms"),
        QString::number(link.cut_every.count()),
        QStringLiteral("--handshake-ms"),
        QString::number(link.handshake.count()),
    };
    if (!request_log.empty())
        arguments << QStringLiteral("--request-log") << QString::fromStdString(request_log);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(FEEDGRAB_BENCH_SERVICE), arguments);
    bool started = m_process.waitForStarted(START_WAIT_MS);
    // A partial line keeps the loop going with a fresh timeout each time; a timeout or an early
    // exit ends it.
    while (started && !m_process.canReadLine())
        started = m_process.waitForReadyRead(START_WAIT_MS);
    // "<port> <CA file>"
    const QString line = started ? QString::fromLocal8Bit(m_process.readLine()).trimmed() : QString();
    // Splitting at the first space keeps later spaces in the path: "4433 /tmp/my ca.pem" gives
    // 4433 and "/tmp/my ca.pem". An empty line gives -1, hence port 0 and failure.
    const qsizetype space = line.indexOf(u' ');
    const int port = space > 0 ? line.left(space).toInt() : 0;
    if (port <= 0) {
        std::fprintf(stderr, "the bench service did not start (%s)\n", FEEDGRAB_BENCH_SERVICE);
        return false;
    }
    m_origin = "https://127.0.0.1:" + std::to_string(port);
    m_ca_file = line.mid(space + 1).toStdString();
    return true;
}

} // namespace feedgrab_bench
