/*
 * Each call of progress measures the transfer and weighs the time its remaining bytes need against
 * the wait for its first byte. When they fit, the place goes early; otherwise the destructor gives
 * it up. With shared QuickVideos, a place may go before the request, and the first bytes then
 * confirm that or take it back.
 */
#include "job_place.h"

#include <algorithm>
#include <utility>

namespace feedgrab {

JobPlace::JobPlace(std::function<void(bool early)> given_up, std::atomic<double> &last_rate, QuickVideos *quick,
                   std::function<void()> taken_back)
    : m_given_up(std::move(given_up)), m_last_rate(last_rate), m_quick(quick), m_taken_back(std::move(taken_back))
{
}

void JobPlace::give_up_while_waiting()
{
    if (m_quick == nullptr || !m_taken_back || m_given_up_already || m_first_byte)
        return;
    m_quick_rate = m_quick->rate.load();
    if (m_quick_rate <= 0)
        return;
    // The count is raised first and undone when full, so jobs racing here cannot together exceed
    // the limit.
    if (m_quick->waiting.fetch_add(1) >= m_quick->most) {
        m_quick->waiting.fetch_sub(1);
        return;
    }
    m_while_waiting = true;
    give_up(true);
}

void JobPlace::stop_waiting()
{
    if (std::exchange(m_while_waiting, false))
        m_quick->waiting.fetch_sub(1);
}

void JobPlace::judge_while_waiting(std::int64_t received, std::int64_t total, TransferRate::Clock::time_point now,
                                   std::chrono::duration<double> wait)
{
    if (received >= total)
        return;
    // The rate measured once trusted; until then the last quick video's.
    const double rate = m_rate.per_second(now, received).value_or(m_quick_rate);
    // No division by zero: a place gets here only with m_quick_rate above 0.
    const double rest = static_cast<double>(total - received) / rate;
    if (wait >= WORTH_WAITING && rest <= wait.count())
        return;
    stop_waiting();
    // Cleared so that give_up can call m_given_up again, at the latest from the destructor.
    m_given_up_already = false;
    m_taken_back();
}

void JobPlace::note_end(std::int64_t received, TransferRate::Clock::time_point now, std::chrono::duration<double> wait)
{
    if (m_quick == nullptr)
        return;
    const std::chrono::duration<double> body = now - *m_first_byte;
    if (wait < WORTH_WAITING || body > wait) {
        // Zero keeps the next job from giving up its place before its request.
        m_quick->rate = 0;
        return;
    }
    // A body of one read has no length of time: a millisecond at least.
    const double seconds = std::max(body.count(), 0.001);
    m_quick->rate = static_cast<double>(received - m_at_start.value_or(0)) / seconds;
}

JobPlace::~JobPlace()
{
    stop_waiting();
    give_up(false);
}

void JobPlace::progress(std::int64_t received, std::int64_t total)
{
    // The bytes before the transfer's first one, from its first call, which may come before its head.
    if (!m_at_start)
        m_at_start = received;
    // With m_quick set, measuring goes on after the place is gone, because note_end needs the last
    // byte.
    if (total <= 0 || (m_given_up_already && !m_while_waiting && m_quick == nullptr))
        return;
    const auto now = TransferRate::Clock::now();
    if (!m_first_byte) {
        if (received <= *m_at_start)
            return;
        m_first_byte = now;
        m_rate.start(now, received);
    }
    const std::chrono::duration<double> wait = *m_first_byte - m_started;
    if (received >= total && !std::exchange(m_ended, true)) {
        note_end(received, now, wait);
        stop_waiting();
    }
    if (m_while_waiting)
        judge_while_waiting(received, total, now, wait);
    if (m_given_up_already)
        return;
    const std::optional<double> rate = m_rate.per_second(now, received);
    if (!rate)
        return;
    m_last_rate = *rate;
    // After a wait of 0.2 s at 1,000,000 bytes a second, the place goes once 200,000 bytes or
    // fewer remain.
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
