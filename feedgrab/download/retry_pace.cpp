#include "retry_pace.h"

#include "video_fetch.h"

#include <algorithm>

namespace feedgrab {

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
