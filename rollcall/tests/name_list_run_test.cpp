/*
 * Checks the form of write_name_list that takes the count as typed text and answers with a bare
 * RunEnd. The cases work in a fresh temporary folder, mostly with numbered names in place of drawn
 * ones, and then read the file back. Together they tie each way a run can end to the state it
 * leaves the file in.
 */
#include "name_list_writer.h"

#include "rosterpick.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using rollcall::RunEnd;
using rollcall::write_name_list;
using testsupport::read_file;

namespace {

// "Name1", "Name2", ...; throws once `fail_after` names were given.
rollcall::NameSource numbered_names(int fail_after = -1)
{
    // The counter sits behind a shared pointer, so copies of the returned source go on with one
    // numbering.
    auto given = std::make_shared<int>(0);
    return [given, fail_after] {
        // With fail_after 2 the source gives Name1 and Name2 and throws on the third call; the
        // default -1 never equals a counter that starts at 0 and only rises.
        if (*given == fail_after)
            throw rosterpick::PickError("malformed line");
        return "Name" + std::to_string(++*given);
    };
}

class NameListRun : public ::testing::Test {
protected:
    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Name.txt"; }
    QTemporaryDir m_dir;
};

TEST_F(NameListRun, WritesOneLinePerNameWithTheLineEnd)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral(" 3 "), numbered_names()), RunEnd::Completed);
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e + "Name3" + e);
}

TEST_F(NameListRun, ACountOfZeroLeavesAnEmptyFile)
{
    // Old content goes in first, so an empty result proves that the list was replaced.
    std::ofstream(file()) << "old list\n";
    ASSERT_EQ(write_name_list(file(), QStringLiteral("0"), numbered_names()), RunEnd::Completed);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(read_file(file()), "");
}

TEST_F(NameListRun, ABadCountLeavesTheOldFileUntouched)
{
    for (const QString &text : {QString(), QStringLiteral("ten"), QStringLiteral("-4"), QStringLiteral("100000001")}) {
        std::ofstream(file(), std::ios::trunc) << "Old Name\n";
        EXPECT_EQ(write_name_list(file(), text, numbered_names()), RunEnd::BadCount) << text.toStdString();
        EXPECT_EQ(read_file(file()), "Old Name\n") << text.toStdString();
    }
    // With no file to begin with, a bad count must not create one either.
    fs::remove(file());
    EXPECT_EQ(write_name_list(file(), QStringLiteral("x"), numbered_names()), RunEnd::BadCount);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(NameListRun, APickerFailureKeepsTheLinesWrittenBeforeIt)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral("5"), numbered_names(2)), RunEnd::PickerFailed);
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e);
}

TEST_F(NameListRun, AFileThatCannotBeOpenedEndsTheRun)
{
    EXPECT_EQ(write_name_list(fs::path(m_dir.path().toStdString()) / "missing" / "Name.txt", QStringLiteral("2"),
                              numbered_names()),
              RunEnd::CannotOpen);
}

TEST_F(NameListRun, AWriteThatFailsIsNoSuccess)
{
    // On Linux /dev/full opens normally and refuses writes with ENOSPC, so this failure comes
    // after the opening has succeeded.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(write_name_list("/dev/full", QStringLiteral("3"), numbered_names()), RunEnd::WriteFailed);
}

TEST_F(NameListRun, ManyLinesGoThroughTheBufferWhole)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral("200000"), numbered_names()), RunEnd::Completed);
    const std::string text = read_file(file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200000);
    // The count of line feeds shows that no line was lost, and the tail shows that the last one is
    // whole.
    const std::string tail = "Name200000" + std::string(rollcall::LINE_END);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(NameListRun, RealNamesAreFirstBlankLastWithoutAByteOrderMark)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral("500"), [] { return rosterpick::get_full_name("male"); }),
              RunEnd::Completed);
    const std::string text = read_file(file());
    // A text shorter than three bytes would pass the next check without proving anything.
    ASSERT_GE(text.size(), 3u);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    std::istringstream lines(text);
    const std::regex full_name("[A-Z][a-z']* [A-Z][a-z']*");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, full_name)) << line;
    EXPECT_EQ(count, 500);
}

} // namespace
