/*
 * Checks how a calendar day is read from text and how the posting time is read from a feed entry.
 * Two tables hold the inputs, each with the day expected back; day_text turns the result into text
 * for the comparison, and nullptr marks an input that must be refused. A new case is one new row.
 * Entries that lack a usable photo are checked apart from the tables.
 */
#include "feedgrab/entry_date.h"

#include "case_names.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

using feedgrab::day_text;
using feedgrab::entry_time;
using feedgrab::read_day;
using nlohmann::json;

namespace {

struct DayCase {
    const char *name;
    const char *text;
    const char *day; // as day_text writes it; nullptr: no day
};

class ReadDay : public testing::TestWithParam<DayCase> {};

TEST_P(ReadDay, TakesTheTwoWritingsOfACalendarDayAndNothingElse)
{
    const std::optional<std::chrono::sys_days> day = read_day(GetParam().text);
    if (GetParam().day == nullptr) {
        // The message is evaluated only when the check fails, that is when day holds a value, so
        // an empty optional is not dereferenced here.
        EXPECT_FALSE(day.has_value()) << day_text(*day);
        return;
    }
    ASSERT_TRUE(day.has_value());
    EXPECT_EQ(day_text(*day), GetParam().day);
}

// The signed year, the inner blank and the slashes all have the right length of ten characters, so
// a length check alone would let them through.
const DayCase DAYS[] = {
    {"dashed", "2026-12-01", "2026-12-01"},
    {"digits", "20261201", "2026-12-01"},
    {"leap day", "2024-02-29", "2024-02-29"},
    {"no leap day", "2026-02-29", nullptr},
    {"thirtieth of february", "20260230", nullptr},
    {"month thirteen", "2026-13-01", nullptr},
    {"day zero", "2026-12-00", nullptr},
    {"short month", "2026-1-01", nullptr},
    {"signed year", "+026-12-01", nullptr},
    {"blank inside", "2026-12- 1", nullptr},
    {"trailing time", "2026-12-01T00:00", nullptr},
    {"empty", "", nullptr},
    {"slashes", "2026/12/01", nullptr},
    {"word", "yesterday", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadDay, testing::ValuesIn(DAYS), ombriva_test::named_cases(&DayCase::name));

struct StampCase {
    const char *name;
    json timestamp;
    const char *day; // nullptr: no time
};

class EntryTime : public testing::TestWithParam<StampCase> {};

TEST_P(EntryTime, ReadsMillisecondsOrSecondsAndRefusesTheRest)
{
    const json feed = {{"photo", {{"id", "p1"}, {"timestamp", GetParam().timestamp}}}};
    const auto posted = entry_time(feed);
    if (GetParam().day == nullptr) {
        EXPECT_FALSE(posted.has_value());
        return;
    }
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(day_text(feedgrab::day_of(*posted)), GetParam().day);
}

// 1'764'547'200'000 ms is midnight UTC at the start of 2025-12-01, and adding 86'399'999 stays on
// that day. The same digits without the last three are taken as seconds; read as milliseconds they
// would fall on 1970-01-21. 253'402'300'800'000 is the first millisecond of the year 10000.
const StampCase STAMPS[] = {
    {"milliseconds", 1'764'547'200'000, "2025-12-01"},
    {"last millisecond of a day", 1'764'633'599'999, "2025-12-01"},
    {"seconds", 1'764'547'200, "2025-12-01"},
    {"whole float", 1764547200000.0, "2025-12-01"},
    {"the epoch", 0, "1970-01-01"},
    {"negative", -1, nullptr},
    {"fraction", 1764547200000.5, nullptr},
    {"text", "1764547200000", "2025-12-01"},
    {"text of the epoch", "0", "1970-01-01"},
    {"unsigned", 1'764'547'200'000U, "2025-12-01"},
    {"text with an exponent", "17e11", nullptr},
    {"signed text", "-5", nullptr},
    {"empty text", "", nullptr},
    {"text of 16 digits", "1111111111111111", nullptr},
    {"huge float", 1e300, nullptr},
    {"true", true, nullptr},
    {"array", json::array({1}), nullptr},
    {"object", json::object(), nullptr},
    {"null", nullptr, nullptr},
    {"past the year 9999", 253'402'300'800'000, nullptr},
    {"huge unsigned", 18'446'744'073'709'551'615U, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, EntryTime, testing::ValuesIn(STAMPS), ombriva_test::named_cases(&StampCase::name));

TEST(EntryTimeOfAnOddEntry, IsNothingWithoutAPhotoObject)
{
    // In turn: an entry that is no object, a photo that is text, and a photo object without a
    // timestamp.
    EXPECT_FALSE(entry_time(json::array()).has_value());
    EXPECT_FALSE(entry_time(json{{"photo", "p1"}}).has_value());
    EXPECT_FALSE(entry_time(json{{"photo", {{"id", "p1"}}}}).has_value());
}

} // namespace
