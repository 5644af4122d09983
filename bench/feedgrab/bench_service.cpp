// A local HTTPS stand-in for the short-video service, in a process of its own, for the
// benches: the two warm-up pages, the GraphQL endpoint answering the pages of a feed (see
// bench_feed.h), and the videos, whose bytes are made as they are sent, so that nothing lies
// on disk. Every reply waits a set time before its first byte and is sent at a set rate, as
// over a distant link. A connection carries one reply at a time, so the rate of a reply is the
// rate of its connection. Each connection, its TLS handshake first, is answered by a thread of its
// own, so that no handshake waits for another connection's. With --cut-every-ms, every reply under
// way is cut off (its connection closed) at each multiple of that time since the service started.
// The videos come as from a CDN: with an ETag and a date, and in ranges when asked. With
// --handshake-ms, each new connection waits that long before its TLS handshake is read, as a
// handshake over a distant link takes a round trip; the requests on a connection kept open do not.
// With --request-log, a line for each connection, request and reply is added to that file
// (service_log.h). For a run of several days (bench/feedgrab/month_of_archive.sh): with --profiles each
// profile ID asked for has a feed of its own (its author named after it, its videos' IDs and addresses
// carrying it); --new N puts N newer videos before the feed's first; --forbid PROFILE:N answers video N of
// PROFILE with a 403; --refuse answers every feed page with the service's refusal (result 2). The service listens with
// a backlog of SOMAXCONN, so that connections opened at once are not dropped and retried a second later.
//
// Usage: feedgrab_bench_service [--latency-ms MS] [--rate BYTES_PER_SECOND] [--pages N]
//          [--per-page N] [--video-bytes N] [--first-video-bytes N] [--threads N] [--cut-every-ms MS]
//          [--handshake-ms MS] [--request-log FILE] [--profiles] [--new N] [--forbid PROFILE:N]...
//          [--refuse]
// The first line on stdout is "<port> <CA file>": the CA file is the PEM of the throw-away
// authority that signed the server's certificate, made at start, for the clients to trust.
// The service then answers on 127.0.0.1 until its standard input closes.

#include "bench_feed.h"
#include "feed_entry_json.h"
#include "service_log.h"

#include "loopback_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

// Pieces of a reply: small ones when paced, so that the rate holds within a few milliseconds.
constexpr size_t PIECE = size_t{64} * 1024;
constexpr size_t PACED_PIECE = size_t{16} * 1024;
// Connections answered at once, each by a thread of its own for as long as it is kept: far more
// than sixteen jobs and a downloader of as many connections beside them.
constexpr int DEFAULT_THREADS = 256;
// The connections that wait to be accepted; the system holds it to net.core.somaxconn.
constexpr int LISTEN_BACKLOG = SOMAXCONN;

std::atomic<bool> g_stopping{false};

// The --request-log file, its lines in the order of their times.
class EventLog {
public:
    EventLog() = default;
    ~EventLog()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    bool open(const std::string &path)
    {
        m_file = std::fopen(path.c_str(), "ae");
        return m_file != nullptr;
    }

    // Stamps the event with the time now and adds its line; nothing without a file.
    void add(feedgrab_bench::ServiceEvent event) const
    {
        if (m_file == nullptr)
            return;
        std::lock_guard lock(m_mutex);
        event.at_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const std::string line = feedgrab_bench::event_line(event) + "\n";
        // Whole lines as they come, for a reader while the service runs.
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fflush(m_file);
    }

private:
    mutable std::mutex m_mutex;
    FILE *m_file = nullptr;
};

struct Settings {
    std::chrono::milliseconds latency{0};
    std::chrono::milliseconds handshake{0}; // before each new connection's TLS handshake
    double rate = 0;                        // bytes a second on each connection; 0: as fast as it goes
    int threads = DEFAULT_THREADS;
    std::chrono::milliseconds cut_every{0}; // 0: no cuts
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    feedgrab_bench::FeedLayout layout;
    EventLog log;
    bool profiles = false;           // a feed for each profile ID
    int newer = 0;                   // videos before the feed's first
    std::set<std::string> forbidden; // "<profile>/<n>" of the videos answered with a 403
    bool refuse = false;
};

// The period of cuts that a moment is in; always 0 without cuts.
long long cut_period(const Settings &settings)
{
    if (settings.cut_every.count() <= 0)
        return 0;
    return (std::chrono::steady_clock::now() - settings.started) / settings.cut_every;
}

// A thread for each connection, started as it is accepted, up to a number at once (past it a
// connection waits for one to end); httplib's pool would queue a handshake behind busy threads. Each
// thread runs `opening` first, before the connection's TLS handshake.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    ThreadPerConnection(int most, std::function<void()> opening) : m_most(most), m_opening(std::move(opening)) {}
    ~ThreadPerConnection() override { shutdown(); }
    ThreadPerConnection(const ThreadPerConnection &) = delete;
    ThreadPerConnection &operator=(const ThreadPerConnection &) = delete;

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_count->mutex);
        m_count->changed.wait(lock, [this] { return m_count->running < m_most; });
        ++m_count->running;
        // The count outlives the queue: a thread still touches it once the queue may be gone.
        std::thread([count = m_count, opening = m_opening, fn = std::move(fn)] {
            opening();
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
    std::function<void()> m_opening;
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

// The request's line in the log: its client's port, its method, its path and its range.
feedgrab_bench::ServiceEvent event_of(const httplib::Request &req, feedgrab_bench::ServiceEvent::Kind kind)
{
    feedgrab_bench::ServiceEvent event;
    event.kind = kind;
    event.port = req.remote_port;
    event.method = req.method;
    event.path = req.path;
    if (kind == feedgrab_bench::ServiceEvent::Kind::Request)
        event.range = req.get_header_value("Range");
    return event;
}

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

// A text member of the variables of a GraphQL request body, or "" when it has none.
std::string variable_of(const std::string &request_body, const char *name)
{
    const json body = json::parse(request_body, nullptr, false);
    if (!body.is_object() || !body.contains("variables") || !body["variables"].is_object())
        return {};
    const json &variables = body["variables"];
    return variables.contains(name) && variables[name].is_string() ? variables[name].get<std::string>() : std::string();
}

constexpr std::int64_t FIRST_POST_MS = 1'795'176'000'000; // 2026-11-20 12:00 UTC
constexpr std::int64_t DAY_MS = 86'400'000;

// The entries of a page of profile's own feed, --new's first: "<profile>-v<n>" by the author "<profile>",
// at "/video/<bytes>/<n>/<profile>"; the newer videos are numbered on from the feed's last.
json profile_page(const std::string &origin, const Settings &settings, const std::string &profile, int page)
{
    const feedgrab_bench::FeedLayout &layout = settings.layout;
    std::vector<int> numbers;
    if (page == 0)
        for (int k = settings.newer - 1; k >= 0; --k)
            numbers.push_back(layout.videos() + k);
    for (int n = page * layout.per_page; n < (page + 1) * layout.per_page; ++n)
        numbers.push_back(n);
    json feeds = json::array();
    for (const int n : numbers) {
        const std::string number = std::to_string(n);
        json entry = feedgrab_test::video_entry(
            profile, "video " + number, origin + feedgrab_bench::video_path(layout.video_bytes, n) + "/" + profile,
            profile + "-v" + number, "1", "2");
        // Newest first, a day apart at noon UTC (milliseconds, as the service counts): the feed's last video
        // on 2026-11-20, its first the day before the first of --new's.
        const int day = n < layout.videos() ? layout.videos() - 1 - n : n;
        entry["photo"]["timestamp"] = FIRST_POST_MS + static_cast<std::int64_t>(day) * DAY_MS;
        feeds.push_back(std::move(entry));
    }
    return feeds;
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
    const auto arrived = [&settings](const httplib::Request &req) {
        settings.log.add(event_of(req, feedgrab_bench::ServiceEvent::Kind::Request));
    };
    const auto warmup = [&server, &settings, arrived](const httplib::Request &req, httplib::Response &res) {
        arrived(req);
        server.hold(settings.latency);
        send_text(res, "<html>page</html>", "text/html", settings);
    };
    server.get("/brilliant", warmup);
    server.get(R"(/short-video/.*)", warmup);
    server.post(
        "/graphql", [&server, &settings, &layout, arrived](const httplib::Request &req, httplib::Response &res) {
            arrived(req);
            server.hold(settings.latency);
            if (settings.refuse) {
                send_text(res, R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":""}}})",
                          "application/json", settings);
                return;
            }
            const int page = page_of(variable_of(req.body, "pcursor"), layout.pages);
            const std::string profile = variable_of(req.body, "userId");
            json feeds = json::array();
            if (page >= 0)
                feeds = settings.profiles ? profile_page(server.origin(), settings, profile, page)
                                          : feedgrab_bench::page_feeds(server.origin(), layout, page);
            const std::string next =
                page >= 0 && page + 1 < layout.pages ? std::string("c").append(std::to_string(page + 1)) : "no_more";
            send_text(res, feedgrab_test::page_body(feeds, next), "application/json", settings);
        });
    server.get(R"(/video/(\d{1,12})/(\d+)(?:/([^/]+))?)",
               [&server, &settings, arrived](const httplib::Request &req, httplib::Response &res) {
                   arrived(req);
                   server.hold(settings.latency);
                   if (settings.forbidden.contains(req.matches[3].str() + "/" + req.matches[2].str())) {
                       res.status = 403;
                       send_text(res, "Forbidden", "text/plain", settings);
                       return;
                   }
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
    // httplib calls its logger once a reply is written whole, its last byte handed to the socket.
    server.raw().set_logger([&settings](const httplib::Request &req, const httplib::Response &) {
        settings.log.add(event_of(req, feedgrab_bench::ServiceEvent::Kind::Replied));
    });
    // Each new connection is logged, then waits out the handshake's round trip in its own thread.
    server.raw().new_task_queue = [&server, &settings] {
        return new ThreadPerConnection(settings.threads, [&server, &settings] {
            settings.log.add({.kind = feedgrab_bench::ServiceEvent::Kind::Connection});
            if (settings.handshake.count() > 0)
                server.hold(settings.handshake);
        });
    };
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
    const QCommandLineOption handshake(QStringLiteral("handshake-ms"),
                                       QStringLiteral("The wait before each new connection's TLS handshake, as "
                                                      "its round trip over a distant link (default 0)."),
                                       QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption request_log(QStringLiteral("request-log"),
                                         QStringLiteral("Add a line for each connection, request and reply to FILE."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption profiles(
        QStringLiteral("profiles"), QStringLiteral("A feed for each profile ID asked for, its author named after it."));
    const QCommandLineOption newer(QStringLiteral("new"),
                                   QStringLiteral("Newer videos before the feed's first, with --profiles (default 0)."),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption forbid(QStringLiteral("forbid"),
                                    QStringLiteral("Answer video N of PROFILE with a 403, with --profiles (again for "
                                                   "another)."),
                                    QStringLiteral("PROFILE:N"));
    const QCommandLineOption refuse(
        QStringLiteral("refuse"), QStringLiteral("Answer every feed page with the refusal of the cookie (result 2)."));
    parser.addOptions({latency, rate, pages, per_page, video_bytes, first_video_bytes, threads, cut_every, handshake,
                       request_log, profiles, newer, forbid, refuse});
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
    settings.profiles = parser.isSet(profiles);
    settings.newer = static_cast<int>(number(parser.value(newer), 0, 1000));
    settings.refuse = parser.isSet(refuse);
    for (const QString &video : parser.values(forbid)) {
        const qsizetype colon = video.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || number(video.mid(colon + 1), 0, 1'000'000) < 0) {
            std::fprintf(stderr, "feedgrab_bench_service: --forbid takes PROFILE:N\n");
            return 2;
        }
        settings.forbidden.insert(video.left(colon).toStdString() + "/" + video.mid(colon + 1).toStdString());
    }
    const long long cut_ms = number(parser.value(cut_every), 0, 3'600'000);
    const long long handshake_ms = number(parser.value(handshake), 0, 60'000);
    if (cut_ms < 0 || latency_ms < 0 || handshake_ms < 0 || bytes_a_second < 0 || settings.layout.pages < 0 ||
        settings.layout.per_page < 0 || settings.layout.video_bytes < 0 || settings.layout.first_video_bytes < 0 ||
        settings.threads < 0 || settings.newer < 0) {
        std::fprintf(stderr, "feedgrab_bench_service: a setting is out of range (see --help)\n");
        return 2;
    }
    settings.latency = std::chrono::milliseconds(latency_ms);
    settings.handshake = std::chrono::milliseconds(handshake_ms);
    settings.cut_every = std::chrono::milliseconds(cut_ms);
    settings.rate = static_cast<double>(bytes_a_second);

    if (parser.isSet(request_log) && !settings.log.open(parser.value(request_log).toStdString())) {
        std::fprintf(stderr, "feedgrab_bench_service: %s cannot be written\n",
                     parser.value(request_log).toLocal8Bit().constData());
        return 2;
    }

    testsupport::LoopbackServer server(testsupport::LoopbackServer::Scheme::Https);
    serve(server, settings);
    std::atomic<int> listening{-1};
    server.raw().set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        int none = -1;
        listening.compare_exchange_strong(none, sock);
    });
    server.start();
    // httplib listens with a backlog of 5: past it, connections opened at once lose their SYN and
    // wait a second for its retransmission. A second listen() sets the backlog of the listening socket.
    if (listening < 0 || listen(listening, LISTEN_BACKLOG) != 0) {
        std::fprintf(stderr, "feedgrab_bench_service: the backlog cannot be set\n");
        return 1;
    }
    std::printf("%d %s\n", server.port(), testsupport::throwaway_tls().ca_file.c_str());
    std::fflush(stdout);

    char bytes[256];
    while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
    g_stopping = true;
    server.stop();
    return 0;
}
