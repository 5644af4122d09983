// The lines of entries that arrive several at once, passed on in feed order.

#include "ordered_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using feedgrab::LineKind;
using feedgrab::OrderedLog;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class OrderedLogTest : public testing::Test {
protected:
    std::vector<std::string> passed;
    std::vector<LineKind> kinds;
    OrderedLog log{[this](const std::string &line, LineKind kind) {
        passed.push_back(line);
        kinds.push_back(kind);
    }};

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
    EXPECT_THAT(passed, IsEmpty());

    // The first place's lines pass on as they come, and its end lets the others out in their order.
    log.write(first, "001", LineKind::Step);
    EXPECT_THAT(passed, ElementsAre("001"));
    log.close(first);
    EXPECT_THAT(passed, ElementsAre("001", "002", "Error:002", "003"));
    EXPECT_THAT(kinds, ElementsAre(LineKind::Step, LineKind::Step, LineKind::Warning, LineKind::Step));
}

TEST_F(OrderedLogTest, ThePlaceThatBecomesFirstPassesItsLinesOnAsTheyCome)
{
    const OrderedLog::Place first = queued();
    const OrderedLog::Place second = queued();
    log.write(second, "002", LineKind::Step);
    log.close(first);
    EXPECT_THAT(passed, ElementsAre("002"));
    log.write(second, "Download Completed", LineKind::Step);
    EXPECT_THAT(passed, ElementsAre("002", "Download Completed"));
}

TEST_F(OrderedLogTest, TheWalksOwnLinesComeAfterTheEntriesHandedOverBeforeThem)
{
    log.line("Start downloading1Page data", LineKind::Step); // nothing in line: at once
    const OrderedLog::Place first = queued();
    const OrderedLog::Place second = queued();
    log.line("Start downloading2Page data", LineKind::Step);
    const OrderedLog::Place third = queued();
    log.write(third, "003", LineKind::Step);
    log.close(third);
    log.write(second, "002", LineKind::Step);
    log.close(second);
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data"));
    log.write(first, "001", LineKind::Step);
    log.close(first);
    log.line("All Downloads Completed", LineKind::Step);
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
    log.line("Start downloading1Page data", LineKind::Step);
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data"));

    log.drop(dropped);
    log.enqueue(early);
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001"));
    const OrderedLog::Place next = queued();
    log.write(next, "002", LineKind::Step);
    log.close(next);
    log.close(early);
    log.line("All Downloads Completed", LineKind::Step);
    EXPECT_THAT(passed, ElementsAre("Start downloading1Page data", "001", "002", "All Downloads Completed"));
}

TEST_F(OrderedLogTest, EntriesLoggedFromThreadsInAnyOrderComeOutInFeedOrder)
{
    constexpr int ENTRIES = 64;
    std::vector<OrderedLog::Place> places;
    places.reserve(ENTRIES);
    for (int i = 0; i < ENTRIES; ++i)
        places.push_back(queued());
    std::vector<std::thread> threads;
    threads.reserve(ENTRIES);
    // The last entries first.
    for (int i = ENTRIES - 1; i >= 0; --i)
        threads.emplace_back([this, i, place = places[static_cast<std::size_t>(i)]] {
            log.write(place, std::to_string(i) + " line", LineKind::Step);
            log.write(place, std::to_string(i) + " result", LineKind::Step);
            log.close(place);
        });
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
    EXPECT_EQ(passed, expected);
}

} // namespace
