#include "feedgrab_command.h"

#include "feed_service.h"
#include "stop_signal.h"

#include <system_error>

namespace ombriva {

Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saves every video of a profile under DIR/Downloads/<author>/, as \"Get Profile\" then \"Download\" do."));
    parser.addPositionalArgument(QStringLiteral("PROFILE_ID"), QStringLiteral("The ID of the profile."));
    const QCommandLineOption did(QStringLiteral("did"),
                                 QStringLiteral("The value of the service's did cookie, taken from a browser."),
                                 QStringLiteral("DEVICE_ID"));
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("The folder that holds Downloads/ (default: the working directory)."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption skip(QStringLiteral("skip-existing"),
                                  QStringLiteral("Fetch no entry whose video (the same ID) is already in its folder."));
    parser.addOptions({did, dir, skip});
    if (auto finished = parse_words(parser, args, "feedgrab",
                                    "ombriva feedgrab PROFILE_ID --did DEVICE_ID [--dir DIR] [--skip-existing]"))
        return *finished;

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return mistake("feedgrab", "missing PROFILE_ID");
    if (words.size() > 1)
        return mistake("feedgrab", "unexpected argument '" + words.at(1).toStdString() + "'");
    if (words.front().trimmed().isEmpty())
        return mistake("feedgrab", "PROFILE_ID is empty");
    if (!parser.isSet(did))
        return mistake("feedgrab", "missing --did DEVICE_ID");
    if (parser.value(did).trimmed().isEmpty())
        return mistake("feedgrab", "--did DEVICE_ID is empty");

    FeedgrabOptions options;
    options.profile_id = words.front().toStdString();
    options.device_id = parser.value(did).toStdString();
    options.skip_existing = parser.isSet(skip);
    std::error_code ignored;
    if (parser.isSet(dir)) {
        const QString text = parser.value(dir);
        if (text.isEmpty())
            return mistake("feedgrab", "--dir needs a DIR");
        options.dir = std::filesystem::absolute(std::filesystem::path(text.toStdU16String()), ignored);
        if (!std::filesystem::is_directory(options.dir, ignored))
            return mistake("feedgrab", "--dir '" + text.toStdString() + "' is not a folder");
    } else {
        options.dir = std::filesystem::current_path(ignored);
    }
    options.service.origin = environment_or("OMBRIVA_FEEDGRAB_ORIGIN", options.service.origin);
    options.service.client_options.ca_file = environment_or("OMBRIVA_CA_FILE", "");
    return options;
}

int run_feedgrab(const FeedgrabOptions &options, Console &console, const std::atomic<int> &stop)
{
    (void)options;
    (void)console;
    (void)stop;
    return kExitFailed;
}

} // namespace ombriva
