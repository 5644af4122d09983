// ombriva feedgrab in-process against the service stand-in and a video server, in a folder
// of the test's own.

#include "feedgrab_command.h"

#include "feed_reply.h"
#include "feed_walk.h"
#include "part_file.h"
#include "plain_text.h"
#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>

#include <unistd.h>

using feedgrab_test::feed_entry;
using feedgrab_test::page_body;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace ombriva {
namespace {

// A stopped run ends long before this: the stalled videos it stops would hold it until the server stops.
constexpr std::chrono::seconds STOPPED_RUN_ENDS_WITHIN{30};

// The messages of stdout without their time stamps; every line must carry one.
std::vector<std::string> messages(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    const std::regex stamped("([0-2][0-9]:[0-5][0-9]:[0-5][0-9]) (.*)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
        lines.push_back(match.size() == 3 ? match[2].str() : line);
    }
    return lines;
}

class FeedgrabCommand : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        videos.start();
        options.profile_ids = {"3xprofile"};
        options.device_id = "web_did";
        options.dir = fs::path(work.path().toStdString());
    }

    void TearDown() override
    {
        videos.server.stop();
        mock.server.stop();
    }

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
        return run_feedgrab(options, console, stop);
    }

    int run()
    {
        Stop no_stop;
        return run(no_stop);
    }

    fs::path downloads() const { return options.dir / "Downloads"; }

    QTemporaryDir work;
    feedgrab_test::ProfileMock mock;
    const feedgrab_test::ProfileMock *service = &mock; // started before a run
    std::chrono::milliseconds timeout{2000};
    bool terminal = false;
    bool quiet = false;
    feedgrab_test::VideoServer videos;
    FeedgrabOptions options;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(FeedgrabCommand, SavesEveryVideoOfEveryPageAndExitsWithZero)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();

    EXPECT_EQ(run(), 0);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4",
                            "Ann Lee/003_captionofp3_p3.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/003_captionofp3_p3.mp4"), videos.body_of("p3"));
    // The lookup's page, then the walk from the first page again, as in the window.
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "", "c2"));
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 2U);
    const auto graphql = mock.server.requests_to("/graphql");
    ASSERT_FALSE(graphql.empty());
    EXPECT_EQ(graphql.front().header("Cookie"), "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_did");
    EXPECT_EQ(graphql.front().header("Referer"), mock.server.origin() + "/profile/3xprofile");
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "Start downloading2Page data", "003captionofp3 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
    EXPECT_EQ(err.str(), "");
}

// The lookup's videos are fetched ahead; one that the download's first page no longer shows in its
// place is never saved, and the one shown there is fetched for it.
TEST_F(FeedgrabCommand, AVideoFetchedAheadThatTheFirstPageNoLongerShowsIsNotSaved)
{
    mock.first_reply = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.pages[""] = page_body(json::array({entry("p3"), entry("p2")}), "no_more");
    mock.start();
    options.jobs = 4;

    EXPECT_EQ(run(), 0);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp3_p3.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp3_p3.mp4"), videos.body_of("p3"));
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp3 2views 1people like",
                            "Download Completed", "002captionofp2 2views 1people like", "Download Completed",
                            "All Downloads Completed"));
    // The second entry stayed in its place: its video, fetched ahead, is the one saved.
    EXPECT_EQ(videos.server.requests_to("/v/p2").size(), 1U);
}

TEST_F(FeedgrabCommand, AFailedVideoGivesOneAndTheOthersAreSaved)
{
    mock.pages[""] = page_body(json::array({entry("p1", "/forbidden"), entry("p2")}), "no_more");
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/002_captionofp2_p2.mp4"));
    // The error on stderr with its time, the log's other lines on stdout.
    EXPECT_THAT(messages(err.str()), ElementsAre("Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)));
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "002captionofp2 2views 1people like", "Download Completed", "All Downloads Completed"));
}

TEST_F(FeedgrabCommand, QuietPrintsErrorsOnly)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    quiet = true;
    terminal = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), ""); // not even the progress line
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));

    mock.pages[""] = page_body(json::array({entry("p3", "/forbidden")}), "no_more");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(messages(err.str()), ElementsAre("Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT)));
}

TEST_F(FeedgrabCommand, ControlCharactersFromTheServiceAreShownNotObeyed)
{
    mock.pages[""] = page_body(
        json::array({feedgrab_test::video_entry("Ann", "clear\x1b[2J\rbell\x07", videos.server.url("/v/p1"), "p1"),
                     feedgrab_test::video_entry("Ann", "c", "ftp://\x1b]0;title\x07", "p2")}),
        "no_more");
    mock.start();
    EXPECT_EQ(run(), 1);
    EXPECT_THAT(messages(out.str()), testing::Contains("001clear\\x1b[2J\\x0dbell\\x07 2views 1people like"));
    EXPECT_THAT(messages(err.str()),
                ElementsAre("Error:the video address ftp://\\x1b]0;title\\x07 is not http or https" +
                            std::string(feedgrab::FAILURE_HINT)));
    EXPECT_EQ(out.str().find_first_of("\x1b\r\x07"), std::string::npos);
    EXPECT_EQ(err.str().find_first_of("\x1b\r\x07"), std::string::npos);
}

TEST_F(FeedgrabCommand, AServiceThatCannotBeReadGivesThree)
{
    struct Case {
        const char *name;
        std::string first_page;
        std::chrono::milliseconds hold;
        std::string last_message;
    };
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
        service = &refusing;
        timeout = std::chrono::milliseconds(500);
        EXPECT_EQ(run(), 3);
        EXPECT_THAT(files_below(downloads()), IsEmpty());
        EXPECT_THAT(err.str(), HasSubstr(" " + c.last_message + "\n"));
        EXPECT_THAT(messages(out.str()), ElementsAre("Get Profile\""));
        refusing.server.stop();
    }
}

TEST_F(FeedgrabCommand, ACursorHandedBackAgainEndsTheWalkWithOne)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p2")}), "c2");
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_THAT(messages(err.str()), ElementsAre(feedgrab::REPEATED_CURSOR_LINE));
}

TEST_F(FeedgrabCommand, ACursorThatIsNoTextSavesThatPageThenEndsTheWalkWithOne)
{
    json page = json::parse(page_body(json::array({entry("p1"), entry("p2")}), "c2"));
    page["data"]["visionProfilePhotoList"]["pcursor"] = nullptr;
    mock.pages[""] = page.dump();
    mock.start();

    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_EQ(messages(err.str()).back(), feedgrab::CURSOR_NOT_TEXT_LINE);
}

TEST_F(FeedgrabCommand, OnATerminalTheProgressLineNamesTheVideoItsSizeAndTheVideosDone)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    terminal = true;
    options.jobs = 1;
    EXPECT_EQ(run(), 0);
    const std::string drawn = err.str();
    EXPECT_THAT(drawn, HasSubstr("\r\x1b[Kvideo 1: "));
    EXPECT_THAT(drawn, HasSubstr("\r\x1b[Kvideo 2: "));
    EXPECT_THAT(drawn, HasSubstr(", 1 done"));
    EXPECT_THAT(drawn, testing::EndsWith("\r\x1b[K")); // nothing is left drawn
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST_F(FeedgrabCommand, SkipExistingFetchesOnlyTheNewEntryAfterTheFeedGainedOne)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    ASSERT_EQ(run(), 0);
    videos.server.clear_requests();

    // The author posted again: every entry moved one place down.
    mock.pages[""] = page_body(json::array({entry("p0"), entry("p1"), entry("p2")}), "no_more");
    options.skip_existing = true;
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp0_p0.mp4", "Ann Lee/001_captionofp1_p1.mp4",
                            "Ann Lee/002_captionofp2_p2.mp4"));
    ASSERT_EQ(videos.server.requests().size(), 1U);
    EXPECT_EQ(videos.server.requests().front().path, "/v/p0");
    const std::vector<std::string> lines = messages(out.str());
    EXPECT_THAT(lines, testing::Contains("002captionofp1 skipped, already saved as 001_captionofp1_p1.mp4"));
    EXPECT_THAT(lines, testing::Contains("003captionofp2 skipped, already saved as 002_captionofp2_p2.mp4"));

    // Without the option the same feed is fetched whole again, under the new numbers.
    options.skip_existing = false;
    EXPECT_EQ(run(), 0);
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
    options.skip_existing = true;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"), videos.body_of("p1"));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("skipped")));
}

TEST_F(FeedgrabCommand, AStopSignalMidVideoEndsAtOnceAndLeavesNoCutFile)
{
    // The stalled video is on the second page, so that its request comes only once the first page was
    // handled: the lookup's page is fetched ahead.
    write_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4", "an earlier complete video");
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p2", "/stall/4096")}), "no_more");
    mock.start();
    options.jobs = 1;

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The video is on its way once its temporary file holds some of it.
    ASSERT_TRUE(ombriva_test::wait_until([&] { return !videos.server.requests_to("/stall/4096").empty(); }));
    ASSERT_TRUE(ombriva_test::wait_until(
        [&] { return testsupport::size_of_file_open_in(::getpid(), downloads() / "Ann Lee").value_or(0) > 0; }));
    stop.request(2);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    // It says that it stopped: no failure, and no completion.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "Start downloading2Page data", "002captionofp2 2views 1people like",
                            "Download Stop"));
    EXPECT_EQ(err.str(), "");
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/002_captionofp2_p2.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4"), "an earlier complete video");
    EXPECT_EQ(videos.server.requests().size(), 2U);
}

TEST_F(FeedgrabCommand, AStopCancelsEveryJobAtOnce)
{
    write_file(downloads() / "Ann Lee/003_captionofs3_s3.mp4", "an earlier complete video");
    json stalled = json::array();
    for (const char *id : {"s2", "s3", "s4", "s5"})
        stalled.push_back(entry(id, "/stall/4096"));
    mock.pages[""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages["c2"] = page_body(stalled, "no_more");
    mock.start();
    options.jobs = 4;

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    ASSERT_TRUE(ombriva_test::wait_until([&] { return videos.server.requests_to("/stall/4096").size() == 4; }));
    stop.request(15);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_EQ(status.get(), 128 + 15);
    // Each job that was under way has logged its entry, then the run says that it stopped.
    EXPECT_THAT(messages(out.str()),
                ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofp1 2views 1people like",
                            "Download Completed", "Start downloading2Page data", "002captionofs2 2views 1people like",
                            "003captionofs3 2views 1people like", "004captionofs4 2views 1people like",
                            "005captionofs5 2views 1people like", "Download Stop"));
    EXPECT_EQ(err.str(), "");
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/003_captionofs3_s3.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/003_captionofs3_s3.mp4"), "an earlier complete video");
}

TEST_F(FeedgrabCommand, AStopEndsARunOfSeveralProfilesWithTheTableSoFar)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("p1")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("p2", "/stall/4096")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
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
    EXPECT_THAT(out.str(), testing::EndsWith(" Download Stop\n"
                                             "profile  author folder  saved  skipped  failed  result\n"
                                             "3xann    Ann Lee            1        0       0  stopped\n"));
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("3xbob")));
    EXPECT_TRUE(videos.server.requests_to("/v/b1").empty());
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
    options.skip_existing = true;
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
            fs::remove_all(downloads());
            options.jobs = jobs;
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(err.str(), "");
            EXPECT_THAT(files_below(downloads()),
                        ElementsAre("Ann Lee/001_captionofdup_dup.mp4", "Ann Lee/002_captionofx_x.mp4"));
            const std::string table = out.str().substr(out.str().find("\nprofile ") + 1);
            EXPECT_EQ(table, "profile  author folder  saved  skipped  failed  result\n"
                             "3xann    Ann Lee            2        1       0  done\n"
                             "3xbob    Ann Lee            0        3       0  done\n");
            const std::vector<std::string> lines = messages(out.str().substr(0, out.str().size() - table.size()));
            EXPECT_THAT(lines, testing::Contains("003captionofdup skipped, already saved as 001_captionofdup_dup.mp4"));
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
    FullFolder(fs::path folder, std::function<void()> on_full)
    {
        feedgrab::set_write_fault([folder = std::move(folder), on_full = std::move(on_full),
                                   first = true](const fs::path &file, std::size_t) mutable {
            if (file.parent_path() != folder)
                return 0;
            if (std::exchange(first, false))
                on_full();
            return ENOSPC;
        });
    }
    ~FullFolder() { feedgrab::set_write_fault({}); }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;
};

// A full disk ends the run of every profile at once, with one line that names the folder, status 1,
// and no request after it.
TEST_F(FeedgrabCommand, AFullDiskEndsTheRunWithOneLineAndAsksForNothingMore)
{
    const auto full_entry = [this](const std::string &id) {
        return feed_entry("Full", id, videos.server.url("/v/" + id));
    };
    mock.pages_of["3xann"][""] =
        page_body(json::array({entry("a1"), full_entry("f2"), entry("a3"), entry("a4")}), "c2");
    mock.pages_of["3xann"]["c2"] = page_body(json::array({entry("a5")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({entry("b1")}), "no_more");
    mock.start();
    options.profile_ids = {"3xann", "3xbob"};
    const std::string full_line = "The disk is full: no more room in " + (downloads() / "Full").string() +
                                  " (No space left on device); the run stops";

    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(downloads());
        mock.server.clear_requests();
        videos.server.clear_requests();
        options.jobs = jobs;
        std::size_t asked_when_full = 0;
        std::size_t videos_when_full = 0;
        {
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
        EXPECT_TRUE(videos.server.requests_to("/v/b1").empty());
        EXPECT_THAT(files_below(downloads()), testing::Each(testing::StartsWith("Ann Lee/")));
        if (jobs == 1) {
            // One at a time: the video before it is saved, the ones after it and the next page never
            // asked for (the walk waits while more than one entry waits for the job).
            EXPECT_THAT(mock.requested_cursors(), ElementsAre("", ""));
            EXPECT_THAT(messages(out.str().substr(0, out.str().find("\nprofile ") + 1)),
                        ElementsAre("Profile 3xann (1 of 2)", "Get Profile\"", "Start downloading1Page data",
                                    "001captionofa1 2views 1people like", "Download Completed",
                                    "002captionoff2 2views 1people like"));
            EXPECT_THAT(out.str(), testing::EndsWith("\n3xann    Ann Lee            1        0       1  failed\n"));
            EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/001_captionofa1_a1.mp4"));
            EXPECT_EQ(mock.server.requests().size(), asked_when_full);
            EXPECT_EQ(videos.server.requests().size(), videos_when_full);
        }
    }
}

// 40 entries over two pages, the 27th of them refused by the video server.
class FeedgrabJobs : public FeedgrabCommand {
protected:
    static constexpr int FAILING = 27;

    void SetUp() override
    {
        FeedgrabCommand::SetUp();
        for (const int page : {0, 1}) {
            json feeds = json::array();
            for (int i = page * 20 + 1; i <= page * 20 + 20; ++i) {
                const std::string id = "p" + std::to_string(i);
                // The first entry of each page is the largest, so that those after it end first.
                feeds.push_back(i == FAILING  ? entry(id, "/forbidden")
                                : i % 20 == 1 ? entry(id, "/big/" + std::to_string(3 << 20))
                                              : entry(id));
            }
            mock.pages[page == 0 ? "" : "c2"] = page_body(feeds, page == 0 ? "c2" : "no_more");
        }
        mock.start();
    }

    // The log of the run, stdout's lines and stderr's as they came, without the time stamps.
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

TEST_F(FeedgrabJobs, TheLogOfEightJobsReadsLikeThatOfOneAndEveryFileIsWholeUnderItsFeedNumber)
{
    std::vector<std::string> stdout_lines = expected_log();
    const std::string error_line = "Error:HTTP status 403" + std::string(feedgrab::FAILURE_HINT);
    std::erase(stdout_lines, error_line);
    const std::string big = feedgrab_test::VideoServer::big_body(std::size_t{3} << 20);
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        EXPECT_EQ(run(), 1);
        EXPECT_THAT(messages(out.str()), testing::ElementsAreArray(stdout_lines));
        EXPECT_THAT(messages(err.str()), ElementsAre(error_line));

        std::vector<std::string> names;
        for (int i = 1; i <= 40; ++i) {
            if (i == FAILING)
                continue;
            const std::string id = "p" + std::to_string(i);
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

TEST_F(FeedgrabJobs, TheErrorLineOfEightJobsIsInItsFeedPlace)
{
    options.jobs = 8;
    out.str("");
    Console both(out, out, false, false);
    options.service = service->config(timeout);
    Stop no_stop;
    EXPECT_EQ(run_feedgrab(options, both, no_stop), 1);
    EXPECT_THAT(messages(out.str()), testing::ElementsAreArray(expected_log()));
}

TEST_F(FeedgrabCommand, TheRetriesOfAVideoAreWarningsOnStderrAndQuietHidesThem)
{
    mock.start();
    options.retry.first_delay = std::chrono::milliseconds(1);
    struct Case {
        const char *name;
        int retries;
        bool quiet;
        int status;
        std::vector<std::string> err;
    };
    const std::string busy = "HTTP status 503";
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
        options.retry.retries = c.retries;
        quiet = c.quiet;
        EXPECT_EQ(run(), c.status);
        EXPECT_THAT(messages(err.str()), testing::ElementsAreArray(c.err));
        if (c.quiet)
            EXPECT_EQ(out.str(), "");
        else
            EXPECT_THAT(out.str(), testing::Not(HasSubstr("Retry")));
        if (c.status == 0) {
            EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"),
                      feedgrab_test::VideoServer::fault_body(path.substr(8)));
            EXPECT_EQ(videos.requests_for(path), 3);
        } else {
            EXPECT_THAT(files_below(downloads()), IsEmpty());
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
    const std::string second = feed_entry("Ann Lee", "p2", videos.server.url("/v/p2")).dump(2);
    const std::string failing = feed_entry("Ann Lee", "p3", videos.server.url("/forbidden")).dump();
    mock.pages[""] = R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":[)" + first + ",\n" + second + " , " +
                     failing + R"(],"pcursor":"no_more"}}})";
    mock.start();
    options.write_info = true;
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(downloads());
        options.jobs = jobs;
        EXPECT_EQ(run(), 1);
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/001_captionofp1_p1.mp4.json",
                                "Ann Lee/002_captionofp2_p2.mp4", "Ann Lee/002_captionofp2_p2.mp4.json"));
        EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4.json"), first + "\n");
        EXPECT_EQ(read_file(downloads() / "Ann Lee/002_captionofp2_p2.mp4.json"), second + "\n");
    }
}

TEST_F(FeedgrabCommand, WriteInfoLeavesNoEntryBesideAVideoThatCouldNotBePutInPlace)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    options.write_info = true;
    // A folder where the video goes: its entry is in place, then the video cannot be.
    fs::create_directories(downloads() / "Ann Lee/001_captionofp1_p1.mp4/inside");
    EXPECT_EQ(run(), 1);
    EXPECT_THAT(files_below(downloads()), IsEmpty());
    EXPECT_THAT(messages(err.str()), testing::Contains(testing::StartsWith("Error:")));
}

TEST_F(FeedgrabCommand, SeveralProfilesOneAfterTheOtherEndWithATableAndTheWorstStatus)
{
    mock.pages_of["3xann"][""] = page_body(json::array({entry("a1"), entry("a2")}), "no_more");
    mock.pages_of["3xbob"][""] = page_body(json::array({feed_entry("Bob", "b1", videos.server.url("/v/b1")),
                                                        feed_entry("Bob", "b2", videos.server.url("/forbidden")),
                                                        feed_entry("Bob", "b3", videos.server.url("/v/b3"))}),
                                           "no_more");
    mock.pages_of["3xnobody"][""] = page_body(json::array(), "no_more");
    mock.start();
    write_file(downloads() / "Bob/007_old_b3.mp4", "saved before");
    options.skip_existing = true;

    const fs::path list = options.dir / "profiles.txt";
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
        fs::remove_all(downloads() / "Ann Lee");
        mock.server.clear_requests();
        std::istringstream typed(c.stdin_text);
        std::streambuf *const kept = std::cin.rdbuf(typed.rdbuf());
        const Parsed<FeedgrabOptions> parsed = parse_feedgrab(c.words + QStringList{"--did", "web_did"});
        std::cin.rdbuf(kept);
        ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
        options.profile_ids = std::get<FeedgrabOptions>(parsed).profile_ids;
        ASSERT_THAT(options.profile_ids, ElementsAre("3xann", "3xbob", "3xnobody"));

        EXPECT_EQ(run(), 3);
        const std::vector<std::string> lines = messages(out.str().substr(0, out.str().find("\nprofile ") + 1));
        EXPECT_THAT(lines, testing::IsSupersetOf(
                               {"Profile 3xann (1 of 3)", "Profile 3xbob (2 of 3)", "Profile 3xnobody (3 of 3)"}));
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
            asked.push_back(json::parse(request.body)["variables"]["userId"].get<std::string>());
        }
        EXPECT_THAT(asked, ElementsAre("3xann", "3xann", "3xbob", "3xbob", "3xnobody"));
        fs::remove(downloads() / "Bob/001_captionofb1_b1.mp4");
    }
}

TEST(FeedgrabWords, ABatchLineThatIsNoProfileIdIsAMistakeThatNamesTheLine)
{
    const auto listed = batch_profiles("# list\n3xann\n\n 3x\x1b[2Jbob\n", "'list.txt'");
    ASSERT_TRUE(std::holds_alternative<Finished>(listed));
    EXPECT_EQ(std::get<Finished>(listed).err, "ombriva feedgrab: line 4 of 'list.txt' '3x\\x1b[2Jbob' holds a control "
                                              "character (see 'ombriva feedgrab --help')\n");
    EXPECT_EQ(std::get<Finished>(listed).status, 2);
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
    EXPECT_THAT(std::get<FeedgrabOptions>(parsed).profile_ids, ElementsAre("3xdan", "3xann", "3xbob", "3xcid"));
}

TEST(FeedgrabWords, TheDirIsTheSystemsBytesAndMayBeMissing)
{
    const QTemporaryDir work;
    const std::string base = work.path().toStdString();
    fs::create_directory(base + "/\xfe");
    for (const std::string &dir : {base + "/\xfe", base + "/missing/below"}) {
        SCOPED_TRACE(dir);
        const Parsed<FeedgrabOptions> parsed =
            parse_feedgrab({QStringLiteral("3xprofile"), QStringLiteral("--did"), QStringLiteral("d1"),
                            QStringLiteral("--dir"), word_from_system(dir)});
        ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(parsed)) << std::get<Finished>(parsed).err;
        EXPECT_EQ(std::get<FeedgrabOptions>(parsed).dir, fs::path(dir));
    }
    // Qt's own clean-up cannot name it.
    fs::remove(base + "/\xfe");
}

} // namespace
} // namespace ombriva
