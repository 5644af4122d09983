#include "command_line.h"

#include "console.h"

#include <QCoreApplication>

namespace ombriva {

Finished mistake(const std::string &command, const std::string &what)
{
    const std::string name = command.empty() ? std::string(PROGRAM) : std::string(PROGRAM) + " " + command;
    return {EXIT_USAGE, {}, name + ": " + what + " (see '" + name + " --help')\n"};
}

std::optional<Finished> one_word_mistake(const QCommandLineParser &parser, const std::string &command,
                                         const std::string &name)
{
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return mistake(command, "missing " + name);
    if (words.size() > 1)
        return mistake(command, "unexpected argument '" + words.at(1).toStdString() + "'");
    return std::nullopt;
}

std::string version_line()
{
    return std::string(PROGRAM) + " " + OMBRIVA_VERSION + "\n";
}

std::optional<Finished> parse_words(QCommandLineParser &parser, const QStringList &args, const std::string &command,
                                    const std::string &usage_line)
{
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The first word is taken as the program's name.
    if (!parser.parse(QStringList{QString::fromUtf8(PROGRAM)} + args)) {
        std::string why = parser.errorText().toStdString();
        // Qt's texts end in a full stop; the mistake line adds its own tail.
        if (!why.empty() && why.back() == '.')
            why.pop_back();
        return mistake(command, why);
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Qt's first line names the program only; the usage line names the command too.
        QString text = parser.helpText();
        const qsizetype first_end = text.indexOf(QLatin1Char('\n'));
        text = first_end < 0 ? QString() : text.mid(first_end + 1);
        return Finished{0, "Usage: " + usage_line + "\n" + text.toStdString(), {}};
    }
    if (parser.isSet(version))
        return Finished{0, version_line(), {}};
    return std::nullopt;
}

std::string environment_or(const char *name, const std::string &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value.toStdString();
}

} // namespace ombriva
