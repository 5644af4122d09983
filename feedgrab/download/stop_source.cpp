#include "stop_source.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <thread>

namespace feedgrab {

namespace {

// How often a wait looks at go_on.
constexpr std::chrono::milliseconds WAIT_SLICE{50};

} // namespace

bool wait_unless_stopped(std::chrono::milliseconds gap, int cancel_descriptor, const std::function<bool()> &go_on)
{
    const auto end = std::chrono::steady_clock::now() + gap;
    for (;;) {
        // Asked before the time is checked, so even a gap of zero reports a stop.
        if (go_on && !go_on())
            return false;
        // Rounded up: a remainder under a millisecond would otherwise become 0 and end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const std::chrono::milliseconds slice = std::min(left, WAIT_SLICE);
#ifndef _WIN32
        if (cancel_descriptor >= 0) {
            pollfd stop{cancel_descriptor, POLLIN, 0};
            // Readable, or its other end gone: either way the wait is over.
            if (::poll(&stop, 1, static_cast<int>(slice.count())) > 0 && stop.revents != 0)
                return false;
            continue;
        }
#endif
        std::this_thread::sleep_for(slice);
    }
}

StopSource::StopSource(Inputs inputs) : m_inputs(inputs) {}

void StopSource::request(StopWhy why)
{
    StopWhy none = StopWhy::None;
    m_why.compare_exchange_strong(none, why);
    m_source.request_stop();
}

bool StopSource::flag_down() const
{
    return m_inputs.status_download != nullptr && !m_inputs.status_download->load();
}

bool StopSource::requested() const
{
    return m_why.load() != StopWhy::None || flag_down();
}

bool StopSource::wait(std::chrono::milliseconds gap) const
{
    return wait_unless_stopped(gap, m_inputs.cancel_descriptor, [this] { return !requested(); });
}

StopWhy StopSource::why() const
{
    const StopWhy why = m_why.load();
    if (why != StopWhy::None)
        return why;
    return flag_down() ? StopWhy::User : StopWhy::None;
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
    if (m_source->m_why.load() != StopWhy::None)
        return false;
    if (!m_source->flag_down())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (!m_seen)
        m_seen = now;
    return now - *m_seen < m_source->grace();
}

} // namespace feedgrab
