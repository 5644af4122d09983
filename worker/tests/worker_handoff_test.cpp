#include "worker/worker_handoff.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

class Handoff : public testing::Test {
protected:
    // From a worker thread: hands over changes that record first..last, to `to` or handoff.
    void post_from_worker(int first, int last, worker::Handoff *to = nullptr)
    {
        worker::Handoff &target = to != nullptr ? *to : handoff;
        std::thread worker([&] {
            for (int n = first; n <= last; ++n)
                target.post([this, n] { applied.push_back(n); });
        });
        worker.join();
    }

    static void run_queued() { QCoreApplication::processEvents(); }

    // Runs the event loop until `count` changes are applied, for up to 30 seconds.
    bool wait_until_applied(size_t count)
    {
        return QTest::qWaitFor([&] { return applied.size() >= count; }, 30000);
    }

    static std::vector<int> range(int first, int last)
    {
        std::vector<int> values;
        for (int n = first; n <= last; ++n)
            values.push_back(n);
        return values;
    }

    QObject context;
    worker::Handoff handoff{&context};
    std::vector<int> applied; // touched on this thread only, by the changes
};

TEST_F(Handoff, ChangesHandedOverInBurstsAreAllAppliedInOrder)
{
    post_from_worker(1, 5);
    EXPECT_TRUE(applied.empty()) << "nothing is applied before the event loop runs";
    run_queued();
    EXPECT_EQ(applied, range(1, 5));
    post_from_worker(6, 6); // after the queue ran dry, a new change asks for a new drain
    run_queued();
    post_from_worker(7, 9);
    run_queued();
    EXPECT_EQ(applied, range(1, 9));
}

TEST_F(Handoff, ADrainOnTheUiThreadLeavesLaterChangesToTheQueuedOne)
{
    post_from_worker(1, 2);
    handoff.drain(); // as a line written on the UI thread does, with a queued drain still on its way
    EXPECT_EQ(applied, range(1, 2));
    post_from_worker(3, 4);
    run_queued();
    EXPECT_EQ(applied, range(1, 4));
    post_from_worker(5, 5);
    run_queued();
    EXPECT_EQ(applied, range(1, 5));
}

TEST_F(Handoff, ChangesHandedOverWhileTheUiThreadAppliesOthersAreNeitherLostNorReordered)
{
    constexpr int COUNT = 20000;
    std::thread worker([&] {
        for (int n = 1; n <= COUNT; ++n)
            handoff.post([this, n] { applied.push_back(n); });
    });
    const bool all = wait_until_applied(COUNT);
    worker.join();
    run_queued();
    EXPECT_TRUE(all);
    EXPECT_EQ(applied, range(1, COUNT));
}

// The window paces its drains; one second here leaves room for a slow machine.
class PacedHandoff : public Handoff {
protected:
    static constexpr std::chrono::milliseconds INTERVAL{1000};

    void post_paced(int first, int last) { post_from_worker(first, last, &paced); }

    // How many changes were applied when a timer of part of the interval, started now, fires.
    std::shared_ptr<std::optional<size_t>> applied_after(std::chrono::milliseconds part)
    {
        auto seen = std::make_shared<std::optional<size_t>>();
        QTimer::singleShot(part, &context, [this, seen] { *seen = applied.size(); });
        return seen;
    }

    std::vector<std::vector<int>> batches;
    worker::Handoff paced{&context, INTERVAL, [this](const std::function<void()> &apply) {
                              const size_t before = applied.size();
                              apply();
                              if (applied.size() > before)
                                  batches.emplace_back(applied.begin() + static_cast<std::ptrdiff_t>(before),
                                                       applied.end());
                          }};
};

TEST_F(PacedHandoff, ChangesWithinTheIntervalOfTheLastDrainWaitForItsEndAndAreAppliedTogether)
{
    post_paced(1, 1);
    run_queued();
    ASSERT_EQ(applied, range(1, 1)) << "the first change after a quiet spell is applied at once";
    // Timers fire in the order of their ends: this one ends before the rest of the interval does.
    const auto seen_halfway = applied_after(INTERVAL / 2);
    post_paced(2, 3);
    run_queued();
    EXPECT_EQ(applied, range(1, 1));
    ASSERT_TRUE(wait_until_applied(3));
    ASSERT_TRUE(seen_halfway->has_value()) << "applied before half the interval had passed";
    EXPECT_EQ(**seen_halfway, 1u) << "applied before half the interval had passed";
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{range(1, 1), range(2, 3)}));
}

TEST_F(PacedHandoff, AFlushAppliesWhatWaitsAtOnceAndLaterChangesAreStillApplied)
{
    post_paced(1, 1);
    run_queued();
    post_paced(2, 2);
    paced.flush(); // as a worker that ends does
    run_queued();
    EXPECT_EQ(applied, range(1, 2));
    post_paced(3, 3);
    ASSERT_TRUE(wait_until_applied(3));
    EXPECT_EQ(applied, range(1, 3));
}

TEST_F(Handoff, EachDrainHandsAllItsChangesToTheBatchAtOnce)
{
    std::vector<std::vector<int>> batches;
    worker::Handoff batched(&context, {}, [&](const std::function<void()> &apply) {
        const size_t before = applied.size();
        apply();
        batches.emplace_back(applied.begin() + static_cast<std::ptrdiff_t>(before), applied.end());
    });
    post_from_worker(1, 5, &batched);
    run_queued();
    post_from_worker(6, 7, &batched);
    run_queued();
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{range(1, 5), range(6, 7)}));
}

TEST_F(Handoff, DeletingTheContextDropsWhatWasNotYetApplied)
{
    auto context_to_delete = std::make_unique<QObject>();
    worker::Handoff doomed(context_to_delete.get());
    std::thread worker([&] { doomed.post([this] { applied.push_back(1); }); });
    worker.join();
    context_to_delete.reset();
    run_queued();
    EXPECT_TRUE(applied.empty());
}

} // namespace
