#include "command_line.h"

#include "config_file.h"
#include "console.h"
#include "plain_text.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <system_error>

namespace ombriva {

Finished mistake(const std::string &command, const std::string &what)
{
    const std::string name = command.empty() ? std::string(PROGRAM) : std::string(PROGRAM) + " " + command;
    return {EXIT_USAGE, {}, name + ": " + visible_text(what) + " (see '" + name + " --help')\n"};
}

StandardOptions add_standard_options(QCommandLineParser &parser)
{
    StandardOptions options{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                           QStringLiteral("Displays help on commandline options.")),
        QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                           QStringLiteral("Displays version information.")),
        QCommandLineOption(QStringLiteral("v")),
    };
    options.old_version.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({options.help, options.version, options.old_version});
    return options;
}

Finished parse_mistake(const QCommandLineParser &parser, const std::string &command)
{
    std::string why = system_bytes(parser.errorText());
    // Qt's texts end in a full stop; the mistake line adds its own tail.
    if (!why.empty() && why.back() == '.')
        why.pop_back();
    return mistake(command, why);
}

std::optional<Finished> one_word_mistake(const QCommandLineParser &parser, const std::string &command,
                                         const std::string &name)
{
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return mistake(command, "missing " + name);
    if (words.size() > 1)
        return mistake(command, "unexpected argument " + quoted(words.at(1)));
    return std::nullopt;
}

std::string version_line()
{
    return std::string(PROGRAM) + " " + OMBRIVA_VERSION + "\n";
}

namespace {

// A small file is read this much at a time.
constexpr std::size_t READ_PIECE_BYTES = std::size_t{64} * 1024;

// The long name of option: the first of its names longer than one letter.
QString long_name(const QCommandLineOption &option)
{
    for (const QString &name : option.names())
        if (name.size() > 1)
            return name;
    return option.names().front();
}

// The options of the config file's lines that the command line leaves open, as words before those of
// the command line. A mistake names the file and line.
std::optional<Finished> config_words(const QCommandLineParser &parser, const std::filesystem::path &path,
                                     const ConfigReading &reading, const std::string &command, const ConfigRules &rules,
                                     QStringList &words, ConfigOrigins &origins)
{
    const std::string file = quoted(word_from_system(path.string()));
    const auto at = [&file](int line) { return file + " line " + std::to_string(line); };
    if (!reading.ok())
        return mistake(command, at(reading.fault_line) + ": " + reading.fault);
    std::map<int, const ConfigLine *> alternative_line; // the config's first line of each group of alternatives
    for (const ConfigLine &line : reading.lines) {
        const QString name = word_from_system(line.name);
        const auto option = std::find_if(rules.settable.begin(), rules.settable.end(),
                                         [&name](const QCommandLineOption &o) { return long_name(o) == name; });
        if (option == rules.settable.end()) {
            // Quoted only when it looks like an option: a line of another shape may be a secret pasted alone.
            const bool option_like = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
            });
            if (!option_like)
                return mistake(command, at(line.number) + ": the line is not 'option = value'");
            return mistake(command,
                           at(line.number) + ": " + quoted(name) + " is no option of a [" + command + "] section");
        }
        const bool flag = option->valueName().isEmpty();
        if (flag && line.value)
            return mistake(command, at(line.number) + ": " + quoted(name) + " is a flag and takes no value");
        if (!flag && !line.value)
            return mistake(command, at(line.number) + ": " + quoted(name) + " needs a value ('" + system_bytes(name) +
                                        " = ...')");
        bool replaced = parser.isSet(name);
        for (int group = 0; group < rules.alternatives.size(); ++group) {
            const QStringList &names = rules.alternatives.at(group);
            if (!names.contains(name))
                continue;
            replaced = replaced || std::any_of(names.begin(), names.end(),
                                               [&parser](const QString &other) { return parser.isSet(other); });
            const auto [earlier, first] = alternative_line.try_emplace(group, &line);
            if (!replaced && !first && earlier->second->name != line.name)
                return mistake(command, at(line.number) + ": " + quoted(name) + " and " +
                                            quoted(word_from_system(earlier->second->name)) + " of line " +
                                            std::to_string(earlier->second->number) + " say the same: keep one");
        }
        if (replaced)
            continue;
        words.append(flag ? "--" + name : "--" + name + "=" + word_from_system(*line.value));
        origins.lines[name] = at(line.number);
    }
    return std::nullopt;
}

} // namespace

std::string ConfigOrigins::where(const QCommandLineOption &option) const
{
    for (const QString &name : option.names())
        if (const auto found = lines.find(name); found != lines.end())
            return found->second + ": ";
    return {};
}

std::optional<Finished> parse_words(QCommandLineParser &parser, const QStringList &args, const std::string &command,
                                    const std::string &usage_line, const std::string &note, const ConfigRules &rules,
                                    ConfigOrigins *origins)
{
    const StandardOptions standard = add_standard_options(parser);
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read the options of FILE's [%1] section instead of those of the default config file, "
                       "$XDG_CONFIG_HOME/ombriva/config (~/.config/ombriva/config); the command line wins.")
            .arg(QString::fromStdString(command)),
        QStringLiteral("FILE"));
    const QCommandLineOption no_config(QStringLiteral("no-config"), QStringLiteral("Read no config file."));
    parser.addOptions({config, no_config});
    // The first word is taken as the program's name.
    const QStringList program{QString::fromUtf8(PROGRAM)};
    if (!parser.parse(program + args))
        return parse_mistake(parser, command);
    if (parser.isSet(standard.help)) {
        // Qt's first line names the program only; the usage line names the command too.
        QString text = parser.helpText();
        const qsizetype first_end = text.indexOf(QLatin1Char('\n'));
        text = first_end < 0 ? QString() : text.mid(first_end + 1);
        std::string help = "Usage: " + usage_line + "\n" + text.toStdString();
        if (!note.empty())
            help += "\n" + note + "\n";
        return Finished{0, help, {}};
    }
    if (parser.isSet(standard.version) || parser.isSet(standard.old_version))
        return Finished{0, version_line(), {}};

    if (parser.isSet(no_config)) {
        if (parser.isSet(config))
            return mistake(command, "give --config FILE or --no-config, not both");
        return std::nullopt;
    }
    std::filesystem::path path;
    if (parser.isSet(config)) {
        if (parser.value(config).isEmpty())
            return mistake(command, "--config needs a FILE");
        path = path_of_bytes(system_bytes(parser.value(config)));
    } else {
        const std::optional<std::filesystem::path> default_path = default_config_path();
        std::error_code ignored;
        // A missing default file is no mistake: there is nothing to set.
        if (!default_path || !std::filesystem::exists(*default_path, ignored))
            return std::nullopt;
        path = *default_path;
    }
    std::string why;
    const std::optional<std::string> text = read_small_file(path, MAX_CONFIG_BYTES, why);
    if (!text)
        return mistake(command, "cannot read config file " + quoted(word_from_system(path.string())) + ": " + why);
    QStringList words;
    ConfigOrigins found;
    if (auto finished = config_words(parser, path, read_config(*text, command), command, rules, words, found))
        return finished;
    if (words.isEmpty())
        return std::nullopt;
    // The command line's words come last: an option given twice takes its last value.
    if (!parser.parse(program + words + args))
        return parse_mistake(parser, command);
    if (origins != nullptr)
        *origins = std::move(found);
    return std::nullopt;
}

std::optional<std::string> read_small_file(const std::filesystem::path &path, std::size_t limit, std::string &why)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::generic_category().message(errno);
        return std::nullopt;
    }
    std::string bytes;
    std::array<char, READ_PIECE_BYTES> piece{};
    while (bytes.size() <= limit && file.read(piece.data(), piece.size()).gcount() > 0)
        bytes.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        why = std::generic_category().message(errno);
        return std::nullopt;
    }
    if (bytes.size() > limit) {
        why = limit >= (std::size_t{1} << 20) ? "it is longer than " + std::to_string(limit >> 20) + " MiB"
                                              : "it is longer than " + std::to_string(limit >> 10) + " KiB";
        return std::nullopt;
    }
    return bytes;
}

QCommandLineOption quiet_option(const QString &description)
{
    return {{QStringLiteral("q"), QStringLiteral("quiet")}, description};
}

QCommandLineOption timeout_option(std::chrono::milliseconds default_limit)
{
    return {QStringLiteral("timeout"),
            QStringLiteral("End each request to a service after SECONDS (default: %1).")
                .arg(std::chrono::duration<double>(default_limit).count()),
            QStringLiteral("SECONDS")};
}

std::variant<std::chrono::milliseconds, Finished> timeout_value(const QCommandLineParser &parser,
                                                                const QCommandLineOption &option,
                                                                const std::string &command, const std::string &where)
{
    const QString text = parser.value(option);
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    const double seconds = decimal.match(text).hasMatch() ? text.toDouble() : 0.0;
    const auto limit = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    if (limit.count() < 1 || seconds > MAX_TIMEOUT_SECONDS)
        return mistake(command, where + "--timeout " + quoted(text) +
                                    " is not a number of seconds above 0 and at most " +
                                    std::to_string(MAX_TIMEOUT_SECONDS));
    return limit;
}

QCommandLineOption proxy_option()
{
    return {QStringLiteral("proxy"),
            QStringLiteral("Send every request through the proxy at URL (http://, https://, socks4://, socks4a://, "
                           "socks5:// or socks5h://, default: the proxy variables of the environment)."),
            QStringLiteral("URL")};
}

std::string masked_proxy(const std::string &url)
{
    // The last '@': a password may hold a '/' or an '@' of its own.
    const std::size_t scheme_end = url.find("://");
    const std::size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos || at < from)
        return url;
    const std::size_t colon = url.find(':', from);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::variant<std::string, Finished> proxy_value(const QCommandLineParser &parser, const QCommandLineOption &option,
                                                const std::string &command, const std::string &where)
{
    const QString text = parser.value(option);
    if (text.isEmpty())
        return mistake(command, where + "--proxy needs a URL");
    const std::string shown = "'" + visible_text(masked_proxy(system_bytes(text))) + "'";
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return mistake(command, where + "--proxy " + shown + " holds a control character");
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return mistake(command, where + "--proxy " + shown + " holds a space");
    const qsizetype scheme_end = text.indexOf(QLatin1String("://"));
    if (scheme_end >= 0) {
        static const QStringList schemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        if (!schemes.contains(text.left(scheme_end), Qt::CaseInsensitive))
            return mistake(command, where + "--proxy " + shown +
                                        " is not a proxy libcurl takes: http://, https://, socks4://, socks4a://, "
                                        "socks5:// or socks5h://");
        if (scheme_end + 3 == text.size())
            return mistake(command, where + "--proxy " + shown + " names no host");
    }
    return system_bytes(text);
}

std::filesystem::path path_of_bytes(const std::string &bytes)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return std::filesystem::path(bytes);
#endif
}

bool all_digits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

std::string environment_or(const char *name, const std::string &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value.toStdString();
}

} // namespace ombriva
