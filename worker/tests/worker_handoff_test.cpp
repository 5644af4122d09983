#include "worker_handoff.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The hand-over needs an event loop on this thread; one application serves every case.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "feedgrab_worker_handoff_tests";
    static char *argv[] = {name, nullptr};
    static const std::unique_ptr<QCoreApplication> application =
        QCoreApplication::instance() != nullptr ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
}

class Handoff : public testing::Test {
protected:
    void SetUp() override { ensure_application(); }

    // From a worker thread: hands over changes that record first..last, to `to` or handoff.
    void post_from_worker(int first, int last, feedgrab::WorkerHandoff *to = nullptr)
    {
        feedgrab::WorkerHandoff &target = to != nullptr ? *to : handoff;
        std::thread worker([&] {
            for (int n = first; n <= last; ++n)
                target.post([this, n] { applied.push_back(n); });
        });
        worker.join();
    }

    static void run_queued() { QCoreApplication::processEvents(); }

    static std::vector<int> range(int first, int last)
    {
        std::vector<int> values;
        for (int n = first; n <= last; ++n)
            values.push_back(n);
        return values;
    }

    QObject context;
    feedgrab::WorkerHandoff handoff{&context};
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
    constexpr int count = 20000;
    std::thread worker([&] {
        for (int n = 1; n <= count; ++n)
            handoff.post([this, n] { applied.push_back(n); });
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (applied.size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < give_up)
        run_queued();
    worker.join();
    run_queued();
    EXPECT_EQ(applied, range(1, count));
}

// The window paces its drains; one second here leaves room for a slow machine.
class PacedHandoff : public Handoff {
protected:
    static constexpr std::chrono::milliseconds interval{1000};

    void post_paced(int first, int last) { post_from_worker(first, last, &paced); }

    // Runs the event loop until `count` changes are applied or five seconds pass.
    bool run_until_applied(size_t count)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (applied.size() < count && std::chrono::steady_clock::now() < give_up) {
            run_queued();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return applied.size() >= count;
    }

    feedgrab::WorkerHandoff paced{&context, interval};
};

TEST_F(PacedHandoff, ChangesWithinTheIntervalOfTheLastDrainWaitForItsEndAndAreAppliedTogether)
{
    post_paced(1, 1);
    run_queued();
    ASSERT_EQ(applied, range(1, 1)) << "the first change after a quiet spell is applied at once";
    const auto first_drain = std::chrono::steady_clock::now();
    post_paced(2, 3);
    run_queued();
    EXPECT_EQ(applied, range(1, 1));
    ASSERT_TRUE(run_until_applied(3));
    EXPECT_EQ(applied, range(1, 3));
    EXPECT_GE(std::chrono::steady_clock::now() - first_drain, interval * 9 / 10);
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
    ASSERT_TRUE(run_until_applied(3));
    EXPECT_EQ(applied, range(1, 3));
}

TEST_F(Handoff, EachDrainHandsAllItsChangesToTheBatchAtOnce)
{
    std::vector<std::vector<int>> batches;
    feedgrab::WorkerHandoff batched(&context, {}, [&](const std::function<void()> &apply) {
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
    feedgrab::WorkerHandoff doomed(context_to_delete.get());
    std::thread worker([&] { doomed.post([this] { applied.push_back(1); }); });
    worker.join();
    context_to_delete.reset();
    run_queued();
    EXPECT_TRUE(applied.empty());
}

} // namespace
