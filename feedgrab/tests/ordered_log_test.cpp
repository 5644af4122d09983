// The lines of entries that arrive several at once, passed on in feed order.

#include "feedgrab/download/ordered_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using feedgrab::LineKind;
using feedgrab::OrderedLog;
using testing::ElementsAre;
using testing::IsEmpty;
using namespace std::chrono_literals;

namespace {

// The three vectors grow together, one element for each line passed on, so the same index means
// the same line. They have no lock: a test has to call flush() before it reads them, as the log
// passes lines on apart from the thread that writes them.
class OrderedLogTest : public testing::Test {
protected:
    std::vector<std::string> passed;
    std::vector<LineKind> kinds;
    std::vector<feedgrab::LineEvent> events;
    // Declared after the vectors, so it is built after them and destroyed before them; its
    // callback never meets a vector that is gone.
    OrderedLog log{[this](const feedgrab::LoggedLine &line) {
        passed.push_back(line.text);
        kinds.push_back(line.kind);
        events.push_back(line.event);
    }};

    // reserve() gives a place that can already take lines, and enqueue() sets its turn. Most tests
    // need no gap between the two.
    OrderedLog::Place queued()
    {
        const OrderedLog::Place place = log.reserve();
        log.enqueue(place);
        return place;
    }
};

TEST_F(OrderedLogTest, TheLinesOfALaterEntryWaitForTheEarlierOnesToBeDoneWith)
{
    const OrderedLog::Place first = queued();
    const OrderedLog::Place second = queued();
    const OrderedLog::Place third = queued();
    log.write(third, "003", LineKind::Step);
    log.write(second, "002", LineKind::Step);
    log.write(second, "Error:002", LineKind::Warning);
    log.close(second);
    log.close(third);
    // flush() returns although three lines are still held back: it waits for lines whose turn has
    // come, not for open places. That is what makes the check for an empty list below mean
    // something.
    log.flush();
    EXPECT_THAT(passed, IsEmpty());

    // The first place's lines pass on as they come, and its end lets the others out in their order.
    log.write(first, "001", LineKind::Step);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("001"));
    // Places two and three were closed before this, so closing the first lets all their lines out
    // at once, with nothing more to wait for.
    log.close(first);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("001", "002", "Error:002", "003"));
    EXPECT_THAT(kinds, ElementsAre(LineKind::Step, LineKind::Step, LineKind::Warning, LineKind::Step));
}

TEST_F(OrderedLogTest, EachLineKeepsItsEventInTheOrderOfTheLines)
{
    const feedgrab::LineEvent page = {{"event", "page"}, {"page", 1}};
    const feedgrab::LineEvent saved = {{"event", "saved"}, {"entry", 2}};
    const feedgrab::LineEvent entry = {{"event", "entry"}, {"entry", 1}};
    const OrderedLog::Place first = log.reserve();
    const OrderedLog::Place second = log.reserve();
    // Both places take lines before they are in line, the later one first. The order of the
    // enqueue() calls decides the outcome, not that of the writes.
    log.write(second, "Download Completed", LineKind::Step, saved);
    log.write(first, "001", LineKind::Step, entry);
    // No place is in line yet, so this goes out ahead of lines that were written earlier.
    log.line("Start downloading1Page data", LineKind::Step, page);
    log.enqueue(first);
    log.enqueue(second);
    // Written without an event, so an empty LineEvent is expected at its position and the events
    // stay in step with the lines.
    log.write(first, "Error:001", LineKind::Warning);
    log.close(first);
    log.close(second);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001", "Error:001", "Download Completed"));
    EXPECT_THAT(events, ElementsAre(page, entry, feedgrab::LineEvent(), saved));
}

TEST_F(OrderedLogTest, ThePlaceThatBecomesFirstPassesItsLinesOnAsTheyCome)
{
    const OrderedLog::Place first = queued();
    const OrderedLog::Place second = queued();
    log.write(second, "002", LineKind::Step);
    // Closing the first place without a line of its own moves the second to the front. Its waiting
    // line goes out, and what it writes later no longer waits, though it is still open.
    log.close(first);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("002"));
    log.write(second, "Download Completed", LineKind::Step);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("002", "Download Completed"));
}

TEST_F(OrderedLogTest, TheWalksOwnLinesComeAfterTheEntriesHandedOverBeforeThem)
{
    log.line("Start downloading1Page data", LineKind::Step); // nothing in line: at once
    const OrderedLog::Place first = queued();
    const OrderedLog::Place second = queued();
    // With two places in line, the walk's own line takes a turn behind them. It comes out after
    // "002" and before "003", whichever of them was written first.
    log.line("Start downloading2Page data", LineKind::Step);
    const OrderedLog::Place third = queued();
    log.write(third, "003", LineKind::Step);
    log.close(third);
    log.write(second, "002", LineKind::Step);
    log.close(second);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data"));
    log.write(first, "001", LineKind::Step);
    log.close(first);
    // The third place is closed and the first two are done with, so everything ahead of this line
    // is already on its way out.
    log.line("All Downloads Completed", LineKind::Step);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001", "002", "Start downloading2Page data", "003",
                                    "All Downloads Completed"));
}

TEST_F(OrderedLogTest, APlaceNotYetInLineHoldsNothingBackAndADroppedOneLosesItsLines)
{
    // Fetched ahead: its lines wait until its page puts it in line, or go with it.
    const OrderedLog::Place early = log.reserve();
    const OrderedLog::Place dropped = log.reserve();
    log.write(early, "001", LineKind::Step);
    log.write(dropped, "002 of another page", LineKind::Step);
    // Neither place has been put in line, so both have lines waiting and still do not hold this
    // one up.
    log.line("Start downloading1Page data", LineKind::Step);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data"));

    // The dropped place's line must not turn up in any later check.
    log.drop(dropped);
    // The place comes to the front of an empty line, so the line it took earlier goes out at once.
    log.enqueue(early);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001"));
    const OrderedLog::Place next = queued();
    log.write(next, "002", LineKind::Step);
    // Closed before the place ahead of it, so "002" waits until that one is closed too.
    log.close(next);
    log.close(early);
    log.line("All Downloads Completed", LineKind::Step);
    log.flush();
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001", "002", "All Downloads Completed"));
}

TEST_F(OrderedLogTest, EntriesLoggedFromThreadsInAnyOrderComeOutInFeedOrder)
{
    constexpr int ENTRIES = 64;
    std::vector<OrderedLog::Place> places;
    places.reserve(ENTRIES);
    // All places are put in line here, before a thread starts, so the order expected below does
    // not hang on how the threads are scheduled.
    for (int i = 0; i < ENTRIES; ++i)
        places.push_back(queued());
    std::vector<std::thread> threads;
    threads.reserve(ENTRIES);
    // The last entries first.
    for (int i = ENTRIES - 1; i >= 0; --i)
        threads.emplace_back([this, i, place = places[static_cast<std::size_t>(i)]] {
            // One thread writes all the lines of a place, so "line" comes before "result" within
            // it; between places only their turns count.
            log.write(place, std::to_string(i) + " line", LineKind::Step);
            log.write(place, std::to_string(i) + " result", LineKind::Step);
            log.close(place);
        });
    // Once all threads are joined every place is closed, and "end" has nothing left to wait
    // behind.
    for (std::thread &thread : threads)
        thread.join();
    log.line("end", LineKind::Step);
    std::vector<std::string> expected;
    expected.reserve(2 * ENTRIES + 1);
    for (int i = 0; i < ENTRIES; ++i) {
        expected.push_back(std::to_string(i) + " line");
        expected.push_back(std::to_string(i) + " result");
    }
    expected.emplace_back("end");
    // Joined threads mean that the lines were handed over, not that they were passed on, so the
    // flush has to come before the comparison.
    log.flush();
    EXPECT_EQ(passed, expected);
}

// An output that takes nothing until the test lets it: the places go on taking lines meanwhile.
TEST(OrderedLogOutput, ABlockedOutputHoldsUpNoWriterAndGetsEveryLineInOrderOnceItTakesThem)
{
    // Guards the two flags and the list, which the output and the test both use. All of them are
    // declared before the log, so they outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool waiting = false;
    std::vector<std::string> passed;
    // Reports that it was reached, then blocks until the test opens it. The flag stays set, so the
    // lines after the first go through without a stop.
    OrderedLog log([&](const feedgrab::LoggedLine &line) {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        passed.push_back(line.text);
    });
    // The flag is set under the mutex, so the change cannot fall between the output's look at it
    // and its going to sleep, where the notification would be lost.
    const auto let_through = [&] {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    };

    const OrderedLog::Place first = log.reserve();
    log.enqueue(first);
    const OrderedLog::Place second = log.reserve();
    log.enqueue(second);
    // The jobs log from threads of their own, the walk from this one.
    auto writers = std::async(std::launch::async, [&] {
        log.write(first, "001", LineKind::Step);
        // Works on the second place while the first is still being written, so "002" may be logged
        // before "Download Completed" but must come out after it.
        std::thread job([&] {
            log.write(second, "002", LineKind::Step);
            log.close(second);
        });
        log.write(first, "Download Completed", LineKind::Step);
        log.close(first);
        job.join();
        log.line("All Downloads Completed", LineKind::Step);
    });
    {
        // The writers are judged only once the output is known to be stuck in a line. The limit of
        // 30 seconds turns a hang into a failure.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return waiting; }));
    }
    // The result is kept and checked after the output is opened. A writer that did wait for the
    // output is thereby released, and writers.get() can return.
    const bool went_on = writers.wait_for(30s) == std::future_status::ready;
    let_through();
    EXPECT_TRUE(went_on) << "a writer waited for the output";
    writers.get();
    log.flush();
    const std::lock_guard lock(mutex);
    EXPECT_THAT(passed, ElementsAre("001", "Download Completed", "002", "All Downloads Completed"));
}

// Lines held back behind a long earlier entry keep the moments they were written at.
TEST(OrderedLogOutput, ALineHeldBackKeepsTheMomentItWasWritten)
{
    using Moment = std::chrono::system_clock::time_point;
    std::mutex mutex;
    // A clock set by hand, passed to the log as its second argument, so the expected moments are
    // exact.
    Moment now = Moment(1000s);
    std::vector<std::pair<std::string, Moment>> passed;
    OrderedLog log(
        [&](const feedgrab::LoggedLine &line) {
            const std::lock_guard lock(mutex);
            passed.emplace_back(line.text, line.at);
        },
        [&] {
            const std::lock_guard lock(mutex);
            return now;
        });
    const auto at = [&](Moment moment) {
        const std::lock_guard lock(mutex);
        now = moment;
    };

    const OrderedLog::Place first = log.reserve();
    log.enqueue(first);
    const OrderedLog::Place second = log.reserve();
    log.enqueue(second);
    log.write(first, "001", LineKind::Step);
    log.write(second, "002", LineKind::Step);
    // From here the second place writes at 1010 and 1070 seconds, but the first stays open until
    // 1300, and all three lines of the second are passed on only then.
    at(Moment(1010s));
    log.write(second, "Retry 1 of 3 for 002", LineKind::Retry);
    at(Moment(1070s));
    log.write(second, "Retry 2 of 3 for 002", LineKind::Retry);
    log.close(second);
    at(Moment(1300s));
    log.write(first, "Download Completed", LineKind::Step);
    log.close(first);
    log.flush();
    const std::lock_guard lock(mutex);
    // The moments do not rise from line to line: 1300 stands before 1000, since the order is that
    // of the feed and the moment that of the writing.
    EXPECT_THAT(passed, ElementsAre(std::pair{std::string("001"), Moment(1000s)},
                                    std::pair{std::string("Download Completed"), Moment(1300s)},
                                    std::pair{std::string("002"), Moment(1000s)},
                                    std::pair{std::string("Retry 1 of 3 for 002"), Moment(1010s)},
                                    std::pair{std::string("Retry 2 of 3 for 002"), Moment(1070s)}));
}

// An output that takes nothing holds back a writer that can wait (the walk) once a full backlog of
// lines waits for it, until the output takes them or a stop comes.
TEST(OrderedLogOutput, AWriterThatCanWaitIsHeldBackWhileAFullBacklogWaitsForTheOutput)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool in_output = false;
    std::vector<std::string> events; // "taken" by the output, "walk" once the writer went on
    OrderedLog log([&](const feedgrab::LoggedLine &) {
        std::unique_lock lock(mutex);
        in_output = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        events.emplace_back("taken");
    });
    // Also clears in_output, so that the next wait for it sees the output entered anew and not the
    // mark of an earlier line.
    const auto set_open = [&](bool value) {
        {
            const std::lock_guard lock(mutex);
            open = value;
            in_output = false;
        }
        changed.notify_all();
    };
    // The output holds a first line; a full backlog waits behind it.
    const auto fill = [&] {
        // The output has to be holding this line before the others are added. It then no longer
        // counts as waiting, and exactly MAX_DUE_LINES lines are behind it.
        log.line("first", LineKind::Step);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return in_output; }));
        }
        // line() itself does not block on a full backlog, or this thread would hang with the
        // output closed; only wait_for_room() waits.
        for (std::size_t i = 0; i < feedgrab::MAX_DUE_LINES; ++i)
            log.line("line", LineKind::Step);
    };
    std::stop_source stop;
    const auto walk = [&] {
        log.wait_for_room(stop.get_token());
        const std::lock_guard lock(mutex);
        events.emplace_back("walk");
    };

    fill();
    // Tells that the other thread has begun, not that it is waiting yet. Either way there is no
    // room until the output takes a line, so "taken" must come first.
    std::promise<void> waiting;
    auto held = std::async(std::launch::async, [&] {
        waiting.set_value();
        walk();
    });
    waiting.get_future().wait();
    set_open(true);
    ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
    log.flush();
    {
        const std::lock_guard lock(mutex);
        // The first line, the MAX_DUE_LINES lines behind it and the one "walk" make up the two
        // extra events.
        ASSERT_EQ(events.size(), feedgrab::MAX_DUE_LINES + 2);
        EXPECT_EQ(events.front(), "taken") << "the writer went on before the output took anything";
    }

    // A stop ends the wait while the output still takes nothing.
    set_open(false);
    fill();
    auto stopped = std::async(std::launch::async, walk);
    // The stop may come before the wait or during it, and either way the walk has to go on with
    // the backlog still full.
    stop.request_stop();
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
    // The output is still blocked in its first line; opening it lets that call return before the
    // log is destroyed.
    set_open(true);
}

} // namespace
