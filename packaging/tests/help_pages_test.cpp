// The help reader, the manual page and the completions made from it, on help texts laid out as Qt lays them.

#include "case_names.h"
#include "packaging/help_text.h"
#include "packaging/manual_page.h"
#include "packaging/shell_completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using help_pages::HelpOption;
using help_pages::HelpText;
using help_pages::ValueKind;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A command's help as Qt's parser writes it: the value's name in angle brackets, long texts wrapped onto lines
// indented to the text's column.
const char *const COMMAND_HELP = "Usage: tool names COUNT [-o FILE] [--gender male|female]\n"
                                 "Writes COUNT names.\n"
                                 "\n"
                                 "Options:\n"
                                 "  -o, --output <FILE>     Write to FILE, whole or not at all; '-' is stdout\n"
                                 "                          (the default).\n"
                                 "  --gender <male|female>  First names from the male (default) or the female\n"
                                 "                          list.\n"
                                 "  --dir <DIR>             Where to write.\n"
                                 "  -q, --quiet             Errors only.\n"
                                 "  -h, --help              Displays help on commandline options.\n"
                                 "\n"
                                 "Arguments:\n"
                                 "  COUNT                   How many names.\n";

// A program's own help with a list of commands and a closing paragraph, as ombriva writes it by hand.
const char *const PROGRAM_HELP = "Usage: tool COMMAND [options]\n"
                                 "Every tool from the command line.\n"
                                 "\n"
                                 "Commands:\n"
                                 "  fetch ID --key KEY   Fetch everything.\n"
                                 "  names COUNT          Write COUNT names.\n"
                                 "\n"
                                 "Options:\n"
                                 "  -h, --help     Displays help on commandline options.\n"
                                 "  -V, --version  Displays version information.\n"
                                 "\n"
                                 "'tool COMMAND --help' describes a command.\n"
                                 "Exit status: 0 done, 1 failed.\n";

// The Options section has seven indented lines but gives five entries, because a line indented to
// the text's column continues the entry above it.
TEST(ParseHelp, ReadsTheUsageTheDescriptionAndEachSection)
{
    const HelpText help = help_pages::parse_help(COMMAND_HELP);
    EXPECT_EQ(help.usage, "tool names COUNT [-o FILE] [--gender male|female]");
    EXPECT_THAT(help.description, ElementsAre("Writes COUNT names."));
    // Fatal on a mismatch, since the indexing below would read past the end of a shorter vector.
    ASSERT_EQ(help.sections.size(), 2U);
    EXPECT_EQ(help.sections[0].title, "Options");
    EXPECT_EQ(help.sections[1].title, "Arguments");
    ASSERT_EQ(help.sections[0].entries.size(), 5U);
    // The term stays as the help prints it, names and value together; options_of takes it apart.
    EXPECT_EQ(help.sections[0].entries[0].term, "-o, --output <FILE>");
    // The line break and the indentation before "(the default)." have become a single space.
    EXPECT_EQ(help.sections[0].entries[0].text, "Write to FILE, whole or not at all; '-' is stdout (the default).");
    EXPECT_EQ(help.sections[1].entries.at(0).term, "COUNT");
    EXPECT_TRUE(help.notes.empty());
}

// In this help <FILE> gives the kind File, <DIR> gives Folder, and <male|female>, with its bar,
// gives Words, which value_words splits at the bar. An option that takes nothing has an empty
// value and the kind None.
TEST(ParseHelp, TellsEachOptionsNamesAndValue)
{
    const std::vector<HelpOption> options = help_pages::options_of(help_pages::parse_help(COMMAND_HELP));
    ASSERT_EQ(options.size(), 5U);
    EXPECT_THAT(options[0].names, ElementsAre("-o", "--output"));
    // The value loses the angle brackets that the entry's term still has.
    EXPECT_EQ(options[0].value, "FILE");
    EXPECT_EQ(help_pages::value_kind(options[0]), ValueKind::File);
    EXPECT_EQ(help_pages::value_kind(options[1]), ValueKind::Words);
    EXPECT_THAT(help_pages::value_words(options[1]), ElementsAre("male", "female"));
    EXPECT_EQ(help_pages::value_kind(options[2]), ValueKind::Folder);
    EXPECT_THAT(options[3].names, ElementsAre("-q", "--quiet"));
    EXPECT_EQ(options[3].value, "");
    EXPECT_EQ(help_pages::value_kind(options[3]), ValueKind::None);
}

TEST(ParseHelp, ReadsTheCommandsAndKeepsTheClosingParagraph)
{
    const HelpText help = help_pages::parse_help(PROGRAM_HELP);
    const std::vector<help_pages::HelpCommand> commands = help_pages::commands_of(help);
    ASSERT_EQ(commands.size(), 2U);
    // The entry's term is "fetch ID --key KEY"; the name is its first word alone.
    EXPECT_EQ(commands[0].name, "fetch");
    EXPECT_EQ(commands[0].text, "Fetch everything.");
    EXPECT_EQ(commands[1].name, "names");
    // The --key on the fetch line is part of a command's term and not an option of the program:
    // read as one, it would come before -h and push -V out of second place.
    EXPECT_THAT(help_pages::options_of(help).at(1).names, ElementsAre("-V", "--version"));
    // "Exit status: ..." ends in no colon: a line of the paragraph, no heading.
    ASSERT_EQ(help.notes.size(), 1U);
    // The lines of a note stay separate, unlike the wrapped lines of an entry's text, which are
    // joined.
    EXPECT_THAT(help.notes[0],
                ElementsAre("'tool COMMAND --help' describes a command.", "Exit status: 0 done, 1 failed."));
}

// The first text is the sort of error a program prints when it does not know --help: having some
// text is not enough, there must be a usage line.
TEST(ParseHelp, ATextWithoutAUsageLineIsRefused)
{
    EXPECT_THROW(help_pages::parse_help("tool: unknown option '--help'\n"), std::runtime_error);
    EXPECT_THROW(help_pages::parse_help(""), std::runtime_error);
}

// The name of the case, the text as a help holds it and the roff expected for it. The doubled
// backslashes are C++ escapes: "\\-" is the two characters \- in the page.
struct RoffCase {
    const char *what;
    const char *text;
    const char *roff;
};

// Holds no state; it only ties the parameter type to the suite's name.
class RoffText : public testing::TestWithParam<RoffCase> {};

// roff takes a line that begins with a dot or a single quote as a request, so such a text has to
// start with \&, which prints nothing but is no longer a control character.
TEST_P(RoffText, IsSafeOnALineOfItsOwn)
{
    EXPECT_EQ(help_pages::roff_text(GetParam().text), GetParam().roff);
}

// A dash inside an option such as --skip-existing is escaped throughout, so that it prints as a
// minus sign, while the hyphen of re-run stays. In the quoted minus only the first quote gets \&,
// as only that one begins the line. A backslash becomes \e, which prints one: C:\dir turns into
// C:\edir.
INSTANTIATE_TEST_SUITE_P(Texts, RoffText,
                         testing::Values(RoffCase{"plain", "Write COUNT names.", "Write COUNT names."},
                                         RoffCase{"option", "see --skip-existing", "see \\-\\-skip\\-existing"},
                                         RoffCase{"hyphen in a word", "a re-run", "a re-run"},
                                         RoffCase{"quoted minus", "'-' is stdout", "\\&'\\-' is stdout"},
                                         RoffCase{"leading dot", ".hidden files", "\\&.hidden files"},
                                         RoffCase{"backslash", "C:\\dir", "C:\\edir"}),
                         ombriva_test::named_cases(&RoffCase::what));

// Builds a fresh source on each call, so a test can change its copy. The version and the date are
// fixed because the page's .TH line is compared literally. The program's help lists fetch as well,
// but only names comes with a help of its own.
help_pages::ManualSource manual_source()
{
    help_pages::ManualSource source;
    source.program = "tool";
    source.version = "tool 1.2.3";
    source.date = "2026-01-02";
    source.help = help_pages::parse_help(PROGRAM_HELP);
    source.commands.emplace_back("names", help_pages::parse_help(COMMAND_HELP));
    source.see_also = {"other"};
    return source;
}

TEST(ManualPage, EndsWithTheSectionsBeyondTheHelpBeforeSeeAlso)
{
    help_pages::ManualSource source = manual_source();
    // The blank line ends the entry for status 0, so the sentence after it becomes a paragraph of
    // its own. The two "$ " lines follow each other directly and form one example.
    source.parts = help_pages::parse_manual_parts("## EXIT STATUS\n- 0\ndone.\n\nOr ended by a signal.\n"
                                                  "## EXAMPLES\n$ tool names 3 -o names.txt\n$ .hidden \\\n");
    const std::string page = help_pages::manual_page(source);
    // One unbroken stretch from the first added section to SEE ALSO, so it checks order as well as
    // content. A title is quoted only when it has a space. The example stands between .nf and .fi,
    // which keep its line breaks, but its lines still need escaping: ".hidden \" would otherwise
    // be a request with an open escape at its end.
    EXPECT_THAT(page, HasSubstr(".SH \"EXIT STATUS\"\n.TP\n0\ndone.\n.PP\nOr ended by a signal.\n"
                                ".SH EXAMPLES\n.PP\n.RS 4\n.nf\ntool names 3 \\-o names.txt\n\\&.hidden \\e\n"
                                ".fi\n.RE\n.SH \"SEE ALSO\"\n"));
}

TEST(ManualPage, HoldsTheProgramAndEachCommandWithEveryOption)
{
    const std::string page = help_pages::manual_page(manual_source());
    EXPECT_THAT(page, HasSubstr(".TH TOOL 1 \"2026-01-02\" \"tool 1.2.3\" \"User Commands\"\n"));
    // Made from the description "Every tool from the command line.": the first letter is lowered
    // and the full stop dropped.
    EXPECT_THAT(page, HasSubstr(".SH NAME\ntool \\- every tool from the command line\n"));
    // Each usage line is split, with the program, or the program and its command, in bold and the
    // rest on the next line; .br keeps the second usage from running on after the first.
    EXPECT_THAT(page, HasSubstr(".SH SYNOPSIS\n.B tool\nCOMMAND [options]\n.br\n.B tool names\n"));
    EXPECT_THAT(page, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"));
    EXPECT_THAT(page, HasSubstr(".SS names\n"));
    // The value is set in italics in place of its angle brackets.
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIFILE\\fR\nWrite to FILE, whole or not at "
                                "all; '\\-' is stdout (the default).\n"));
    EXPECT_THAT(page, HasSubstr(".TP\nCOUNT\nHow many names.\n"));
    EXPECT_THAT(page, HasSubstr("\\&'tool COMMAND \\-\\-help' describes a command.\n"));
    // .BR alternates bold and roman, so the name is bold and the section number is not.
    EXPECT_THAT(page, HasSubstr(".SH \"SEE ALSO\"\n.BR other (1)\n"));
}

// Puts a dangerous start of line into each place that takes free text: the description, a note, an
// entry's term and its text, and an example. Then it scans the whole page for requests.
TEST(ManualPage, EveryLineThatIsARequestIsOneItMeans)
{
    help_pages::ManualSource source = manual_source();
    // Help texts that would read as requests or escapes if copied as they are.
    source.help.description.emplace_back(".so /etc/passwd");
    source.help.notes.push_back({"'br is no break", "\\fB is no font"});
    source.parts = help_pages::parse_manual_parts("## FILES\n- .config\n.so here\n## EXAMPLES\n$ .x\n");
    const std::string page = help_pages::manual_page(source);
    // The requests the page may use. The space or end of line after the name keeps .B from
    // admitting a longer name, and a line that starts with a single quote can never match. A .so
    // that got through would make roff read another file.
    const std::regex request(R"(^(\.\\" |\.(TH|SH|SS|TP|PP|B|BR|br|RS|RE|nf|fi)( |$)))");
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // The check for an empty line comes first because front() needs at least one character.
        if (!line.empty() && (line.front() == '.' || line.front() == '\'')) {
            EXPECT_TRUE(std::regex_search(line, request)) << line;
        }
    }
    // The loop would also accept a page that had dropped these texts, so they are looked for in
    // their escaped form.
    EXPECT_THAT(page, HasSubstr("\\&.so /etc/passwd\n"));
    EXPECT_THAT(page, HasSubstr("\\efB is no font\n"));
}

// Only names is given as a command, so the word lists expected below have no fetch although the
// program's help lists it.
help_pages::CompletionSource completion_source()
{
    const HelpText program = help_pages::parse_help(PROGRAM_HELP);
    const HelpText names = help_pages::parse_help(COMMAND_HELP);
    return {"tool", help_pages::options_of(program), {{"names", "Write COUNT names.", help_pages::options_of(names)}}};
}

TEST(ShellCompletion, EachShellGetsEveryOptionWithWhatItsValueTakes)
{
    const help_pages::CompletionSource source = completion_source();
    const std::string bash = help_pages::bash_completion(source);
    // Before a command the words are the commands and the program's own options; after names they
    // are that command's options, as the next check shows.
    EXPECT_THAT(bash, HasSubstr("compgen -W 'names -h --help -V --version'"));
    EXPECT_THAT(bash, HasSubstr("compgen -W '-o --output --gender --dir -q --quiet -h --help'"));
    // All names of an option share one case label, so -o and --output complete their value alike.
    EXPECT_THAT(bash, HasSubstr("-o|--output)\n"));
    EXPECT_THAT(bash, HasSubstr("compgen -W 'male female'"));
    EXPECT_THAT(bash, HasSubstr("complete -F _tool tool\n"));

    const std::string zsh = help_pages::zsh_completion(source);
    EXPECT_THAT(zsh, HasSubstr("#compdef tool\n"));
    // The quote of the text ends the shell's quoted string, is written escaped, and starts it again.
    EXPECT_THAT(zsh, HasSubstr("'-o+[Write to FILE, whole or not at all; '\\''-'\\'' is stdout (the "
                               "default).]:FILE:_files'"));
    // In a zsh specification "=" lets the value follow in the same word or the next, as "+" does
    // for the short -o above. _files -/ offers folders only.
    EXPECT_THAT(zsh, HasSubstr("'--dir=[Where to write.]:DIR:_files -/'"));
    EXPECT_THAT(zsh, HasSubstr("'--gender=[First names from the male (default) or the female list.]:male|female:"
                               "(male female)'"));

    const std::string fish = help_pages::fish_completion(source);
    // The condition holds until a subcommand has been typed, so names is not offered a second
    // time.
    EXPECT_THAT(fish, HasSubstr("complete -c tool -n __fish_use_subcommand -a names -d 'Write COUNT names.'\n"));
    // fish takes the names without their dashes. -r says that a value must follow and -F that
    // files are offered for it. Inside single quotes fish accepts \' directly, so the quoted
    // string need not be closed and reopened as for zsh.
    EXPECT_THAT(fish, HasSubstr("-s o -l output -r -F -d 'Write to FILE, whole or not at all; \\'-\\' is stdout"));
    // -x requires a value and turns plain file completion off, leaving the folders from -a as the
    // only candidates. There is no -s because --dir has no short name.
    EXPECT_THAT(fish, HasSubstr("-l dir -x -a '(__fish_complete_directories)'"));
    // Without a value there is neither -r nor -x.
    EXPECT_THAT(fish, HasSubstr("-s q -l quiet -d 'Errors only.'\n"));
}

} // namespace
