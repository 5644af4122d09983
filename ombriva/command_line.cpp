#include "command_line.h"

#include "console.h"
#include "plain_text.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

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

std::optional<Finished> parse_words(QCommandLineParser &parser, const QStringList &args, const std::string &command,
                                    const std::string &usage_line, const std::string &note)
{
    const StandardOptions standard = add_standard_options(parser);
    // The first word is taken as the program's name.
    if (!parser.parse(QStringList{QString::fromUtf8(PROGRAM)} + args))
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
    return std::nullopt;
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

std::variant<std::chrono::milliseconds, Finished>
timeout_value(const QCommandLineParser &parser, const QCommandLineOption &option, const std::string &command)
{
    const QString text = parser.value(option);
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    const double seconds = decimal.match(text).hasMatch() ? text.toDouble() : 0.0;
    const auto limit = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    if (limit.count() < 1 || seconds > MAX_TIMEOUT_SECONDS)
        return mistake(command, "--timeout " + quoted(text) + " is not a number of seconds above 0 and at most " +
                                    std::to_string(MAX_TIMEOUT_SECONDS));
    return limit;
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
