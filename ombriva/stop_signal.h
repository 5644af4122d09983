#pragma once

// Ending a run on SIGINT, SIGTERM or SIGHUP. The handler only records the signal and wakes a watcher thread; the
// watcher asks the run to stop, and the run cleans up and returns, after which the program ends by the same signal. A
// run that has not returned a moment later (its output held by a terminal that stopped taking it, say) is ended by the
// watcher, by the same signal: every file under a final name is whole at any moment, so nothing cut is left.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ombriva {

// A stop asked of a run, once, with the number of the signal that asked it.
class Stop {
public:
    Stop();
    ~Stop();
    Stop(const Stop &) = delete;
    Stop &operator=(const Stop &) = delete;

    // The number of the first signal that asked for a stop, or 0.
    int signal() const { return m_signal.load(); }
    bool requested() const { return signal() != 0; }

    // Asks for a stop (later signals do not replace the first) and runs the actions on the calling thread.
    void request(int signal);

    // Readable from the moment a stop is asked, for a wait in poll(); -1 where there is none.
    int wake_descriptor() const { return m_wake[0]; }

    // What a signal handler may do: record the signal and make the wake descriptor readable. The
    // actions are left to StopWatcher's thread.
    void note_signal(int signal) noexcept;

    // Runs an action once a stop is asked, on the thread that asks (at once when one already was), for as long as
    // the object lives. Actions are short and may run on any thread.
    class Action {
    public:
        Action(Stop &stop, std::function<void()> action);
        ~Action();
        Action(const Action &) = delete;
        Action &operator=(const Action &) = delete;

    private:
        Stop &m_stop;
        int m_id;
    };

private:
    friend class StopWatcher;
    void run_actions();

    std::atomic<int> m_signal{0};
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::map<int, std::function<void()>> m_actions;
    int m_next_id = 0;
    bool m_actions_ran = false;
};
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

// The stop of this process, which the signal handlers ask for.
Stop &process_stop();

// For as long as it lives: SIGINT, SIGTERM and SIGHUP (where there is one) ask process_stop() for a stop, and a run
// that has not ended GRACE after the signal is ended by it. Made once, in main, before any other thread starts.
class StopWatcher {
public:
    static constexpr std::chrono::milliseconds GRACE{500};

    StopWatcher();
    ~StopWatcher();
    StopWatcher(const StopWatcher &) = delete;
    StopWatcher &operator=(const StopWatcher &) = delete;

private:
    void watch();

    int m_quit[2] = {-1, -1};
    std::thread m_thread;
};

// Ends the process by signal, as if it had not been caught: the shell then sees 128 + its number, and a loop
// around the program stops.
[[noreturn]] void end_by_signal(int signal);

// The exit status of a run ended by signal, as a caller that did not end by it reports it: 128 + its number.
inline int signal_exit_status(int signal)
{
    return 128 + signal;
}

} // namespace ombriva
