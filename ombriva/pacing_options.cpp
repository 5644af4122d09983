/*
 * Builds the table entries of two pacing options and checks the values given to them. An entry's
 * read passes its value to sleep_requests_value or limit_rate_value, and store puts the result
 * into the caller's variable or hands back the mistake, leaving the variable as it was. Both
 * values must match a pattern before Qt converts them, so the range checks work on plain decimals.
 */
#include "pacing_options.h"

#include "ombriva/plain_text.h"

#include <QRegularExpression>

#include <cmath>

namespace ombriva {

CommandOption sleep_requests_option(std::chrono::milliseconds &gap)
{
    return {
        .names = {QStringLiteral("sleep-requests")},
        .value_name = QStringLiteral("SECONDS"),
        .help = QStringLiteral("Wait SECONDS before each request to the service after the run's first: the warm-up "
                               "pages and the feed pages of every profile, the lookup's too, but not the videos (0 to "
                               "%1, a fraction allowed; default: 0, no wait). A stop ends the wait at once.")
                    .arg(MAX_SLEEP_REQUESTS_SECONDS),
        .read =
            [&gap](const OptionValue &value) {
                // gap is held by reference: the variable must still be there when read_options
                // runs this read.
                return store(sleep_requests_value(value.parser, value.option, value.command, value.where), gap);
            },
    };
}

std::variant<std::chrono::milliseconds, Finished> sleep_requests_value(const QCommandLineParser &parser,
                                                                       const QCommandLineOption &option,
                                                                       const std::string &command,
                                                                       const std::string &where)
{
    const QString text = parser.value(option);
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    if (!decimal.match(text).hasMatch() || text.toDouble() > MAX_SLEEP_REQUESTS_SECONDS)
        return mistake(command, where + "--sleep-requests " + quoted(text) + " is not a number of seconds from 0 to " +
                                    std::to_string(MAX_SLEEP_REQUESTS_SECONDS));
    // Rounded to the nearest millisecond: "1.5" gives 1500, while "0.0004" gives 0, the same as no
    // wait.
    return std::chrono::milliseconds(std::llround(text.toDouble() * 1000.0));
}

CommandOption limit_rate_option(std::int64_t &rate)
{
    return {
        .names = {QStringLiteral("limit-rate")},
        .value_name = QStringLiteral("RATE"),
        .help = QStringLiteral("Fetch the videos at RATE bytes a second at most, all of them together whatever N of "
                               "--jobs: a number with K (1024), M (1024K) or G (1024M) after it, such as 500K, 4M or "
                               "1.5M (default: no limit). The feed pages are not held back, and a video waiting for "
                               "its share is not taken for a stalled one."),
        .read =
            [&rate](const OptionValue &value) {
                return store(limit_rate_value(value.parser, value.option, value.command, value.where), rate);
            },
    };
}

std::optional<std::int64_t> byte_rate(const QString &text)
{
    // Group 1 is the number and group 2 the unit letter, empty when the number counts single
    // bytes.
    static const QRegularExpression rate(QStringLiteral("^([0-9]{1,15}(?:\\.[0-9]{1,9})?)([KkMmGg]?)$"));
    const QRegularExpressionMatch match = rate.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double unit = 1.0;
    if (const QString suffix = match.captured(2).toUpper(); suffix == QLatin1String("K"))
        unit = 1024.0;
    else if (suffix == QLatin1String("M"))
        unit = 1024.0 * 1024.0;
    else if (suffix == QLatin1String("G"))
        unit = 1024.0 * 1024.0 * 1024.0;
    const double bytes = std::round(match.captured(1).toDouble() * unit);
    // Checked after the rounding and before the cast: "0.5" rounds to 1 and passes, "0.4" rounds
    // to 0 and does not, and "1024G" is exactly the limit of 2^40. Fifteen digits with a G go far
    // beyond 64 bits, so the cast must not come first.
    if (bytes < 1.0 || bytes > static_cast<double>(MAX_LIMIT_RATE))
        return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

std::variant<std::int64_t, Finished> limit_rate_value(const QCommandLineParser &parser,
                                                      const QCommandLineOption &option, const std::string &command,
                                                      const std::string &where)
{
    const QString text = parser.value(option);
    if (const std::optional<std::int64_t> bytes = byte_rate(text))
        return *bytes;
    // byte_rate does not say why it refused, so one message covers a malformed text, a rate that
    // rounds to 0 and one over the limit.
    return mistake(command, where + "--limit-rate " + quoted(text) +
                                " is not a rate of bytes a second above 0: a number with K, M or G after it (500K, "
                                "4M, 1.5M; K = 1024), at most 1024G");
}

} // namespace ombriva
