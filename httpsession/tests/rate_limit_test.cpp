/*
 * Checks the due times that http::RateLimit hands out, against a clock moved by hand, so the
 * expected times are exact and no test sleeps. The tests build a limit from a rate and the fake
 * clock's function, book bytes and compare the result with the clock. At the low rates used here
 * the burst is 16 KiB; past it, a booking pushes the due time on by its bytes divided by the rate.
 */
#include "httpsession/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = http::RateLimit::Clock;

// A clock that moves only when the test moves it.
class FakeClock {
public:
    http::RateLimit::Now now()
    {
        // The function holds a pointer to this clock, so the clock must outlive the limit; the
        // tests declare it first, so it is destroyed last.
        return [this] { return Clock::time_point(std::chrono::nanoseconds(m_at.load())); };
    }
    Clock::time_point at() const { return Clock::time_point(std::chrono::nanoseconds(m_at.load())); }
    void advance(Clock::duration by) { m_at += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }

private:
    // Starting at one hour leaves room below now: bookings within the burst may come due in the
    // past, and the thread test needs even the first to lie after the zero time point.
    std::atomic<std::int64_t> m_at{std::chrono::nanoseconds(1h).count()};
};

constexpr std::int64_t KIB = 1024;

} // namespace

TEST(RateLimit, TheBurstIsATenthOfASecondAndAtLeastOnePiece)
{
    FakeClock clock;
    EXPECT_EQ(http::RateLimit(KIB * 1024 * 10, clock.now()).burst_bytes(), 1024 * KIB);
    EXPECT_EQ(http::RateLimit(1000, clock.now()).burst_bytes(), http::LEAST_BURST_BYTES);
    EXPECT_EQ(http::RateLimit(1, clock.now()).burst_bytes(), http::LEAST_BURST_BYTES);
}

TEST(RateLimit, AnIdleBudgetLetsItsBurstThroughAtOnceAndThenKeepsTheRate)
{
    FakeClock clock;
    http::RateLimit limit(KIB, clock.now()); // a burst of 16 s of it
    const Clock::time_point start = clock.at();

    EXPECT_LE(limit.book(16 * KIB), start);
    EXPECT_EQ(limit.book(KIB), start + 1s);
    EXPECT_EQ(limit.book(2 * KIB), start + 3s);
    // Waiting for a booking does not change the ones after it.
    clock.advance(3s);
    EXPECT_EQ(limit.book(KIB / 2), start + 3500ms);
    EXPECT_EQ(limit.book(0), start + 3500ms);
}

TEST(RateLimit, IdleTimeBuysNoMoreThanTheBurst)
{
    FakeClock clock;
    http::RateLimit limit(KIB, clock.now());
    clock.advance(1000s);
    const Clock::time_point later = clock.at();

    // Were credit unbounded, 1000 s would have earned about 1000 KiB and the next booking would be
    // due at once.
    EXPECT_LE(limit.book(16 * KIB), later);
    EXPECT_EQ(limit.book(KIB), later + 1s);
}

TEST(RateLimit, ABookingLargerThanTheBurstWaitsForWhatIsOverIt)
{
    FakeClock clock;
    http::RateLimit limit(4 * KIB, clock.now());
    // The burst covers 16 KiB; the other 8 KiB at 4 KiB a second take 2 s.
    EXPECT_EQ(limit.book(16 * KIB + 8 * KIB), clock.at() + 2s);
}

TEST(RateLimit, BookingsFromManyThreadsAddUpToTheRate)
{
    FakeClock clock;
    http::RateLimit limit(KIB, clock.now());
    const Clock::time_point start = clock.at();
    constexpr int THREADS = 8;
    constexpr int BOOKINGS = 1000;
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    std::atomic<int> later_than_before{0};
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            Clock::time_point last{};
            for (int i = 0; i < BOOKINGS; ++i) {
                const Clock::time_point due = limit.book(KIB);
                // Each thread's own bookings come due one after the other.
                if (due > last)
                    ++later_than_before;
                last = due;
            }
        });
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_EQ(later_than_before.load(), THREADS * BOOKINGS);
    // Every KiB booked is a second at this rate; the burst came first.
    EXPECT_EQ(limit.book(KIB), start + std::chrono::seconds(THREADS * BOOKINGS + 1 - 16));
}
