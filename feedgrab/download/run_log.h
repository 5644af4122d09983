#pragma once

// The lines a run logs, each with its kind: the window shows every line alike, the command line sends
// the ordinary steps to stdout and the warnings and errors to stderr.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace feedgrab {

enum class LineKind {
    Step,    // how the run goes: a page, an entry, a saved or skipped video, the end
    Warning, // an error or a warning: a failed entry or request, a refusal, why a run broke off
    Retry,   // a fault of a video that is tried again: a warning, not yet a failure
};

// What a line tells a script, beside its text: an object whose "event" names it (see line_event.h), or
// null for a line that tells nothing of the kind.
using LineEvent = nlohmann::ordered_json;

// Hands one line on; called from the thread that logs it.
using RunLog = std::function<void(const std::string &line, LineKind kind)>;
// The same with the line's event, for a log that keeps both.
using EventLog = std::function<void(const std::string &line, LineKind kind, const LineEvent &event)>;

// A line with the moment it was logged, for a log that may print it later.
struct LoggedLine {
    std::string text;
    LineKind kind = LineKind::Step;
    std::chrono::system_clock::time_point at;
    LineEvent event;
    std::string profile; // whose run logged it, of a run of several profiles; "" outside of one
};
using LoggedLineSink = std::function<void(const LoggedLine &line)>;

} // namespace feedgrab
