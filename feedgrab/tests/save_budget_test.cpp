// How many videos a run may still save (max_downloads): alone, and through a profile's run with one job and
// with several.

#include "feedgrab/download/save_budget.h"

#include "feed_entry_json.h"
#include "profile_run.h"
#include "test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using feedgrab::SaveBudget;
using feedgrab_test::page_body;
using nlohmann::json;
using testing::ElementsAre;
using testsupport::files_below;

namespace fs = std::filesystem;

namespace {

TEST(SaveBudget, NoMoreEntriesAreUnderWayThanItMayStillSave)
{
    SaveBudget budget(2);
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.full());
    EXPECT_FALSE(budget.take());
    // A skipped or failed entry frees its place.
    budget.give_back(false);
    EXPECT_FALSE(budget.full());
    EXPECT_TRUE(budget.take());
    budget.give_back(true);
    EXPECT_FALSE(budget.spent());
    budget.give_back(true);
    EXPECT_TRUE(budget.spent());
    EXPECT_FALSE(budget.take());
}

TEST(SaveBudget, AStoppedWalkGivesItsTakenPlacesBack)
{
    SaveBudget budget(1);
    ASSERT_TRUE(budget.take());
    budget.clear_taken();
    EXPECT_FALSE(budget.full());
    EXPECT_TRUE(budget.take());
    // A give-back after the clearing spends the place without taking another's.
    budget.clear_taken();
    budget.give_back(true);
    EXPECT_TRUE(budget.spent());
}

class MaxDownloads : public feedgrab_test::ProfileRun {};

// The first three videos that could be saved are, in feed order: a skipped one and a failed one count for
// nothing, no later entry is fetched, no later page asked for, whatever the jobs.
TEST_F(MaxDownloads, SavesTheFirstVideosThatCanBeAndEndsTheRunThere)
{
    mock.first_reply =
        page_body(json::array({entry("p1"), entry("bad", "/forbidden"), entry("kept"), entry("p2")}), "c2");
    mock.pages[""] = mock.first_reply;
    mock.pages["c2"] = page_body(json::array({entry("p3"), entry("p4"), entry("p5")}), "c3");
    mock.pages["c3"] = page_body(json::array({entry("p6")}), "no_more");
    mock.start();
    options.skip_existing = true;
    options.max_downloads = 3;
    const fs::path root = options.working_dir;
    std::vector<std::string> outputs;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        testsupport::write_file(downloads() / "Ann Lee/009_old_kept.mp4", "a saved video");
        mock.server.clear_requests();
        videos.server.clear_requests();
        const feedgrab::ProfileOutcome outcome = run();
        EXPECT_TRUE(some_failed(outcome)) << testing::PrintToString(warnings());
        ASSERT_TRUE(outcome.download.has_value());
        EXPECT_EQ(outcome.download->end, feedgrab::RunOutcome::End::BudgetSpent);
        EXPECT_EQ(outcome.download->saved, 3);
        EXPECT_EQ(outcome.download->skipped, 1);
        EXPECT_EQ(outcome.download->failed, 1);
        EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/004_captionofp2_p2.mp4",
                                "Ann Lee/005_captionofp3_p3.mp4", "Ann Lee/009_old_kept.mp4"));
        std::set<std::string> fetched;
        for (const auto &request : videos.server.requests())
            fetched.insert(request.path);
        EXPECT_THAT(fetched, ElementsAre("/forbidden", "/v/p1", "/v/p2", "/v/p3"));
        const std::vector<std::string> shown = steps();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "The run saved 3 videos, as many as it may save: it ends");
        outputs.push_back(testing::PrintToString(shown));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// The budget runs out before the entry already saved that would have ended the walk: the run says the one
// that ended it, whatever the jobs.
TEST_F(MaxDownloads, ABudgetSpentBeforeAKnownEntryIsWhatEndsTheWalk)
{
    mock.first_reply = page_body(json::array({entry("n1"), entry("n2"), entry("p1")}), "c2");
    mock.pages[""] = mock.first_reply;
    mock.start();
    options.break_on_existing = true;
    options.skip_existing = true;
    options.max_downloads = 1;
    const fs::path root = options.working_dir;
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        options.working_dir = root / std::to_string(jobs);
        testsupport::write_file(downloads() / "Ann Lee/001_captionofp1_p1.mp4", "an earlier video");
        const feedgrab::ProfileOutcome outcome = run();
        EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
        ASSERT_TRUE(outcome.download.has_value());
        EXPECT_EQ(outcome.download->end, feedgrab::RunOutcome::End::BudgetSpent);
        EXPECT_THAT(steps(),
                    ElementsAre("Get Profile\"", "Start downloading1Page data", "001captionofn1 2views 1people like",
                                "Download Completed", "The run saved 1 videos, as many as it may save: it ends"));
    }
}

// A feed with fewer videos than the limit is walked to its end as without one.
TEST_F(MaxDownloads, AFeedOfFewerVideosEndsAsUsual)
{
    mock.pages[""] = page_body(json::array({entry("p1"), entry("p2")}), "no_more");
    mock.start();
    options.max_downloads = 3;
    const feedgrab::ProfileOutcome outcome = run();
    EXPECT_TRUE(whole(outcome)) << testing::PrintToString(warnings());
    ASSERT_TRUE(outcome.download.has_value());
    EXPECT_EQ(outcome.download->end, feedgrab::RunOutcome::End::Completed);
    EXPECT_EQ(files_below(downloads()).size(), 2U);
}

} // namespace
