// A local HTTPS stand-in for the short-video service, in a process of its own, for the
// benches: the two warm-up pages, the GraphQL endpoint answering the pages of a feed (see
// bench_feed.h), and the videos, whose bytes are made as they are sent, so that nothing lies
// on disk. Every reply waits a set time before its first byte and is sent at a set rate, as
// over a distant link. A connection carries one reply at a time, so the rate of a reply is the
// rate of its connection. Each connection, its TLS handshake first, is answered by a thread of its
// own, so that no handshake waits for another connection's. With --cut-every-ms, every reply under
// way is cut off (its connection closed) at each multiple of that time since the service started.
// The videos come as from a CDN: with an ETag and a date, and in ranges when asked.
//
// Usage: feedgrab_bench_service [--latency-ms MS] [--rate BYTES_PER_SECOND] [--pages N]
//          [--per-page N] [--video-bytes N] [--first-video-bytes N] [--threads N] [--cut-every-ms MS]
// The first line on stdout is "<port> <CA file>": the CA file is the PEM of the throw-away
// authority that signed the server's certificate, made at start, for the clients to trust.
// The service then answers on 127.0.0.1 until its standard input closes.

#include "bench_feed.h"
#include "feed_entry_json.h"

#include "loopback_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

using nlohmann::json;

namespace {

// Pieces of a reply: small ones when paced, so that the rate holds within a few milliseconds.
constexpr size_t PIECE = size_t{64} * 1024;
constexpr size_t PACED_PIECE = size_t{16} * 1024;
// Connections answered at once, each by a thread of its own for as long as it is kept: far more
// than sixteen jobs and a downloader of as many connections beside them.
constexpr int DEFAULT_THREADS = 256;

std::atomic<bool> g_stopping{false};

struct Settings {
    std::chrono::milliseconds latency{0};
    double rate = 0; // bytes a second on each connection; 0: as fast as it goes
    int threads = DEFAULT_THREADS;
    std::chrono::milliseconds cut_every{0}; // 0: no cuts
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    feedgrab_bench::FeedLayout layout;
};

// The period of cuts that a moment is in; always 0 without cuts.
long long cut_period(const Settings &settings)
{
    if (settings.cut_every.count() <= 0)
        return 0;
    return (std::chrono::steady_clock::now() - settings.started) / settings.cut_every;
}

// A thread for each connection, started as it is accepted, up to a number at once (past it a
// connection waits for one to end); httplib's pool would queue a handshake behind busy threads.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    explicit ThreadPerConnection(int most) : m_most(most) {}
    ~ThreadPerConnection() override { shutdown(); }
    ThreadPerConnection(const ThreadPerConnection &) = delete;
    ThreadPerConnection &operator=(const ThreadPerConnection &) = delete;

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_count->mutex);
        m_count->changed.wait(lock, [this] { return m_count->running < m_most; });
        ++m_count->running;
        // The count outlives the queue: a thread still touches it once the queue may be gone.
        std::thread([count = m_count, fn = std::move(fn)] {
            fn();
            std::lock_guard ended(count->mutex);
            --count->running;
            count->changed.notify_all();
        }).detach();
    }

    void shutdown() override
    {
        std::unique_lock lock(m_count->mutex);
        m_count->changed.wait(lock, [this] { return m_count->running == 0; });
    }

private:
    struct Count {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
    };
    int m_most;
    std::shared_ptr<Count> m_count = std::make_shared<Count>();
};

// Holds a reply to the rate: a piece goes out once the pieces before it have had their time.
class Pace {
public:
    explicit Pace(double rate) : m_rate(rate) {}

    void wait_until_due(size_t offset)
    {
        if (m_rate <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) {
            m_started = true;
            m_start = now;
            m_first = offset;
        }
        const std::chrono::duration<double> due(static_cast<double>(offset - m_first) / m_rate);
        std::this_thread::sleep_until(m_start + std::chrono::duration_cast<std::chrono::nanoseconds>(due));
    }

private:
    double m_rate;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;
    size_t m_first = 0;
};

// The bytes of a reply at offset, at most `most` of them.
using Source = std::function<std::string_view(size_t offset, size_t most)>;

void send(httplib::Response &res, size_t length, const char *type, Source source, const Settings &settings)
{
    auto pace = std::make_shared<Pace>(settings.rate);
    const size_t piece = settings.rate > 0 ? PACED_PIECE : PIECE;
    const long long period = cut_period(settings);
    res.set_content_provider(length, type,
                             [pace, piece, period, &settings, source = std::move(source)](size_t offset, size_t left,
                                                                                          httplib::DataSink &sink) {
                                 if (g_stopping.load())
                                     return false;
                                 pace->wait_until_due(offset);
                                 // A false return closes the connection with the reply cut.
                                 if (cut_period(settings) != period)
                                     return false;
                                 const std::string_view bytes = source(offset, std::min(left, piece));
                                 return sink.write(bytes.data(), bytes.size());
                             });
}

void send_text(httplib::Response &res, std::string text, const char *type, const Settings &settings)
{
    auto body = std::make_shared<const std::string>(std::move(text));
    send(
        res, body->size(), type,
        [body](size_t offset, size_t most) { return std::string_view(*body).substr(offset, most); }, settings);
}

// The cursor of a GraphQL request body, or "" when it has none.
std::string cursor_of(const std::string &request_body)
{
    const json body = json::parse(request_body, nullptr, false);
    if (!body.is_object() || !body.contains("variables") || !body["variables"].is_object())
        return {};
    const json &variables = body["variables"];
    return variables.contains("pcursor") && variables["pcursor"].is_string() ? variables["pcursor"].get<std::string>()
                                                                             : std::string();
}

// The page a cursor asks for: "" the first, "c<n>" page n; -1 for any other.
int page_of(const std::string &cursor, int pages)
{
    if (cursor.empty())
        return 0;
    if (cursor.size() < 2 || cursor.front() != 'c' ||
        !std::all_of(cursor.begin() + 1, cursor.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        cursor.size() > 7)
        return -1;
    const int page = std::stoi(cursor.substr(1));
    return page < pages ? page : -1;
}

void serve(testsupport::LoopbackServer &server, const Settings &settings)
{
    const feedgrab_bench::FeedLayout &layout = settings.layout;
    const auto warmup = [&server, &settings](const httplib::Request &, httplib::Response &res) {
        server.hold(settings.latency);
        send_text(res, "<html>page</html>", "text/html", settings);
    };
    server.get("/brilliant", warmup);
    server.get(R"(/short-video/.*)", warmup);
    server.post("/graphql", [&server, &settings, &layout](const httplib::Request &req, httplib::Response &res) {
        server.hold(settings.latency);
        const int page = page_of(cursor_of(req.body), layout.pages);
        const json feeds = page >= 0 ? feedgrab_bench::page_feeds(server.origin(), layout, page) : json::array();
        const std::string next =
            page >= 0 && page + 1 < layout.pages ? std::string("c").append(std::to_string(page + 1)) : "no_more";
        send_text(res, feedgrab_test::page_body(feeds, next), "application/json", settings);
    });
    server.get(R"(/video/(\d{1,12})/\d+)", [&server, &settings](const httplib::Request &req, httplib::Response &res) {
        server.hold(settings.latency);
        // As a CDN: the version of the video, and that it gives ranges of it.
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", "\"" + req.matches[1].str() + "\"");
        res.set_header("Last-Modified", "Mon, 01 Jun 2026 00:00:00 GMT");
        send(
            res, std::stoull(req.matches[1]), "video/mp4",
            [](size_t offset, size_t most) {
                return feedgrab_bench::video_bytes(static_cast<std::int64_t>(offset), most);
            },
            settings);
    });
    server.raw().new_task_queue = [threads = settings.threads] { return new ThreadPerConnection(threads); };
    // Every downloader keeps its connections for the whole feed.
    server.raw().set_keep_alive_max_count(1'000'000);
    server.raw().set_keep_alive_timeout(60);
    // Paced pieces are smaller than a segment; held back until the last one is acknowledged
    // they would wait out the client's delayed acknowledgement.
    server.raw().set_tcp_nodelay(true);
}

// A whole number from min to max, or -1.
long long number(const QString &text, long long min, long long max)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok && value >= min && value <= max ? value : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local stand-in for the short-video service, for the benches."));
    parser.addHelpOption();
    const QCommandLineOption latency(QStringLiteral("latency-ms"),
                                     QStringLiteral("The wait before every reply's first byte (default 0)."),
                                     QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Bytes a second on each connection, 0 for no bound (default 0)."),
                                  QStringLiteral("BYTES"), QStringLiteral("0"));
    const QCommandLineOption pages(QStringLiteral("pages"), QStringLiteral("Feed pages (default 2)."),
                                   QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption per_page(QStringLiteral("per-page"), QStringLiteral("Videos a page (default 20)."),
                                      QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption video_bytes(QStringLiteral("video-bytes"),
                                         QStringLiteral("Bytes of each video (default 2000000)."), QStringLiteral("N"),
                                         QStringLiteral("2000000"));
    const QCommandLineOption first_video_bytes(
        QStringLiteral("first-video-bytes"),
        QStringLiteral("Bytes of the feed's first video, 0 for the size of the others (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Connections answered at once (default 256)."), QStringLiteral("N"),
                                     QString::number(DEFAULT_THREADS));
    const QCommandLineOption cut_every(QStringLiteral("cut-every-ms"),
                                       QStringLiteral("Cut every reply under way at each multiple of MS (default 0, "
                                                      "no cuts)."),
                                       QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({latency, rate, pages, per_page, video_bytes, first_video_bytes, threads, cut_every});
    parser.process(app);

    constexpr long long TERABYTE = 1'000'000'000'000;
    Settings settings;
    const long long latency_ms = number(parser.value(latency), 0, 60'000);
    const long long bytes_a_second = number(parser.value(rate), 0, TERABYTE);
    settings.layout.pages = static_cast<int>(number(parser.value(pages), 1, 1000));
    settings.layout.per_page = static_cast<int>(number(parser.value(per_page), 1, 1000));
    settings.layout.video_bytes = number(parser.value(video_bytes), 0, TERABYTE);
    settings.layout.first_video_bytes = number(parser.value(first_video_bytes), 0, TERABYTE);
    settings.threads = static_cast<int>(number(parser.value(threads), 1, 1024));
    const long long cut_ms = number(parser.value(cut_every), 0, 3'600'000);
    if (cut_ms < 0 || latency_ms < 0 || bytes_a_second < 0 || settings.layout.pages < 0 ||
        settings.layout.per_page < 0 || settings.layout.video_bytes < 0 || settings.layout.first_video_bytes < 0 ||
        settings.threads < 0) {
        std::fprintf(stderr, "feedgrab_bench_service: a setting is out of range (see --help)\n");
        return 2;
    }
    settings.latency = std::chrono::milliseconds(latency_ms);
    settings.cut_every = std::chrono::milliseconds(cut_ms);
    settings.rate = static_cast<double>(bytes_a_second);

    testsupport::LoopbackServer server(testsupport::LoopbackServer::Scheme::Https);
    serve(server, settings);
    server.start();
    std::printf("%d %s\n", server.port(), testsupport::throwaway_tls().ca_file.c_str());
    std::fflush(stdout);

    char bytes[256];
    while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
    g_stopping = true;
    server.stop();
    return 0;
}
