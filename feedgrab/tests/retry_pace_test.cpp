#include "feedgrab/download/retry_pace.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using feedgrab::AttemptEnd;
using namespace std::chrono_literals;

namespace {

// Back-offs of 500 ms, 1 s, 2 s, ... at the least draw; a Retry-After of up to a minute.
const feedgrab::RetryPolicy POLICY{.retries = 9, .first_delay = 1s, .longest_delay = 30s};

AttemptEnd cut(std::int64_t kept)
{
    return {.cut = true, .kept = kept};
}

// An attempt that ended without a cut: a status, or a reply shorter than its video.
AttemptEnd other(std::int64_t kept, std::optional<std::chrono::seconds> retry_after = std::nullopt)
{
    return {.cut = false, .kept = kept, .retry_after = retry_after};
}

struct PaceCase {
    std::string what;
    std::vector<AttemptEnd> ends;                 // each failed attempt in turn
    std::vector<std::chrono::milliseconds> waits; // before the attempt that follows each
};

class RetryPaces : public testing::TestWithParam<PaceCase> {};

TEST_P(RetryPaces, WaitOnlyWhenNoCutBroughtNewBytes)
{
    feedgrab::RetryPace pace(POLICY);
    std::vector<std::chrono::milliseconds> waits;
    for (const AttemptEnd &end : GetParam().ends)
        waits.push_back(pace.next_wait(end, 0.0));
    EXPECT_EQ(waits, GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RetryPaces,
    testing::Values(PaceCase{"a cut after new bytes at once", {cut(100)}, {0ms}},
                    PaceCase{"a cut before any byte backs off", {cut(0)}, {500ms}},
                    PaceCase{"a cut again without new bytes backs off", {cut(100), cut(100)}, {0ms, 500ms}},
                    PaceCase{
                        "every cut that brought new bytes at once", {cut(100), cut(200), cut(300)}, {0ms, 0ms, 0ms}},
                    PaceCase{"new bytes after a back off at once again",
                             {cut(100), cut(100), cut(200), cut(200), cut(200)},
                             {0ms, 500ms, 0ms, 1000ms, 2000ms}},
                    // A server that sends the video from its first byte each time and cuts it at the same place.
                    PaceCase{"bytes sent again count only past the most kept",
                             {cut(100), cut(0), cut(100), cut(100)},
                             {0ms, 500ms, 1000ms, 2000ms}},
                    PaceCase{"bytes thrown away are no new bytes", {cut(100), cut(0), cut(50)}, {0ms, 500ms, 1000ms}},
                    PaceCase{"a status backs off after new bytes", {other(100), other(200)}, {500ms, 1000ms}},
                    PaceCase{"a status after a cut backs off", {cut(100), other(100)}, {0ms, 500ms}},
                    PaceCase{"a Retry-After is waited for", {other(100, 2s)}, {2000ms}},
                    PaceCase{"a Retry-After is bounded", {other(0, 86400s)}, {60000ms}},
                    PaceCase{"a Retry-After of none at once", {other(0, 0s)}, {0ms}},
                    // Each attempt is paced by its own stream: the video from its first byte, or a piece.
                    PaceCase{"a cut without bytes of its own backs off, whatever the file held",
                             {{.cut = true, .kept = 100, .before = 100}},
                             {500ms}},
                    PaceCase{"bytes of other pieces are no progress",
                             {{.cut = true, .kept = 300, .before = 200, .stream = 1},
                              {.cut = true, .kept = 150, .before = 100, .stream = 2},
                              {.cut = true, .kept = 300, .before = 300, .stream = 1}},
                             {0ms, 0ms, 500ms}},
                    // Without a cut that brought bytes, the back-off doubles at each retry, as it always has.
                    PaceCase{"a Retry-After counts as a back off", {other(0, 2s), other(0)}, {2000ms, 1000ms}}),
    ombriva_test::named_cases(&PaceCase::what));

TEST(RetryPace, TheBackOffKeepsItsJitterAndItsLongestDelay)
{
    const feedgrab::RetryPolicy policy{.retries = 9, .first_delay = 1s, .longest_delay = 1500ms};
    feedgrab::RetryPace pace(policy);
    EXPECT_EQ(pace.next_wait(cut(0), 0.5), 750ms);
    EXPECT_EQ(pace.next_wait(cut(0), 0.9999999), 1500ms);
    EXPECT_EQ(pace.next_wait(cut(0), 0.0), 750ms);
}

} // namespace
