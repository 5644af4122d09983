/*
 * Puts lines written by several threads into the order of their places and hands them to the sink
 * from one thread. A line waits in the slot of its place, or goes straight to m_due when nothing
 * is ahead of it, and print takes m_due in batches. One mutex guards all of this, and one
 * condition variable wakes the printer, flush and waiting writers. A place is reserved, then
 * enqueued and closed in either order, or dropped.
 */
#include "ordered_log.h"

#include <utility>

namespace feedgrab {

OrderedLog::OrderedLog(LoggedLineSink out, Clock clock) : m_out(std::move(out)), m_clock(std::move(clock))
{
    m_printer = std::thread([this] { print(); });
}

OrderedLog::~OrderedLog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quitting = true;
    }
    m_due_changed.notify_all();
    m_printer.join();
}

void OrderedLog::print()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_due_changed.wait(lock, [this] { return m_quitting || !m_due.empty(); });
        // Quitting alone does not end the loop: lines still due at destruction are printed first.
        if (m_due.empty())
            return;
        const std::deque<LoggedLine> lines = std::exchange(m_due, {});
        // The batch has left m_due but not yet reached the sink, so flush needs this flag to go on
        // waiting.
        m_printing = true;
        lock.unlock();
        m_due_changed.notify_all(); // a writer may wait for room
        if (m_out)
            for (const LoggedLine &line : lines)
                m_out(line);
        lock.lock();
        m_printing = false;
        m_due_changed.notify_all(); // a flush may wait
    }
}

void OrderedLog::flush()
{
    std::unique_lock lock(m_mutex);
    m_due_changed.wait(lock, [this] { return m_due.empty() && !m_printing; });
}

void OrderedLog::wait_for_room(const std::stop_token &stop)
{
    std::unique_lock lock(m_mutex);
    m_due_changed.wait(lock, stop, [this] { return m_due.size() < MAX_DUE_LINES || m_quitting; });
}

void OrderedLog::due_locked(LoggedLine line)
{
    m_due.push_back(std::move(line));
    m_due_changed.notify_all();
}

OrderedLog::Place OrderedLog::reserve()
{
    const std::lock_guard lock(m_mutex);
    const Place place = m_next++;
    m_slots.emplace(place, Slot{});
    return place;
}

void OrderedLog::enqueue(Place place)
{
    const std::lock_guard lock(m_mutex);
    const auto slot = m_slots.find(place);
    if (slot == m_slots.end())
        return;
    m_line.push_back(place);
    // First in an empty line: what was written before now is due at once, and later writes skip
    // the slot.
    if (m_line.size() == 1) {
        for (LoggedLine &line : slot->second.lines)
            due_locked(std::move(line));
        slot->second.lines.clear();
    }
    // The place may have been closed before it was put in line; if first, it must leave now.
    advance_locked();
}

void OrderedLog::drop(Place place)
{
    const std::lock_guard lock(m_mutex);
    for (const Place queued : m_line)
        if (queued == place)
            return; // in line: it is closed instead
    m_slots.erase(place);
}

void OrderedLog::set_profile(std::string profile)
{
    const std::lock_guard lock(m_mutex);
    m_profile = std::move(profile);
}

void OrderedLog::write(Place place, const std::string &line, LineKind kind, const LineEvent &event)
{
    LoggedLine logged{line, kind, m_clock(), event, {}};
    const std::lock_guard lock(m_mutex);
    logged.profile = m_profile;
    if (!m_line.empty() && m_line.front() == place) {
        due_locked(std::move(logged));
        return;
    }
    // A place dropped or already passed has no slot, and its line is discarded.
    const auto slot = m_slots.find(place);
    if (slot != m_slots.end())
        slot->second.lines.push_back(std::move(logged));
}

void OrderedLog::close(Place place)
{
    const std::lock_guard lock(m_mutex);
    const auto slot = m_slots.find(place);
    if (slot == m_slots.end())
        return;
    slot->second.closed = true;
    advance_locked();
}

void OrderedLog::line(const std::string &line, LineKind kind, const LineEvent &event)
{
    LoggedLine logged{line, kind, m_clock(), event, {}};
    const std::lock_guard lock(m_mutex);
    logged.profile = m_profile;
    if (m_line.empty()) {
        due_locked(std::move(logged));
        return;
    }
    // Places are still ahead, so the line gets one of its own, closed from the start.
    const Place place = m_next++;
    Slot slot;
    slot.lines.push_back(std::move(logged));
    slot.closed = true;
    m_slots.emplace(place, std::move(slot));
    m_line.push_back(place);
}

// Passes the line on from a first place that is done with to the next one that is not, whose lines
// then come out as they arrive.
void OrderedLog::advance_locked()
{
    // With places 1, 2 and 3 in line and 2 already closed, closing 1 removes it, passes on 2's
    // lines, removes 2, passes on 3's and stops there while 3 is open.
    while (!m_line.empty()) {
        const auto first = m_slots.find(m_line.front());
        if (first != m_slots.end() && !first->second.closed)
            return;
        if (first != m_slots.end())
            m_slots.erase(first);
        m_line.pop_front();
        if (m_line.empty())
            return;
        const auto next = m_slots.find(m_line.front());
        if (next == m_slots.end())
            continue;
        for (LoggedLine &line : next->second.lines)
            due_locked(std::move(line));
        next->second.lines.clear();
    }
}

} // namespace feedgrab
