// The completions the build made, loaded into real shells and checked against the program's own help.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using testing::IsSupersetOf;
using testing::UnorderedElementsAre;

namespace {

// The build must define this as a quoted literal, because `QStringLiteral` works on literals only.
// The folder holds ombriva.bash, ombriva.fish and _ombriva.
const QString COMPLETIONS = QStringLiteral(OMBRIVA_COMPLETIONS);
// Each command here must list at least one long option in its help, or `long_options_in_help`
// fails the test.
const char *const COMMANDS[] = {"feedgrab", "rollcall", "addrlens"};

// A status of -1 means that the process did not start, ran out of time or did not end normally, so
// a check for 0 catches these as well.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

Ran run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Ran result;
    // False after 30 seconds or when the program could not start. The result then keeps its -1 and
    // empty texts, and the destructor of `process` kills what still runs.
    if (!process.waitForFinished(30000))
        return result;
    // After a crash the exit code means nothing, so it is read only after a normal exit.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// A set drops order and repeats, which the tests do not compare. Skipping blank lines matters for
// bash: `printf` with no offers still prints one empty line, which must count as none.
std::set<std::string> lines_of(const std::string &text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.insert(line);
    }
    return lines;
}

// The long options that `ombriva command --help` lists, read plainly from its indented option lines.
std::set<std::string> long_options_in_help(const char *command)
{
    const Ran help = run(QStringLiteral(OMBRIVA_PROGRAM), {QString::fromLatin1(command), QStringLiteral("--help")});
    // Not an ASSERT, which needs a function that returns void.
    EXPECT_EQ(help.status, 0) << help.err;
    std::set<std::string> options;
    // The term ends at the first two spaces, so long options mentioned in a description are not
    // counted. "  -o, --output FILE  see --dir" gives the term "-o, --output FILE", and from it
    // only --output.
    const std::regex option_line(R"(^  (-[^ ].*?)(  |$))");
    const std::regex long_name(R"(--[A-Za-z0-9][A-Za-z0-9-]*)");
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch names;
        if (!std::regex_search(line, names, option_line))
            continue;
        const std::string term = names[1];
        for (auto it = std::sregex_iterator(term.begin(), term.end(), long_name); it != std::sregex_iterator(); ++it)
            options.insert(it->str());
    }
    // Any set of offers is a superset of an empty one, so without this check a help that could not
    // be read would let the callers' comparisons pass.
    EXPECT_FALSE(options.empty()) << help.out;
    return options;
}

// What bash offers for the last of `words`, with the completion loaded as bash-completion loads it.
std::set<std::string> bash_offers(const QStringList &words, const QString &folder = {})
{
    // After `-c`, bash takes the next argument as $0, here the completion file, and the rest as
    // "$@", the words typed. For ombriva, rollcall, --gender and an empty word, COMP_CWORD is 4 -
    // 1 = 3, the empty word still to be completed.
    const QString script = QStringLiteral("source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                          "_ombriva; printf '%s\\n' \"${COMPREPLY[@]}\"");
    // The two flags keep the startup files of whoever runs the tests from changing the outcome.
    const Ran result = run(QStringLiteral("bash"),
                           QStringList{QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                                       script, COMPLETIONS + QStringLiteral("/ombriva.bash")} +
                               words,
                           folder);
    EXPECT_EQ(result.status, 0) << result.err;
    return lines_of(result.out);
}

// What fish offers for `line` (the words only, without their descriptions).
std::set<std::string> fish_offers(const QString &line)
{
    const Ran result = run(QStringLiteral("fish"), {QStringLiteral("--no-config"), QStringLiteral("-c"),
                                                    QStringLiteral("source $argv[1]; complete -C $argv[2]"),
                                                    COMPLETIONS + QStringLiteral("/ombriva.fish"), line});
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> words;
    // `complete -C` prints a tab and the description after a word that has one. Without a tab
    // `find` gives npos and the whole line is kept.
    for (const std::string &offer : lines_of(result.out))
        words.insert(offer.substr(0, offer.find('\t')));
    return words;
}

TEST(BashCompletion, OffersTheCommandsThenEveryLongOptionOfEach)
{
    // The empty last word stands for one not yet begun, so everything possible there is offered. A
    // superset is enough, as the program may have more commands and options than are named here.
    EXPECT_THAT(bash_offers({QStringLiteral("ombriva"), QString()}),
                IsSupersetOf({"feedgrab", "rollcall", "addrlens", "--help"}));
    for (const char *command : COMMANDS) {
        EXPECT_THAT(bash_offers({QStringLiteral("ombriva"), QString::fromLatin1(command), QStringLiteral("--")}),
                    IsSupersetOf(long_options_in_help(command)))
            << command;
    }
}

TEST(BashCompletion, OffersWhatAnOptionsValueTakes)
{
    // The space in the folder's name shows whether an offer stays whole, and the plain file shows
    // whether --dir leaves files out while -o takes both.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub folder")));
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // shell lists the folder.
    std::ofstream((folder.path() + QStringLiteral("/names.txt")).toStdString()) << "x";

    EXPECT_THAT(
        bash_offers({QStringLiteral("ombriva"), QStringLiteral("rollcall"), QStringLiteral("--gender"), QString()}),
        UnorderedElementsAre("male", "female"));
    // `compgen` lists the current folder for an empty word, so bash is run inside the temporary
    // one, and the offers must match exactly.
    EXPECT_THAT(bash_offers({QStringLiteral("ombriva"), QStringLiteral("feedgrab"), QStringLiteral("--dir"), QString()},
                            folder.path()),
                UnorderedElementsAre("sub folder"));
    EXPECT_THAT(bash_offers({QStringLiteral("ombriva"), QStringLiteral("rollcall"), QStringLiteral("-o"), QString()},
                            folder.path()),
                UnorderedElementsAre("sub folder", "names.txt"));
    // A value that is free text (a device ID) gets no options offered in its place.
    EXPECT_THAT(bash_offers({QStringLiteral("ombriva"), QStringLiteral("feedgrab"), QStringLiteral("--did"),
                             QStringLiteral("-")}),
                testing::IsEmpty());
}

TEST(FishCompletion, OffersTheCommandsThenEveryLongOptionOfEach)
{
    if (QStandardPaths::findExecutable(QStringLiteral("fish")).isEmpty())
        GTEST_SKIP() << "fish is not installed";
    // The space at the end begins a new word; without it fish would complete "ombriva" itself.
    EXPECT_THAT(fish_offers(QStringLiteral("ombriva ")), IsSupersetOf({"feedgrab", "rollcall", "addrlens"}));
    for (const char *command : COMMANDS) {
        EXPECT_THAT(fish_offers(QStringLiteral("ombriva %1 --").arg(QString::fromLatin1(command))),
                    IsSupersetOf(long_options_in_help(command)))
            << command;
    }
    EXPECT_THAT(fish_offers(QStringLiteral("ombriva rollcall --gender ")), UnorderedElementsAre("male", "female"));
}

TEST(ZshCompletion, IsAFunctionZshReads)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zsh")).isEmpty())
        GTEST_SKIP() << "zsh is not installed";
    // `-n` makes zsh parse the file without running it, so this finds errors of syntax only.
    const Ran syntax = run(QStringLiteral("zsh"), {QStringLiteral("-n"), COMPLETIONS + QStringLiteral("/_ombriva")});
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // Loaded as compinit loads a file of $fpath: its text becomes the function, not yet run.
    const Ran loaded =
        run(QStringLiteral("zsh"), {QStringLiteral("-f"), QStringLiteral("-c"),
                                    QStringLiteral("fpath=($1 $fpath); autoload -Uz +X _ombriva && whence -w _ombriva"),
                                    QStringLiteral("zsh"), COMPLETIONS});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    // `whence -w` prints a name and its kind, so this line shows that the file was found in
    // `fpath` and loaded as a function.
    EXPECT_EQ(loaded.out, "_ombriva: function\n");
}

} // namespace
