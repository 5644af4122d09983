#pragma once

// The thread a window runs its work on: one run at a time, each ended by handing over its last changes.

#include <atomic>
#include <functional>
#include <thread>

namespace worker {

class Handoff;

class Thread {
public:
    // handoff is flushed as each run ends, so that its last changes show at once; it outlives this object.
    explicit Thread(Handoff &handoff) : m_handoff(handoff) {}
    // Waits for a run that is still going: whatever tells it to stop is told before.
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // From the owner's thread: runs run on a thread of its own, after the thread of the last run has ended.
    // False, and nothing runs, while a run is still going or when no thread can be had. An exception out of run
    // ends it as a return does.
    bool start(std::function<void()> run);
    // From any thread: a run is going. Its last step clears this, after the flush.
    bool running() const { return m_running.load(); }

private:
    Handoff &m_handoff;
    std::atomic<bool> m_running{false};
    std::thread m_thread; // joined before the next run starts and on destruction
};

} // namespace worker
