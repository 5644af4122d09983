#pragma once

// A command's words declared once: its arguments and a table of its options, each with its names, the name of
// its value, its help, whether the config file may set it and the read that puts its value where it goes.
// Qt's parser, the command's section of the config file, --help and its usage line all read the table (and so
// do the manual page and the shell completions, which packaging/ makes from --help).

#include "ombriva/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombriva {

// Where the options that a config file set came from.
struct ConfigOrigins {
    std::map<QString, std::string> lines; // by long name: "'FILE' line N"
    // A line for stderr, before anything else of the run: that no default config file could be found. "" for
    // none.
    std::string note;

    // "'FILE' line N: " when option's value came from that line of a config file, else "".
    std::string where(const QCommandLineOption &option) const;
};

// An option's value, as its read gets it.
struct OptionValue {
    const QCommandLineParser &parser;
    const QCommandLineOption &option;
    std::string command; // "feedgrab"
    std::string where;   // see ConfigOrigins: before every mistake about the value

    QString text() const { return parser.value(option); }
    // A mistake of the command about the value: where, then what.
    Finished mistake(const std::string &what) const;
};

// Puts an option's value where it goes, or says what is wrong with it.
using OptionRead = std::function<std::optional<Finished>(const OptionValue &value)>;

struct CommandOption {
    QStringList names;  // a short name first when there is one ("q", "quiet"): the usage line shows the first
    QString value_name; // empty for a flag
    QString help;
    bool settable = true; // by a line of the command's section of the config file, under the long name
    // Options that say one thing in different ways share a group: they stand together in the usage line, two
    // of them in the config file are a mistake, and one of them on the command line replaces any of them there.
    std::string_view group;
    bool needed = false; // shown without brackets in the usage line; the group's first says it for the group
    // Run once the words are read, for each option given, in the table's order. Empty for an option that the
    // command reads itself, together with others, before those reads.
    OptionRead read;
};

// A word of the command that is no option, as Qt's parser takes it.
struct CommandArgument {
    QString name;
    QString help;
    QString syntax; // in the usage line; empty: the name
};

// "ombriva <name>" as its words are declared.
struct Command {
    std::string name;
    QString description;
    std::vector<CommandArgument> arguments;
    std::vector<CommandOption> options; // in the order of the help and the usage line
    std::string note;                   // paragraphs after the help's sections
};

// The option as Qt's parser takes it.
QCommandLineOption parser_option(const CommandOption &option);

// "ombriva <name>", the arguments, then each option (with its value's name) in brackets unless it is
// needed, the options of a group at the place of its first, between '|'.
std::string usage_line(const Command &command);

// The option of command's table whose long name is name. Throws std::logic_error when there is none.
QCommandLineOption table_option(const Command &command, QStringView name);

// Adds command's description, arguments and options, the standard options, --config FILE and --no-config to
// parser, parses args (the words after the command's name) and answers --help with the usage line, parser's
// sections and the note, --version with the version, and an unknown option or a missing value as a mistake.
// Then the lines of the config file's section [name] that set an option the table lets it set are parsed as
// words before args, each option of args replacing the config's, and origins learns where they came from. A
// line that sets what the table does not let it set, a flag with a value or an option without one is a
// mistake that names the file and line. Without --config or --no-config, and with neither XDG_CONFIG_HOME nor
// HOME to find the default file by, origins gets a note that says so. Nothing when the run goes on. Throws
// std::logic_error when two
// options of the table, or one and a standard option, share a name.
std::optional<Finished> parse_words(QCommandLineParser &parser, const Command &command, const QStringList &args,
                                    ConfigOrigins &origins);

// The read of each option of command's table that parser found, in the table's order, up to the first
// mistake; nothing when every value went where it goes.
std::optional<Finished> read_options(const QCommandLineParser &parser, const Command &command,
                                     const ConfigOrigins &origins);

// The end of a read: the value that a check gave, into field, or the check's mistake.
template <typename Value, typename Field>
std::optional<Finished> store(std::variant<Value, Finished> checked, Field &field)
{
    if (auto *finished = std::get_if<Finished>(&checked))
        return std::move(*finished);
    field = std::get<Value>(std::move(checked));
    return std::nullopt;
}

// The read of a flag: flag becomes value.
OptionRead set_flag(bool &flag, bool value = true);

// -q/--quiet, with what it leaves out, into quiet.
CommandOption quiet_option(const QString &description, bool &quiet);

// --timeout SECONDS, for the commands that ask services: the limit that timeout_value gives, into limit.
CommandOption timeout_option(std::chrono::milliseconds default_limit, std::chrono::milliseconds &limit);

// --proxy URL, for the commands that ask services: the proxy that proxy_value gives, into proxy.
CommandOption proxy_option(std::string &proxy);

} // namespace ombriva
