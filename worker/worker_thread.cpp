#include "worker_thread.h"

#include "worker/worker_handoff.h"

#include <system_error>
#include <utility>

namespace worker {

Thread::~Thread()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool Thread::start(std::function<void()> run)
{
    if (m_running.load())
        return false;
    // A thread that cleared m_running has nothing left to do.
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(true);
    try {
        m_thread = std::thread([this, run = std::move(run)] {
            try {
                run();
            } catch (...) {
                // A run that fails unexpectedly ends like one that returns.
            }
            m_handoff.flush();
            m_running.store(false); // the last touch of this object
        });
    } catch (const std::system_error &) {
        m_running.store(false);
        return false;
    }
    return true;
}

} // namespace worker
