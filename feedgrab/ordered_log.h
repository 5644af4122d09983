#pragma once

// The lines of a run whose videos arrive several at once, passed on in feed order: each entry has a
// place of its own in a line of places, and its lines wait there until every place before it is done
// with. The first place's lines are passed on as they come, so that one job at a time logs as it goes.

#include "run_log.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace feedgrab {

class OrderedLog {
public:
    using Place = std::uint64_t;

    // out is called with the lock held, from whichever thread's line is due; it must not call back.
    explicit OrderedLog(RunLog out);

    // A place of its own, not yet in line: lines written to it wait until it is, and go if it is dropped.
    Place reserve();
    // Puts a reserved place at the end of the line.
    void enqueue(Place place);
    // Removes a place that is not in line, with its lines.
    void drop(Place place);
    void write(Place place, const std::string &line, LineKind kind);
    // No more lines come to the place: the places after it may pass theirs on.
    void close(Place place);
    // A line after every place put in line before it.
    void line(const std::string &line, LineKind kind);

private:
    struct Slot {
        std::vector<std::pair<std::string, LineKind>> lines;
        bool closed = false;
    };
    void pass_on(const std::string &line, LineKind kind) const;
    void advance_locked();

    RunLog m_out;
    std::mutex m_mutex;
    std::map<Place, Slot> m_slots;
    std::deque<Place> m_line; // the first one's lines pass on as they come
    Place m_next = 1;
};

} // namespace feedgrab
