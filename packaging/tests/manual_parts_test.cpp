// The sections of a manual page beyond the help: how their file is read, and what they may not say that the
// help does not.

#include "case_names.h"
#include "packaging/help_text.h"
#include "packaging/manual_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using help_pages::ManualBlock;
using help_pages::ManualPart;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// The program's side of each comparison made through mistakes_of. It lists the statuses 0, 1 and 2
// in a sentence that wraps onto a second line, and the 130 after that sentence must not count as a
// listed status: PARTS has no entry for it and still agrees.
const char *const PROGRAM_HELP = "Usage: tool COMMAND [options]\n"
                                 "Every tool from the command line.\n"
                                 "\n"
                                 "Commands:\n"
                                 "  names COUNT          Write COUNT names.\n"
                                 "\n"
                                 "Options:\n"
                                 "  -h, --help     Displays help on commandline options.\n"
                                 "\n"
                                 "Exit status: 0 done, 1 failed, 2 a mistake on the\n"
                                 "command line. Stopped by SIGINT, the shell shows 130.\n";

// The options --append, -x and --colour are in neither help; the cases of ManualPartsMistake
// depend on that, so adding one of them here would break its case.
const char *const NAMES_HELP = "Usage: tool names COUNT [-o FILE]\n"
                               "Writes COUNT names.\n"
                               "\n"
                               "Options:\n"
                               "  -o, --output <FILE>  Write to FILE.\n"
                               "  --seed <N>           The same names on every run.\n";

// Serves both the reading test and the agreement test, so a change has to keep its entries 0, 1
// and 2 and its options in step with the two helps. "\\\n" is a backslash at the end of the line,
// which continues the command on the next "$ " line.
const char *const PARTS = "# A comment before the first section.\n"
                          "\n"
                          "## EXIT STATUS\n"
                          "- 0\n"
                          "done.\n"
                          "- 1\n"
                          "failed: at least\n"
                          "one name.\n"
                          "- 2\n"
                          "a mistake.\n"
                          "\n"
                          "Stopped by SIGINT, the shell sees 130.\n"
                          "## EXAMPLES\n"
                          "Ten names, the same on every run:\n"
                          "$ tool names 10 --seed 7 \\\n"
                          "$     -o names.txt\n"
                          "\n"
                          "$ tool --help\n";

// Takes the text of a parts file through parsing and checking, with names as the only command that
// has a help. A text that cannot be parsed throws here instead of giving a mistake.
std::vector<std::string> mistakes_of(const std::string &parts)
{
    const std::vector<std::pair<std::string, help_pages::HelpText>> commands = {
        {"names", help_pages::parse_help(NAMES_HELP)}};
    return help_pages::manual_part_mistakes(help_pages::parse_manual_parts(parts), "tool",
                                            help_pages::parse_help(PROGRAM_HELP), commands);
}

TEST(ManualParts, ReadsSectionsTextExamplesAndEntries)
{
    const std::vector<ManualPart> parts = help_pages::parse_manual_parts(PARTS);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0].title, "EXIT STATUS");
    // Three entries and the closing paragraph: an entry ends at the next "- " line as well as at a
    // blank line.
    ASSERT_EQ(parts[0].blocks.size(), 4U);
    EXPECT_EQ(parts[0].blocks[1].kind, ManualBlock::Kind::Entry);
    EXPECT_EQ(parts[0].blocks[1].term, "1");
    EXPECT_THAT(parts[0].blocks[1].lines, ElementsAre("failed: at least", "one name."));
    EXPECT_EQ(parts[0].blocks[3].kind, ManualBlock::Kind::Text);
    EXPECT_THAT(parts[0].blocks[3].lines, ElementsAre("Stopped by SIGINT, the shell sees 130."));

    EXPECT_EQ(parts[1].title, "EXAMPLES");
    // The text and the first example have no blank line between them, so the change of kind alone
    // starts a new block; the blank line then separates the two examples.
    ASSERT_EQ(parts[1].blocks.size(), 3U);
    EXPECT_EQ(parts[1].blocks[0].kind, ManualBlock::Kind::Text);
    EXPECT_EQ(parts[1].blocks[1].kind, ManualBlock::Kind::Example);
    // Only the "$ " is removed. Of the five spaces after the dollar sign four remain, so the
    // continued line keeps its indentation.
    EXPECT_THAT(parts[1].blocks[1].lines, ElementsAre("tool names 10 --seed 7 \\", "    -o names.txt"));
    EXPECT_EQ(parts[1].blocks[2].kind, ManualBlock::Kind::Example);
    EXPECT_THAT(parts[1].blocks[2].lines, ElementsAre("tool --help"));
}

// The error is only a part of the expected message, so the wording around it may change.
struct BadFile {
    const char *what;
    const char *text;
    const char *error;
};

class ManualPartsRefused : public testing::TestWithParam<BadFile> {};

// The exception is caught by hand because its message matters, not just its type. FAIL() returns
// from the test when nothing was thrown.
TEST_P(ManualPartsRefused, NamingTheLine)
{
    try {
        help_pages::parse_manual_parts(GetParam().text);
        FAIL() << "read without a mistake";
    } catch (const std::runtime_error &e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ManualPartsRefused,
                         testing::Values(BadFile{"text before any section", "# comment\nloose text\n## FILES\n",
                                                 "line 2 is outside any section"},
                                         BadFile{"an entry that a blank line ends", "## FILES\n- a.txt\n\n",
                                                 "line 3 ends the entry 'a.txt'"},
                                         BadFile{"an entry that the file ends", "## FILES\n- a.txt\n",
                                                 "'a.txt' ends the file"}),
                         ombriva_test::named_cases(&BadFile::what));

// Options may come from either help: --seed and -o are those of names, --help is the program's. In
// "tool --help" the word after the program is an option, so it is not looked up as a command.
TEST(ManualParts, ThatAgreeWithTheHelpHaveNoMistake)
{
    EXPECT_THAT(mistakes_of(PARTS), IsEmpty());
}

// An example line of another program (a shell, a scheduler, a filter) has options of its own: only the part of a
// command line that runs the program is held against the help.
TEST(ManualParts, TheOptionsOfAnotherProgramInAnExampleAreItsOwn)
{
    // Neither help has -r, -u, --user or --now, so each would be told if whole lines were checked.
    // The pipe ends the part that belongs to tool. The program is also recognised by its path
    // after "ExecStart=" and after the five time fields of a crontab line, as the mistakes found
    // in such lines below show.
    EXPECT_THAT(mistakes_of("## EXAMPLES\n"
                            "$ set -o pipefail\n"
                            "$ tool names 3 --seed 1 | jq -r . | sort -u\n"
                            "$ systemctl --user enable --now names.timer\n"
                            "$ ExecStart=/usr/bin/tool names 3 \\\n"
                            "$     --seed 7\n"
                            "$ 15 6 * * * tool names 3 -o names.txt\n"
                            "$ [names]\n"
                            "$ seed = 7\n"),
                IsEmpty());
}

// Unlike the error of a BadFile, the mistake is the complete message.
struct Disagreement {
    const char *what;
    const char *parts;
    const char *mistake;
};

class ManualPartsMistake : public testing::TestWithParam<Disagreement> {};

// ElementsAre with one element demands exactly one mistake, so the rest of each case has to agree
// with the help. It also shows that parts without an EXIT STATUS section are not told that
// statuses are missing.
TEST_P(ManualPartsMistake, IsTold)
{
    EXPECT_THAT(mistakes_of(GetParam().parts), ElementsAre(GetParam().mistake));
}

// In the first case --output passes because names has it, and the full stop after --append is not
// taken as part of the option. Before the pipe -x is told, but the -r of jq is not. The case with
// status 4 also lists 0, 1 and 2, since leaving one out would add a second mistake.
INSTANTIATE_TEST_SUITE_P(
    Parts, ManualPartsMistake,
    testing::Values(Disagreement{"an option no help has",
                                 "## FILES\n- names.txt\nWritten with --output, or --append.\n",
                                 "FILES names the option --append, which no help holds"},
                    Disagreement{"an example's option no help has", "## EXAMPLES\n$ tool names 3 -x\n",
                                 "EXAMPLES names the option -x, which no help holds"},
                    Disagreement{"an example of a command the program lacks", "## EXAMPLES\n$ tool fetch 3\n",
                                 "EXAMPLES runs the command 'fetch', which tool does not have"},
                    Disagreement{"an option of the program before a pipe", "## EXAMPLES\n$ tool names 3 -x | jq -r .\n",
                                 "EXAMPLES names the option -x, which no help holds"},
                    Disagreement{"an option on the continued line of the program's path",
                                 "## EXAMPLES\n$ ExecStart=/usr/bin/tool names 3 \\\n$     --colour\n",
                                 "EXAMPLES names the option --colour, which no help holds"},
                    Disagreement{"a command the program lacks after the fields of a crontab line",
                                 "## EXAMPLES\n$ 15 6 * * * tool fetch 3\n",
                                 "EXAMPLES runs the command 'fetch', which tool does not have"},
                    Disagreement{"a status the help does not list",
                                 "## EXIT STATUS\n- 0\ndone.\n- 1\nfailed.\n- 2\nmistake.\n- 4\nlost.\n",
                                 "EXIT STATUS has 4, which the help does not list"},
                    Disagreement{"a status the help lists, left out", "## EXIT STATUS\n- 0\ndone.\n- 1\nfailed.\n",
                                 "EXIT STATUS leaves out 2, which the help lists"}),
    ombriva_test::named_cases(&Disagreement::what));

} // namespace
