#include "job_pool.h"

#include <exception>
#include <utility>

namespace feedgrab {

namespace {

std::thread system_thread(std::function<void()> work)
{
    return std::thread(std::move(work));
}

} // namespace

JobPool::JobPool(ThreadStart start, std::size_t most, std::function<void()> work)
    : m_start(start ? std::move(start) : ThreadStart(system_thread)), m_work(std::move(work))
{
    // Adding a thread then never allocates, so that a started one is always kept and joined.
    m_threads.reserve(most);
}

JobPool::~JobPool()
{
    join();
}

void JobPool::start(std::size_t count)
{
    for (std::size_t i = 0; i < count && m_threads.size() < m_threads.capacity(); ++i) {
        try {
            m_threads.push_back(m_start(m_work));
        } catch (const std::exception &error) {
            m_failure = error.what();
            return;
        } catch (...) {
            m_failure = "an unknown error";
            return;
        }
    }
}

void JobPool::add_thread_locked()
{
    if (m_closing || m_waiting.empty() || m_idle > 0 || m_threads.size() == m_threads.capacity())
        return;
    try {
        m_threads.push_back(m_start(m_work));
    } catch (...) {
        // The next entry waits for a thread of those there are.
    }
}

void JobPool::join()
{
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
}

} // namespace feedgrab
