// Where a walk with break_on_existing ends: the first entry already saved or archived, past pinned ones and
// the IDs the walk has handed over before; where one with date_after ends: the first entry posted before that
// day, past pinned ones; alone, and through a profile's run.

#include "feedgrab/service/known_entries.h"

#include "feed_entry_json.h"
#include "feedgrab/download/download_archive.h"
#include "feedgrab/download/download_options.h"
#include "feedgrab/entry_date.h"
#include "profile_run.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

using feedgrab::KnownEntries;
using feedgrab_test::feed_entry;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

class Known : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_options.working_dir = fs::path(m_dir.path().toStdString());
        m_options.break_on_existing = true;
        m_options.skip_existing = true;
    }

    // A whole video of that ID in Ann's folder.
    void saved(const std::string &id) const
    {
        const fs::path folder = m_options.working_dir / "Downloads" / "Ann";
        fs::create_directories(folder);
        testsupport::write_file(folder / ("009_old_" + id + ".mp4"), "video");
    }

    static json pinned(const std::string &id)
    {
        json entry = feed_entry("Ann", id);
        entry["photo"]["profileUserTopPhoto"] = true;
        return entry;
    }

    QTemporaryDir m_dir;
    feedgrab::DownloadOptions m_options;
};

} // namespace

TEST_F(Known, IsTheFirstSavedEntryOfAPage)
{
    saved("p2");
    saved("p3");
    KnownEntries known;
    const auto first = known.first_known(
        json::array({feed_entry("Ann", "p1"), feed_entry("Ann", "p2"), feed_entry("Ann", "p3")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 1U);
    EXPECT_EQ(first->id, "p2");
}

TEST_F(Known, IsNothingWithoutBreakOnExistingOrWhenNothingIsSaved)
{
    saved("p1");
    const json feeds = json::array({feed_entry("Ann", "p1")});
    m_options.break_on_existing = false;
    EXPECT_FALSE(KnownEntries().first_known(feeds, m_options).has_value());
    m_options.break_on_existing = true;
    EXPECT_FALSE(KnownEntries().first_known(json::array({feed_entry("Ann", "p2")}), m_options).has_value());
}

TEST_F(Known, PassesAPinnedSavedEntry)
{
    saved("old");
    saved("p2");
    const auto first = KnownEntries().first_known(
        json::array({pinned("old"), feed_entry("Ann", "p1"), feed_entry("Ann", "p2")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 2U);
}

// The walk handed p1 over on its first page; saved since, p1 on a later page does not end the walk.
TEST_F(Known, PassesAnEntryWhoseIdTheWalkHandedOverBefore)
{
    KnownEntries known;
    EXPECT_FALSE(known.first_known(json::array({feed_entry("Ann", "p1")}), m_options).has_value());
    saved("p1");
    saved("p3");
    const auto first = known.first_known(
        json::array({feed_entry("Ann", "p1"), feed_entry("Bob", "p2"), feed_entry("Ann", "p3")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 2U);
}

TEST_F(Known, IsAnEntryThatTheArchiveHolds)
{
    testsupport::write_file(m_options.working_dir / "archive.txt", "p2\n");
    auto opened = feedgrab::DownloadArchive::open(m_options.working_dir / "archive.txt");
    ASSERT_TRUE(opened.outcome.done()) << opened.outcome.reason();
    m_options.archive = std::move(opened.archive);
    const auto first =
        KnownEntries().first_known(json::array({feed_entry("Ann", "p1"), feed_entry("Bob", "p2")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 1U);
}

// Failed videos to try again: the walk goes on past the saved entries until it has met them all, then ends at
// the next saved one; a video to meet that was saved meanwhile is handed over (its entry takes it off the list).
TEST_F(Known, GoesOnPastSavedEntriesUntilItHasMetTheVideosToMeet)
{
    for (const char *id : {"p1", "p2", "p3", "p5", "p6"})
        saved(id);
    KnownEntries known({"p3", "p4", "gone"});
    EXPECT_FALSE(
        known
            .first_known(json::array({feed_entry("Ann", "p1"), feed_entry("Ann", "p2"), feed_entry("Ann", "p3")}),
                         m_options)
            .has_value());
    const std::optional<KnownEntries::Passed> passed = known.take_passed();
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->id, "p1");
    EXPECT_EQ(passed->to_meet, 3U);
    EXPECT_FALSE(known.take_passed().has_value());
    EXPECT_THAT(known.unmet(), ElementsAre("gone", "p4"));

    known = KnownEntries({"p3", "p4"});
    EXPECT_FALSE(known.first_known(json::array({feed_entry("Ann", "p1"), feed_entry("Ann", "p3")}), m_options));
    const auto end = known.first_known(
        json::array({feed_entry("Ann", "p4"), feed_entry("Ann", "p5"), feed_entry("Ann", "p6")}), m_options);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->index, 1U);
    EXPECT_EQ(end->id, "p5");
    EXPECT_THAT(known.unmet(), IsEmpty());
}

// Without break_on_existing nothing ends the walk, and the videos met are still taken off those to meet.
TEST_F(Known, TakesTheVideosMetOffThoseToMeetWithoutBreakOnExisting)
{
    saved("p1");
    m_options.break_on_existing = false;
    KnownEntries known({"p1", "p2", "p9"});
    EXPECT_FALSE(known.first_known(json::array({feed_entry("Ann", "p1"), feed_entry("Ann", "p2")}), m_options));
    EXPECT_THAT(known.unmet(), ElementsAre("p9"));
}

// ---- the walk of a profile's run up to its first known entry, with the command line's choices

namespace {

using feedgrab_test::page_body;
using testsupport::files_below;
using testsupport::write_file;

class WalkToKnown : public feedgrab_test::ProfileRun {};

// A daily run of an unchanged profile asks for its first page only, once (the lookup's), whether the folder or the
// archive knows its newest video.
TEST_F(WalkToKnown, BreakOnExistingAsksForOnePageOfAnUnchangedProfile)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "c3");
    mock.pages["c3"] = page_body(json::array({entry("p4")}), "no_more");
    mock.start();
    options.break_on_existing = true;
    options.skip_existing = true;
    const fs::path archive = options.working_dir / "archive.txt";
    options.archive = opened_archive(archive);
    ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2", "c3"));
    EXPECT_EQ(files_below(downloads()).size(), 4U);

    for (const bool archive_only : {false, true}) {
        SCOPED_TRACE(archive_only ? "the archive" : "the folder");
        if (archive_only) {
            fs::remove_all(downloads());
            options.archive = opened_archive(archive);
        } else {
            options.archive.reset();
        }
        mock.server.clear_requests();
        videos.server.clear_requests();
        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
        EXPECT_THAT(videos.server.requests(), IsEmpty());
        EXPECT_THAT(steps(), ElementsAre("Get Profile\"", "Start downloading1Page data",
                                         "p1 is already saved: the walk of 3xprofile ends"));
        EXPECT_THAT(warnings(), IsEmpty());
    }
}

// The author posted twice since: those two are fetched in feed order, then the walk ends at the known
// one, and no later entry of its page is fetched, whatever the jobs.
TEST_F(WalkToKnown, BreakOnExistingFetchesTheNewEntriesBeforeTheKnownOneAndNothingAfter)
{
    mock.first_reply = page_body(json::array({entry("n1"), entry("n2"), entry("p1"), entry("p2")}), "c2");
    mock.pages[""] = mock.first_reply;
    mock.pages["c2"] = page_body(json::array({entry("p3")}), "no_more");
    mock.start();
    options.break_on_existing = true;
    options.skip_existing = true;
    const fs::path root = options.working_dir;
    std::vector<std::string> outputs;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        write_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4", "an earlier video");
        mock.server.clear_requests();
        videos.server.clear_requests();
        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofn1_n1.mp4", "Ann Lee/001_captionofp1_p1.mp4",
                                "Ann Lee/002_captionofn2_n2.mp4"));
        std::set<std::string> fetched;
        for (const auto &request : videos.server.requests())
            fetched.insert(request.path);
        EXPECT_THAT(fetched, ElementsAre("/v/n1", "/v/n2"));
        outputs.push_back(testing::PrintToString(steps()));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], testing::PrintToString(std::vector<std::string>{
                              "Get Profile\"", "Start downloading1Page data", "001captionofn1 2views 1people like",
                              "Download Completed", "002captionofn2 2views 1people like", "Download Completed",
                              "p1 is already saved: the walk of 3xprofile ends"}));
}

// A video that comes twice in the walk is skipped the second time, as skip-existing skips it: it was
// saved by this run, and ends no walk.
TEST_F(WalkToKnown, BreakOnExistingSkipsAVideoThatTheWalkHasMetBefore)
{
    mock.pages[""] = page_body(json::array({entry("d"), entry("n1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("d"), entry("p3")}), "no_more");
    mock.start();
    options.break_on_existing = true;
    options.skip_existing = true;
    const fs::path root = options.working_dir;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        mock.server.clear_requests();
        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
        EXPECT_THAT(steps(),
                    ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofd 2views 1people like",
                                "Download Completed", "002captionofn1 2views 1people like", "Download Completed",
                                "Start downloading2Page data",
                                "003captionofd skipped, already saved as 001_captionofd_d.mp4",
                                "004captionofp3 2views 1people like", "Download Completed", "All Downloads Completed"));
    }
}

// A profile's pinned video, an old one that the service puts first, stands outside the feed's date order: a
// later run skips it as saved, fetches what the author posted since and ends at the first known video after it.
TEST_F(WalkToKnown, BreakOnExistingSkipsAPinnedVideoAndEndsAtTheFirstKnownOneAfterIt)
{
    json pinned = entry("old");
    pinned["photo"]["profileUserTopPhoto"] = true;
    mock.pages[""] = page_body(json::array({pinned, entry("p1")}), "c2");
    mock.pages["c2"] = page_body(json::array({entry("p0")}), "no_more");
    mock.start();
    options.break_on_existing = true;
    options.skip_existing = true;
    const fs::path root = options.working_dir;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        options.archive = opened_archive(root / (std::to_string(jobs) + ".archive"));
        mock.pages[""] = page_body(json::array({pinned, entry("p1")}), "c2");
        ASSERT_TRUE(whole(run())) << testing::PrintToString(warnings());
        ASSERT_EQ(files_below(downloads()).size(), 3U);

        // The author posted n1 since.
        mock.pages[""] = page_body(json::array({pinned, entry("n1"), entry("p1")}), "c2");
        mock.server.clear_requests();
        videos.server.clear_requests();
        options.archive = opened_archive(root / (std::to_string(jobs) + ".archive"));
        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
        std::set<std::string> fetched;
        for (const auto &request : videos.server.requests())
            fetched.insert(request.path);
        EXPECT_THAT(fetched, ElementsAre("/v/n1"));
        EXPECT_TRUE(fs::exists(downloads() / "Ann Lee/002_captionofn1_n1.mp4"));
        EXPECT_THAT(steps(), testing::Contains("p1 is already saved: the walk of 3xprofile ends"));
        EXPECT_THAT(steps(), testing::Not(testing::Contains("old is already saved: the walk of 3xprofile ends")));
    }
}

} // namespace

// ---- where a walk with date_after ends, and the entries outside the days skipped

namespace {

// Noon UTC of day ("2026-12-01"), in the service's milliseconds.
json dated(json entry, const std::string &day)
{
    const std::chrono::sys_days read = *feedgrab::read_day(day);
    entry["photo"]["timestamp"] =
        std::chrono::duration_cast<std::chrono::milliseconds>((read + std::chrono::hours(12)).time_since_epoch())
            .count();
    return entry;
}

json pinned(json entry)
{
    entry["photo"]["profileUserTopPhoto"] = true;
    return entry;
}

TEST(FirstOlder, IsTheFirstEntryPostedBeforeTheDayThatIsNotPinned)
{
    feedgrab::DownloadOptions options;
    const json feeds =
        json::array({pinned(dated(feed_entry("Ann", "top"), "2020-01-01")),
                     dated(feed_entry("Ann", "new"), "2026-12-02"), feed_entry("Ann", "undated"),
                     dated(feed_entry("Ann", "edge"), "2026-12-01"), dated(feed_entry("Ann", "old"), "2026-11-30")});
    EXPECT_FALSE(feedgrab::first_older(feeds, options).has_value());
    options.date_after = feedgrab::read_day("2026-12-01");
    const auto older = feedgrab::first_older(feeds, options);
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->index, 4U);
    EXPECT_EQ(older->id, "old");
    EXPECT_EQ(feedgrab::day_text(older->posted), "2026-11-30");
    options.date_after = feedgrab::read_day("2026-11-30");
    EXPECT_FALSE(feedgrab::first_older(feeds, options).has_value());
}

class WalkToOlder : public feedgrab_test::ProfileRun {};

// A month's videos: the walk ends at the first one posted before it, asks for no later page and fetches
// nothing after it; a pinned old video neither ends the walk nor is fetched; a newer one is skipped as well.
TEST_F(WalkToOlder, DateAfterEndsTheWalkAtTheFirstOlderEntryAndTheDaysSkipTheRest)
{
    mock.first_reply = page_body(json::array({pinned(dated(entry("top"), "2020-05-05")),
                                              dated(entry("jan"), "2027-01-02"), dated(entry("d31"), "2026-12-31")}),
                                 "c2");
    mock.pages[""] = mock.first_reply;
    mock.pages["c2"] = page_body(json::array({dated(entry("d01"), "2026-12-01"), dated(entry("nov"), "2026-11-30"),
                                              dated(entry("d15"), "2026-12-15")}),
                                 "c3");
    mock.pages["c3"] = page_body(json::array({dated(entry("oct"), "2026-10-01")}), "no_more");
    mock.start();
    options.date_after = feedgrab::read_day("2026-12-01");
    options.date_before = feedgrab::read_day("20261231");
    const fs::path root = options.working_dir;
    std::vector<std::string> outputs;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        mock.server.clear_requests();
        videos.server.clear_requests();
        const feedgrab::ProfileOutcome outcome = run();
        EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
        ASSERT_TRUE(outcome.download.has_value());
        EXPECT_EQ(outcome.download->end, feedgrab::RunOutcome::End::PastDateAfter);
        EXPECT_EQ(outcome.download->saved, 2);
        EXPECT_EQ(outcome.download->skipped, 2);
        EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/003_captionofd31_d31.mp4", "Ann Lee/004_captionofd01_d01.mp4"));
        std::set<std::string> fetched;
        for (const auto &request : videos.server.requests())
            fetched.insert(request.path);
        EXPECT_THAT(fetched, ElementsAre("/v/d01", "/v/d31"));
        outputs.push_back(testing::PrintToString(steps()));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(
        outputs[0],
        testing::PrintToString(std::vector<std::string>{
            "Get Profile\"", "Start downloading1Page data",
            "001captionoftop skipped, posted on 2020-05-05, before 2026-12-01",
            "002captionofjan skipped, posted on 2027-01-02, after 2026-12-31", "003captionofd31 2views 1people like",
            "Download Completed", "Start downloading2Page data", "004captionofd01 2views 1people like",
            "Download Completed", "nov was posted on 2026-11-30, before 2026-12-01: the walk of 3xprofile ends"}));
}

// An entry without a date that reads is kept, and ends no walk.
TEST_F(WalkToOlder, AnEntryWithoutADateIsFetchedAndTheWalkGoesOn)
{
    json stamped_as_text = entry("text");
    stamped_as_text["photo"]["timestamp"] = "yesterday";
    mock.pages[""] = page_body(json::array({entry("none"), stamped_as_text}), "c2");
    mock.pages["c2"] = page_body(json::array({dated(entry("d01"), "2026-12-01")}), "no_more");
    mock.start();
    options.date_after = feedgrab::read_day("2026-12-01");
    const feedgrab::ProfileOutcome outcome = run();
    EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    EXPECT_EQ(files_below(downloads()).size(), 3U);
}

} // namespace
