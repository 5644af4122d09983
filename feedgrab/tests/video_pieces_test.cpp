// A video fetched in pieces over several connections at once: the pieces alone, a fetch whose pieces
// helper threads of the test take, and the jobs of the command line against the window's one request.

#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/kept_part.h"
#include "feedgrab/download/piece_fetch.h"
#include "feedgrab/download/range_reply.h"
#include "feedgrab/download/video_fetch.h"
#include "feedgrab/download/video_file.h"
#include "feedgrab/download/video_jobs.h"
#include "feedgrab/download/video_pieces.h"

#include "case_names.h"
#include "feed_entry_json.h"
#include "outcome_check.h"
#include "test_files.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using feedgrab::MAX_PIECE_BYTES;
using feedgrab::MIN_PIECE_BYTES;
using feedgrab::VideoPieces;
using feedgrab_test::VideoServer;
using testsupport::files_below;
using testsupport::read_file;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t VIDEO_BYTES = VideoServer::FAULT_VIDEO_BYTES;
constexpr std::int64_t CUT_AFTER = VideoServer::CUT_AFTER;
constexpr std::int64_t MIB = std::int64_t{1} << 20;
constexpr std::chrono::seconds PATIENCE{30};
const std::string ETAG = R"("p1")";
const std::string OTHER_ETAG = R"("p2")";
const std::string LAST_MODIFIED = "Thu, 01 Jan 2026 10:00:00 GMT";
// Long enough for a request that the server holds until the test lets it go on.
const http::Limits LIMITS{.total = 2 * PATIENCE};

// The bytes one request for a range was sent: [first, end).
struct Sent {
    std::int64_t first = 0;
    std::int64_t end = 0;
    int port = 0; // the client's side of the connection it came over
};

// Tells the test's writes of a helper thread from those of the owner.
thread_local bool in_helper = false;

// The two versions of a video of /pieces/.
std::string version_body(const std::string &name, int version)
{
    return VideoServer::fault_body(version == 1 ? name : name + "~v2");
}

// Serves /pieces/<how>/<name>: the video version_body(name, 1) with an ETag, a Last-Modified and
// "Accept-Ranges: bytes". The first request without a Range gets CUT_AFTER bytes, then nothing until
// released, then the rest (with "busy": the connection closes there instead); the later ones the whole
// video. A bounded Range is answered with 206 and those bytes, unless how says otherwise for it:
// "whole" 200 and the whole video; "changed" 206 of version 2 under another ETag; "cut" the first one
// closes after half its bytes, "halves" each one does; "busy" the first two get 503; "stall" half its
// bytes, then nothing until the server stops; "open" also a Range to the video's end ("bytes=N-") with
// 206 and those bytes.
class PiecesRoute {
public:
    explicit PiecesRoute(VideoServer &videos) : m_videos(videos)
    {
        videos.server.get(R"(/pieces/(\w+)/([\w.-]+))",
                          [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
    }

    std::atomic<bool> released{false};

    // The bytes each range request was sent, in the order they were asked for.
    std::vector<Sent> sent() const
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    int next_turn(const std::string &key)
    {
        const std::lock_guard lock(m_mutex);
        return m_turns[key]++;
    }
    void record(const Sent &sent)
    {
        const std::lock_guard lock(m_mutex);
        m_sent.push_back(sent);
    }

    void serve(const httplib::Request &req, httplib::Response &res)
    {
        const std::string how = req.matches[1];
        const std::string name = req.matches[2];
        const int turn = next_turn(req.path);
        const bool ranged = req.has_header("Range");
        const int version = ranged && how == "changed" ? 2 : 1;
        auto body = std::make_shared<const std::string>(version_body(name, version));
        res.set_header("ETag", version == 1 ? ETAG : OTHER_ETAG);
        res.set_header("Last-Modified", version == 1 ? LAST_MODIFIED : "Fri, 02 Jan 2026 10:00:00 GMT");
        res.set_header("Accept-Ranges", "bytes");
        if (!ranged) {
            if (turn > 0)
                return res.set_content(*body, "video/mp4");
            const bool cut = how == "busy";
            res.set_content_provider(body->size(), "video/mp4",
                                     [this, body, cut](size_t offset, size_t length, httplib::DataSink &sink) {
                                         const auto at = static_cast<std::size_t>(CUT_AFTER);
                                         if (offset < at)
                                             return sink.write(body->data() + offset, std::min(length, at - offset));
                                         while (!released.load() && m_videos.server.hold(5ms)) {
                                         }
                                         return !cut && sink.write(body->data() + offset, length);
                                     });
            return;
        }
        const int piece_turn = next_turn(req.path + " pieces");
        if (how == "whole")
            return send(res, 200, body, 0, body->size());
        if (how == "busy" && piece_turn < 2) {
            res.set_header("Retry-After", "0");
            return send(res, 503, std::make_shared<const std::string>("<html>busy</html>"), 0, 17);
        }
        const bool open = how == "open" && req.ranges.size() == 1 && req.ranges.front().second < 0;
        if (req.ranges.size() != 1 || req.ranges.front().first < 0 || (req.ranges.front().second < 0 && !open))
            return send(res, 400, std::make_shared<const std::string>("<html>a bounded range only</html>"), 0, 33);
        const auto first = static_cast<std::size_t>(req.ranges.front().first);
        const std::size_t end =
            open ? body->size() : std::min(body->size(), static_cast<std::size_t>(req.ranges.front().second) + 1);
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" +
                                            std::to_string(body->size()));
        std::size_t sent_end = end;
        bool stall = false;
        if ((how == "cut" && piece_turn == 0) || how == "halves" || how == "stall") {
            sent_end = first + (end - first) / 2;
            stall = how == "stall";
        }
        record({static_cast<std::int64_t>(first), static_cast<std::int64_t>(sent_end), req.remote_port});
        send(res, 206, body, first, sent_end, sent_end < end, stall);
    }

    // body's bytes [first, end), without a length so that the server's own handling of Range leaves them
    // as they are; cut: the connection closes after them, stall: once the server stops.
    void send(httplib::Response &res, int status, const std::shared_ptr<const std::string> &body, std::size_t first,
              std::size_t end, bool cut = false, bool stall = false)
    {
        res.status = status;
        res.set_chunked_content_provider(
            "video/mp4", [this, body, first, end, cut, stall](size_t offset, httplib::DataSink &sink) {
                if (first + offset < end)
                    return sink.write(body->data() + first + offset,
                                      std::min(std::size_t{64} * 1024, end - first - offset));
                if (stall)
                    m_videos.server.hold(std::chrono::seconds(60));
                if (cut || stall)
                    return false;
                sink.done();
                return true;
            });
    }

    VideoServer &m_videos;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_turns;
    std::vector<Sent> m_sent;
};

// Ranges of the video's far end asked for: each begins past those before it and no further than where the
// one before it ends (a piece taken from a running one ends that one's transfer where it begins), and the
// last one reaches the video's end. exact: each begins where the one before it ends.
void expect_tiled(std::vector<Sent> ranges, bool exact)
{
    ASSERT_FALSE(ranges.empty());
    std::sort(ranges.begin(), ranges.end(), [](const Sent &a, const Sent &b) { return a.first < b.first; });
    EXPECT_GT(ranges.front().first, 0);
    std::int64_t reach = ranges.front().end;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].first) << "range " << i << " asked for twice";
        EXPECT_LE(ranges[i].first, ranges[i - 1].end) << "a gap before range " << i;
        if (exact) {
            EXPECT_EQ(ranges[i].first, ranges[i - 1].end) << "range " << i;
        }
        reach = std::max(reach, ranges[i].end);
    }
    EXPECT_EQ(reach, VIDEO_BYTES);
}

// "bytes=A-B" as [A, B + 1); nothing for any other value.
std::optional<Sent> bounded(std::string_view range)
{
    constexpr std::string_view UNIT = "bytes=";
    const std::size_t dash = range.find('-');
    if (!range.starts_with(UNIT) || dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int64_t> first = feedgrab::whole_number(range.substr(UNIT.size(), dash - UNIT.size()));
    const std::optional<std::int64_t> last = feedgrab::whole_number(range.substr(dash + 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    return Sent{*first, *last + 1};
}

// Fetches from /pieces/ with share_pieces set: the test's helper threads then take the pieces, each with
// a client of its own, until none is left, while the server holds the first request.
class PiecesFetch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_videos.start();
        m_client.emplace(http::ClientOptions{.ca_file = testsupport::throwaway_tls().ca_file});
    }

    void TearDown() override
    {
        m_route.released = true;
        for (std::thread &helper : m_helpers)
            if (helper.joinable())
                helper.join();
        // Its kept connection would hold the server's stop for as long as the server keeps one.
        m_client.reset();
        // Before the route goes, which its handlers use.
        m_videos.server.stop();
    }

    fs::path folder() const { return fs::path(m_dir.path().toStdString()) / "A"; }

    feedgrab::VideoFetch fetch_of(const std::string &path, int helpers)
    {
        return {
            .client = &*m_client,
            .url = m_videos.server.url(path),
            .limits = LIMITS,
            .policy = &m_policy,
            .progress = [this](std::int64_t, std::int64_t) { return !m_stop.load(); },
            .retrying =
                [this](const std::string &line, const feedgrab::LineEvent &event) {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_retry_lines.push_back(line);
                        m_retry_events.push_back(event);
                    }
                    if (m_on_retry)
                        m_on_retry(line);
                },
            .label = "005",
            .share_pieces = [this, helpers](const std::shared_ptr<VideoPieces> &pieces) { share(pieces, helpers); },
        };
    }

    void share(const std::shared_ptr<VideoPieces> &pieces, int helpers)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pieces = pieces;
        }
        for (int i = 0; i < helpers; ++i)
            m_helpers.emplace_back([this, pieces] {
                in_helper = true;
                http::Client client(http::ClientOptions{.ca_file = testsupport::throwaway_tls().ca_file});
                while (const std::optional<VideoPieces::Id> id = pieces->take())
                    feedgrab::help_with_piece(*pieces, *id, client, LIMITS, [this] {
                        m_changed.notify_all(); // bytes arrived
                        return true;
                    });
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_helpers_done;
                }
                m_changed.notify_all();
            });
    }

    // Waits until every helper has found no more pieces to take.
    bool wait_for_helpers(int helpers)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_helpers_done == helpers; });
    }

    std::shared_ptr<VideoPieces> pieces()
    {
        const std::lock_guard lock(m_mutex);
        return m_pieces;
    }

    // Fetches path into a Named part file of folder(), which is put in place once whole; on the owner's
    // thread, while the test thread waits for the helpers and then lets the server go on.
    feedgrab::Outcome fetch_held(const std::string &path, int helpers)
    {
        const feedgrab::VideoFetch fetch = fetch_of(path, helpers);
        std::future<feedgrab::Outcome> owner = std::async(std::launch::async, [&] {
            return feedgrab::save_video(
                folder(), "005_v.mp4", [&](feedgrab::PartFile &part) { return feedgrab::fetch_video(fetch, part); },
                feedgrab::PartKind::Named);
        });
        EXPECT_TRUE(wait_for_helpers(helpers)) << "the helpers still take pieces";
        m_asked_by_helpers = m_videos.server.requests_to(path).size();
        m_route.released = true;
        return owner.get();
    }

    void expect_saved(const std::string &served) const
    {
        const fs::path video = folder() / "005_v.mp4";
        ASSERT_TRUE(fs::exists(video));
        const std::string saved = read_file(video);
        ASSERT_EQ(saved.size(), served.size());
        const auto differ = std::mismatch(saved.begin(), saved.end(), served.begin());
        EXPECT_TRUE(differ.first == saved.end()) << "first wrong byte at " << (differ.first - saved.begin());
        EXPECT_EQ(files_below(folder()), (std::vector<std::string>{"005_v.mp4"}));
    }

    // The Range of each request for path after the first, which asks for the whole video.
    std::vector<std::string> piece_ranges(const std::string &path) const
    {
        const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to(path);
        EXPECT_FALSE(requests.empty());
        std::vector<std::string> ranges;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (i == 0) {
                EXPECT_EQ(requests[i].header("Range"), "");
                continue;
            }
            ranges.push_back(requests[i].header("Range"));
            EXPECT_TRUE(bounded(ranges.back())) << ranges.back();
            EXPECT_EQ(requests[i].header("If-Range"), ETAG);
        }
        return ranges;
    }

    QTemporaryDir m_dir;
    feedgrab::RetryPolicy m_policy{.retries = 3, .first_delay = 1ms, .longest_delay = 1ms, .longest_retry_after = 1ms};
    std::vector<std::string> m_retry_lines; // of the owner's thread and the helpers', under m_mutex
    std::vector<feedgrab::LineEvent> m_retry_events;
    std::function<void(const std::string &line)> m_on_retry; // called after each retry line
    std::atomic<bool> m_stop{false};
    VideoServer m_videos;
    PiecesRoute m_route{m_videos};
    std::optional<http::Client> m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<VideoPieces> m_pieces;
    int m_helpers_done = 0;
    std::size_t m_asked_by_helpers = 0; // requests for the video once the helpers took no more pieces
    std::vector<std::thread> m_helpers; // started on the owner's thread, joined on the test's
};

// A video fetched whole in pieces, through what befalls a piece.
struct WholeCase {
    std::string what;
    std::string how; // of /pieces/
    int helpers = 1;
    // "" or the start of the one retry line, of the owner or of the helper.
    std::string retry_line;
    bool owners = true; // the retry is the owner's
};

void PrintTo(const WholeCase &c, std::ostream *out)
{
    *out << c.what;
}

class PiecesEndWhole : public PiecesFetch, public testing::WithParamInterface<WholeCase> {};

// The video is whole and exact; the requests after the first are bounded ranges of its version, and the
// bytes sent for them tile its far end. A helper's piece cut mid-way is asked for again at once from where
// it stopped, a retry of the video's; one that fails goes back to the owner, which retries it as its policy
// says.
TEST_P(PiecesEndWhole, TheVideoIsSavedExactFromPiecesThatTileIt)
{
    const WholeCase &c = GetParam();
    const std::string path = "/pieces/" + c.how + "/w";
    const feedgrab::Outcome result = fetch_held(path, c.helpers);
    ASSERT_TRUE(result.done()) << result.reason();
    expect_saved(version_body("w", 1));
    const std::vector<std::string> ranges = piece_ranges(path);
    EXPECT_GE(ranges.size(), static_cast<std::size_t>(c.helpers)) << testing::PrintToString(ranges);
    // Two helpers may take pieces of each other's.
    expect_tiled(m_route.sent(), c.helpers == 1);
    EXPECT_EQ(pieces()->received(), VIDEO_BYTES);
    if (c.how == "cut") {
        // The cut piece's rest, asked for by the next request, of the helper.
        ASSERT_GE(ranges.size(), 2U);
        EXPECT_GE(m_asked_by_helpers, 3U);
        const Sent cut = *bounded(ranges[0]);
        EXPECT_EQ(ranges[1],
                  "bytes=" + std::to_string(cut.first + (cut.end - cut.first) / 2) + "-" + std::to_string(cut.end - 1));
    }
    if (c.retry_line.empty()) {
        EXPECT_TRUE(m_retry_lines.empty()) << testing::PrintToString(m_retry_lines);
    } else {
        ASSERT_EQ(m_retry_lines.size(), 1U) << testing::PrintToString(m_retry_lines);
        EXPECT_TRUE(m_retry_lines[0].starts_with(c.retry_line)) << m_retry_lines[0];
    }
    if (!c.retry_line.empty() && c.owners) {
        // The helper asked once and gave the piece back; the owner then asked twice.
        EXPECT_EQ(m_asked_by_helpers, 2U);
        EXPECT_EQ(ranges.size(), 3U) << testing::PrintToString(ranges);
        EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(CUT_AFTER) + "-" + std::to_string(VIDEO_BYTES - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, PiecesEndWhole,
    testing::Values(WholeCase{"one helper", "good", 1}, WholeCase{"two helpers", "good", 2},
                    WholeCase{"a piece cut mid way", "cut", 1, "Retry 1 of 3 for 005 in 0.0 s: ", false},
                    WholeCase{"a piece that fails", "busy", 1, "Retry 1 of 3 for 005 in 0.0 s: HTTP status 503"}),
    ombriva_test::named_cases(&WholeCase::what));

// A piece whole where its request asked ends its transfer as the reply ends: pieces fetched one after the
// other with one client come over the one connection it keeps.
TEST_F(PiecesFetch, APieceWholeWhereItsRequestAskedKeepsItsConnection)
{
    feedgrab::PartFile part;
    ASSERT_TRUE(feedgrab_test::done(part.open(folder(), "005_v.mp4", feedgrab::PartKind::Named)));
    VideoPieces pieces(
        part,
        feedgrab::PieceSource{m_videos.server.url("/pieces/good/k"), ETAG, LAST_MODIFIED, std::int64_t{VIDEO_BYTES}}, 0,
        0s);
    const std::optional<VideoPieces::Id> far = pieces.take();
    const std::optional<VideoPieces::Id> near = pieces.take();
    ASSERT_TRUE(far && near);
    for (const VideoPieces::Id id : {*far, *near}) {
        const feedgrab::PieceResult result = feedgrab::fetch_piece(pieces, id, *m_client, LIMITS, [] { return true; });
        EXPECT_EQ(result.end, feedgrab::PieceResult::End::Whole) << result.failure;
    }
    pieces.close();
    const std::vector<Sent> sent = m_route.sent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].port, sent[0].port) << "the second piece came over a new connection";
    const std::string kept = read_file(folder() / "005_v.mp4.part");
    const std::string body = version_body("k", 1);
    ASSERT_EQ(kept.size(), body.size());
    EXPECT_TRUE(kept.substr(static_cast<std::size_t>(sent[1].first)) ==
                body.substr(static_cast<std::size_t>(sent[1].first)));
    part.discard();
}

// A reply to a piece that is no range of the video's version brings nothing into the file, and no more
// pieces are taken: the first transfer brings the rest, of one version only.
struct FallBackCase {
    std::string what;
    std::string how;
};

void PrintTo(const FallBackCase &c, std::ostream *out)
{
    *out << c.what;
}

class PiecesFallBack : public PiecesFetch, public testing::WithParamInterface<FallBackCase> {};

TEST_P(PiecesFallBack, OneConnectionBringsTheRestOfOneVersion)
{
    const std::string path = "/pieces/" + GetParam().how + "/f";
    const feedgrab::Outcome result = fetch_held(path, 1);
    ASSERT_TRUE(result.done()) << result.reason();
    expect_saved(version_body("f", 1));
    EXPECT_EQ(piece_ranges(path).size(), 1U) << "a single piece was asked for";
    EXPECT_TRUE(m_route.sent().size() <= 1U);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PiecesFallBack,
                         testing::Values(FallBackCase{"the whole video with 200", "whole"},
                                         FallBackCase{"a range of another ETag", "changed"}),
                         ombriva_test::named_cases(&FallBackCase::what));

// A stop while a helper's piece is under way: the fetch ends as Cancelled once the helper has left, and
// the part file keeps the bytes from the first one to the first gap, which a later run resumes from.
TEST_F(PiecesFetch, AStopKeepsTheBytesUpToTheFirstGapOnceEveryHelperLeft)
{
    const std::string path = "/pieces/stall/s";
    const feedgrab::VideoFetch fetch = fetch_of(path, 1);
    feedgrab::PartFile part;
    ASSERT_TRUE(feedgrab_test::done(part.open(folder(), "005_v.mp4", feedgrab::PartKind::Named)));
    std::future<feedgrab::Outcome> owner =
        std::async(std::launch::async, [&] { return feedgrab::fetch_video(fetch, part); });
    // The first transfer's CUT_AFTER bytes, and the half of its piece that the server sends the helper.
    {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, PATIENCE, [this] {
            const std::vector<Sent> sent = m_route.sent();
            return m_pieces && sent.size() == 1 && m_pieces->received() == CUT_AFTER + sent[0].end - sent[0].first;
        }));
    }
    m_stop = true;
    const feedgrab::Outcome result = owner.get();
    EXPECT_TRUE(result.cancelled()) << result.reason();
    // Closed: no helper joins, and none is left.
    EXPECT_FALSE(pieces()->join());
    EXPECT_TRUE(wait_for_helpers(1));
    for (std::thread &helper : m_helpers)
        helper.join();
    EXPECT_EQ(part.size(), CUT_AFTER);
    EXPECT_EQ(pieces()->contiguous(), CUT_AFTER);
    const std::string kept = read_file(folder() / "005_v.mp4.part");
    EXPECT_TRUE(kept == version_body("s", 1).substr(0, static_cast<std::size_t>(CUT_AFTER)));
}

// What a kill leaves at any moment: a part longer than its unbroken start, as a helper writes a far piece,
// and a note that counts no byte past the first gap. A later run cuts the part to that count and saves the
// video exact from there.
TEST_F(PiecesFetch, WhatAKillLeavesIsResumedExactFromTheCountOfItsNote)
{
    static_assert(CUT_AFTER >= feedgrab::NOTE_STEP_BYTES, "the held first transfer brings a step of the note");
    const fs::path part = folder() / feedgrab::kept_part_name("k");
    const fs::path note = folder() / feedgrab::kept_note_name(feedgrab::kept_part_name("k"));
    const std::string body = version_body("k", 1);
    const auto save = [&](const feedgrab::VideoFetch &fetch) {
        return feedgrab::save_resumable_video(
            folder(), "005_v.mp4", "k", [&fetch](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
                feedgrab::VideoFetch resumed = fetch;
                resumed.kept = resumption.start;
                resumed.version_seen = resumption.version_seen;
                resumed.whole_grew = resumption.whole_grew;
                return feedgrab::fetch_video(resumed, file);
            });
    };
    const feedgrab::VideoFetch first = fetch_of("/pieces/good/k", 1);
    std::future<feedgrab::Outcome> owner = std::async(std::launch::async, [&] { return save(first); });
    ASSERT_TRUE(wait_for_helpers(1));
    // While the first transfer is held, its step comes due.
    std::string left_note;
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    for (;;) {
        const std::optional<feedgrab::KeptNote> kept = feedgrab::read_kept_note(note);
        if (kept && kept->whole == CUT_AFTER) {
            left_note = read_file(note);
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the note does not count the first transfer's bytes";
        std::this_thread::sleep_for(5ms);
    }
    const std::string left_part = read_file(part);
    m_route.released = true;
    const feedgrab::Outcome whole = owner.get();
    ASSERT_TRUE(whole.done()) << whole.reason();
    expect_saved(body);
    // Longer than its unbroken start, with a gap of zeros.
    ASSERT_EQ(left_part.size(), body.size());
    EXPECT_TRUE(left_part.substr(0, CUT_AFTER) == body.substr(0, CUT_AFTER));
    EXPECT_EQ(left_part[CUT_AFTER], '\0');
    EXPECT_TRUE(left_part.substr(left_part.size() - MIB) == body.substr(body.size() - MIB));

    fs::remove(folder() / "005_v.mp4");
    testsupport::write_file(part, left_part);
    testsupport::write_file(note, left_note);
    feedgrab::VideoFetch again = fetch_of("/pieces/open/k", 0);
    again.share_pieces = {};
    const feedgrab::Outcome resumed = save(again);
    ASSERT_TRUE(resumed.done()) << resumed.reason();
    expect_saved(body);
    const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to("/pieces/open/k");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(CUT_AFTER) + "-");
}

// A helper's write that finds no room fails the video with the room error.
TEST_F(PiecesFetch, AHelpersWriteWithoutRoomFailsTheVideoAsDiskFull)
{
    feedgrab::set_write_fault([](const fs::path &, std::size_t) { return in_helper ? ENOSPC : 0; });
    const feedgrab::Outcome result = fetch_held("/pieces/good/d", 1);
    feedgrab::set_write_fault({});
    EXPECT_EQ(result.end(), feedgrab::Outcome::End::DiskFull) << result.reason();
    EXPECT_EQ(result.error(), ENOSPC);
    EXPECT_FALSE(fs::exists(folder() / "005_v.mp4"));
}

// A server gone for a moment once a helper brought the far end: the first transfer is cut, and the
// connections of the owner's retries are refused until two of them have waited. A connection that never
// opened is no cut that brought bytes: each retry waits its back-off, and its line counts the bytes from
// the first one up to the first gap, which a resume would keep.
TEST_F(PiecesFetch, RetriesOfRefusedConnectionsWaitAndCountTheUnbrokenBytes)
{
    testsupport::RelayPort relay(m_videos.server.port());
    relay.open();
    m_policy = {.retries = 3, .first_delay = 20ms, .longest_delay = 20ms, .longest_retry_after = 20ms};
    const std::string path = "/pieces/good/r";
    feedgrab::VideoFetch fetch = fetch_of(path, 1);
    fetch.url = relay.origin() + path;
    m_on_retry = [&](const std::string &) {
        const std::lock_guard lock(m_mutex);
        if (m_retry_lines.size() == 2)
            relay.open();
    };
    std::future<feedgrab::Outcome> owner = std::async(std::launch::async, [&] {
        return feedgrab::save_video(
            folder(), "005_v.mp4", [&](feedgrab::PartFile &part) { return feedgrab::fetch_video(fetch, part); },
            feedgrab::PartKind::Named);
    });
    // Not fatal before the shut, which cuts the first transfer that the server holds.
    EXPECT_TRUE(wait_for_helpers(1));
    EXPECT_GT(pieces()->received(), CUT_AFTER) << "the helper brought no piece";
    relay.shut();
    const feedgrab::Outcome result = owner.get();
    ASSERT_TRUE(result.done()) << result.reason();
    expect_saved(version_body("r", 1));
    const std::lock_guard lock(m_mutex);
    ASSERT_EQ(m_retry_events.size(), 2U) << testing::PrintToString(m_retry_lines);
    for (const feedgrab::LineEvent &event : m_retry_events) {
        SCOPED_TRACE(event.dump());
        EXPECT_GT(event.value("delay_ms", 0), 0) << "a refused connection is retried at once";
        EXPECT_EQ(event.value("bytes_kept", std::int64_t{0}), CUT_AFTER);
    }
}

// Every range cut after half of its bytes: a helper retries what its piece still needs, each retry a line
// that counts against the video's retries; once they are used up, the rest comes over one connection.
TEST_F(PiecesFetch, AHelpersRetriesCountAgainstTheVideosRetries)
{
    const std::string path = "/pieces/halves/h";
    const feedgrab::Outcome result = fetch_held(path, 1);
    ASSERT_TRUE(result.done()) << result.reason();
    expect_saved(version_body("h", 1));
    const std::lock_guard lock(m_mutex);
    ASSERT_EQ(m_retry_lines.size(), 3U) << testing::PrintToString(m_retry_lines);
    for (std::size_t i = 0; i < m_retry_lines.size(); ++i)
        EXPECT_TRUE(m_retry_lines[i].starts_with("Retry " + std::to_string(i + 1) + " of 3 for 005 in "))
            << m_retry_lines[i];
    // The helper's piece and its three retries, then the whole video again.
    EXPECT_EQ(m_asked_by_helpers, 5U);
    const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to(path);
    EXPECT_LE(requests.size(), 7U);
    EXPECT_EQ(requests.back().header("Range"), "");
}

// Which replies may be shared in pieces.
struct ShareCase {
    std::string what;
    long status = 200;
    std::vector<http::Header> headers;
    std::int64_t size = VIDEO_BYTES;
    bool shared = false;
};

void PrintTo(const ShareCase &c, std::ostream *out)
{
    *out << c.what;
}

class MayShare : public testing::TestWithParam<ShareCase> {};

TEST_P(MayShare, OnlyARangeableKnownVersionIsShared)
{
    const ShareCase &c = GetParam();
    EXPECT_EQ(feedgrab::may_share(http::ReplyHead{c.status, c.headers}, c.size), c.shared);
}

const http::Header RANGES{"Accept-Ranges", "bytes"};
const http::Header STRONG{"ETag", R"("p1")"};

INSTANTIATE_TEST_SUITE_P(
    Pieces, MayShare,
    testing::Values(ShareCase{"ranges and an ETag", 200, {RANGES, STRONG}, VIDEO_BYTES, true},
                    ShareCase{"ranges and a date", 200, {RANGES, {"Last-Modified", LAST_MODIFIED}}, VIDEO_BYTES, true},
                    ShareCase{"a range already", 206, {STRONG}, VIDEO_BYTES, true},
                    ShareCase{
                        "identity coded", 200, {RANGES, STRONG, {"Content-Encoding", "identity"}}, VIDEO_BYTES, true},
                    ShareCase{"no Accept-Ranges", 200, {STRONG}},
                    ShareCase{"Accept-Ranges none", 200, {{"Accept-Ranges", "none"}, STRONG}},
                    ShareCase{"no ETag nor date", 200, {RANGES}},
                    ShareCase{"a weak ETag alone", 200, {RANGES, {"ETag", R"(W/"p1")"}}},
                    ShareCase{"gzip encoded", 200, {RANGES, STRONG, {"Content-Encoding", "gzip"}}},
                    ShareCase{"of no known size", 200, {RANGES, STRONG}, 0}),
    ombriva_test::named_cases(&ShareCase::what));

// The pieces alone, over a part file of their own.
class PiecesAlone : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(
            feedgrab_test::done(m_part.open(fs::path(m_dir.path().toStdString()), "v.mp4", feedgrab::PartKind::Named)));
    }

    VideoPieces &make(std::int64_t size, std::int64_t from = 0)
    {
        m_body = VideoServer::big_body(static_cast<std::size_t>(size));
        m_pieces.emplace(m_part, feedgrab::PieceSource{"https://127.0.0.1/v", ETAG, "", size}, from, 0s);
        return *m_pieces;
    }

    // Writes the next n bytes of piece id; whether it wants more.
    bool write(VideoPieces::Id id, std::int64_t n)
    {
        const std::int64_t next = m_pieces->range(id).first;
        const VideoPieces::Written written = m_pieces->write(
            id, std::string_view(m_body).substr(static_cast<std::size_t>(next), static_cast<std::size_t>(n)));
        EXPECT_EQ(written.error, "");
        return written.go_on;
    }

    using Range = std::pair<std::int64_t, std::int64_t>;

    QTemporaryDir m_dir;
    feedgrab::PartFile m_part;
    std::string m_body;
    std::optional<VideoPieces> m_pieces;
};

// What take gives after some steps on the pieces of a video.
struct TakeCase {
    std::string what;
    std::int64_t size = 0;
    std::function<void(VideoPieces &pieces, const std::function<bool(VideoPieces::Id, std::int64_t)> &write)> before;
    std::optional<std::pair<std::int64_t, std::int64_t>> taken; // the range of the piece taken
    std::optional<VideoPieces::Id> id;                          // when it must be that piece
    std::pair<std::int64_t, std::int64_t> first;                // the first piece's range after the take
    std::size_t connections = 0;                                // shared among them (share_among) when set
};

void PrintTo(const TakeCase &c, std::ostream *out)
{
    *out << c.what;
}

class PiecesTake : public PiecesAlone, public testing::WithParamInterface<TakeCase> {};

TEST_P(PiecesTake, TakesTheFarEndOfTheLongestRunningPiece)
{
    const TakeCase &c = GetParam();
    VideoPieces &pieces = make(c.size);
    if (c.connections > 0)
        pieces.share_among(c.connections);
    if (c.before)
        c.before(pieces, [this](VideoPieces::Id id, std::int64_t n) { return write(id, n); });
    const std::optional<VideoPieces::Id> id = pieces.take();
    ASSERT_EQ(id.has_value(), c.taken.has_value());
    if (id) {
        EXPECT_EQ(pieces.range(*id), *c.taken);
        if (c.id) {
            EXPECT_EQ(*id, *c.id);
        }
        const std::int64_t length = c.taken->second - c.taken->first;
        EXPECT_LE(length, std::max(MAX_PIECE_BYTES,
                                   c.size / static_cast<std::int64_t>(std::max<std::size_t>(c.connections, 1))));
    }
    EXPECT_EQ(pieces.range(VideoPieces::FIRST), c.first);
}

const auto TAKE = [](VideoPieces &pieces) { ASSERT_TRUE(pieces.take()); };

INSTANTIATE_TEST_SUITE_P(
    Pieces, PiecesTake,
    testing::Values(
        TakeCase{"half of a short video", 4 * MIB, {}, std::pair{2 * MIB, 4 * MIB}, {}, {0, 2 * MIB}},
        TakeCase{"at most the longest piece", 64 * MIB, {}, std::pair{56 * MIB, 64 * MIB}, {}, {0, 56 * MIB}},
        TakeCase{"an equal share of a long video among its connections",
                 64 * MIB,
                 {},
                 std::pair{48 * MIB, 64 * MIB},
                 {},
                 {0, 48 * MIB},
                 4},
        TakeCase{"the next equal share from the first piece",
                 64 * MIB,
                 [](VideoPieces &pieces, const auto &) { TAKE(pieces); },
                 std::pair{32 * MIB, 48 * MIB},
                 {},
                 {0, 32 * MIB},
                 4},
        TakeCase{"no more than the longest piece for a video shorter than its connections' share",
                 16 * MIB,
                 {},
                 std::pair{8 * MIB, 16 * MIB},
                 {},
                 {0, 8 * MIB},
                 16},
        TakeCase{"twice the shortest piece",
                 2 * MIN_PIECE_BYTES,
                 {},
                 std::pair{MIN_PIECE_BYTES, 2 * MIN_PIECE_BYTES},
                 {},
                 {0, MIN_PIECE_BYTES}},
        TakeCase{"under twice the shortest piece", 2 * MIN_PIECE_BYTES - 1, {}, {}, {}, {0, 2 * MIN_PIECE_BYTES - 1}},
        TakeCase{"half of what is left",
                 4 * MIB,
                 [](VideoPieces &, const auto &write) { write(VideoPieces::FIRST, MIB); },
                 std::pair{MIB * 5 / 2, 4 * MIB},
                 {},
                 {MIB, MIB * 5 / 2}},
        TakeCase{"of the running piece with the most left",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &write) {
                     TAKE(pieces);
                     write(VideoPieces::FIRST, MIB * 3 / 2);
                 },
                 std::pair{3 * MIB, 4 * MIB},
                 {},
                 {MIB * 3 / 2, 2 * MIB}},
        TakeCase{"not of a whole piece",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &write) {
                     TAKE(pieces);
                     write(1, 2 * MIB);
                 },
                 std::pair{MIB, 2 * MIB},
                 {},
                 {0, MIB}},
        TakeCase{"a piece given back with no byte merges back",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &) {
                     const std::optional<VideoPieces::Id> id = pieces.take();
                     ASSERT_TRUE(id);
                     pieces.give_back(*id);
                     EXPECT_EQ(pieces.range(VideoPieces::FIRST), (std::pair{std::int64_t{0}, 4 * MIB}));
                 },
                 std::pair{2 * MIB, 4 * MIB},
                 {},
                 {0, 2 * MIB}},
        TakeCase{"a piece given back with bytes first from where it stopped",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &write) {
                     TAKE(pieces);
                     write(1, MIB / 2);
                     pieces.give_back(1);
                 },
                 std::pair{MIB * 5 / 2, 4 * MIB},
                 VideoPieces::Id{1},
                 {0, 2 * MIB}},
        TakeCase{"nothing once closed",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &) { pieces.close(); },
                 {},
                 {},
                 {0, 4 * MIB}},
        TakeCase{"nothing once refused",
                 4 * MIB,
                 [](VideoPieces &pieces, const auto &write) {
                     TAKE(pieces);
                     write(1, MIB / 2);
                     pieces.refuse();
                     pieces.give_back(1);
                 },
                 {},
                 {},
                 {0, 2 * MIB}}),
    ombriva_test::named_cases(&TakeCase::what));

// The bytes received and those up to the first gap, as pieces fill out of order; each at its place in the
// file, none past its piece's end.
TEST_F(PiecesAlone, ContiguousStopsAtTheFirstGap)
{
    VideoPieces &pieces = make(4 * MIB, MIB / 4);
    const std::optional<VideoPieces::Id> far = pieces.take();
    ASSERT_TRUE(far);
    ASSERT_EQ(pieces.range(*far).first, MIB * 17 / 8);
    struct Step {
        VideoPieces::Id id;
        std::int64_t bytes;
        bool go_on;
        std::int64_t received;
        std::int64_t contiguous;
    };
    const Step steps[] = {
        {*far, MIB, true, MIB * 5 / 4, MIB / 4},
        {VideoPieces::FIRST, MIB, true, MIB * 9 / 4, MIB * 5 / 4},
        // Past the first piece's end: only the bytes up to it.
        {VideoPieces::FIRST, 2 * MIB, false, MIB * 25 / 8, MIB * 25 / 8},
        {*far, MIB, false, 4 * MIB, 4 * MIB},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.received);
        const std::int64_t left = pieces.range(step.id).second - pieces.range(step.id).first;
        const std::int64_t next = pieces.range(step.id).first;
        const VideoPieces::Written written = pieces.write(
            step.id, std::string_view(m_body).substr(static_cast<std::size_t>(next),
                                                     static_cast<std::size_t>(std::min(step.bytes, 4 * MIB - next))));
        EXPECT_EQ(written.error, "");
        EXPECT_EQ(written.go_on, step.go_on);
        EXPECT_EQ(pieces.range(step.id).first, next + std::min(step.bytes, left));
        EXPECT_EQ(pieces.received(), step.received);
        EXPECT_EQ(pieces.contiguous(), step.contiguous);
    }
    // A write to a whole piece takes nothing.
    EXPECT_FALSE(pieces.write(*far, "x").go_on);
    ASSERT_TRUE(feedgrab_test::done(m_part.cut_to(pieces.contiguous())));
    const std::string kept = read_file(fs::path(m_dir.path().toStdString()) / "v.mp4.part");
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(4 * MIB));
    EXPECT_TRUE(kept.substr(static_cast<std::size_t>(MIB / 4)) == m_body.substr(static_cast<std::size_t>(MIB / 4)));
}

// A write under way holds no lock of the pieces: the jobs' bookkeeping (take, the counts) goes on beside it,
// the bytes being written are not counted as in the file before they are (a kill's note counts no more),
// and no piece is cut within them.
TEST_F(PiecesAlone, AWriteUnderWayHoldsNothingBackAndIsCountedOnceDone)
{
    VideoPieces &pieces = make(4 * MIB);
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool let_go = false;
    feedgrab::set_write_fault([&](const fs::path &, std::size_t) {
        std::unique_lock lock(mutex);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return let_go; });
        return 0;
    });
    const auto release = [&] {
        {
            const std::lock_guard lock(mutex);
            let_go = true;
        }
        changed.notify_all();
    };
    std::future<bool> writer = std::async(std::launch::async, [&] { return write(VideoPieces::FIRST, MIB); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, PATIENCE, [&] { return writing; })) << "the write never began";
    }
    struct Seen {
        std::int64_t received = 0;
        std::int64_t contiguous = 0;
        std::optional<Range> taken;
    };
    std::future<Seen> beside = std::async(std::launch::async, [&] {
        Seen seen{pieces.received(), pieces.contiguous(), {}};
        if (const std::optional<VideoPieces::Id> id = pieces.take())
            seen.taken = pieces.range(*id);
        return seen;
    });
    const bool answered = beside.wait_for(PATIENCE) == std::future_status::ready;
    release();
    EXPECT_TRUE(writer.get());
    feedgrab::set_write_fault({});
    ASSERT_TRUE(answered) << "the pieces waited for the write";
    const Seen seen = beside.get();
    EXPECT_EQ(seen.received, 0);
    EXPECT_EQ(seen.contiguous, 0);
    // Half of the bytes past those being written.
    EXPECT_EQ(seen.taken, (Range{MIB * 5 / 2, 4 * MIB}));
    EXPECT_EQ(pieces.received(), MIB);
    EXPECT_EQ(pieces.contiguous(), MIB);
    EXPECT_EQ(pieces.range(VideoPieces::FIRST), (Range{MIB, MIB * 5 / 2}));
}

// The jobs of the command line against the window's one request per video.
class PiecesJobs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_videos.start();
        m_options = std::make_shared<feedgrab::DownloadOptions>();
        m_options->working_dir = fs::path(m_dir.path().toStdString());
        m_run.options = m_options;
        m_run.client_options.ca_file = testsupport::throwaway_tls().ca_file;
        m_run.page_number = 1;
        m_run.log = [](const std::string &, feedgrab::LineKind) {};
    }
    void TearDown() override
    {
        m_route.released = true;
        m_videos.server.stop();
    }

    nlohmann::json entry(const std::string &id) const
    {
        return feedgrab_test::feed_entry("Ann", id, m_videos.server.url("/pieces/good/" + id));
    }

    // The one video saved under Downloads/Ann, exact.
    void expect_saved(const std::string &name) const
    {
        const fs::path ann = m_options->working_dir / "Downloads" / "Ann";
        const std::vector<std::string> files = files_below(ann);
        ASSERT_EQ(files.size(), 1U) << testing::PrintToString(files);
        EXPECT_TRUE(read_file(ann / files[0]) == version_body(name, 1));
    }

    QTemporaryDir m_dir;
    feedgrab_test::VideoServer m_videos;
    PiecesRoute m_route{m_videos};
    feedgrab::DownloadRun m_run;
    std::shared_ptr<feedgrab::DownloadOptions> m_options;
};

TEST_F(PiecesJobs, AnIdleJobFetchesPiecesOfALongVideo)
{
    {
        feedgrab::VideoJobs jobs(2, feedgrab::RunSinks{});
        jobs.handle_page(nlohmann::json::array({entry("j1")}), m_run);
        EXPECT_TRUE(m_videos.server.wait_for_requests(2, PATIENCE)) << "no piece was asked for";
        m_route.released = true;
        jobs.settle(m_run);
    }
    EXPECT_EQ(m_run.saved, 1);
    expect_saved("j1");
    const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to("/pieces/good/j1");
    ASSERT_GE(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Range"), "");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(bounded(requests[i].header("Range"))) << requests[i].header("Range");
        EXPECT_EQ(requests[i].header("If-Range"), ETAG);
    }
    expect_tiled(m_route.sent(), false);
}

// A server that sends the whole video to a request without a Range and refuses every range, once the first
// transfer has gone as far as it goes (or was cut after CUT_AFTER bytes): the video is saved whole by
// several jobs, as by one.
struct RefusedRanges {
    std::string what;
    std::string how;        // of /no-ranges/
    bool cut_first = false; // the first transfer is cut
};

void PrintTo(const RefusedRanges &c, std::ostream *out)
{
    *out << c.what;
}

class RangesRefused : public PiecesJobs, public testing::WithParamInterface<RefusedRanges> {};

TEST_P(RangesRefused, SeveralJobsSaveTheVideoAsOneDoes)
{
    m_options->retry = {.retries = 3, .first_delay = 1ms, .longest_delay = 1ms, .longest_retry_after = 1ms};
    // What ends a range that is never answered, if anything waits for it.
    m_run.video_limits.stall_time = 2s;
    const fs::path ann = m_options->working_dir / "Downloads" / "Ann";
    for (const int jobs : {1, 16}) {
        SCOPED_TRACE(jobs);
        const std::string id = "n" + std::to_string(jobs);
        const std::string path = "/no-ranges/" + GetParam().how + "/" + id;
        m_videos.hold_for_pieces = jobs > 1;
        m_videos.cut_first_whole = GetParam().cut_first;
        m_run.saved = 0;
        m_run.failed = 0;
        std::vector<std::string> lines;
        std::mutex mutex;
        {
            feedgrab::VideoJobs run(jobs, feedgrab::RunSinks{.lines = [&](const feedgrab::LoggedLine &line) {
                                        const std::lock_guard lock(mutex);
                                        lines.push_back(line.text);
                                    }});
            run.handle_page(nlohmann::json::array({feedgrab_test::feed_entry("Ann", id, m_videos.server.url(path))}),
                            m_run);
            run.settle(m_run);
        }
        EXPECT_EQ(m_run.saved, 1) << testing::PrintToString(lines);
        EXPECT_EQ(m_run.failed, 0);
        expect_saved(id);
        if (jobs > 1) {
            EXPECT_GE(m_videos.requests_for(path + " range"), 1) << "no piece was asked for";
        }
        std::error_code ignored;
        fs::remove_all(ann, ignored);
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, RangesRefused,
                         testing::Values(RefusedRanges{"a 416", "416"}, RefusedRanges{"a gzip label", "gzip"},
                                         RefusedRanges{"a 206 cut at half", "half"},
                                         RefusedRanges{"no answer", "silent"},
                                         RefusedRanges{"a 416 after a cut", "416", true},
                                         RefusedRanges{"a gzip label after a cut", "gzip", true}),
                         ombriva_test::named_cases(&RefusedRanges::what));

TEST_F(PiecesJobs, TheWindowsPathFetchesTheVideoWithOneRequest)
{
    m_route.released = true;
    feedgrab::download_page(nlohmann::json::array({entry("w1")}), m_run);
    m_run.video_client.reset(); // its kept connection would hold the server's stop
    expect_saved("w1");
    const std::vector<testsupport::RecordedRequest> requests = m_videos.server.requests_to("/pieces/good/w1");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Range"), "");
    EXPECT_TRUE(m_route.sent().empty());
}

} // namespace
