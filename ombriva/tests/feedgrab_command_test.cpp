// ombriva feedgrab in-process against the service stand-in and a video server, in a folder
// of the test's own.

#include "feedgrab_command.h"

#include "feed_reply.h"
#include "feed_walk.h"
#include "plain_text.h"
#include "profile_mock.h"
#include "test_files.h"
#include "video_server.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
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
    write_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4", "an earlier complete video");
    mock.pages[""] = page_body(json::array({entry("p1", "/stall/4096"), entry("p2")}), "no_more");
    mock.start();
    options.jobs = 1;

    Stop stop;
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The video is on its way once its temporary file holds some of it.
    ASSERT_TRUE(videos.server.wait_for_requests(1));
    ASSERT_TRUE(ombriva_test::wait_until(
        [&] { return testsupport::size_of_file_open_in(::getpid(), downloads() / "Ann Lee").value_or(0) > 0; }));
    stop.request(2);
    ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(status.get(), 130);
    // It says that it stopped: no failure, and no completion.
    EXPECT_THAT(messages(out.str()), ElementsAre("Get Profile\"", "Start downloading1Page data",
                                                 "001captionofp1 2views 1people like", "Download Stop"));
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/001_captionofp1_p1.mp4"));
    EXPECT_EQ(read_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4"), "an earlier complete video");
    EXPECT_EQ(videos.server.requests().size(), 1U);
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
