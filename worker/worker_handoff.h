#pragma once

// Changes that workers hand to the UI thread, applied there in the order handed over.

#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace worker {

class Handoff {
public:
    // context lives on the UI thread; its deletion drops every change not yet applied.
    // Changes handed over within interval of the last drain wait for the rest of it and are
    // then applied together, so that a burst costs the window one repaint, not one for each.
    // batch, when given, is handed each drain's changes to apply them as one piece of work.
    using Batch = std::function<void(const std::function<void()> &apply)>;
    explicit Handoff(QObject *context, std::chrono::milliseconds interval = {}, Batch batch = {})
        : m_context(context), m_interval(interval), m_batch(std::move(batch))
    {
    }

    // From any thread: queues the change and asks the UI thread to apply the queue.
    void post(std::function<void()> change);
    // From any thread: asks the UI thread to apply the queue at once, without waiting for
    // the interval (a worker that ends leaves nothing waiting).
    void flush();
    // On the UI thread: applies every change queued so far, oldest first.
    void drain();

private:
    void drain_when_due(); // on the UI thread
    void apply_pending();  // on the UI thread

    QObject *m_context;
    const std::chrono::milliseconds m_interval;
    const Batch m_batch;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_drain_asked = false;                      // a drain is on its way and will see m_pending
    std::chrono::steady_clock::time_point m_drained; // when the last drain began (UI thread only)
};

} // namespace worker
