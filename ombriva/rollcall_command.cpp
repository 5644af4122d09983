#include "rollcall_command.h"

#include "count_parsing.h"
#include "name_list_run.h"
#include "rosterpick.h"
#include "stop_signal.h"

#include <QSaveFile>

#include <chrono>
#include <exception>
#include <random>

namespace ombriva {

Parsed<RollcallOptions> parse_rollcall(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes COUNT random full names, one a line, drawn by frequency from the lists beside the program."));
    parser.addPositionalArgument(QStringLiteral("COUNT"),
                                 QStringLiteral("How many names, read as the window reads it (at most 100000000)."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write to FILE, whole or not at all; '-' is stdout (the default)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Draw from seed N (0 to 18446744073709551615): the same list every run."), QStringLiteral("N"));
    const QCommandLineOption gender(QStringLiteral("gender"),
                                    QStringLiteral("First names from the male (default) or the female list."),
                                    QStringLiteral("male|female"));
    parser.addOptions({output, seed, gender});
    if (auto finished =
            parse_words(parser, args, "rollcall", "ombriva rollcall COUNT [-o FILE] [--seed N] [--gender male|female]"))
        return *finished;

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return mistake("rollcall", "missing COUNT");
    if (words.size() > 1)
        return mistake("rollcall", "unexpected argument '" + words.at(1).toStdString() + "'");
    const std::optional<long long> count = rollcall::parse_count(words.front());
    if (!count)
        return mistake("rollcall", "COUNT '" + words.front().toStdString() + "' is not a whole number from 0 to " +
                                       std::to_string(rollcall::kMaxCount));

    RollcallOptions options;
    options.count = *count;
    options.file = parser.value(output).toStdString();
    if (parser.isSet(output) && options.file.empty())
        return mistake("rollcall", "-o needs a FILE name");
    if (parser.isSet(seed)) {
        bool ok = false;
        const QString text = parser.value(seed);
        const qulonglong value = text.toULongLong(&ok, 10);
        // toULongLong takes a sign and blanks; a seed is digits only.
        const bool digits_only = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!ok || !digits_only)
            return mistake("rollcall", "--seed '" + text.toStdString() + "' is not a whole number from 0 to " +
                                           std::to_string(UINT64_MAX));
        options.seed = value;
    }
    if (parser.isSet(gender)) {
        options.gender = parser.value(gender).toStdString();
        if (options.gender != "male" && options.gender != "female")
            return mistake("rollcall", "--gender '" + options.gender + "' is neither male nor female");
    }
    return options;
}

int run_rollcall(const RollcallOptions &options, Console &console, std::ostream &out, const std::atomic<int> &stop)
{
    // TODO(switch): the core's seeded draw and whole-file writer.
    std::mt19937_64 engine(options.seed.value_or(std::random_device{}()));
    rosterpick::Picker picker(rosterpick::FILES, [&engine] { return static_cast<double>(engine() >> 11) * 0x1.0p-53; });

    const bool to_stdout = options.file.empty() || options.file == "-";
    QSaveFile file(QString::fromStdString(options.file));
    if (!to_stdout && !file.open(QIODevice::WriteOnly)) {
        console.error("ombriva rollcall: cannot write " + options.file + ": " + file.errorString().toStdString());
        return kExitFailed;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string pending;
    const auto flush = [&] {
        if (to_stdout) {
            out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            pending.clear();
            return static_cast<bool>(out);
        }
        const bool written =
            file.write(pending.data(), static_cast<qint64>(pending.size())) == static_cast<qint64>(pending.size());
        pending.clear();
        return written;
    };
    for (long long n = 0; n < options.count; ++n) {
        if (stop.load() != 0) {
            console.end_progress();
            return signal_exit_status(stop.load());
        }
        try {
            pending += picker.get_full_name(options.gender);
        } catch (const std::exception &failure) {
            console.error(std::string("ombriva rollcall: ") + failure.what());
            return kExitFailed;
        }
        pending += rollcall::kLineEnd;
        if (pending.size() >= (1U << 20)) {
            if (!flush()) {
                console.error("ombriva rollcall: cannot write " + options.file);
                return kExitFailed;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
                console.progress(std::to_string(n + 1) + " of " + std::to_string(options.count) + " names");
        }
    }
    if (!flush() || (!to_stdout && !file.commit())) {
        console.end_progress();
        console.error("ombriva rollcall: cannot write " + options.file + ": " + file.errorString().toStdString());
        return kExitFailed;
    }
    out.flush();
    console.end_progress();
    return kExitOk;
}

} // namespace ombriva
