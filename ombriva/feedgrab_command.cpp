#include "feedgrab_command.h"

#include "feed_run.h"
#include "stop_signal.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <system_error>
#include <thread>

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

    if (auto finished = one_word_mistake(parser, "feedgrab", "PROFILE_ID"))
        return *finished;
    const QString profile_id = parser.positionalArguments().front();
    if (profile_id.trimmed().isEmpty())
        return mistake("feedgrab", "PROFILE_ID is empty");
    if (!parser.isSet(did))
        return mistake("feedgrab", "missing --did DEVICE_ID");
    if (parser.value(did).trimmed().isEmpty())
        return mistake("feedgrab", "--did DEVICE_ID is empty");

    FeedgrabOptions options;
    options.profile_id = profile_id.toStdString();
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

namespace {

// "video 12: 3.4 MB of 10.2 MB, 1.2 MB/s, 11 done"
class VideoProgressLine {
public:
    explicit VideoProgressLine(Console &console) : m_console(console) {}

    void update(const feedgrab::DownloadRun &run, int entry, std::int64_t received, std::int64_t total)
    {
        const auto now = std::chrono::steady_clock::now();
        const bool next_video = entry != m_entry;
        if (next_video) {
            m_entry = entry;
            m_start = now;
        }
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        std::string text = "video " + std::to_string(entry) + ": " + byte_text(static_cast<double>(received));
        if (total > 0)
            text += " of " + byte_text(static_cast<double>(total));
        if (seconds > 0.2)
            text += ", " + byte_text(static_cast<double>(received) / seconds) + "/s";
        text += ", " + std::to_string(run.saved + run.skipped) + " done";
        m_console.progress(text, next_video);
    }

private:
    Console &m_console;
    int m_entry = 0;
    std::chrono::steady_clock::time_point m_start;
};

// A run that could not read the service at all ends with 3, one broken off later with 1.
int exit_status(const feedgrab::RunOutcome &outcome)
{
    using End = feedgrab::RunOutcome::End;
    const bool broken_off = outcome.end == End::NoReply || outcome.end == End::Malformed ||
                            outcome.end == End::RepeatedCursor || outcome.end == End::CursorNotText;
    if (outcome.entries == 0 && (broken_off || outcome.end == End::NoEntries || outcome.refusal))
        return EXIT_SERVICE_UNREAD;
    if (outcome.failed > 0 || broken_off || outcome.refusal)
        return EXIT_FAILED;
    return EXIT_OK;
}

} // namespace

int run_feedgrab(const FeedgrabOptions &options, Console &console, const std::atomic<int> &stop)
{
    VideoProgressLine progress_line(console);
    bool found = false;

    feedgrab::RunHooks hooks;
    hooks.log = [&console](const std::string &line) { console.message(line); };
    hooks.set_download_active = [&found] { found = true; };
    hooks.working_dir = options.dir;
    hooks.skip_existing = options.skip_existing;
    hooks.keep_going = [&stop] { return stop.load() == 0; };
    hooks.video_progress = [&](const feedgrab::DownloadRun &run, int entry, std::int64_t received, std::int64_t total) {
        if (stop.load() != 0)
            return false;
        progress_line.update(run, entry, received, total);
        return true;
    };
    feedgrab::FeedService service(options.service, std::move(hooks));

    // A stop signal also clears the flag that the run reads between its steps.
    std::jthread watcher([&stop, &service](const std::stop_token &done) {
        while (!done.stop_requested() && stop.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (stop.load() != 0)
            service.status_download = false;
    });
    const auto stopped = [&] { return stop.load() != 0; };

    // "Get Profile" with both entries filled, then "Download".
    service.set_profile(options.profile_id, options.device_id);
    console.message("Get Profile\"");
    service.analysis(false);
    console.end_progress();
    if (stopped())
        return signal_exit_status(stop.load());
    if (!found)
        return EXIT_SERVICE_UNREAD;

    service.status_download = true;
    service.pcursor = "";
    const feedgrab::RunOutcome download = service.analysis(true);
    console.end_progress();
    if (stopped())
        return signal_exit_status(stop.load());
    return exit_status(download);
}

} // namespace ombriva
