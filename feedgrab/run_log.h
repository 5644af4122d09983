#pragma once

// The lines a run logs, each with its kind: the window shows every line alike, the command line sends
// the ordinary steps to stdout and the warnings and errors to stderr.

#include <functional>
#include <string>

namespace feedgrab {

enum class LineKind {
    Step,    // how the run goes: a page, an entry, a saved or skipped video, the end
    Warning, // an error or a warning: a failed entry or request, a refusal, why a run broke off
    Retry,   // a fault of a video that is tried again: a warning, not yet a failure
};

// Hands one line on; called from the thread that logs it.
using RunLog = std::function<void(const std::string &line, LineKind kind)>;

} // namespace feedgrab
