// The list of failed videos beside the archive: its records read back, kept once, taken out, cut short, shared
// by two runs; and what one profile's run counts of it.

#include "feedgrab/download/pending_failures.h"

#include "case_names.h"
#include "outcome_check.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace feedgrab {
namespace {

// Nothing is kept open between calls: opened reads the file anew each time, so held shows what is
// on disk and not what some list object remembers. The archive itself is never made, since only
// its path is needed to find the list beside it.
class PendingFailuresTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    fs::path file() const { return pending_path(fs::path(work.path().toStdString()) / "archive.txt"); }

    // An ASSERT would need a function that returns void, so a failed open is only recorded here
    // and the list may come back null. Tests that go on to use the pointer assert on it first.
    std::shared_ptr<PendingFailures> opened() const
    {
        PendingFailures::Opened result = PendingFailures::open(file());
        EXPECT_TRUE(feedgrab_test::done(result.outcome));
        return std::move(result.list);
    }

    // "<video ID> <day>" of each failure of profile, "<video ID> place <day>" of each place.
    std::vector<std::string> held(const std::string &profile) const
    {
        std::vector<std::string> found;
        for (const auto &[id, failure] : opened()->of_profile(profile))
            found.push_back(id + (failure.failed ? " " : " place ") + failure.since);
        return found;
    }

    QTemporaryDir work;
};

TEST_F(PendingFailuresTest, LiesBesideTheArchiveAndIsMadeByTheFirstFailure)
{
    EXPECT_EQ(file().filename(), "archive.txt.pending");
    const std::shared_ptr<PendingFailures> list = opened();
    ASSERT_TRUE(list);
    EXPECT_FALSE(fs::exists(file()));
    // The video is not on the list, so taking it out has nothing to write and must not create the
    // file.
    EXPECT_TRUE(feedgrab_test::done(list->leaves("3xann", "a1", "saved")));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(feedgrab_test::done(list->failed("3xann", "a1", "2026-12-01")));
    // One record is one line: its kind, the profile, the video and the day, parted by tabs and
    // ended by a line feed.
    EXPECT_EQ(read_file(file()), "failed\t3xann\ta1\t2026-12-01\n");
}

TEST(PendingDay, IsTheUtcDate)
{
    using namespace std::chrono;
    // One minute before midnight UTC still belongs to the 1st, where a local date east of UTC
    // would already give the 2nd. The next line checks that month and day are padded to two
    // digits.
    EXPECT_EQ(utc_date(sys_days{year{2026} / December / 1} + hours{23} + minutes{59}), "2026-12-01");
    EXPECT_EQ(utc_date(sys_days{year{2027} / January / 3}), "2027-01-03");
}

struct ReadCase {
    std::string what;
    std::string text;
    std::vector<std::string> held; // of 3xann
};

class PendingFailuresRead : public PendingFailuresTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(PendingFailuresRead, TakesTheRecordsInOrder)
{
    write_file(file(), GetParam().text);
    EXPECT_EQ(held("3xann"), GetParam().held);
}

// Records apply from top to bottom. A repeated failure keeps its first day, 12-01 and not 12-05,
// but a "saved" in between drops the video, so the failure after it counts from 12-09. A place
// that turns into a failure takes the failure's day. Only a line that ends in a line feed counts,
// a carriage return before it is no part of the day, and a line of an unknown kind or with too few
// fields is passed over without spoiling the rest.
INSTANTIATE_TEST_SUITE_P(
    Files, PendingFailuresRead,
    testing::Values(
        ReadCase{"failures of two profiles",
                 "failed\t3xann\ta1\t2026-12-01\nfailed\t3xbob\tb1\t2026-12-01\nfailed\t3xann\ta2\t2026-12-02\n",
                 {"a1 2026-12-01", "a2 2026-12-02"}},
        ReadCase{"saved and gone take them out",
                 "failed\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta2\t2026-12-01\nfailed\t3xann\ta3\t2026-12-01\n"
                 "saved\t3xann\ta1\ngone\t3xann\ta3\n",
                 {"a2 2026-12-01"}},
        ReadCase{"a failure again keeps its first day",
                 "failed\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta1\t2026-12-05\n",
                 {"a1 2026-12-01"}},
        ReadCase{"a place that failed since is a failure",
                 "reached\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta1\t2026-12-02\nreached\t3xann\ta2\t2026-12-02\n",
                 {"a1 2026-12-02", "a2 place 2026-12-02"}},
        ReadCase{"failed again after it was saved",
                 "failed\t3xann\ta1\t2026-12-01\nsaved\t3xann\ta1\nfailed\t3xann\ta1\t2026-12-09\n",
                 {"a1 2026-12-09"}},
        ReadCase{"a last line cut short is no record",
                 "failed\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta2\t2026",
                 {"a1 2026-12-01"}},
        ReadCase{"CR line ends and blank and unknown lines",
                 "failed\t3xann\ta1\t2026-12-01\r\n\nnoted\t3xann\ta2\t2026-12-01\nfailed\t3xann\n"
                 "failed\t3xann\ta3\t2026-12-03\n",
                 {"a1 2026-12-01", "a3 2026-12-03"}}),
    ombriva_test::named_cases(&ReadCase::what));

// A kill in the middle of a line leaves a last line without its line feed: the next record takes its place.
TEST_F(PendingFailuresTest, AFailureAfterALastLineCutShortTakesItsPlace)
{
    write_file(file(), "failed\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta2\t20");
    const std::shared_ptr<PendingFailures> list = opened();
    ASSERT_TRUE(list);
    EXPECT_TRUE(feedgrab_test::done(list->failed("3xann", "a3", "2026-12-02")));
    // The fragment of a2 is gone. Had the new record simply been appended, the two would have run
    // together into one unreadable line and a3 would have been lost as well.
    EXPECT_EQ(read_file(file()), "failed\t3xann\ta1\t2026-12-01\nfailed\t3xann\ta3\t2026-12-02\n");
}

// Two runs that share the archive: each sees what the other wrote, and a failure stands once.
TEST_F(PendingFailuresTest, TwoRunsAtOnceKeepAFailureOnceAndSeeEachOthersChanges)
{
    // Both lists are opened before there is a file, so whatever one knows of the other's records
    // it must have picked up afterwards.
    const std::shared_ptr<PendingFailures> first = opened();
    const std::shared_ptr<PendingFailures> second = opened();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(feedgrab_test::done(first->failed("3xann", "a1", "2026-12-01")));
    EXPECT_TRUE(feedgrab_test::done(second->failed("3xann", "a1", "2026-12-02")));
    // The video already stands as a failure, so reaching it adds no place and leaves its day
    // alone.
    EXPECT_TRUE(feedgrab_test::done(second->reached("3xann", "a1", "2026-12-02")));
    EXPECT_EQ(second->of_profile("3xann").at("a1").since, "2026-12-01");
    EXPECT_TRUE(feedgrab_test::done(second->leaves("3xann", "a1", "saved")));
    EXPECT_TRUE(feedgrab_test::done(first->leaves("3xann", "a1", "saved")));
    EXPECT_THAT(first->of_profile("3xann"), IsEmpty());
    // Five calls leave two lines: the second "failed", the "reached" and the second "saved" found
    // nothing to change. This holds only if each list takes in the other's records before it
    // decides whether to write.
    EXPECT_EQ(read_file(file()), "failed\t3xann\ta1\t2026-12-01\nsaved\t3xann\ta1\n");
}

TEST_F(PendingFailuresTest, AVideoThatCannotBeALineIsNotKept)
{
    const std::shared_ptr<PendingFailures> list = opened();
    ASSERT_TRUE(list);
    // A tab would split a field and a line feed would end the record early, so such a record could
    // not be read back as it was written. An empty field and a space at either end are refused
    // too.
    for (const auto &[profile, id] : std::vector<std::pair<std::string, std::string>>{
             {"3xann", ""}, {"3x\tann", "a1"}, {"3xann", "a\n1"}, {" 3xann", "a1"}, {"3xann", "a1 "}})
        EXPECT_THAT(list->failed(profile, id, "2026-12-01").reason(), HasSubstr("cannot be a line")) << id;
    EXPECT_FALSE(fs::exists(file()));
}

struct RefusedCase {
    std::string what;
    std::string why;
};

class PendingFailuresRefused : public PendingFailuresTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(PendingFailuresRefused, SaysWhy)
{
    if (GetParam().what == "too big") {
        write_file(file(), "failed\t3xann\ta1\t2026-12-01\n");
        // Grows the file to one byte over the limit without writing that much. The record at its
        // start is a good one, so size alone is the reason for the refusal.
        fs::resize_file(file(), MAX_PENDING_BYTES + 1);
    } else {
        fs::create_directory(file());
    }
    const PendingFailures::Opened result = PendingFailures::open(file());
    // There is no list at all, rather than an empty one, so a caller cannot take an unreadable
    // file for one without failures.
    EXPECT_FALSE(result.list);
    ASSERT_EQ(result.outcome.end(), Outcome::End::Failed);
    EXPECT_THAT(result.outcome.reason(), HasSubstr(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(Files, PendingFailuresRefused,
                         testing::Values(RefusedCase{"too big", "larger than 16 MiB"},
                                         RefusedCase{"a folder", "Is a directory"}),
                         ombriva_test::named_cases(&RefusedCase::what));

// A profile's run: the failures of its start to meet, what came of them, those no longer in the feed.
TEST_F(PendingFailuresTest, ARunCountsTheFailuresOfItsStartAndForgetsThoseGone)
{
    write_file(file(), "failed\t3xann\tsaved_now\t2026-12-01\nfailed\t3xann\tfails_again\t2026-12-01\n"
                       "failed\t3xann\tgone\t2026-12-01\nreached\t3xann\tplace\t2026-12-01\n"
                       "failed\t3xbob\tb1\t2026-12-01\n");
    const std::shared_ptr<PendingFailures> list = opened();
    ASSERT_TRUE(list);
    PendingRun run(list, "3xann");
    // The run has to meet places as well as failures, but nothing of 3xbob's.
    EXPECT_THAT(run.to_meet(), ElementsAre("fails_again", "gone", "place", "saved_now"));
    const auto at = std::chrono::system_clock::now();
    // at is taken once and used for all entries and for the expected day, so the test holds even
    // when midnight passes while it runs.
    run.ended("saved_now", EntryResult::Saved, at);
    run.ended("fails_again", EntryResult::Failed, at);
    run.ended("new_failure", EntryResult::DiskFull, at);
    run.ended("place", EntryResult::Skipped, at);
    run.ended("stopped", EntryResult::Stopped, at);
    // Both names are offered, but fails_again was met in this run and stays. Only gone, which
    // never came up, is dropped and handed back with its day.
    const std::vector<PendingFailure> gone = run.forget_gone({"gone", "fails_again"});
    ASSERT_EQ(gone.size(), 1U);
    EXPECT_EQ(gone.front().video_id, "gone");
    EXPECT_EQ(gone.front().since, "2026-12-01");
    // saved_now and fails_again make the two retried; place was no failure and new_failure was not
    // there at the start. Of the two only fails_again still fails, and with new_failure it makes
    // the two now pending. A full disk thus counts as a failure, while the stopped entry leaves no
    // record.
    EXPECT_EQ(run.retried(), 2);
    EXPECT_EQ(run.still_failing(), 1);
    EXPECT_EQ(run.pending_now(), 2);
    EXPECT_EQ(run.fault(), std::nullopt);
    EXPECT_THAT(held("3xann"), ElementsAre("fails_again 2026-12-01", "new_failure " + utc_date(at)));
    EXPECT_THAT(held("3xbob"), ElementsAre("b1 2026-12-01"));
}

// A walk that broke off after an entry leaves its place, which an entry of the video takes off again.
TEST_F(PendingFailuresTest, APlaceThatAWalkBrokeOffAtStaysUntilItsVideoIsMet)
{
    const std::shared_ptr<PendingFailures> list = opened();
    ASSERT_TRUE(list);
    const auto at = std::chrono::system_clock::now();
    {
        // The block ends this run before the next one starts, so the second run can know of a4
        // only through the list.
        PendingRun run(list, "3xann");
        run.broke_off_at("a4", at);
    }
    EXPECT_THAT(held("3xann"), ElementsAre("a4 place " + utc_date(at)));
    PendingRun run(list, "3xann");
    EXPECT_THAT(run.to_meet(), ElementsAre("a4"));
    run.ended("a4", EntryResult::Skipped, at);
    // Meeting the video clears its place even when it is skipped, but a place is no failed video,
    // so it does not count as retried.
    EXPECT_EQ(run.retried(), 0);
    EXPECT_EQ(run.pending_now(), 0);
}

} // namespace
} // namespace feedgrab
