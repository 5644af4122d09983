/*
 * Queues changes under a mutex and applies them through calls queued to the context's thread.
 * post() asks for a drain only when none is pending; that drain runs at once or after a timer for
 * the rest of the interval, while flush() skips the pacing.
 */
#include "worker_handoff.h"

#include <QMetaObject>
#include <QTimer>

namespace worker {

void Handoff::post(std::function<void()> change)
{
    bool ask = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(change));
        ask = !m_drain_asked;
        m_drain_asked = true;
    }
    // A drain asked for and not yet finished takes this change too.
    if (ask)
        QMetaObject::invokeMethod(
            m_context, [this] { drain_when_due(); }, Qt::QueuedConnection);
}

void Handoff::flush()
{
    {
        std::lock_guard lock(m_mutex);
        m_drain_asked = true;
    }
    QMetaObject::invokeMethod(
        m_context, [this] { drain(); }, Qt::QueuedConnection);
}

void Handoff::drain_when_due()
{
    using namespace std::chrono;
    // With an interval of 1000 ms and 300 ms gone, the timer is set for 700 ms.
    const auto since = duration_cast<milliseconds>(steady_clock::now() - m_drained);
    if (since >= m_interval)
        drain();
    else
        QTimer::singleShot(m_interval - since, m_context, [this] { drain(); });
}

void Handoff::drain()
{
    m_drained = std::chrono::steady_clock::now();
    if (m_batch)
        m_batch([this] { apply_pending(); });
    else
        apply_pending();
}

void Handoff::apply_pending()
{
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty()) {
                // Cleared under the lock that saw the queue empty, so a later post() asks for a
                // new drain and no change is stranded.
                m_drain_asked = false;
                return;
            }
            change = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // Called with the lock released, so a change may itself call post().
        change();
    }
}

} // namespace worker
