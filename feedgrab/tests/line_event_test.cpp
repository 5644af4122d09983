// The events of a download's lines: their fields, in their order.

#include "feedgrab/download/line_event.h"

#include <gtest/gtest.h>

#include <chrono>

namespace feedgrab {
namespace {

// The text of dump() is compared, not the parsed JSON, so the order of the fields is pinned along
// with their values: the events have to keep fields in the order they were put in.
TEST(LineEvent, AnEntrysEventsNameItsNumberAndVideoFirst)
{
    // The entry's event carries just the last part of the folder's path, "Ann Lee" out of
    // "/w/Downloads/Ann Lee", while the events below give the path in full.
    EXPECT_EQ(entry_event(3, "v3", "a caption", "/w/Downloads/Ann Lee").dump(),
              R"({"event":"entry","entry":3,"video_id":"v3","caption":"a caption","author_folder":"Ann Lee"})");
    EXPECT_EQ(
        saved_event(3, "v3", "/w/Downloads/Ann Lee/003_x_v3.mp4", 1048576).dump(),
        R"({"event":"saved","entry":3,"video_id":"v3","path":"/w/Downloads/Ann Lee/003_x_v3.mp4","bytes":1048576})");
    EXPECT_EQ(
        skipped_event(4, "v4", SKIPPED_EXISTS, "/w/Downloads/Ann Lee/009_y_v4.mp4").dump(),
        R"({"event":"skipped","entry":4,"video_id":"v4","reason":"exists","path":"/w/Downloads/Ann Lee/009_y_v4.mp4"})");
    EXPECT_EQ(page_event(2).dump(), R"({"event":"page","page":2})");
}

TEST(LineEvent, ADaySkippedAndADryRunsEntryNameTheirDayAndPath)
{
    // The day is a calendar day without a time, written as year-month-day.
    const std::chrono::sys_days day = std::chrono::year(2026) / 11 / 30;
    EXPECT_EQ(date_skipped_event(4, "v4", SKIPPED_DATE_AFTER, day).dump(),
              R"({"event":"skipped","entry":4,"video_id":"v4","reason":"date_after","date":"2026-11-30"})");
    EXPECT_EQ(date_skipped_event(1, "v1", SKIPPED_DATE_BEFORE, day)["reason"], "date_before");
    EXPECT_EQ(would_save_event(2, "v2", "/w/Downloads/Ann Lee/002_x_v2.mp4").dump(),
              R"({"event":"would_save","entry":2,"video_id":"v2","path":"/w/Downloads/Ann Lee/002_x_v2.mp4"})");
}

TEST(LineEvent, AProfilesEventNamesItAndItsPlaceAmongTheRunsProfiles)
{
    // The arguments are the profile, its number and the count: the second of three.
    EXPECT_EQ(profile_event("3xabc", 2, 3).dump(), R"({"event":"profile","profile":"3xabc","number":2,"count":3})");
}

TEST(LineEvent, WhatIsNotKnownIsLeftOutOrNull)
{
    // An entry that cannot be read has no video ID yet.
    EXPECT_EQ(failed_event(5, "", "the entry has no photo").dump(),
              R"({"event":"failed","entry":5,"reason":"the entry has no photo"})");
    // A size of -1 means the size is not known, and reads back as null instead of a negative
    // number.
    EXPECT_EQ(saved_event(3, "v3", "/w/v.mp4", -1)["bytes"], nullptr);
}

TEST(LineEvent, ARetryGetsTheEntrysNumberAndVideoBeforeItsOwnFields)
{
    // The retry is built without knowing its entry; with_entry() then puts number 7 and "v7"
    // between "event" and "retry", not at the end.
    const LineEvent retry = retry_event(2, 3, std::chrono::milliseconds(1500), "HTTP status 503", 4096);
    EXPECT_EQ(with_entry(retry, 7, "v7").dump(),
              R"({"event":"retry","entry":7,"video_id":"v7","retry":2,"retries":3,"delay_ms":1500,)"
              R"("reason":"HTTP status 503","bytes_kept":4096})");
}

} // namespace
} // namespace feedgrab
