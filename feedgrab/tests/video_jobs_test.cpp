// The jobs that fetch a feed's videos several at once: the hooks they call, and the faults that end
// their run, against the video server; and what they do for a profile's run, against the stand-in service.

#include "feedgrab/download/piece_fetch.h"
#include "feedgrab/download/video_jobs.h"
#include "feedgrab/download/video_pieces.h"

#include "feed_entry_json.h"
#include "profile_run.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using feedgrab::EntryResult;
using feedgrab_test::feed_entry;
using nlohmann::json;

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds PATIENCE{10};

class VideoJobs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_videos.start();
        fresh_run();
    }

    // A run of its own, with no hooks and no lines yet.
    void fresh_run()
    {
        m_run = {};
        m_sinks = {};
        m_options = std::make_shared<feedgrab::DownloadOptions>();
        m_options->working_dir = fs::path(m_dir.path().toStdString());
        m_run.options = m_options;
        m_run.client_options.ca_file = testsupport::throwaway_tls().ca_file;
        m_run.page_number = 1;
        m_lines.clear();
        m_videos.server.clear_requests();
    }

    json entry(const std::string &id, const std::string &path = "") const
    {
        return feed_entry("Ann", id, m_videos.server.url(path.empty() ? "/v/" + id : path));
    }

    // The run's sinks: m_sinks, its lines kept.
    feedgrab::RunSinks log()
    {
        feedgrab::RunSinks sinks = m_sinks;
        sinks.lines = [this](const feedgrab::LoggedLine &line) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line.text);
        };
        return sinks;
    }

    std::vector<std::string> lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

    QTemporaryDir m_dir;
    feedgrab_test::VideoServer m_videos;
    feedgrab::DownloadRun m_run;
    std::shared_ptr<feedgrab::DownloadOptions> m_options; // the run's, shared with it
    feedgrab::RunSinks m_sinks;                           // but its lines
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The lookup's video of entry 1 is dropped, as the first page shows another one there, while it still
// arrives: its progress and its end are its own, not those of the video that took its number.
TEST_F(VideoJobs, ADroppedVideoFetchedAheadIsNotTheEntryThatTookItsNumber)
{
    struct Seen {
        int entry = 0;
        std::vector<std::int64_t> received;
        std::vector<EntryResult> ends;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Seen> fetches;
    m_sinks.video_progress = [&](const feedgrab::VideoProgress &progress) {
        const std::lock_guard lock(mutex);
        fetches[progress.fetch].entry = progress.entry;
        fetches[progress.fetch].received.push_back(progress.received);
        changed.notify_all();
    };
    m_sinks.entry_ended = [&](const feedgrab::EntryEnded &ended) {
        const std::lock_guard lock(mutex);
        fetches[ended.fetch].entry = ended.entry;
        fetches[ended.fetch].ends.push_back(ended.result);
    };
    // Made before, so that the dropped video has no folder of its own to remove.
    fs::create_directories(m_options->working_dir / "Downloads" / "Ann");
    {
        feedgrab::VideoJobs jobs(2, log());
        jobs.prefetch(json::array({entry("s1", "/stall/4096")}), m_run);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(
                lock, PATIENCE, [&] { return !fetches.empty() && fetches.begin()->second.received.back() > 0; }));
        }
        // Slow enough to arrive while the dropped one is still being cut off.
        jobs.handle_page(json::array({entry("p3", "/drip/20")}), m_run);
        jobs.settle(m_run);
    }
    ASSERT_EQ(fetches.size(), 2U);
    std::vector<EntryResult> ends;
    for (const auto &[fetch, seen] : fetches) {
        SCOPED_TRACE(fetch);
        EXPECT_EQ(seen.entry, 1);
        ASSERT_EQ(seen.ends.size(), 1U);
        ends.push_back(seen.ends.front());
        EXPECT_TRUE(std::is_sorted(seen.received.begin(), seen.received.end()));
    }
    EXPECT_EQ(ends, (std::vector<EntryResult>{EntryResult::Stopped, EntryResult::Saved}));
    EXPECT_EQ(m_run.saved, 1) << testing::PrintToString(lines());
}

// A job whose thread the system does not give: its entry fails with a line that says why, nothing is
// fetched, and every thread started is joined.
TEST_F(VideoJobs, AThreadThatCannotBeStartedFailsItsEntryAndEndsTheRun)
{
    for (const int started : {0, 2}) {
        SCOPED_TRACE(started);
        fresh_run();
        int starts = 0;
        const feedgrab::ThreadStart start = [&](std::function<void()> work) {
            if (++starts > started)
                throw std::system_error(EAGAIN, std::generic_category(), "cannot start");
            return std::thread(std::move(work));
        };
        {
            feedgrab::VideoJobs jobs(4, log(), start);
            const json feeds = json::array({entry("p1"), entry("p2")});
            jobs.prefetch(feeds, m_run);
            jobs.handle_page(feeds, m_run);
            jobs.settle(m_run);
            EXPECT_TRUE(jobs.run_failed());
        }
        EXPECT_EQ(lines(),
                  (std::vector<std::string>{"Start downloading1Page data",
                                            "Could not start a job for entry 001 (cannot start: " +
                                                std::generic_category().message(EAGAIN) + "); the run stops"}));
        EXPECT_EQ(m_run.failed, 1);
        EXPECT_EQ(m_run.saved, 0);
        EXPECT_TRUE(m_run.stopped);
        EXPECT_TRUE(m_videos.server.requests().empty());
    }
}

// An exception out of a hook fails its entry with a line, and the run ends; the process goes on.
TEST_F(VideoJobs, AnExceptionOutOfAHookFailsItsEntryAndEndsTheRun)
{
    struct Case {
        const char *name;
        bool in_progress; // else when the entry ends
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"progress",
         true,
         {"Start downloading1Page data", "001captionofp1 2views 1people like",
          "The job of entry 001 failed (a hook threw); the run stops"}},
        {"end",
         false,
         {"Start downloading1Page data", "001captionofp1 2views 1people like", "Download Completed",
          "The end of entry 001 failed (a hook threw); the run stops"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        if (c.in_progress)
            m_sinks.video_progress = [](const feedgrab::VideoProgress &) { throw std::runtime_error("a hook threw"); };
        else
            m_sinks.entry_ended = [](const feedgrab::EntryEnded &) { throw std::runtime_error("a hook threw"); };
        {
            feedgrab::VideoJobs jobs(1, log());
            jobs.handle_page(json::array({entry("p1"), entry("p2"), entry("p3")}), m_run);
            jobs.settle(m_run);
            EXPECT_TRUE(jobs.run_failed());
        }
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(m_run.failed, 1);
        EXPECT_EQ(m_run.saved, 0);
        EXPECT_TRUE(m_run.stopped);
        EXPECT_TRUE(m_videos.server.requests_to("/v/p2").empty());
        EXPECT_TRUE(m_videos.server.requests_to("/v/p3").empty());
    }
}

// A video that is shared in pieces (a strong ETag, ranges, a known size) whose first request brings a fourth of it
// and then nothing until the server stops: an idle job takes a piece of it.
constexpr std::size_t SHARED_BYTES = std::size_t{4} << 20;

// An exception out of a helper's piece, before the helper joined the pieces or once it did, fails the video's entry
// with a line and ends the run, as one out of a job does; the process goes on, and the video's owner is not held.
TEST_F(VideoJobs, AnExceptionOutOfAHelpersPieceFailsItsEntryAndEndsTheRun)
{
    struct Case {
        const char *name;
        feedgrab::VideoJobs::PieceHelp help;
    };
    const Case cases[] = {
        {"before it joined",
         [](feedgrab::VideoPieces &, feedgrab::VideoPieces::Id, http::Client &, const http::Limits &,
            const std::function<bool()> &) { throw std::runtime_error("a piece threw"); }},
        // A piece the pieces do not have: they throw once the helper joined them.
        {"once it joined",
         [](feedgrab::VideoPieces &pieces, feedgrab::VideoPieces::Id id, http::Client &client,
            const http::Limits &limits, const std::function<bool()> &go_on) {
             feedgrab::help_with_piece(pieces, id + 1000, client, limits, go_on);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        testsupport::LoopbackServer held(testsupport::LoopbackServer::Scheme::Https);
        held.get("/shared", [&held](const httplib::Request &, httplib::Response &res) {
            res.set_header("ETag", R"("s1")");
            res.set_header("Accept-Ranges", "bytes");
            res.set_content_provider(SHARED_BYTES, "video/mp4",
                                     [&held](size_t offset, size_t length, httplib::DataSink &sink) {
                                         if (offset < SHARED_BYTES / 4) {
                                             const std::string bytes(std::min(length, SHARED_BYTES / 4 - offset), 's');
                                             return sink.write(bytes.data(), bytes.size());
                                         }
                                         held.hold(std::chrono::minutes(1));
                                         return false;
                                     });
        });
        held.start();
        {
            feedgrab::VideoJobs jobs(2, log());
            jobs.set_piece_help(c.help);
            jobs.handle_page(json::array({feed_entry("Ann", "s1", held.url("/shared"))}), m_run);
            jobs.settle(m_run);
            EXPECT_TRUE(jobs.run_failed());
        }
        const std::vector<std::string> seen = lines();
        ASSERT_EQ(seen.size(), 3U) << testing::PrintToString(seen);
        EXPECT_EQ(seen[1], "001captionofs1 2views 1people like");
        EXPECT_THAT(seen[2], testing::StartsWith("A piece of entry 001 failed ("));
        EXPECT_THAT(seen[2], testing::EndsWith("); the run stops"));
        EXPECT_EQ(m_run.failed, 1);
        EXPECT_EQ(m_run.saved, 0);
        EXPECT_TRUE(m_run.stopped);
        held.stop();
    }
}

// A distant server, whose first byte takes a while: a job whose video nears its end lets the next
// entry's request go out on a connection of its own while its last bytes arrive, so that for a moment
// one more reply is under way than there are jobs, and never more than twice as many.
constexpr std::size_t FAR_BYTES = std::size_t{1} << 20;
constexpr std::size_t FAR_PIECE = std::size_t{16} * 1024;

TEST_F(VideoJobs, TheNextVideoIsAskedForWhileTheLastBytesOfOneArrive)
{
    testsupport::LoopbackServer distant(testsupport::LoopbackServer::Scheme::Https);
    std::mutex mutex;
    int under_way = 0;
    int most = 0;
    distant.get(R"(/far/(\w+))", [&](const httplib::Request &, httplib::Response &res) {
        {
            const std::lock_guard lock(mutex);
            most = std::max(most, ++under_way);
        }
        distant.hold(std::chrono::milliseconds(40)); // the wait for a first byte of a distant link
        res.set_content_provider(
            FAR_BYTES, "video/mp4",
            [&distant](std::size_t, std::size_t left, httplib::DataSink &sink) {
                distant.hold(std::chrono::milliseconds(2)); // about 8 MB/s
                const std::string piece(std::min(FAR_PIECE, left), 'v');
                return sink.write(piece.data(), piece.size());
            },
            [&](bool) {
                const std::lock_guard lock(mutex);
                --under_way;
            });
    });
    distant.start();
    json feeds = json::array();
    for (const char *id : {"f1", "f2", "f3", "f4", "f5", "f6"})
        feeds.push_back(feed_entry("Ann", id, distant.url(std::string("/far/") + id)));
    {
        feedgrab::VideoJobs jobs(2, log());
        jobs.handle_page(feeds, m_run);
        jobs.settle(m_run);
    }
    EXPECT_EQ(m_run.saved, 6) << testing::PrintToString(lines());
    for (const char *id : {"f1", "f6"})
        EXPECT_EQ(fs::file_size(m_options->working_dir / "Downloads" / "Ann" /
                                (std::string("00") + id[1] + "_captionof" + id + "_" + id + ".mp4")),
                  FAR_BYTES);
    const std::lock_guard lock(mutex);
    EXPECT_GE(most, 3);
    EXPECT_LE(most, 4);
}

// A distant server's short videos, each whole within the wait for its first byte: once one came so, the
// next entries' requests go out while others await their first byte, up to twice as many as there are jobs.
TEST_F(VideoJobs, ShortVideosOfADistantServerAreAskedForWhileOthersAwaitTheirFirstByte)
{
    testsupport::LoopbackServer distant(testsupport::LoopbackServer::Scheme::Https);
    std::mutex mutex;
    int under_way = 0;
    int most = 0;
    distant.get(R"(/short/(\w+))", [&](const httplib::Request &, httplib::Response &res) {
        {
            const std::lock_guard lock(mutex);
            most = std::max(most, ++under_way);
        }
        distant.hold(std::chrono::milliseconds(40)); // the wait for a first byte of a distant link
        res.set_content_provider(
            2 * FAR_PIECE, "video/mp4",
            [](std::size_t, std::size_t left, httplib::DataSink &sink) {
                const std::string piece(std::min(FAR_PIECE, left), 's');
                return sink.write(piece.data(), piece.size());
            },
            [&](bool) {
                const std::lock_guard lock(mutex);
                --under_way;
            });
    });
    distant.start();
    json feeds = json::array();
    for (int i = 1; i <= 12; ++i)
        feeds.push_back(feed_entry("Ann", "s" + std::to_string(i), distant.url("/short/s" + std::to_string(i))));
    {
        feedgrab::VideoJobs jobs(2, log());
        jobs.handle_page(feeds, m_run);
        jobs.settle(m_run);
    }
    EXPECT_EQ(m_run.saved, 12) << testing::PrintToString(lines());
    EXPECT_EQ(fs::file_size(m_options->working_dir / "Downloads" / "Ann" / "012_captionofs12_s12.mp4"), 2 * FAR_PIECE);
    const std::lock_guard lock(mutex);
    EXPECT_GE(most, 3);
    EXPECT_LE(most, 4);
}

// Jobs into a new author's folder: no failure removes the folder while another job's video, which
// has no name yet, is on its way into it.
TEST_F(VideoJobs, NoJobsFailureRemovesTheFolderThatAVideoStillArrivingGoesInto)
{
    // No more than the video server's threads, so that every request is answered at once.
    constexpr int JOBS = 8;
    std::mutex mutex;
    std::condition_variable changed;
    int failed = 0;
    m_sinks.entry_ended = [&](const feedgrab::EntryEnded &ended) {
        if (ended.result != EntryResult::Failed)
            return;
        {
            const std::lock_guard lock(mutex);
            ++failed;
        }
        changed.notify_all();
    };
    const fs::path downloads = m_options->working_dir / "Downloads";
    feedgrab::VideoJobs jobs(JOBS, log());
    json feeds = json::array();
    for (int i = 1; i < JOBS; ++i)
        feeds.push_back(feed_entry("Ann Lee", "f" + std::to_string(i), m_videos.server.url("/forbidden")));
    feeds.push_back(feed_entry("Ann Lee", "held", m_videos.server.url("/held")));
    jobs.handle_page(feeds, m_run);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, PATIENCE, [&] { return failed == JOBS - 1; }));
    }
    EXPECT_TRUE(fs::is_directory(downloads / "Ann Lee"));
    m_videos.released = true;
    jobs.settle(m_run);
    jobs.end_run();
    jobs.flush();
    EXPECT_EQ(m_run.saved, 1);
    EXPECT_EQ(m_run.failed, JOBS - 1);
    EXPECT_THAT(testsupport::files_below(downloads), testing::ElementsAre("Ann Lee/008_captionofheld_held.mp4"));
    EXPECT_EQ(testsupport::read_file(downloads / "Ann Lee/008_captionofheld_held.mp4"), "held video");
    const std::vector<std::string> seen = lines();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)),
              JOBS - 1);
}

} // namespace

// ---- the jobs of a profile's run, with the command line's choices

namespace {

using feedgrab_test::page_body;
using feedgrab_test::STOPPED_RUN_ENDS_WITHIN;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::files_below;
using testsupport::HeldFiles;
using testsupport::read_file;
using testsupport::write_file;

class JobsRun : public feedgrab_test::ProfileRun {};

// The lookup's videos are fetched ahead; one that the download's first page no longer shows in its
// place is never saved, and the one shown there is fetched for it.
TEST_F(JobsRun, EveryJobResumesTheTlsSessionOfTheLookup)
{
    // The videos come from the service's own server, where the lookup has made its connection before
    // any job starts.
    mock.server.get("/v/(.*)", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("video " + req.matches[1].str(), "video/mp4");
    });
    mock.start(); // its port goes into the entries
    json entries = json::array();
    for (int i = 1; i <= 8; ++i) {
        const std::string id = "p" + std::to_string(i);
        entries.push_back(feed_entry("Ann Lee", id, mock.server.url("/v/" + id)));
    }
    mock.pages[""] = page_body(entries, "no_more");
    // Its lock, which every request takes before its handler reads the pages, hands them over.
    mock.server.clear_requests();
    options.jobs = 4;

    EXPECT_TRUE(whole(run())) << testing::PrintToString(lines());
    EXPECT_EQ(files_below(downloads()).size(), 8U);
    EXPECT_EQ(read_file(downloads() / "Ann Lee/008_captionofp8_p8.mp4"), "video p8");
    SSL_CTX *tls = dynamic_cast<httplib::SSLServer &>(mock.server.raw()).ssl_context();
    const long full = SSL_CTX_sess_accept_good(tls) - SSL_CTX_sess_hits(tls);
    // Each client on its own makes a full handshake, the lookup's and each job's: fewer show that jobs
    // resumed a session that another client began.
    EXPECT_GE(full, 1);
    EXPECT_LT(full, 1 + options.jobs) << SSL_CTX_sess_accept_good(tls) << " handshakes, " << SSL_CTX_sess_hits(tls)
                                      << " resumed";
}

// The download takes the lookup's first page as it was: a first page that would read otherwise now
// is not asked for again, and each video fetched ahead is the one saved.
TEST_F(JobsRun, TheDownloadTakesTheLookupsFirstPageWithoutAskingAgain)
{
    mock.first_reply = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.pages[""] = page_body(json::array({entry("p3"), entry("p2")}), "no_more");
    mock.start();
    options.jobs = 4;

    EXPECT_TRUE(whole(run()));
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"), videos.body_of("p1"));
    EXPECT_THAT(steps(),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    EXPECT_EQ(videos.server.requests_to("/v/p1").size(), 1U);
    EXPECT_EQ(videos.server.requests_to("/v/p2").size(), 1U);
    EXPECT_TRUE(videos.server.requests_to("/v/p3").empty());
}

TEST_F(JobsRun, AStopCancelsEveryJobAtOnce)
{
    write_file(downloads() / "Ann Lee/003_captionofs3_s3.mp4", "an earlier complete video");
    json stalled = json::array();
    for (const char *id : {"s2", "s3", "s4", "s5"})
        stalled.push_back(entry(id, "/stall/4096"));
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(stalled, "no_more");
    mock.start();
    options.jobs = 4;

    const auto stop = std::make_shared<feedgrab::StopSource>();
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    ASSERT_TRUE(ombriva_test::wait_until([&] { return videos.server.requests_to("/stall/4096").size() == 4; }));
    stop->request(feedgrab::StopWhy::User);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_TRUE(stopped(status.get()));
    // Each job that was under way has logged its entry, then the run says that it stopped.
    EXPECT_THAT(steps(),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "Start downloading2Page data", "002captionofs2 2views 1people like",
                            "003captionofs3 2views 1people like", "004captionofs4 2views 1people like",
                            "005captionofs5 2views 1people like", "Download Stop"));
    EXPECT_THAT(warnings(), IsEmpty());
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/003_captionofs3_s3.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/003_captionofs3_s3.mp4"), "an earlier complete video");
}

// One long video early in a feed: the walk goes on only a few pages past its page until it is in.
TEST_F(JobsRun, ALongVideoHoldsTheWalkAFewPagesAheadOfIt)
{
    constexpr int PAGES = 8;
    std::vector<std::string> expected{"Get Profile\""};
    std::vector<std::string> all_cursors{""};
    int number = 0;
    for (int page = 1; page <= PAGES; ++page) {
        json feeds = json::array();
        expected.push_back("Start downloading" + std::to_string(page) + "Page data");
        std::vector<std::string> ids{"p" + std::to_string(page)};
        if (page == 1)
            ids.insert(ids.begin(), "long");
        for (const std::string &id : ids) {
            feeds.push_back(id == "long" ? entry(id, "/held") : entry(id));
            const std::string num = std::to_string(++number);
            expected.push_back(std::string(3 - num.size(), '0') + num + "captionof" + id + " 2views 1people like");
            expected.emplace_back("Download Completed");
        }
        const std::string next = page == PAGES ? "no_more" : "c" + std::to_string(page + 1);
        mock.pages[page == 1 ? "" : "c" + std::to_string(page)] = page_body(feeds, next);
        if (page < PAGES)
            all_cursors.push_back(next);
    }
    expected.emplace_back("All Downloads Completed");
    mock.start();
    options.jobs = 4;

    auto status = std::async(std::launch::async, [&] { return run(); });
    // The walk has handed over the fifth page once its video is in: four pages past the long video's.
    const bool handed =
        ombriva_test::wait_until([&] { return fs::exists(downloads() / "Ann Lee/006_captionofp5_p5.mp4"); });
    const std::vector<std::string> cursors = mock.requested_cursors();
    videos.released = true;
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_TRUE(whole(status.get()));
    ASSERT_TRUE(handed);
    EXPECT_THAT(cursors, ElementsAre("", "c2", "c3", "c4", "c5"));
    EXPECT_THAT(mock.requested_cursors(), testing::ElementsAreArray(all_cursors));
    EXPECT_THAT(steps(), testing::ElementsAreArray(expected));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionoflong_long.mp4"), "held video");
}

// Sixty entries over three pages into a new author's folder with sixteen jobs: every good video is saved and
// every failure gives its own reason; a run whose every video failed leaves no folder behind.
TEST_F(JobsRun, SixteenJobsIntoANewFolderSaveEveryGoodVideoAndLeaveNoEmptyFolder)
{
    struct Case {
        const char *name;
        int every; // each entry whose number this divides fails
    };
    const Case cases[] = {{"a 403 among good videos every third entry", 3}, {"every video fails", 1}};
    const std::string error_line = "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT);
    mock.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> saved;
        int failing = 0;
        for (const int page : {0, 1, 2}) {
            json feeds = json::array();
            for (int i = page * 20 + 1; i <= page * 20 + 20; ++i) {
                const std::string id = std::string("p").append(std::to_string(i));
                const bool fails = i % c.every == 0;
                failing += fails ? 1 : 0;
                feeds.push_back(entry(id, fails ? "/forbidden" : ""));
                if (!fails)
                    saved.push_back("Ann Lee/" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "_captionof" +
                                    id + "_" + id + ".mp4");
            }
            mock.pages[page == 0 ? "" : "c" + std::to_string(page)] =
                page_body(feeds, page == 2 ? "no_more" : "c" + std::to_string(page + 1));
        }
        options.jobs = feedgrab::MAX_JOBS;
        fs::remove_all(downloads());
        EXPECT_TRUE(some_failed(run()));
        EXPECT_THAT(files_below(downloads()), testing::ElementsAreArray(saved));
        EXPECT_THAT(warnings(), testing::ElementsAreArray(std::vector<std::string>(failing, error_line)));
        if (saved.empty()) {
            EXPECT_FALSE(fs::exists(downloads())) << "the folders the run made go";
        }
    }
}

// Sixteen jobs give what one gives: a feed into a new author's folder with a video that comes three
// times, one that changes on the server between its attempts and a refused video every third entry
// leaves the same files, each byte for byte one version of its video, the same lines and the same counts.
TEST_F(JobsRun, SixteenJobsGiveTheFilesLinesAndCountsOfOne)
{
    options.skip_existing = true;
    options.retry.retries = 2;
    options.retry.first_delay = std::chrono::milliseconds(1);
    struct Outcome {
        bool walked_to_end = false;
        int failed = 0;
        std::vector<std::string> out;
        std::vector<std::string> err;
        std::vector<std::string> files;
    };
    const auto round = [&](int jobs) {
        feedgrab_test::VideoServer server;
        server.start();
        std::map<std::string, std::string> served; // by video ID
        json pages[2] = {json::array(), json::array()};
        for (int i = 1; i <= 40; ++i) {
            std::string id = std::string("v").append(std::to_string(i));
            std::string path = "/v/" + id;
            if (i % 3 == 0) {
                path = "/forbidden";
            } else if (i == 5 || i == 17 || i == 28) {
                id = "dup";
                path = "/v/dup";
            } else if (i == 8) {
                id = "chg";
                path = "/changed/strong/chg";
            }
            served[id] =
                id == "chg" ? feedgrab_test::VideoServer::changed_body("strong", "chg", 2) : server.body_of(id);
            pages[i <= 20 ? 0 : 1].push_back(feed_entry("New Author", id, server.server.url(path)));
        }
        feedgrab_test::ProfileMock feed;
        feed.pages[""] = page_body(pages[0], "c2");
        feed.pages["c2"] = page_body(pages[1], "no_more");
        feed.start();
        service = &feed;
        fs::remove_all(downloads());
        options.jobs = jobs;
        Outcome outcome;
        const feedgrab::ProfileOutcome ended = run();
        outcome.walked_to_end = walked(ended);
        outcome.failed = ended.download ? ended.download->failed : -1;
        outcome.out = steps();
        // A retry's wait is drawn afresh each time.
        for (const std::string &line : warnings())
            outcome.err.push_back(std::regex_replace(line, std::regex(" in [0-9.]+ s: "), " in _ s: "));
        outcome.files = files_below(downloads());
        for (const std::string &file : outcome.files) {
            const std::string id = file.substr(file.rfind('_') + 1, file.size() - file.rfind('_') - 5);
            EXPECT_EQ(read_file(downloads() / file), served[id]) << file;
        }
        feed.server.stop();
        server.server.stop();
        service = &mock;
        return outcome;
    };

    const Outcome one = round(1);
    const Outcome sixteen = round(feedgrab::MAX_JOBS);
    // Some entries failed: the command line's status 1.
    EXPECT_TRUE(one.walked_to_end);
    EXPECT_GT(one.failed, 0);
    EXPECT_EQ(sixteen.walked_to_end, one.walked_to_end);
    EXPECT_EQ(sixteen.failed, one.failed);
    EXPECT_EQ(sixteen.out, one.out);
    EXPECT_EQ(sixteen.err, one.err);
    EXPECT_EQ(sixteen.files, one.files);
    // 13 refused, the video that comes three times saved once and skipped twice.
    EXPECT_EQ(one.files.size(), 40U - 13U - 2U);
    EXPECT_THAT(one.out, testing::Contains("017captionofdup skipped, already saved as 005_captionofdup_dup.mp4"));
    EXPECT_THAT(one.err, testing::Contains(testing::HasSubstr("the video changed on the server")));
}

// What killed runs left in a folder the run writes into goes, whatever video it was of; a live run's file stays.
TEST_F(JobsRun, ARunRemovesTheTemporaryFilesThatDeadRunsLeftInItsFoldersAndNoLiveOnes)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    options.jobs = 4;
    const fs::path folder = downloads() / "Ann Lee";
    const fs::path outside = options.working_dir / "elsewhere.txt";
    write_file(outside, "IMPORTANT DATA");
    // A whole video that a kill left on its way into place, its entry, and files of other runs' names.
    for (const char *dead : {"009_captionofold_old.mp4.part", "009_captionofold_old.mp4.json.part",
                             "005_captionofx_x.mp4.3.part", "001_captionofp1_p1.mp4.json.15.part"})
        write_file(folder / dead, "a killed run's");
    fs::create_symlink(outside, folder / "004_captionofl_l.mp4.part");
    write_file(folder / "notes.partial", "not a temporary name");
    const HeldFiles live({folder / "007_captionofz_z.mp4.part"});

    EXPECT_TRUE(whole(run()));
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4",
                            "Ann Lee/007_captionofz_z.mp4.part", "Ann Lee/notes.partial"));
    EXPECT_EQ(read_file(folder / "007_captionofz_z.mp4.part"), "a live run's");
    EXPECT_EQ(read_file(outside), "IMPORTANT DATA");
}

// 40 entries over two pages, the 27th of them refused by the video server.
class FortyEntries : public JobsRun {
protected:
    static constexpr int FAILING = 27;

    void SetUp() override
    {
        JobsRun::SetUp();
        for (const int page : {0, 1}) {
            json feeds = json::array();
            for (int i = page * 20 + 1; i <= page * 20 + 20; ++i) {
                const std::string id = std::string("p").append(std::to_string(i));
                // The first entry of each page is the largest, so that those after it end first.
                feeds.push_back(i == FAILING  ? entry(id, "/forbidden")
                                : i % 20 == 1 ? entry(id, "/big/" + std::to_string(3 << 20))
                                              : entry(id));
            }
            mock.pages[page == 0 ? "" : "c2"] = page_body(feeds, page == 0 ? "c2" : "no_more");
        }
        mock.start();
    }

    // The log of the run, its ordinary lines and its error lines as they came.
    static std::vector<std::string> expected_log()
    {
        std::vector<std::string> lines{"Get Profile\""};
        for (int i = 1; i <= 40; ++i) {
            if (i % 20 == 1)
                lines.push_back("Start downloading" + std::to_string(i / 20 + 1) + "Page data");
            const std::string number = (i < 10 ? "00" : "0") + std::to_string(i);
            lines.push_back(number + "captionofp" + std::to_string(i) + " 2views 1people like");
            lines.push_back(i == FAILING ? "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)
                                         : "Download Completed");
        }
        lines.emplace_back("All Downloads Completed");
        return lines;
    }
};

TEST_F(FortyEntries, TheLogOfEightJobsReadsLikeThatOfOneAndEveryFileIsWholeUnderItsFeedNumber)
{
    std::vector<std::string> step_lines = expected_log();
    const std::string error_line = "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT);
    std::erase(step_lines, error_line);
    const std::string big = feedgrab_test::VideoServer::big_body(std::size_t{3} << 20);
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        EXPECT_TRUE(some_failed(run()));
        EXPECT_THAT(steps(), testing::ElementsAreArray(step_lines));
        EXPECT_THAT(warnings(), ElementsAre(error_line));

        std::vector<std::string> names;
        for (int i = 1; i <= 40; ++i) {
            if (i == FAILING)
                continue;
            const std::string id = std::string("p").append(std::to_string(i));
            const std::string name = (i < 10 ? "00" : "0") + std::to_string(i) + "_captionof" + id + "_" + id + ".mp4";
            names.push_back("Ann Lee/" + name);
            const std::string body = read_file(downloads() / "Ann Lee" / name);
            if (i % 20 == 1)
                EXPECT_TRUE(body == big) << name << " holds " << body.size() << " bytes";
            else
                EXPECT_EQ(body, videos.body_of(id)) << name;
        }
        EXPECT_THAT(files_below(downloads()), testing::ElementsAreArray(names));
        fs::remove_all(downloads());
    }
}

TEST_F(FortyEntries, TheErrorLineOfEightJobsIsInItsFeedPlace)
{
    options.jobs = 8;
    EXPECT_TRUE(some_failed(run()));
    // The ordinary lines and the error line, as one stream shows them.
    EXPECT_THAT(lines(), testing::ElementsAreArray(expected_log()));
}

} // namespace
