// Writes the manual page and the bash, zsh and fish completions of a program from its --help and the --help of
// each of its commands. Usage: ombriva_help_pages PROGRAM DATE FOLDER PARTS [SEE_ALSO...]
// (DATE as YYYY-MM-DD; FOLDER gets PROGRAM.1, PROGRAM.bash, _PROGRAM and PROGRAM.fish; PARTS is the file of the
// page's sections beyond the help, which fails the run when it says what the help does not).

#include "packaging/help_text.h"
#include "packaging/manual_page.h"
#include "packaging/manual_parts.h"
#include "packaging/shell_completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// The standard output of `program arguments`, which must end with status 0 within a minute.
std::string output_of(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // The arguments go to the program as a list, with no shell between, so they need no quoting.
    // The joined command below serves the error message only.
    process.start(program, arguments);
    const std::string command = (QStringList{program} + arguments).join(QLatin1Char(' ')).toStdString();
    // waitForFinished is also false when the program could not be started. The exit code means
    // something only after a normal exit, so a crash is ruled out before it is read.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("'" + command + "' failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

// QSaveFile collects the text in a temporary file and puts it in place of the target on commit().
// When the open, a short write or the commit fails, this throws and the earlier file stays as it
// was.
void write_whole(const QString &path, const std::string &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

// An empty file gives an empty string; one that cannot be opened throws with its path and the
// reason.
std::string read_whole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return file.readAll().toStdString();
}

// Takes off every line end at the back, so "1.2\r\n" becomes "1.2". The version goes between
// quotes on the page's .TH line, which a line break would cut in two.
std::string trimmed_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// Runs the program for its version, its help and the help of each command it lists, then checks
// the parts file against them. All of this comes before the first write, so a failure up to there
// leaves the folder untouched. The status is 2 for too few arguments and 1 for any std::exception.
int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The list includes this tool's own name, so four required arguments make five.
    if (arguments.size() < 5) {
        std::cerr << "usage: ombriva_help_pages PROGRAM DATE FOLDER PARTS [SEE_ALSO...]\n";
        return 2;
    }
    const QString &program = arguments.at(1);
    const QDir folder(arguments.at(3));
    try {
        help_pages::ManualSource manual;
        // Only the file name counts: "build/ombriva" gives "ombriva", which also names the files
        // written below.
        manual.program = QFileInfo(program).fileName().toStdString();
        manual.version = trimmed_line(output_of(program, {QStringLiteral("--version")}));
        manual.date = arguments.at(2).toStdString();
        manual.help = help_pages::parse_help(output_of(program, {QStringLiteral("--help")}));
        for (qsizetype i = 5; i < arguments.size(); ++i)
            manual.see_also.push_back(arguments.at(i).toStdString());

        help_pages::CompletionSource completion;
        completion.program = manual.program;
        completion.options = help_pages::options_of(manual.help);
        for (const help_pages::HelpCommand &command : help_pages::commands_of(manual.help)) {
            const QString name = QString::fromStdString(command.name);
            help_pages::HelpText help = help_pages::parse_help(output_of(program, {name, QStringLiteral("--help")}));
            // The options are copied out before help is moved into the manual on the next line;
            // after the move its contents can no longer be relied on.
            completion.commands.push_back({command.name, command.text, help_pages::options_of(help)});
            manual.commands.emplace_back(command.name, std::move(help));
        }

        const QString &parts_path = arguments.at(4);
        // The parser is given only the text, so the path is put before its message here.
        try {
            manual.parts = help_pages::parse_manual_parts(read_whole(parts_path));
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(parts_path.toStdString() + ": " + e.what());
        }
        // Needs the help of every command, so it comes after the loop above. The mistakes are
        // reported together, one to a line, so that one run shows them all.
        const std::vector<std::string> mistakes =
            help_pages::manual_part_mistakes(manual.parts, manual.program, manual.help, manual.commands);
        if (!mistakes.empty()) {
            std::string text = parts_path.toStdString() + " does not agree with the help:";
            for (const std::string &mistake : mistakes)
                text += "\n  " + mistake;
            throw std::runtime_error(text);
        }

        const QString base = QString::fromStdString(manual.program);
        write_whole(folder.filePath(base + QStringLiteral(".1")), help_pages::manual_page(manual));
        write_whole(folder.filePath(base + QStringLiteral(".bash")), help_pages::bash_completion(completion));
        // A leading underscore is zsh's custom for the file that completes a command.
        write_whole(folder.filePath(QStringLiteral("_") + base), help_pages::zsh_completion(completion));
        write_whole(folder.filePath(base + QStringLiteral(".fish")), help_pages::fish_completion(completion));
    } catch (const std::exception &e) {
        std::cerr << "ombriva_help_pages: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
