#pragma once

// The lines of a run whose videos arrive several at once, passed on in feed order: each entry has a
// place of its own in a line of places, and its lines wait there until every place before it is done
// with. The first place's lines are passed on as they come, so that one job at a time logs as it goes.
// Each line keeps the moment it was written, and a thread of the log's own passes the lines on, so
// that an output that is slow to take them holds up nobody who writes one.

#include "feedgrab/download/run_log.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace feedgrab {

// Lines passed on but not yet taken by the output, at most, before wait_for_room holds a writer back.
inline constexpr std::size_t MAX_DUE_LINES = 4096;

class OrderedLog {
public:
    using Place = std::uint64_t;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // out is called on the log's own thread, one line after the other, with no lock held; clock
    // stamps each line as it is written.
    explicit OrderedLog(LoggedLineSink out, Clock clock = std::chrono::system_clock::now);
    // Passes on every line that is due, then ends the thread.
    ~OrderedLog();
    OrderedLog(const OrderedLog &) = delete;
    OrderedLog &operator=(const OrderedLog &) = delete;

    // A place of its own, not yet in line: lines written to it wait until it is, and go if it is dropped.
    Place reserve();
    // Puts a reserved place at the end of the line.
    void enqueue(Place place);
    // Removes a place that is not in line, with its lines.
    void drop(Place place);
    void write(Place place, const std::string &line, LineKind kind, const LineEvent &event = {});
    // No more lines come to the place: the places after it may pass theirs on.
    void close(Place place);
    // A line after every place put in line before it.
    void line(const std::string &line, LineKind kind, const LineEvent &event = {});
    // Returns once every line due so far has been passed on.
    void flush();
    // Returns once fewer than MAX_DUE_LINES wait to be passed on, or once stop is: a writer that can wait
    // (the walk) holds back while the output takes nothing, so that what waits stays bounded.
    void wait_for_room(const std::stop_token &stop);
    // The profile of the lines written from now on (see LoggedLine::profile).
    void set_profile(std::string profile);

private:
    struct Slot {
        std::vector<LoggedLine> lines;
        bool closed = false;
    };
    void due_locked(LoggedLine line);
    void advance_locked();
    void print();

    LoggedLineSink m_out;
    Clock m_clock;
    std::mutex m_mutex;
    std::condition_variable_any m_due_changed;
    std::map<Place, Slot> m_slots;
    std::deque<Place> m_line; // the first one's lines pass on as they come
    Place m_next = 1;
    std::string m_profile;
    std::deque<LoggedLine> m_due; // in order, for the log's thread
    bool m_printing = false;
    bool m_quitting = false;
    std::thread m_printer;
};

} // namespace feedgrab
