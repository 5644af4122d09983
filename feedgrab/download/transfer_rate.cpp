#include "transfer_rate.h"

namespace feedgrab {

void TransferRate::start(Clock::time_point at, std::int64_t bytes)
{
    m_from = at;
    m_bytes_from = bytes;
}

std::optional<double> TransferRate::per_second(Clock::time_point now, std::int64_t bytes) const
{
    if (!m_from)
        return std::nullopt;
    const std::chrono::duration<double> since = now - *m_from;
    if (since < RATE_AFTER || bytes <= m_bytes_from)
        return std::nullopt;
    return static_cast<double>(bytes - m_bytes_from) / since.count();
}

} // namespace feedgrab
