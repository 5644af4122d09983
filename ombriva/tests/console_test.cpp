#include "console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::MatchesRegex;

namespace ombriva {
namespace {

TEST(Console, TheProgressLineIsDrawnOnATerminalOnlyAndClearedBeforeAnyOtherLine)
{
    std::ostringstream out;
    std::ostringstream err;
    Console terminal(out, err, true);
    terminal.progress("video 1: 10 B");
    terminal.message("Download Completed");
    terminal.progress("video 2: 20 B");
    terminal.error("an error");
    EXPECT_EQ(err.str(), "\r\x1b[Kvideo 1: 10 B\r\x1b[K\r\x1b[Kvideo 2: 20 B\r\x1b[Kan error\n");
    EXPECT_THAT(out.str(), MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Download Completed\n"));

    std::ostringstream log_out;
    std::ostringstream log_err;
    Console log_file(log_out, log_err, false);
    log_file.progress("video 1: 10 B", true);
    log_file.end_progress();
    log_file.error("an error");
    EXPECT_EQ(log_err.str(), "an error\n");
}

TEST(Console, SizesInThousands)
{
    EXPECT_EQ(byte_text(999), "999 B");
    EXPECT_EQ(byte_text(1500), "1.5 kB");
    EXPECT_EQ(byte_text(12'345'678), "12.3 MB");
}

} // namespace
} // namespace ombriva
