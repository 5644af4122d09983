#include "rate_limit.h"

#include <algorithm>
#include <utility>

namespace http {

RateLimit::RateLimit(std::int64_t bytes_per_second, Now now)
    : m_bytes_per_second(std::max<std::int64_t>(1, bytes_per_second)),
      m_burst_bytes(std::max(LEAST_BURST_BYTES, m_bytes_per_second / 10)), m_now(std::move(now)),
      m_booked_until(m_now())
{
}

RateLimit::Clock::duration RateLimit::time_of(std::int64_t bytes) const
{
    // In floating point: bytes times a second in nanoseconds does not fit 64 bits for every rate.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(m_bytes_per_second)));
}

RateLimit::Clock::time_point RateLimit::book(std::int64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    // An idle budget keeps no credit beyond its burst.
    m_booked_until = std::max(m_booked_until, now) + time_of(std::max<std::int64_t>(0, bytes));
    return m_booked_until - time_of(m_burst_bytes);
}

} // namespace http
