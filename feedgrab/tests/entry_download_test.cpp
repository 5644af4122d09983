/*
 * Feeds pages of entries to download_page against loopback servers and checks the log lines, the
 * files and the requests that result. VideoDownload prepares a DownloadRun whose log, stop and
 * working directory the tests control. The run's entry count and video client carry over from one
 * page to the next, so a test that starts afresh resets them itself. Simulated goes through whole
 * profile runs instead, with jobs, an archive and skipping, where no video may be fetched and no
 * file written.
 */
#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/video_file.h"
#include "feedgrab/feed_reply.h"

#include "case_names.h"
#include "feed_entry_json.h"
#include "profile_run.h"
#include "small_device.h"
#include "test_files.h"
#include "video_server.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using feedgrab::DownloadRun;
using feedgrab::PathRules;
using feedgrab_test::page_body;
using feedgrab_test::SmallDevice;
using feedgrab_test::video_entry;
using nlohmann::json;
using testsupport::files_below;
using testsupport::LoopbackServer;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string HINT = feedgrab::FAILURE_HINT;

// A feed entry spoiled in one way, and the description its "Error:" line gives.
struct SpoiledEntry {
    const char *what;
    // Changes a good entry in place, so each case differs from a valid entry in just the member it
    // touches.
    std::function<void(json &)> spoil;
    // Compared in full between "Error:" and HINT, so a change of wording in the download code has
    // to be made here too.
    std::string description;
};

// The servers of the video files: besides those of VideoServer, redirects and drops.
class VideoDownload : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Across origins: the redirect goes to the plain-HTTP server.
        m_server.get(R"(/hop/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
            res.set_redirect(m_other.url("/v/" + std::string(req.matches[1])), 302);
        });
        // Stays on the same origin and gives just a path, so the client has to resolve it against
        // the address it asked for.
        m_server.get(R"(/again/([\w.-]+))", [](const httplib::Request &req, httplib::Response &res) {
            res.set_redirect("/v/" + std::string(req.matches[1]), 301);
        });
        m_server.get("/to-ftp", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("ftp://127.0.0.1:21/video.mp4", 302);
        });
        m_server.get("/drop", [](const httplib::Request &, httplib::Response &res) {
            // The reply promises 100000 bytes. The first call writes 1000 of them, and the next,
            // at offset 1000, returns false and ends the connection.
            res.set_content_provider(100000, "video/mp4", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset > 0)
                    return false; // the connection closes with most of the body missing
                return sink.write(std::string(1000, 'x').data(), 1000);
            });
        });
        m_server.start();
        m_other.get(R"(/v/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
            res.set_content(video_body(req.matches[1]), "video/mp4");
        });
        m_other.start();

        m_run.log = [this](const std::string &line, feedgrab::LineKind) {
            // The stop tests run download_page on a thread of their own, so lines can arrive from
            // a thread other than the one that reads them.
            std::lock_guard lock(m_log_mutex);
            m_log.push_back(line);
        };
        m_run.stop = stop_after(feedgrab::STOP_GRACE);
        m_run.options = std::make_shared<feedgrab::DownloadOptions>(feedgrab::DownloadOptions{.working_dir = work()});
        // The video server's certificate is signed by a throwaway authority that no system store
        // knows. Without this file its fetches fail, as UntrustedCertificateIsAFailedEntry shows.
        m_run.client_options.ca_file = testsupport::throwaway_tls().ca_file;
        // download_page prints this number and leaves it as it is; moving it on from page to page
        // is up to the caller.
        m_run.page_number = 1;
    }

    std::string video_body(const std::string &name) const { return m_videos.body_of(name); }

    // The run's stop, asked as the window asks it: m_status turned false.
    std::shared_ptr<feedgrab::StopSource> stop_after(std::chrono::milliseconds grace)
    {
        return std::make_shared<feedgrab::StopSource>(
            feedgrab::StopSource::Inputs{.status_download = &m_status, .grace = grace});
    }

    fs::path work() const { return fs::path(m_dir.path().toStdString()); }
    fs::path downloads() const { return work() / "Downloads"; }

    // Returns a copy made under the lock, so the caller can index and compare it freely.
    std::vector<std::string> log()
    {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

    // A fresh log of one page: an entry captioned caption and spoiled by c, then a good one.
    std::vector<std::string> log_of_spoiled_then_good(const SpoiledEntry &c, const std::string &caption)
    {
        // Cleared without the lock, so no run may be under way when this is called.
        m_log.clear();
        // Starts the numbering again, so the spoiled entry is number 1 and the good one number 2
        // in each case.
        m_run.entry_count = 0;
        json bad = video_entry("A", caption, m_server.url("/v/bad"), "b");
        c.spoil(bad);
        feedgrab::download_page(json::array({bad, video_entry("A", "good", m_server.url("/v/good"), "g")}), m_run);
        return log();
    }

    QTemporaryDir m_dir;
    feedgrab_test::VideoServer m_videos;
    // A reference into m_videos, which therefore has to be declared first; the same goes for
    // m_release and m_version.
    LoopbackServer &m_server = m_videos.server;
    LoopbackServer m_other{LoopbackServer::Scheme::Http};
    // Declared before m_run, whose stop source holds a pointer to it, so it is still there when
    // the run is destroyed.
    std::atomic<bool> m_status{true};
    std::atomic<bool> &m_release = m_videos.released;
    std::atomic<int> &m_version = m_videos.version;
    DownloadRun m_run;
    std::mutex m_log_mutex;
    std::vector<std::string> m_log;
};

TEST_F(VideoDownload, PageLogsEachEntryAndSavesItsVideoInTheAuthorFolder)
{
    // The three entries take the three ways to a file: directly, by a redirect on the same server,
    // and by one to the other server. They also vary the counts. The likes come before the views
    // in the arguments but after them in the log, so 7 and "15" give "15views 7people like". Text
    // is logged as it stands and a null count as "None".
    const json feeds = json::array({
        video_entry("Alice", "Sunny day: beach", m_server.url("/v/first"), "3x1"),
        video_entry("Alice", "second", m_server.url("/again/second"), "3x2", "1.2\xE4\xB8\x87", nullptr),
        video_entry("Alice", "third", m_server.url("/hop/third"), "3x3", 7, "15"),
    });
    feedgrab::download_page(feeds, m_run);

    // Blanks and the colon of "Sunny day: beach" are dropped in the log line and in the file name
    // alike.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Start downloading1Page data",
                         "001Sunnydaybeach 2views 1people like",
                         "Download Completed",
                         "002second Noneviews 1.2\xE4\xB8\x87people like",
                         "Download Completed",
                         "003third 15views 7people like",
                         "Download Completed",
                     }));
    EXPECT_EQ(files_below(downloads()),
              (std::vector<std::string>{"Alice/001_Sunnydaybeach_3x1.mp4", "Alice/002_second_3x2.mp4",
                                        "Alice/003_third_3x3.mp4"}));
    EXPECT_EQ(read_file(downloads() / "Alice" / "001_Sunnydaybeach_3x1.mp4"), "video first v1");
    EXPECT_EQ(read_file(downloads() / "Alice" / "002_second_3x2.mp4"), "video second v1");
    EXPECT_EQ(read_file(downloads() / "Alice" / "003_third_3x3.mp4"), "video third v1");
    EXPECT_EQ(m_run.entry_count, 3);
}

// The counts of a reply as the service wrote them, read as a run reads a page.
TEST_F(VideoDownload, CountsPastWhatADoubleHoldsAreLoggedWithTheirDigitsAsTheyCame)
{
    struct Case {
        // Raw JSON tokens and not json values, since a value built in the test could already have
        // lost digits.
        std::string views;
        std::string likes;
        std::string line;
    };
    // A 1 and 399 zeros, that is 1e399, while a double ends near 1.8e308.
    const std::string digits400 = "1" + std::string(399, '0');
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and
    // -9223372036854775809 is one less than a signed one holds. Read as doubles, both would lose
    // their last digits. The last case shows that ordinary numbers take the same path.
    const std::vector<Case> cases = {
        {"18446744073709551616", "-9223372036854775809",
         "001c 18446744073709551616views -9223372036854775809people like"},
        {"1e400", digits400, "001c 1e400views " + digits400 + "people like"},
        {"12", "1.5", "001c 12views 1.5people like"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.views);
        m_log.clear();
        m_run.entry_count = 0;
        // The two marks hold the places of the counts, so the real tokens can be put into the
        // finished text of the reply, past the json library's own number types.
        json entry = video_entry("A", "c", m_server.url("/v/x"), "1", "likes mark", "views mark");
        std::string body = feedgrab_test::page_body(json::array({entry}), "no_more");
        // 12 is the length of "views mark" with its two quotes, and of "likes mark" too. The
        // quotes have to go as well, or the count would arrive as text. A mark that is not found
        // makes replace throw.
        body.replace(body.find("\"views mark\""), 12, c.views);
        body.replace(body.find("\"likes mark\""), 12, c.likes);
        std::string error;
        // Goes through parse_reply and read_feed_page, because the digits have to survive the
        // parsing as well as the logging.
        const std::optional<json> reply = feedgrab::parse_reply(body, error);
        ASSERT_TRUE(reply) << error;
        const feedgrab::FeedPage page = feedgrab::read_feed_page(*reply);
        ASSERT_EQ(page.kind, feedgrab::FeedPage::Kind::Entries);
        feedgrab::download_page(*page.feeds, m_run);
        EXPECT_EQ(log(), (std::vector<std::string>{"Start downloading1Page data", c.line, "Download Completed"}));
    }
}

TEST_F(VideoDownload, VideoFetchCarriesNoSessionHeadersOrCookies)
{
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/v/plain"), "1")}), m_run);
    const auto requests = m_server.requests_to("/v/plain");
    ASSERT_EQ(requests.size(), 1u);
    // User-Agent is among them, so the request names no agent at all, not even the HTTP library's
    // default.
    for (const char *name : {"Cookie", "Referer", "Origin", "User-Agent", "content-type"})
        EXPECT_TRUE(requests[0].header_values(name).empty()) << name;
}

TEST_F(VideoDownload, LargeVideoIsStreamedWhole)
{
    // 24 MiB, or 25165824 bytes.
    const size_t size = 24u << 20;
    feedgrab::download_page(json::array({video_entry("A", "big", m_server.url("/big/" + std::to_string(size)), "b")}),
                            m_run);
    const fs::path file = downloads() / "A" / "001_big_b.mp4";
    // Asserted before the content is indexed, so a short file ends the test here and not in a read
    // past the end.
    ASSERT_EQ(fs::file_size(file), size);
    const std::string content = read_file(file);
    // The byte at position i is expected to be i % 251. As 251 is odd, a lost or repeated block of
    // a power-of-two size would shift the pattern. The last position, 25165823, must hold 61, and
    // position 65537, just past the first 64 KiB, must hold 26.
    EXPECT_EQ(content[size - 1], static_cast<char>((size - 1) % 251));
    EXPECT_EQ(content[65537], static_cast<char>(65537 % 251));
}

TEST_F(VideoDownload, NumberingGoesOnAcrossPagesAndAfterAFailedEntry)
{
    feedgrab::download_page(json::array({video_entry("A", "one", m_server.url("/v/one"), "1"),
                                         video_entry("A", "two", m_server.url("/forbidden"), "2")}),
                            m_run);
    m_run.page_number = 2;
    // entry_count stands at 2 although one video was saved, so this entry becomes 003 and the
    // failed one leaves a gap.
    feedgrab::download_page(json::array({video_entry("A", "three", m_server.url("/v/three"), "3")}), m_run);

    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Start downloading1Page data",
                         "001one 2views 1people like",
                         "Download Completed",
                         "002two 2views 1people like",
                         "Error:HTTP status 403" + HINT,
                         "Start downloading2Page data",
                         "003three 2views 1people like",
                         "Download Completed",
                     }));
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/001_one_1.mp4", "A/003_three_3.mp4"}));
    EXPECT_EQ(m_run.entry_count, 3);
}

// The window's way: each entry that meets a full disk logs its own line, which names its video, and the
// run goes on.
TEST_F(VideoDownload, AFullDiskGivesEachEntryAnErrorLineThatNamesItsVideo)
{
    // Stands in for a full disk as long as the object lives: writes to the video files meet
    // ENOSPC.
    const SmallDevice device(0);
    feedgrab::download_page(json::array({video_entry("A", "one", m_server.url("/v/one"), "1"),
                                         video_entry("A", "two", m_server.url("/v/two"), "2")}),
                            m_run);
    // The reason is taken from the error category, so the expected line follows the platform's own
    // wording.
    const std::string full = ": " + std::generic_category().message(ENOSPC) + HINT;
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Start downloading1Page data",
                         "001one 2views 1people like",
                         "Error:could not write " + (downloads() / "A" / "001_one_1.mp4").string() + full,
                         "002two 2views 1people like",
                         "Error:could not write " + (downloads() / "A" / "002_two_2.mp4").string() + full,
                     }));
    // A full disk counts as a failure of the entry and does not end the run: the second video is
    // still asked for, which the request count below confirms.
    EXPECT_EQ(m_run.failed, 2);
    EXPECT_FALSE(m_run.stopped);
    EXPECT_EQ(m_server.requests().size(), 2U);
}

TEST_F(VideoDownload, ForbiddenReplyLeavesNoFile)
{
    feedgrab::download_page(json::array({video_entry("Nobody", "x", m_server.url("/forbidden"), "9")}), m_run);
    EXPECT_EQ(log().back(), "Error:HTTP status 403" + HINT);
    // At this point just the absence of files is required; folders made for the video may remain
    // until remove_empty_made is called.
    EXPECT_TRUE(files_below(work()).empty());
    // The folders made for the video go once the run ends.
    m_run.folders->remove_empty_made();
    EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(VideoDownload, AnEmptyVideoIsAFailedEntryAndLeavesNoFile)
{
    feedgrab::download_page(json::array({video_entry("A", "a", m_server.url("/empty/chunked/a"), "1"),
                                         video_entry("A", "b", m_server.url("/empty/zero/b"), "2"),
                                         video_entry("A", "c", m_server.url("/v/c"), "3")}),
                            m_run);
    // The failure has a message of its own, since no HTTP error status gives it away. If it went
    // unnoticed, an empty file would pass for a saved video.
    const std::string empty = "Error:the server sent no bytes of the video" + HINT;
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Start downloading1Page data",
                         "001a 2views 1people like",
                         empty,
                         "002b 2views 1people like",
                         empty,
                         "003c 2views 1people like",
                         "Download Completed",
                     }));
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/003_c_3.mp4"}));
    // No retries: one request each.
    EXPECT_EQ(m_videos.requests_for("/empty/chunked/a"), 1);
    EXPECT_EQ(m_videos.requests_for("/empty/zero/b"), 1);
}

TEST_F(VideoDownload, EntryWithoutAMemberLogsOnlyTheErrorAndTheNextEntryDownloads)
{
    // These faults are found before the entry's line is logged, so no "001" line appears. The
    // number is used up all the same, and the good entry is 002. Missing counts fail an entry too,
    // although they serve the log line and not the file.
    const std::vector<SpoiledEntry> cases = {
        {"no author", [](json &e) { e.erase("author"); }, "the entry has no author"},
        {"null author", [](json &e) { e["author"] = nullptr; }, "the author is null"},
        {"author without name", [](json &e) { e["author"].erase("name"); }, "the author has no name"},
        {"author not an object", [](json &e) { e["author"] = "Alice"; }, "the author has no name"},
        {"name not text", [](json &e) { e["author"]["name"] = 42; }, "the author's name is not text"},
        {"no photo", [](json &e) { e.erase("photo"); }, "the entry has no photo"},
        {"no caption", [](json &e) { e["photo"].erase("caption"); }, "the photo has no caption"},
        {"no photoUrl", [](json &e) { e["photo"].erase("photoUrl"); }, "the photo has no photoUrl"},
        {"no id", [](json &e) { e["photo"].erase("id"); }, "the photo has no id"},
        {"no likeCount", [](json &e) { e["photo"].erase("likeCount"); }, "the photo has no likeCount"},
        {"no viewCount", [](json &e) { e["photo"].erase("viewCount"); }, "the photo has no viewCount"},
        {"caption not text", [](json &e) { e["photo"]["caption"] = 5; }, "the photo's caption is not text"},
        {"entry not an object", [](json &e) { e = json::array(); }, "the entry has no author"},
    };
    for (const SpoiledEntry &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(log_of_spoiled_then_good(c, "bad"),
                  (std::vector<std::string>{"Start downloading1Page data", "Error:" + c.description + HINT,
                                            "002good 2views 1people like", "Download Completed"}));
    }
    // Each round saves the good video under the same name again, so one file remains after all the
    // cases.
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/002_good_g.mp4"}));
    EXPECT_TRUE(m_server.requests_to("/v/bad").empty());
}

TEST_F(VideoDownload, AnIdOrAddressThatIsNotTextLogsTheEntryThenItsError)
{
    // Unlike a missing member, an id or address of the wrong type comes to light after the entry's
    // line is logged, so "001badone" stands before the error.
    const std::vector<SpoiledEntry> cases = {
        {"photoUrl null", [](json &e) { e["photo"]["photoUrl"] = nullptr; }, "the photo's photoUrl is not text"},
        {"photoUrl a number", [](json &e) { e["photo"]["photoUrl"] = 5; }, "the photo's photoUrl is not text"},
        {"id a number", [](json &e) { e["photo"]["id"] = 7; }, "the photo's id is not text"},
        {"id an object",
         [](json &e) {
             e["photo"]["id"] = json::object({{"v", 1}});
         },
         "the photo's id is not text"},
        // The file name is built from the id before the address is fetched.
        {"both", [](json &e) { e["photo"]["id"] = e["photo"]["photoUrl"] = nullptr; }, "the photo's id is not text"},
    };
    for (const SpoiledEntry &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(log_of_spoiled_then_good(c, "bad one"),
                  (std::vector<std::string>{"Start downloading1Page data", "001badone 2views 1people like",
                                            "Error:" + c.description + HINT, "002good 2views 1people like",
                                            "Download Completed"}));
    }
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/002_good_g.mp4"}));
    EXPECT_TRUE(m_server.requests_to("/v/bad").empty());
}

TEST_F(VideoDownload, AddressOfAnotherSchemeIsAFailedEntry)
{
    for (const std::string url : {"ftp://127.0.0.1/v/x", "file:///etc/hostname", "127.0.0.1/v/x", ""}) {
        SCOPED_TRACE(url);
        m_log.clear();
        m_run.entry_count = 0;
        feedgrab::download_page(json::array({video_entry("A", "c", url, "1")}), m_run);
        // The page line, the entry line and the error. The size is asserted because the checks
        // below index into the log.
        ASSERT_EQ(log().size(), 3u);
        EXPECT_EQ(log()[1], "001c 2views 1people like");
        EXPECT_EQ(log()[2], "Error:the video address " + url + " is not http or https" + HINT);
    }
    EXPECT_TRUE(files_below(work()).empty());
}

TEST_F(VideoDownload, RedirectToAnotherSchemeIsAFailedEntry)
{
    // The first address is a good one, so the scheme has to be checked again after the redirect.
    // Just the start of the error line is compared, not its reason.
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/to-ftp"), "1")}), m_run);
    ASSERT_EQ(log().size(), 3u);
    EXPECT_TRUE(log()[2].starts_with("Error:")) << log()[2];
    EXPECT_TRUE(files_below(work()).empty());
}

TEST_F(VideoDownload, UntrustedCertificateIsAFailedEntry)
{
    // The client now has no authority that vouches for the server's certificate.
    m_run.client_options.ca_file.clear();
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/v/x"), "1")}), m_run);
    ASSERT_EQ(log().size(), 3u);
    EXPECT_TRUE(log()[2].starts_with("Error:")) << log()[2];
    EXPECT_TRUE(log()[2].ends_with(HINT));
    EXPECT_TRUE(files_below(work()).empty());
    // The TLS handshake fails before a request can be sent, so the server records none.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(VideoDownload, StalledFetchKeepsTheEarlierVideoAndLeavesNoPartialFile)
{
    // Exactly the name that the entry below gets: number 001, caption c, id 1. The failed fetch is
    // therefore aimed at an existing file.
    const fs::path earlier = downloads() / "A" / "001_c_1.mp4";
    write_file(earlier, "earlier complete video");
    // Shortened so that the stall is noticed after a second.
    m_run.video_limits.stall_time = std::chrono::seconds(1);
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/stall/7"), "1")}), m_run);

    ASSERT_EQ(log().size(), 3u);
    EXPECT_TRUE(log()[2].starts_with("Error:")) << log()[2];
    EXPECT_TRUE(log()[2].ends_with(HINT));
    EXPECT_EQ(read_file(earlier), "earlier complete video");
    // The listing shows both that the old file is still there and that no ".part" file was left
    // beside it.
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/001_c_1.mp4"}));
}

TEST_F(VideoDownload, ConnectionDroppedMidBodyLeavesNoVideoUnderItsFinalName)
{
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/drop"), "1"),
                                         video_entry("A", "d", m_server.url("/v/next"), "2")}),
                            m_run);
    const auto lines = log();
    // In order: the page, entry 001, its error, entry 002 and its completion. The indexes below
    // rely on this.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[2].starts_with("Error:")) << lines[2];
    EXPECT_EQ(lines[4], "Download Completed");
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/002_d_2.mp4"}));
}

TEST_F(VideoDownload, StopDuringAFetchSavesThatVideoThenStops)
{
    const json feeds = json::array({video_entry("A", "held", m_server.url("/held"), "1"),
                                    video_entry("A", "next", m_server.url("/v/next"), "2"),
                                    video_entry("A", "last", m_server.url("/v/last"), "3")});
    // download_page returns only when the page is done, so it needs a thread of its own while the
    // test asks for the stop.
    std::thread worker([&] { feedgrab::download_page(feeds, m_run); });
    ASSERT_TRUE(m_server.wait_for_requests(1));
    // The stop has to be set before the reply is released. The other way round, the run could
    // finish the held video and begin the next one before it saw the stop.
    m_status = false;
    m_release = true;
    worker.join();

    EXPECT_EQ(log(), (std::vector<std::string>{"Start downloading1Page data", "001held 2views 1people like",
                                               "Download Completed", "Download Stop"}));
    EXPECT_EQ(read_file(downloads() / "A" / "001_held_1.mp4"), "held video");
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/001_held_1.mp4"}));
    EXPECT_EQ(m_server.requests().size(), 1u);
    // The second entry had already taken its number when the stop was seen, so the count is 2 with
    // a single video fetched.
    EXPECT_EQ(m_run.entry_count, 2);
}

TEST_F(VideoDownload, StopDuringTheLastFetchOfAPageEndsWithoutDownloadStop)
{
    std::thread worker(
        [&] { feedgrab::download_page(json::array({video_entry("A", "held", m_server.url("/held"), "1")}), m_run); });
    ASSERT_TRUE(m_server.wait_for_requests(1));
    m_status = false;
    m_release = true;
    worker.join();
    // A stop during a fetch that still completes is noticed when the next entry comes up. Here
    // there is none, so download_page ends without the line.
    EXPECT_EQ(log(), (std::vector<std::string>{"Start downloading1Page data", "001held 2views 1people like",
                                               "Download Completed"}));
}

// A video that drips in just above the stall floor would hold a stopped run for hours.
TEST_F(VideoDownload, AVideoStillArrivingAGraceAfterStopIsCancelledUnsavedAndTheRunStops)
{
    m_run.stop = stop_after(std::chrono::milliseconds(200));
    // The cancelled fetch itself ends the run, so "Download Stop" must appear even for the last
    // entry of a page, unlike after a last video that was completed.
    for (const bool last_of_the_page : {true, false}) {
        SCOPED_TRACE(last_of_the_page ? "the page's last entry" : "an entry before others");
        m_log.clear();
        // Requests of the round before would satisfy wait_for_requests at once, and the stop could
        // then come before the fetch.
        m_server.clear_requests();
        // Both rounds share one StopSource that watches this flag, so it has to be raised again,
        // and the run's own stopped mark taken back.
        m_status = true;
        m_run.stopped = false;
        m_run.entry_count = 0;
        json feeds = json::array({video_entry("A", "drip", m_server.url("/drip/1000"), "1")});
        if (!last_of_the_page)
            feeds.push_back(video_entry("A", "next", m_server.url("/v/next"), "2"));
        std::thread worker([&] { feedgrab::download_page(feeds, m_run); });
        // Kept and asserted after the join: a fatal assertion here would leave the function with
        // the thread still joinable, and its destructor would then end the whole program.
        const bool arrived = m_server.wait_for_requests(1);
        m_status = false;
        worker.join();
        ASSERT_TRUE(arrived);
        m_run.folders->remove_empty_made(); // the run's end

        EXPECT_EQ(log(), (std::vector<std::string>{"Start downloading1Page data", "001drip 2views 1people like",
                                                   "Download Stop"}));
        EXPECT_EQ(m_server.requests().size(), 1u);
        EXPECT_FALSE(fs::exists(downloads())) << "nothing of the video, nor the folders made for it";
        // A video cancelled by the stop counts as neither saved nor failed.
        EXPECT_EQ(m_run.saved + m_run.failed, 0);
    }
}

TEST_F(VideoDownload, StoppedRunFetchesNothing)
{
    m_status = false;
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/v/x"), "1")}), m_run);
    // The stop is seen before the entry's line is logged, so no "001" line appears, and no folder
    // is made either.
    EXPECT_EQ(log(), (std::vector<std::string>{"Start downloading1Page data", "Download Stop"}));
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(VideoDownload, DownloadingAgainReplacesTheVideosAndLeftoverPartialFiles)
{
    const json feeds = json::array(
        {video_entry("A", "one", m_server.url("/v/one"), "1"), video_entry("A", "two", m_server.url("/v/two"), "2")});
    feedgrab::download_page(feeds, m_run);
    // What a process ended mid-fetch leaves behind.
    write_file(downloads() / "A" / "002_two_2.mp4.part", "cut off");

    m_version = 2;
    // The copy keeps the log, the stop and the options. With the count back at 0 and no client it
    // behaves like a second run, and the entries get their old file names again.
    DownloadRun again = m_run;
    again.entry_count = 0;
    again.video_client.reset();
    feedgrab::download_page(feeds, again);

    // The leftover ".part" file is gone too, and the contents below show that the second run wrote
    // both videos anew.
    EXPECT_EQ(files_below(downloads()), (std::vector<std::string>{"A/001_one_1.mp4", "A/002_two_2.mp4"}));
    EXPECT_EQ(read_file(downloads() / "A" / "001_one_1.mp4"), "video one v2");
    EXPECT_EQ(read_file(downloads() / "A" / "002_two_2.mp4"), "video two v2");
}

#ifndef _WIN32
// What killed runs left in the folder goes before the first video of the run is fetched into it, whatever
// video it was of; a file that a live run holds locked stays, and a link is removed, never followed.
TEST_F(VideoDownload, TheFirstVideoIntoAFolderRemovesWhatDeadRunsLeftThereAndNoLiveRunsFile)
{
    const fs::path folder = downloads() / "A";
    write_file(work() / "elsewhere.txt", "IMPORTANT DATA");
    // Three shapes of temporary name: that of a video, that of its json file, and one with a
    // number before ".part". None belongs to the entry fetched below.
    for (const char *dead : {"009_old_9.mp4.part", "009_old_9.mp4.json.part", "005_x_5.mp4.3.part"})
        write_file(folder / dead, "a killed run's");
    fs::create_symlink(work() / "elsewhere.txt", folder / "004_l_4.mp4.part");
    // Ends in ".partial" and not in ".part", so the clean-up has to leave it alone.
    write_file(folder / "notes.partial", "not a temporary name");
    write_file(folder / "007_z_7.mp4.part", "a live run's");
    // A flock lock belongs to the open file, so it also stands in the way of another open of the
    // same file within this process. That lets the test play the live run itself.
    const int live = ::open((folder / "007_z_7.mp4.part").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    feedgrab::download_page(json::array({video_entry("A", "one", m_server.url("/v/one"), "1")}), m_run);
    ::close(live);
    EXPECT_EQ(log().back(), "Download Completed");
    // Listed from work() so that the link's target is included: the link has gone and the file it
    // pointed to remains.
    EXPECT_EQ(files_below(work()),
              (std::vector<std::string>{"Downloads/A/001_one_1.mp4", "Downloads/A/007_z_7.mp4.part",
                                        "Downloads/A/notes.partial", "elsewhere.txt"}));
    EXPECT_EQ(read_file(work() / "elsewhere.txt"), "IMPORTANT DATA");
}
#endif

TEST_F(VideoDownload, VideoClientIsKeptForTheWholeRun)
{
    feedgrab::download_page(json::array({video_entry("A", "one", m_server.url("/v/one"), "1")}), m_run);
    // This copy keeps the first client alive, so a new client could not be given the same address
    // and pass the comparison below.
    const auto client = m_run.video_client;
    ASSERT_NE(client, nullptr);
    m_run.page_number = 2;
    feedgrab::download_page(json::array({video_entry("A", "two", m_server.url("/v/two"), "2")}), m_run);
    EXPECT_EQ(m_run.video_client, client);
}

TEST_F(VideoDownload, NamelessAuthorsShareTheUnknownUserFolder)
{
    // An empty name, a null one and one with nothing but a separator all leave no usable folder
    // name. A null name is accepted here, while a number in its place is an error. The numbering
    // keeps the three files apart in the shared folder.
    feedgrab::download_page(json::array({video_entry("", "a", m_server.url("/v/a"), "1"),
                                         video_entry(nullptr, "b", m_server.url("/v/b"), "2"),
                                         video_entry("/", "c", m_server.url("/v/c"), "3")}),
                            m_run);
    EXPECT_EQ(
        files_below(downloads()),
        (std::vector<std::string>{"unknown user/001_a_1.mp4", "unknown user/002_b_2.mp4", "unknown user/003_c_3.mp4"}));
}

TEST_F(VideoDownload, HostileNamesStayInsideDownloads)
{
    struct Case {
        json author;
        std::string id;
        // Set for each case and not taken from the platform, so the Windows rules are checked on
        // other systems too.
        PathRules rules;
        std::string expected;
    };
    // Separators are dropped and dots kept: "../../outside" becomes the single folder name
    // "....outside". A folder named ".." would lead upwards, so it becomes "unknown user", while
    // the same text as an id is harmless in the middle of "002_c_...mp4". The Windows rules also
    // drop the colon and the bar, and the blank and dot at the end of "Star .". The count is not
    // reset, so the numbers run from 001 to 006.
    const std::vector<Case> cases = {
        {"../../outside", "../../x", PathRules::Posix, "....outside/001_c_....x.mp4"},
        {"..", "..", PathRules::Posix, "unknown user/002_c_...mp4"},
        {"C:x", "1", PathRules::Windows, "Cx/003_c_1.mp4"},
        {"a|b", "2", PathRules::Windows, "ab/004_c_2.mp4"},
        {"Star .", "3", PathRules::Windows, "Star/005_c_3.mp4"},
        {"C:\\Windows", "C:\\x", PathRules::Windows, "CWindows/006_c_Cx.mp4"},
    };
    for (const Case &c : cases) {
        m_run.rules = c.rules;
        feedgrab::download_page(json::array({video_entry(c.author, "c", m_server.url("/v/x"), c.id)}), m_run);
        EXPECT_EQ(log().back(), "Download Completed") << c.author.dump();
    }
    std::vector<std::string> expected;
    expected.reserve(cases.size());
    for (const Case &c : cases)
        expected.push_back("Downloads/" + c.expected);
    // Sorted to match the order in which files_below lists the files.
    std::sort(expected.begin(), expected.end());
    // Listed from work() and not from downloads(), so a file that landed beside Downloads would
    // show up.
    EXPECT_EQ(files_below(work()), expected);
}

TEST_F(VideoDownload, FolderThatCannotBeMadeIsAFailedEntry)
{
    // A plain file takes the name of the folder, so making the folder has to fail.
    write_file(downloads(), "a file where the folder should be");
    feedgrab::download_page(json::array({video_entry("A", "c", m_server.url("/v/x"), "1")}), m_run);
    ASSERT_EQ(log().size(), 3u);
    EXPECT_TRUE(log()[2].starts_with("Error:could not make the folder ")) << log()[2];
    EXPECT_TRUE(log()[2].ends_with(HINT));
}

} // namespace

// ---- a simulated run: each entry judged as a real run would judge it, nothing fetched, nothing written

namespace {

class Simulated : public feedgrab_test::ProfileRun {};

// The archive, skip_existing and max_downloads apply; no video is asked for, no folder made, no file
// written or removed, and the archive gains no line.
TEST_F(Simulated, TellsWhereEachVideoWouldGoAndWritesNothing)
{
    // p1 is new, held is on disk under another number and caption, and archived stands in the
    // archive. p2 on the second page is then the second video to save, which reaches
    // max_downloads, so p3 and p4 are not logged at all.
    mock.first_reply = page_body(json::array({entry("p1"), entry("held"), entry("archived")}), "c2");
    mock.pages[""] = mock.first_reply;
    mock.pages["c2"] = page_body(json::array({entry("p2"), entry("p3"), entry("p4")}), "no_more");
    mock.start();
    const fs::path root = options.working_dir;
    // The expected steps are the same for one job and for eight, so their order must not depend on
    // the number of jobs. Each round gets a working directory of its own.
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        const fs::path folder = downloads() / "Ann Lee";
        // Matched by the id at the end of its name; the number 007 and the caption differ from
        // what this run would give it.
        write_file(folder / "007_old_held.mp4", "a saved video");
        // Belongs to p2, which the run would save, so it is the part file most likely to be
        // touched if the simulation did real work.
        write_file(folder / "p2.resume.part", "a kept part");
        // Written before the archive is opened, so that its one entry is in place by then.
        write_file(options.working_dir / "archive.txt", "archived\n");
        options.archive = opened_archive(options.working_dir / "archive.txt");
        options.skip_existing = true;
        options.write_info = true;
        options.simulate = true;
        options.max_downloads = 2;
        // Taken after the whole setup, so any difference later comes from the run.
        const std::vector<std::string> before = files_below(options.working_dir);
        videos.server.clear_requests();
        const feedgrab::ProfileOutcome outcome = run();
        EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
        ASSERT_TRUE(outcome.download.has_value());
        // In a simulated run saved counts the videos that would be saved, here p1 and p2, and
        // max_downloads is measured against it.
        EXPECT_EQ(outcome.download->saved, 2);
        EXPECT_EQ(outcome.download->skipped, 2);
        EXPECT_TRUE(videos.server.requests().empty());
        EXPECT_EQ(files_below(options.working_dir), before);
        EXPECT_EQ(read_file(options.working_dir / "archive.txt"), "archived\n");
        // The listing above compares names, so the contents that a run might change are read
        // separately.
        EXPECT_EQ(read_file(folder / "p2.resume.part"), "a kept part");
        EXPECT_EQ(testing::PrintToString(steps()),
                  testing::PrintToString(std::vector<std::string>{
                      "Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                      "Would be saved as " + (folder / "001_captionofp1_p1.mp4").string(),
                      "002captionofheld skipped, already saved as 007_old_held.mp4",
                      "003captionofarchived skipped, already in the archive", "Start downloading2Page data",
                      "004captionofp2 2views 1people like",
                      "Would be saved as " + (folder / "004_captionofp2_p2.mp4").string(),
                      "The run saved 2 videos, as many as it may save: it ends"}));
    }
}

// A video that comes twice is skipped the second time, as a real run that saved it the first time skips it, over
// the pages and whatever the jobs.
TEST_F(Simulated, AVideoThatComesTwiceWouldBeSavedOnce)
{
    mock.pages[""] = page_body(json::array({entry("d"), entry("n1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("d"), entry("p3")}), "no_more");
    mock.start();
    options.simulate = true;
    const fs::path root = options.working_dir;
    // The repeat has to be recognised in both ways of skipping, although the simulation puts
    // neither a file on disk nor a line into the archive. The run must remember for itself what it
    // would have saved.
    for (const bool archive : {false, true}) {
        for (const int jobs : {1, 8}) {
            SCOPED_TRACE(testing::Message() << jobs << (archive ? " with the archive" : " skipping existing"));
            options.jobs = jobs;
            options.working_dir = root / (std::to_string(jobs) + (archive ? "a" : "s"));
            options.skip_existing = !archive;
            if (archive)
                options.archive = opened_archive(root / (std::to_string(jobs) + ".archive"));
            const feedgrab::ProfileOutcome outcome = run();
            EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
            ASSERT_TRUE(outcome.download.has_value());
            // d, n1 and p3 would be saved, and the second d is skipped but still takes number 003.
            EXPECT_EQ(outcome.download->saved, 3);
            EXPECT_EQ(outcome.download->skipped, 1);
            // Without the archive, the message names the file that the first d would have been
            // given, though no such file exists.
            EXPECT_THAT(steps(), testing::Contains(archive ? "003captionofd skipped, already in the archive"
                                                           : "003captionofd skipped, already saved as "
                                                             "001_captionofd_d.mp4"));
            EXPECT_FALSE(fs::exists(options.working_dir));
            EXPECT_FALSE(fs::exists(root / (std::to_string(jobs) + ".archive")));
        }
    }
}

// In a folder that does not exist yet, a simulated run makes none.
TEST_F(Simulated, MakesNoFolder)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    // Here the working directory itself does not exist, so not even the parent of Downloads may be
    // made.
    options.working_dir /= "missing";
    options.simulate = true;
    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_FALSE(fs::exists(options.working_dir));
    EXPECT_TRUE(videos.server.requests().empty());
}

} // namespace
