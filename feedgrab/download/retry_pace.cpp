/*
 * Works out retry waits: next_wait decides between no wait, the server's capped wait and
 * backoff_delay, using the byte mark and back-off count kept in RetryPace.
 */
#include "retry_pace.h"

#include <algorithm>
#include <cmath>

namespace feedgrab {

std::chrono::milliseconds backoff_delay(const RetryPolicy &policy, int retry, double unit)
{
    const double first = static_cast<double>(policy.first_delay.count());
    const double longest = static_cast<double>(policy.longest_delay.count());
    // Capped while still a double, before rounding. With a first delay of 1000 ms and a higher
    // cap, retry 3 gives 4000, so the wait is 2000 to 4000 ms.
    const double full = std::min(longest, first * std::pow(2.0, std::clamp(retry - 1, 0, 62)));
    return std::chrono::milliseconds(std::llround(full / 2 + full / 2 * std::clamp(unit, 0.0, 1.0)));
}

std::chrono::milliseconds RetryPace::next_wait(const AttemptEnd &end, double unit)
{
    const bool grew = end.kept > m_most_kept;
    m_most_kept = std::max(m_most_kept, end.kept);
    if (end.cut && grew && !end.retry_after)
        return std::chrono::milliseconds{0};
    ++m_backoffs;
    if (end.retry_after)
        return std::min<std::chrono::milliseconds>(*end.retry_after, m_policy.longest_retry_after);
    return backoff_delay(m_policy, m_backoffs, unit);
}

} // namespace feedgrab
