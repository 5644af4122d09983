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
