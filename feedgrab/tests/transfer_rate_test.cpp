// The one measure of how fast a transfer's bytes come, at moments the test gives.

#include "feedgrab/download/transfer_rate.h"

#include <gtest/gtest.h>

using feedgrab::RATE_AFTER;
using feedgrab::TransferRate;
using namespace std::chrono_literals;

namespace {

// A fixed moment handed to each call, so that no result hangs on the real clock or on a sleep.
const TransferRate::Clock::time_point START{std::chrono::seconds(100)};

} // namespace

// Both bounds are tried: 1 ms short of RATE_AFTER gives no rate despite 9500 new bytes, and a full
// second gives none while the count still stands at the 500 it started with.
TEST(TransferRate, IsNothingBeforeItStartsUntilItsBytesHaveComeForAWhileOrWhileNoneCame)
{
    TransferRate rate;
    EXPECT_FALSE(rate.started());
    EXPECT_FALSE(rate.per_second(START + 1s, 1000).has_value());
    rate.start(START, 500);
    EXPECT_TRUE(rate.started());
    EXPECT_FALSE(rate.per_second(START + RATE_AFTER - 1ms, 10000).has_value());
    EXPECT_FALSE(rate.per_second(START + 1s, 500).has_value()) << "no byte since the start";
}

// From 500 to 2500 bytes in 2 s is 1000 a second. The second start drops the old baseline and
// counts from 0: 3000 bytes in 2 s are 1500.
TEST(TransferRate, CountsTheBytesThatCameSinceItsStart)
{
    TransferRate rate;
    rate.start(START, 500);
    EXPECT_DOUBLE_EQ(rate.per_second(START + 2s, 2500).value_or(0), 1000.0);
    EXPECT_DOUBLE_EQ(rate.per_second(START + RATE_AFTER, 500 + RATE_AFTER.count()).value_or(0), 1000.0);
    rate.start(START + 10s);
    EXPECT_DOUBLE_EQ(rate.per_second(START + 12s, 3000).value_or(0), 1500.0);
}
