/*
 * Prints rows through a Console bound to two string streams and compares the complete text, so a
 * change to spacing, headings or column order fails here.
 */
#include "ombriva/profile_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ombriva {
namespace {

TEST(ProfileTable, ColumnsAreAsWideAsTheirWidestCellInCodePointsWithTheFolderMadeVisible)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, false);
    print_table(console, {{.profile = "3xann", .folder = "Ann L\xC3\xA9\xC3\xA9", .saved = 12, .result = "done"},
                          {.profile = "3xbob", .folder = "Bob\x1b", .skipped = 3, .failed = 100, .result = "failed"},
                          {.profile = "3xnobody", .result = "unread"}});
    // The heading makes the folder column 13 wide. "Ann Léé" is 9 bytes but 7 code points, so 6
    // spaces pad it; counting bytes would give 4 and shift the numbers left. The escape byte
    // becomes four visible characters, and an empty folder shows as a dash.
    EXPECT_EQ(out.str(), "profile   author folder  saved  skipped  failed  result\n"
                         "3xann     Ann L\xC3\xA9\xC3\xA9           12        0       0  done\n"
                         "3xbob     Bob\\x1b            0        3     100  failed\n"
                         "3xnobody  -                  0        0       0  unread\n");
    EXPECT_EQ(err.str(), "");
}

// With a list of failed videos: their counts before the result, a row without them (not tried) as zeros.
TEST(ProfileTable, HasTheRetriedAndStillFailingColumnsWhenARowHasThem)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, false);
    print_table(console, {{.profile = "3xann",
                           .folder = "Ann",
                           .saved = 2,
                           .failed = 1,
                           .pending = PendingCells{.retried = 12, .still_failing = 1, .pending = 1},
                           .result = "failed"},
                          {.profile = "3xbob", .result = "not tried: cookie refused"}});
    // One row with pending cells is enough to add both columns to the whole table.
    // PendingCells::pending gets no column of its own. Here the heading, not an ID, sets the
    // profile width: 7 against 5.
    EXPECT_EQ(out.str(), "profile  author folder  saved  skipped  failed  retried  still failing  result\n"
                         "3xann    Ann                2        0       1       12              1  failed\n"
                         "3xbob    -                  0        0       0        0              0  not tried: cookie "
                         "refused\n");
}

} // namespace
} // namespace ombriva
