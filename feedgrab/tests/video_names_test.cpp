#include "feedgrab/download/video_names.h"

#include "feed_entry_json.h"
#include "feedgrab/download/cover_file.h"
#include "feedgrab/download/kept_part.h"
#include "feedgrab/entry_date.h"
#include "profile_run.h"
#include "test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace fs = std::filesystem;
using feedgrab_test::page_body;
using feedgrab_test::VideoServer;
using nlohmann::json;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// 2023-11-14T22:13:20.250Z, and a day later.
constexpr std::int64_t POSTED_MS = 1700000000250;
constexpr std::int64_t DAY_MS = 86400000;

// The file's modification time, to the millisecond.
std::int64_t modified_ms(const fs::path &path)
{
    const auto at = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

class NamedRun : public feedgrab_test::ProfileRun {
protected:
    void use_template(std::string_view text)
    {
        auto parsed = feedgrab::NameTemplate::parse(text);
        ASSERT_TRUE(std::holds_alternative<feedgrab::NameTemplate>(parsed)) << std::get<std::string>(parsed);
        options.output = std::make_shared<feedgrab::VideoNames>(std::get<feedgrab::NameTemplate>(std::move(parsed)));
    }

    // An entry of "Ann Lee" posted at ms, with its cover at cover (none when empty).
    json dated(const std::string &id, std::int64_t ms, const std::string &path = "",
               const std::string &cover = "") const
    {
        json e = entry(id, path);
        e["photo"]["timestamp"] = ms;
        if (!cover.empty())
            e["photo"]["coverUrl"] = videos.server.url(cover);
        return e;
    }

    fs::path top() const { return options.working_dir; }
};

// A template by date puts each video, and its info, in the folder of its day; a second run with --skip-existing
// finds them there under their new numbers.
TEST_F(NamedRun, ATemplateByDateSavesEachVideoInItsDaysFolderAndSkipExistingFindsItAgain)
{
    use_template("{author}/{date}/{num}_{id}.mp4");
    options.write_info = true;
    mock.start();
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        fs::remove_all(top() / "Ann Lee");
        options.output = std::make_shared<feedgrab::VideoNames>(options.output->name_template());
        options.skip_existing = false;
        mock.pages[""] = page_body(json::array({dated("p1", POSTED_MS + DAY_MS), dated("p2", POSTED_MS)}), "no_more");
        ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
        EXPECT_THAT(files_below(top()),
                    ElementsAre("Ann Lee/2023-11-14/002_p2.mp4", "Ann Lee/2023-11-14/002_p2.mp4.json",
                                "Ann Lee/2023-11-15/001_p1.mp4", "Ann Lee/2023-11-15/001_p1.mp4.json"));
        EXPECT_EQ(read_file(top() / "Ann Lee/2023-11-14/002_p2.mp4"), videos.body_of("p2"));

        // The author posted again: the old entries move down one, and are found where they are.
        options.skip_existing = true;
        options.output = std::make_shared<feedgrab::VideoNames>(options.output->name_template());
        mock.pages[""] = page_body(
            json::array({dated("n1", POSTED_MS + 2 * DAY_MS), dated("p1", POSTED_MS + DAY_MS), dated("p2", POSTED_MS)}),
            "no_more");
        videos.server.clear_requests();
        const feedgrab::ProfileOutcome again = run();
        ASSERT_TRUE(whole(again)) << testing::PrintToString(warnings());
        EXPECT_EQ(again.download->skipped, 2);
        EXPECT_THAT(videos.server.requests(),
                    ElementsAre(testing::Field(&testsupport::RecordedRequest::path, "/v/n1")));
        EXPECT_THAT(steps(), Contains("002captionofp1 skipped, already saved as 001_p1.mp4"));
    }
}

// A daily run with --break-on-existing ends at the first video that the template's folder holds.
TEST_F(NamedRun, BreakOnExistingEndsAtTheFirstVideoInTheTemplatesFolder)
{
    use_template("{author}/{date}/{id}.mp4");
    mock.pages[""] = page_body(json::array({dated("b1", POSTED_MS), dated("b2", POSTED_MS - DAY_MS)}), "c2");
    mock.pages["c2"] = page_body(json::array({dated("b3", POSTED_MS - 2 * DAY_MS)}), "no_more");
    mock.start();
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(files_below(top()),
                ElementsAre("Ann Lee/2023-11-12/b3.mp4", "Ann Lee/2023-11-13/b2.mp4", "Ann Lee/2023-11-14/b1.mp4"));

    options.break_on_existing = true;
    options.skip_existing = true;
    mock.pages[""] = page_body(
        json::array({dated("n1", POSTED_MS + DAY_MS), dated("b1", POSTED_MS), dated("b2", POSTED_MS - DAY_MS)}), "c2");
    mock.server.clear_requests();
    videos.server.clear_requests();
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    EXPECT_THAT(videos.server.requests(), ElementsAre(testing::Field(&testsupport::RecordedRequest::path, "/v/n1")));
    EXPECT_THAT(steps(), Contains("b1 is already saved: the walk of 3xprofile ends"));
}

// Two videos that the template gives one name: the first is saved, the later one fails with a line that says
// why, and never replaces it, whatever the jobs.
TEST_F(NamedRun, ATemplateThatGivesTwoVideosOneNameFailsTheLaterOne)
{
    mock.pages[""] =
        page_body(json::array({dated("p1", POSTED_MS), dated("p2", POSTED_MS), dated("p3", 0)}), "no_more");
    mock.start();
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        fs::remove_all(top() / "Ann Lee");
        use_template("{author}/{date}.mp4");
        const feedgrab::ProfileOutcome outcome = run();
        ASSERT_TRUE(some_failed(outcome));
        EXPECT_EQ(outcome.download->saved, 2);
        EXPECT_EQ(outcome.download->failed, 1);
        EXPECT_THAT(files_below(top()), ElementsAre("Ann Lee/1970-01-01.mp4", "Ann Lee/2023-11-14.mp4"));
        EXPECT_EQ(read_file(top() / "Ann Lee/2023-11-14.mp4"), videos.body_of("p1"));
        EXPECT_THAT(warnings(), ElementsAre(AllOf(HasSubstr("Error:the output template names this video "),
                                                  HasSubstr("2023-11-14.mp4, a name that video p1 took earlier"))));
    }
}

// Without {id} in the template, a file at a video's name may be another video, of an earlier run: it is never
// replaced, and a template with {id} replaces its own video as every run does.
TEST_F(NamedRun, AFileOfAnEarlierRunIsReplacedOnlyByATemplateThatNamesTheId)
{
    options.jobs = 1;
    write_file(top() / "Ann Lee/2023-11-14.mp4", "another video");
    write_file(top() / "Ann Lee/2023-11-14_e1.mp4", "an older copy");
    mock.pages[""] = page_body(json::array({dated("e1", POSTED_MS)}), "no_more");
    mock.start();
    use_template("{author}/{date}.mp4");
    ASSERT_TRUE(some_failed(run()));
    EXPECT_EQ(read_file(top() / "Ann Lee/2023-11-14.mp4"), "another video");
    EXPECT_THAT(warnings(), ElementsAre(HasSubstr("2023-11-14.mp4 is there already, and the output template names no "
                                                  "{id} to tell whether it is this video: it is not replaced")));
    use_template("{author}/{date}_{id}.mp4");
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_EQ(read_file(top() / "Ann Lee/2023-11-14_e1.mp4"), videos.body_of("e1"));
}

// A video whose name is that of a file beside an earlier one (its info, its cover) fails too, and replaces nothing.
TEST_F(NamedRun, AVideoNamedAsTheInfoOfAnEarlierOneFails)
{
    json info_like = feedgrab_test::video_entry("Ann Lee", "a.json", videos.server.url("/v/i2"), "i2");
    mock.pages[""] = page_body(
        json::array({feedgrab_test::video_entry("Ann Lee", "a", videos.server.url("/v/i1"), "i1"), info_like}),
        "no_more");
    mock.start();
    options.write_info = true;
    use_template("{author}/{caption}");
    const feedgrab::ProfileOutcome outcome = run();
    ASSERT_TRUE(some_failed(outcome));
    EXPECT_THAT(files_below(top()), ElementsAre("Ann Lee/a", "Ann Lee/a.json"));
    EXPECT_EQ(read_file(top() / "Ann Lee/a"), videos.body_of("i1"));
    EXPECT_THAT(read_file(top() / "Ann Lee/a.json"), HasSubstr("\"i1\""));
    EXPECT_THAT(warnings(), ElementsAre(HasSubstr("a name that video i1 took earlier in the run")));
}

// A caption, an ID or counts that try to be a path stay one name inside the folder of the run.
TEST_F(NamedRun, FieldsThatTryToBePathsStayNamesInsideTheRunsFolder)
{
    json hostile = feedgrab_test::video_entry("../../..", "../../../outside/x", videos.server.url("/v/h1"), "../h1",
                                              "../../y", json::array({"/", ".."}));
    json dots = feedgrab_test::video_entry("Ann Lee", "c", videos.server.url("/v/h2"), "..");
    mock.pages[""] = page_body(json::array({hostile, dots}), "no_more");
    mock.start();
    const fs::path root = top();
    options.working_dir = root / "run";
    use_template("{author}/{id}/{caption}_{likes}_{views}.mp4");
    const feedgrab::ProfileOutcome outcome = run();
    ASSERT_TRUE(some_failed(outcome));
    EXPECT_THAT(files_below(root), ElementsAre("run/....../..h1/......outsidex_....y_[,..].mp4"));
    EXPECT_THAT(warnings(), ElementsAre(HasSubstr("Error:the output template gives the name '..'")));
}

// The kept part of a killed run lies in the folder the template gives the video, and the next run goes on from it.
TEST_F(NamedRun, AKilledRunsPartIsResumedInTheTemplatesFolder)
{
    use_template("{author}/{date}/{id}");
    const fs::path folder = top() / "Ann Lee/2023-11-14";
    const std::string body = VideoServer::versioned_body("k1", 1);
    write_file(folder / feedgrab::kept_part_name("k1"), body.substr(0, VideoServer::CUT_AFTER));
    write_file(folder / feedgrab::kept_note_name(feedgrab::kept_part_name("k1")),
               feedgrab::kept_note_text({"\"v1\"", "", VideoServer::FAULT_VIDEO_BYTES}, VideoServer::CUT_AFTER));
    mock.pages[""] = page_body(json::array({dated("k1", POSTED_MS, "/etag/whole/k1")}), "no_more");
    mock.start();
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(files_below(top()), ElementsAre("Ann Lee/2023-11-14/k1"));
    EXPECT_EQ(read_file(folder / "k1"), body);
    const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to("/etag/whole/k1");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(VideoServer::CUT_AFTER) + "-");
    // The other jobs may fetch pieces of the rest: none of them asks for a byte kept.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(std::stoll(requests[i].header("Range").substr(std::string_view("bytes=").size())),
                  static_cast<long long>(VideoServer::CUT_AFTER))
            << requests[i].header("Range");
}

// A template may put videos into a folder of the user's own: the sweep there takes only what dead runs left of
// the videos the template names, never another program's file that ends in ".part".
TEST_F(NamedRun, TheSweepOfAFolderOfTheUsersOwnTakesOnlyTheTemplatesParts)
{
    use_template("{id}_{num}.mp4");
    write_file(top() / "a browser's download.zip.part", "another program's");
    write_file(top() / "notes.part", "the user's");
    write_file(top() / "x9_004.mp4.part", "a dead run's");
    write_file(top() / "x9_004.mp4.3.part", "a dead run's");
    mock.pages[""] = page_body(json::array({dated("s1", POSTED_MS)}), "no_more");
    mock.start();
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(files_below(top()), ElementsAre("a browser's download.zip.part", "notes.part", "s1_001.mp4"));
}

// The folders that a run made for a video it could not save go again as the run ends, up to the run's folder.
TEST_F(NamedRun, TheEmptyFoldersOfAFailedVideoGoAtTheEnd)
{
    use_template("{author}/{date}/{id}/video.mp4");
    mock.pages[""] = page_body(json::array({dated("f1", POSTED_MS, "/forbidden")}), "no_more");
    mock.start();
    ASSERT_TRUE(some_failed(run()));
    EXPECT_TRUE(fs::is_directory(top()));
    EXPECT_THAT(files_below(top()), IsEmpty());
    EXPECT_FALSE(fs::exists(top() / "Ann Lee"));
}

// A saved video, its info and its cover take the entry's timestamp; without file dates, or without a timestamp,
// the time they were saved. Kept parts and fresh files alike.
TEST_F(NamedRun, SavedFilesTakeTheEntrysTimestamp)
{
    options.write_info = true;
    options.write_cover = true;
    json undated = entry("u1");
    undated["photo"]["coverUrl"] = videos.server.url("/v/cu1");
    mock.pages[""] = page_body(
        json::array({dated("d1", POSTED_MS, "", "/v/c1"), dated("d2", POSTED_MS - DAY_MS, "/etag/whole/d2"), undated}),
        "no_more");
    mock.start();
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume);
        options.resume = resume;
        options.file_dates = true;
        fs::remove_all(downloads());
        ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
        const fs::path folder = downloads() / "Ann Lee";
        for (const char *name : {"001_captionofd1_d1.mp4", "001_captionofd1_d1.mp4.json", "001_captionofd1_d1.mp4.jpg"})
            EXPECT_EQ(modified_ms(folder / name), POSTED_MS) << name;
        EXPECT_EQ(modified_ms(folder / "002_captionofd2_d2.mp4"), POSTED_MS - DAY_MS);
        // No timestamp: the time of the download, long after the others.
        EXPECT_GT(modified_ms(folder / "003_captionofu1_u1.mp4"), POSTED_MS);
        EXPECT_EQ(read_file(folder / "001_captionofd1_d1.mp4.jpg"), videos.body_of("c1"));
        EXPECT_EQ(read_file(folder / "003_captionofu1_u1.mp4.jpg"), videos.body_of("cu1"));

        options.file_dates = false;
        fs::remove_all(downloads());
        ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
        for (const char *name : {"001_captionofd1_d1.mp4", "001_captionofd1_d1.mp4.json", "001_captionofd1_d1.mp4.jpg"})
            EXPECT_GT(modified_ms(folder / name), POSTED_MS + DAY_MS) << name;
    }
}

// A cover that cannot be had is a warning: its video is saved, no cover or part of one is left, and an older
// cover stays as it was.
TEST_F(NamedRun, ACoverThatCannotBeSavedIsAWarningAndLeavesNothing)
{
    options.write_cover = true;
    options.jobs = 1;
    const std::string big = "/big/" + std::to_string(feedgrab::MAX_COVER_BYTES + 1);
    json no_cover = entry("n4");
    json not_http = dated("n5", POSTED_MS);
    not_http["photo"]["coverUrl"] = "file:///etc/passwd";
    mock.pages[""] = page_body(json::array({dated("n1", POSTED_MS, "", "/forbidden"), dated("n2", POSTED_MS, "", big),
                                            dated("n3", POSTED_MS, "", "/empty/zero/c"), no_cover, not_http}),
                               "no_more");
    mock.start();
    const fs::path folder = downloads() / "Ann Lee";
    write_file(folder / "001_captionofn1_n1.mp4.jpg", "an older cover");
    const feedgrab::ProfileOutcome outcome = run();
    ASSERT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
    EXPECT_EQ(outcome.download->saved, 5);
    EXPECT_THAT(files_below(folder),
                ElementsAre("001_captionofn1_n1.mp4", "001_captionofn1_n1.mp4.jpg", "002_captionofn2_n2.mp4",
                            "003_captionofn3_n3.mp4", "004_captionofn4_n4.mp4", "005_captionofn5_n5.mp4"));
    EXPECT_EQ(read_file(folder / "001_captionofn1_n1.mp4.jpg"), "an older cover");
    EXPECT_THAT(warnings(), ElementsAre("Warning: no cover for 001: the cover's server answered 403",
                                        "Warning: no cover for 002: the cover is larger than 16 MiB",
                                        "Warning: no cover for 003: the cover is empty",
                                        "Warning: no cover for 004: the entry has no coverUrl",
                                        "Warning: no cover for 005: the cover address file:///etc/passwd is not "
                                        "http or https"));
}

// An entry's {date} and the day that --date-after and --date-before judge it by are one day, however its
// timestamp is written.
TEST(EntryDay, OfATemplateIsTheDayTheDateLimitsSee)
{
    for (const json &stamp :
         {json(1'764'547'200), json(1'764'547'200'000), json("1764547200000"), json(1.7645472e12)}) {
        feedgrab::FeedEntry fields;
        fields.timestamp = stamp;
        const std::optional<feedgrab::PostTime> posted = feedgrab::entry_time({{"photo", {{"timestamp", stamp}}}});
        ASSERT_TRUE(posted.has_value()) << stamp.dump();
        EXPECT_EQ(feedgrab::day_text(feedgrab::day_of(*posted)), "2025-12-01") << stamp.dump();
        EXPECT_EQ(feedgrab::utc_date(feedgrab::name_fields(fields, 1).timestamp_ms), "2025-12-01") << stamp.dump();
    }
}

} // namespace
