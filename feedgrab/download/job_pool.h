#pragma once

// The threads of the jobs that fetch a feed's videos several at once, and the queue of entries that wait
// for one. `jobs` threads start with the run; one more starts for an entry that waits while no thread is
// free, as a job gives its place up early (see job_place.h), up to twice as many. A thread that the system
// does not give is told by failure(). Used under the lock of the jobs that own it, but for start and join.

#include "feedgrab/download/video_job.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace feedgrab {

// Starts the thread of a job (std::thread's own when empty); it throws std::system_error as std::thread
// does when the system has none to give.
using ThreadStart = std::function<std::thread(std::function<void()> work)>;

class JobPool {
public:
    // work: what each thread runs, until the pool closes; most: threads at most.
    JobPool(ThreadStart start, std::size_t most, std::function<void()> work);
    // Joins every thread: the pool must be closed and its threads told.
    ~JobPool();
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;

    // Starts count threads; the first one that cannot be started ends the start, with failure() saying why.
    void start(std::size_t count);
    // One thread more, when an entry waits and no thread is free for it.
    void add_thread_locked();
    // Why a thread could not be started; "" while every one could.
    const std::string &failure() const { return m_failure; }

    // The pool closes: every thread's work is to return.
    void close_locked() { m_closing = true; }
    bool closing_locked() const { return m_closing; }
    void join();

    // A thread waits for work, or no longer does.
    void idle_locked() { ++m_idle; }
    void busy_locked() { --m_idle; }

    // The entries handed over that no job has started yet, first come first.
    std::deque<VideoJobPtr> &waiting_locked() { return m_waiting; }

private:
    const ThreadStart m_start;
    const std::function<void()> m_work;
    std::vector<std::thread> m_threads;
    std::string m_failure;
    std::size_t m_idle = 0; // threads that wait for work
    bool m_closing = false;
    std::deque<VideoJobPtr> m_waiting;
};

} // namespace feedgrab
