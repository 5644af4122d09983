// What every command's table of options promises beyond any one option: the config file takes exactly the
// options the table lets it set, under their long names, and the help says which those are.

#include "addrlens_command.h"
#include "feedgrab_command.h"
#include "option_table.h"
#include "rollcall_command.h"

#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace ombriva {
namespace {

// No test reads the config file or the did cookie of the one who runs it.
const bool ENVIRONMENT_CLEARED = [] {
    qputenv("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    qunsetenv("OMBRIVA_DID");
    qunsetenv("OMBRIVA_FEEDGRAB_ORIGIN");
    return true;
}();

// What a command's parse made of its words: "" on stderr when it would run.
template <typename Options>
Finished finished_of(const Parsed<Options> &parsed)
{
    if (const auto *finished = std::get_if<Finished>(&parsed))
        return *finished;
    return {};
}

struct TableOf {
    std::string name;
    std::vector<CommandOption> options;
    QStringList words; // enough for a run, but for the did cookie
    std::function<Finished(const QStringList &)> parse;
};

std::vector<TableOf> tables()
{
    FeedgrabOptions feedgrab;
    RollcallOptions rollcall;
    AddrlensOptions addrlens;
    return {
        {"feedgrab",
         feedgrab_command(feedgrab).options,
         {"3xabc"},
         [](const QStringList &words) { return finished_of(parse_feedgrab(words)); }},
        {"rollcall",
         rollcall_command(rollcall).options,
         {"3"},
         [](const QStringList &words) { return finished_of(parse_rollcall(words)); }},
        {"addrlens",
         addrlens_command(addrlens).options,
         {},
         [](const QStringList &words) { return finished_of(parse_addrlens(words)); }},
    };
}

std::string long_name(const CommandOption &option)
{
    return option.names.back().toStdString();
}

TEST(OptionTable, TheConfigFileSetsTheOptionsThatTheTableLetsItSetAndNoOther)
{
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/config";
    for (const TableOf &table : tables()) {
        for (const CommandOption &option : table.options) {
            const std::string name = long_name(option);
            SCOPED_TRACE(table.name + " --" + name);
            // A value that no read takes may be a mistake of that read, but never one of the config file.
            testsupport::write_file(file, "[" + table.name + "]\n" + name +
                                              (option.value_name.isEmpty() ? "" : " = x") + "\n");
            const Finished finished =
                table.parse(table.words + QStringList{QStringLiteral("--config"), QString::fromStdString(file)});
            const std::string line = "'" + file + "' line 2: '" + name + "'";
            if (option.settable) {
                EXPECT_THAT(finished.err, testing::Not(testing::HasSubstr(line)));
            } else {
                EXPECT_EQ(finished.err,
                          mistake(table.name, line + " is no option of a [" + table.name + "] section").err);
            }
        }
    }
}

// The long options of a help's option lines.
std::set<std::string> options_in_help(const std::string &help)
{
    std::set<std::string> options;
    const std::regex option_line(R"(^  (-[^ ].*?)(  |$))");
    const std::regex long_option(R"(--[a-z0-9][a-z0-9-]*)");
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        std::smatch term;
        if (!std::regex_search(line, term, option_line))
            continue;
        const std::string names = term[1];
        for (auto it = std::sregex_iterator(names.begin(), names.end(), long_option); it != std::sregex_iterator();
             ++it)
            options.insert(it->str());
    }
    return options;
}

TEST(OptionTable, TheHelpNamesTheOptionsThatTheConfigFileMaySet)
{
    for (const TableOf &table : tables()) {
        SCOPED_TRACE(table.name);
        const Finished help = table.parse({QStringLiteral("--help")});
        std::string text = help.out;
        std::replace(text.begin(), text.end(), '\n', ' ');
        // "may set --a, --b and --c", or "may set the options above but --a, --b and --c".
        const std::regex sentence(R"(section of the config file may set (the options above but )?)"
                                  R"(((--[a-z-]+, )*--[a-z-]+( and --[a-z-]+)?))");
        std::smatch said;
        ASSERT_TRUE(std::regex_search(text, said, sentence)) << help.out;
        std::set<std::string> named;
        const std::string list = said[2];
        const std::regex option(R"(--[a-z-]+)");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), option); it != std::sregex_iterator(); ++it)
            named.insert(it->str());
        std::set<std::string> settable_by_help = named;
        if (said[1].matched) {
            settable_by_help.clear();
            for (const std::string &shown : options_in_help(help.out))
                if (named.count(shown) == 0)
                    settable_by_help.insert(shown);
        }

        std::set<std::string> settable;
        for (const CommandOption &entry : table.options)
            if (entry.settable)
                settable.insert("--" + long_name(entry));
        EXPECT_EQ(settable_by_help, settable);
    }
}

} // namespace
} // namespace ombriva
