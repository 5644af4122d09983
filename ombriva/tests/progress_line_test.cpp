#include "ombriva/progress_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using feedgrab::EntryResult;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace ombriva {
namespace {

// The line on a clock that moves only when told to, each text it draws kept.
class ProgressLine : public testing::Test {
protected:
    // The text drawn by this update.
    std::string drawn(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch)
    {
        const std::size_t before = texts.size();
        line.update(entry, received, total, fetch);
        EXPECT_EQ(texts.size(), before + 1);
        return texts.empty() ? std::string() : texts.back();
    }

    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> texts;
    VideoProgressLine line{[this](const std::string &text) { texts.push_back(text); }, [this] { return now; }};
};

TEST_F(ProgressLine, OneVideoShowsItsBytesOfItsSizeAndTheVideosDone)
{
    EXPECT_EQ(drawn(12, 3400000, 10200000, 1), "video 12: 3.4 MB of 10.2 MB, 0 done");
    now += milliseconds(50);
    EXPECT_EQ(drawn(12, 3500000, 10200000, 1), "video 12: 3.5 MB of 10.2 MB, 0 done"); // no rate this soon
    line.ended(EntryResult::Saved, 1);
    EXPECT_EQ(drawn(13, 0, 0, 2), "video 13: 0 B, 1 done"); // a size not known
}

TEST_F(ProgressLine, SeveralVideosShowTheirEntriesAndTheSumOfTheirBytes)
{
    drawn(14, 1000, 4000, 3);
    drawn(12, 2000, 3000, 1);
    EXPECT_EQ(drawn(13, 500, 1000, 2), "videos 12-14: 3.5 kB of 8.0 kB, 0 done");
    // One size not known: no size of them all.
    EXPECT_EQ(drawn(15, 500, 0, 0), "videos 12-15: 4.0 kB, 0 done");
    line.ended(EntryResult::Failed, 0);
    line.ended(EntryResult::Skipped, 3);
    line.ended(EntryResult::Stopped, 2);
    EXPECT_EQ(drawn(12, 2500, 3000, 1), "video 12: 2.5 kB of 3.0 kB, 1 done"); // failed and stopped are not done
}

TEST_F(ProgressLine, TheRateIsThatOfTheLastFewSeconds)
{
    drawn(1, 0, 0, 1);
    now += seconds(1);
    EXPECT_EQ(drawn(1, 1000000, 0, 1), "video 1: 1.0 MB, 1.0 MB/s, 0 done");
    now += seconds(1);
    line.ended(EntryResult::Saved, 1);
    EXPECT_EQ(drawn(2, 3000000, 0, 2), "video 2: 3.0 MB, 2.0 MB/s, 1 done"); // over every video
    // Nothing more for three seconds: the early bytes no longer count.
    now += seconds(3);
    EXPECT_EQ(drawn(2, 3000000, 0, 2), "video 2: 3.0 MB, 0 B/s, 1 done");
    // A video that starts over shows its bytes anew, and takes none back from the rate.
    now += seconds(1);
    EXPECT_EQ(drawn(2, 1000000, 0, 2), "video 2: 1.0 MB, 0 B/s, 1 done");
}

TEST_F(ProgressLine, AVideoFetchedAheadAndDroppedLeavesTheVideoThatTookItsNumber)
{
    drawn(1, 1000, 2000, 10);             // fetched ahead for entry 1
    drawn(1, 500, 1000, 11);              // the entry that now has number 1, fetched again
    line.ended(EntryResult::Stopped, 10); // the one fetched ahead is dropped after that
    EXPECT_EQ(drawn(2, 100, 1000, 12), "videos 1-2: 600 B of 2.0 kB, 0 done");
}

TEST_F(ProgressLine, TheNextProfileStartsWithNoVideoAndNoneDone)
{
    drawn(5, 1000, 2000, 1);
    line.ended(EntryResult::Saved, 1);
    drawn(6, 1000, 2000, 2);
    line.restart();
    EXPECT_EQ(drawn(1, 10, 20, 3), "video 1: 10 B of 20 B, 0 done");
}

} // namespace
} // namespace ombriva
