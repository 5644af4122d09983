/*
 * Works out the wait between a failed attempt at a video and the next one. VideoRetries counts the
 * retry and draws the jitter under its lock, then RetryPace answers with no wait, the server's own
 * or backoff_delay. The retry is told before its wait is returned, and the waiting itself is left
 * to the caller.
 */
#include "retry_pace.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace feedgrab {

std::chrono::milliseconds backoff_delay(const RetryPolicy &policy, int retry, double unit)
{
    const double first = static_cast<double>(policy.first_delay.count());
    const double longest = static_cast<double>(policy.longest_delay.count());
    // With a first delay of 1000 ms and a longest of 30000, retry 3 gives 4000 here, so the wait
    // falls between 2000 and 4000 ms.
    const double full = std::min(longest, first * std::pow(2.0, std::clamp(retry - 1, 0, 62)));
    return std::chrono::milliseconds(std::llround(full / 2 + full / 2 * std::clamp(unit, 0.0, 1.0)));
}

std::chrono::milliseconds RetryPace::next_wait(const AttemptEnd &end, double unit)
{
    std::int64_t &most = m_most_kept[end.stream];
    // Compared before the next line raises most, or no attempt would ever count as growth.
    const bool grew = end.kept > std::max(most, end.before);
    most = std::max(most, end.kept);
    if (end.cut && grew && !end.retry_after)
        return std::chrono::milliseconds{0};
    ++m_backoffs;
    if (end.retry_after)
        return std::min<std::chrono::milliseconds>(*end.retry_after, m_policy.longest_retry_after);
    return backoff_delay(m_policy, m_backoffs, unit);
}

VideoRetries::VideoRetries(const RetryPolicy &policy, Told told)
    : m_policy(policy), m_told(std::move(told)), m_pace(policy), m_jitter(std::random_device{}())
{
}

std::optional<std::chrono::milliseconds> VideoRetries::retry(const AttemptEnd &end, const std::string &failure,
                                                             std::int64_t kept)
{
    const std::lock_guard lock(m_mutex);
    if (m_retry >= m_policy.retries)
        return std::nullopt;
    ++m_retry;
    const std::chrono::milliseconds wait =
        m_pace.next_wait(end, std::uniform_real_distribution<double>(0.0, 1.0)(m_jitter));
    // Under the lock, so that the lines of retries come in their order.
    if (m_told)
        m_told(m_retry, m_policy.retries, wait, failure, kept);
    return wait;
}

} // namespace feedgrab
