/*
 * Picks the subcommand from the second word and carries its run through to an exit status.
 * run_ombriva has the command's parser turn the remaining words into either options or a Finished,
 * which holds ready text and a status. dispatch then prints the Finished through finish, or hands
 * the options to a lambda that builds a Console and starts the command. Help, version and mistakes
 * found here end in finish too, so text that could not be written is not reported as success.
 */
#include "ombriva.h"

#include "ombriva/addrlens_command.h"
#include "ombriva/command_line.h"
#include "ombriva/console.h"
#include "ombriva/feedgrab_command.h"
#include "ombriva/output.h"
#include "ombriva/plain_text.h"
#include "ombriva/rollcall_command.h"

#include <variant>

namespace ombriva {

namespace {

const char *const PROGRAM_HELP = "Usage: ombriva COMMAND [options]\n"
                                 "Every OMBRIVA tool from the command line.\n"
                                 "\n"
                                 "Commands:\n"
                                 "  feedgrab PROFILE_ID...  Save every video of profiles.\n"
                                 "  rollcall COUNT          Write COUNT random full names.\n"
                                 "  addrlens                Show the public address and its place.\n"
                                 "\n"
                                 "Options:\n"
                                 "  -h, --help     Displays help on commandline options.\n"
                                 "  -V, --version  Displays version information.\n"
                                 "\n"
                                 "'ombriva COMMAND --help' describes a command. Each command first reads its\n"
                                 "section of $XDG_CONFIG_HOME/ombriva/config (~/.config/ombriva/config), and\n"
                                 "the lines before the first section. feedgrab takes the service's did cookie\n"
                                 "from --did, --did-file or --cookies, the config file, or OMBRIVA_DID.\n"
                                 "Exit status: 0 done, 1 failed, 2 a mistake on the command line, 3 the service\n"
                                 "could not be read (feedgrab), 101 --max-downloads ended the run (feedgrab).\n"
                                 "Stopped by SIGINT, SIGTERM or SIGHUP, a command cleans up and ends by that\n"
                                 "signal (the shell shows 130, 143 or 129).\n";

// Both texts are written and flushed before failures are looked for, because buffered output may
// fail only at the flush. Each failure is told on the other stream; if both are broken, the status
// alone carries the news.
int finish(const Finished &finished, std::ostream &out, std::ostream &err)
{
    out << finished.out << std::flush;
    err << finished.err << std::flush;
    const std::string out_failure = write_failure(out);
    const std::string err_failure = write_failure(err);
    if (out_failure.empty() && err_failure.empty())
        return finished.status;
    if (!out_failure.empty())
        err << PROGRAM << ": cannot write stdout: " << out_failure << '\n' << std::flush;
    if (!err_failure.empty())
        out << PROGRAM << ": cannot write stderr: " << err_failure << '\n' << std::flush;
    // A failed write turns success into EXIT_FAILED, but a status that already tells of a mistake
    // is kept.
    return finished.status == EXIT_OK ? EXIT_FAILED : finished.status;
}

// Runs command with the options that parse made of args, or reports why there is no run; the note that the
// reading of the config file left comes first.
template <typename Options, typename Run>
int dispatch(Parsed<Options> parsed, const std::string &note, std::ostream &out, std::ostream &err, Run run)
{
    err << note << std::flush;
    if (const auto *finished = std::get_if<Finished>(&parsed))
        return finish(*finished, out, err);
    return run(std::get<Options>(parsed));
}

} // namespace

int run_ombriva(const QStringList &arguments, std::ostream &out, std::ostream &err, bool terminal, Stop &stop)
{
    if (arguments.size() < 2)
        return finish(mistake("", "missing COMMAND: feedgrab, rollcall or addrlens"), out, err);
    const QString &command = arguments.at(1);
    const QStringList rest = arguments.mid(2);

    // The parser fills note while dispatch's arguments are being made. dispatch takes it by
    // reference and reads it in its body, so the text is there by then, whatever order the
    // arguments are evaluated in.
    std::string note;
    if (command == QLatin1String("feedgrab"))
        return dispatch(parse_feedgrab(rest, &note), note, out, err, [&](const FeedgrabOptions &options) {
            // Made after parsing, as it needs options.quiet, and alive until the run returns.
            Console console(out, err, terminal, options.quiet, stderr_shape());
            return run_feedgrab(options, console, stop);
        });
    if (command == QLatin1String("rollcall"))
        return dispatch(parse_rollcall(rest, &note), note, out, err, [&](const RollcallOptions &options) {
            Console console(out, err, terminal, options.quiet, stderr_shape());
            return run_rollcall(options, console, out, stop);
        });
    if (command == QLatin1String("addrlens"))
        return dispatch(parse_addrlens(rest, &note), note, out, err, [&](const AddrlensOptions &options) {
            // No stop is passed on: main starts its watcher for the other two commands, and a
            // signal simply ends this one.
            Console console(out, err, terminal);
            return run_addrlens(options, console, out);
        });

    // There is no command yet, so the whole list is parsed, with the program's name first as Qt
    // expects. Help wins when version is given as well.
    if (command.startsWith(QLatin1Char('-'))) {
        QCommandLineParser parser;
        const StandardOptions standard = add_standard_options(parser);
        if (!parser.parse(arguments))
            return finish(parse_mistake(parser, ""), out, err);
        if (parser.isSet(standard.help))
            return finish({EXIT_OK, PROGRAM_HELP, {}}, out, err);
        if (parser.isSet(standard.version) || parser.isSet(standard.old_version))
            return finish({EXIT_OK, version_line(), {}}, out, err);
        // Reached by "--" alone, which sets no option and leaves no positional word. A lone "-"
        // counts as a positional word and is reported below as an unknown command.
        if (parser.positionalArguments().isEmpty())
            return finish(mistake("", "missing COMMAND: feedgrab, rollcall or addrlens"), out, err);
        return finish(mistake("", "unknown command " + quoted(parser.positionalArguments().front())), out, err);
    }
    return finish(mistake("", "unknown command " + quoted(command)), out, err);
}

} // namespace ombriva
