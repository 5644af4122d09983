/*
 * Tests worker::Thread together with the Handoff it flushes when a run ends. Gate holds a run at a
 * known point, so that a test can act while the run is surely going. The test's own thread plays
 * the UI thread: it has to run the event loop for handed-over changes to be applied.
 */
#include "worker/worker_handoff.h"
#include "worker/worker_thread.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// A run that waits for open() before it returns.
class Gate {
public:
    // Both flags stay set once set, so it does not matter whether pass() or its counterpart on the
    // other thread comes first.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void wait_entered()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class WorkerThread : public testing::Test {
protected:
    // Runs the event loop while it waits, for up to 30 seconds.
    bool wait_for_end()
    {
        return QTest::qWaitFor([this] { return !thread.running(); }, 30000);
    }

    // The order matters: members are destroyed in reverse, so thread joins its run, which still
    // flushes handoff, before handoff and context go.
    QObject context;
    worker::Handoff handoff{&context};
    worker::Thread thread{handoff};
};

TEST_F(WorkerThread, RunsOneRunAtATimeAndTheNextAfterTheLastHasEnded)
{
    Gate gate;
    std::atomic<int> runs{0};
    ASSERT_TRUE(thread.start([&] {
        gate.pass();
        ++runs;
    }));
    gate.wait_entered();
    EXPECT_TRUE(thread.running());
    // Adding 10 makes a wrongly accepted run show in the count below: 11 instead of 1.
    EXPECT_FALSE(thread.start([&] { runs += 10; })) << "a second run while the first is going";
    gate.open();
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(runs.load(), 1);

    ASSERT_TRUE(thread.start([&] { ++runs; }));
    ASSERT_TRUE(wait_for_end());
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(WorkerThread, ARunThatThrowsEndsAsOneThatReturns)
{
    // An exception leaving a std::thread's function would end the whole process, so start() has to
    // catch it.
    ASSERT_TRUE(thread.start([] { throw std::runtime_error("unexpected"); }));
    ASSERT_TRUE(wait_for_end());
    bool ran = false;
    ASSERT_TRUE(thread.start([&] { ran = true; }));
    ASSERT_TRUE(wait_for_end());
    EXPECT_TRUE(ran);
}

TEST_F(WorkerThread, TheLastChangesOfARunAreAppliedWithoutWaitingForThePace)
{
    // An hour between drains: only the flush at the run's end applies the run's change.
    worker::Handoff paced(&context, std::chrono::hours(1));
    worker::Thread paced_thread(paced);
    int applied = 0;
    paced.post([&] { ++applied; });
    paced.drain(); // the last drain is now: a change from here on waits for the hour
    ASSERT_EQ(applied, 1);
    ASSERT_TRUE(paced_thread.start([&] { paced.post([&] { ++applied; }); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return applied == 2; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !paced_thread.running(); }, 30000));
}

TEST(WorkerThreadEnd, WaitsForARunThatIsStillGoing)
{
    QObject context;
    worker::Handoff handoff(&context);
    auto thread = std::make_unique<worker::Thread>(handoff);
    Gate gate;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(thread->start([&] {
        gate.pass();
        finished = true;
    }));
    gate.wait_entered();
    // reset() blocks this thread until the run returns, so another thread has to open the gate.
    std::thread opener([&] { gate.open(); });
    thread.reset();
    // Set only after the gate, so it is true here only because the destructor joined the run.
    EXPECT_TRUE(finished.load());
    opener.join();
}

} // namespace
