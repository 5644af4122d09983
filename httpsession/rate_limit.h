#pragma once

// A budget of bytes per second that every transfer holding it shares: each books the bytes it is about to
// hand on and may hand them on once its booking is due. Bookings are due in the order they were made, so
// transfers that share the budget share it fairly. Thread-safe; it never waits itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace http {

// The smallest burst: one piece as libcurl hands it over (CURL_MAX_WRITE_SIZE), so that a piece after a
// pause never waits longer than its own size takes at the rate.
inline constexpr std::int64_t LEAST_BURST_BYTES = std::int64_t{16} * 1024;

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // bytes_per_second above 0; now is the clock, a test's own where it gives one.
    explicit RateLimit(std::int64_t bytes_per_second, Now now = Clock::now);

    // When the bytes may be handed on: now or earlier while the budget has them (an idle budget lets a
    // burst of burst_bytes() through at once), otherwise once the rate has made room for them.
    Clock::time_point book(std::int64_t bytes);

    Clock::time_point now() const { return m_now(); }
    std::int64_t bytes_per_second() const { return m_bytes_per_second; }
    // A tenth of a second of the rate, and at least LEAST_BURST_BYTES.
    std::int64_t burst_bytes() const { return m_burst_bytes; }

private:
    Clock::duration time_of(std::int64_t bytes) const;

    const std::int64_t m_bytes_per_second;
    const std::int64_t m_burst_bytes;
    const Now m_now;
    std::mutex m_mutex;
    // When everything booked so far would have gone out at the rate; in the past while the budget is idle.
    Clock::time_point m_booked_until;
};

} // namespace http
