// The one stop of a run: how each way of asking it ends a transfer under way, and why it stopped.

#include "stop_source.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    bool asked;      // the command line's stop
    StopWhy request; // asked through request(); None: not
    std::chrono::milliseconds grace;
    // What the source must report after these inputs; transfer_goes_on is the answer of a new
    // transfer's go_on().
    bool requested;
    StopWhy why;
    bool transfer_goes_on;
};

class HowAStopEndsATransfer : public testing::TestWithParam<StopCase> {};

} // namespace

TEST_P(HowAStopEndsATransfer, AsItsWayOfAskingSays)
{
    const StopCase &c = GetParam();
    // The flag is true while downloading goes on, so a Stop in the window is flag_down and stores
    // false here.
    std::atomic<bool> status_download{!c.flag_down};
    StopSource stop(StopSource::Inputs{
        .status_download = &status_download,
        .asked = [&c] { return c.asked; },
        .grace = c.grace,
    });
    // None marks a row without a call to request(), not a value to pass.
    if (c.request != StopWhy::None)
        stop.request(c.request);

    EXPECT_EQ(stop.requested(), c.requested);
    EXPECT_EQ(stop.why(), c.why);
    EXPECT_EQ(stop.faulted(), c.why == StopWhy::RunFault || c.why == StopWhy::DiskFull);
    StopSource::Transfer transfer(&stop);
    EXPECT_EQ(transfer.go_on(), c.transfer_goes_on);
    // The first call may have started the grace; a second must give the same answer, with an hour
    // left of it or with none.
    EXPECT_EQ(transfer.go_on(), c.transfer_goes_on) << "asked again";
}

// In the row of the full disk the window's Stop is set too: the requested reason must win over
// User, and end the transfer despite the hour of grace.
INSTANTIATE_TEST_SUITE_P(Ways, HowAStopEndsATransfer,
                         testing::Values(StopCase{"no stop", false, false, StopWhy::None, 0ms, false, StopWhy::None,
                                                  true},
                                         StopCase{"the window's Stop leaves the grace", true, false, StopWhy::None,
                                                  LONG_GRACE, true, StopWhy::User, true},
                                         StopCase{"the window's Stop without a grace", true, false, StopWhy::None, 0ms,
                                                  true, StopWhy::User, false},
                                         StopCase{"the command line's stop ends it at once", false, true, StopWhy::None,
                                                  LONG_GRACE, true, StopWhy::User, false},
                                         StopCase{"a run fault ends it at once", false, false, StopWhy::RunFault,
                                                  LONG_GRACE, true, StopWhy::RunFault, false},
                                         StopCase{"a full disk ends it at once", true, false, StopWhy::DiskFull,
                                                  LONG_GRACE, true, StopWhy::DiskFull, false},
                                         StopCase{"a stop asked through the run ends it at once", false, false,
                                                  StopWhy::User, LONG_GRACE, true, StopWhy::User, false}),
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
