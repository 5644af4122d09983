#pragma once

// Changes that workers hand to the UI thread, applied there in the order handed over.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace feedgrab {

class WorkerHandoff {
public:
    // context lives on the UI thread; its deletion drops every change not yet applied.
    explicit WorkerHandoff(QObject *context) : m_context(context) {}

    // From any thread: queues the change and asks the UI thread to apply the queue.
    void post(std::function<void()> change);
    // On the UI thread: applies every change queued so far, oldest first.
    void drain();

private:
    QObject *m_context;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_drain_asked = false; // a queued drain is on its way and will see m_pending
};

} // namespace feedgrab
