#pragma once

// The one stop of a download run: whether it is asked and why, the descriptor that its transfers
// watch, the token that ends its waits, and the one rule of how long a transfer under way may go on
// after it. Every question of whether the run is to go on is asked of it: requested() before a step
// starts something, Transfer::go_on() as a transfer's bytes arrive, wait() for a pause, and token() for
// a wait on a condition, which a stop asked through request() ends at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace feedgrab {

enum class StopWhy {
    None,
    User,     // the window's Stop, or the command line's signal
    RunFault, // a fault that no entry could get past: a job's thread, an exception out of a job or a hook
    DiskFull, // a write found no more room on a folder's device
};

// Waits for gap unless the run stops first: go_on turns false, or cancel_descriptor (when not -1) turns
// readable. True when it waited all of it.
bool wait_unless_stopped(std::chrono::milliseconds gap, int cancel_descriptor, const std::function<bool()> &go_on);

class StopSource {
public:
    struct Inputs {
        // The window's flag: false asks for a stop, after which a transfer under way may go on for grace.
        // It is looked at, not told: only the steps and the transfers see it, not a wait on a condition.
        const std::atomic<bool> *status_download = nullptr;
        // Readable once a stop is asked, so that a transfer or a wait ends at once; -1: none.
        int cancel_descriptor = -1;
        std::chrono::milliseconds grace{0};
    };

    StopSource() = default;
    explicit StopSource(Inputs inputs);

    // From any thread; the first reason stays, and every transfer and wait ends at once. The command line's
    // stop asks so.
    void request(StopWhy why);
    // Whether the run is to stop: the one question of every step that starts something.
    bool requested() const;
    // Stopped once request() was called, for a wait on a condition (std::condition_variable_any).
    std::stop_token token() const { return m_source.get_token(); }
    // Waits for gap unless the run stops first; true when it waited all of it.
    bool wait(std::chrono::milliseconds gap) const;
    // None until a stop is asked; User for the flag and the command line's stop.
    StopWhy why() const;
    // A fault, not the user, stopped the run.
    bool faulted() const;
    int cancel_descriptor() const { return m_inputs.cancel_descriptor; }
    std::chrono::milliseconds grace() const { return m_inputs.grace; }

    // What one transfer asks as its bytes arrive.
    class Transfer {
    public:
        // source: null never stops.
        explicit Transfer(const StopSource *source) : m_source(source) {}
        // True until a stop; after the window's flag, for the grace from the moment this transfer first
        // saw it; after any other stop, no more.
        bool go_on();

    private:
        const StopSource *m_source;
        std::optional<std::chrono::steady_clock::time_point> m_seen;
    };

private:
    bool flag_down() const;

    Inputs m_inputs;
    std::atomic<StopWhy> m_why{StopWhy::None};
    std::stop_source m_source;
};

} // namespace feedgrab
