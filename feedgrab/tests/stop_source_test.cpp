// The one stop of a run: how each way of asking it ends a transfer under way, and why it stopped.

#include "feedgrab/download/stop_source.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using feedgrab::StopSource;
using feedgrab::StopWhy;
using namespace std::chrono_literals;

namespace {

// No test lasts an hour, so a transfer that ends under this grace was ended by something other
// than its running out.
constexpr std::chrono::milliseconds LONG_GRACE = std::chrono::hours(1);

struct StopCase {
    const char *name;
    bool flag_down;  // the window's Stop
    StopWhy request; // asked through request(), as the command line's stop is; None: not
    std::chrono::milliseconds grace;
    bool requested;
    StopWhy why;
    bool transfer_goes_on;
};

class HowAStopEndsATransfer : public testing::TestWithParam<StopCase> {};

} // namespace

TEST_P(HowAStopEndsATransfer, AsItsWayOfAskingSays)
{
    const StopCase &c = GetParam();
    std::atomic<bool> status_download{!c.flag_down};
    StopSource stop(StopSource::Inputs{
        .status_download = &status_download,
        .grace = c.grace,
    });
    if (c.request != StopWhy::None)
        stop.request(c.request);

    EXPECT_EQ(stop.requested(), c.requested);
    EXPECT_EQ(stop.why(), c.why);
    EXPECT_EQ(stop.faulted(), c.why == StopWhy::RunFault || c.why == StopWhy::DiskFull);
    StopSource::Transfer transfer(&stop);
    EXPECT_EQ(transfer.go_on(), c.transfer_goes_on);
    EXPECT_EQ(transfer.go_on(), c.transfer_goes_on) << "asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HowAStopEndsATransfer,
    testing::Values(
        StopCase{"no stop", false, StopWhy::None, 0ms, false, StopWhy::None, true},
        StopCase{"the window's Stop leaves the grace", true, StopWhy::None, LONG_GRACE, true, StopWhy::User, true},
        StopCase{"the window's Stop without a grace", true, StopWhy::None, 0ms, true, StopWhy::User, false},
        StopCase{"the command line's stop ends it at once, the window's flag down or not", true, StopWhy::User,
                 LONG_GRACE, true, StopWhy::User, false},
        StopCase{"a run fault ends it at once", false, StopWhy::RunFault, LONG_GRACE, true, StopWhy::RunFault, false},
        StopCase{"a full disk ends it at once", true, StopWhy::DiskFull, LONG_GRACE, true, StopWhy::DiskFull, false},
        StopCase{"a stop asked through the run ends it at once", false, StopWhy::User, LONG_GRACE, true, StopWhy::User,
                 false}),
    ombriva_test::named_cases(&StopCase::name));

// A fault that follows a user's stop does not hide why the run stopped.
TEST(StopSource, TheFirstReasonStays)
{
    StopSource stop;
    stop.request(StopWhy::User);
    // The later request changes nothing: why() stays User, and so faulted() stays false.
    stop.request(StopWhy::DiskFull);
    EXPECT_EQ(stop.why(), StopWhy::User);
    EXPECT_FALSE(stop.faulted());
}

TEST(StopSource, AFaultDuringTheGraceEndsTheTransferAtOnce)
{
    std::atomic<bool> status_download{true};
    StopSource stop(StopSource::Inputs{.status_download = &status_download, .grace = LONG_GRACE});
    StopSource::Transfer transfer(&stop);
    ASSERT_TRUE(transfer.go_on());
    // The window's Stop comes after the transfer began, so the next go_on() starts an hour of
    // grace that the fault has to cut short.
    status_download = false;
    ASSERT_TRUE(transfer.go_on()) << "within the grace";
    stop.request(StopWhy::RunFault);
    EXPECT_FALSE(transfer.go_on());
}

TEST(StopSource, TheGraceRunsFromTheMomentTheTransferFirstSawTheStop)
{
    std::atomic<bool> status_download{false};
    StopSource stop(StopSource::Inputs{.status_download = &status_download, .grace = 20ms});
    StopSource::Transfer transfer(&stop);
    // The flag was down before the transfer existed, yet the first call still answers true: the 20
    // ms count from this call, not from the Stop.
    ASSERT_TRUE(transfer.go_on());
    // Ends once the grace has passed, whatever the clock does meanwhile.
    while (transfer.go_on())
        std::this_thread::yield();
    EXPECT_FALSE(transfer.go_on()) << "and stays ended";
    // A transfer that starts later has its own grace.
    StopSource::Transfer later(&stop);
    // The grace belongs to the Transfer, not to the StopSource: the first has used up its 20 ms,
    // the second starts anew.
    EXPECT_TRUE(later.go_on());
}

TEST(StopSource, ATransferWithoutASourceNeverStops)
{
    // A null source is allowed and means that no stop can be asked.
    StopSource::Transfer transfer(nullptr);
    EXPECT_TRUE(transfer.go_on());
}

// A wait on a condition that the stop's token ends: a request ends it at once, however long it would wait.
TEST(StopSource, ARequestEndsAWaitOnItsTokenAndItsPauses)
{
    StopSource stop;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::atomic<bool> waiting{false};
    auto on_condition = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        waiting = true;
        return changed.wait(lock, stop.token(), [] { return false; });
    });
    auto paused = std::async(std::launch::async, [&] { return stop.wait(std::chrono::hours(1)); });
    while (!waiting)
        std::this_thread::yield();
    stop.request(StopWhy::User);
    EXPECT_FALSE(on_condition.get());
    EXPECT_FALSE(paused.get());
    EXPECT_FALSE(stop.wait(1ms)) << "once stopped, no pause";
}

TEST(StopSource, APauseWithoutAStopWaitsAllOfIt)
{
    StopSource stop;
    EXPECT_TRUE(stop.wait(1ms));
}
