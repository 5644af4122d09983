#include "stop_source.h"

#include <utility>

namespace feedgrab {

StopSource::StopSource(Inputs inputs) : m_inputs(std::move(inputs)) {}

void StopSource::request(StopWhy why)
{
    StopWhy none = StopWhy::None;
    m_why.compare_exchange_strong(none, why);
}

bool StopSource::flag_down() const
{
    return m_inputs.status_download != nullptr && !m_inputs.status_download->load();
}

bool StopSource::asked() const
{
    return m_inputs.asked && m_inputs.asked();
}

bool StopSource::requested() const
{
    return m_why.load() != StopWhy::None || asked() || flag_down();
}

StopWhy StopSource::why() const
{
    const StopWhy why = m_why.load();
    if (why != StopWhy::None)
        return why;
    return asked() || flag_down() ? StopWhy::User : StopWhy::None;
}

bool StopSource::faulted() const
{
    const StopWhy why = m_why.load();
    return why == StopWhy::RunFault || why == StopWhy::DiskFull;
}

bool StopSource::Transfer::go_on()
{
    if (m_source == nullptr)
        return true;
    if (m_source->m_why.load() != StopWhy::None || m_source->asked())
        return false;
    if (!m_source->flag_down())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (!m_seen)
        m_seen = now;
    return now - *m_seen < m_source->grace();
}

} // namespace feedgrab
