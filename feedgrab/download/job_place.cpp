#include "job_place.h"

#include <utility>

namespace feedgrab {

JobPlace::JobPlace(std::function<void(bool early)> given_up, std::atomic<double> &last_rate)
    : m_given_up(std::move(given_up)), m_last_rate(last_rate)
{
}

JobPlace::~JobPlace()
{
    give_up(false);
}

void JobPlace::progress(std::int64_t received, std::int64_t total)
{
    if (m_given_up_already || total <= 0)
        return;
    const auto now = TransferRate::Clock::now();
    if (!m_first_byte) {
        if (received > m_at_start.value_or(received)) {
            m_first_byte = now;
            m_rate.start(now, received);
        } else if (!m_at_start) {
            m_at_start = received;
        }
        return;
    }
    const std::optional<double> rate = m_rate.per_second(now, received);
    if (!rate)
        return;
    m_last_rate = *rate;
    const std::chrono::duration<double> wait = *m_first_byte - m_started;
    if (wait >= WORTH_A_CONNECTION && static_cast<double>(total - received) / *rate <= wait.count())
        give_up(true);
}

void JobPlace::give_up(bool early)
{
    if (std::exchange(m_given_up_already, true))
        return;
    if (m_given_up)
        m_given_up(early);
}

} // namespace feedgrab
