/*
 * Lets several threads log at once while the output keeps the order of the places. A place is
 * reserved, put in line, written to and closed; lines for the front place go straight out, and
 * those for others wait in their slots. One mutex guards all of this and is held during output, so
 * calls to the output do not overlap.
 */
#include "ordered_log.h"

namespace feedgrab {

OrderedLog::OrderedLog(RunLog out) : m_out(std::move(out)) {}

void OrderedLog::pass_on(const std::string &line, LineKind kind) const
{
    if (m_out)
        m_out(line, kind);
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
    if (m_line.size() == 1) {
        for (const auto &[text, kind] : slot->second.lines)
            pass_on(text, kind);
        slot->second.lines.clear();
    }
    // A place closed before it was put in line leaves again at once if it is now the first.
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

void OrderedLog::write(Place place, const std::string &line, LineKind kind)
{
    const std::lock_guard lock(m_mutex);
    if (!m_line.empty() && m_line.front() == place) {
        pass_on(line, kind);
        return;
    }
    const auto slot = m_slots.find(place);
    if (slot != m_slots.end())
        slot->second.lines.emplace_back(line, kind);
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

void OrderedLog::line(const std::string &line, LineKind kind)
{
    const std::lock_guard lock(m_mutex);
    // Places that are reserved but not yet in line do not hold this line back.
    if (m_line.empty()) {
        pass_on(line, kind);
        return;
    }
    const Place place = m_next++;
    // The slot is born closed, so advance_locked passes its line on and removes it without a call
    // to close.
    m_slots.emplace(place, Slot{{{line, kind}}, true});
    m_line.push_back(place);
}

// Passes the line on from a first place that is done with to the next one that is not, whose lines
// then come out as they arrive.
void OrderedLog::advance_locked()
{
    // Say A, B and C are in line and B is already closed: closing A passes on B's lines, removes
    // B, passes on what C has so far and stops there, as C is open.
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
        for (const auto &[text, kind] : next->second.lines)
            pass_on(text, kind);
        next->second.lines.clear();
    }
}

} // namespace feedgrab
