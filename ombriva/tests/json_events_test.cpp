// The lines of --json: their time, the order of their first fields, and text that is not UTF-8.

#include "ombriva/json_events.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ombriva {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

struct TimeCase {
    std::string name;
    milliseconds since_epoch;
    std::string text;
};

class IsoTime : public testing::TestWithParam<TimeCase> {};

TEST_P(IsoTime, IsUtcWithMilliseconds)
{
    EXPECT_EQ(iso_utc_time(system_clock::time_point(GetParam().since_epoch)), GetParam().text);
}

// The rows sit at edges: a remainder of 7 milliseconds must be padded to .007, and 1798761599999
// is one short of the first millisecond of 2027, so rounding up would change the year.
const TimeCase TIMES[] = {
    {"the epoch", milliseconds(0), "1970-01-01T00:00:00.000Z"},
    {"half a second", milliseconds(1798000000500), "2026-12-23T04:26:40.500Z"},
    {"the last millisecond of a year", milliseconds(1798761599999), "2026-12-31T23:59:59.999Z"},
    {"a leap day", milliseconds(1709208000007), "2024-02-29T12:00:00.007Z"},
};

INSTANTIATE_TEST_SUITE_P(Table, IsoTime, testing::ValuesIn(TIMES), ombriva_test::named_cases(&TimeCase::name));

TEST(EventLine, StartsWithTheEventItsProfileAndItsTimeThenItsOwnFields)
{
    const feedgrab::LineEvent event = {{"event", "saved"}, {"entry", 3}, {"video_id", "v3"}, {"bytes", 1048576}};
    // The event's first key stays in front, profile and at go in after it, and the other fields
    // follow in the order given. Comparing the whole line catches a changed order, which comparing
    // parsed objects could miss.
    EXPECT_EQ(event_line(event, "3xann", system_clock::time_point(milliseconds(0))),
              R"({"event":"saved","profile":"3xann","at":"1970-01-01T00:00:00.000Z","entry":3,"video_id":"v3",)"
              R"("bytes":1048576})");
    // Without a profile the key stays in the line, with null as its value.
    EXPECT_EQ(event_line(summary_event(1), std::nullopt, system_clock::time_point(milliseconds(0))),
              R"({"event":"summary","profile":null,"at":"1970-01-01T00:00:00.000Z","exit_status":1})");
}

TEST(EventLine, TextThatIsNotUtf8IsRepairedAndControlCharactersEscaped)
{
    // The byte \xe9 opens a three-byte sequence that the newline breaks off, while \xe2\x82\xac is
    // a complete one, the euro sign.
    const feedgrab::LineEvent event = {{"event", "entry"}, {"caption", "caf\xe9\n\x1b[2J \xe2\x82\xac"}};
    // Each broken byte, in the profile too, becomes U+FFFD (\xef\xbf\xbd); the euro sign passes
    // through unescaped.
    EXPECT_EQ(event_line(event, "3x\xff", system_clock::time_point(milliseconds(0))),
              "{\"event\":\"entry\",\"profile\":\"3x\xef\xbf\xbd\",\"at\":\"1970-01-01T00:00:00.000Z\","
              "\"caption\":\"caf\xef\xbf\xbd\\n\\u001b[2J \xe2\x82\xac\"}");
}

} // namespace
} // namespace ombriva
