/*
 * Declares the words of a command that writes random names, turns them into RollcallOptions and
 * carries the command out. The reads in the option table write into the options object that the
 * table was built with; parse_rollcall runs them last, after the words are parsed and COUNT is
 * checked. run_rollcall then sends the names to a stream or a file through
 * rollcall::write_name_list, giving it a stop flag and a progress callback, and turns the outcome
 * into an exit status and lines for the console.
 */
#include "rollcall_command.h"

#include "ombriva/output.h"
#include "ombriva/plain_text.h"
#include "rollcall/count_parsing.h"
#include "rollcall/name_list_writer.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <QIODevice>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ombriva {

// The reads keep a reference to options, so it must outlive the returned Command and stay where it
// is; parse_rollcall holds both as locals.
Command rollcall_command(RollcallOptions &options)
{
    return {
        .name = "rollcall",
        .description = QStringLiteral(
            "Writes COUNT random full names, one a line, drawn by frequency from the lists beside the program."),
        .arguments = {{.name = QStringLiteral("COUNT"),
                       .help = QStringLiteral("How many names, read as the window reads it (at most 100000000)."),
                       .syntax = {}}},
        .options =
            {
                {
                    .names = {QStringLiteral("o"), QStringLiteral("output")},
                    .value_name = QStringLiteral("FILE"),
                    .help = QStringLiteral("Write to FILE: a regular file whole or not at all, anything else (a pipe, "
                                           "/dev/stdout) straight through; '-' is stdout (the default)."),
                    .settable = false,
                    .read = [&options](const OptionValue &value) -> std::optional<Finished> {
                        // system_bytes gives the name back as the system passed it, even when it
                        // is not UTF-8. A "-" is stored as it is and told apart in run_rollcall.
                        options.file = system_bytes(value.text());
                        if (options.file.empty())
                            return value.mistake("-o needs a FILE name");
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("seed")},
                    .value_name = QStringLiteral("N"),
                    .help = QStringLiteral("Draw from seed N (0 to 18446744073709551615): the same list every run."),
                    .settable = false,
                    .read = [&options](const OptionValue &value) -> std::optional<Finished> {
                        bool ok = false;
                        const QString text = value.text();
                        const qulonglong seed = text.toULongLong(&ok, 10);
                        // ok is false for an overflow such as 18446744073709551616. The digit test
                        // is needed besides, since Qt's conversion skips blanks around a number.
                        if (!ok || !all_digits(text))
                            return value.mistake("--seed " + quoted(text) + " is not a whole number from 0 to " +
                                                 std::to_string(UINT64_MAX));
                        options.seed = seed;
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("gender")},
                    .value_name = QStringLiteral("male|female"),
                    .help = QStringLiteral("First names from the male (default) or the female list."),
                    .read = [&options](const OptionValue &value) -> std::optional<Finished> {
                        // Stored before the check; after a mistake parse_rollcall returns the
                        // mistake and drops the options, so a wrong word does not reach the run.
                        options.gender = value.text().toStdString();
                        if (options.gender != "male" && options.gender != "female")
                            return value.mistake("--gender " + quoted(value.text()) + " is neither male nor female");
                        return std::nullopt;
                    },
                },
                quiet_option(QStringLiteral("No progress line: the names and errors only."), options.quiet),
            },
        .note = "The [rollcall] section of the config file may set --gender and --quiet.",
    };
}

Parsed<RollcallOptions> parse_rollcall(const QStringList &args, std::string *note)
{
    RollcallOptions options;
    const Command command = rollcall_command(options);
    QCommandLineParser parser;
    ConfigOrigins origins;
    if (auto finished = parse_words(parser, command, args, origins)) {
        // A negative count reads as short options ("-5"): what was meant is a count.
        const QStringList unknown = parser.unknownOptionNames();
        // Qt names the unknown options one letter at a time: "-25" is reported as "2" and "5". The
        // whole word is therefore looked up in args, so that the message can quote "-25". The
        // status test lets other endings, such as --help, pass through unchanged.
        if (finished->status == EXIT_USAGE && !unknown.isEmpty() && unknown.front().front().isDigit()) {
            const auto negative = std::find_if(args.begin(), args.end(), [](const QString &word) {
                return word.size() > 1 && word.front() == QLatin1Char('-') && word.at(1).isDigit();
            });
            if (negative != args.end())
                return mistake("rollcall", "COUNT " + quoted(*negative) + " is not a whole number from 0 to " +
                                               std::to_string(rollcall::MAX_COUNT));
        }
        return *finished;
    }
    // Handed out before COUNT and the option values are checked, so the caller has the note even
    // when one of those is a mistake.
    if (note != nullptr)
        *note = origins.note;

    // Must come before front() below, which needs at least one positional word in the list.
    if (auto finished = one_word_mistake(parser, "rollcall", "COUNT"))
        return *finished;
    const QString count_word = parser.positionalArguments().front();
    const std::optional<long long> count = rollcall::parse_count(count_word);
    if (!count)
        return mistake("rollcall", "COUNT " + quoted(count_word) + " is not a whole number from 0 to " +
                                       std::to_string(rollcall::MAX_COUNT));
    options.count = *count;
    // Runs after the COUNT check, so with both a wrong COUNT and a wrong --seed the mistake about
    // COUNT is the one reported.
    if (auto finished = read_options(parser, command, origins))
        return *finished;
    return options;
}

namespace {

// When a name list is missing, where the lists go and what to run next; else nothing. An installed
// program's lists are in share/ombriva/rosterpick, a build tree's beside the program.
std::optional<std::string> missing_lists_line(long long count)
{
    // With an error_code the file test does not throw; a list that cannot be looked at counts as
    // missing.
    std::error_code ignored;
    const bool missing = std::any_of(rosterpick::FILES.begin(), rosterpick::FILES.end(), [&ignored](const auto &file) {
        return !std::filesystem::is_regular_file(file.second, ignored);
    });
    if (!missing)
        return std::nullopt;
    // The folder of the last names stands for all the lists in the message. In
    // share/ombriva/rosterpick the folder above is "ombriva", which picks the advice to install
    // again; otherwise the advice is to supply the lists and configure.
    const std::filesystem::path folder = rosterpick::FILES.at("last").parent_path();
    if (folder.parent_path().filename() == "ombriva")
        return "ombriva rollcall: the Census 1990 name lists that the ombriva package installs are not in " +
               folder.string() + ": install it again ('apt-get install --reinstall ombriva')";
    return "ombriva rollcall: the Census 1990 name lists are not in " + folder.string() +
           ": put dist.male.first, dist.female.first and dist.all.last into one folder (../shared/census1990 beside "
           "the checkout is found by itself), then configure again with it, as in 'ROSTERPICK_LIST_DIR=/path/to/lists "
           "bash scripts/start.sh ombriva rollcall " +
           std::to_string(count) + "'";
}

// Hands what the writer writes to a stream (stdout, or a test's string).
class StreamDevice : public QIODevice {
public:
    // Unbuffered, so that what the writer hands over goes to writeData at once and a failure shows
    // at that write, not at a later flush of Qt's own buffer.
    explicit StreamDevice(std::ostream &out) : m_out(out) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_out.write(data, static_cast<std::streamsize>(size));
        // The stream's state is the one sign of failure here. The system's reason goes into
        // errorString, where the user of a QIODevice looks for it after a -1.
        if (m_out)
            return size;
        setErrorString(QString::fromStdString(write_failure(m_out)));
        return -1;
    }

private:
    std::ostream &m_out;
};

} // namespace

int run_rollcall(const RollcallOptions &options, Console &console, std::ostream &out, Stop &stop)
{
    // The writer looks at its stop flag once a piece of names is written.
    std::atomic<bool> stopping{false};
    // Registered before the question below, so that a stop arriving between the two still sets the
    // flag. stopping is declared first and so is destroyed after on_stop, whose action refers to
    // it.
    const Stop::Action on_stop(stop, [&stopping] { stopping = true; });
    if (stop.requested())
        return signal_exit_status(stop.signal());
    const auto start = std::chrono::steady_clock::now();
    rollcall::NameListOptions list;
    // Anything but "female" draws from the male list, an empty gender included.
    list.gender = options.gender == "female" ? rosterpick::Gender::Female : rosterpick::Gender::Male;
    list.seed = options.seed;
    list.stop = &stopping;
    list.progress = [&](long long written) {
        // Runs shorter than a second draw no line.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
            console.progress(std::to_string(written) + " of " + std::to_string(options.count) + " names");
    };

    // An empty file means that -o was not given, since its read refuses an empty name.
    const bool to_stdout = options.file.empty() || options.file == "-";
    rollcall::NameListOutcome outcome;
    if (to_stdout) {
        StreamDevice device(out);
        outcome = rollcall::write_name_list(device, options.count, list);
        // The last names may still wait in the stream's buffer.
        if (outcome.end == rollcall::RunEnd::Completed && !out.flush()) {
            outcome.end = rollcall::RunEnd::WriteFailed;
            outcome.error = QString::fromStdString(write_failure(out));
        }
    } else {
        outcome = rollcall::write_name_list(path_of_bytes(options.file), options.count, list);
    }
    // Ends the progress line before any error line is written to the console.
    console.end_progress();
    // Asked before the outcome is looked at: a stop can end a blocked write to stdout, which then
    // looks like a failed write, and it has to give the signal's status without an error line. A
    // stop that comes just after the last name gives that status too.
    if (stop.requested())
        return signal_exit_status(stop.signal());
    if (outcome.end == rollcall::RunEnd::Completed)
        return console.checked(EXIT_OK, "ombriva rollcall");
    // Used in the message for a failed write; when the draw itself failed, the target says nothing
    // about the cause and the line is replaced.
    const std::string target = to_stdout ? std::string("stdout") : options.file;
    std::string line = "ombriva rollcall: cannot write " + target;
    if (outcome.end == rollcall::RunEnd::PickerFailed)
        line = "ombriva rollcall: cannot draw names";
    if (!outcome.error.isEmpty())
        line += ": " + system_bytes(outcome.error);
    console.error(line);
    // The lists are looked for after the failure, to explain it. When they are all in place, the
    // line above stands alone.
    if (outcome.end == rollcall::RunEnd::PickerFailed) {
        if (const std::optional<std::string> lists = missing_lists_line(options.count))
            console.error(*lists);
    }
    return EXIT_FAILED;
}

} // namespace ombriva
