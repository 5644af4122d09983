// The place a job holds while it fetches: given up once, and early only for a distant server.

#include "feedgrab/download/job_place.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using feedgrab::JobPlace;

TEST(JobPlace, AFirstByteAtOnceGivesThePlaceUpOnlyAsTheTransferEnds)
{
    std::vector<bool> given_up;
    std::atomic<double> last_rate{0};
    {
        JobPlace place([&](bool early) { given_up.push_back(early); }, last_rate);
        place.progress(0, 1000);
        place.progress(0, 0);
        // Of a near server: no wait for the first byte worth a connection more.
        for (std::int64_t received = 1; received < 1000; received += 100)
            place.progress(received, 1000);
        EXPECT_TRUE(given_up.empty());
    }
    EXPECT_EQ(given_up, std::vector<bool>{false});
}

TEST(JobPlace, AnUnknownSizeIsNoCauseToGiveUp)
{
    int given_up = 0;
    std::atomic<double> last_rate{0};
    {
        JobPlace place([&](bool) { ++given_up; }, last_rate);
        for (std::int64_t received = 0; received < 1000; received += 100)
            place.progress(received, 0);
        EXPECT_EQ(given_up, 0);
    }
    EXPECT_EQ(given_up, 1);
    EXPECT_EQ(last_rate.load(), 0);
}

// While the last video measured came whole within the wait for its first byte, the next gives its place up
// before its first byte; one whose first byte comes at once (a near server's) takes it back, and a place
// given up so is not given up again at its end. Its end is measured for the next: a near server's is no
// quick video.
TEST(JobPlace, APlaceGivenUpWhileWaitingIsTakenBackByAVideoThatIsNotQuick)
{
    struct Case {
        const char *what;
        double quick_rate;
        int most_waiting;
        std::int64_t first_bytes;
        std::vector<bool> given_up; // at the end
        int taken_back;
    };
    const Case cases[] = {
        {"no quick video before", 0, 1, 100, {false}, 0},
        {"as many given up while waiting as may be", 1e6, 0, 100, {false}, 0},
        {"a first byte at once", 1e6, 1, 100, {true, false}, 1},
        {"the whole video at its first byte", 1e6, 1, 1000, {true}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> given_up;
        int taken_back = 0;
        std::atomic<double> last_rate{0};
        feedgrab::QuickVideos quick;
        quick.rate = c.quick_rate;
        quick.most = c.most_waiting;
        {
            JobPlace place([&](bool early) { given_up.push_back(early); }, last_rate, &quick, [&] { ++taken_back; });
            place.give_up_while_waiting();
            EXPECT_EQ(given_up.size(), c.given_up.front() ? 1U : 0U);
            place.progress(0, 1000);
            place.progress(c.first_bytes, 1000);
            place.progress(1000, 1000);
        }
        EXPECT_EQ(given_up, c.given_up);
        EXPECT_EQ(taken_back, c.taken_back);
        EXPECT_EQ(quick.rate.load(), 0);
        EXPECT_EQ(quick.waiting.load(), 0);
    }
}
