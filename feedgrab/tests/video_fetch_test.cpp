/*
 * Fetches videos from a local server that cuts, refuses, empties or changes its replies, and
 * checks how the fetch gets over it. A test picks a fault by the request's path, runs the fetch
 * inside save_video, and then compares three records: the saved folder, the Range headers the
 * server saw, and the retry lines. Handlers run on the server's threads and some fetches on a
 * thread of their own, so what they share is atomic or under a mutex. The tests at the end check
 * the parsing, the back-off and the texts without a server.
 */
#include "feedgrab/download/retry_pace.h"
#include "feedgrab/download/video_fetch.h"
#include "feedgrab/download/video_file.h"

#include "case_names.h"
#include "small_device.h"
#include "test_files.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using feedgrab::PartKind;
using feedgrab::RetryPolicy;
using feedgrab_test::VideoServer;
using testsupport::files_below;
using testsupport::read_file;
using namespace std::chrono_literals;

namespace {

// 1 MiB. Several expected lines below spell it out as 1048576, and they have to change along with
// it.
constexpr std::int64_t CUT_AFTER = VideoServer::CUT_AFTER;
// 4194304, four times CUT_AFTER, which leaves room for three cuts in a row and a last quarter that
// completes the video.
constexpr std::int64_t VIDEO_BYTES = VideoServer::FAULT_VIDEO_BYTES;
// What a resume asks for after the first cut: "bytes=1048576-", with no end, so that one reply can
// bring all the rest.
const std::string RESUME_RANGE = "bytes=" + std::to_string(CUT_AFTER) + "-";

// Waits of a millisecond, which retry lines show as "0.0 s".
RetryPolicy quick_policy(int retries)
{
    // The bound on Retry-After is a millisecond too, so no wait a server asks for can slow these
    // tests or change the "0.0 s" in their lines.
    return {.retries = retries, .first_delay = 1ms, .longest_delay = 1ms, .longest_retry_after = 1ms};
}

std::string kind_name(PartKind kind)
{
    return kind == PartKind::Unnamed ? "unnamed" : "named";
}

// What one fetch into a saved video gave.
struct Fetched {
    // The transfer's own outcome, kept apart from what save_video made of it, so that a test can
    // check that the failure was passed on unchanged.
    feedgrab::Outcome result;
    std::string saved; // save_video's failure: "" when the video went in place
    std::vector<std::string> lines;
};

// The retry lines as they come, from the fetching thread.
class RetryLines {
public:
    void add(const std::string &line)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        // Notified after the lock is released, so that the woken thread does not run straight into
        // a mutex still held.
        m_changed.notify_all();
    }
    // Lines that came before the call count as well, since the predicate looks at the total. The
    // limit of 30 s turns a line that never comes into a failed test instead of a hang.
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_lines.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can go through it while the fetching
    // thread adds more.
    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Fetches from the video server of the fixture into a video saved as folder/005_v.mp4.
class VideoFetchTest : public testing::Test {
protected:
    // The order matters: the routes are in place before the server starts, and the pipe is open
    // before the client is built, because the client is given its reading end.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every request without a Range: 206 and the first CUT_AFTER bytes, as if a range had been asked for.
        m_videos.server.get(R"(/partial/([\w.-]+))", [](const httplib::Request &req, httplib::Response &res) {
            // A request with a Range gets the whole body from this handler, and httplib itself
            // cuts it down to the 206 that was asked for. That is how the resume of this route
            // succeeds.
            const std::string body = VideoServer::fault_body(req.matches[1]);
            if (req.has_header("Range"))
                return res.set_content(body, "video/mp4");
            res.status = 206;
            // The last byte in a Content-Range is inclusive, hence the minus one: "bytes
            // 0-1048575/4194304" for 1048576 bytes.
            res.set_header("Content-Range",
                           "bytes 0-" + std::to_string(CUT_AFTER - 1) + "/" + std::to_string(body.size()));
            res.set_content(body.substr(0, CUT_AFTER), "video/mp4");
        });
        // The first request: 503 with retry_after(); the later ones the video.
        m_videos.server.get(R"(/wait/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
            // The counter is raised as it is read, so exactly one request sees 0, even if two
            // should come at once.
            if (m_waits++ == 0) {
                res.status = 503;
                res.set_header("Retry-After", retry_after());
                res.set_content("<html>later</html>", "text/html");
                return;
            }
            res.set_content(VideoServer::fault_body(req.matches[1]), "video/mp4");
        });
        // Each request as its letter of <plan> says, the later ones as /cut/ answers them: 'p' the bytes asked
        // for (206 to a Range, else 200 and the whole length), cut after CUT_AFTER of them; 'z' the same, cut
        // before its first byte; 'r' 200 and the whole video whatever the Range asks, cut after CUT_AFTER
        // bytes; 'b' a 503.
        m_videos.server.get(R"(/plan/(\w+)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string plan = req.matches[1];
            // Shared because the content providers below run after this handler has returned. Each
            // provider's copy of the pointer keeps the bytes alive until its reply is over.
            auto body = std::make_shared<const std::string>(VideoServer::fault_body(req.matches[2]));
            // Counted by the whole path, so each plan and video name begins at its own first
            // letter.
            const std::size_t turn = next_turn(req.path);
            // Past its last letter a plan answers in full. For "pz" the third request is therefore
            // the one that brings the rest.
            const char step = turn < plan.size() ? plan[turn] : 'w';
            if (step == 'b') {
                // Without a length, so that the server's own handling of Range leaves the status as it is.
                res.status = 503;
                return res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink &sink) {
                    sink.write("<html>busy</html>", 17);
                    sink.done();
                    return true;
                });
            }
            if (step == 'r') {
                // Without a length, so that the server's own handling of Range leaves it whole.
                res.status = 200;
                // A provider that returns false makes the server drop the connection, and the
                // client sees a chunked body without its end. Pieces of 64 KiB reach the cut after
                // 16 calls, and the next call returns false.
                return res.set_chunked_content_provider("video/mp4", [body](size_t offset, httplib::DataSink &sink) {
                    const std::size_t cut_at = static_cast<std::size_t>(CUT_AFTER);
                    return offset < cut_at &&
                           sink.write(body->data() + offset, std::min(std::size_t{64} * 1024, cut_at - offset));
                });
            }
            if (step == 'w')
                return res.set_content(*body, "video/mp4");
            // The server's own handling of Range sends the bytes asked for, offsets counted in the whole video.
            const std::size_t from = req.ranges.empty() || req.ranges.front().first < 0
                                         ? 0
                                         : static_cast<std::size_t>(req.ranges.front().first);
            // For 'p' resumed at byte 1048576 the cut falls at 2097152. For 'z' the cut is the
            // starting byte itself, so the first call already returns false and the head goes out
            // with no byte of the body.
            const std::size_t cut_at = step == 'z' ? from : from + static_cast<std::size_t>(CUT_AFTER);
            res.set_content_provider(
                body->size(), "video/mp4", [body, cut_at](size_t offset, size_t length, httplib::DataSink &sink) {
                    // The min keeps the last piece from running past the cut. Without it the count
                    // of bytes kept would depend on the piece size and no longer match the
                    // expected lines.
                    return offset < cut_at && sink.write(body->data() + offset, std::min(length, cut_at - offset));
                });
        });
        m_videos.server.get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("<html>no video</html>", "text/html");
        });
        m_videos.start();
#ifndef _WIN32
        // A pipe serves as the stop because its reading end can be polled beside a socket and
        // stays readable once a byte has been written to it.
        ASSERT_EQ(::pipe(m_stop.data()), 0);
#endif
        // Built here and not as a plain member because it needs the descriptor opened just above.
        // Where there is no pipe the descriptor is still -1.
        m_client.emplace(
            http::ClientOptions{.ca_file = testsupport::throwaway_tls().ca_file, .cancel_descriptor = m_stop[0]});
    }

    void TearDown() override
    {
#ifndef _WIN32
        // An end still at -1, as when the pipe could not be opened, is passed over.
        for (const int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
#endif
    }

    fs::path folder() const
    {
        return fs::path(m_dir.path().toStdString()) / "Downloads" / "A";
    }
    fs::path video() const
    {
        return folder() / "005_v.mp4";
    }

    // Gives a request that a test may alter before it runs, as the stop tests do with the progress
    // callback and the refused connection with its address.
    feedgrab::VideoFetch fetch_of(const std::string &path, RetryPolicy policy)
    {
        // A fetch holds its policy by reference: the fixture keeps it for the test.
        const RetryPolicy &kept = m_policies.emplace_back(policy);
        // The client, the policy and the callback point into the fixture, so the returned request
        // must not outlive the test.
        return {
            .client = &*m_client,
            .url = m_videos.server.url(path),
            .policy = &kept,
            .cancel_descriptor = m_stop[0],
            .retrying = [this](const std::string &line, const feedgrab::LineEvent &) { m_lines.add(line); },
            .label = "005",
        };
    }

    // Runs the fetch to its end on the calling thread. The lines it returns are all those since
    // the test began, so a test that fetches more than once has to cut off the earlier ones.
    Fetched fetch(const feedgrab::VideoFetch &fetch, PartKind kind = feedgrab::BEST_PART_KIND)
    {
        Fetched fetched;
        fetched.saved = feedgrab::save_video(
                            folder(), "005_v.mp4",
                            [&](feedgrab::PartFile &part) {
                                // Stored before it is handed back, since save_video returns an
                                // outcome of its own and the test wants to compare the two.
                                fetched.result = feedgrab::fetch_video(fetch, part);
                                return fetched.result;
                            },
                            kind)
                            .reason();
        fetched.lines = m_lines.lines();
        return fetched;
    }

    // The Range header of each request for path, "" where none.
    std::vector<std::string> ranges_asked(const std::string &path) const
    {
        std::vector<std::string> ranges;
        for (const testsupport::RecordedRequest &request : m_videos.server.requests_to(path))
            ranges.push_back(request.header("Range"));
        return ranges;
    }

    // The saved video is the one served, byte for byte.
    void expect_saved_whole(const std::string &name) const
    {
        expect_saved(VideoServer::fault_body(name));
    }
    void expect_saved(const std::string &served) const
    {
        ASSERT_TRUE(fs::exists(video()));
        const std::string saved = read_file(video());
        // Must come before the comparison: std::mismatch takes its length from the saved bytes and
        // would read past the end of a shorter served body. Being fatal, it leaves this function
        // when the sizes differ.
        ASSERT_EQ(saved.size(), served.size());
        const auto differ = std::mismatch(saved.begin(), saved.end(), served.begin());
        EXPECT_TRUE(differ.first == saved.end()) << "first wrong byte at " << (differ.first - saved.begin());
        // The listing also proves that no temporary file stayed beside the video.
        EXPECT_EQ(files_below(folder()), (std::vector<std::string>{"005_v.mp4"}));
    }

    void expect_nothing_saved() const
    {
        // The folder stays: other jobs of the run may be writing into it.
        EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << "nothing of the video is left";
    }

    // The requests for a path of /plan/ so far; the count before this one.
    std::size_t next_turn(const std::string &path)
    {
        // Handlers may run at the same time on several server threads, and both the lookup and the
        // count have to be one step.
        const std::lock_guard lock(m_wait_mutex);
        // A path not seen before is inserted with 0, so its first request gets turn 0, the first
        // letter of the plan.
        return m_turns[path]++;
    }

    // What /wait/ sends as Retry-After.
    void set_retry_after(const std::string &value)
    {
        const std::lock_guard lock(m_wait_mutex);
        m_retry_after = value;
    }
    std::string retry_after() const
    {
        const std::lock_guard lock(m_wait_mutex);
        return m_retry_after;
    }

    QTemporaryDir m_dir;
    // Before the server, which reads them from its own threads.
    mutable std::mutex m_wait_mutex;
    std::string m_retry_after = "0";
    std::atomic<int> m_waits{0};
    // Keyed by the request's path, plan and name included.
    std::map<std::string, std::size_t> m_turns;
    // Destroyed before the members above it, as members go in reverse order. Its handlers hold a
    // pointer to the fixture and use the mutex and the counters, so those have to outlast it.
    VideoServer m_videos;
    std::array<int, 2> m_stop{-1, -1}; // a stop is a byte written to m_stop[1]
    std::optional<http::Client> m_client;
    RetryLines m_lines;
    // A deque leaves its elements where they are when one is added at the end. In a vector the
    // pointers that earlier requests hold to their policies would dangle after it grew.
    std::deque<RetryPolicy> m_policies; // of the fetches made, each in place
};

// A fault that a retry mends, and what the fetch asks for on the way to the whole video.
struct MendedFault {
    std::string what;
    std::string route;               // followed by the video's name
    // An empty string is a request for the whole video. The length of the list fixes the number of
    // requests as well, because it is compared as a whole.
    std::vector<std::string> ranges; // of each request
    // Each retry line with "<transport failure>" standing for libcurl's text of the cut connection.
    std::vector<std::string> lines;
};

class MendedFaults : public VideoFetchTest, public testing::WithParamInterface<MendedFault> {};

const std::string CUT = "<transport failure>";

// Lines without the placeholder must match exactly. For the others the texts around it are fixed
// and just the part in between is left open, since libcurl's words may differ between builds.
void expect_retry_lines(const std::vector<std::string> &lines, const std::vector<std::string> &expected_lines)
{
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(lines.size(), expected_lines.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &expected = expected_lines[i];
        const std::size_t at = expected.find(CUT);
        if (at == std::string::npos) {
            EXPECT_EQ(lines[i], expected);
            continue;
        }
        // libcurl names the cut: whatever its words, they stand between the attempt and the bytes kept.
        const std::string before = expected.substr(0, at);
        const std::string after = expected.substr(at + CUT.size());
        // The spare 4 asks for a failure text longer than four characters, so a line with an empty
        // or nearly empty reason does not pass as a cut.
        EXPECT_TRUE(lines[i].starts_with(before) && lines[i].ends_with(after) &&
                    lines[i].size() > before.size() + after.size() + 4)
            << lines[i];
        // A cut that came out as a status would still fit between the two fixed texts, so it is
        // ruled out on its own.
        EXPECT_EQ(lines[i].find("HTTP status"), std::string::npos) << lines[i];
    }
}

TEST_P(MendedFaults, TheVideoIsSavedWholeWithOneLinePerRetry)
{
    const MendedFault &c = GetParam();
    // Each kind of temporary file, each with a video of its own name.
    for (const PartKind kind : {PartKind::Unnamed, PartKind::Named}) {
        SCOPED_TRACE(kind_name(kind));
        // The kind is part of the name so that the second round has a path of its own. With a
        // shared one the requests recorded in the first round would show up among the second's
        // ranges.
        const std::string name = ombriva_test::case_name(c.what) + "-" + kind_name(kind);
        const std::string path = c.route + name;
        // The line list runs on through both rounds. This marks where the new fetch begins, and
        // the slice below starts there.
        const std::size_t lines_before = m_lines.lines().size();
        const Fetched fetched = fetch(fetch_of(path, quick_policy(3)), kind);
        EXPECT_EQ(fetched.result.reason(), "");
        EXPECT_FALSE(fetched.result.cancelled());
        EXPECT_EQ(fetched.saved, "");
        expect_saved_whole(name);
        EXPECT_EQ(ranges_asked(path), c.ranges);

        expect_retry_lines(std::vector<std::string>(fetched.lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                                    fetched.lines.end()),
                           c.lines);
        std::error_code ignored;
        // Clears the way for the next kind, which has to put its own video in place instead of
        // being checked against the one left by the first.
        fs::remove_all(folder(), ignored);
    }
}

// The line that follows the first cut wherever the policy allows three retries; the byte count is
// CUT_AFTER written out.
const std::string CUT_LINE = "Retry 1 of 3 for 005 in 0.0 s: " + CUT + "; 1048576 bytes kept";

// The request counts tell two ways of starting over apart. A 200 to the Range is used at once, so
// /no-range/ needs two requests. A range that cannot be joined is refused, the kept bytes are
// dropped, and a third request without a Range follows, itself counted as a retry.
INSTANTIATE_TEST_SUITE_P(
    Faults, MendedFaults,
    testing::Values(
        MendedFault{"cut after 1 MiB resumed from there", "/cut/", {"", RESUME_RANGE}, {CUT_LINE}},
        MendedFault{"a 200 to the Range starts again from zero", "/no-range/", {"", RESUME_RANGE}, {CUT_LINE}},
        MendedFault{"a range from another byte starts again from zero",
                    "/bad-range/",
                    {"", RESUME_RANGE, ""},
                    {CUT_LINE, "Retry 2 of 3 for 005 in 0.0 s: the server sent bytes 1048583-4194303/4194304 for a "
                               "request from byte 1048576; 0 bytes kept"}},
        MendedFault{"a gzip-encoded range starts again from zero",
                    "/gzip-range/",
                    {"", RESUME_RANGE, ""},
                    {CUT_LINE, "Retry 2 of 3 for 005 in 0.0 s: the server sent the range encoded (Content-Encoding: "
                               "gzip), which cannot be joined to the bytes kept; 0 bytes kept"}},
        MendedFault{"503 twice then the video",
                    "/busy/2/",
                    {"", "", ""},
                    {"Retry 1 of 3 for 005 in 0.0 s: HTTP status 503; 0 bytes kept",
                     "Retry 2 of 3 for 005 in 0.0 s: HTTP status 503; 0 bytes kept"}},
        // A 206 to a request without a range is a part of the video, however whole it looks.
        MendedFault{"a 206 unasked is a part of the video",
                    "/partial/",
                    {"", RESUME_RANGE},
                    {"Retry 1 of 3 for 005 in 0.0 s: the video ended after 1048576 of 4194304 bytes; 1048576 bytes "
                     "kept"}}),
    ombriva_test::named_cases(&MendedFault::what));

// How the fetch paces its retries through the faults of a /plan/, with back-offs long enough to show in a
// retry line ("0.1 s") and the quick ones at once ("0.0 s").
struct PacedRetries {
    std::string what;
    // One letter for each request, as the /plan/ route reads them.
    std::string plan;
    std::vector<std::string> ranges; // of each request
    std::vector<std::string> lines;  // CUT standing for libcurl's text of the cut
    // Says whether the retries suffice. When false, the test expects a reason without an HTTP
    // status and an empty or missing folder.
    bool saved;                      // else the last cut is the fetch's failure
};

class RetryPacing : public VideoFetchTest, public testing::WithParamInterface<PacedRetries> {};

TEST_P(RetryPacing, ACutAfterNewBytesIsTriedAgainAtOnceAndOtherFaultsBackOff)
{
    const PacedRetries &c = GetParam();
    const std::string path = "/plan/" + c.plan + "/v";
    // With the first and the longest delay equal, doubling has no effect: each back-off lies
    // between 50 and 100 ms and shows as "0.1 s", clearly apart from the "0.0 s" of a retry at
    // once.
    const RetryPolicy policy{.retries = 3, .first_delay = 100ms, .longest_delay = 100ms, .longest_retry_after = 100ms};
    const Fetched fetched = fetch(fetch_of(path, policy));
    EXPECT_FALSE(fetched.result.cancelled());
    if (c.saved) {
        EXPECT_EQ(fetched.result.reason(), "");
        expect_saved_whole("v");
    } else {
        // The exact words are libcurl's, so the test asks just for some reason that is not a
        // status.
        EXPECT_FALSE(fetched.result.reason().empty());
        EXPECT_EQ(fetched.result.reason().find("HTTP status"), std::string::npos) << fetched.result.reason();
        expect_nothing_saved();
    }
    // Holds in both outcomes: an empty reason when the video was saved, and the last cut's text
    // when it was not.
    EXPECT_EQ(fetched.saved, fetched.result.reason());
    EXPECT_EQ(ranges_asked(path), c.ranges);
    expect_retry_lines(fetched.lines, c.lines);
}

std::string range_from(std::int64_t byte)
{
    return "bytes=" + std::to_string(byte) + "-";
}

std::string paced_line(int retry, const std::string &wait, const std::string &failure, std::int64_t kept)
{
    return "Retry " + std::to_string(retry) + " of 3 for 005 in " + wait + " s: " + failure + "; " +
           std::to_string(kept) + " bytes kept";
}

// Progress is measured by the bytes kept. In "ppp" they grow by 1 MiB each time, so no retry
// waits, and the fourth request completes the file. In "rrrr" each reply brings the same first
// MiB: the first cut is retried at once, the later ones back off, and the fourth request uses up
// the last of three retries.
INSTANTIATE_TEST_SUITE_P(
    Plans, RetryPacing,
    testing::Values(
        PacedRetries{
            "a cut after new bytes at once", "p", {"", RESUME_RANGE}, {paced_line(1, "0.0", CUT, CUT_AFTER)}, true},
        PacedRetries{"every cut after new bytes at once",
                     "ppp",
                     {"", range_from(CUT_AFTER), range_from(2 * CUT_AFTER), range_from(3 * CUT_AFTER)},
                     {paced_line(1, "0.0", CUT, CUT_AFTER), paced_line(2, "0.0", CUT, 2 * CUT_AFTER),
                      paced_line(3, "0.0", CUT, 3 * CUT_AFTER)},
                     true},
        PacedRetries{"a quick retry cut before a byte backs off",
                     "pz",
                     {"", RESUME_RANGE, RESUME_RANGE},
                     {paced_line(1, "0.0", CUT, CUT_AFTER), paced_line(2, "0.1", CUT, CUT_AFTER)},
                     true},
        PacedRetries{"a cut before any byte backs off", "z", {"", ""}, {paced_line(1, "0.1", CUT, 0)}, true},
        PacedRetries{"a 503 after a cut backs off",
                     "pb",
                     {"", RESUME_RANGE, RESUME_RANGE},
                     {paced_line(1, "0.0", CUT, CUT_AFTER), paced_line(2, "0.1", "HTTP status 503", CUT_AFTER)},
                     true},
        // The same first bytes each time are no progress: one quick retry, then the back-off to the end.
        PacedRetries{"a server that starts again from the first byte gets one quick retry",
                     "rrrr",
                     {"", RESUME_RANGE, RESUME_RANGE, RESUME_RANGE},
                     {paced_line(1, "0.0", CUT, CUT_AFTER), paced_line(2, "0.1", CUT, CUT_AFTER),
                      paced_line(3, "0.1", CUT, CUT_AFTER)},
                     false}),
    ombriva_test::named_cases(&PacedRetries::what));

// A video cut, then answered with a range of its second version, and what the resume carried.
struct ChangedVideo {
    std::string change; // of /changed/
    // Empty where the resume carries no If-Range. The table shows a weak ETag is not sent, a
    // strong one is, and a Last-Modified date stands in when that is what the server gave.
    std::string if_range;
    // Also decides which version must end up on disk: an empty text means version 1 was continued,
    // any other that version 2 was fetched anew.
    std::string changed; // the retry line's failure after the range; "" when the file was continued
};

class ChangedVideos : public VideoFetchTest, public testing::WithParamInterface<ChangedVideo> {};

// A full disk is told apart from a fault of the transfer: it is not tried again, and the save says so.
TEST_F(VideoFetchTest, AWriteThatFindsNoRoomEndsTheFetchAsAFullDiskWithoutARetry)
{
    // Room for 0 bytes makes the first write of any length fail. The fault is set for the whole
    // process, so the object has to live until the fetch is over, and its destructor lifts it for
    // the tests that follow.
    const feedgrab_test::SmallDevice device(0);
    const Fetched fetched = fetch(fetch_of("/v/full", quick_policy(3)));
    EXPECT_EQ(fetched.result.end(), feedgrab::Outcome::End::DiskFull);
    EXPECT_EQ(fetched.result.error(), ENOSPC);
    // The reason must hold the system's own message for ENOSPC, taken from the same category here
    // so that the test does not depend on its wording.
    EXPECT_NE(fetched.result.reason().find(std::generic_category().message(ENOSPC)), std::string::npos)
        << fetched.result.reason();
    EXPECT_EQ(fetched.saved, fetched.result.reason());
    EXPECT_TRUE(fetched.lines.empty()) << "no retry line";
    // A single request is the proof that the fault was not retried, although the policy would have
    // allowed three more.
    EXPECT_EQ(m_videos.server.requests_to("/v/full").size(), 1U);
    expect_nothing_saved();
}

// The danger tested is a file with its first MiB from one version and the rest from another.
// Comparing every byte with one version's body would show such a join.
TEST_P(ChangedVideos, AreSavedAsOneVersionByteForByte)
{
    const ChangedVideo &c = GetParam();
    const std::string path = "/changed/" + c.change + "/v";
    const Fetched fetched = fetch(fetch_of(path, quick_policy(3)));
    EXPECT_EQ(fetched.result.reason(), "");
    EXPECT_EQ(fetched.saved, "");
    const bool resumed = c.changed.empty();
    // Version 1 continued, else version 2 taken whole.
    expect_saved(VideoServer::changed_body(c.change, "v", resumed ? 1 : 2));

    const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to(path);
    // Fatal, because the next line reads the second request, the resume that carries the If-Range.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("If-Range"), c.if_range);
    std::vector<std::string> ranges{"", RESUME_RANGE};
    std::vector<std::string> lines{CUT_LINE};
    // A changed video costs one more request, this time without a Range, and its line reports 0
    // bytes kept since the old version's bytes are of no use.
    if (!resumed) {
        ranges.emplace_back();
        lines.push_back("Retry 2 of 3 for 005 in 0.0 s: " + c.changed + "; 0 bytes kept");
    }
    EXPECT_EQ(ranges_asked(path), ranges);
    expect_retry_lines(fetched.lines, lines);
}

const std::string FIRST_DATE = "Thu, 01 Jan 2026 10:00:00 GMT";

// A change is found by whichever value differs: the ETag, the date or, when neither is there, the
// total size, as 4194304 against 4190208. In "long" the two ETags differ past the 80 bytes shown,
// so the line prints the same text twice, though the full value is still what If-Range sends.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedVideos,
    testing::Values(ChangedVideo{"strong", R"("v1")", R"(the video changed on the server (ETag "v1" became "v2"))"},
                    ChangedVideo{"weak", "", R"(the video changed on the server (ETag W/"v1" became W/"v2"))"},
                    ChangedVideo{"modified", FIRST_DATE,
                                 "the video changed on the server (Last-Modified " + FIRST_DATE +
                                     " became Fri, 02 Jan 2026 10:00:00 GMT)"},
                    ChangedVideo{"dropped", R"("v1")", R"(the video changed on the server (ETag "v1" became none))"},
                    ChangedVideo{"size", "", "the video changed on the server (4194304 bytes became 4190208)"},
                    // Of each value its first 80 bytes.
                    ChangedVideo{"long", "\"" + std::string(200, 'a') + "1\"",
                                 "the video changed on the server (ETag \"" + std::string(79, 'a') + " became \"" +
                                     std::string(79, 'a') + ")"},
                    ChangedVideo{"same", R"("v1")", ""}, ChangedVideo{"none", "", ""},
                    ChangedVideo{"dateless", R"("v1")", ""}),
    ombriva_test::named_cases(&ChangedVideo::change));

// A reply that brings no byte of the video, and what the fetch makes of it.
struct EmptyReply {
    std::string what;
    std::string path;
    // Where no reply brings a byte, the requests come to one more than this: 2 retries give three
    // requests and two lines.
    int retries;
    std::vector<std::string> ranges; // of each request
    std::vector<std::string> lines;  // CUT standing for libcurl's text of the cut
    // Expected word for word, both from the fetch and from the save, since this text is the
    // fetch's own and not libcurl's.
    std::string failure;             // the fetch's; "" when the video is saved whole
};

class EmptyReplies : public VideoFetchTest, public testing::WithParamInterface<EmptyReply> {};

// An empty reply must neither pass as a finished video nor wipe what an earlier attempt brought.
// The second part shows in the ranges, where the request after it asks from the same byte again.
TEST_P(EmptyReplies, AreFailedAttemptsThatKeepTheBytesKept)
{
    const EmptyReply &c = GetParam();
    const Fetched fetched = fetch(fetch_of(c.path, quick_policy(c.retries)));
    EXPECT_FALSE(fetched.result.cancelled());
    EXPECT_EQ(fetched.result.reason(), c.failure);
    EXPECT_EQ(fetched.saved, c.failure);
    if (c.failure.empty())
        expect_saved_whole("v");
    else
        expect_nothing_saved();
    EXPECT_EQ(ranges_asked(c.path), c.ranges);
    expect_retry_lines(fetched.lines, c.lines);
}

const std::string NO_BYTES = "the server sent no bytes of the video";
// A resume names the byte it asked from. A request for the whole video ends with the shorter text.
const std::string NO_BYTES_OF_THE_REST = NO_BYTES + " for a request from byte 1048576";

// For 2 retries this gives "Retry 1 of 2" and "Retry 2 of 2". With 0 the loop does not run and the
// list stays empty.
std::vector<std::string> no_bytes_lines(int retries)
{
    std::vector<std::string> lines;
    for (int retry = 1; retry <= retries; ++retry)
        lines.push_back("Retry " + std::to_string(retry) + " of " + std::to_string(retries) +
                        " for 005 in 0.0 s: " + NO_BYTES + "; 0 bytes kept");
    return lines;
}

// The cut and then the empty reply to the resume, with retries left.
const std::vector<std::string> EMPTY_RESUME_LINES = {"Retry 1 of 3 for 005 in 0.0 s: " + CUT + "; 1048576 bytes kept",
                                                     "Retry 2 of 3 for 005 in 0.0 s: " + NO_BYTES_OF_THE_REST +
                                                         "; 1048576 bytes kept"};

// Three forms of emptiness are tried, a chunked 200, a 200 of length 0 and a 206, once from the
// start and once as the answer to a resume. With one retry left, the empty reply to the resume is
// the last attempt: its reason becomes the failure, and the MiB already kept is not saved.
INSTANTIATE_TEST_SUITE_P(
    Replies, EmptyReplies,
    testing::Values(
        EmptyReply{"an empty 200 past the retries", "/empty/chunked/v", 2, {"", "", ""}, no_bytes_lines(2), NO_BYTES},
        EmptyReply{"an empty 200 with no retries", "/empty/chunked/v", 0, {""}, {}, NO_BYTES},
        EmptyReply{"a 200 of Content-Length 0 past the retries",
                   "/empty/zero/v",
                   2,
                   {"", "", ""},
                   no_bytes_lines(2),
                   NO_BYTES},
        EmptyReply{"a 200 of Content-Length 0 with no retries", "/empty/zero/v", 0, {""}, {}, NO_BYTES},
        EmptyReply{"an empty 206 past the retries", "/empty/206/v", 1, {"", ""}, no_bytes_lines(1), NO_BYTES},
        EmptyReply{"an empty 200 to a resume keeps the bytes for the next attempt",
                   "/cut-empty/chunked/v",
                   3,
                   {"", RESUME_RANGE, RESUME_RANGE},
                   EMPTY_RESUME_LINES,
                   ""},
        EmptyReply{"a 200 of Content-Length 0 to a resume keeps the bytes for the next attempt",
                   "/cut-empty/zero/v",
                   3,
                   {"", RESUME_RANGE, RESUME_RANGE},
                   EMPTY_RESUME_LINES,
                   ""},
        EmptyReply{"an empty 206 to a resume keeps the bytes for the next attempt",
                   "/cut-empty/206/v",
                   3,
                   {"", RESUME_RANGE, RESUME_RANGE},
                   EMPTY_RESUME_LINES,
                   ""},
        EmptyReply{"an empty 200 to a resume with no retries left",
                   "/cut-empty/chunked/v",
                   1,
                   {"", RESUME_RANGE},
                   {"Retry 1 of 1 for 005 in 0.0 s: " + CUT + "; 1048576 bytes kept"},
                   NO_BYTES_OF_THE_REST}),
    ombriva_test::named_cases(&EmptyReply::what));

// A Retry-After value, the bound on it, and the wait the retry line shows.
struct RetryAfterCase {
    std::string what;
    std::string value;
    std::chrono::milliseconds bound;
    std::string shown; // "0.1 s"
};

class RetryAfter : public VideoFetchTest, public testing::WithParamInterface<RetryAfterCase> {};

// The bound applies to the server's wish and not to the back-off, which has its own longest delay.
TEST_P(RetryAfter, IsWaitedForUpToTheBound)
{
    const RetryAfterCase &c = GetParam();
    // Has to be set before the fetch starts, because the handler reads it at the first request.
    set_retry_after(c.value);
    // Without a usable Retry-After the back-off waits 50 to 100 ms: "0.1 s".
    const RetryPolicy policy{
        .retries = 1, .first_delay = 100ms, .longest_delay = 100ms, .longest_retry_after = c.bound};
    const Fetched fetched = fetch(fetch_of("/wait/v", policy));
    EXPECT_EQ(fetched.result.reason(), "");
    expect_saved_whole("v");
    // Compared whole, so it also proves that a single retry was enough.
    EXPECT_EQ(fetched.lines,
              (std::vector<std::string>{"Retry 1 of 1 for 005 in " + c.shown + ": HTTP status 503; 0 bytes kept"}));
}

// A value past the bound is shortened to it, even one too long for a 64-bit number or a date
// thousands of years ahead. A 0 or a date already past means no wait at all, and a text that is
// neither falls back to the back-off of 50 to 100 ms.
INSTANTIATE_TEST_SUITE_P(Values, RetryAfter,
                         testing::Values(RetryAfterCase{"none at once", "0", 60s, "0.0 s"},
                                         RetryAfterCase{"a day bounded by 300 ms", "86400", 300ms, "0.3 s"},
                                         RetryAfterCase{"more digits than any wait bounded by 200 ms",
                                                        "99999999999999999999", 200ms, "0.2 s"},
                                         RetryAfterCase{"a date far ahead bounded by 200 ms",
                                                        "Fri, 31 Dec 9999 23:59:59 GMT", 200ms, "0.2 s"},
                                         RetryAfterCase{"a date gone by at once", "Thu, 01 Jan 1970 00:00:00 GMT", 60s,
                                                        "0.0 s"},
                                         RetryAfterCase{"no readable wait takes the back off", "soon", 60s, "0.1 s"}),
                         ombriva_test::named_cases(&RetryAfterCase::what));

// A failure that the fetch gives up on, and what it tried before.
struct FinalFailure {
    std::string what;
    std::string path; // "refused": a port that takes no connection
    int retries;
    std::string failure; // "" for libcurl's text of a refused connection
    // One for a failure that is final at once, otherwise the retries plus one. The number of lines
    // is derived from it, so it is needed for the refused connection too, where the server records
    // nothing.
    std::size_t requests;
};

class FinalFailures : public VideoFetchTest, public testing::WithParamInterface<FinalFailure> {};

TEST_P(FinalFailures, EndTheFetchWithTheLastAttemptsFailureAndSaveNothing)
{
    const FinalFailure &c = GetParam();
    // Made in each case although one alone uses it; it has to outlive the fetch so that the port
    // goes on refusing.
    const testsupport::RefusingPort refusing;
    feedgrab::VideoFetch request = fetch_of(c.path, quick_policy(c.retries));
    if (c.path == "refused")
        request.url = refusing.origin() + "/v/v";
    const Fetched fetched = fetch(request);

    EXPECT_FALSE(fetched.result.cancelled());
    if (c.failure.empty()) {
        // The system's words for a refused connection are not fixed, so the test asks for a reason
        // that is there and is no HTTP status.
        EXPECT_FALSE(fetched.result.reason().empty() || fetched.result.reason().starts_with("HTTP status"))
            << fetched.result.reason();
    } else {
        EXPECT_EQ(fetched.result.reason(), c.failure);
    }
    EXPECT_EQ(fetched.saved, fetched.result.reason());
    expect_nothing_saved();
    // The refused request goes to another port, so the video server has nothing to count.
    if (c.path != "refused") {
        EXPECT_EQ(m_videos.server.requests_to(c.path).size(), c.requests);
    }
    // One line for each retry, each with the failure it follows (libcurl's may name its milliseconds).
    ASSERT_EQ(fetched.lines.size(), c.requests - 1) << testing::PrintToString(fetched.lines);
    for (std::size_t i = 0; i < fetched.lines.size(); ++i) {
        const std::string &line = fetched.lines[i];
        const std::string before =
            "Retry " + std::to_string(i + 1) + " of " + std::to_string(c.retries) + " for 005 in 0.0 s: ";
        if (!c.failure.empty()) {
            EXPECT_EQ(line, before + c.failure + "; 0 bytes kept");
            continue;
        }
        // "; 0 bytes kept" is 14 characters long, so the 18 leaves more than 4 for the failure
        // itself.
        EXPECT_TRUE(line.starts_with(before) && line.ends_with("; 0 bytes kept") && line.size() > before.size() + 18)
            << line;
    }
}

// Among the errors of the server 501 is final while 503 is tried again, and among those of the
// client 429 is tried again while 403, 404, 410 and 416 are not. /busy/9/ turns away more requests
// than the three the policy allows, so its last failure is a 503 as well.
INSTANTIATE_TEST_SUITE_P(Failures, FinalFailures,
                         testing::Values(FinalFailure{"403 is not tried again", "/forbidden", 3, "HTTP status 403", 1},
                                         FinalFailure{"404 is not tried again", "/status/404", 3, "HTTP status 404", 1},
                                         FinalFailure{"410 is not tried again", "/status/410", 3, "HTTP status 410", 1},
                                         FinalFailure{"416 to a request from the first byte is not tried again",
                                                      "/status/416", 3, "HTTP status 416", 1},
                                         FinalFailure{"501 is not tried again", "/status/501", 3, "HTTP status 501", 1},
                                         FinalFailure{"429 past the retries", "/status/429", 1, "HTTP status 429", 2},
                                         FinalFailure{"503 past the retries", "/busy/9/v", 2, "HTTP status 503", 3},
                                         FinalFailure{"503 with no retries", "/busy/1/v", 0, "HTTP status 503", 1},
                                         FinalFailure{"no connection past the retries", "refused", 2, "", 3}),
                         ombriva_test::named_cases(&FinalFailure::what));

// A cut after new bytes would be tried again at once, but not beyond the number of retries: with 0
// the first cut is final and the MiB it brought is thrown away.
TEST_F(VideoFetchTest, ACutWithNoRetriesLeftIsTheFinalFailure)
{
    const Fetched fetched = fetch(fetch_of("/cut/v", quick_policy(0)));
    EXPECT_FALSE(fetched.result.reason().empty());
    EXPECT_EQ(fetched.saved, fetched.result.reason());
    EXPECT_TRUE(fetched.lines.empty());
    EXPECT_EQ(m_videos.requests_for("/cut/v"), 1);
    expect_nothing_saved();
}

// How a stop reaches a fetch that waits before its retry.
struct StopCase {
    std::string what;
    bool descriptor; // else the progress callback says false
};

class StopDuringTheWait : public VideoFetchTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringTheWait, EndsTheFetchAsCancelledWithoutAnotherAttempt)
{
    // 10 to 20 s of back-off: a fetch that did not see the stop would try again and save the video. The
    // cut after 1 MiB is tried again at once; the retry, cut before a byte, waits.
    const RetryPolicy policy{.retries = 3, .first_delay = 20s, .longest_delay = 20s, .longest_retry_after = 20s};
    const std::string path = "/plan/pz/v";
    feedgrab::VideoFetch request = fetch_of(path, policy);
    // Set by the test's thread and read by the callback on the fetching thread.
    std::atomic<bool> stop{false};
    std::mutex seen_mutex;
    // The starting values cannot come from a real report, so a callback that never ran would fail
    // the last check.
    std::pair<std::int64_t, std::int64_t> last_seen{-1, -1};
    request.progress = [&](std::int64_t received, std::int64_t total) {
        const std::lock_guard lock(seen_mutex);
        last_seen = {received, total};
        // In the descriptor case the callback agrees to go on whatever the flag says, so the pipe
        // alone can end the wait.
        return GetParam().descriptor || !stop.load();
    };
    // The other way round for the callback case: with no descriptor to watch, just the false of
    // the callback can end it.
    if (!GetParam().descriptor)
        request.cancel_descriptor = -1;

#ifdef _WIN32
    if (GetParam().descriptor)
        GTEST_SKIP() << "no cancel descriptor on Windows";
#endif
    auto fetching = std::async(std::launch::async, [&] { return fetch(request); });
    // The second line is written for the retry that backs off, so once it is there the fetch is at
    // its long wait. The first line belongs to the retry made at once and would be too early.
    ASSERT_TRUE(m_lines.wait_for(2)) << "no retry line after the quick one";
#ifndef _WIN32
    if (GetParam().descriptor) {
        // The byte is never read, so the descriptor stays readable however late the fetch looks at
        // it.
        ASSERT_EQ(::write(m_stop[1], "s", 1), 1);
    }
#endif
    stop = true;
    // Returns soon when the stop is seen. Otherwise the fetch would go on after 10 to 20 s, and
    // the checks below would find a third request and a saved video.
    const Fetched fetched = fetching.get();

    EXPECT_TRUE(fetched.result.cancelled());
    // A stop by the user is not a failure, so it leaves no reason behind.
    EXPECT_EQ(fetched.result.reason(), "");
    EXPECT_EQ(fetched.lines.size(), 2u);
    EXPECT_EQ(m_videos.server.requests_to(path).size(), 2u);
    expect_nothing_saved();
    // What the wait reports: the bytes kept of the whole video.
    const std::lock_guard lock(seen_mutex);
    // Shows that the wait keeps reporting 1048576 of 4194304 bytes, the place reached before it,
    // and does not fall back to 0.
    EXPECT_EQ(last_seen, std::make_pair(CUT_AFTER, VIDEO_BYTES));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringTheWait,
                         testing::Values(StopCase{"the cancel descriptor turns readable", true},
                                         StopCase{"progress says false", false}),
                         ombriva_test::named_cases(&StopCase::what));

// ---- the pure parts

struct RangeCase {
    std::string value;
    // Empty when the value must not be read as a range at all.
    std::optional<feedgrab::ContentRange> range;
};

class ContentRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(ContentRanges, AreReadOnlyWhenWhole)
{
    const std::optional<feedgrab::ContentRange> range = feedgrab::parse_content_range(GetParam().value);
    // Fatal when one side has a range and the other none, so the lines below can read both without
    // a further check.
    ASSERT_EQ(range.has_value(), GetParam().range.has_value());
    if (!range)
        return;
    EXPECT_EQ(range->first, GetParam().range->first);
    EXPECT_EQ(range->last, GetParam().range->last);
    EXPECT_EQ(range->size, GetParam().range->size);
}

RangeCase good(std::string value, std::int64_t first, std::int64_t last, std::optional<std::int64_t> size)
{
    return {std::move(value), feedgrab::ContentRange{first, last, size}};
}

RangeCase bad(std::string value)
{
    return {std::move(value), std::nullopt};
}

// The last byte is inclusive and must lie below the size, so "0-9/10" is read but "0-9/9" is not.
// An asterisk is allowed for the size and leaves it empty, though not for the range. The largest
// 64-bit number is still read, while twenty nines are turned down rather than wrapped, and so are
// signs, hexadecimal digits and trailing text.
INSTANTIATE_TEST_SUITE_P(Values, ContentRanges,
                         testing::Values(good("bytes 0-99/100", 0, 99, 100),
                                         good("bytes 1048576-4194303/4194304", 1048576, 4194303, 4194304),
                                         good("bytes 7-7/8", 7, 7, 8), good("bytes 5-9/*", 5, 9, std::nullopt),
                                         good("bytes 0-9/9223372036854775807", 0, 9, 9223372036854775807), bad(""),
                                         bad("bytes"), bad("bytes 0-9"), bad("bytes 0/10"), bad("bytes -9/10"),
                                         bad("bytes 5-/10"), bad("bytes 0-9/"), bad("bytes */100"), bad("items 0-9/10"),
                                         bad("bytes 0-9/10 "), bad("bytes +0-9/10"), bad("bytes 0--9/10"),
                                         bad("bytes 0-9/-10"), bad("bytes 0x1-9/10"), bad("bytes 1-2-3/10"),
                                         bad("bytes 0-9/10/11"), bad("bytes 0-99999999999999999999/*"),
                                         bad("bytes 9-5/10"), bad("bytes 0-9/9"), bad("bytes 0-9/5"),
                                         bad("bytes 0-9/0")),
                         ombriva_test::named_cases(&RangeCase::value));

struct BackoffCase {
    std::string what;
    RetryPolicy policy;
    // Counted from 1, so the first retry takes the first delay undoubled.
    int retry;
    // The random draw, passed in so that the result is fixed. 0 gives the least wait and values
    // near 1 the longest.
    double unit;
    std::chrono::milliseconds delay;
};

class BackoffDelays : public testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffDelays, DoublesWithJitterUpToTheLongestDelay)
{
    EXPECT_EQ(feedgrab::backoff_delay(GetParam().policy, GetParam().retry, GetParam().unit), GetParam().delay);
}

RetryPolicy delays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    return {.retries = 3, .first_delay = first, .longest_delay = longest};
}

// The delay is half the doubled delay plus the draw's share of the other half. For the third retry
// 1 s doubles twice to 4 s, and a draw of 0.5 gives 2 s + 1 s = 3 s. The sixth would be 32 s and
// is held to 30 s. The thousandth shows that the doubling does not overflow, and 0.9999999 giving
// a full 1000 ms shows that the result is rounded, not cut off.
INSTANTIATE_TEST_SUITE_P(
    Values, BackoffDelays,
    testing::Values(BackoffCase{"the first at the least half of it", delays(1s, 30s), 1, 0.0, 500ms},
                    BackoffCase{"the first in the middle", delays(1s, 30s), 1, 0.5, 750ms},
                    BackoffCase{"the first at the most all of it", delays(1s, 30s), 1, 0.9999999, 1000ms},
                    BackoffCase{"the second twice as long", delays(1s, 30s), 2, 0.0, 1000ms},
                    BackoffCase{"the third four times as long", delays(1s, 30s), 3, 0.5, 3000ms},
                    BackoffCase{"the sixth at the least half the longest", delays(1s, 30s), 6, 0.0, 15000ms},
                    BackoffCase{"the sixth at the most the longest", delays(1s, 30s), 6, 0.9999999, 30000ms},
                    BackoffCase{"the thousandth still the longest", delays(1s, 30s), 1000, 0.9999999, 30000ms},
                    BackoffCase{"a longest below the first bounds it", delays(1s, 300ms), 1, 0.0, 150ms},
                    BackoffCase{"a draw below 0 counts as 0", delays(1s, 30s), 1, -1.0, 500ms},
                    BackoffCase{"a draw past 1 counts as 1", delays(1s, 30s), 1, 7.0, 1000ms},
                    BackoffCase{"no delay", delays(0ms, 0ms), 4, 0.5, 0ms}),
    ombriva_test::named_cases(&BackoffCase::what));

TEST(BackoffBounds, StaysBetweenHalfAndAllOfTheDoubledDelay)
{
    const RetryPolicy policy = delays(250ms, 20s);
    for (int retry = 1; retry <= 12; ++retry) {
        // The expected full delay worked out independently: 250 ms doubles to 16 s at the seventh
        // retry, and from the eighth, at 32 s, the bound of 20 s holds.
        const std::chrono::milliseconds full = std::min<std::chrono::milliseconds>(250ms * (1 << (retry - 1)), 20s);
        // Begins at 0 again for each retry, since draws are compared within one retry and the next
        // starts over with the smallest.
        std::chrono::milliseconds before{0};
        for (const double unit : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999}) {
            SCOPED_TRACE(testing::Message() << "retry " << retry << " at " << unit);
            const std::chrono::milliseconds delay = feedgrab::backoff_delay(policy, retry, unit);
            EXPECT_GE(delay, full / 2);
            EXPECT_LE(delay, full);
            EXPECT_GE(delay, before) << "a larger draw waits no less";
            before = delay;
        }
    }
}

// The 5xx range is not taken as a whole: 501, 505, 511 and 599 are not transient. The 0 is the
// status of a transfer that never got a reply, which has to be told by other means than this
// function.
TEST(TransientStatus, IsOnlyAFaultThatPasses)
{
    for (const long status : {408, 429, 500, 502, 503, 504})
        EXPECT_TRUE(feedgrab::transient_status(status)) << status;
    for (const long status : {0, 200, 206, 301, 304, 400, 401, 403, 404, 410, 416, 501, 505, 511, 599})
        EXPECT_FALSE(feedgrab::transient_status(status)) << status;
}

// The wait is shown in seconds with one decimal however long it is, so 60 s stays "60.0 s" and
// does not turn into a minute.
TEST(RetryLine, SaysTheRetryTheWaitWhatFailedAndTheBytesKept)
{
    EXPECT_EQ(feedgrab::retry_line(1, 3, "005", 1500ms, "HTTP status 503", 1048576),
              "Retry 1 of 3 for 005 in 1.5 s: HTTP status 503; 1048576 bytes kept");
    EXPECT_EQ(feedgrab::retry_line(12, 12, "123", 60s, "the video ended after 10 of 20 bytes", 0),
              "Retry 12 of 12 for 123 in 60.0 s: the video ended after 10 of 20 bytes; 0 bytes kept");
}

} // namespace
