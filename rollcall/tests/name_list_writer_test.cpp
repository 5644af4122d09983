/*
 * Checks write_name_list on files, on open devices and with the count given as text. Many cases
 * feed it numbered names, so that the exact bytes expected can be built; others leave the names
 * unset and let the picker draw, often from a fixed seed. A run reports how it ended, and the file
 * cases read the list back to see whether the earlier one was kept or replaced. The fixture gives
 * each test a temporary folder of its own.
 */
#include "rollcall/name_list_writer.h"

#include "rollcall/rosterpick/rosterpick.h"
#include "test_files.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using rollcall::NameListOptions;
using rollcall::NameListOutcome;
using rollcall::RunEnd;
using rollcall::write_name_list;
using testsupport::read_file;

namespace {

// `prefix` followed by 1, 2, ...; throws once `fail_after` names were given.
rollcall::NameSource numbered(const std::string &prefix, int fail_after = -1)
{
    // The count sits behind a shared pointer, so copies of the lambda carry on one numbering
    // instead of each starting again at 1.
    auto given = std::make_shared<int>(0);
    return [given, prefix, fail_after] {
        // The check comes before the count goes up: with `fail_after` 2 the calls give 1, then 2,
        // and the third throws. The default -1 never matches, because the count starts at 0 and
        // grows.
        if (*given == fail_after)
            throw rosterpick::PickError("malformed line");
        return prefix + std::to_string(++*given);
    };
}

NameListOptions from(rollcall::NameSource names)
{
    NameListOptions options;
    options.names = std::move(names);
    return options;
}

// The list that the picker's own per-call draws give for `seed`: u values in turn, first name before last name.
std::string per_call_list(std::uint64_t seed, long long count, std::string_view gender)
{
    // Copies of the lambda share this one source, so the draws stay a single sequence however the
    // picker holds its callable.
    auto source = std::make_shared<rosterpick::UniformSource>(seed);
    rosterpick::Picker picker(rosterpick::FILES, [source] { return (*source)(); });
    std::string text;
    for (long long i = 0; i < count; ++i)
        text += picker.get_full_name(gender) + std::string(rollcall::LINE_END);
    return text;
}

// The first word of each line, capitalised so that it can be looked up by the spelling the written
// lists use. The remainder of the line is read only to get past it.
std::set<std::string> capitalised_names(const fs::path &list)
{
    std::ifstream in(list);
    std::set<std::string> names;
    for (std::string name, rest; in >> name && std::getline(in, rest);)
        names.insert(rosterpick::capitalised(name));
    return names;
}

// Takes bytes until `room` is used up, then fails as a full disk would.
class FillingDevice : public QIODevice {
public:
    // Opened here, because a QIODevice refuses writes until it is open and a test passes the
    // device straight on.
    explicit FillingDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    QByteArray taken;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // A block that does not fit whole is refused whole, so `taken` can never grow past
        // `m_room`. The error string is set before returning, as the run is expected to report it.
        if (taken.size() + size > m_room) {
            setErrorString(QString::fromLocal8Bit(std::strerror(ENOSPC)));
            return -1;
        }
        taken.append(data, size);
        return size;
    }

private:
    qint64 m_room;
};

// Writes a long list with the process's file size limit at `bytes`, prints the outcome and ends the process.
[[noreturn]] void write_with_size_limit(const fs::path &file, rlim_t bytes)
{
    // By default this signal ends the process at the first write past the limit. Ignored, it lets
    // that write fail with EFBIG, which is the outcome the test is after.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    // 100000 lines of at least 11 bytes make over a megabyte, so a limit of a few thousand bytes
    // is certain to be hit.
    const NameListOutcome outcome = write_name_list(file, 100000, from(numbered("New Name ")));
    // The death test matches its pattern against standard error, so the outcome has to be printed
    // there to reach the parent.
    std::fprintf(stderr, "end %d: %s\n", static_cast<int>(outcome.end), qPrintable(outcome.error));
    // std::exit does not destroy the fixture object, so the child does not remove the temporary
    // folder that the parent looks into next.
    std::exit(0);
}

// Each test gets a new folder, and QTemporaryDir removes it with its contents when the fixture
// goes. Tests can therefore compare the whole folder listing to find stray files.
class NameListWriter : public ::testing::Test {
protected:
    fs::path folder() const { return m_dir.path().toStdString(); }
    fs::path file() const { return folder() / "Name.txt"; }
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        // The iterator gives entries in no fixed order, hence the sort before the names are
        // compared.
        for (const auto &entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    QTemporaryDir m_dir;
};

// 2000 numbered lines, 26,890 bytes in all. That is well over the 4096 byte limit used below, so a
// list cut short or partly overwritten cannot pass for the whole one.
const std::string OLD_LIST = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "Old Name " + std::to_string(i) + "\n";
    return text;
}();

TEST_F(NameListWriter, AFailedWriteKeepsTheEarlierFileByteForByteAndNamesTheSystemsReason)
{
    // The stream is a temporary that closes at the end of the statement, so the old list is
    // completely written before the run starts.
    std::ofstream(file(), std::ios::binary) << OLD_LIST;
    // A file size limit makes the system refuse the write with its own reason, without privileges; it holds for the
    // whole process, so the run is made in a child.
    EXPECT_EXIT(write_with_size_limit(file(), 4096), ::testing::ExitedWithCode(0),
                "end " + std::to_string(static_cast<int>(RunEnd::WriteFailed)) + ": " + std::strerror(EFBIG));
    EXPECT_EQ(read_file(file()), OLD_LIST);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Name.txt"}); // no temporary file left behind
}

// /dev/full can be opened but fails each write with ENOSPC, so the run must end as WriteFailed and
// not as CannotOpen.
TEST_F(NameListWriter, AFullDeviceIsAFailedWriteWithTheSystemsReason)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const NameListOutcome outcome = write_name_list("/dev/full", 3, from(numbered("Name")));
    EXPECT_EQ(outcome.end, RunEnd::WriteFailed);
    EXPECT_EQ(outcome.error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    // A writer that renamed a finished file onto the path would have put a plain file where the
    // device was.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(NameListWriter, ADeviceThatFillsUpEndsTheRunWithItsReason)
{
    // Room for 1,048,576 bytes, while 200000 numbered names need about two million, so the device
    // fills up partway through the run.
    FillingDevice device(1 << 20);
    const NameListOutcome outcome = write_name_list(device, 200000, from(numbered("Name")));
    EXPECT_EQ(outcome.end, RunEnd::WriteFailed);
    EXPECT_EQ(outcome.error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_LE(device.taken.size(), 1 << 20);
}

TEST_F(NameListWriter, TheEarlierListStaysVisibleUntilTheRunEnds)
{
    std::ofstream(file(), std::ios::binary) << OLD_LIST;
    NameListOptions options;
    // The source itself reads the file, so the check is made in the middle of the run, once before
    // each of the five names.
    options.names = [this, given = std::make_shared<int>(0)] {
        EXPECT_EQ(read_file(file()), OLD_LIST);
        return "Name" + std::to_string(++*given);
    };
    ASSERT_EQ(write_name_list(file(), 5, options).end, RunEnd::Completed);
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e + "Name3" + e + "Name4" + e + "Name5" + e);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Name.txt"});
}

TEST_F(NameListWriter, ALinkIsFollowedToItsTarget)
{
    fs::create_directory(folder() / "lists");
    const fs::path target = folder() / "lists" / "real.txt";
    std::ofstream(target, std::ios::binary) << OLD_LIST;
    // The link is relative to its own folder. It must survive unchanged while the file it points
    // to gets the new list.
    fs::create_symlink(fs::path("lists") / "real.txt", file());
    ASSERT_EQ(write_name_list(file(), 2, from(numbered("Name"))).end, RunEnd::Completed);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), fs::path("lists") / "real.txt");
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(target), "Name1" + e + "Name2" + e);
}

// Either run may finish last, so both lists are accepted, but only whole: the two prefixes make a
// single foreign line show up. The lists are long so that the runs have time to overlap.
TEST_F(NameListWriter, TwoRunsAtOnceNeverMix)
{
    std::string lists[2];
    const char *prefixes[2] = {"First Run ", "Second Run "};
    for (int run = 0; run < 2; ++run)
        for (int i = 1; i <= 300000; ++i)
            lists[run] += prefixes[run] + std::to_string(i) + std::string(rollcall::LINE_END);
    std::thread other([&] { write_name_list(file(), 300000, from(numbered(prefixes[1]))); });
    write_name_list(file(), 300000, from(numbered(prefixes[0])));
    other.join();
    const std::string text = read_file(file());
    EXPECT_TRUE(text == lists[0] || text == lists[1]) << text.size() << " bytes";
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Name.txt"});
}

TEST_F(NameListWriter, APickerFailureIsPutInPlaceWithTheLinesBeforeItAndItsMessage)
{
    std::ofstream(file(), std::ios::binary) << OLD_LIST;
    NameListOptions options;
    options.names = [given = std::make_shared<int>(0)] {
        // The third call throws, leaving two names. Unlike a failed write or a stop, this end
        // replaces the earlier list with the lines so far.
        if (++*given == 3)
            throw rosterpick::PickError("dist.all.last line 7: four fields expected, found 2");
        return "Name" + std::to_string(*given);
    };
    const NameListOutcome outcome = write_name_list(file(), 10, options);
    EXPECT_EQ(outcome.end, RunEnd::PickerFailed);
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(outcome.error, "dist.all.last line 7: four fields expected, found 2");
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e);
}

TEST_F(NameListWriter, AStopKeepsTheEarlierFileAndProgressIsToldOnTheWay)
{
    std::ofstream(file(), std::ios::binary) << OLD_LIST;
    std::atomic<bool> stop{false};
    std::vector<long long> told;
    NameListOptions options;
    // `names` stays unset, so this run draws from the picker. The count is far beyond the third
    // step, which leaves the stop as the thing that ends it.
    options.stop = &stop;
    options.progress = [&](long long written) {
        told.push_back(written);
        if (written >= 3 * rollcall::PROGRESS_EVERY)
            stop = true;
    };
    const NameListOutcome outcome = write_name_list(file(), 100'000'000, options);
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.written, 3 * rollcall::PROGRESS_EVERY);
    const long long every = rollcall::PROGRESS_EVERY;
    // The last value comes twice: once as the third step, which sets the stop, and once as the
    // closing report. `written` equal to that step shows that no further step was counted after
    // the stop.
    EXPECT_EQ(told, (std::vector<long long>{every, 2 * every, 3 * every, 3 * every}));
    EXPECT_EQ(read_file(file()), OLD_LIST);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Name.txt"});
}

TEST_F(NameListWriter, AStopBeforeTheFirstNameKeepsTheEarlierFile)
{
    // Given names and the picker's own draws are both tried, since the stop must hold for either.
    for (const bool picker : {false, true}) {
        std::ofstream(file(), std::ios::binary) << OLD_LIST;
        const std::atomic<bool> stop{true};
        NameListOptions options;
        options.stop = &stop;
        if (!picker)
            options.names = numbered("Name");
        const NameListOutcome outcome = write_name_list(file(), 10, options);
        EXPECT_EQ(outcome.end, RunEnd::Stopped) << picker;
        EXPECT_EQ(outcome.written, 0) << picker;
        EXPECT_EQ(read_file(file()), OLD_LIST) << picker;
    }
}

TEST_F(NameListWriter, ProgressIsToldEveryStepAndOnceAtTheEnd)
{
    for (const bool picker : {false, true}) {
        std::vector<long long> told;
        NameListOptions options;
        if (!picker)
            options.names = numbered("Name");
        options.progress = [&](long long written) { told.push_back(written); };
        const long long every = rollcall::PROGRESS_EVERY;
        ASSERT_EQ(write_name_list(file(), 2 * every + 5, options).end, RunEnd::Completed);
        // A count that ends between steps adds a closing report: two steps and 5 more names give
        // three calls.
        EXPECT_EQ(told, (std::vector<long long>{every, 2 * every, 2 * every + 5})) << picker;
        told.clear();
        ASSERT_EQ(write_name_list(file(), every, options).end, RunEnd::Completed);
        // A count that ends exactly on a step is told once, not once for the step and again for
        // the end.
        EXPECT_EQ(told, std::vector<long long>{every}) << picker;
    }
}

TEST_F(NameListWriter, ASeedGivesTheSameListAsThePickersOwnDrawsInTheirOrder)
{
    // More names than one piece, so that pieces drawn on several threads must come out in order.
    const long long count = 3 * rollcall::PROGRESS_EVERY + 17;
    // The smallest and the largest 64-bit seed, so that a seed narrowed or treated as signed on
    // the way would show.
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{18446744073709551615u}}) {
        NameListOptions options;
        options.seed = seed;
        ASSERT_EQ(write_name_list(file(), count, options).end, RunEnd::Completed);
        const std::string first = read_file(file());
        EXPECT_EQ(first, per_call_list(seed, count, "male")) << seed;
        // The second run repeats the seed to show that the order in which threads finish leaves no
        // trace in the list.
        ASSERT_EQ(write_name_list(file(), count, options).end, RunEnd::Completed);
        EXPECT_EQ(read_file(file()), first) << seed;
    }
}

TEST_F(NameListWriter, ASeedGivesTheSameNamesOnEveryMachine)
{
    // Fixed by the seed, the lists' checksums, the standard's definition of std::mt19937_64 and the 53-bit fraction.
    NameListOptions options;
    options.seed = 20240101;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_EQ(write_name_list(buffer, 3, options).end, RunEnd::Completed);
    const std::string e(rollcall::LINE_END);
    // The names are written out because a comparison computed on both sides in one build could
    // drift on both sides together.
    EXPECT_EQ(buffer.data().toStdString(), "James Kut" + e + "Stephen Cavanaugh" + e + "Darryl Baier" + e);
}

// Two seeds and two runs without one must give four different lists. The set drops duplicates, so
// any two equal lists would bring its size below 4; 200 names make a chance match out of the
// question.
TEST_F(NameListWriter, DifferentSeedsAndNoSeedGiveDifferentLists)
{
    std::set<std::string> lists;
    for (const std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(2),
                                                    std::optional<std::uint64_t>(), std::optional<std::uint64_t>()}) {
        NameListOptions options;
        options.seed = seed;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_EQ(write_name_list(buffer, 200, options).end, RunEnd::Completed);
        lists.insert(buffer.data().toStdString());
    }
    EXPECT_EQ(lists.size(), 4u);
}

TEST_F(NameListWriter, FemaleDrawsFirstNamesFromTheFemaleList)
{
    const std::set<std::string> female = capitalised_names(rosterpick::FILES.at("first:female"));
    const std::set<std::string> male = capitalised_names(rosterpick::FILES.at("first:male"));
    for (const auto gender : {rosterpick::Gender::Female, rosterpick::Gender::Male}) {
        NameListOptions options;
        options.gender = gender;
        options.seed = 7;
        ASSERT_EQ(write_name_list(file(), 2000, options).end, RunEnd::Completed);
        std::istringstream lines(read_file(file()));
        int count = 0;
        // Reads the list as pairs of words, which holds while a line is exactly first and last
        // name. A missing or extra word would shift the pairs that follow and upset the count or
        // the lookups.
        for (std::string first, last; lines >> first >> last; ++count) {
            const auto &expected = gender == rosterpick::Gender::Female ? female : male;
            EXPECT_TRUE(expected.count(first)) << first;
        }
        EXPECT_EQ(count, 2000);
        if (gender == rosterpick::Gender::Female) {
            EXPECT_EQ(read_file(file()), per_call_list(7, 2000, "female"));
        }
    }
}

// The device belongs to the caller: the run writes to it but must not close it, and the data is
// there to read as soon as the run returns.
TEST_F(NameListWriter, ADeviceGetsTheListAndStaysOpen)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const NameListOutcome outcome = write_name_list(buffer, 2, from(numbered("Name")));
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.written, 2);
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_TRUE(buffer.isOpen());
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(buffer.data().toStdString(), "Name1" + e + "Name2" + e);
}

TEST_F(NameListWriter, AFolderThatCannotTakeTheFileNamesTheReason)
{
    // The folder "missing" is never made. The wording of the error is left open; it only has to
    // say something.
    const NameListOutcome outcome = write_name_list(folder() / "missing" / "Name.txt", 2, from(numbered("Name")));
    EXPECT_EQ(outcome.end, RunEnd::CannotOpen);
    EXPECT_FALSE(outcome.error.isEmpty());
}

// ---- the window's run: the count as typed

class TypedCount : public NameListWriter {};

// This overload takes the text as typed and returns the end alone, without the count written or an
// error text. The blanks around the 3 do not matter.
TEST_F(TypedCount, WritesOneLinePerNameWithTheLineEnd)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral(" 3 "), numbered("Name")), RunEnd::Completed);
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e + "Name3" + e);
}

TEST_F(TypedCount, OfZeroLeavesAnEmptyFile)
{
    // An old list is put there first, so an empty file afterwards proves that it was replaced and
    // not merely left alone.
    std::ofstream(file()) << "old list\n";
    ASSERT_EQ(write_name_list(file(), QStringLiteral("0"), numbered("Name")), RunEnd::Completed);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(read_file(file()), "");
}

TEST_F(TypedCount, ThatIsBadLeavesTheOldFileUntouched)
{
    for (const QString &text : {QString(), QStringLiteral("ten"), QStringLiteral("-4"), QStringLiteral("100000001")}) {
        // Written anew in each round, so that one text which damaged the file could not spoil the
        // check of the next.
        std::ofstream(file(), std::ios::trunc) << "Old Name\n";
        EXPECT_EQ(write_name_list(file(), text, numbered("Name")), RunEnd::BadCount) << text.toStdString();
        EXPECT_EQ(read_file(file()), "Old Name\n") << text.toStdString();
    }
    // With no earlier file, a bad count must not create one either.
    fs::remove(file());
    EXPECT_EQ(write_name_list(file(), QStringLiteral("x"), numbered("Name")), RunEnd::BadCount);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TypedCount, APickerFailureKeepsTheLinesWrittenBeforeIt)
{
    // The source gives two names and throws on the third call, before the five asked for are
    // reached.
    ASSERT_EQ(write_name_list(file(), QStringLiteral("5"), numbered("Name", 2)), RunEnd::PickerFailed);
    const std::string e(rollcall::LINE_END);
    EXPECT_EQ(read_file(file()), "Name1" + e + "Name2" + e);
}

TEST_F(TypedCount, AFileThatCannotBeOpenedEndsTheRun)
{
    EXPECT_EQ(write_name_list(folder() / "missing" / "Name.txt", QStringLiteral("2"), numbered("Name")),
              RunEnd::CannotOpen);
}

TEST_F(TypedCount, AWriteThatFailsIsNoSuccess)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(write_name_list("/dev/full", QStringLiteral("3"), numbered("Name")), RunEnd::WriteFailed);
}

TEST_F(TypedCount, ManyLinesGoThroughTheBufferWhole)
{
    ASSERT_EQ(write_name_list(file(), QStringLiteral("200000"), numbered("Name")), RunEnd::Completed);
    const std::string text = read_file(file());
    // The line count and the last line together show that nothing was lost between buffers and
    // that the final, partly filled one was written out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200000);
    const std::string tail = "Name200000" + std::string(rollcall::LINE_END);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(TypedCount, RealNamesAreFirstBlankLastWithoutAByteOrderMark)
{
    // The names come from the real picker, so only their shape can be checked: a capital, then
    // small letters or apostrophes, in two words.
    ASSERT_EQ(write_name_list(file(), QStringLiteral("500"), [] { return rosterpick::get_full_name("male"); }),
              RunEnd::Completed);
    const std::string text = read_file(file());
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
