#include "ombriva/console.h"
#include "ombriva/output.h"
#include "ombriva/stop_signal.h"

#include "case_names.h"

#include <QByteArray>
#include <QDateTime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <utility>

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
    // The message goes to out, yet the progress line is erased on err first. Hence two erasures in
    // a row after "10 B": one from message(), one that starts the next drawing.
    EXPECT_EQ(err.str(), "\r\x1b[Kvideo 1: 10 B\r\x1b[K\r\x1b[Kvideo 2: 20 B\r\x1b[Kan error\n");
    EXPECT_THAT(out.str(), MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Download Completed\n"));

    std::ostringstream log_out;
    std::ostringstream log_err;
    Console log_file(log_out, log_err, false);
    log_file.progress("video 1: 10 B", true);
    log_file.end_progress();
    log_file.error("an error");
    // Without a terminal neither progress() nor end_progress() leaves a byte, so a log holds whole
    // lines only.
    EXPECT_EQ(log_err.str(), "an error\n");
}

// A progress line drawn twice on a terminal of a width, then cleared by a line.
struct ShapeCase {
    const char *name;
    int columns;
    bool escapes;
    std::string first;
    std::string second;
    std::string drawn; // what err receives
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ShapeCase &shape, std::ostream *to)
{
    *to << shape.name;
}

class ProgressLineShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(ProgressLineShape, FitsOneColumnShortOfTheWidthAndUsesEscapesOnlyWhereTheTerminalTakesThem)
{
    const ShapeCase &shape = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    int asked = 0;
    // The callback counts its calls through the comma operator and then returns the case's width.
    Console console(out, err, true, false, {[&] { return ++asked, shape.columns; }, shape.escapes});
    console.progress(shape.first);
    console.progress(shape.second, true);
    console.error("an error");
    EXPECT_EQ(err.str(), shape.drawn + "an error\n");
    EXPECT_EQ(asked, 2); // at each redraw: a resized terminal is followed
}

const std::string WIDE_TEXT = "videos 12-15: 123.4 MB of 456.7 MB, 12.3 MB/s, 11 done"; // 54 code points

// One column stays free: at 20 columns the text is cut to 19 code points, "videos 12-15: 123.4".
// Without escapes, spaces must cover what was there before: "video 16: 1 B" has 13 code points, so
// 6 spaces follow it, and the final clearing writes 13 spaces between two carriage returns.
const ShapeCase SHAPES[] = {
    {"20 columns", 20, true, WIDE_TEXT, "video 16: 1 B", "\r\x1b[Kvideos 12-15: 123.4\r\x1b[Kvideo 16: 1 B\r\x1b[K"},
    {"36 columns", 36, true, WIDE_TEXT, WIDE_TEXT,
     "\r\x1b[Kvideos 12-15: 123.4 MB of 456.7 MB,\r\x1b[Kvideos 12-15: 123.4 MB of 456.7 MB,\r\x1b[K"},
    {"80 columns", 80, true, WIDE_TEXT, "video 16: 1 B", "\r\x1b[K" + WIDE_TEXT + "\r\x1b[Kvideo 16: 1 B\r\x1b[K"},
    {"a text of code points wider than the width", 8, true, "\xc3\xa9t\xc3\xa9 2024: 3 B", "x",
     "\r\x1b[K\xc3\xa9t\xc3\xa9 202\r\x1b[Kx\r\x1b[K"},
    {"TERM dumb", 20, false, WIDE_TEXT, "video 16: 1 B",
     "\rvideos 12-15: 123.4\rvideo 16: 1 B      \r" + std::string(13, ' ') + "\r"},
    {"TERM dumb at 80 columns", 80, false, "video 16: 1 B", WIDE_TEXT,
     "\rvideo 16: 1 B\r" + WIDE_TEXT + "\r" + std::string(54, ' ') + "\r"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgressLineShape, testing::ValuesIn(SHAPES),
                         ombriva_test::named_cases(&ShapeCase::name));

TEST(Console, StandardErrorsShapeComesFromColumnsAndTerm)
{
    if (stderr_is_terminal())
        GTEST_SKIP() << "the terminal's own width stands before COLUMNS";
    // Kept so the end of the test can restore them. A null QByteArray means the variable was
    // unset, which differs from set but empty.
    const QByteArray columns = qgetenv("COLUMNS");
    const QByteArray term = qgetenv("TERM");
    qputenv("COLUMNS", "50");
    qputenv("TERM", "xterm-256color");
    const TerminalShape xterm = stderr_shape();
    EXPECT_EQ(xterm.columns(), 50);
    EXPECT_TRUE(xterm.escapes);
    qputenv("COLUMNS", "wide");
    // The shape was taken while COLUMNS was 50, but columns() reads the variable when called; a
    // value that is no number gives 80.
    EXPECT_EQ(xterm.columns(), 80); // asked again at each redraw
    qputenv("TERM", "dumb");
    EXPECT_FALSE(stderr_shape().escapes);
    qunsetenv("TERM");
    EXPECT_FALSE(stderr_shape().escapes);
    for (const auto &[name, value] : {std::pair{"COLUMNS", columns}, std::pair{"TERM", term}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

TEST(Console, ALinePrintedLaterIsStampedWithTheMomentGiven)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, false);
    // Built in local time and turned into an epoch moment, since the expected stamps are local
    // time too.
    const QDateTime logged(QDate(2024, 5, 6), QTime(7, 8, 9));
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(logged.toMSecsSinceEpoch()));
    console.message("Download Completed", at);
    // 61 seconds carry into the minutes: 07:08:09 becomes 07:09:10.
    console.stamped_warning("Retry 1 of 3 for 002", at + std::chrono::seconds(61));
    console.stamped_error("Error:HTTP status 403", at + std::chrono::hours(1));
    EXPECT_EQ(out.str(), "07:08:09 Download Completed\n");
    EXPECT_EQ(err.str(), "07:09:10 Retry 1 of 3 for 002\n08:08:09 Error:HTTP status 403\n");
}

TEST(Console, SizesInThousands)
{
    EXPECT_EQ(byte_text(999), "999 B");
    EXPECT_EQ(byte_text(1500), "1.5 kB");
    // Units step by 1000, not 1024, and one decimal is kept: 12.345678 becomes 12.3.
    EXPECT_EQ(byte_text(12'345'678), "12.3 MB");
}

TEST(DescriptorBuffer, AfterAStopAReaderStillGetsTheLinesButAFullPipeIsNoLongerWaitedFor)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Stop stop;
    // The second descriptor is how a stop request reaches a buffer that would otherwise wait for
    // room in the pipe.
    DescriptorBuffer buffer(ends[1], stop.wake_descriptor());
    std::ostream out(&buffer);

    out << "before\n" << std::flush;
    stop.request(15);
    out << "the last line\n" << std::flush;
    EXPECT_TRUE(out.good());
    std::string received(64, '\0');
    // Both lines, 7 and 14 bytes, are already in the pipe, so a single read returns them.
    received.resize(static_cast<std::size_t>(read(ends[0], received.data(), received.size())));
    EXPECT_EQ(received, "before\nthe last line\n");

    // More than the pipe holds, with nobody reading: the write gives up instead of waiting.
    auto filling = std::async(std::launch::async, [&] {
        // 4 MiB, far above a Linux pipe's default capacity of 64 KiB.
        out << std::string(std::size_t{4} << 20, 'x') << std::flush;
        return out.good();
    });
    ASSERT_EQ(filling.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(filling.get());
    EXPECT_EQ(write_failure(out), "Operation canceled");
    close(ends[0]);
    close(ends[1]);
}

TEST(DescriptorBuffer, AFailedWriteKeepsTheSystemsReason)
{
    // Linux opens this device normally but fails each write to it with ENOSPC.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    DescriptorBuffer buffer(full);
    std::ostream out(&buffer);
    // The text only sits in the buffer here; the flush below makes the first system call and so
    // meets the error.
    out << "names\n";
    EXPECT_EQ(write_failure(out), ""); // not written yet
    out.flush();
    EXPECT_EQ(write_failure(out), "No space left on device");
    // The failed flush left the stream bad, so this insertion writes nothing and the first reason
    // stands.
    out << "more" << std::flush;
    EXPECT_EQ(buffer.failure(), "No space left on device");
    close(full);
}

// The buffer of a stream that was closed when the program started: nothing goes anywhere, and the command's end
// says so on the other stream.
TEST(DescriptorBuffer, AClosedStreamFailsFromTheStartAndTheEndSaysSoOnTheOther)
{
    for (const bool out_closed : {true, false}) {
        SCOPED_TRACE(out_closed ? "stdout" : "stderr");
        DescriptorBuffer closed(-1);
        std::ostringstream other;
        std::ostream stream(&closed);
        stream.setstate(std::ios::badbit);
        std::ostream &out = out_closed ? stream : other;
        std::ostream &err = out_closed ? other : stream;
        EXPECT_EQ(write_failure(stream), "Bad file descriptor");
        Console console(out, err, false, true);
        EXPECT_EQ(console.checked(EXIT_OK, "ombriva x"), EXIT_FAILED);
        EXPECT_EQ(other.str(), std::string("ombriva x: cannot write ") + (out_closed ? "stdout" : "stderr") +
                                   ": Bad file descriptor\n");
        // A failed run keeps its own status.
        EXPECT_EQ(console.checked(EXIT_USAGE, "ombriva x"), EXIT_USAGE);
    }
}

} // namespace
} // namespace ombriva
