/*
 * Drives a command's whole option handling from its table: the Qt parser, the usage line, the
 * config file and the reading of values. parse_words must run first. It parses the command line,
 * turns the config file's lines into words that go before it, and parses again, noting in
 * ConfigOrigins which line each option came from. read_options then calls the table's readers for
 * the options that are set, passing that origin so that a mistake can name the line. A returned
 * Finished means the run ends there; nullopt means go on.
 */
#include "option_table.h"

#include "ombriva/command_tables.h"
#include "ombriva/config_file.h"
#include "ombriva/plain_text.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ombriva {

namespace {

// What a command's section of the config file may set.
struct ConfigRules {
    QList<QCommandLineOption> settable;
    // Options that say one thing in different ways: one of them on the command line replaces any of
    // them in the config file, and two of them are a mistake.
    QList<QStringList> alternatives;
};

// The long name of option: the first of its names longer than one letter.
QString long_name(const QCommandLineOption &option)
{
    for (const QString &name : option.names())
        if (name.size() > 1)
            return name;
    // An option with one-letter names alone goes by the first of them; there must be at least one
    // name.
    return option.names().front();
}

// groups and rules.alternatives grow together, so a group has the same index in both. For options
// of groups a, none, b, a the indexes are 0, none, 1, 0: a group not found yet gives the current
// size, which is the cue to append it. Options that are not settable join their group too, so
// giving one on the command line still replaces the group's lines in the file.
ConfigRules config_rules(const std::vector<CommandOption> &options)
{
    ConfigRules rules;
    std::vector<std::string_view> groups;
    for (const CommandOption &option : options) {
        if (option.settable)
            rules.settable.append(parser_option(option));
        if (option.group.empty())
            continue;
        const auto group =
            static_cast<qsizetype>(std::find(groups.begin(), groups.end(), option.group) - groups.begin());
        if (group == rules.alternatives.size()) {
            groups.push_back(option.group);
            rules.alternatives.append(QStringList());
        }
        rules.alternatives[group].append(long_name(parser_option(option)));
    }
    return rules;
}

// The group of alternatives that holds the option of that long name, or -1.
int group_of(const ConfigRules &rules, const QString &name)
{
    for (int group = 0; group < rules.alternatives.size(); ++group)
        if (rules.alternatives.at(group).contains(name))
            return group;
    return -1;
}

// Whether a config file's name of an option looks like one: a line of another shape may be a secret pasted
// alone, and is never quoted.
bool option_like(const QString &name)
{
    // "no-config" passes; an empty name, or one with a capital, a space or an underscore, does
    // not.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

// The options of the config file's lines that the command line leaves open, as words before those of
// the command line: the lines before the first section that set an option of the command, then those of
// its section, each of which replaces the lines before the first section of its option or its group. A
// mistake names the file and line.
std::optional<Finished> config_words(const QCommandLineParser &parser, const std::filesystem::path &path,
                                     const ConfigReading &reading, const std::string &command, const ConfigRules &rules,
                                     QStringList &words, ConfigOrigins &origins)
{
    const std::string file = quoted(word_from_system(path.string()));
    const auto at = [&file](int line) { return file + " line " + std::to_string(line); };
    if (!reading.ok())
        return mistake(command, at(reading.fault_line) + ": " + reading.fault);
    // Compares long names, so a line must use "quiet", not "q". The end iterator means that the
    // command's section may not set the name.
    const auto settable = [&rules](const QString &name) {
        return std::find_if(rules.settable.begin(), rules.settable.end(),
                            [&name](const QCommandLineOption &o) { return long_name(o) == name; });
    };
    // Gathered before the common lines are looked at, because a section line anywhere in the
    // section drops the common lines of its option or group. Names without a group put -1 into
    // section_groups, which is why the test below checks group < 0 first; otherwise one ungrouped
    // section line would drop every ungrouped common line.
    std::set<QString> section_names;
    std::set<int> section_groups;
    for (const ConfigLine &line : reading.lines) {
        const QString name = word_from_system(line.name);
        section_names.insert(name);
        section_groups.insert(group_of(rules, name));
    }
    std::vector<const ConfigLine *> lines;
    for (const ConfigLine &line : reading.common) {
        const QString name = word_from_system(line.name);
        // Common lines serve several commands: a name that another command knows is passed over in
        // silence, while one that no command knows is a mistake.
        if (config_option_names().count(name) == 0) {
            if (!option_like(name))
                return mistake(command, at(line.number) + ": the line is not 'option = value'");
            return mistake(command, at(line.number) + ": " + quoted(name) + " is no option of any command's section");
        }
        const int group = group_of(rules, name);
        if (settable(name) != rules.settable.end() && section_names.count(name) == 0 &&
            (group < 0 || section_groups.count(group) == 0))
            lines.push_back(&line);
    }
    // Section lines are taken unfiltered and last. A name that this command cannot set is
    // therefore caught in the loop below.
    for (const ConfigLine &line : reading.lines)
        lines.push_back(&line);

    std::map<int, const ConfigLine *> alternative_line; // the config's first line of each group of alternatives
    for (const ConfigLine *line : lines) {
        const QString name = word_from_system(line->name);
        const auto option = settable(name);
        if (option == rules.settable.end()) {
            if (!option_like(name))
                return mistake(command, at(line->number) + ": the line is not 'option = value'");
            return mistake(command,
                           at(line->number) + ": " + quoted(name) + " is no option of a [" + command + "] section");
        }
        // An option without a value name is a flag. Both checks come before the command line is
        // considered, so a malformed line is a mistake even when the command line would replace
        // it.
        const bool flag = option->valueName().isEmpty();
        if (flag && line->value)
            return mistake(command, at(line->number) + ": " + quoted(name) + " is a flag and takes no value");
        if (!flag && !line->value)
            return mistake(command, at(line->number) + ": " + quoted(name) + " needs a value ('" + system_bytes(name) +
                                        " = ...')");
        bool replaced = parser.isSet(name);
        // With x and y in one group, a line x and then a line y are a mistake that names both
        // lines, but x twice passes and the later line wins. try_emplace keeps the first line of
        // the group for that comparison. If the command line sets any member of the group, the
        // clash no longer matters and the lines are skipped.
        if (const int group = group_of(rules, name); group >= 0) {
            const QStringList &names = rules.alternatives.at(group);
            replaced = replaced || std::any_of(names.begin(), names.end(),
                                               [&parser](const QString &other) { return parser.isSet(other); });
            const auto [earlier, first] = alternative_line.try_emplace(group, line);
            if (!replaced && !first && earlier->second->name != line->name)
                return mistake(command, at(line->number) + ": " + quoted(name) + " and " +
                                            quoted(word_from_system(earlier->second->name)) + " of line " +
                                            std::to_string(earlier->second->number) + " say the same: keep one");
        }
        if (replaced)
            continue;
        // Name and value are joined into one word, so that a value starting with "-" is not taken
        // for another option.
        words.append(flag ? "--" + name : "--" + name + "=" + word_from_system(*line->value));
        // A repeated option overwrites its entry, so the origin is that of the line whose value
        // counts.
        origins.lines[name] = at(line->number);
    }
    return std::nullopt;
}

// "--dir DIR", "-q": the option's first name and the name of its value.
std::string usage_term(const CommandOption &option)
{
    const QString &name = option.names.front();
    std::string term = (name.size() > 1 ? "--" : "-") + name.toStdString();
    if (!option.value_name.isEmpty())
        term += " " + option.value_name.toStdString();
    return term;
}

// A clash of names is an error in the tables, not in what the user typed, so it throws instead of
// returning a Finished.
void add_option(QCommandLineParser &parser, const QCommandLineOption &option)
{
    if (!parser.addOption(option))
        throw std::logic_error("the option --" + long_name(option).toStdString() +
                               " has no name or a name that another option has");
}

} // namespace

// The entries are keyed by long name, so each name of the option is tried. Options set on the
// command line have no entry and give an empty prefix; others give the file and line followed by
// ": ".
std::string ConfigOrigins::where(const QCommandLineOption &option) const
{
    for (const QString &name : option.names())
        if (const auto found = lines.find(name); found != lines.end())
            return found->second + ": ";
    return {};
}

Finished OptionValue::mistake(const std::string &what) const
{
    return ombriva::mistake(command, where + what);
}

// An empty value name makes Qt treat the option as a flag that takes no value.
QCommandLineOption parser_option(const CommandOption &option)
{
    return {option.names, option.help, option.value_name};
}

// A group is shown once, at the place of its first member, with its members joined by "|". An
// option -q and a group of --a A and --b B give "[-q] [--a A|--b B]". Whether the brackets are
// left out depends on the needed mark of the group's first member.
std::string usage_line(const Command &command)
{
    std::string line = std::string(PROGRAM) + " " + command.name;
    for (const CommandArgument &argument : command.arguments)
        line += " " + (argument.syntax.isEmpty() ? argument.name : argument.syntax).toStdString();
    std::vector<std::string_view> shown_groups;
    for (const CommandOption &option : command.options) {
        std::string term = usage_term(option);
        if (!option.group.empty()) {
            if (std::find(shown_groups.begin(), shown_groups.end(), option.group) != shown_groups.end())
                continue;
            shown_groups.push_back(option.group);
            term.clear();
            for (const CommandOption &other : command.options) {
                if (other.group == option.group)
                    term += (term.empty() ? "" : "|") + usage_term(other);
            }
        }
        line += option.needed ? " " + term : " [" + term + "]";
    }
    return line;
}

// name is the long name without dashes. Asking for one that the table lacks is an error in the
// program, hence the throw.
QCommandLineOption table_option(const Command &command, QStringView name)
{
    for (const CommandOption &option : command.options) {
        const QCommandLineOption made = parser_option(option);
        if (long_name(made) == name)
            return made;
    }
    throw std::logic_error("ombriva " + command.name + " has no option --" + name.toString().toStdString());
}

// The parser must be fresh, since the command's arguments and options are added to it here.
// origins receives the config file's lines only when everything has succeeded; its note may be set
// earlier.
std::optional<Finished> parse_words(QCommandLineParser &parser, const Command &command, const QStringList &args,
                                    ConfigOrigins &origins)
{
    const std::string &name = command.name;
    parser.setApplicationDescription(command.description);
    for (const CommandArgument &argument : command.arguments)
        parser.addPositionalArgument(argument.name, argument.help, argument.syntax);
    for (const CommandOption &option : command.options)
        add_option(parser, parser_option(option));
    const StandardOptions standard = add_standard_options(parser);
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read the options of FILE's [%1] section instead of those of the default config file, "
                       "$XDG_CONFIG_HOME/ombriva/config (~/.config/ombriva/config); the command line wins.")
            .arg(QString::fromStdString(name)),
        QStringLiteral("FILE"));
    const QCommandLineOption no_config(QStringLiteral("no-config"), QStringLiteral("Read no config file."));
    add_option(parser, config);
    add_option(parser, no_config);
    // The first word is taken as the program's name.
    const QStringList program{QString::fromUtf8(PROGRAM)};
    // This first pass sees the command line alone. It tells whether and where to read a config
    // file, and which options the file may no longer set.
    if (!parser.parse(program + args))
        return parse_mistake(parser, name);
    // Answered before the config file is touched, so a broken file cannot keep anyone from the
    // help or the version.
    if (parser.isSet(standard.help)) {
        // Qt's first line names the program only; the usage line names the command too.
        QString text = parser.helpText();
        const qsizetype first_end = text.indexOf(QLatin1Char('\n'));
        text = first_end < 0 ? QString() : text.mid(first_end + 1);
        std::string help = "Usage: " + usage_line(command) + "\n" + text.toStdString();
        if (!command.note.empty())
            help += "\n" + command.note + "\n";
        return Finished{0, help, {}};
    }
    if (parser.isSet(standard.version) || parser.isSet(standard.old_version))
        return Finished{0, version_line(), {}};

    if (parser.isSet(no_config)) {
        if (parser.isSet(config))
            return mistake(name, "give --config FILE or --no-config, not both");
        return std::nullopt;
    }
    std::filesystem::path path;
    if (parser.isSet(config)) {
        // A file named by --config has to be readable, unlike the default one, which may be
        // missing.
        if (parser.value(config).isEmpty())
            return mistake(name, "--config needs a FILE");
        path = path_of_bytes(system_bytes(parser.value(config)));
    } else {
        const std::optional<std::filesystem::path> default_path = default_config_path();
        // Said whatever comes of the run: any option may have been meant to come from the file.
        if (!default_path)
            origins.note = std::string(PROGRAM) + " " + name +
                           ": note: no config file was read: neither XDG_CONFIG_HOME nor HOME is set (--config FILE "
                           "reads one, --no-config leaves this note out)\n";
        // With an error code, exists returns false instead of throwing when the path cannot be
        // looked up.
        std::error_code ignored;
        // A missing default file is no mistake: there is nothing to set.
        if (!default_path || !std::filesystem::exists(*default_path, ignored))
            return std::nullopt;
        path = *default_path;
    }
    std::string why;
    const std::optional<std::string> text = read_small_file(path, MAX_CONFIG_BYTES, why);
    if (!text)
        return mistake(name, "cannot read config file " + quoted(word_from_system(path.string())) + ": " + why);
    QStringList words;
    ConfigOrigins found;
    if (auto finished =
            config_words(parser, path, read_config(*text, name), name, config_rules(command.options), words, found))
        return finished;
    // Nothing to add, so the result of the first pass stands.
    if (words.isEmpty())
        return std::nullopt;
    // The command line's words come last: an option given twice takes its last value.
    if (!parser.parse(program + words + args))
        return parse_mistake(parser, name);
    // Replaces the note as well, which loses nothing: a note is set only when there is no default
    // path, and that case has returned above.
    origins = std::move(found);
    return std::nullopt;
}

// Goes in the table's order, not that of the command line, and stops at the first mistake. Options
// that are not set are passed over, so their targets keep the values they had before; entries
// without a reader are passed over too.
std::optional<Finished> read_options(const QCommandLineParser &parser, const Command &command,
                                     const ConfigOrigins &origins)
{
    for (const CommandOption &entry : command.options) {
        const QCommandLineOption option = parser_option(entry);
        if (!entry.read || !parser.isSet(option))
            continue;
        if (auto finished = entry.read({parser, option, command.name, origins.where(option)}))
            return finished;
    }
    return std::nullopt;
}

// The reader keeps a reference to flag, which must outlive the table entry. Passing false makes an
// option that switches something off.
OptionRead set_flag(bool &flag, bool value)
{
    return [&flag, value](const OptionValue &) {
        flag = value;
        return std::optional<Finished>();
    };
}

CommandOption quiet_option(const QString &description, bool &quiet)
{
    // The order of the names matters: the usage line shows the first, "-q", while the config file
    // uses the long one, "quiet".
    return {.names = {QStringLiteral("q"), QStringLiteral("quiet")}, .help = description, .read = set_flag(quiet)};
}

// default_limit goes into the help text only, as seconds: 1500 ms is shown as 1.5. limit is not
// set to it here, and must stay alive as long as the reader.
CommandOption timeout_option(std::chrono::milliseconds default_limit, std::chrono::milliseconds &limit)
{
    return {
        .names = {QStringLiteral("timeout")},
        .value_name = QStringLiteral("SECONDS"),
        .help = QStringLiteral("End each request to a service after SECONDS (default: %1).")
                    .arg(std::chrono::duration<double>(default_limit).count()),
        .read =
            [&limit](const OptionValue &value) {
                return store(timeout_value(value.parser, value.option, value.command, value.where), limit);
            },
    };
}

// proxy is held by reference like the timeout's limit, and stays as it was when the option is not
// given.
CommandOption proxy_option(std::string &proxy)
{
    return {
        .names = {QStringLiteral("proxy")},
        .value_name = QStringLiteral("URL"),
        .help = QStringLiteral("Send every request through the proxy at URL (http://, https://, socks4://, socks4a://, "
                               "socks5:// or socks5h://, default: the proxy variables of the environment)."),
        .read =
            [&proxy](const OptionValue &value) {
                return store(proxy_value(value.parser, value.option, value.command, value.where), proxy);
            },
    };
}

} // namespace ombriva
