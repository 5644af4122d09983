// The jobs that fetch a feed's videos several at once: the hooks they call, and the faults that end
// their run, against the video server.

#include "piece_fetch.h"
#include "video_jobs.h"
#include "video_pieces.h"

#include "feed_entry_json.h"
#include "test_files.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
