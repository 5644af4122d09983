#include "ombriva.h"

#include "addrlens_command.h"
#include "command_line.h"
#include "console.h"
#include "feedgrab_command.h"
#include "rollcall_command.h"

#include <variant>

namespace ombriva {

namespace {

const char *const PROGRAM_HELP = "Usage: ombriva COMMAND [options]\n"
                                 "Every OMBRIVA tool from the command line.\n"
                                 "\n"
                                 "Commands:\n"
                                 "  feedgrab PROFILE_ID --did DEVICE_ID   Save every video of a profile.\n"
                                 "  rollcall COUNT                         Write COUNT random full names.\n"
                                 "  addrlens                               Show the public address and its place.\n"
                                 "\n"
                                 "Options:\n"
                                 "  -h, --help     Displays help on commandline options.\n"
                                 "  -v, --version  Displays version information.\n"
                                 "\n"
                                 "'ombriva COMMAND --help' describes a command.\n"
                                 "Exit status: 0 done, 1 failed, 2 a mistake on the command line, 3 the service\n"
                                 "could not be read (feedgrab), 130 or 143 stopped by SIGINT or SIGTERM.\n";

int finish(const Finished &finished, std::ostream &out, std::ostream &err)
{
    out << finished.out << std::flush;
    err << finished.err << std::flush;
    return finished.status;
}

// Runs command with the options that parse made of args, or reports why there is no run.
template <typename Options, typename Run>
int dispatch(Parsed<Options> parsed, std::ostream &out, std::ostream &err, Run run)
{
    if (const auto *finished = std::get_if<Finished>(&parsed))
        return finish(*finished, out, err);
    return run(std::get<Options>(parsed));
}

} // namespace

int run_ombriva(const QStringList &arguments, std::ostream &out, std::ostream &err, bool terminal,
                const std::atomic<int> &stop)
{
    if (arguments.size() < 2)
        return finish(mistake("", "missing COMMAND: feedgrab, rollcall or addrlens"), out, err);
    const QString &command = arguments.at(1);
    const QStringList rest = arguments.mid(2);
    Console console(out, err, terminal);

    if (command == QLatin1String("feedgrab"))
        return dispatch(parse_feedgrab(rest), out, err,
                        [&](const FeedgrabOptions &options) { return run_feedgrab(options, console, stop); });
    if (command == QLatin1String("rollcall"))
        return dispatch(parse_rollcall(rest), out, err,
                        [&](const RollcallOptions &options) { return run_rollcall(options, console, out, stop); });
    if (command == QLatin1String("addrlens"))
        return dispatch(parse_addrlens(rest), out, err,
                        [&](const AddrlensOptions &options) { return run_addrlens(options, console, out); });

    if (command.startsWith(QLatin1Char('-'))) {
        QCommandLineParser parser;
        const QCommandLineOption help = parser.addHelpOption();
        const QCommandLineOption version = parser.addVersionOption();
        if (!parser.parse(arguments)) {
            std::string why = parser.errorText().toStdString();
            if (!why.empty() && why.back() == '.')
                why.pop_back();
            return finish(mistake("", why), out, err);
        }
        if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
            return finish({EXIT_OK, PROGRAM_HELP, {}}, out, err);
        if (parser.isSet(version))
            return finish({EXIT_OK, version_line(), {}}, out, err);
        if (parser.positionalArguments().isEmpty())
            return finish(mistake("", "missing COMMAND: feedgrab, rollcall or addrlens"), out, err);
        return finish(mistake("", "unknown command '" + parser.positionalArguments().front().toStdString() + "'"), out,
                      err);
    }
    return finish(mistake("", "unknown command '" + command.toStdString() + "'"), out, err);
}

} // namespace ombriva
