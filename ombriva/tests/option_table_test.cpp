// What every command's table of options promises beyond any one option: the config file takes exactly the
// options the table lets it set, under their long names, and the help says which those are.

#include "ombriva/addrlens_command.h"
#include "ombriva/feedgrab_command.h"
#include "ombriva/option_table.h"
#include "ombriva/rollcall_command.h"

#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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

// A line before the first section is for every command whose section may set its option, and a mistake when
// none may.
TEST(OptionTable, ALineBeforeAnySectionIsForEachCommandThatTakesItsOption)
{
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/config";
    std::map<std::string, bool> settable; // by long name: a flag
    std::set<std::string> never;          // of a table, never of the config file
    for (const TableOf &table : tables()) {
        for (const CommandOption &option : table.options) {
            if (option.settable)
                settable[long_name(option)] = option.value_name.isEmpty();
            else
                never.insert(long_name(option));
        }
    }
    // A name that one command's section takes is no mistake there, whatever another command's table says.
    std::erase_if(never, [&settable](const std::string &name) { return settable.contains(name); });
    for (const TableOf &table : tables()) {
        for (const auto &[name, flag] : settable) {
            SCOPED_TRACE(table.name + " " + name);
            testsupport::write_file(file, name + (flag ? "" : " = x") + "\n[" + table.name + "]\n");
            const Finished finished =
                table.parse(table.words + QStringList{QStringLiteral("--config"), QString::fromStdString(file)});
            const bool taken =
                std::any_of(table.options.begin(), table.options.end(),
                            [&name = name](const CommandOption &o) { return o.settable && long_name(o) == name; });
            const std::string line = "'" + file + "' line 1: ";
            // The value x may be a mistake of the option's read, but the line is no mistake of the config file.
            if (taken) {
                EXPECT_THAT(finished.err, testing::Not(testing::HasSubstr(line + "'" + name + "'")));
                EXPECT_THAT(finished.err, testing::Not(testing::HasSubstr(line + "an option")));
            } else {
                EXPECT_THAT(finished.err, testing::Not(testing::HasSubstr(line)));
            }
        }
        for (const std::string &name : never) {
            SCOPED_TRACE(table.name + " " + name);
            testsupport::write_file(file, name + " = x\n");
            EXPECT_EQ(
                table.parse(table.words + QStringList{QStringLiteral("--config"), QString::fromStdString(file)}).err,
                mistake(table.name, "'" + file + "' line 1: '" + name + "' is no option of any command's section").err);
        }
    }
}

TEST(OptionTable, ACommandsSectionReplacesTheLinesBeforeAnySection)
{
    const QTemporaryDir work;
    const std::string base = work.path().toStdString();
    testsupport::write_file(base + "/cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tdid\tweb_of_the_file\n");
    testsupport::write_file(base + "/config", "did = web_of_every_command\n"
                                              "timeout = 3\n"
                                              "quiet\n"
                                              "[addrlens]\n"
                                              "timeout = 4\n"
                                              "[rollcall]\n"
                                              "gender = female\n");
    const QStringList config{QStringLiteral("--config"), QString::fromStdString(base + "/config")};
    qputenv("OMBRIVA_FEEDGRAB_ORIGIN", "https://127.0.0.1");

    const Parsed<FeedgrabOptions> feedgrab = parse_feedgrab(QStringList{"3xabc"} + config);
    ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(feedgrab)) << std::get<Finished>(feedgrab).err;
    EXPECT_EQ(std::get<FeedgrabOptions>(feedgrab).device_id, "web_of_every_command");
    EXPECT_EQ(std::get<FeedgrabOptions>(feedgrab).service.request_timeout, std::chrono::seconds(3));
    EXPECT_TRUE(std::get<FeedgrabOptions>(feedgrab).quiet);
    const Parsed<AddrlensOptions> addrlens = parse_addrlens(config);
    ASSERT_TRUE(std::holds_alternative<AddrlensOptions>(addrlens)) << std::get<Finished>(addrlens).err;
    EXPECT_EQ(std::get<AddrlensOptions>(addrlens).timeout, std::chrono::seconds(4));
    const Parsed<RollcallOptions> rollcall = parse_rollcall(QStringList{"3"} + config);
    ASSERT_TRUE(std::holds_alternative<RollcallOptions>(rollcall)) << std::get<Finished>(rollcall).err;
    EXPECT_TRUE(std::get<RollcallOptions>(rollcall).quiet);
    EXPECT_EQ(std::get<RollcallOptions>(rollcall).gender, "female");

    // Another source of the cookie in the section replaces the one before it, as the command line's does.
    testsupport::write_file(base + "/config",
                            "did = web_of_every_command\n[feedgrab]\ncookies = " + base + "/cookies.txt\n");
    const Parsed<FeedgrabOptions> cookies = parse_feedgrab(QStringList{"3xabc"} + config);
    qunsetenv("OMBRIVA_FEEDGRAB_ORIGIN");
    ASSERT_TRUE(std::holds_alternative<FeedgrabOptions>(cookies)) << std::get<Finished>(cookies).err;
    EXPECT_EQ(std::get<FeedgrabOptions>(cookies).device_id, "web_of_the_file");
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
