#include "ombriva/rollcall_command.h"

#include "rollcall/name_list_writer.h"
#include "rollcall/rosterpick/rosterpick.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using testing::MatchesRegex;
using testing::StartsWith;

namespace ombriva {
namespace {

// A file that cannot be opened reads as "<missing>", so a test can tell it from a file that is
// there but empty.
std::string read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

class RollcallCommand : public testing::Test {
protected:
    // The names written to stdout for options.
    std::string names(const RollcallOptions &options)
    {
        std::ostringstream out;
        std::ostringstream err;
        Console console(out, err, false);
        Stop stop;
        // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and this
        // method returns a string.
        EXPECT_EQ(run_rollcall(options, console, out, stop), 0) << err.str();
        EXPECT_EQ(err.str(), "");
        return out.str();
    }

    // The status is returned and err_text replaced by what the run wrote to err. A stop_signal
    // other than 0 is requested before the run begins, so the result does not depend on timing; 0
    // requests no stop.
    int run_to_file(const RollcallOptions &options, std::string &err_text, int stop_signal = 0)
    {
        std::ostringstream out;
        std::ostringstream err;
        Console console(out, err, false);
        Stop stop;
        if (stop_signal != 0)
            stop.request(stop_signal);
        const int status = run_rollcall(options, console, out, stop);
        EXPECT_EQ(out.str(), "");
        err_text = err.str();
        return status;
    }

    QTemporaryDir dir;
};

TEST_F(RollcallCommand, TheSameSeedGivesTheSameListAndAnotherSeedAnother)
{
    RollcallOptions options{.count = 200, .seed = 42};
    const std::string first = names(options);
    EXPECT_EQ(names(options), first);
    // Two hundred line ends for 200 names, so the last name is ended too.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 200);
    EXPECT_THAT(first.substr(0, first.find('\n')), MatchesRegex("[A-Z][a-z]+ [A-Z][a-z]+"));

    options.seed = 43;
    EXPECT_NE(names(options), first);
    // Without a seed each run has to draw its own, so two lists of 200 names are expected to
    // differ.
    options.seed = std::nullopt;
    EXPECT_NE(names(options), names(options));
}

// Draws the expected names straight from the picker. This pins the order in which the command uses
// up the random source, and that a gender left unset means "male". The lambda refers to source,
// which therefore has to outlive picker.
TEST_F(RollcallCommand, ASeededListIsWhatThePickerDrawsFromThatSeed)
{
    rosterpick::UniformSource source(42);
    rosterpick::Picker picker(rosterpick::FILES, [&source] { return source(); });
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += picker.get_full_name("male") + std::string(rollcall::LINE_END);
    EXPECT_EQ(names({.count = 50, .seed = 42}), expected);
}

TEST_F(RollcallCommand, FemaleFirstNamesComeFromTheFemaleList)
{
    RollcallOptions options{.count = 300, .seed = 7};
    const std::string male = names(options);
    options.gender = "female";
    const std::string female = names(options);
    // The two lists share few names; among 300 draws the most common ones differ.
    EXPECT_NE(female, male);
    // The blank after the name ties the search to first names: a last name is followed by the line
    // end, so "Mary James" would not match.
    EXPECT_EQ(female.find("James "), std::string::npos);
    EXPECT_EQ(male.find("Mary "), std::string::npos);
}

TEST_F(RollcallCommand, AFileIsWrittenWholeWithTheSameNamesAsStdout)
{
    const QString path = dir.filePath(QStringLiteral("names.txt"));
    RollcallOptions options{.count = 1000, .file = path.toStdString(), .seed = 9};
    std::string err;
    EXPECT_EQ(run_to_file(options, err), 0);
    EXPECT_EQ(err, "");
    options.file = "-";
    EXPECT_EQ(read_file(path), names(options));
    // The listing must hold the target alone, so a helper file left beside it under a visible name
    // fails the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("names.txt")});
}

TEST_F(RollcallCommand, AStoppedOrFailedRunKeepsTheEarlierFile)
{
    const QString path = dir.filePath(QStringLiteral("names.txt"));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("Earlier Names\n");
    }
    RollcallOptions options{.count = 100'000'000, .file = path.toStdString(), .seed = 1};
    std::string err;
    // Signal 2 gives 128 + 2 = 130. The count is so large that a run which ignored the stop would
    // be noticed by its length.
    EXPECT_EQ(run_to_file(options, err, 2), 130);
    EXPECT_EQ(read_file(path), "Earlier Names\n");

    EXPECT_EQ(read_file(path), "Earlier Names\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("names.txt")});

    // A folder that does not exist.
    options.file = dir.filePath(QStringLiteral("missing/names.txt")).toStdString();
    EXPECT_EQ(run_to_file(options, err), 1);
    EXPECT_THAT(err, StartsWith("ombriva rollcall: cannot write " + options.file));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(options.file)));

    // A folder that may not be written (the owner of every file, root, may write anyway).
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The folder must both report itself unwritable and refuse a new file; otherwise this part is
    // skipped. The probe is tried only when the first check holds.
    if (!QFileInfo(dir.path()).isWritable() && QFile(dir.filePath("probe")).open(QIODevice::WriteOnly) == false) {
        options.file = path.toStdString();
        EXPECT_EQ(run_to_file(options, err), 1);
        EXPECT_THAT(err, StartsWith("ombriva rollcall: cannot write " + options.file));
        EXPECT_EQ(read_file(path), "Earlier Names\n");
    }
    // Gives the write permission back so that QTemporaryDir can remove the folder's contents. The
    // checks above are EXPECTs, which go on after a failure, so this line is still reached.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Counts what is written to it, from any thread, and keeps none of it.
class CountingBuffer : public std::streambuf {
public:
    // Atomic because the run's thread adds to it while the test's thread reads it.
    std::atomic<long long> bytes{0};

protected:
    // No put area is set, so each single character arrives here. Returning EOF would tell the
    // stream that the write failed, hence the 0 in its place.
    int overflow(int c) override
    {
        ++bytes;
        return c == EOF ? 0 : c;
    }
    std::streamsize xsputn(const char *, std::streamsize count) override
    {
        bytes += count;
        return count;
    }
};

TEST_F(RollcallCommand, AStopInTheMiddleOfTheRunEndsItWithTheSignalsStatus)
{
    CountingBuffer buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    Console console(out, err, false);
    Stop stop;
    const RollcallOptions options{.count = 100'000'000, .seed = 3};
    // The run uses the locals above by reference. status is declared after them, so it is
    // destroyed first, and its destructor waits for the thread to end.
    auto status = std::async(std::launch::async, [&] { return run_rollcall(options, console, out, stop); });
    // Waits for the first output, so that the stop reaches a run already under way.
    ASSERT_TRUE(ombriva_test::wait_until([&] { return buffer.bytes.load() > 0; }));
    stop.request(15);
    // Checked before get(), which would wait without limit. Signal 15 then gives 128 + 15 = 143.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(status.get(), 143);
    // Far fewer than 100,000,000 names of at least four bytes each.
    EXPECT_LT(buffer.bytes.load(), 100'000'000LL);
    EXPECT_EQ(err.str(), "");
}

// The file must be made even though no name goes into it: a missing one would read as "<missing>",
// not as "".
TEST_F(RollcallCommand, ACountOfZeroWritesAnEmptyFile)
{
    const QString path = dir.filePath(QStringLiteral("names.txt"));
    std::string err;
    EXPECT_EQ(run_to_file({.count = 0, .file = path.toStdString()}, err), 0);
    EXPECT_EQ(read_file(path), "");
}

} // namespace
} // namespace ombriva
