#include "ombriva.h"
#include "plain_text.h"

#include "case_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace ombriva {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const QStringList &words)
{
    std::ostringstream out;
    std::ostringstream err;
    Stop stop;
    const int status = run_ombriva(QStringList{QStringLiteral("ombriva")} + words, out, err, false, stop);
    return {status, out.str(), err.str()};
}

struct MistakeCase {
    const char *name;
    QStringList words;
    const char *message; // the whole line on stderr
};

class CommandLineMistake : public testing::TestWithParam<MistakeCase> {};

TEST_P(CommandLineMistake, IsOneLineOnStderrAndStatusTwo)
{
    const Outcome outcome = run(GetParam().words);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string(GetParam().message) + "\n");
}

const MistakeCase MISTAKES[] = {
    {"NoCommand", {}, "ombriva: missing COMMAND: feedgrab, rollcall or addrlens (see 'ombriva --help')"},
    {"UnknownCommand", {"fetch"}, "ombriva: unknown command 'fetch' (see 'ombriva --help')"},
    {"UnknownProgramOption", {"--colour"}, "ombriva: Unknown option 'colour' (see 'ombriva --help')"},
    {"FeedgrabWithoutProfile",
     {"feedgrab", "--did", "d"},
     "ombriva feedgrab: missing PROFILE_ID (see 'ombriva feedgrab --help')"},
    {"FeedgrabWithoutDid",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: missing --did DEVICE_ID (see 'ombriva feedgrab --help')"},
    {"FeedgrabDidWithoutValue",
     {"feedgrab", "3xabc", "--did"},
     "ombriva feedgrab: Missing value after '--did' (see 'ombriva feedgrab --help')"},
    {"FeedgrabEmptyDid",
     {"feedgrab", "3xabc", "--did", " "},
     "ombriva feedgrab: --did DEVICE_ID is empty (see 'ombriva feedgrab --help')"},
    {"FeedgrabAnEmptyOneOfSeveralProfiles",
     {"feedgrab", "3xabc", "", "--did", "d"},
     "ombriva feedgrab: PROFILE_ID is empty (see 'ombriva feedgrab --help')"},
    {"FeedgrabNoJobs",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "0"},
     "ombriva feedgrab: --jobs '0' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabTooManyJobs",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "17"},
     "ombriva feedgrab: --jobs '17' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabJobsNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "+4"},
     "ombriva feedgrab: --jobs '+4' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabNegativeRetries",
     {"feedgrab", "3xabc", "--did", "d", "--retries", "-1"},
     "ombriva feedgrab: --retries '-1' is not a whole number from 0 to 100 (see 'ombriva feedgrab --help')"},
    {"FeedgrabTooManyRetries",
     {"feedgrab", "3xabc", "--did", "d", "--retries", "101"},
     "ombriva feedgrab: --retries '101' is not a whole number from 0 to 100 (see 'ombriva feedgrab --help')"},
    {"FeedgrabBatchMissing",
     {"feedgrab", "--batch", "/nonexistent/profiles.txt", "--did", "d"},
     "ombriva feedgrab: cannot read --batch '/nonexistent/profiles.txt': No such file or directory (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabBatchAFolder",
     {"feedgrab", "--batch", "/", "--did", "d"},
     "ombriva feedgrab: cannot read --batch '/': Is a directory (see 'ombriva feedgrab --help')"},
    {"FeedgrabBatchWithoutProfiles",
     {"feedgrab", "--batch", "/dev/null", "--did", "d"},
     "ombriva feedgrab: --batch '/dev/null' names no profile (see 'ombriva feedgrab --help')"},
    {"FeedgrabUnknownOption",
     {"feedgrab", "3xabc", "--did", "d", "--skip"},
     "ombriva feedgrab: Unknown option 'skip' (see 'ombriva feedgrab --help')"},
    {"FeedgrabDirAFile",
     {"feedgrab", "3xabc", "--did", "d", "--dir", "/dev/null"},
     "ombriva feedgrab: --dir '/dev/null' is not a folder (see 'ombriva feedgrab --help')"},
    {"FeedgrabLineBreakInProfile",
     {"feedgrab", "3xabc\r\nX-Evil: 1", "--did", "d"},
     "ombriva feedgrab: PROFILE_ID '3xabc\\x0d\\x0aX-Evil: 1' holds a control character (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabControlInDid",
     {"feedgrab", "3xabc", "--did",
      "web\x01"
      "did"},
     "ombriva feedgrab: --did DEVICE_ID 'web\\x01did' holds a control character (see 'ombriva feedgrab --help')"},
    {"FeedgrabEscapeInDid",
     {"feedgrab", "3xabc", "--did", "d\x1b[2J"},
     "ombriva feedgrab: --did DEVICE_ID 'd\\x1b[2J' holds a control character (see 'ombriva feedgrab --help')"},
    {"FeedgrabProfileNotUtf8",
     {"feedgrab", word_from_system("3x\xff"), "--did", "d"},
     "ombriva feedgrab: PROFILE_ID '3x\\xff' is not UTF-8 text (see 'ombriva feedgrab --help')"},
    {"FeedgrabTimeoutZero",
     {"feedgrab", "3xabc", "--did", "d", "--timeout", "0"},
     "ombriva feedgrab: --timeout '0' is not a number of seconds above 0 and at most 86400 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabTimeoutNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--timeout", "1e3"},
     "ombriva feedgrab: --timeout '1e3' is not a number of seconds above 0 and at most 86400 (see 'ombriva feedgrab "
     "--help')"},
    {"AddrlensTimeoutTooLong",
     {"addrlens", "--timeout", "86401"},
     "ombriva addrlens: --timeout '86401' is not a number of seconds above 0 and at most 86400 (see 'ombriva "
     "addrlens --help')"},
    {"QtsOwnHelpOptionIsNoOptionHere",
     {"rollcall", "3", "--help-all"},
     "ombriva rollcall: Unknown option 'help-all' (see 'ombriva rollcall --help')"},
    {"ControlCharactersOfAWordAreShown",
     {"rollcall", "\x1b]0;title\x07"},
     "ombriva rollcall: COUNT '\\x1b]0;title\\x07' is not a whole number from 0 to 100000000 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallWithoutCount", {"rollcall"}, "ombriva rollcall: missing COUNT (see 'ombriva rollcall --help')"},
    {"RollcallLetters",
     {"rollcall", "ten"},
     "ombriva rollcall: COUNT 'ten' is not a whole number from 0 to 100000000 (see 'ombriva rollcall --help')"},
    {"RollcallAboveLargest",
     {"rollcall", "100000001"},
     "ombriva rollcall: COUNT '100000001' is not a whole number from 0 to 100000000 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallTwoCounts",
     {"rollcall", "3", "4"},
     "ombriva rollcall: unexpected argument '4' (see 'ombriva rollcall --help')"},
    {"RollcallNegativeSeed",
     {"rollcall", "3", "--seed", "-1"},
     "ombriva rollcall: --seed '-1' is not a whole number from 0 to 18446744073709551615 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallSeedTooLarge",
     {"rollcall", "3", "--seed", "18446744073709551616"},
     "ombriva rollcall: --seed '18446744073709551616' is not a whole number from 0 to 18446744073709551615 (see "
     "'ombriva rollcall --help')"},
    {"RollcallSeedNoNumber",
     {"rollcall", "3", "--seed", "0x10"},
     "ombriva rollcall: --seed '0x10' is not a whole number from 0 to 18446744073709551615 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallOtherGender",
     {"rollcall", "3", "--gender", "Female"},
     "ombriva rollcall: --gender 'Female' is neither male nor female (see 'ombriva rollcall --help')"},
    {"RollcallOutputWithoutFile",
     {"rollcall", "3", "-o"},
     "ombriva rollcall: Missing value after '-o' (see 'ombriva rollcall --help')"},
    {"AddrlensArgument",
     {"addrlens", "me"},
     "ombriva addrlens: unexpected argument 'me' (see 'ombriva addrlens --help')"},
    {"AddrlensUnknownOption",
     {"addrlens", "--xml"},
     "ombriva addrlens: Unknown option 'xml' (see 'ombriva addrlens --help')"},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLineMistake, testing::ValuesIn(MISTAKES),
                         ombriva_test::named_cases(&MistakeCase::name));

TEST(CommandLine, HelpOfTheProgramAndOfEachCommandGoesToStdout)
{
    for (const char *const words : {"--help", "-h"}) {
        const Outcome outcome = run({QString::fromLatin1(words)});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_THAT(outcome.out, StartsWith("Usage: ombriva COMMAND [options]\n"));
        EXPECT_THAT(outcome.out, HasSubstr("feedgrab PROFILE_ID... --did DEVICE_ID"));
        EXPECT_EQ(outcome.err, "");
    }
    const std::pair<const char *, const char *> commands[] = {
        {"feedgrab", "Usage: ombriva feedgrab [PROFILE_ID...] --did DEVICE_ID [--batch FILE] [--dir DIR] [--jobs N] "
                     "[--retries N] [--write-info] [--skip-existing] [--timeout SECONDS] [-q]\n"},
        {"rollcall", "Usage: ombriva rollcall COUNT [-o FILE] [--seed N] [--gender male|female] [-q]\n"},
        {"addrlens", "Usage: ombriva addrlens [--json] [--timeout SECONDS]\n"},
    };
    for (const auto &[command, usage] : commands) {
        // Help wins over everything else on the line, even a mistake.
        const Outcome outcome = run({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_THAT(outcome.out, StartsWith(usage));
        EXPECT_THAT(outcome.out, HasSubstr("-h, --help"));
        EXPECT_THAT(outcome.out, HasSubstr("-V, --version"));
        // Only the options that this program reads.
        EXPECT_THAT(outcome.out, Not(HasSubstr("Qt")));
        EXPECT_THAT(outcome.out, Not(HasSubstr("help-all")));
        EXPECT_EQ(outcome.err, "");
    }
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("--skip-existing"));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("--timeout <SECONDS>"));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("-q, --quiet"));
    for (const char *option : {"--jobs <N>", "--retries <N>", "--batch <FILE>", "--write-info"})
        EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr(option));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("the worst of theirs: 3 over 1 over 0."));
    EXPECT_THAT(run({"addrlens", "--help"}).out, HasSubstr("--timeout <SECONDS>"));
    EXPECT_THAT(run({"rollcall", "--help"}).out, HasSubstr("--seed <N>"));
    EXPECT_THAT(run({"rollcall", "--help"}).out, HasSubstr("-q, --quiet"));
}

TEST(CommandLine, VersionGoesToStdout)
{
    for (const QStringList &words : {QStringList{"--version"}, QStringList{"-V"}, QStringList{"-v"},
                                     QStringList{"addrlens", "--version"}, QStringList{"rollcall", "-V"}}) {
        const Outcome outcome = run(words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, std::string("ombriva ") + OMBRIVA_VERSION + "\n");
        EXPECT_EQ(outcome.err, "");
    }
}

} // namespace
} // namespace ombriva
