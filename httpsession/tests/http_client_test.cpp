/*
 * Exercises the HTTP session and client by real transfers against loopback servers that run inside
 * the test process, then compares the reply with what the server saw. Handlers are registered
 * before a server starts, and a test reads the recorded requests only after its transfer has
 * returned. The rate limit tests swap the steady clock for one moved by hand: a transfer runs on a
 * thread of its own, the test waits until that thread is held up by its budget, and only then
 * cancels it or lets time run. Stalls, silent servers and blocked lookups come with a hold far
 * longer than the limit under test, so the error text shows which of the two ended the transfer.
 */
#include "httpsession/http_client.h"
#include "loopback_server.h"
#include "slow_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::LoopbackServer;

namespace {

// Options that make a client accept the certificate of a loopback Https server. A session built
// without them refuses the same server, which AServerCertificateThatIsNotTrustedFails relies on.
http::ClientOptions trusting()
{
    return {testsupport::throwaway_tls().ca_file};
}

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

// Gives each test a fresh Https server and a fresh session, so cookies, default headers and
// recorded requests do not carry over from one test to the next.
class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.get("/echo",
                   [](const httplib::Request &, httplib::Response &res) { res.set_content("hi", "text/plain"); });
        // Sends the request body back unchanged, so a test can compare what it posted with what it
        // gets.
        server.post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "application/json");
        });
        server.get("/set", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", "sid=abc; Path=/");
            res.set_content("set", "text/plain");
        });
        server.get("/hop", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/echo"); });
        // The redirect itself arrives over https as an ordinary reply; only its target has a
        // scheme that is refused.
        server.get("/to-ftp",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("ftp://127.0.0.1/file"); });
        // Holds the reply ten times longer than the 300 ms that
        // ARequestOverItsTimeLimitFailsWithCurlsText allows.
        server.get("/slow", [this](const httplib::Request &, httplib::Response &res) {
            server.hold(3s);
            res.set_content("late", "text/plain");
        });
        server.start();
    }

    LoopbackServer server{LoopbackServer::Scheme::Https};
    // Declared after the server, so it is destroyed first and its connections are gone before the
    // server is.
    http::Session session{trusting()};
};

} // namespace

TEST_F(SessionTest, DefaultHeadersAreReplacedOneByOneAndKeptInOrder)
{
    session.set_header("content-type", "text/plain");
    session.set_header("X-One", "1");
    // Names match without regard to case: this replaces the value set two lines above. The entry
    // keeps its first place in the list but takes the new spelling of the name.
    session.set_header("Content-Type", "application/json");

    EXPECT_THAT(session.headers(),
                ElementsAre(http::Header{"Content-Type", "application/json"}, http::Header{"X-One", "1"}));
    const http::Response reply = session.post(server.url("/echo"), R"({"a":1})");
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"a":1})");
    const auto seen = server.requests_to("/echo").at(0);
    // Exactly one value: libcurl gives a POST a form content type of its own, and the default
    // header has to take its place, not stand next to it.
    EXPECT_THAT(seen.header_values("content-type"), ElementsAre("application/json"));
    EXPECT_EQ(seen.header("X-One"), "1");
    // libcurl can add an Expect header to a POST by itself, which would make it wait for an
    // interim reply before it sends the body.
    EXPECT_TRUE(seen.header_values("Expect").empty());
}

TEST_F(SessionTest, CookiesSetByTheServerComeBackOnLaterRequests)
{
    // The first reply stores the cookie; the two requests after it each have to carry it, in a
    // single Cookie header.
    ASSERT_TRUE(session.get(server.url("/set")).ok());
    ASSERT_TRUE(session.get(server.url("/echo")).ok());
    ASSERT_TRUE(session.get(server.url("/echo")).ok());

    const auto seen = server.requests_to("/echo");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_THAT(seen[0].header_values("Cookie"), ElementsAre("sid=abc"));
    EXPECT_THAT(seen[1].header_values("Cookie"), ElementsAre("sid=abc"));
}

TEST_F(SessionTest, AnExplicitCookieHeaderIsTheOnlyCookieHeaderAndTheStoreSurvivesIt)
{
    ASSERT_TRUE(session.get(server.url("/set")).ok());
    session.set_header("Cookie", "did=typed");
    ASSERT_TRUE(session.get(server.url("/echo")).ok());
    // The second visit to /set is sent with the typed header, and its reply sets sid again. That
    // has to update the stored cookie, not add a second one, which is why the store is expected to
    // hold one entry.
    ASSERT_TRUE(session.get(server.url("/set")).ok());

    EXPECT_THAT(server.requests_to("/echo").at(0).header_values("Cookie"), ElementsAre("did=typed"));
    // Index 1 is the visit made after set_header; the one at index 0 went out before there was a
    // cookie of either kind.
    EXPECT_THAT(server.requests_to("/set").at(1).header_values("Cookie"), ElementsAre("did=typed"));
    const auto stored = session.cookies();
    ASSERT_EQ(stored.size(), 1u);
    // A stored cookie is a line of fields separated by tabs, with the value after the name. The
    // typed did=typed went out as a header only and is not in the store.
    EXPECT_THAT(stored[0], HasSubstr("sid\tabc"));
}

TEST_F(SessionTest, RedirectsAreFollowed)
{
    const http::Response reply = session.get(server.url("/hop"));
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body, "hi");
    // The reply carries the address it finally came from, not the one that was asked for.
    EXPECT_EQ(reply.url, server.url("/echo"));
}

// The scheme is checked at both places where a URL can come from: the target of a redirect, and
// the URL the caller passes in.
TEST_F(SessionTest, OnlyHttpAndHttpsAreAllowed)
{
    const http::Response redirected = session.get(server.url("/to-ftp"));
    EXPECT_FALSE(redirected.ok());
    EXPECT_THAT(redirected.error, HasSubstr("ftp"));
    EXPECT_FALSE(session.get("file:///etc/hostname").ok());
}

TEST_F(SessionTest, AServerCertificateThatIsNotTrustedFails)
{
    http::Session stranger; // the system's CAs only
    const http::Response reply = stranger.get(server.url("/echo"));
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.error, HasSubstr("certificate"));
}

TEST_F(SessionTest, ARequestOverItsTimeLimitFailsWithCurlsText)
{
    // The limits go with this one request. The server answers after 3 s, so a reply that is ok
    // would mean the 300 ms were ignored.
    const http::Response reply = session.get(server.url("/slow"), {.total = 300ms});
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.error, HasSubstr("timed out"));
}

TEST(Client, NoServiceGivesTheConnectionErrorText)
{
    const testsupport::RefusingPort refusing;
    http::Client client;
    const http::Response reply = client.get(refusing.origin("http") + "/");
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.error, HasSubstr("127.0.0.1"));
    // Status 0 stands for no HTTP reply at all, which tells a failed connection from a server that
    // answered with an error status.
    EXPECT_EQ(reply.status, 0);
}

TEST(Client, StreamsTheBodyToASinkAndSendsNoCookies)
{
    LoopbackServer server;
    const std::string big(3 << 20, 'v');
    server.get("/video", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Set-Cookie", "sid=abc");
        res.set_content(big, "video/mp4");
    });
    server.start();

    http::Client client;
    std::string received;
    size_t chunks = 0;
    // Returning true asks for the next piece; false would end the transfer, as in
    // ASinkThatRefusesEndsTheTransfer.
    const http::BodySink sink = [&](std::string_view chunk) {
        received.append(chunk);
        ++chunks;
        return true;
    };
    ASSERT_TRUE(client.perform({.url = server.url("/video")}, sink).ok());
    ASSERT_TRUE(client.perform({.url = server.url("/video")}, sink).ok());
    EXPECT_EQ(received.size(), 2 * big.size());
    // Two transfers that each handed over their body in one go would make exactly 2 calls, so more
    // than 2 proves that at least one body came in pieces.
    EXPECT_GT(chunks, 2u);
    // The first reply set sid=abc, yet the second request of the same client carries no cookie:
    // unlike a Session, a Client keeps none.
    EXPECT_TRUE(server.requests().at(1).header_values("Cookie").empty());
}

TEST(Client, ASinkThatRefusesEndsTheTransfer)
{
    LoopbackServer server;
    server.get("/video", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(1 << 20, 'v'), "video/mp4");
    });
    server.start();

    http::Client client;
    // The first piece is refused, and the transfer counts as failed although the server would have
    // sent the whole body.
    const http::Response reply = client.perform({.url = server.url("/video")}, [](std::string_view) { return false; });
    EXPECT_FALSE(reply.ok());
}

TEST(Client, AStalledBodyFailsAfterTheStallTime)
{
    LoopbackServer server;
    server.get("/stall", [&](const httplib::Request &, httplib::Response &res) {
        // Called again with the number of bytes sent so far: at offset 0 it writes 4 bytes, at
        // offset 4 it only holds.
        res.set_chunked_content_provider("video/mp4", [&](size_t offset, httplib::DataSink &sink) {
            if (offset == 0) {
                sink.write("abcd", 4);
                return true;
            }
            // The hold runs for its delay alone; the result is false whatever it returns, which
            // ends the body with an error.
            return server.hold(10s) && false;
        });
    });
    server.start();

    // Without the stall limit the body would end after the hold with another error than this one.
    http::Client client;
    // Four bytes and then silence is far below 1024 bytes a second, so the stall limit strikes
    // after about 1 s, well inside the 10 s hold. The total limit is 0, which leaves it off, so it
    // cannot be what ends the transfer.
    const http::Response reply = client.perform(
        {.url = server.url("/stall"), .limits = {.total = 0ms, .stall_bytes_per_second = 1024, .stall_time = 1s}},
        [](std::string_view) { return true; });
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.error, HasSubstr("too slow"));
}

namespace {

// True once done() is; false when it still is not after a minute.
bool eventually(const std::function<bool()> &done)
{
    // Measured on the real clock, since the clock under test may be standing still. The full
    // minute is spent only when the condition does not come true.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The clock of a rate limit under test: it stands still until the test moves it, or runs an hour on at
// each reading once set running. It counts its readings.
class PacingClock {
public:
    // The returned function keeps a pointer to this object, so the PacingClock has to outlive the
    // RateLimit it is given to; the tests declare it before the client for that reason. RateLimit
    // reads it once in its constructor, so the count is already above 0 when a transfer starts.
    http::RateLimit::Now now()
    {
        return [this] {
            ++m_reads;
            // The hour is added before the time is returned, so the first reading after run() is
            // already an hour later than the last one before it.
            if (m_running)
                m_at += std::chrono::nanoseconds(1h).count();
            return http::RateLimit::Clock::time_point(std::chrono::nanoseconds(m_at.load()));
        };
    }
    // Moves the time without counting as a reading, so a test can take reads() afterwards and wait
    // for the transfer to look at the new time.
    void advance(std::chrono::seconds by) { m_at += std::chrono::nanoseconds(by).count(); }
    void run() { m_running = true; }
    int reads() const { return m_reads; }

private:
    // Nanoseconds since the clock's epoch. Atomic, like the other two fields, because the test's
    // thread moves the clock while the transfer's thread reads it.
    std::atomic<std::int64_t> m_at{std::chrono::nanoseconds(1h).count()};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_reads{0};
};

// A transfer of a rate-limited client on a thread of its own, its body counted as it is handed on.
class PacedTransfer {
public:
    // The thread uses this object and the client by reference, so the client has to be declared
    // before the transfer and outlive it. The request is moved into the thread's own copy.
    PacedTransfer(http::Client &client, http::Request request, PacingClock &clock) : m_clock(clock)
    {
        // The async policy is needed: a deferred task would not start before reply(), and
        // wait_for_pause() would wait for a transfer that is not running.
        m_done = std::async(std::launch::async, [this, &client, request = std::move(request)] {
            http::Response reply = client.perform(request, [this](std::string_view chunk) {
                const std::lock_guard lock(m_mutex);
                m_body.append(chunk);
                // Stored under the same lock as the piece itself, so wait_for_pause() does not see
                // a new body with the count of an older piece.
                m_reads_at_last_piece = m_clock.reads();
                return true;
            });
            // Set before the result reaches the future, so a transfer that ends early also ends
            // wait_for_pause(). finished() can therefore be true a moment before reply() is ready.
            m_finished = true;
            return reply;
        });
    }

    // Once the transfer waits for its budget: some bytes are in and the clock has been read again and
    // again since the last of them, which a transfer that is not paused does not do. Or once it ended.
    bool wait_for_pause()
    {
        // Four more readings are asked for, since booking a piece reads the clock too and a single
        // one proves nothing. If the last piece came in at reading 3, this waits for reading 7.
        return eventually([this] {
            const std::lock_guard lock(m_mutex);
            return m_finished || (!m_body.empty() && m_clock.reads() >= m_reads_at_last_piece + 4);
        });
    }
    bool finished() const { return m_finished; }
    std::size_t received()
    {
        const std::lock_guard lock(m_mutex);
        return m_body.size();
    }
    std::string body()
    {
        const std::lock_guard lock(m_mutex);
        return m_body;
    }
    // Blocks until the transfer has ended. It can be called once only, because get() empties the
    // future.
    http::Response reply() { return m_done.get(); }

private:
    PacingClock &m_clock;
    std::mutex m_mutex;
    std::string m_body;
    int m_reads_at_last_piece = 0;
    std::atomic<bool> m_finished{false};
    // Last on purpose: members are destroyed in reverse order, and the future of an async task
    // waits for its thread when destroyed. The thread is thus over before the mutex and the body
    // it writes to are gone.
    std::future<http::Response> m_done;
};

// Text in which lost, repeated or swapped pieces show up. It begins a, h, o, v, c, stepping by 7
// letters modulo 26; the term i / 251 shifts the pattern every 251 bytes, as without it the text
// would repeat every 26 bytes.
std::string video_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

} // namespace

TEST(RateLimitedClient, WaitsForItsBudgetAndThenHandsOnTheWholeBody)
{
    const std::string video = video_bytes(256 * KIB);
    LoopbackServer server;
    server.get("/video",
               [&](const httplib::Request &, httplib::Response &res) { res.set_content(video, "video/mp4"); });
    server.start();
    PacingClock clock;
    // At 16 KiB a second a tenth of a second is 1638 bytes, so the burst is the minimum of 16384
    // bytes, worth 1 s. The first 16 KiB are due at once, while the last of the 256 KiB is due 16
    // - 1 = 15 s after the start.
    const auto limit = std::make_shared<http::RateLimit>(16 * KIB, clock.now());
    http::Client client({.rate_limit = limit});

    PacedTransfer transfer(client, {.url = server.url("/video")}, clock);
    ASSERT_TRUE(transfer.wait_for_pause());
    // While the clock stands still, no more than the burst and the piece that passed it have come in.
    ASSERT_FALSE(transfer.finished());
    EXPECT_LE(transfer.received(), static_cast<std::size_t>(limit->burst_bytes()));
    // The next reading jumps an hour, far beyond the 15 s the body needs, so the rest comes in
    // without real waiting.
    clock.run();
    const http::Response reply = transfer.reply();
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    // Compared as a plain truth value, so a failure does not print two bodies of 256 KiB.
    EXPECT_TRUE(transfer.body() == video);
    // The handle goes on as it did: the next transfer is whole as well.
    std::string again;
    ASSERT_TRUE(client
                    .perform({.url = server.url("/video")},
                             [&](std::string_view chunk) {
                                 again.append(chunk);
                                 return true;
                             })
                    .ok());
    EXPECT_TRUE(again == video);
}

TEST(RateLimitedClient, ACancelDescriptorEndsTheWaitForTheBudgetAtOnce)
{
    LoopbackServer server;
    server.get("/video", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(video_bytes(256 * KIB), "video/mp4");
    });
    server.start();
    // The client watches the read end; a byte written to the other end makes it readable and so
    // asks for the cancel.
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    PacingClock clock;
    http::Client client(
        {.cancel_descriptor = ends[0], .rate_limit = std::make_shared<http::RateLimit>(1, clock.now())});

    // At a byte a second by a clock that stands still, only the cancel can end it.
    PacedTransfer transfer(client, {.url = server.url("/video"), .limits = {.total = 0ms}}, clock);
    // Even at 1 byte a second the burst is 16384 bytes, so the first of them pass with the clock
    // standing still. That gives wait_for_pause() the non-empty body it needs; what follows is
    // held back.
    ASSERT_TRUE(transfer.wait_for_pause());
    ASSERT_FALSE(transfer.finished());
    EXPECT_EQ(write(ends[1], "s", 1), 1);
    EXPECT_EQ(transfer.reply().error, http::CANCELLED_ERROR);
    // Closed only after reply() has returned, since the transfer watches the descriptor until it
    // ends.
    close(ends[0]);
    close(ends[1]);
}

// A paused transfer receives nothing, yet its progress callback has to be called still, or a
// caller could not cancel during a long wait.
TEST(RateLimitedClient, ProgressStillRunsAndEndsAPausedTransfer)
{
    const std::string video = video_bytes(256 * KIB);
    LoopbackServer server;
    server.get("/video",
               [&](const httplib::Request &, httplib::Response &res) { res.set_content(video, "video/mp4"); });
    server.start();
    PacingClock clock;
    http::Client client({.rate_limit = std::make_shared<http::RateLimit>(1, clock.now())});

    // Declared before the transfer, whose callback refers to it from the other thread.
    std::atomic<bool> stop = false;
    PacedTransfer transfer(client,
                           {.url = server.url("/video"),
                            .limits = {.total = 0ms},
                            .progress = [&](std::int64_t, std::int64_t) { return !stop.load(); }},
                           clock);
    ASSERT_TRUE(transfer.wait_for_pause());
    ASSERT_FALSE(transfer.finished());
    stop = true;
    EXPECT_EQ(transfer.reply().error, http::CANCELLED_ERROR);
    // Nothing held back for the cancelled transfer reaches the next one.
    clock.run();
    // The same client and budget go on. At 1 byte a second each reading of the running clock makes
    // room for 3600 bytes, so a piece of 16 KiB takes about 5 readings. A leftover piece of the
    // cancelled transfer would make the text differ from the video.
    std::string again;
    ASSERT_TRUE(client
                    .perform({.url = server.url("/video")},
                             [&](std::string_view chunk) {
                                 again.append(chunk);
                                 return true;
                             })
                    .ok());
    EXPECT_TRUE(again == video);
}

// A transfer held back by its own budget moves fewer bytes than the stall limit asks for, but the
// server is not to blame, so the wait must not count towards stall_time.
TEST(RateLimitedClient, TheWaitForTheBudgetIsNoStall)
{
    const std::string video = video_bytes(256 * KIB);
    LoopbackServer server;
    server.get("/video",
               [&](const httplib::Request &, httplib::Response &res) { res.set_content(video, "video/mp4"); });
    server.start();
    PacingClock clock;
    http::Client client({.rate_limit = std::make_shared<http::RateLimit>(1, clock.now())});

    PacedTransfer transfer(
        client,
        {.url = server.url("/video"), .limits = {.total = 0ms, .stall_bytes_per_second = 1024, .stall_time = 1s}},
        clock);
    ASSERT_TRUE(transfer.wait_for_pause());
    // Ten seconds of waiting, with the booking still hours away, and the watch has looked again since.
    clock.advance(10s);
    // Taken after the clock was moved, so four readings more mean that the transfer has seen the
    // ten seconds, ten times its stall_time. At this rate they make room for just 10 bytes, so it
    // is still waiting.
    const int reads = clock.reads();
    ASSERT_TRUE(eventually([&] { return transfer.finished() || clock.reads() >= reads + 4; }));
    // The message is evaluated only if the assertion fails. Otherwise reply() would use up the
    // future here and the call further down would have nothing to get.
    ASSERT_FALSE(transfer.finished()) << transfer.reply().error;
    // From here each reading jumps an hour, again far past stall_time, and the transfer still has
    // to come through whole.
    clock.run();
    const http::Response reply = transfer.reply();
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_TRUE(transfer.body() == video);
}

// The counterpart of TheWaitForTheBudgetIsNoStall: when the server goes silent and the budget has
// room, the stall limit has to hold for a rate-limited client too. It runs on the real clock, so
// it takes about a second.
TEST(RateLimitedClient, AStalledBodyStillFailsAfterTheStallTime)
{
    LoopbackServer server;
    server.get("/stall", [&](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("video/mp4", [&](size_t offset, httplib::DataSink &sink) {
            if (offset == 0) {
                sink.write("abcd", 4);
                return true;
            }
            return server.hold(10s) && false;
        });
    });
    server.start();

    // A budget far above what arrives; libcurl's own stall limit is off for a paced transfer.
    http::Client client({.rate_limit = std::make_shared<http::RateLimit>(1024 * MIB)});
    const http::Response reply = client.perform(
        {.url = server.url("/stall"), .limits = {.total = 0ms, .stall_bytes_per_second = 1024, .stall_time = 1s}},
        [](std::string_view) { return true; });
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.error, HasSubstr("too slow"));
    // A stall may be over at the next attempt, so the failure is marked as worth repeating.
    EXPECT_TRUE(reply.transient);
}

// The values cover line breaks, a NUL, an escape, a tab and DEL. A line break would let a value
// add a header of its own. set_header takes the value and the request then fails, with an error
// that names the header but does not repeat its value.
TEST_F(SessionTest, AHeaderHoldingAControlCharacterIsNotSent)
{
    // The value with the NUL is given its length of 7, because a string made from the literal
    // alone would end before the NUL and hold no control character.
    for (const std::string &value :
         {std::string("did=x\r\nX-Evil: 1"), std::string("did=x\nX-Evil: 1"), std::string("did=x\0y", 7),
          std::string("did=x\x01y"), std::string("did=\x1b[2J"), std::string("did=x\ty"), std::string("did=x\x7f")}) {
        session.set_header("Cookie", value);
        const http::Response reply = session.get(server.url("/echo"));
        EXPECT_FALSE(reply.ok());
        EXPECT_THAT(reply.error, HasSubstr("Cookie"));
        EXPECT_THAT(reply.error, testing::Not(HasSubstr("Evil")));
    }
    // The requests failed before anything was sent, so the server has none on record.
    EXPECT_TRUE(server.requests().empty());
}

// Serves bodies of known size, among them one that unpacks to far more than is sent and one
// without an end, to test the limit on the body kept in a reply.
class BodyLimit : public testing::Test {
protected:
    void SetUp() override
    {
        server.get("/big", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(3 * MIB, 'b'), "application/json");
        });
        server.get("/exact", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(MIB, 'e'), "application/json");
        });
        server.get("/packed", [&](const httplib::Request &, httplib::Response &res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(packed, "application/json");
        });
        // The provider does not announce an end and goes on for as long as the writes succeed, so
        // the client has to be the one that stops.
        server.get("/endless", [&](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink &sink) {
                const std::string block(64 * KIB, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        server.start();
    }

    http::Response fetch(const std::string &path, std::size_t limit)
    {
        return client.perform({.url = server.url(path), .limits = {.total = 30s, .max_body_bytes = limit}});
    }

    // Declared before the server, whose handler reads it, so it is there for as long as the server
    // is. One repeated character packs very well: 4 MiB become less than 64 KiB.
    const std::string packed = testsupport::gzipped(std::string(4 * MIB, '{'));
    LoopbackServer server;
    http::Client client;
};

TEST_F(BodyLimit, ABodyOverTheLimitFailsWithTheLimitNamed)
{
    const http::Response reply = fetch("/big", MIB);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error, "the reply is larger than 1 MiB");
    // Part of the body had arrived by then, but a reply over the limit hands none of it on.
    EXPECT_TRUE(reply.body.empty());
}

TEST_F(BodyLimit, ABodyOfExactlyTheLimitIsKept)
{
    const http::Response reply = fetch("/exact", MIB);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body.size(), MIB);
    // The limit is inclusive: 1048576 bytes pass a limit of 1048576 and fail one of 1048575.
    EXPECT_FALSE(fetch("/exact", MIB - 1).ok());
    EXPECT_EQ(fetch("/big", 0).body.size(), 3 * MIB); // 0: no limit
}

TEST_F(BodyLimit, AGzipReplyCountsItsUnpackedSize)
{
    // Makes sure of the premise: what is sent stays far below the 1 MiB limit, so only counting
    // the 4 MiB of unpacked bytes can make the request fail.
    ASSERT_LT(packed.size(), 64 * KIB);
    const http::Response reply = fetch("/packed", MIB);
    EXPECT_EQ(reply.error, "the reply is larger than 1 MiB");
    const http::Response unlimited = fetch("/packed", 0);
    ASSERT_TRUE(unlimited.ok()) << unlimited.error;
    EXPECT_EQ(unlimited.body, std::string(4 * MIB, '{'));
}

// The 64 KiB blocks reach the limit of 512 KiB with the eighth and pass it with the ninth.
TEST_F(BodyLimit, AnEndlessBodyEndsAtTheLimit)
{
    // Without the limit this would run into the 30 s time limit instead.
    EXPECT_EQ(fetch("/endless", 512 * KIB).error, "the reply is larger than 512 KiB");
}

// The limit bounds what is gathered in the reply. With a sink nothing is gathered, so 3 MiB pass
// under a limit of 1 MiB.
TEST_F(BodyLimit, ASinkIsNotCounted)
{
    std::size_t received = 0;
    const http::Response reply =
        client.perform({.url = server.url("/big"), .limits = {.max_body_bytes = MIB}}, [&](std::string_view chunk) {
            received += chunk.size();
            return true;
        });
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(received, 3 * MIB);
}

// The text uses the largest unit that divides the size evenly: 1536 KiB would be 1.5 MiB, so it
// stays in KiB, and 1000 is no whole number of KiB, so it is given in bytes.
TEST(ByteSizeText, NamesWholeUnitsAndOtherwiseBytes)
{
    EXPECT_EQ(http::byte_size_text(64 * MIB), "64 MiB");
    EXPECT_EQ(http::byte_size_text(64 * KIB), "64 KiB");
    // Shifted as a size_t, since 2 << 30 does not fit an int of 32 bits.
    EXPECT_EQ(http::byte_size_text(std::size_t{2} << 30), "2 GiB");
    EXPECT_EQ(http::byte_size_text(1536 * KIB), "1536 KiB");
    EXPECT_EQ(http::byte_size_text(1000), "1000 bytes");
    EXPECT_EQ(http::byte_size_text(1), "1 byte");
}

TEST(Progress, SeesTheBytesAndTheAnnouncedTotal)
{
    LoopbackServer server;
    server.get("/video", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(3 * MIB, 'v'), "video/mp4");
    });
    server.start();

    http::Client client;
    // Starts below 0, so a first call that reports 0 bytes passes the check that the count does
    // not go down.
    std::int64_t last_received = -1;
    std::int64_t last_total = -1;
    int calls = 0;
    const http::Response reply =
        client.perform({.url = server.url("/video"), .progress = [&](std::int64_t received, std::int64_t total) {
                            EXPECT_GE(received, last_received);
                            last_received = received;
                            last_total = total;
                            ++calls;
                            return true;
                        }});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body.size(), 3 * MIB);
    EXPECT_GT(calls, 1);
    // The last call has to report the finished body; a caller that draws a progress bar would
    // otherwise stop short of the end.
    EXPECT_EQ(last_received, static_cast<std::int64_t>(3 * MIB));
    EXPECT_EQ(last_total, static_cast<std::int64_t>(3 * MIB));

    // The handle is reused: a request without a callback must not call the earlier one.
    calls = 0;
    ASSERT_TRUE(client.get(server.url("/video")).ok());
    EXPECT_EQ(calls, 0);
}

TEST(Progress, FalseEndsTheTransferAsCancelled)
{
    LoopbackServer server;
    server.get("/video", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(3 * MIB, 'v'), "video/mp4");
    });
    server.start();

    http::Client client;
    // Returns true while nothing has arrived and false from the first byte on, so the cancel falls
    // in the middle of the body.
    const http::Response reply = client.perform(
        {.url = server.url("/video"), .progress = [](std::int64_t received, std::int64_t) { return received == 0; }},
        [](std::string_view) { return true; });
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error, http::CANCELLED_ERROR);
    EXPECT_TRUE(reply.cancelled);
}

TEST(Progress, ACancelEndsAWaitForASilentServer)
{
    LoopbackServer server;
    server.get("/silent", [&](const httplib::Request &, httplib::Response &res) {
        server.hold(20s);
        res.set_content("late", "text/plain");
    });
    server.start();

    http::Client client;
    std::atomic<bool> stop = false; // as a signal handler would set it
    // Sets the flag only once the server has the request, so the cancel falls in the wait for the
    // reply and not in the connecting. No byte arrives in that time, so the callback must be
    // called without any.
    std::thread interrupt([&] {
        server.wait_for_requests(1);
        stop = true;
    });
    // Without the cancel the reply would arrive whole after the hold.
    const http::Response reply = client.perform({.url = server.url("/silent"),
                                                 .limits = {.total = 0ms},
                                                 .progress = [&](std::int64_t, std::int64_t) { return !stop.load(); }});
    interrupt.join();
    EXPECT_EQ(reply.error, http::CANCELLED_ERROR);
}

TEST(Client, ACancelDescriptorEndsEveryTransferOnceItIsReadable)
{
    LoopbackServer server;
    server.get("/silent", [&](const httplib::Request &, httplib::Response &res) {
        server.hold(60s);
        res.set_content("late", "text/plain");
    });
    server.start();
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);

    http::Client client({.cancel_descriptor = ends[0]});
    std::thread interrupt([&] {
        server.wait_for_requests(1);
        // The byte is written once and the test does not read it back, which leaves the descriptor
        // readable for the second transfer below.
        EXPECT_EQ(write(ends[1], "s", 1), 1);
    });
    const http::Response waiting = client.get(server.url("/silent"), {.total = 0ms});
    interrupt.join();
    EXPECT_EQ(waiting.error, http::CANCELLED_ERROR);
    EXPECT_EQ(waiting.body, "");
    // It stays readable: a later transfer ends at once too.
    EXPECT_EQ(client.get(server.url("/silent"), {.total = 0ms}).error, http::CANCELLED_ERROR);
    server.stop();
    close(ends[0]);
    close(ends[1]);
}

// libcurl looks names up on a thread of its own; a transfer ended during a lookup must not wait for it.
TEST(Client, ACancelDescriptorEndsATransferWhoseNameLookupBlocks)
{
    // Holds the lookup of SLOW_LOOKUP_HOST until release() is called.
    testsupport::SlowLookup lookup;
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    http::Client client({.cancel_descriptor = ends[0]});
    auto reply = std::async(std::launch::async, [&] {
        return client.get(std::string("http://") + testsupport::SLOW_LOOKUP_HOST + "/video",
                          {.total = 0ms, .connect = 0ms});
    });
    // The cancel must come while the lookup is under way, otherwise the transfer might end before
    // it has started one.
    const bool looking_up = lookup.wait_for_lookup();
    EXPECT_EQ(write(ends[1], "s", 1), 1);
    const bool returned = reply.wait_for(30s) == std::future_status::ready;
    // Read before the release: a lookup still blocked at this point proves that the transfer
    // returned without waiting for it.
    const int still_blocked = lookup.blocked();
    // Released before the assertions. A failing one leaves the test at once, and the future's
    // destructor would then wait for a thread that may still hang on the lookup.
    lookup.release();
    ASSERT_TRUE(looking_up);
    ASSERT_TRUE(returned) << "the cancelled transfer waits for its lookup";
    EXPECT_EQ(still_blocked, 1);
    EXPECT_EQ(reply.get().error, http::CANCELLED_ERROR);
    close(ends[0]);
    close(ends[1]);
}

// Every other name still reaches the system's lookup.
TEST(Client, OtherNamesAreLookedUpByTheSystem)
{
    const testsupport::SlowLookup lookup;
    addrinfo hints{};
    // Limits the results to stream sockets, the kind an HTTP connection uses.
    hints.ai_socktype = SOCK_STREAM;
    for (const char *name : {"localhost", "127.0.0.1"}) {
        addrinfo *found = nullptr;
        ASSERT_EQ(getaddrinfo(name, "80", &hints, &found), 0) << name;
        ASSERT_NE(found, nullptr);
        freeaddrinfo(found);
    }
}

// Session and Client take a sink in the same way, but here the default headers and the stored
// cookie still go along. The body goes to the sink alone, so the reply's own stays empty.
TEST_F(SessionTest, ASinkGetsTheBodyWithTheSessionsHeadersAndCookies)
{
    session.set_header("X-One", "1");
    ASSERT_TRUE(session.get(server.url("/set")).ok());
    std::string received;
    const http::Response reply = session.perform({.url = server.url("/echo")}, [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    });
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(received, "hi");
    EXPECT_TRUE(reply.body.empty());
    const auto seen = server.requests_to("/echo").at(0);
    EXPECT_EQ(seen.header("X-One"), "1");
    EXPECT_THAT(seen.header_values("Cookie"), ElementsAre("sid=abc"));
}

TEST(HeadCheck, SeesTheFinalRepliesStatusAndHeadersBeforeAnyBodyByte)
{
    LoopbackServer server;
    server.get("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/part"); });
    server.get("/part", [](const httplib::Request &, httplib::Response &res) {
        res.status = 206;
        res.set_header("Content-Range", "bytes 5-9/10");
        res.set_content("56789", "video/mp4");
    });
    server.start();

    http::Client client;
    // Shared by both fetches and emptied at the start of each, so the counts below belong to one
    // transfer.
    std::vector<http::ReplyHead> heads;
    std::string received;
    const auto fetch = [&](bool accept) {
        heads.clear();
        received.clear();
        return client.perform({.url = server.url("/moved"),
                               .on_head =
                                   [&](const http::ReplyHead &head) {
                                       // The sink fills this text, so it has to be empty still
                                       // when the head arrives. A caller can thus refuse a reply
                                       // before any of its body is written anywhere.
                                       EXPECT_EQ(received, "") << "no body byte before the head";
                                       heads.push_back(head);
                                       return accept;
                                   }},
                              [&](std::string_view chunk) {
                                  received.append(chunk);
                                  return true;
                              });
    };
    const http::Response taken = fetch(true);
    ASSERT_TRUE(taken.ok()) << taken.error;
    // Two replies came in, the redirect and the 206, but the callback sees only the final one.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].status, 206);
    EXPECT_EQ(heads[0].header("content-range"), "bytes 5-9/10");
    EXPECT_EQ(received, "56789");
    EXPECT_EQ(taken.header("Content-Range"), "bytes 5-9/10");
    EXPECT_EQ(taken.header("Location"), "") << "the redirect's own headers are not the reply's";

    // A refusal ends the transfer with an error of its own. It is not transient, as the same reply
    // would be refused again, and the status remains readable so the caller can tell what was
    // refused.
    const http::Response refused = fetch(false);
    EXPECT_EQ(refused.error, http::HEAD_REFUSED_ERROR);
    EXPECT_FALSE(refused.transient);
    EXPECT_EQ(received, "");
    EXPECT_EQ(refused.status, 206);
}

TEST(Client, SaysWhichFailuresAnotherAttemptMayMend)
{
    LoopbackServer server;
    server.get("/cut", [](const httplib::Request &, httplib::Response &res) {
        // Announces 100000 bytes, sends 1000 at offset 0 and gives up at offset 1000, so the
        // connection ends with 99000 bytes missing.
        res.set_content_provider(100000, "video/mp4", [](size_t offset, size_t, httplib::DataSink &sink) {
            return offset == 0 && sink.write(std::string(1000, 'x').data(), 1000);
        });
    });
    server.get("/stall", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(100000, "video/mp4", [&](size_t offset, size_t, httplib::DataSink &sink) {
            return offset == 0 ? sink.write("abcd", 4) : server.hold(10s) && false;
        });
    });
    server.get("/missing", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
    server.start();
    const testsupport::RefusingPort refusing;
    LoopbackServer untrusted(LoopbackServer::Scheme::Https);
    untrusted.get("/", [](const httplib::Request &, httplib::Response &res) { res.set_content("x", "text/plain"); });
    untrusted.start();

    struct Case {
        const char *name;
        std::string url;
        bool transient;
    };
    // Failures of the connection or the flow of data may pass, so they are transient; a
    // certificate that is refused now will be refused again.
    const Case cases[] = {
        {"refused connection", refusing.origin("http") + "/", true},
        {"connection cut mid-body", server.url("/cut"), true},
        {"stalled body", server.url("/stall"), true},
        {"untrusted certificate", untrusted.url("/"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so no connection or state of an earlier failure plays a
        // part.
        http::Client client;
        const http::Response reply =
            client.perform({.url = c.url, .limits = {.total = 0ms, .stall_bytes_per_second = 1024, .stall_time = 1s}},
                           [](std::string_view) { return true; });
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.transient, c.transient) << reply.error;
    }
    http::Client client;
    const http::Response missing = client.get(server.url("/missing"));
    // A 404 is a complete reply, so ok() is true and the caller has to look at the status itself.
    EXPECT_TRUE(missing.ok()) << "a status is reported, never judged";
    EXPECT_FALSE(missing.transient);
    server.stop();
}

// A value that cannot be read gives nullopt, not 0, because 0 means that the next attempt may be
// made at once.
TEST(RetryAfter, ReadsSecondsAndDatesAndNothingElse)
{
    EXPECT_EQ(http::retry_after_delay("120"), 120s);
    EXPECT_EQ(http::retry_after_delay(" 0 "), 0s);
    // Twenty digits do not fit 64 bits; the result is capped at 999999999 s, not wrapped round or
    // rejected.
    EXPECT_EQ(http::retry_after_delay("99999999999999999999"), 999'999'999s);
    EXPECT_EQ(http::retry_after_delay("Wed, 21 Oct 2015 07:28:00 GMT"), 0s) << "a date that has passed";
    const std::optional<std::chrono::seconds> later = http::retry_after_delay("Fri, 31 Dec 2100 23:59:59 GMT");
    ASSERT_TRUE(later);
    // Fifty years of 365 days are 1576800000 s, more than the cap on plain seconds, so that cap
    // does not apply to dates.
    EXPECT_GT(*later, std::chrono::hours(24 * 365 * 50));
    // A sign, a fraction or a unit makes the whole value unreadable: "12 s" is not taken as 12.
    for (const char *value : {"", "soon", "-5", "1.5", "12 s"})
        EXPECT_EQ(http::retry_after_delay(value), std::nullopt) << value;
}
