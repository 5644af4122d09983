// ombriva feedgrab in-process against the service stand-in and a video server, in a folder
// of the test's own.

#include "ombriva/feedgrab_command.h"

#include "case_names.h"
#include "feedgrab/download/download_archive.h"
#include "feedgrab/download/part_file.h"
#include "feedgrab/download/pending_failures.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/service/feed_walk.h"
#include "firefox_database.h"
#include "ombriva/plain_text.h"
#include "profile_mock.h"
#include "slow_lookup.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using feedgrab_test::feed_entry;
using feedgrab_test::page_body;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::files_below;
using testsupport::HeldFiles;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace ombriva {
namespace {

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable {
public:
    // The value and whether it was set are read separately, since qgetenv() gives an empty array
    // both for an unset variable and for one set to nothing, and the destructor must tell the two
    // apart. The initialisers run before the body, so they see the value from before this scope.
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name), m_was_set(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Unsets a variable that was not there, rather than leaving it empty, since a program can tell
    // the two apart. Two objects for the same variable unwind rightly because locals are destroyed
    // in reverse order.
    ~ScopedVariable()
    {
        if (m_was_set)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps in the middle of another scope that
    // has set it since.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    // Kept as a pointer, not as a copy, so the name must outlive the object. The callers here pass
    // string literals.
    const char *m_name;
    bool m_was_set;
    QByteArray m_old;
};

// Parses words that are expected to be good. When the parser wants to end the program instead,
// that becomes a test failure with the parser's own message, and default options are returned so
// that the caller's checks still run. It cannot use ASSERT_*, which needs a function that returns
// void.
FeedgrabOptions parsed_options(const QStringList &words)
{
    const Parsed<FeedgrabOptions> parsed = parse_feedgrab(words);
    if (const auto *finished = std::get_if<Finished>(&parsed)) {
        ADD_FAILURE() << finished->err;
        return {};
    }
    return std::get<FeedgrabOptions>(parsed);
}

// An HTTP proxy on 127.0.0.1 for https:// addresses: each CONNECT to a loopback port opens a tunnel to
// it, and its target ("127.0.0.1:<port>") is recorded. With an answer, it answers each CONNECT with that
// instead (a refusal) and closes the connection.
class TunnelProxy {
public:
    explicit TunnelProxy(std::string answer = {}) : m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::listen(m_listener, 16), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        EXPECT_EQ(::pipe2(m_wake, O_CLOEXEC), 0);
        m_accepting = std::thread([this] { accept_all(); });
    }
    ~TunnelProxy()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        EXPECT_EQ(::write(m_wake[1], "x", 1), 1);
        m_accepting.join();
        for (std::thread &tunnel : m_tunnels)
            tunnel.join();
        for (const int fd : {m_listener, m_wake[0], m_wake[1]})
            ::close(fd);
    }
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;

    std::string url(const std::string &user = "") const
    {
        return "http://" + user + "127.0.0.1:" + std::to_string(m_port);
    }
    std::vector<std::string> targets() const
    {
        const std::lock_guard lock(m_mutex);
        return m_targets;
    }

private:
    void accept_all()
    {
        // The loop ends at the first accept4() that fails, which the destructor brings about by
        // shutting the listener down. The descriptor is captured by value, as the variable takes
        // the next client's number while the earlier tunnel still runs.
        for (int client = -1; (client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_tunnels.emplace_back([this, client] { tunnel(client); });
    }

    void tunnel(int client)
    {
        std::string head;
        std::array<char, 4096> piece{};
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
            const ssize_t got = ::read(client, piece.data(), piece.size());
            if (got <= 0)
                break;
            head.append(piece.data(), static_cast<std::size_t>(got));
        }
        static const std::regex connect_line("^CONNECT 127\\.0\\.0\\.1:([0-9]+) HTTP/1\\.1\r\n");
        std::smatch match;
        if (!head.ends_with("\r\n\r\n") || !std::regex_search(head, match, connect_line)) {
            ADD_FAILURE() << "not a CONNECT to a loopback port: " << head;
            ::close(client);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_targets.push_back("127.0.0.1:" + match[1].str());
        }
        if (!m_answer.empty()) {
            EXPECT_EQ(::write(client, m_answer.data(), m_answer.size()), static_cast<ssize_t>(m_answer.size()));
            ::close(client);
            return;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(match[1].str())));
        const bool open = ::connect(upstream, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        const std::string reply =
            open ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
        if (::write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) && open)
            pump(client, upstream);
        ::close(upstream);
        ::close(client);
    }

    // Copies bytes both ways until either side ends or the proxy stops.
    void pump(int client, int upstream) const
    {
        // The places matter: 0 is the client, 1 is the target and 2 is the wake pipe. With the
        // first two next to each other, fds[1 - from] is the other end for either of them.
        std::array<pollfd, 3> fds{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
        std::array<char, 16384> piece{};
        // Waits without a time limit, so an idle connection that a client keeps for reuse costs
        // nothing. The wake pipe is what ends such a tunnel: without it the destructor's join
        // would wait for as long as the client stays connected.
        while (::poll(fds.data(), fds.size(), -1) > 0 && fds[2].revents == 0) {
            for (std::size_t from = 0; from < 2; ++from) {
                // Any event counts, not just POLLIN. After a hang-up or an error the read gives 0
                // or fails, and that ends the tunnel.
                if (fds[from].revents == 0)
                    continue;
                const ssize_t got = ::read(fds[from].fd, piece.data(), piece.size());
                if (got <= 0)
                    return;
                // A socket may take less than it is offered. If 16384 bytes were read and the
                // first write takes 10000, the next one starts at offset 10000 with the 6384 that
                // are left.
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t wrote =
                        ::write(fds[1 - from].fd, piece.data() + sent, static_cast<std::size_t>(got - sent));
                    if (wrote <= 0)
                        return;
                    sent += wrote;
                }
            }
        }
    }

    const std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    // The read end is 0 and the write end is 1. It is written to once, by the destructor.
    int m_wake[2] = {-1, -1};
    std::thread m_accepting;
    std::vector<std::thread> m_tunnels; // of the accepting thread until it ends
    // Guards m_targets alone. It is mutable so that targets() can lock it and still be const.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

// A proxy on 127.0.0.1 that takes every connection (the system's backlog does) and never answers.
class SilentProxy {
public:
    SilentProxy()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::listen(m_listener, 16), 0);
        EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~SilentProxy() { ::close(m_listener); }
    SilentProxy(const SilentProxy &) = delete;
    SilentProxy &operator=(const SilentProxy &) = delete;

    std::string url(const std::string &user = "") const
    {
        return "http://" + user + "127.0.0.1:" + std::to_string(m_port);
    }

private:
    int m_listener = -1;
    int m_port = 0;
};

// A stopped run ends long before this: the stalled videos it stops would hold it until the server stops.
constexpr std::chrono::seconds STOPPED_RUN_ENDS_WITHIN{30};

// The messages of stdout without their time stamps; every line must carry one.
std::vector<std::string> messages(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    // The match has three parts: the whole line, the time and the message. The dot matches no
    // carriage return, so a stdout line with a progress drawing in it would fail the check.
    const std::regex stamped("([0-2][0-9]:[0-5][0-9]:[0-5][0-9]) (.*)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
        // A line without a stamp has already failed the test. It is still kept whole, so that the
        // comparison in the caller shows it in its place.
        lines.push_back(match.size() == 3 ? match[2].str() : line);
    }
    return lines;
}

// An output that takes nothing until released, as a pipe nobody reads or a stopped terminal.
class HeldOutput : public std::streambuf {
public:
    // Opens the output for good. The flag changes under the lock, so a writer that has just found
    // it closed cannot go to sleep after the notification and miss it.
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    std::string text() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    // The buffer has no put area of its own, so characters written one at a time arrive here. They
    // take the same way as longer pieces and block with them. End of file as an argument means
    // that there is nothing to write, and the answer must then be something other than end of
    // file, which would signal an error.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

    // This is where a writer is held: it waits until release() and then takes the whole piece.
    // Once released, m_open stays true and later writes go straight through.
    std::streamsize xsputn(const char *bytes, std::streamsize count) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
        m_text.append(bytes, static_cast<std::size_t>(count));
        return count;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::string m_text;
};

class FeedgrabCommand : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test writes into a
        // folder that was not made.
        ASSERT_TRUE(work.isValid());
        videos.start();
        options.profile_ids = {"3xprofile"};
        options.device_id = "web_did";
        options.download.working_dir = fs::path(work.path().toStdString());
    }

    void TearDown() override
    {
        // The servers stop here, before any member is destroyed, so no handler still reads one
        // that is going. Some tests do not start mock and one has already stopped it, so stop()
        // has to bear both.
        videos.server.stop();
        mock.server.stop();
    }

    // One feed entry by the author that most tests share, which gives the folder "Ann Lee".
    // Without a path the video is at /v/ and its ID: entry("p1") points to /v/p1, while
    // entry("p1", "/forbidden") keeps the ID and gets a 403. The path is thus how a test picks the
    // way a video behaves.
    json entry(const std::string &id, const std::string &path = "") const
    {
        return feed_entry("Ann Lee", id, videos.server.url(path.empty() ? "/v/" + id : path));
    }

    int run(Stop &stop)
    {
        out.str("");
        err.str("");
        Console console(out, err, terminal, quiet);
        options.service = service->config(timeout);
        options.service.client_options.proxy = proxy;
        return run_feedgrab(options, console, stop, seams);
    }

    int run()
    {
        Stop no_stop;
        return run(no_stop);
    }

    fs::path downloads() const { return options.download.working_dir / "Downloads"; }

    QTemporaryDir work;
    feedgrab_test::ProfileMock mock;
    const feedgrab_test::ProfileMock *service = &mock; // started before a run
    std::chrono::milliseconds timeout{2000};
    bool terminal = false;
    bool quiet = false;
    std::string proxy; // --proxy
    feedgrab_test::VideoServer videos;
    FeedgrabOptions options;
    FeedgrabSeams seams;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(FeedgrabCommand, SavesEveryVideoOfEveryPageAndExitsWithZero)
{
    // The cursor links the pages: the page under "" hands out "c2", the page under "c2" hands out
    // "no_more", and that ends the walk. The entry numbers go on across the pages, so the only
    // entry of the second page is saved as 003.
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();

    EXPECT_EQ(run(), 0);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4",
                            "Ann Lee/003_captionofp3_p3.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/003_captionofp3_p3.mp4"), videos.body_of("p3"));
    // The lookup's page is the download's first one: the walk asks for the next one only (the window
    // asks for the first page again).
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    // The warm-up page is asked for once in the whole run, not once for the lookup and once more
    // for the download.
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 1U);
    const auto graphql = mock.server.requests_to("/graphql");
    ASSERT_FALSE(graphql.empty());
    // The whole header is compared, so a cookie added, dropped or moved would show. Its last part
    // is the device ID from SetUp().
    EXPECT_EQ(graphql.front().header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_did");
    EXPECT_EQ(graphql.front().header("Referer"), mock.server.origin() + "/profile/3xprofile");
    // The log in full and in order. The table of results is missing because the run has one
    // profile; it comes with several.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "Start downloading2Page data", "003captionofp3 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
    // No progress line and no warning in a run without a terminal where nothing went wrong.
    EXPECT_EQ(err.str(), "");
}

// A profile of one page: one GraphQL request and one of each warm-up page for the lookup and the
// download together, and the lines of a run that asks for them twice.
TEST_F(FeedgrabCommand, AOnePageProfileCostsOneRequestForItsPageAndOneForEachWarmupPage)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();

    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_EQ(mock.server.requests_to("/graphql").size(), 1U);
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 1U);
    EXPECT_EQ(mock.server.requests_to(std::string("/short-video/") + feedgrab::WARMUP_VIDEO_ID).size(), 1U);
    // One feed page and two warm-up pages make 3, so the service was asked for nothing beyond the
    // requests counted above.
    EXPECT_EQ(mock.server.requests().size(), 3U);
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4"), videos.body_of("p2"));
    EXPECT_EQ(err.str(), "");
}

// A refused video does not stop the run, but shows in its status. Its entry keeps its number: p1
// uses up 001, so the next video is saved as 002.
TEST_F(FeedgrabCommand, AFailedVideoGivesOneAndTheOthersAreSaved)
{
    mock.pages[""] = page_body(json::array({entry("p1", "/forbidden"), entry("p2")}), "no_more");
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/002_captionofp2_p2.mp4"));
    // The error on stderr with its time, the log's other lines on stdout.
    EXPECT_THAT(messages(err.str()), ElementsAre("Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)));
    // After the failed entry there is no "Download Completed", while the closing line still comes,
    // because the walk itself reached its end.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "002captionofp2 2views 1people like", "Download Completed", "All Downloads Completed"));
}

TEST_F(FeedgrabCommand, QuietPrintsErrorsOnly)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    // Quiet together with a terminal, to show that quiet wins: a terminal alone would bring the
    // progress line on stderr.
    quiet = true;
    terminal = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), ""); // not even the progress line
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));

    // The page is changed while the server runs. The run before has ended, so nothing is reading
    // it. The second half shows that quiet still lets an error through.
    mock.pages[""] = page_body(json::array({entry("p3", "/forbidden")}), "no_more");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(messages(err.str()), ElementsAre("Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)));
}

TEST_F(FeedgrabCommand, TheNotesOfTheWordsComeFirstOnStderrUnlessQuiet)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    options.notes = {"ombriva feedgrab: the profile ID 3xprofile is taken from the address "
                     "'https://www.kuaishou.com/profile/3xprofile'"};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(err.str(), options.notes.front() + "\n");
    quiet = true;
    options.quiet = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(err.str(), "");
}

TEST_F(FeedgrabCommand, ControlCharactersFromTheServiceAreShownNotObeyed)
{
    // Two ways for the service's text to reach the terminal: a caption that is logged, and an
    // address that is quoted in an error. Both hold sequences that would clear the screen or set
    // the window's title.
    mock.pages[""] = page_body(
        json::array({feedgrab_test::video_entry("Ann", "clear\x1b[2J\rbell\x07", videos.server.url("/v/p1"), "p1"),
                     feedgrab_test::video_entry("Ann", "c", "ftp://\x1b]0;title\x07", "p2")}),
        "no_more");
    mock.start();
    EXPECT_EQ(run(), 1);
    // Each control character is written as \x and two digits and the rest stays as it is, so the
    // line can still be read and matched to its video.
    EXPECT_THAT(messages(out.str()), testing::Contains("001clear\\x1b[2J\\x0dbell\\x07 2views 1people like"));
    EXPECT_THAT(messages(err.str()),
                ElementsAre("Error:the video address ftp://\\x1b]0;title\\x07 is not http or https" +
                            std::string(feedgrab::FAILURE_HINT)));
    // Looks at the raw streams, so a control character in any line would show, not just in the two
    // compared above.
    EXPECT_EQ(out.str().find_first_of("\x1b\r\x07"), std::string::npos);
    EXPECT_EQ(err.str().find_first_of("\x1b\r\x07"), std::string::npos);
}

// Each case has a service of its own, and the same four things must hold: status 3, no file, the
// reason as the last word on stderr and no page line on stdout. Status 3 thus stands apart from 1,
// where the profile was read but a video failed.
TEST_F(FeedgrabCommand, AServiceThatCannotBeReadGivesThree)
{
    struct Case {
        const char *name;
        std::string first_page;
        std::chrono::milliseconds hold;
        std::string last_message;
    };
    // The fields are the case's name, the first page, the time the service holds its answer and
    // the message. In the last case the page is a good one, and it is the hold of 4000 ms against
    // the limit of 500 ms that makes it fail.
    const Case cases[] = {
        {"no videos", page_body(json::array(), "no_more"), {}, "User's ID not found or user not posting yet"},
        {"empty reply", "{}", {}, "Download Fail"},
        {"not JSON", "<html>verify</html>", {}, "Download Fail"},
        {"refused",
         R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":""}}})",
         {},
         feedgrab::refusal_line("2")},
        {"no reply in time", page_body(json::array({entry("p1")}), "no_more"), std::chrono::milliseconds(4000),
         "Download Fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feedgrab_test::ProfileMock refusing;
        refusing.pages[""] = c.first_page;
        refusing.graphql_hold = c.hold;
        refusing.start();
        // Points to an object of this turn of the loop. After the loop it must not be used again,
        // so no run() may follow without setting service first.
        service = &refusing;
        timeout = std::chrono::milliseconds(500);
        EXPECT_EQ(run(), 3);
        EXPECT_THAT(files_below(downloads()), IsEmpty());
        // The space before and the line end after the message make this the whole text behind a
        // time stamp, not a part of a longer line.
        EXPECT_THAT(err.str(), HasSubstr(" " + c.last_message + "\n"));
        EXPECT_THAT(messages(out.str()), ElementsAre("Get Profile\""));
        refusing.server.stop();
    }
}

TEST_F(FeedgrabCommand, ACursorHandedBackAgainEndsTheWalkWithOne)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    // The second page hands out the cursor it was asked with. Following it would bring the same
    // page without end, so the run must notice that and stop with status 1, after saving what both
    // pages held.
    mock.pages["c2"] = page_body(json::array({entry("p2")}), "c2");
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_THAT(messages(err.str()), ElementsAre(feedgrab::REPEATED_CURSOR_LINE));
}

TEST_F(FeedgrabCommand, ACursorThatIsNoTextSavesThatPageThenEndsTheWalkWithOne)
{
    // page_body() takes the cursor as text, so the page is parsed again to put a null in its
    // place.
    json page = json::parse(page_body(json::array({entry("p1"), entry("p2")}), "c2"));
    page["data"]["visionProfilePhotoList"]["pcursor"] = nullptr;
    mock.pages[""] = page.dump();
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    // The last error is what counts. The videos of the page are saved before the run says why it
    // cannot go on.
    EXPECT_EQ(messages(err.str()).back(), feedgrab::CURSOR_NOT_TEXT_LINE);
}

TEST_F(FeedgrabCommand, OnATerminalTheProgressLineNamesTheVideoItsSizeAndTheVideosDone)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    terminal = true;
    // With one job the videos are under way one after the other, so the line names the first and
    // then the second, and the count of videos done passes through 1.
    options.download.jobs = 1;
    EXPECT_EQ(run(), 0);
    const std::string drawn = err.str();
    // A carriage return and the sequence that clears to the end of the line come before each
    // drawing, so a shorter text leaves nothing of a longer one behind.
    EXPECT_THAT(drawn, HasSubstr("\r\x1b[Kvideo 1: "));
    EXPECT_THAT(drawn, HasSubstr("\r\x1b[Kvideo 2: "));
    EXPECT_THAT(drawn, HasSubstr(", 1 done"));
    EXPECT_THAT(drawn, testing::EndsWith("\r\x1b[K")); // nothing is left drawn
    // The drawing goes to stderr alone, so stdout can be sent to a file without it.
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST_F(FeedgrabCommand, SkipExistingFetchesOnlyTheNewEntryAfterTheFeedGainedOne)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    ASSERT_EQ(run(), 0);
    // Forgets the requests of the first run, so that those counted below belong to the second.
    videos.server.clear_requests();

    // The author posted again: every entry moved one place down.
    mock.pages[""] = page_body(json::array({entry("p0"), entry("p1"), entry("p2")}), "no_more");
    options.download.skip_existing = true;
    EXPECT_EQ(run(), 0);
    // Two files begin with 001: p0 has the number of its place in the feed now, and p1 keeps the
    // name it got in the first run. An existing video is thus found by its ID, whatever number it
    // has.
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp0_p0.mp4", "Ann Lee/001_captionofp1_p1.mp4",
                            "Ann Lee/002_captionofp2_p2.mp4"));
    ASSERT_EQ(videos.server.requests().size(), 1U);
    EXPECT_EQ(videos.server.requests().front().path, "/v/p0");
    const std::vector<std::string> lines = messages(out.str());
    EXPECT_THAT(lines, testing::Contains("002captionofp1 skipped, already saved as 001_captionofp1_p1.mp4"));
    EXPECT_THAT(lines, testing::Contains("003captionofp2 skipped, already saved as 002_captionofp2_p2.mp4"));

    // Without the option the same feed is fetched whole again, under the new numbers.
    options.download.skip_existing = false;
    EXPECT_EQ(run(), 0);
    // One request from the run before and three from this one, since the recorded requests were
    // not cleared in between.
    EXPECT_EQ(videos.server.requests().size(), 4U);
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/003_captionofp2_p2.mp4"));
}

TEST_F(FeedgrabCommand, SkipExistingMatchesOnlyAWholeVideoOfTheWholeId)
{
    // "xp1" ends like "p1" but is another video; a .part of p1, or an empty file, is no saved video.
    write_file(downloads() / "Ann Lee/005_old_xp1.mp4", "other");
    write_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4.part", "cut");
    write_file(downloads() / "Ann Lee/003_old_p1.mp4", "");
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    options.download.skip_existing = true;
    EXPECT_EQ(run(), 0);
    // The video is fetched although three files look much like it, and it holds the server's bytes
    // and not the "cut" that stood in the .part file.
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"), videos.body_of("p1"));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("skipped")));
}

TEST_F(FeedgrabCommand, AStopSignalMidVideoEndsAtOnceAndLeavesNoCutFile)
{
    // The stalled video is on the second page, so that its request comes only once the first page was
    // handled: the lookup's page is fetched ahead.
    write_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4", "an earlier complete video");
    // The first page has a video that simply arrives. The second holds one that sends 4096 bytes
    // and then stalls, so the run is surely in the middle of it when the stop comes.
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p2", "/stall/4096")}), "no_more");
    mock.start();
    options.download.jobs = 1;

    Stop stop;
    // The run goes in a thread of its own so that the test can stop it. A future from std::async
    // waits in its destructor, so leaving the test early would still wait for the run to end.
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The video is on its way once its temporary file holds some of it.
    ASSERT_TRUE(ombriva_test::wait_until([&] { return !videos.server.requests_to("/stall/4096").empty(); }));
    ASSERT_TRUE(ombriva_test::wait_until(
        [&] { return testsupport::size_of_file_open_in(::getpid(), downloads() / "Ann Lee").value_or(0) > 0; }));
    // Given as a signal number. The exit status is 128 plus that number, as a shell reports it, so
    // 2 gives 130.
    stop.request(2);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    // It says that it stopped: no failure, and no completion.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "Start downloading2Page data", "002captionofp2 2views 1people like",
                            "Download Stop"));
    EXPECT_EQ(err.str(), "");
    // The file that was there before under the same name is still whole: a new video takes its
    // place only once it is complete. Nothing with another name is left of the cut one.
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4"), "an earlier complete video");
    // One request for each video. The stalled one is not tried again after the stop.
    EXPECT_EQ(videos.server.requests().size(), 2U);
}

TEST_F(FeedgrabCommand, AStopEndsARunOfSeveralProfilesWithTheTableSoFar)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("p2", "/stall/4096")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    // pages_of keeps the pages of each profile apart, as both are asked from the same service.
    options.profile_ids = {"3xann", "3xbob"};

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The first video is in place, the second on its way.
    ASSERT_TRUE(ombriva_test::wait_until([&] {
        return !videos.server.requests_to("/stall/4096").empty() &&
               fs::exists(downloads() / "Ann Lee/001_captionofp1_p1.mp4");
    }));
    stop.request(2);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    // The table covers the profiles the run got to. The video that was under way counts neither as
    // saved nor as failed, and the word "stopped" tells why the numbers do not add up to the feed.
    EXPECT_THAT(out.str(), testing::EndsWith(" Download Stop\n"
                                             "profile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            1        0       0  stopped\n"));
    // Not even the line that announces the second profile is there, and its video was not asked
    // for.
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("3xbob")));
    EXPECT_TRUE(videos.server.requests_to("/v/b1").empty());
}

TEST_F(FeedgrabCommand, AStopDuringASlowNameLookupEndsTheRunWithItsTable)
{
    // Made before the run starts and kept until after it: it holds the lookup of one host name
    // until release(). The second video's address has that host.
    testsupport::SlowLookup lookup;
    mock.pages_of["3xann"][""] = page_body(
        json::array({entry("p1"),
                     feed_entry("Ann Lee", "p2", std::string("http://") + testsupport::SLOW_LOOKUP_HOST + "/v/p2")}),
        "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.download.jobs = 1;

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // What is seen is stored first and checked after release(). A check that left the test before
    // that would have the future wait in its destructor for a run that may itself wait for the
    // held lookup.
    const bool looking_up = lookup.wait_for_lookup(STOPPED_RUN_ENDS_WITHIN);
    stop.request(2);
    const bool ended = status.wait_for(STOPPED_RUN_ENDS_WITHIN) == std::future_status::ready;
    const int still_blocked = lookup.blocked();
    lookup.release();
    ASSERT_TRUE(looking_up);
    ASSERT_TRUE(ended) << "the stopped run waits for the name lookup";
    // The lookup was still held when the run had ended, so the run really left it behind and did
    // not just wait for it to finish.
    EXPECT_EQ(still_blocked, 1);
    EXPECT_EQ(status.get(), 130);
    EXPECT_THAT(out.str(), HasSubstr(" 002captionofp2 2views 1people like\n"));
    EXPECT_THAT(out.str(), testing::EndsWith(" Download Stop\n"
                                             "profile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            1        0       0  stopped\n"));
    EXPECT_EQ(err.str(), "");
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/001_captionofp1_p1.mp4"));
    EXPECT_TRUE(videos.server.requests_to("/v/b1").empty());
}

// Console writes to a stream that blocks. The run must still save all the videos and ask for the
// second page, and must bring every line out once the stream takes text again.
TEST_F(FeedgrabCommand, AStdoutThatTakesNothingHoldsUpNeitherTheVideosNorTheWalk)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();
    options.download.jobs = 2;
    // run() is not used here since it makes a Console on the fixture's own streams, so the step
    // that it does for the service is done by hand.
    options.service = service->config(timeout);
    HeldOutput held;
    std::ostream blocked(&held);
    // On a terminal: the progress line is drawn meanwhile.
    Console console(blocked, err, true, false);
    Stop no_stop;

    auto status = std::async(std::launch::async, [&] { return run_feedgrab(options, console, no_stop); });
    // All that has to happen while stdout is blocked is read before release(). Seen after it, the
    // same files would prove nothing.
    const bool fetched = ombriva_test::wait_until([&] { return files_below(downloads()).size() == 3; });
    const std::vector<std::string> cursors = mock.requested_cursors();
    held.release();
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    // Checked after the run has ended, so that a failure does not leave a run behind that is
    // waiting for an output nobody opens.
    EXPECT_TRUE(fetched) << "the run waited for stdout";
    EXPECT_THAT(cursors, ElementsAre("", "c2"));
    // Nothing is lost, and the lines are in feed order.
    EXPECT_THAT(messages(held.text()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "Start downloading2Page data", "003captionofp3 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
}

// The same video twice in a feed: whatever the jobs, the second is skipped as one job skips it, on
// one page or across two, and a second profile of the same feed skips them all.
TEST_F(FeedgrabCommand, SkipExistingGivesTheSameFilesLinesAndCountsForEveryNumberOfJobs)
{
    // The first one arrives slowly, so that the second is handed over while it is on its way.
    const json dup = entry("dup", "/drip/20");
    struct Case {
        const char *name;
        std::map<std::string, std::string> pages;
    };
    const Case cases[] = {
        {"one page", {{"", page_body(json::array({dup, entry("x"), dup}), "no_more")}}},
        {"two pages",
         {{"", page_body(json::array({dup, entry("x")}), "c2")}, {"c2", page_body(json::array({dup}), "no_more")}}},
    };
    options.download.skip_existing = true;
    // Both profiles give entries of the same author, so the second one finds its videos in the
    // folder that the first one filled.
    options.profile_ids = {"3xann", "3xbob"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feedgrab_test::ProfileMock feed;
        feed.pages_of["3xann"] = c.pages;
        feed.pages_of["3xbob"] = c.pages;
        feed.start();
        service = &feed;
        std::string first_out;
        for (const int jobs : {1, 8}) {
            SCOPED_TRACE(jobs);
            // Each number of jobs starts from an empty folder. Otherwise the second turn would
            // find everything saved and its counts could not be compared.
            fs::remove_all(downloads());
            options.download.jobs = jobs;
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(err.str(), "");
            EXPECT_THAT(files_below(downloads()),
                        ElementsAre("Ann Lee/001_captionofdup_dup.mp4", "Ann Lee/002_captionofx_x.mp4"));
            // The table is what follows the first line that begins with "profile ". The search
            // includes the line end before it, and the 1 steps over that, so the table starts with
            // its heading.
            const std::string table = out.str().substr(out.str().find("\nprofile ") + 1);
            EXPECT_EQ(table, "profile  author folder  saved  skipped  failed  result\n"
                             "3xann    Ann Lee            2        1       0  done\n"
                             "3xbob    Ann Lee            0        3       0  done\n");
            // What comes before the table is the log. The table's lines have no time stamps, so
            // messages() must not see them.
            const std::vector<std::string> lines = messages(out.str().substr(0, out.str().size() - table.size()));
            EXPECT_THAT(lines, testing::Contains("003captionofdup skipped, already saved as 001_captionofdup_dup.mp4"));
            // The lines of one job are the measure, and those of eight must print the same. They
            // are kept as text because that makes one value to compare.
            if (jobs == 1)
                first_out = testing::PrintToString(lines);
            else
                EXPECT_EQ(testing::PrintToString(lines), first_out);
        }
        feed.server.stop();
    }
}

// A device that has no more room for the files of one folder, for as long as it lives; on_full is
// called as the first write there fails.
class FullFolder {
public:
    // Takes the place of a full disk through a hook that sees each write: 0 lets it go on, and an
    // error number makes it fail with that error. The hook holds on_full, and what that refers to
    // must live until the destructor has taken the hook out.
    FullFolder(fs::path folder, std::function<void()> on_full)
    {
        feedgrab::set_write_fault([folder = std::move(folder), on_full = std::move(on_full),
                                   first = true](const fs::path &file, std::size_t) mutable {
            if (file.parent_path() != folder)
                return 0;
            // True for the first failing write alone, as the exchange sets it to false in the same
            // step. Later writes fail without a further call.
            if (std::exchange(first, false))
                on_full();
            return ENOSPC;
        });
    }
    // An empty function removes the hook. Left in place, it would go on failing writes in the
    // tests that follow in the same process.
    ~FullFolder() { feedgrab::set_write_fault({}); }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;
};

// A full disk ends the run of every profile at once, with one line that names the folder, status 1,
// and no request after it.
TEST_F(FeedgrabCommand, AFullDiskEndsTheRunWithOneLineAndAsksForNothingMore)
{
    // An author of its own gives the video a folder of its own, which is how the hook can fail
    // this one video and let the others be written.
    const auto full_entry = [this](const std::string &id) {
        return feed_entry("Full", id, videos.server.url("/v/" + id));
    };
    mock.pages_of["3xann"][""] =
        page_body(json::array({entry("a1"), full_entry("f2"), entry("a3"), entry("a4")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a5")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    // The whole line, with the folder and the system's text for the error, is compared, and it
    // must be the only one on stderr however many jobs run into the full disk.
    const std::string full_line = "The disk is full: no more room in " + (downloads() / "Full").string() +
                                  " (No space left on device); the run stops";

    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(downloads());
        mock.server.clear_requests();
        videos.server.clear_requests();
        options.download.jobs = jobs;
        // Taken at the moment of the first failed write. With one job nothing else is under way
        // then, so the counts after the run must be the same.
        std::size_t asked_when_full = 0;
        std::size_t videos_when_full = 0;
        {
            // The block ends the hook's life right after the run and before the variables that it
            // writes to go out of scope.
            const FullFolder disk(downloads() / "Full", [&] {
                asked_when_full = mock.server.requests().size();
                videos_when_full = videos.server.requests().size();
            });
            EXPECT_EQ(run(), 1);
        }
        EXPECT_THAT(messages(err.str()), ElementsAre(full_line));
        // The table ends with this profile's row.
        EXPECT_TRUE(std::regex_search(out.str(), std::regex("\nprofile  author folder  saved  skipped  failed  result\n"
                                                            "3xann +Ann Lee +[0-9]+ +0 +[0-9]+  failed\n$")))
            << out.str();
        // Nothing for the next profile.
        for (const auto &request : mock.server.requests_to("/graphql"))
            EXPECT_EQ(json::parse(request.body)["variables"]["userId"], "3xann");
        // The second profile would have had room for its video. It is not asked for all the same:
        // a full disk ends the whole run and not just the profile.
        EXPECT_TRUE(videos.server.requests_to("/v/b1").empty());
        // The folder that took no bytes holds no file, not even an empty or temporary one.
        EXPECT_THAT(files_below(downloads()), testing::Each(testing::StartsWith("Ann Lee/")));
        if (jobs == 1) {
            // One at a time: the video before it is saved, the ones after it and the next page never
            // asked for (the walk waits while more than one entry waits for the job).
            EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
            EXPECT_THAT(messages(out.str().substr(0, out.str().find("\nprofile ") + 1)),
                        ElementsAre("Profile 3xann (1 of 2)", "Get Profile\"", "Start downloading1Page data",
                                    "001captionofa1 2views 1people like", "Download Completed",
                                    "002captionoff2 2views 1people like"));
            EXPECT_THAT(out.str(), testing::EndsWith("\n3xann    Ann Lee            1        0       1  failed\n"));
            // With one job the order is fixed, so the exact result can be told: a1 saved, f2
            // failed and nothing begun after it. With four jobs the counts depend on timing, and
            // the row is matched by its form.
            EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/001_captionofa1_a1.mp4"));
            EXPECT_EQ(mock.server.requests().size(), asked_when_full);
            EXPECT_EQ(videos.server.requests().size(), videos_when_full);
        }
    }
}

TEST_F(FeedgrabCommand, TheRetriesOfAVideoAreWarningsOnStderrAndQuietHidesThem)
{
    mock.start();
    // Short enough to be shown as 0.0 s, which gives the warnings below a fixed text.
    options.download.retry.first_delay = std::chrono::milliseconds(1);
    struct Case {
        const char *name;
        int retries;
        bool quiet;
        int status;
        std::vector<std::string> err;
    };
    const std::string busy = "HTTP status 503";
    // The same video with two busy answers each time. Three retries get past them, no retries fail
    // at the first, and the quiet case succeeds like the first one without a word.
    const Case cases[] = {
        {"two retries of three",
         3,
         false,
         0,
         {"Retry 1 of 3 for 001 in 0.0 s: " + busy + "; 0 bytes kept",
          "Retry 2 of 3 for 001 in 0.0 s: " + busy + "; 0 bytes kept"}},
        {"quiet", 3, true, 0, {}},
        {"no retries", 0, false, 1, {"Error:" + busy + feedgrab::FAILURE_HINT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        // A path of its own: its first two answers are 503.
        const std::string path = "/busy/2/" + std::string(c.name).substr(0, 2);
        mock.pages[""] = page_body(json::array({entry("p1", path)}), "no_more");
        // Set anew in each turn, as is quiet, because the fixture's options last through the whole
        // loop.
        options.download.retry.retries = c.retries;
        quiet = c.quiet;
        EXPECT_EQ(run(), c.status);
        EXPECT_THAT(messages(err.str()), testing::ElementsAreArray(c.err));
        if (c.quiet)
            EXPECT_EQ(out.str(), "");
        else
            EXPECT_THAT(out.str(), testing::Not(HasSubstr("Retry")));
        if (c.status == 0) {
            // The first 8 characters of the path are "/busy/2/". What follows is the name that the
            // body is made from, such as "tw" for the first case.
            EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"),
                      feedgrab_test::VideoServer::fault_body(path.substr(8)));
            // Two refused attempts and the one that worked. The warnings name the entry by its
            // number, 001, and count the retries, not the attempts.
            EXPECT_EQ(videos.requests_for(path), 3);
        } else {
            EXPECT_THAT(files_below(downloads()), IsEmpty());
            // With no retries the first busy answer is also the last request.
            EXPECT_EQ(videos.requests_for(path), 1);
        }
    }
}

TEST_F(FeedgrabCommand, WriteInfoKeepsEachSavedEntryAsTheServiceSentIt)
{
    // Spacing, member order, escapes and a number too large for a double, as a service may send them.
    const std::string first = R"({ "photo" : {"photoUrl":")" + videos.server.url("/v/p1") +
                              R"(", "id":"p1","caption":"caption of p1","likeCount":"1","viewCount":"2",)"
                              R"("duration":123456789012345678901234567890,"note":"caf\u00e9 \"one\""},"type":1,)"
                              R"("author":{"name":"Ann Lee","id":"a1"}})";
    // Written over several lines, so the file must keep line breaks and indents within the entry
    // too.
    const std::string second = feed_entry("Ann Lee", "p2", videos.server.url("/v/p2")).dump(2);
    const std::string failing = feed_entry("Ann Lee", "p3", videos.server.url("/forbidden")).dump();
    // The page is put together as text. page_body() would take parsed entries and write them out
    // again, which would lose the very spacing, order and digits that the test is about.
    mock.pages[""] = R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":[)" + first + ",\n" + second + " , " +
                     failing + R"(],"pcursor":"no_more"}}})";
    mock.start();
    options.download.write_info = true;
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(downloads());
        options.download.jobs = jobs;
        EXPECT_EQ(run(), 1);
        // The refused third entry leaves neither a video nor an entry file.
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/001_captionofp1_p1.mp4.json",
                                "Ann Lee/002_captionofp2_p2.mp4", "Ann Lee/002_captionofp2_p2.mp4.json"));
        // The text as it was sent plus one line end. The long number shows that it did not go
        // through a double.
        EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4.json"), first + "\n");
        EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4.json"), second + "\n");
    }
}

// The video goes in place first, then its entry: never an entry beside a video it does not describe.
TEST_F(FeedgrabCommand, WriteInfoPutsTheVideoInPlaceBeforeItsEntryAndNeverLeavesAnEntryOfAnotherVersion)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    options.download.write_info = true;
    const fs::path folder = downloads() / "Ann Lee";
    const std::string video = "001_captionofp1_p1.mp4";
    // Each case blocks one of the two files in a different way before the run. The video or its
    // entry then fails, and what is left must still fit together.
    struct Case {
        const char *name;
        // Prepares the folder and may return files that stay locked. The pointer is null when the
        // case needs none.
        std::function<std::unique_ptr<HeldFiles>()> plant;
        std::vector<std::string> files; // below the author's folder afterwards
        std::string failed;             // the file that the Error: line names
    };
    const std::vector<Case> cases = {
        {"the video cannot be put in place: the older entry stays",
         [&] {
             // A folder where the video goes.
             fs::create_directories(folder / video / "inside");
             // A folder with something in it stands where the video has to go, so the video cannot
             // be moved there. The entry of the earlier version must then stay, because the run
             // has put no new video in place.
             write_file(folder / (video + ".json"), "older");
             return nullptr;
         },
         {video + ".json"},
         video},
        {"its entry cannot be put in place: the video stays",
         [&] {
             fs::create_directories(folder / (video + ".json") / "inside");
             return nullptr;
         },
         {video},
         video + ".json"},
        {"its entry cannot be put in place: the older entry goes",
         [&] {
             write_file(folder / (video + ".json"), "older");
             // Every temporary name of the entry is a live run's.
             std::vector<fs::path> names{folder / (video + ".json.part")};
             // The temporary names are ".json.part" and then ".json.1.part" up to PART_NAMES - 1.
             // With all of them locked there is no name left to write the new entry under.
             for (int i = 1; i < feedgrab::PART_NAMES; ++i)
                 names.push_back(folder / (video + ".json." + std::to_string(i) + ".part"));
             // Here the video is new and its entry cannot be written. The older entry has to go,
             // since it would describe a video that is no longer there.
             return std::make_unique<HeldFiles>(names);
         },
         {video},
         video + ".json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        // Kept until the end of the turn, so the files are locked during the whole run and the
        // next case starts without the locks.
        const std::unique_ptr<HeldFiles> held = c.plant();
        EXPECT_EQ(run(), 1);
        std::vector<std::string> files;
        // The temporary names belong to the locked files of the case and are left out. The planted
        // folders do not matter either: the list has files alone.
        for (const std::string &name : files_below(folder))
            if (!name.ends_with(".part"))
                files.push_back(name);
        EXPECT_THAT(files, testing::ElementsAreArray(c.files));
        if (std::find(c.files.begin(), c.files.end(), video) != c.files.end()) {
            EXPECT_EQ(read_file(folder / video), videos.body_of("p1"));
        }
        if (std::find(c.files.begin(), c.files.end(), video + ".json") != c.files.end()) {
            EXPECT_EQ(read_file(folder / (video + ".json")), "older");
        }
        const std::vector<std::string> errors = messages(err.str());
        // One line, which names the file that could not be put in place and not just the video it
        // belongs to.
        ASSERT_EQ(errors.size(), 1U) << err.str();
        EXPECT_THAT(errors[0], testing::StartsWith("Error:could not save " + (folder / c.failed).string() + ": "));
    }
}

// Four ways to name the same three profiles must give the same run. The profiles end differently,
// one done, one with a failure and one unread, and the run's status is the worst of them.
TEST_F(FeedgrabCommand, SeveralProfilesOneAfterTheOtherEndWithATableAndTheWorstStatus)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("a2")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({feed_entry("Bob", "b1", videos.server.url("/v/b1")),
                                                        feed_entry("Bob", "b2", videos.server.url("/forbidden")),
                                                        feed_entry("Bob", "b3", videos.server.url("/v/b3"))}),
                                           "no_more");
    mock.pages_of["3xnobody"][""] = page_body(json::array(), "no_more");
    mock.start();
    // Already there under another number, so b3 is skipped while b1 is saved and b2 refused. The
    // row of this profile has a 1 in each column.
    write_file(downloads() / "Bob/007_old_b3.mp4", "saved before");
    options.download.skip_existing = true;

    const fs::path list = options.download.working_dir / "profiles.txt";
    // Everything a list may hold: a comment, an empty line, spaces around an ID, a carriage
    // return, a profile that is commented out, a line with a tab alone and a last line without a
    // line end.
    write_file(list, "# creators\n\n  3xbob \r\n3xann\n#3xcarl\n\t\n3xnobody");
    struct Case {
        const char *name;
        QStringList words;
        std::string stdin_text;
    };
    const Case cases[] = {
        {"words", {"3xann", "3xbob", "3xnobody"}, ""},
        {"a word and a file", {"3xann", "--batch", QString::fromStdString(list.string())}, ""},
        {"stdin", {"3xann", "--batch", "-"}, "3xbob\n# none\n3xnobody\n"},
        {"a byte-order mark",
         {"3xann", "--batch", "-"},
         "\xEF\xBB\xBF"
         "3xbob\n3xnobody\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ann's videos are removed so that each case fetches them again. Bob's folder stays for
        // the sake of the earlier b3.
        fs::remove_all(downloads() / "Ann Lee");
        mock.server.clear_requests();
        std::istringstream typed(c.stdin_text);
        // Lets the parser read the case's text as stdin. The old buffer is put back right after
        // the parse and before any check can leave the test, because the new one belongs to a
        // local object.
        std::streambuf *const kept = std::cin.rdbuf(typed.rdbuf());
        const Parsed<FeedgrabOptions> parsed = parse_feedgrab(c.words + QStringList{"--did", "web_did"});
        std::cin.rdbuf(kept);
        ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
        // Takes the profiles alone from what was parsed. The folder, the device ID and the rest
        // stay the fixture's, so the run cannot write outside the test's folder.
        options.profile_ids = std::get<FeedgrabOptions>(parsed).profile_ids;
        ASSERT_THAT(options.profile_ids, ElementsAre("3xann", "3xbob", "3xnobody"));

        EXPECT_EQ(run(), 3);
        // Cuts the text before the table, whose lines have no time stamp.
        const std::vector<std::string> lines = messages(out.str().substr(0, out.str().find("\nprofile ") + 1));
        EXPECT_THAT(lines, testing::IsSupersetOf(
                               {"Profile 3xann (1 of 3)", "Profile 3xbob (2 of 3)", "Profile 3xnobody (3 of 3)"}));
        // The columns are as wide as their longest entry, here "3xnobody". A profile that could
        // not be read has no author, and a dash stands in the folder's place.
        EXPECT_THAT(out.str(), testing::EndsWith("\n"
                                                 "profile   author folder  saved  skipped  failed  result\n"
                                                 "3xann     Ann Lee            2        0       0  done\n"
                                                 "3xbob     Bob                1        1       1  failed\n"
                                                 "3xnobody  -                  0        0       0  unread\n"));
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofa1_a1.mp4", "Ann Lee/002_captionofa2_a2.mp4",
                                "Bob/001_captionofb1_b1.mp4", "Bob/007_old_b3.mp4"));
        // One after the other, each with the same device ID.
        std::vector<std::string> asked;
        for (const auto &request : mock.server.requests_to("/graphql")) {
            EXPECT_EQ(request.header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_did");
            // The profile that a request is about stands in the variables of its body. Reading it
            // shows the order of the profiles and that none was asked twice.
            asked.push_back(json::parse(request.body)["variables"]["userId"].get<std::string>());
        }
        // The download of each takes its lookup's first page.
        EXPECT_THAT(asked, ElementsAre("3xann", "3xbob", "3xnobody"));
        // Otherwise the next case would find b1 and skip it, and its row would read 0 saved and 2
        // skipped.
        fs::remove(downloads() / "Bob/001_captionofb1_b1.mp4");
    }
}

// The events of a --json run, each line parsed whole, without their "at" once it is checked.
std::vector<json> events_of(const std::string &out)
{
    // Checks what all events have in common, so the tests can compare the events themselves. The
    // time is checked and then taken out, as it differs in each run.
    std::vector<json> events;
    std::istringstream in(out);
    const std::regex iso("[0-9]{4}-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
    for (std::string line; std::getline(in, line);) {
        // The last argument keeps the parser from throwing. A broken line gives a value that is no
        // object, which fails the test with the line's text and lets the rest be read.
        json event = json::parse(line, nullptr, false);
        EXPECT_TRUE(event.is_object()) << line;
        if (!event.is_object())
            continue;
        // Parsing into an ordered object and writing it out must give the same line. An ordinary
        // json value sorts its members and could not show that. Extra spaces or a second object on
        // the line would fail.
        EXPECT_EQ(line, nlohmann::ordered_json::parse(line).dump()) << "not one compact object";
        EXPECT_TRUE(event.contains("event") && event["event"].is_string()) << line;
        EXPECT_TRUE(event.contains("profile")) << line;
        EXPECT_TRUE(event.contains("at") && std::regex_match(event.value("at", std::string()), iso)) << line;
        event.erase("at");
        events.push_back(std::move(event));
    }
    // Ends with a complete line, so a reader that takes the output line by line does not wait for
    // the last event.
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    return events;
}

TEST_F(FeedgrabCommand, JsonGivesAnEventALineInFeedOrderForOneJobAsForEight)
{
    mock.start();
    options.json = true;
    options.download.skip_existing = true;
    options.download.retry.first_delay = std::chrono::milliseconds(1);
    options.profile_ids = {"3xann", "3xbob"};
    const fs::path ann = downloads() / "Ann Lee";
    const std::string a1 = ann.string() + "/001_captionofa1_a1.mp4";
    const std::string a2 = ann.string() + "/002_captionofa2_a2.mp4";
    const std::string b1 = (downloads() / "Bob/001_captionofb1_b1.mp4").string();
    // Builds the expected event. The comparison does not depend on the order of the members, as
    // json keeps them sorted by name.
    const auto saved = [](const std::string &profile, int entry, const std::string &id, const std::string &path,
                          std::size_t bytes) {
        return json{{"event", "saved"}, {"profile", profile}, {"entry", entry},
                    {"video_id", id},   {"path", path},       {"bytes", bytes}};
    };
    const auto entry_of = [](const std::string &profile, int entry, const std::string &id, const std::string &folder) {
        return json{{"event", "entry"},
                    {"profile", profile},
                    {"entry", entry},
                    {"video_id", id},
                    {"caption", "caption of " + id},
                    {"author_folder", folder}};
    };
    // The whole run as events. Entry numbers go on over the pages, so a4 is 4, and start again
    // with the next profile. A skipped entry has its own event and no "entry" event before it. The
    // summary belongs to no profile, hence the null.
    const std::vector<json> expected = {
        {{"event", "profile"}, {"profile", "3xann"}, {"number", 1}, {"count", 2}},
        {{"event", "page"}, {"profile", "3xann"}, {"page", 1}},
        entry_of("3xann", 1, "a1", "Ann Lee"),
        saved("3xann", 1, "a1", a1, videos.body_of("a1").size()),
        entry_of("3xann", 2, "a2", "Ann Lee"),
        {{"event", "retry"},
         {"profile", "3xann"},
         {"entry", 2},
         {"video_id", "a2"},
         {"retry", 1},
         {"retries", 3},
         {"delay_ms", 0},
         {"reason", "HTTP status 503"},
         {"bytes_kept", 0}},
        saved("3xann", 2, "a2", a2, feedgrab_test::VideoServer::FAULT_VIDEO_BYTES),
        entry_of("3xann", 3, "a3", "Ann Lee"),
        {{"event", "failed"}, {"profile", "3xann"}, {"entry", 3}, {"video_id", "a3"}, {"reason", "HTTP status 403"}},
        {{"event", "page"}, {"profile", "3xann"}, {"page", 2}},
        {{"event", "skipped"},
         {"profile", "3xann"},
         {"entry", 4},
         {"video_id", "a4"},
         {"reason", "exists"},
         {"path", ann.string() + "/009_old_a4.mp4"}},
        {{"event", "end"}, {"profile", "3xann"}, {"result", "failed"}, {"saved", 2}, {"skipped", 1}, {"failed", 1}},
        {{"event", "profile"}, {"profile", "3xbob"}, {"number", 2}, {"count", 2}},
        {{"event", "page"}, {"profile", "3xbob"}, {"page", 1}},
        entry_of("3xbob", 1, "b1", "Bob"),
        saved("3xbob", 1, "b1", b1, videos.body_of("b1").size()),
        {{"event", "end"}, {"profile", "3xbob"}, {"result", "done"}, {"saved", 1}, {"skipped", 0}, {"failed", 0}},
        {{"event", "summary"}, {"profile", nullptr}, {"exit_status", 1}},
    };
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(downloads());
        // Puts a4 in place again after the folder was emptied, under a number that it does not
        // have in the feed.
        write_file(ann / "009_old_a4.mp4", "saved before");
        options.download.jobs = jobs;
        // A path of its own each time: its first answer is 503.
        const std::string busy = "/busy/1/" + std::to_string(jobs);
        mock.pages_of["3xann"][""] =
            page_body(json::array({entry("a1"), entry("a2", busy), entry("a3", "/forbidden")}), "c2");
        mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a4")}), "no_more");
        mock.pages_of["3xbob"][""] =
            page_body(json::array({feed_entry("Bob", "b1", videos.server.url("/v/b1"))}), "no_more");

        EXPECT_EQ(run(), 1);
        // The same list for one job and for eight: events come in feed order and not in the order
        // in which the jobs end.
        EXPECT_EQ(events_of(out.str()), expected);
        // The warnings and errors still go to stderr; the log's other lines nowhere.
        EXPECT_THAT(messages(err.str()), ElementsAre("Retry 1 of 3 for 002 in 0.0 s: HTTP status 503; 0 bytes kept",
                                                     "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)));
        // The body follows the last part of the address, which is the number of jobs in this turn.
        // A file left over from the other turn would not match.
        EXPECT_EQ(read_file(a2), feedgrab_test::VideoServer::fault_body(std::to_string(jobs)));
    }
    // The end events count as the table of the same run without --json does.
    fs::remove_all(downloads());
    write_file(ann / "009_old_a4.mp4", "saved before");
    // The same feed once more without --json. The rows must give the numbers of the two "end"
    // events: 2, 1, 1 and 1, 0, 0.
    options.json = false;
    mock.pages_of["3xann"][""] =
        page_body(json::array({entry("a1"), entry("a2", "/busy/1/table"), entry("a3", "/forbidden")}), "c2");
    EXPECT_EQ(run(), 1);
    EXPECT_THAT(out.str(), testing::EndsWith("\n"
                                             "profile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            2        1       1  failed\n"
                                             "3xbob    Bob                1        0       0  done\n"));
}

TEST_F(FeedgrabCommand, JsonLinesParseWhateverTheServiceWrites)
{
    // A caption that is not UTF-8, and one with control characters, a line separator and quotes.
    const std::string odd = "line\nbreak\x1b[2J\x7f \xe2\x80\xa8 \"quoted\"";
    // The first caption is a placeholder for now: the page is built through the JSON library,
    // which refuses to write text that is not UTF-8.
    std::string body = page_body(
        json::array({feedgrab_test::video_entry("Ann Lee", "CAPTION_ONE", videos.server.url("/v/p1"), "p1", "1", "2"),
                     feedgrab_test::video_entry("Ann Lee", odd, videos.server.url("/v/p2"), "p2", "1", "2")}),
        "no_more");
    // Exchanges the 11 characters of the placeholder for the raw bytes once the page is finished
    // text.
    body.replace(body.find("CAPTION_ONE"), 11, "caf\xe9 \xff\xfe");
    mock.pages[""] = body;
    mock.start();
    options.json = true;

    EXPECT_EQ(run(), 0) << err.str();
    const std::vector<json> events = events_of(out.str());
    std::vector<std::string> names;
    names.reserve(events.size());
    for (const json &event : events)
        names.push_back(event.value("event", std::string()));
    EXPECT_THAT(names, ElementsAre("profile", "page", "entry", "saved", "entry", "saved", "end", "summary"));
    // Has to hold before the events are taken by index below.
    ASSERT_EQ(events.size(), 8U);
    // Each byte that is not valid UTF-8 becomes one replacement character: one for the lone \xe9
    // and two for \xff\xfe. The line would not parse otherwise.
    EXPECT_EQ(events[2]["caption"], "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd");
    // This caption is valid text, so it comes back unchanged after writing and parsing, control
    // characters included. Unlike in the log, nothing is replaced by a visible form.
    EXPECT_EQ(events[4]["caption"], odd);
    EXPECT_EQ(err.str(), "");
}

TEST_F(FeedgrabCommand, JsonOfAStoppedRunEndsItsProfileStoppedAndSumsUpWithTheSignalsStatus)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("p1"), entry("p2", "/stall/4096")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.json = true;

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The first video is in place and the second under way, so the counts at the stop are known:
    // one saved, and the stalled one counts as nothing.
    ASSERT_TRUE(ombriva_test::wait_until([&] {
        return !videos.server.requests_to("/stall/4096").empty() &&
               fs::exists(downloads() / "Ann Lee/001_captionofp1_p1.mp4");
    }));
    stop.request(15);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 143);
    const std::vector<json> events = events_of(out.str());
    ASSERT_GE(events.size(), 2U);
    // Even a stopped run closes the profile it is in and then sums up. A reader can therefore wait
    // for the "summary" event in this case too.
    EXPECT_EQ(events[events.size() - 2], (json{{"event", "end"},
                                               {"profile", "3xann"},
                                               {"result", "stopped"},
                                               {"saved", 1},
                                               {"skipped", 0},
                                               {"failed", 0}}));
    // 143 is 128 + 15, the same value that the run returned.
    EXPECT_EQ(events.back(), (json{{"event", "summary"}, {"profile", nullptr}, {"exit_status", 143}}));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("3xbob")));
}

TEST_F(FeedgrabCommand, JsonOfAProfileThatCannotBeReadEndsItUnread)
{
    mock.pages[""] = page_body(json::array(), "no_more");
    mock.start();
    options.json = true;
    quiet = true; // errors only on stderr; the events are stdout's all the same

    EXPECT_EQ(run(), 3);
    // No page and no entry event, since the lookup failed before the download began. The profile
    // still gets its "end", with zeros, so that each "profile" event has one.
    EXPECT_EQ(events_of(out.str()), (std::vector<json>{
                                        {{"event", "profile"}, {"profile", "3xprofile"}, {"number", 1}, {"count", 1}},
                                        {{"event", "end"},
                                         {"profile", "3xprofile"},
                                         {"result", "unread"},
                                         {"saved", 0},
                                         {"skipped", 0},
                                         {"failed", 0}},
                                        {{"event", "summary"}, {"profile", nullptr}, {"exit_status", 3}},
                                    }));
}

// The service's refusal of the did cookie holds for every profile of the run: the ones after it are not
// asked, and its line, with what to do, is printed once.
TEST_F(FeedgrabCommand, ARefusedCookieLeavesTheProfilesAfterItUntried)
{
    const std::string refused = R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":""}}})";
    struct Case {
        const char *name;
        std::map<std::string, std::map<std::string, std::string>> pages;
        int status;
        std::vector<std::string> asked; // the profiles of the GraphQL requests, in order
        std::string table;
        std::vector<std::string> errors;
        std::vector<std::string> files;
    };
    const auto untried = [](const std::string &profile) {
        return "The service refused the did cookie: the profiles after " + profile + " are not asked";
    };
    const Case cases[] = {
        {"at the first lookup",
         {{"3xann", {{"", refused}}}, {"3xbob", {{"", page_body(json::array({entry("b1")}), "no_more")}}}},
         3,
         {"3xann"},
         "profile  author folder  saved  skipped  failed  result\n"
         "3xann    -                  0        0       0  refused\n"
         "3xbob    -                  0        0       0  not tried: cookie refused\n"
         "3xcarl   -                  0        0       0  not tried: cookie refused\n",
         {feedgrab::refusal_line("2"), "User's ID not found or user not posting yet", untried("3xann")},
         {}},
        // The videos it showed, fetched ahead, are not kept.
        {"at a lookup that shows videos",
         {{"3xann",
           {{"", R"({"data":{"visionProfilePhotoList":{"result":2,"pcursor":"no_more","feeds":[)" + entry("a1").dump() +
                     "]}}}"}}}},
         3,
         {"3xann"},
         "profile  author folder  saved  skipped  failed  result\n"
         "3xann    Ann Lee            0        0       0  refused\n"
         "3xbob    -                  0        0       0  not tried: cookie refused\n"
         "3xcarl   -                  0        0       0  not tried: cookie refused\n",
         {feedgrab::refusal_line("2"), untried("3xann")},
         {}},
        {"on a later page of the second profile",
         {{"3xann", {{"", page_body(json::array({entry("a1")}), "no_more")}}},
          {"3xbob", {{"", page_body(json::array({entry("b1")}), "c2")}, {"c2", refused}}},
          {"3xcarl", {{"", page_body(json::array({entry("c1")}), "no_more")}}}},
         3,
         {"3xann", "3xbob", "3xbob"},
         "profile  author folder  saved  skipped  failed  result\n"
         "3xann    Ann Lee            1        0       0  done\n"
         "3xbob    Ann Lee            1        0       0  refused\n"
         "3xcarl   -                  0        0       0  not tried: cookie refused\n",
         {feedgrab::refusal_line("2"), untried("3xbob")},
         {"Ann Lee/001_captionofa1_a1.mp4", "Ann Lee/001_captionofb1_b1.mp4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        feedgrab_test::ProfileMock service_of_case;
        service_of_case.pages_of = c.pages;
        service_of_case.start();
        service = &service_of_case;
        options.profile_ids = {"3xann", "3xbob", "3xcarl"};

        EXPECT_EQ(run(), c.status);
        std::vector<std::string> asked;
        for (const auto &request : service_of_case.server.requests_to("/graphql"))
            asked.push_back(json::parse(request.body)["variables"]["userId"].get<std::string>());
        EXPECT_EQ(asked, c.asked);
        EXPECT_THAT(out.str(), testing::EndsWith("\n" + c.table));
        EXPECT_THAT(out.str(), testing::Not(HasSubstr("Profile 3xcarl")));
        EXPECT_EQ(messages(err.str()), c.errors);
        EXPECT_EQ(files_below(downloads()), c.files);

        // The end events say what the table says.
        options.json = true;
        fs::remove_all(downloads());
        service_of_case.server.clear_requests();
        EXPECT_EQ(run(), c.status);
        options.json = false;
        std::vector<std::pair<std::string, std::string>> ends;
        for (const json &event : events_of(out.str()))
            if (event["event"] == "end")
                ends.emplace_back(event["profile"].get<std::string>(), event["result"].get<std::string>());
        const std::string not_tried = "not tried: cookie refused";
        EXPECT_EQ(ends.back(), (std::pair<std::string, std::string>("3xcarl", not_tried)));
        EXPECT_EQ(ends.size(), 3U);
        EXPECT_EQ(messages(err.str()), c.errors);
        service_of_case.server.stop();
        service = &mock;
    }
}

TEST(FeedgrabWords, ABatchLineThatIsNoProfileIdIsAMistakeThatNamesTheLine)
{
    std::vector<std::string> notes;
    const auto listed = batch_profiles("# list\n3xann\n\n 3x\x1b[2Jbob\n", "'list.txt'", "www.kuaishou.com", notes);
    ASSERT_TRUE(std::holds_alternative<Finished>(listed));
    EXPECT_EQ(std::get<Finished>(listed).err, "ombriva feedgrab: line 4 of 'list.txt' '3x\\x1b[2Jbob' holds a control "
                                              "character (see 'ombriva feedgrab --help')\n");
    EXPECT_EQ(std::get<Finished>(listed).status, 2);
}

// The list of failed videos beside the archive is the archive's too: one that cannot be read refuses both.
TEST(FeedgrabWords, AnArchiveWhoseListOfFailedVideosCannotBeReadIsAMistake)
{
    const QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const fs::path archive = fs::path(work.path().toStdString()) / "archive.txt";
    fs::create_directory(feedgrab::pending_path(archive));
    const Parsed<FeedgrabOptions> parsed =
        parse_feedgrab({"3xabc", "--did", "d", "--no-config", "--archive", QString::fromStdString(archive.string())});
    ASSERT_TRUE(std::holds_alternative<Finished>(parsed));
    EXPECT_EQ(std::get<Finished>(parsed).err, "ombriva feedgrab: cannot use --archive '" + archive.string() +
                                                  "': its list of failed videos '" + archive.string() +
                                                  ".pending': Is a directory (see 'ombriva feedgrab --help')\n");
    EXPECT_EQ(std::get<Finished>(parsed).status, 2);
}

TEST(FeedgrabWords, EveryBatchFileGivenAddsItsProfilesInOrder)
{
    const QTemporaryDir work;
    const std::string first = work.path().toStdString() + "/first.txt";
    const std::string second = work.path().toStdString() + "/second.txt";
    write_file(first, "3xann\n3xbob\n");
    write_file(second, "3xbob\n3xcid\n");
    const Parsed<FeedgrabOptions> parsed = parse_feedgrab(
        {QStringLiteral("3xdan"), QStringLiteral("--batch"), QString::fromStdString(first), QStringLiteral("--batch"),
         QString::fromStdString(second), QStringLiteral("--did"), QStringLiteral("d1")});
    ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
    // The word comes first and the files follow in the order given. 3xbob is in both files and is
    // taken once, at its first place.
    EXPECT_THAT(std::get<FeedgrabOptions>(parsed).profile_ids, ElementsAre("3xdan", "3xann", "3xbob", "3xcid"));
}

// A profile's address pasted from a browser gives its ID, and a note says so; any other address is a mistake
// that says what to give instead. So in a --batch file.
TEST(FeedgrabWords, AProfilesAddressGivesItsIdAndAnotherAddressIsAMistake)
{
    const QTemporaryDir work;
    const std::string list = work.path().toStdString() + "/list.txt";
    write_file(list, "3xann\nhttps://www.kuaishou.com/profile/3xbob?source=share\n");
    const Parsed<FeedgrabOptions> parsed =
        parse_feedgrab({QStringLiteral("https://www.kuaishou.com/profile/3xcid"), QStringLiteral("--batch"),
                        QString::fromStdString(list), QStringLiteral("--did"), QStringLiteral("d1")});
    ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
    EXPECT_THAT(std::get<FeedgrabOptions>(parsed).profile_ids, ElementsAre("3xcid", "3xann", "3xbob"));
    EXPECT_THAT(std::get<FeedgrabOptions>(parsed).notes,
                ElementsAre("ombriva feedgrab: the profile ID 3xcid is taken from the address "
                            "'https://www.kuaishou.com/profile/3xcid'",
                            "ombriva feedgrab: line 2 of '" + list +
                                "': the profile ID 3xbob is taken from the address "
                                "'https://www.kuaishou.com/profile/3xbob?source=share'"));

    const std::string instead = ": give a profile's ID, or the address of its page "
                                "(https://www.kuaishou.com/profile/<ID>) (see 'ombriva feedgrab --help')\n";
    const std::pair<std::string, std::string> mistakes[] = {
        {"https://www.kuaishou.com/short-video/3xvid",
         "'https://www.kuaishou.com/short-video/3xvid' is an address, not a profile ID" + instead},
        {"https://www.example.com/profile/3xann",
         "'https://www.example.com/profile/3xann' is no address of www.kuaishou.com" + instead},
    };
    for (const auto &[word, message] : mistakes) {
        SCOPED_TRACE(word);
        const Parsed<FeedgrabOptions> refused =
            parse_feedgrab({QString::fromStdString(word), QStringLiteral("--did"), QStringLiteral("d1")});
        ASSERT_TRUE(std::holds_alternative<Finished>(refused));
        EXPECT_EQ(std::get<Finished>(refused).status, 2);
        EXPECT_EQ(std::get<Finished>(refused).err, "ombriva feedgrab: " + message);
        write_file(list, "3xann\n" + word + "\n");
        const Parsed<FeedgrabOptions> listed = parse_feedgrab(
            {QStringLiteral("--batch"), QString::fromStdString(list), QStringLiteral("--did"), QStringLiteral("d1")});
        ASSERT_TRUE(std::holds_alternative<Finished>(listed));
        EXPECT_EQ(std::get<Finished>(listed).err, "ombriva feedgrab: line 2 of '" + list + "': " + message);
    }
}

TEST(FeedgrabWords, TheDirIsTheSystemsBytesAndMayBeMissing)
{
    const QTemporaryDir work;
    const std::string base = work.path().toStdString();
    // A single \xfe is a valid file name on the system but no valid UTF-8. A way through ordinary
    // text would turn it into another name.
    fs::create_directory(base + "/\xfe");
    for (const std::string &dir : {base + "/\xfe", base + "/missing/below"}) {
        SCOPED_TRACE(dir);
        const Parsed<FeedgrabOptions> parsed =
            parse_feedgrab({QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1"),
                            QStringLiteral("--dir"), word_from_system(dir)});
        // The second folder does not exist, and that is no mistake at this point: the options just
        // name it.
        ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
        EXPECT_EQ(std::get<FeedgrabOptions>(parsed).download.working_dir, fs::path(dir));
    }
    // Qt's own clean-up cannot name it.
    fs::remove(base + "/\xfe");
}

TEST_F(FeedgrabCommand, ACookieFileExportedByABrowserGivesTheRequestsTheDid)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    const fs::path cookies = options.download.working_dir / "cookies.txt";
    // Columns are separated by tabs, with the name and the value last. A did for another site must
    // be passed over, and the line that starts with "#HttpOnly_" is a cookie although it looks
    // like a comment. It is the one to be found.
    write_file(cookies, "# Netscape HTTP Cookie File\n"
                        "# https://curl.se/docs/http-cookies.html\n"
                        "# This file was generated by a cookie exporter. Edit at your own risk.\n"
                        "\n"
                        ".example.com\tTRUE\t/\tFALSE\t1893456000\tdid\tweb_of_another_site\n"
                        "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t1893456000\tdid\tweb_from_the_browser\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t0\tkpf\tPC_WEB\n");
    const ScopedVariable origin("OMBRIVA_FEEDGRAB_ORIGIN", QByteArray::fromStdString(mock.server.origin()));
    options.device_id = parsed_options({"3xprofile", "--cookies", QString::fromStdString(cookies.string())}).device_id;
    ASSERT_EQ(options.device_id, "web_from_the_browser");

    EXPECT_EQ(run(), 0);
    const auto posts = mock.server.requests_to("/graphql");
    // Without a request the loop below would check nothing and the test would pass.
    ASSERT_FALSE(posts.empty());
    for (const auto &request : posts)
        EXPECT_EQ(request.header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_from_the_browser");
}

// The profile of a config file's line, with the cookie of another site and an expired one of the service's host
// beside the fresh one.
TEST_F(FeedgrabCommand, AFirefoxProfileGivesTheRequestsTheDid)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    const fs::path profile = options.download.working_dir / "firefox/ab12.default-release";
    ombriva_test::write_database(
        profile / "cookies.sqlite",
        {{.host = ".example.com", .value = "web_of_another_site"},
         {.host = "127.0.0.1", .value = "web_from_firefox", .path = "/", .secure = 1},
         {.host = "127.0.0.1", .value = "web_old", .expiry = ombriva_test::EXPIRED, .path = "/graphql"}});
    const fs::path config = options.download.working_dir / "config";
    write_file(config, "[feedgrab]\ncookies-from-browser = firefox:" + profile.string() + "\n");
    const ScopedVariable origin("OMBRIVA_FEEDGRAB_ORIGIN", QByteArray::fromStdString(mock.server.origin()));
    options.device_id = parsed_options({"3xprofile", "--config", QString::fromStdString(config.string())}).device_id;
    ASSERT_EQ(options.device_id, "web_from_firefox");

    EXPECT_EQ(run(), 0);
    const auto posts = mock.server.requests_to("/graphql");
    ASSERT_FALSE(posts.empty());
    for (const auto &request : posts)
        EXPECT_EQ(request.header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_from_firefox");
}

TEST(FeedgrabWords, AnExpiredDidOfAFirefoxProfileSaysWhenItExpired)
{
    const QTemporaryDir work;
    const fs::path profile = fs::path(work.path().toStdString()) / "ab12.default-release";
    ombriva_test::write_database(profile / "cookies.sqlite",
                                 {{.value = "web_s3cret", .expiry = ombriva_test::EXPIRED}});
    const ScopedVariable no_config("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    const std::string source = "firefox:" + profile.string();
    const Parsed<FeedgrabOptions> parsed = parse_feedgrab(
        {QStringLiteral("3xabc"), QStringLiteral("--cookies-from-browser"), QString::fromStdString(source)});
    ASSERT_TRUE(std::holds_alternative<Finished>(parsed));
    EXPECT_EQ(std::get<Finished>(parsed).status, 2);
    EXPECT_EQ(std::get<Finished>(parsed).err,
              "ombriva feedgrab: --cookies-from-browser '" + source + "': the profile '" + profile.string() +
                  "' holds the did cookie for www.kuaishou.com, but it expired on 2024-03-09: visit www.kuaishou.com "
                  "in firefox with that profile, then try again (see 'ombriva feedgrab --help')\n");
}

// Sets three proxies against each other. The config file's must give way to the command line's,
// and the environment's must not be used: it refuses connections, so a request that took it would
// fail the run.
TEST_F(FeedgrabCommand, TheProxyCarriesEveryRequestOfTheRunBeforeTheEnvironmentsProxy)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    const TunnelProxy tunnels;
    // The config file's proxy, which the command line's replaces.
    const fs::path config = options.download.working_dir / "config";
    write_file(config, "[feedgrab]\nproxy = socks5h://127.0.0.1:1\n");
    const QString file = QString::fromStdString(config.string());
    // First the config file alone, to show that it is read at all. Otherwise the next step could
    // not show that the command line wins over it.
    EXPECT_EQ(parsed_options({"3xprofile", "--did", "d", "--config", file}).service.client_options.proxy,
              "socks5h://127.0.0.1:1");
    proxy =
        parsed_options({"3xprofile", "--did", "d", "--config", file, "--proxy", QString::fromStdString(tunnels.url())})
            .service.client_options.proxy;
    ASSERT_EQ(proxy, tunnels.url());
    EXPECT_EQ(parsed_options({"3xprofile", "--did", "d"}).service.client_options.proxy, "");
    const testsupport::RefusingPort refusing;
    // In force during the run alone; the words above were parsed before. The port refuses every
    // connection.
    const ScopedVariable environment_proxy("https_proxy", QByteArray::fromStdString(refusing.origin("http")));
    const ScopedVariable direct("no_proxy", "");

    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4"), videos.body_of("p2"));
    const std::string service = "127.0.0.1:" + std::to_string(mock.server.port());
    const std::string video = "127.0.0.1:" + std::to_string(videos.server.port());
    const std::vector<std::string> targets = tunnels.targets();
    EXPECT_THAT(targets, testing::Contains(service));
    EXPECT_THAT(targets, testing::Contains(video));
    // Both servers were reached through the tunnel, the service and the video server, and no other
    // target was asked for.
    EXPECT_THAT(targets, testing::Each(testing::AnyOf(service, video)));
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 1U);
}

TEST_F(FeedgrabCommand, AServiceOutOfReachIsOneLineWithWhatToCheck)
{
    // Started and stopped again, so that the address has a real port on which nobody listens any
    // more.
    mock.start();
    mock.server.stop();

    EXPECT_EQ(run(), 3);
    // The two warm-up pages and the feed request fail alike.
    EXPECT_EQ(mock.server.requests().size(), 0U);
    const std::string text = err.str();
    const std::vector<std::string> lines = messages(text);
    // Several requests failed for the same reason, and the reason is told once. The second line is
    // the run's own last word.
    ASSERT_EQ(lines.size(), 2U) << text;
    EXPECT_THAT(lines[0], HasSubstr("Couldn't connect to server (check the network connection and a proxy "
                                    "(https_proxy, ALL_PROXY, NO_PROXY))"));
    EXPECT_EQ(lines[1], "Download Fail");
}

// The two warm-up pages and the feed request each wait for it to the time limit: one line says why, and shows no
// password.
TEST_F(FeedgrabCommand, AProxyThatTakesTheConnectionAndNeverAnswersIsOneLine)
{
    mock.start();
    const SilentProxy silent;
    timeout = std::chrono::milliseconds(300);
    for (const std::string user : {"", "ann:s3cret@"}) {
        SCOPED_TRACE(user);
        proxy = silent.url(user);
        EXPECT_EQ(run(), 3);
        EXPECT_EQ(mock.server.requests().size(), 0U);
        const std::string text = err.str();
        const std::vector<std::string> lines = messages(text);
        ASSERT_EQ(lines.size(), 2U) << text;
        EXPECT_THAT(lines[0],
                    testing::StartsWith("The proxy " + silent.url(user.empty() ? "" : "ann:***@") + " did not answer"));
        EXPECT_EQ(lines[1], "Download Fail");
        EXPECT_THAT(text, testing::Not(HasSubstr("s3cret")));
    }
}

// The two warm-up pages and the feed request each meet the refusal: one line says it, with what to do, and shows no
// password; from the environment's proxy as from --proxy.
TEST_F(FeedgrabCommand, AProxyThatAsksForAPasswordIsOneLineWithWhatToDo)
{
    mock.start();
    const TunnelProxy refusing("HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 0\r\n\r\n");
    const std::string asks = "CONNECT tunnel failed, response 407 (the proxy asks for a user name and password: put "
                             "them in its URL, http://user:password@host:port)";
    struct Case {
        const char *name;
        std::string option; // --proxy
        std::string environment;
        std::string line;
    };
    const Case cases[] = {
        {"--proxy", refusing.url(), "", asks},
        {"https_proxy", "", refusing.url(), asks},
        {"--proxy with a password", refusing.url("ann:s3cret@"), "",
         "CONNECT tunnel failed, response 407 (the proxy refused the user name and password of " +
             refusing.url("ann:***@") + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        proxy = c.option;
        const ScopedVariable environment_proxy("https_proxy", QByteArray::fromStdString(c.environment));
        const ScopedVariable direct("no_proxy", "");
        EXPECT_EQ(run(), 3);
        EXPECT_EQ(mock.server.requests().size(), 0U);
        EXPECT_THAT(messages(err.str()), ElementsAre(c.line, "Download Fail"));
        EXPECT_THAT(err.str(), testing::Not(HasSubstr("s3cret")));
    }
}

// No log line, warning, error or JSON event of a run shows a proxy's password or the did, whoever puts them into
// a line: libcurl, quoting the proxy of the environment that it cannot read, for the service's pages and for a
// video (whose reason goes into an event too), or the service, naming its author and captions after the did.
enum class SecretPath { ServiceProxy, VideoProxy, ServiceText };

struct SecretRun {
    const char *name;
    SecretPath path;
    bool json;
    std::string shown; // in stdout and stderr together: where the secret would have been
};

class FeedgrabSecret : public FeedgrabCommand, public testing::WithParamInterface<SecretRun> {};

TEST_P(FeedgrabSecret, ShowsInNoLineOrEvent)
{
    const SecretRun &c = GetParam();
    options.device_id = "web_s3cret_did";
    options.json = c.json;
    const QByteArray unreadable_proxy = "http://ann:s3cret@[::1";
    std::optional<ScopedVariable> https_proxy;
    std::optional<ScopedVariable> no_proxy;
    std::optional<ScopedVariable> no_proxy_capitals;
    switch (c.path) {
    case SecretPath::ServiceProxy:
        mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
        https_proxy.emplace("https_proxy", unreadable_proxy);
        no_proxy.emplace("no_proxy", "");
        no_proxy_capitals.emplace("NO_PROXY", "");
        break;
    case SecretPath::VideoProxy: {
        // The video on a name of its own, which the environment's proxy serves; the service is asked directly.
        const std::string video = "https://localhost:" + std::to_string(videos.server.port()) + "/v/p1";
        mock.pages[""] = page_body(json::array({feed_entry("Ann Lee", "p1", video)}), "no_more");
        https_proxy.emplace("https_proxy", unreadable_proxy);
        no_proxy.emplace("no_proxy", "127.0.0.1");
        no_proxy_capitals.emplace("NO_PROXY", "127.0.0.1");
        break;
    }
    case SecretPath::ServiceText:
        mock.pages[""] = page_body(json::array({feedgrab_test::video_entry("Ann web_s3cret_did", "about web_s3cret_did",
                                                                           videos.server.url("/v/p1"), "p1")}),
                                   "no_more");
        break;
    }
    mock.start();
    run();
    const std::string text = out.str() + err.str();
    EXPECT_THAT(text, HasSubstr(c.shown));
    EXPECT_THAT(text, testing::Not(HasSubstr("s3cret")));
}

const SecretRun SECRET_RUNS[] = {
    {"the service's pages through the environment's proxy", SecretPath::ServiceProxy, false, "'http://ann:***@[::1'"},
    {"the service's pages through the environment's proxy, in JSON", SecretPath::ServiceProxy, true,
     "'http://ann:***@[::1'"},
    {"a video through the environment's proxy", SecretPath::VideoProxy, false, "'http://ann:***@[::1'"},
    {"a video through the environment's proxy, in JSON", SecretPath::VideoProxy, true,
     "\"reason\":\"Unsupported proxy syntax in 'http://ann:***@[::1'"},
    {"the author and captions of the service", SecretPath::ServiceText, false, "about***"},
    {"the author and captions of the service, in JSON", SecretPath::ServiceText, true, "\"caption\":\"about ***\""},
};

INSTANTIATE_TEST_SUITE_P(Table, FeedgrabSecret, testing::ValuesIn(SECRET_RUNS),
                         ombriva_test::named_cases(&SecretRun::name));

TEST_F(FeedgrabCommand, ALimitedRunSavesEveryVideoWhole)
{
    constexpr std::size_t SIZE = std::size_t{1} << 20;
    const std::string path = "/big/" + std::to_string(SIZE);
    mock.pages[""] = page_body(json::array({entry("p1", path), entry("p2", path)}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3", path), entry("p4", path)}), "no_more");
    mock.start();
    options.download.jobs = 2;
    // Generous, so that the run is quick; the budget's clock counts how often it is asked.
    options.limit_rate = std::int64_t{16} << 20;
    std::atomic<int> readings{0};
    seams.rate_clock = [&readings] {
        ++readings;
        return http::RateLimit::Clock::now();
    };

    EXPECT_EQ(run(), 0) << out.str() << err.str();
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4",
                            "Ann Lee/003_captionofp3_p3.mp4", "Ann Lee/004_captionofp4_p4.mp4"));
    for (const char *name :
         {"001_captionofp1_p1.mp4", "002_captionofp2_p2.mp4", "003_captionofp3_p3.mp4", "004_captionofp4_p4.mp4"})
        EXPECT_TRUE(read_file(downloads() / "Ann Lee" / name) == feedgrab_test::VideoServer::big_body(SIZE)) << name;
    // Every piece of every video went through the budget.
    EXPECT_GE(readings.load(), static_cast<int>(4 * SIZE / (std::size_t{16} * 1024)));
    EXPECT_EQ(err.str(), "");
}

TEST_F(FeedgrabCommand, AStopDuringALimitedVideoEndsAtOnceAndLeavesNoCutFile)
{
    constexpr std::size_t SIZE = std::size_t{4} << 20;
    mock.pages[""] = page_body(json::array({entry("p1", "/big/" + std::to_string(SIZE))}), "no_more");
    mock.start();
    options.download.jobs = 1;
    // By a clock that stands still, the video never gets beyond the budget's first burst.
    options.limit_rate = std::int64_t{1} << 20;
    const auto frozen = http::RateLimit::Clock::now();
    std::atomic<int> readings{0};
    seams.rate_clock = [frozen, &readings] {
        ++readings;
        return frozen;
    };

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // Some of the video is in, and the budget is asked again and again: the transfer waits for it.
    const bool held = ombriva_test::wait_until([&] {
        return testsupport::size_of_file_open_in(::getpid(), downloads() / "Ann Lee").value_or(0) > 0 && readings >= 8;
    });
    stop.request(2);
    ASSERT_TRUE(held);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    EXPECT_THAT(messages(out.str()), testing::Not(testing::Contains("Download Completed")));
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(files_below(downloads()).empty());
}

TEST_F(FeedgrabCommand, SleepRequestsWaitsBeforeEveryRequestToTheServiceButTheRunsFirst)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p2")}), "no_more");
    mock.pages_of["3xsecond"][""] = page_body(json::array({entry("q1")}), "c2");
    mock.pages_of["3xsecond"]["c2"] = page_body(json::array({entry("q2")}), "no_more");
    mock.start();
    options.profile_ids = {"3xprofile", "3xsecond"};
    options.download.request_gap = std::chrono::milliseconds(1500);
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> gaps;
    std::vector<std::size_t> requests_before;
    seams.wait_before_request = [&](std::chrono::milliseconds gap) {
        const std::lock_guard lock(mutex);
        gaps.push_back(gap);
        requests_before.push_back(mock.server.requests().size());
        return true;
    };

    EXPECT_EQ(run(), 0) << out.str() << err.str();
    // Of each profile a lookup (two warm-up pages, a feed page) and the download of its second page (the
    // first is the lookup's): 4 requests, so 8 for the run, and a wait before each but the first.
    ASSERT_EQ(mock.server.requests().size(), 8U);
    EXPECT_EQ(gaps, std::vector<std::chrono::milliseconds>(7, std::chrono::milliseconds(1500)));
    std::vector<std::size_t> between;
    for (std::size_t i = 1; i <= 7; ++i)
        between.push_back(i);
    EXPECT_EQ(requests_before, between);
    // The videos are not held up by it.
    EXPECT_EQ(files_below(downloads()).size(), 4U);
}

TEST_F(FeedgrabCommand, AStopDuringTheSleepBetweenRequestsEndsTheRunAtOnce)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    options.download.request_gap = std::chrono::seconds(3600);
    Stop stop;
    // The walk's wait, as the run's stop ends it, told when it begins.
    std::atomic<bool> waiting{false};
    seams.wait_before_request = [&](std::chrono::milliseconds gap) {
        waiting = true;
        return feedgrab::wait_unless_stopped(gap, stop.wake_descriptor(), [&stop] { return !stop.requested(); });
    };

    auto status = std::async(std::launch::async, [&] { return run(stop); });
    const bool began = ombriva_test::wait_until([&] { return waiting.load(); });
    stop.request(2);
    ASSERT_TRUE(began);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    EXPECT_EQ(mock.server.requests().size(), 1U);
    EXPECT_EQ(err.str(), "");
}

constexpr std::int64_t KIB = 1024;

// The words as typed and the bytes a second that they must give. The text is also the name of the
// case.
struct RateCase {
    std::string text;
    std::int64_t bytes;
};

class LimitRateWords : public testing::TestWithParam<RateCase> {};

TEST_P(LimitRateWords, GiveTheBytesASecond)
{
    // --no-config keeps a config file of the user who runs the tests from changing the result.
    EXPECT_EQ(
        parsed_options({"3xabc", "--did", "d", "--no-config", "--limit-rate", QString::fromStdString(GetParam().text)})
            .limit_rate,
        GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Rates, LimitRateWords,
                         testing::Values(RateCase{"500K", 500 * KIB}, RateCase{"4M", KIB * 1024 * 4},
                                         RateCase{"1.5M", 1536 * KIB}, RateCase{"1000", 1000},
                                         RateCase{"2g", std::int64_t{2} << 30}, RateCase{"0.5K", 512}, RateCase{"1", 1},
                                         RateCase{"1024G", std::int64_t{1} << 40}),
                         ombriva_test::named_cases(&RateCase::text));

TEST(FeedgrabWords, SleepRequestsIsSecondsFromZeroToAnHourAndNoneByDefault)
{
    // Points to a folder that does not exist, so no config file is found and the defaults can be
    // seen.
    const ScopedVariable no_config("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d"}).download.request_gap, std::chrono::milliseconds(0));
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d"}).limit_rate, 0);
    // Kept in milliseconds, so a fraction of a second is not lost: 2.5 gives 2500.
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d", "--sleep-requests", "2.5"}).download.request_gap,
              std::chrono::milliseconds(2500));
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d", "--sleep-requests", "0"}).download.request_gap,
              std::chrono::milliseconds(0));
    // An hour is still accepted. Together with the 0 above these are the two ends of the range.
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d", "--sleep-requests", "3600"}).download.request_gap,
              std::chrono::seconds(3600));
}

TEST(FeedgrabWords, TheDidComesFromOneSourceAndTheEnvironmentLast)
{
    const QTemporaryDir work;
    const std::string did_file = work.path().toStdString() + "/did";
    // The first line counts, without its carriage return. A second line must not get into the ID.
    write_file(did_file, "web_from_a_file\r\nnot this line\n");
    const QString file = QString::fromStdString(did_file);
    const ScopedVariable environment("OMBRIVA_DID", "web_from_the_environment");
    const ScopedVariable no_config("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    // With no other source the environment is used. The two lines that follow leave the variable
    // set and show that a typed ID and a file each win over it.
    EXPECT_EQ(parsed_options({"3xabc"}).device_id, "web_from_the_environment");
    EXPECT_EQ(parsed_options({"3xabc", "--did", "web_typed"}).device_id, "web_typed");
    EXPECT_EQ(parsed_options({"3xabc", "--did-file", file}).device_id, "web_from_a_file");
    // A file that ends without a line end gives its whole text, as there is no line end to cut
    // off.
    write_file(did_file, "web_without_a_line_end");
    EXPECT_EQ(parsed_options({"3xabc", "--did-file", file}).device_id, "web_without_a_line_end");
}

// The lines of a file, sorted: several jobs record their videos as each ends.
std::vector<std::string> sorted_lines(const fs::path &path)
{
    // Sorting takes away the order in which the jobs ended, but keeps doubles, so an ID recorded
    // twice would still show.
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::shared_ptr<feedgrab::DownloadArchive> opened_archive(const fs::path &path)
{
    feedgrab::DownloadArchive::Opened result = feedgrab::DownloadArchive::open(path);
    EXPECT_TRUE(result.outcome.done()) << result.outcome.reason();
    return std::move(result.archive);
}

TEST_F(FeedgrabCommand, ASecondRunWithTheArchiveSkipsEveryEntryAndFetchesNoVideo)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    // One object serves one run here. The second run opens the file anew, so it can know only what
    // the first has written to it.
    options.download.archive = opened_archive(archive);
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_THAT(sorted_lines(archive), ElementsAre("p1", "p2", "p3"));

    // The videos moved away: the archive alone knows them.
    fs::remove_all(downloads());
    videos.server.clear_requests();
    options.download.archive = opened_archive(archive);
    EXPECT_EQ(run(), 0) << err.str();
    // Every ID was in the archive, so no video was asked for, although the files themselves are
    // gone.
    EXPECT_THAT(videos.server.requests(), IsEmpty());
    // A run that has nothing to save makes no folder for the author either.
    EXPECT_FALSE(fs::exists(downloads() / "Ann Lee"));
    // Without --break-on-existing the walk still goes over all the pages and names each entry that
    // it skips. "Already in the archive" replaces the file's name, as there is no file.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data",
                            "001captionofp1 skipped, already in the archive",
                            "002captionofp2 skipped, already in the archive", "Start downloading2Page data",
                            "003captionofp3 skipped, already in the archive", "All Downloads Completed"));
    // A skipped video is not recorded a second time.
    EXPECT_THAT(sorted_lines(archive), ElementsAre("p1", "p2", "p3"));
}

TEST_F(FeedgrabCommand, AVideoThatIsSavedButCannotBeRecordedFails)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    options.download.archive = opened_archive(archive);
    // Where the archive was to be made, a folder stands by the time the video is in.
    fs::create_directory(archive);
    // The video counts as failed although its file is whole. A success would hide that the next
    // run with this archive does not know the video.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/001_captionofp1_p1.mp4"));
    EXPECT_THAT(err.str(), HasSubstr("Error:the video is saved, but the archive " + archive.string() +
                                     " could not record it: Is a directory"));
}

// A daily run of a batch, on two days of the same stand-in service: the second day, with the archive, costs each
// profile its two warm-up pages and one feed page, and fetches only the video posted since.
TEST_F(FeedgrabCommand, ASecondDayCostsTwoWarmupPagesAndOneFeedPageAProfile)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("a2")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a3")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({feed_entry("Bob", "b1", videos.server.url("/v/b1"))}), "c2");
    mock.pages_of["3xbob"]["c2"] =
        page_body(json::array({feed_entry("Bob", "b2", videos.server.url("/v/b2"))}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.download.break_on_existing = true;
    options.download.skip_existing = true;
    options.download.archive = opened_archive(options.download.working_dir / "archive.txt");
    ASSERT_EQ(run(), 0) << err.str();
    EXPECT_EQ(files_below(downloads()).size(), 5U);

    // Bob posted once since.
    mock.pages_of["3xbob"][""] = page_body(json::array({feed_entry("Bob", "b0", videos.server.url("/v/b0")),
                                                        feed_entry("Bob", "b1", videos.server.url("/v/b1"))}),
                                           "c2");
    mock.server.clear_requests();
    videos.server.clear_requests();
    EXPECT_EQ(run(), 0) << err.str();
    const std::string warmup = std::string("/short-video/") + feedgrab::WARMUP_VIDEO_ID;
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 2U);
    EXPECT_EQ(mock.server.requests_to(warmup).size(), 2U);
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", ""));
    EXPECT_EQ(mock.server.requests().size(), 6U);
    std::vector<std::string> fetched;
    for (const auto &request : videos.server.requests())
        fetched.push_back(request.path);
    EXPECT_THAT(fetched, ElementsAre("/v/b0"));
    EXPECT_THAT(out.str(), testing::EndsWith("\nprofile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            0        0       0  up to date\n"
                                             "3xbob    Bob                1        0       0  up to date\n"));
}

TEST_F(FeedgrabCommand, TheTableSaysUpToDateForAProfileWhoseWalkMetASavedVideo)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("p2")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.download.break_on_existing = true;
    options.download.skip_existing = true;
    // Known before the run starts, so the walk of the first profile ends at its first entry.
    write_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4", "an earlier video");
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr(" p1 is already saved: the walk of 3xann ends\n"));
    // The row has zeros alone, and its result says why that is no failure. The run goes on with
    // the next profile and ends with 0. Both rows show the same folder, as entry() gives the same
    // author.
    EXPECT_THAT(out.str(), testing::EndsWith("\nprofile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            0        0       0  up to date\n"
                                             "3xbob    Ann Lee            1        0       0  done\n"));
    EXPECT_TRUE(videos.server.requests_to("/v/p2").empty());
}

// The choices that the words "--archive FILE --break-on-existing" make, for the test's folder and jobs.
void use_archive_words(FeedgrabOptions &options, const fs::path &archive)
{
    FeedgrabOptions parsed = parsed_options({"3xprofile", "--did", "web_did", "--no-config", "--archive",
                                             QString::fromStdString(archive.string()), "--break-on-existing"});
    parsed.download.working_dir = options.download.working_dir;
    parsed.download.jobs = options.download.jobs;
    options.download = parsed.download;
}

// The paths of the videos asked for, sorted: several jobs ask at once.
std::vector<std::string> video_paths(const feedgrab_test::VideoServer &videos)
{
    std::vector<std::string> paths;
    for (const auto &request : videos.server.requests())
        paths.push_back(request.path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// Four days of a daily archive of two profiles. On the first, one of Ann's videos answers 403 and another entry
// has no video: both are tried again on the next days, the walk going on past the videos already saved until
// it has met them, and no further; once nothing is pending, a day costs one feed page a profile again.
TEST_F(FeedgrabCommand, AVideoThatFailedOnOneDayIsTriedAgainOnTheNextPastTheVideosAlreadySaved)
{
    json no_video = entry("a3");
    no_video["photo"]["photoUrl"] = nullptr;
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("a2", "/forbidden")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({no_video, entry("a4")}), "c3");
    mock.pages_of["3xann"]["c3"] = page_body(json::array({entry("a5")}), "no_more");
    mock.pages_of["3xbob"][""] =
        page_body(json::array({feed_entry("Bob", "b1", videos.server.url("/v/b1"))}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    const fs::path archive = options.download.working_dir / "archive.txt";
    use_archive_words(options, archive);
    ASSERT_EQ(run(), 1) << err.str();
    EXPECT_THAT(sorted_lines(archive), ElementsAre("a1", "a4", "a5", "b1"));

    // Day 2: Ann posted n1, a2 answers again, a3 has still no video.
    mock.pages_of["3xann"][""] = page_body(json::array({entry("n1"), entry("a1"), entry("a2")}), "c2");
    mock.server.clear_requests();
    videos.server.clear_requests();
    use_archive_words(options, archive);
    EXPECT_EQ(run(), 1) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2", ""));
    EXPECT_THAT(video_paths(videos), ElementsAre("/v/a2", "/v/n1"));
    EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/003_captionofa2_a2.mp4"));
    EXPECT_THAT(sorted_lines(archive), ElementsAre("a1", "a2", "a4", "a5", "b1", "n1"));
    EXPECT_THAT(out.str(), HasSubstr(" a1 is already saved, but 3xann has 2 failed videos to try again: the walk "
                                     "goes on\n"));
    EXPECT_THAT(out.str(), HasSubstr(" a4 is already saved: the walk of 3xann ends\n"));
    EXPECT_THAT(out.str(),
                testing::EndsWith("\nprofile  author folder  saved  skipped  failed  retried  still failing  result\n"
                                  "3xann    Ann Lee            2        1       1        2              1  failed\n"
                                  "3xbob    Bob                0        0       0        0              0  up to "
                                  "date\n"));

    // Day 3: a3 has its video now.
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a3"), entry("a4")}), "c3");
    mock.server.clear_requests();
    videos.server.clear_requests();
    use_archive_words(options, archive);
    options.json = true;
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2", ""));
    EXPECT_THAT(video_paths(videos), ElementsAre("/v/a3"));
    std::vector<json> ends;
    for (const json &event : events_of(out.str()))
        if (event["event"] == "end")
            ends.push_back(event);
    EXPECT_THAT(ends, ElementsAre(json{{"event", "end"},
                                       {"profile", "3xann"},
                                       {"result", "up to date"},
                                       {"saved", 1},
                                       {"skipped", 3},
                                       {"failed", 0},
                                       {"retried", 1},
                                       {"still_failing", 0},
                                       {"pending", 0},
                                       {"gone", json::array()}},
                                  json{{"event", "end"},
                                       {"profile", "3xbob"},
                                       {"result", "up to date"},
                                       {"saved", 0},
                                       {"skipped", 0},
                                       {"failed", 0},
                                       {"retried", 0},
                                       {"still_failing", 0},
                                       {"pending", 0},
                                       {"gone", json::array()}}));

    // Day 4: nothing is pending.
    mock.server.clear_requests();
    videos.server.clear_requests();
    use_archive_words(options, archive);
    options.json = false;
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", ""));
    EXPECT_THAT(videos.server.requests(), IsEmpty());
    EXPECT_EQ(err.str(), "");
}

// A video that failed and that its author took down since is never met again: the walk goes to the end of the
// feed once, says so, and forgets it.
TEST_F(FeedgrabCommand, AFailedVideoThatTheFeedNoLongerShowsIsReportedAndForgotten)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2", "/forbidden")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    use_archive_words(options, archive);
    ASSERT_EQ(run(), 1) << err.str();

    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.server.clear_requests();
    use_archive_words(options, archive);
    options.json = true;
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    EXPECT_THAT(err.str(), testing::ContainsRegex(" p2 of 3xprofile, pending since [0-9]{4}-[0-9]{2}-[0-9]{2}, is no "
                                                  "longer in its feed: it leaves the list of failed videos\n"));
    const std::vector<json> events = events_of(out.str());
    ASSERT_FALSE(events.empty());
    const json &end = events[events.size() - 2];
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["result"], "done");
    EXPECT_EQ(end["gone"], json::array({"p2"}));
    EXPECT_EQ(end["pending"], 0);

    mock.server.clear_requests();
    use_archive_words(options, archive);
    options.json = false;
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
}

// A page that does not read ends the walk after the entries it had handed on: the next day's walk goes on past
// the videos saved until it gets that far, and fetches what the bad page kept from it.
TEST_F(FeedgrabCommand, AWalkThatABadPageBrokeOffIsTakenUpTheNextDay)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = "{";
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    use_archive_words(options, archive);
    ASSERT_EQ(run(), 1) << err.str();
    EXPECT_THAT(sorted_lines(archive), ElementsAre("p1", "p2"));

    mock.pages[""] = page_body(json::array({entry("n1"), entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "c3");
    mock.pages["c3"] = page_body(json::array({entry("p4"), entry("p5")}), "no_more");
    mock.server.clear_requests();
    use_archive_words(options, archive);
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2", "c3"));
    EXPECT_THAT(sorted_lines(archive), ElementsAre("n1", "p1", "p2", "p3", "p4", "p5"));

    // Taken up, the walk ends at the first saved video again.
    mock.server.clear_requests();
    use_archive_words(options, archive);
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
}

// A full disk ends the run; once there is room again, the next day's walk comes back for the video that found
// the disk full and for every entry after it that the full disk kept from being fetched.
TEST_F(FeedgrabCommand, AVideoThatFoundTheDiskFullAndTheEntriesAfterItAreFetchedTheNextDay)
{
    const auto full_entry = [this](const std::string &id) {
        return feed_entry("Full", id, videos.server.url("/v/" + id));
    };
    mock.pages[""] = page_body(json::array({entry("a1"), full_entry("f2"), entry("a3"), entry("a4")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("a5")}), "no_more");
    mock.start();
    const fs::path root = options.download.working_dir;
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        options.download.jobs = jobs;
        options.download.working_dir = root / std::to_string(jobs);
        const fs::path archive = options.download.working_dir / "archive.txt";
        fs::create_directories(options.download.working_dir);
        use_archive_words(options, archive);
        {
            const FullFolder disk(downloads() / "Full", [] {});
            EXPECT_EQ(run(), 1);
        }
        use_archive_words(options, archive);
        videos.server.clear_requests();
        EXPECT_EQ(run(), 0) << err.str();
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofa1_a1.mp4", "Ann Lee/003_captionofa3_a3.mp4",
                                "Ann Lee/004_captionofa4_a4.mp4", "Ann Lee/005_captionofa5_a5.mp4",
                                "Full/002_captionoff2_f2.mp4"));
        EXPECT_THAT(sorted_lines(archive), ElementsAre("a1", "a3", "a4", "a5", "f2"));
    }
}

TEST(FeedgrabWords, TheConfigFilesValuesApplyAndTheCommandLineWins)
{
    const QTemporaryDir work;
    const std::string base = work.path().toStdString();
    write_file(base + "/did", "web_from_a_file\n");
    // Shows what the format allows: sections, of which the other command's must not count here,
    // spaces before a name and around the equals sign or none, and options without a value as a
    // bare word.
    write_file(base + "/home/ombriva/config", "# every day\n"
                                              "[rollcall]\n"
                                              "gender = female\n"
                                              "[feedgrab]\n"
                                              "  did = web_of_the_config\n"
                                              "jobs=2\n"
                                              "retries = 7\n"
                                              "skip-existing\n"
                                              "no-resume\n"
                                              "break-on-existing\n"
                                              "archive = " +
                                                  base +
                                                  "/archive.txt\n"
                                                  "timeout = 2.5\n"
                                                  "sleep-requests = 1.25\n"
                                                  "limit-rate = 4M\n"
                                                  "json\n"
                                                  "dir = " +
                                                  base + "\n");
    // The file is found at ombriva/config below this folder, without a word on the command line.
    const ScopedVariable home("XDG_CONFIG_HOME", QByteArray::fromStdString(base + "/home"));

    // No ID is typed, so the device ID has to come from the file as well.
    const FeedgrabOptions config = parsed_options({"3xabc"});
    EXPECT_EQ(config.device_id, "web_of_the_config");
    EXPECT_EQ(config.download.jobs, 2);
    EXPECT_EQ(config.download.retry.retries, 7);
    EXPECT_TRUE(config.download.skip_existing);
    EXPECT_FALSE(config.download.resume);
    EXPECT_TRUE(config.download.break_on_existing);
    ASSERT_TRUE(config.download.archive);
    EXPECT_EQ(config.download.archive->path(), fs::path(base + "/archive.txt"));
    EXPECT_TRUE(config.json);
    // Not named in the file and so still off: the file changes just what it names.
    EXPECT_FALSE(config.download.write_info);
    // Seconds with a fraction, 2.5, kept as 2500 milliseconds. The next line does the same with
    // 1.25.
    EXPECT_EQ(config.service.request_timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(config.download.request_gap, std::chrono::milliseconds(1250));
    EXPECT_EQ(config.limit_rate, 4 * 1024 * 1024);
    EXPECT_EQ(config.download.working_dir, fs::path(base));

    // The command line's option replaces the config's, and any of the cookie's sources its cookie.
    const FeedgrabOptions words =
        parsed_options({"3xabc", "--jobs", "5", "--did-file", QString::fromStdString(base + "/did"), "--timeout", "9"});
    // The file of --did-file replaces the ID from the config. The two are different options, but
    // both are sources of the same value, so they do not clash.
    EXPECT_EQ(words.device_id, "web_from_a_file");
    EXPECT_EQ(words.download.jobs, 5);
    // Not typed here, so the config's 7 still holds next to the values that were replaced.
    EXPECT_EQ(words.download.retry.retries, 7);
    EXPECT_EQ(words.service.request_timeout, std::chrono::seconds(9));
    EXPECT_EQ(parsed_options({"3xabc", "--limit-rate", "500K"}).limit_rate, 500 * 1024);

    // --config FILE instead of the default file; --no-config reads none.
    write_file(base + "/other", "[feedgrab]\nwrite-info\n");
    const FeedgrabOptions other =
        parsed_options({"3xabc", "--did", "d", "--config", QString::fromStdString(base + "/other")});
    EXPECT_TRUE(other.download.write_info);
    // These options are on in the default file. That they are off here shows that the named file
    // is read in place of it and not on top of it.
    EXPECT_FALSE(other.download.skip_existing);
    EXPECT_FALSE(other.download.break_on_existing);
    EXPECT_FALSE(other.download.archive);
    EXPECT_EQ(other.download.jobs, DEFAULT_JOBS);
    EXPECT_TRUE(other.download.resume);
    // XDG_CONFIG_HOME still points to the file with all its options, so the defaults seen here
    // come from --no-config alone.
    const FeedgrabOptions none = parsed_options({"3xabc", "--did", "d", "--no-config"});
    EXPECT_FALSE(none.download.skip_existing);
    EXPECT_TRUE(none.download.resume);
    EXPECT_FALSE(none.json);
    EXPECT_EQ(none.download.jobs, DEFAULT_JOBS);
    EXPECT_EQ(none.download.working_dir, fs::current_path());
}

TEST(FeedgrabWords, TheOutputTemplateCoversAndDatesComeFromTheWordsOrTheConfigFile)
{
    const FeedgrabOptions plain = parsed_options({"3xabc", "--did", "d", "--no-config"});
    EXPECT_FALSE(plain.download.output);
    EXPECT_TRUE(plain.download.file_dates);
    EXPECT_FALSE(plain.download.write_cover);

    const FeedgrabOptions words = parsed_options(
        {"3xabc", "--did", "d", "--no-config", "-o", "{author}/{date}/{num}_{id}.mp4", "--write-cover", "--no-mtime"});
    ASSERT_TRUE(words.download.output);
    EXPECT_EQ(words.download.output->name_template().text(), "{author}/{date}/{num}_{id}.mp4");
    EXPECT_TRUE(words.download.write_cover);
    EXPECT_FALSE(words.download.file_dates);
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d", "--no-config", "--output", "{id}"})
                  .download.output->name_template()
                  .text(),
              "{id}");

    const QTemporaryDir work;
    const std::string config = work.path().toStdString() + "/config";
    write_file(config, "[feedgrab]\noutput = {date}/{id}.mp4\nwrite-cover\nno-mtime\nskip-existing\n");
    const FeedgrabOptions configured =
        parsed_options({"3xabc", "--did", "d", "--config", QString::fromStdString(config)});
    ASSERT_TRUE(configured.download.output);
    EXPECT_EQ(configured.download.output->name_template().text(), "{date}/{id}.mp4");
    EXPECT_TRUE(configured.download.write_cover);
    EXPECT_FALSE(configured.download.file_dates);
    EXPECT_EQ(parsed_options({"3xabc", "--did", "d", "--config", QString::fromStdString(config), "-o", "{id}.mp4"})
                  .download.output->name_template()
                  .text(),
              "{id}.mp4");

    write_file(config, "[feedgrab]\noutput = {date}.mp4\nskip-existing\n");
    const Parsed<FeedgrabOptions> refused =
        parse_feedgrab({"3xabc", "--did", "d", "--config", QString::fromStdString(config)});
    ASSERT_TRUE(std::holds_alternative<Finished>(refused));
    EXPECT_THAT(std::get<Finished>(refused).err,
                HasSubstr("'" + config + "' line 2: --output '{date}.mp4' names no {id}, which --skip-existing"));
}

// A template that could not name a video below --dir, or names none that --skip-existing could find again, is
// a mistake of the command line, before anything is asked.
TEST(FeedgrabWords, AnOutputTemplateThatCannotBeIsAMistake)
{
    const std::pair<QStringList, std::string> cases[] = {
        {{"-o", "{author}/{title}.mp4"},
         "--output '{author}/{title}.mp4': {title} is no field; the fields are {author}, {num}, {caption}, {id}, "
         "{date}, {likes} and {views}"},
        {{"-o", "../{id}.mp4"}, "--output '../{id}.mp4': the template holds a '..' folder: it would lie outside --dir"},
        {{"-o", "{author}/../../{id}.mp4"}, "'..' folder"},
        {{"-o", "/tmp/{id}.mp4"}, "the template is absolute"},
        {{"-o", ""}, "the template is empty"},
        {{"-o", "{num}/{id}.mp4"}, "{num} may stand only in the file's name"},
        {{"-o", "{id}.mp4.part"}, "ends in '.part'"},
        {{"-o", "{date}_{caption}.mp4", "--skip-existing"},
         "--output '{date}_{caption}.mp4' names no {id}, which --skip-existing and --break-on-existing find a saved "
         "video by"},
        {{"--break-on-existing", "-o", "{date}.mp4"}, "names no {id}"},
    };
    for (const auto &[words, mistake] : cases) {
        SCOPED_TRACE(words.join(QLatin1Char(' ')).toStdString());
        const Parsed<FeedgrabOptions> parsed =
            parse_feedgrab(QStringList{"3xabc", "--did", "d", "--no-config"} + words);
        ASSERT_TRUE(std::holds_alternative<Finished>(parsed));
        const Finished &finished = std::get<Finished>(parsed);
        EXPECT_EQ(finished.status, EXIT_USAGE);
        EXPECT_THAT(finished.err, testing::StartsWith("ombriva feedgrab: --output '"));
        EXPECT_THAT(finished.err, HasSubstr(mistake));
    }
}

// A run by date: each video in the folder of its day with its cover, dated as its entry, the JSON events naming
// where it went; a later video that the template gives a taken name fails, and so does the run.
TEST_F(FeedgrabCommand, AnOutputTemplateByDatePutsEachVideoWithItsCoverInTheFolderOfItsDay)
{
    const auto dated = [this](const std::string &id, std::int64_t ms) {
        json e = entry(id);
        e["photo"]["timestamp"] = ms;
        e["photo"]["coverUrl"] = videos.server.url("/v/cover-" + id);
        return e;
    };
    // 2023-11-14 and 2023-11-15, UTC.
    json same_caption = dated("p3", 1700000000000);
    same_caption["photo"]["caption"] = "caption of p2";
    mock.pages[""] =
        page_body(json::array({dated("p1", 1700086400000), dated("p2", 1700000000000), same_caption}), "no_more");
    mock.start();
    options.download.output = std::make_shared<feedgrab::VideoNames>(
        std::get<feedgrab::NameTemplate>(feedgrab::NameTemplate::parse("{author}/{date}/{caption}.mp4")));
    options.download.write_cover = true;
    options.json = true;

    EXPECT_EQ(run(), EXIT_FAILED);
    const fs::path top = options.download.working_dir;
    EXPECT_THAT(files_below(top),
                ElementsAre("Ann Lee/2023-11-14/captionofp2.mp4", "Ann Lee/2023-11-14/captionofp2.mp4.jpg",
                            "Ann Lee/2023-11-15/captionofp1.mp4", "Ann Lee/2023-11-15/captionofp1.mp4.jpg"));
    EXPECT_EQ(read_file(top / "Ann Lee/2023-11-14/captionofp2.mp4"), videos.body_of("p2"));
    EXPECT_EQ(read_file(top / "Ann Lee/2023-11-15/captionofp1.mp4.jpg"), videos.body_of("cover-p1"));
    const auto modified = fs::last_write_time(top / "Ann Lee/2023-11-15/captionofp1.mp4");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::file_clock::to_sys(modified).time_since_epoch())
                  .count(),
              1700086400000);
    EXPECT_THAT(out.str(), HasSubstr("\"path\":\"" + (top / "Ann Lee/2023-11-15/captionofp1.mp4").string() + "\""));
    EXPECT_THAT(err.str(), HasSubstr("Error:the output template names this video " +
                                     (top / "Ann Lee/2023-11-14/captionofp2.mp4").string() +
                                     ", a name that video p2 took earlier in the run: that one is not replaced"));
}

} // namespace
} // namespace ombriva

namespace ombriva {
namespace {

// Noon UTC of day ("2026-12-01"), in the service's milliseconds.
json dated(json entry, const std::string &day)
{
    entry["photo"]["timestamp"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      (*feedgrab::read_day(day) + std::chrono::hours(12)).time_since_epoch())
                                      .count();
    return entry;
}

TEST_F(FeedgrabCommand, MaxDownloadsEndsTheRunWithItsOwnStatusAndAsksNoFurtherProfile)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("a2")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a3")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.download.max_downloads = 2;
    EXPECT_EQ(run(), EXIT_MAX_DOWNLOADS) << err.str();
    EXPECT_EQ(files_below(downloads()).size(), 2U);
    EXPECT_THAT(out.str(), HasSubstr(" The run saved 2 videos, as many as it may save: it ends\n"));
    EXPECT_THAT(out.str(), testing::EndsWith("\nprofile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            2        0       0  max downloads\n"));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));

    // The summary says so too; a failed video before the last one counts over it.
    options.json = true;
    fs::remove_all(downloads());
    EXPECT_EQ(run(), EXIT_MAX_DOWNLOADS) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("\"event\":\"summary\",\"profile\":null,\"at\""));
    EXPECT_THAT(out.str(), testing::EndsWith(",\"exit_status\":101}\n"));
    options.json = false;
    fs::remove_all(downloads());
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("bad", "/forbidden"), entry("a2")}), "c2");
    EXPECT_EQ(run(), 1) << err.str();
    EXPECT_EQ(files_below(downloads()).size(), 2U);
}

TEST_F(FeedgrabCommand, DateAfterEndsTheWalkAndTheTableSaysSo)
{
    mock.pages_of["3xann"][""] =
        page_body(json::array({dated(entry("dec"), "2026-12-05"), dated(entry("nov"), "2026-11-05")}), "c2");
    mock.pages_of["3xbob"][""] = page_body(json::array({dated(entry("b1"), "2026-12-24")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    options.download.date_after = feedgrab::read_day("2026-12-01");
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr(" nov was posted on 2026-11-05, before 2026-12-01: the walk of 3xann ends\n"));
    EXPECT_THAT(out.str(), testing::EndsWith("\nprofile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            1        0       0  past date-after\n"
                                             "3xbob    Ann Lee            1        0       0  done\n"));
}

// With --json, one would_save event an entry with the path it would get; nothing fetched or written.
TEST_F(FeedgrabCommand, SimulateWithJsonGivesThePathOfEachVideoAndWritesNothing)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    options.download.simulate = true;
    options.json = true;
    options.download.working_dir /= "new";
    EXPECT_EQ(run(), 0) << err.str();
    std::vector<std::string> paths;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line);
        if (event["event"] == "would_save")
            paths.push_back(event["path"]);
        EXPECT_NE(event["event"], "saved") << line;
    }
    EXPECT_THAT(paths, ElementsAre((downloads() / "Ann Lee/001_captionofp1_p1.mp4").string(),
                                   (downloads() / "Ann Lee/002_captionofp2_p2.mp4").string()));
    EXPECT_FALSE(fs::exists(options.download.working_dir));
    EXPECT_TRUE(videos.server.requests().empty());
    EXPECT_EQ(err.str(), "");
}

// A dry run walks on to the video that failed the day before, as the real run would, and leaves the archive
// and its list of failed videos as they were.
TEST_F(FeedgrabCommand, SimulateMeetsThePendingVideosAndWritesNoneOfTheirList)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2", "/forbidden")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    use_archive_words(options, archive);
    ASSERT_EQ(run(), 1) << err.str();
    const auto bytes_of = [](const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path pending = feedgrab::pending_path(archive);
    const std::string archived = bytes_of(archive);
    const std::string listed = bytes_of(pending);
    ASSERT_FALSE(listed.empty());

    mock.pages[""] = page_body(json::array({entry("n1"), entry("p1"), entry("p2")}), "c2");
    mock.server.clear_requests();
    use_archive_words(options, archive);
    options.download.simulate = true;
    const std::size_t videos_asked = videos.server.requests().size();
    EXPECT_EQ(run(), 0) << err.str();
    // The new video and the one that failed; the walk went past the saved one to meet it.
    EXPECT_THAT(out.str(),
                testing::HasSubstr("Would be saved as " + (downloads() / "Ann Lee/001_captionofn1_n1.mp4").string()));
    EXPECT_THAT(out.str(),
                testing::HasSubstr("Would be saved as " + (downloads() / "Ann Lee/003_captionofp2_p2.mp4").string()));
    EXPECT_EQ(videos.server.requests().size(), videos_asked);
    EXPECT_EQ(bytes_of(archive), archived);
    EXPECT_EQ(bytes_of(pending), listed);
}

// A walk that --date-after ended left nothing behind it to come back for: the next day's walk ends at the
// first video saved, on the first page.
TEST_F(FeedgrabCommand, AWalkThatDateAfterEndedIsNotTakenUpTheNextDay)
{
    mock.pages[""] = page_body(json::array({dated(entry("d1"), "2026-12-05"), dated(entry("d2"), "2026-12-04")}), "c2");
    mock.pages["c2"] = page_body(json::array({dated(entry("n1"), "2026-11-05")}), "no_more");
    mock.start();
    const fs::path archive = options.download.working_dir / "archive.txt";
    use_archive_words(options, archive);
    options.download.date_after = feedgrab::read_day("2026-12-01");
    ASSERT_EQ(run(), 0) << err.str();

    mock.pages[""] = page_body(json::array({dated(entry("d0"), "2026-12-06"), dated(entry("d1"), "2026-12-05"),
                                            dated(entry("d2"), "2026-12-04")}),
                               "c2");
    mock.server.clear_requests();
    use_archive_words(options, archive);
    options.download.date_after = feedgrab::read_day("2026-12-01");
    EXPECT_EQ(run(), 0) << err.str();
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    EXPECT_THAT(out.str(), HasSubstr(" d1 is already saved: the walk of 3xprofile ends\n"));
}

TEST(FeedgrabWords, TheLimitsTheDryRunAndTheHookComeFromTheWordsOrTheConfigFile)
{
    const QTemporaryDir work;
    const std::string base = work.path().toStdString();
    const ScopedVariable no_config("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    const FeedgrabOptions none = parsed_options({"3xabc", "--did", "d"});
    EXPECT_FALSE(none.download.date_after);
    EXPECT_FALSE(none.download.date_before);
    EXPECT_EQ(none.download.max_downloads, 0);
    EXPECT_FALSE(none.download.simulate);
    EXPECT_TRUE(none.exec_words.empty());
    EXPECT_EQ(none.exec_timeout, std::chrono::milliseconds(0));

    const FeedgrabOptions words = parsed_options({"3xabc", "--did", "d", "--date-after", "20261201", "--date-before",
                                                  "2026-12-31", "--max-downloads", "7", "-s", "--exec",
                                                  "\"/opt/my tools/check\" --file={}", "--exec-timeout", "1.5"});
    EXPECT_EQ(feedgrab::day_text(*words.download.date_after), "2026-12-01");
    EXPECT_EQ(feedgrab::day_text(*words.download.date_before), "2026-12-31");
    EXPECT_EQ(words.download.max_downloads, 7);
    EXPECT_TRUE(words.download.simulate);
    EXPECT_THAT(words.exec_words, ElementsAre("/opt/my tools/check", "--file={}"));
    EXPECT_EQ(words.exec_timeout, std::chrono::milliseconds(1500));

    write_file(base + "/config", "[feedgrab]\n"
                                 "date-after = 2026-12-01\n"
                                 "date-before = 2026-12-01\n"
                                 "max-downloads = 3\n"
                                 "simulate\n"
                                 "exec = md5sum {}\n"
                                 "exec-timeout = 60\n");
    const FeedgrabOptions config =
        parsed_options({"3xabc", "--did", "d", "--config", QString::fromStdString(base + "/config")});
    EXPECT_EQ(feedgrab::day_text(*config.download.date_after), "2026-12-01");
    EXPECT_EQ(feedgrab::day_text(*config.download.date_before), "2026-12-01");
    EXPECT_EQ(config.download.max_downloads, 3);
    EXPECT_TRUE(config.download.simulate);
    EXPECT_THAT(config.exec_words, ElementsAre("md5sum", "{}"));
    EXPECT_EQ(config.exec_timeout, std::chrono::seconds(60));
}

} // namespace
} // namespace ombriva
