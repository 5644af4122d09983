#include "feedgrab_command.h"

#include "feed_run.h"
#include "plain_text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace ombriva {

namespace {

// A mistake when word holds a control character or bytes that are not UTF-8: it would go into a
// request header and the request body as it is.
std::optional<Finished> text_mistake(const QString &word, const std::string &name)
{
    for (const QChar c : word) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            return mistake("feedgrab", name + " " + quoted(word) + " holds a control character");
    }
    if (system_bytes(word) != word.toStdString())
        return mistake("feedgrab", name + " " + quoted(word) + " is not UTF-8 text");
    return std::nullopt;
}

} // namespace

Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saves every video of a profile under DIR/Downloads/<author>/, as \"Get Profile\" then \"Download\" do."));
    parser.addPositionalArgument(QStringLiteral("PROFILE_ID"), QStringLiteral("The ID of the profile."));
    const QCommandLineOption did(QStringLiteral("did"),
                                 QStringLiteral("The value of the service's did cookie, taken from a browser."),
                                 QStringLiteral("DEVICE_ID"));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("The folder that holds Downloads/, made when it is missing (default: the working directory)."),
        QStringLiteral("DIR"));
    const QCommandLineOption skip(QStringLiteral("skip-existing"),
                                  QStringLiteral("Fetch no entry whose video (the same ID) is already in its folder."));
    const QCommandLineOption timeout = timeout_option(feedgrab::DEFAULT_REQUEST_TIMEOUT);
    const QCommandLineOption quiet =
        quiet_option(QStringLiteral("Print errors only: no log lines on stdout, no progress line."));
    parser.addOptions({did, dir, skip, timeout, quiet});
    if (auto finished = parse_words(
            parser, args, "feedgrab",
            "ombriva feedgrab PROFILE_ID --did DEVICE_ID [--dir DIR] [--skip-existing] [--timeout SECONDS] [-q]"))
        return *finished;

    if (auto finished = one_word_mistake(parser, "feedgrab", "PROFILE_ID"))
        return *finished;
    const QString profile_id = parser.positionalArguments().front();
    if (profile_id.trimmed().isEmpty())
        return mistake("feedgrab", "PROFILE_ID is empty");
    if (auto finished = text_mistake(profile_id, "PROFILE_ID"))
        return *finished;
    if (!parser.isSet(did))
        return mistake("feedgrab", "missing --did DEVICE_ID");
    if (parser.value(did).trimmed().isEmpty())
        return mistake("feedgrab", "--did DEVICE_ID is empty");
    if (auto finished = text_mistake(parser.value(did), "--did DEVICE_ID"))
        return *finished;

    FeedgrabOptions options;
    options.profile_id = profile_id.toStdString();
    options.device_id = parser.value(did).toStdString();
    options.skip_existing = parser.isSet(skip);
    options.quiet = parser.isSet(quiet);
    std::error_code ignored;
    if (parser.isSet(dir)) {
        const QString text = parser.value(dir);
        if (text.isEmpty())
            return mistake("feedgrab", "--dir needs a DIR");
        // A missing folder is made with the first video saved, as Downloads/ is.
        options.dir = std::filesystem::absolute(path_of_bytes(system_bytes(text)), ignored);
        if (std::filesystem::exists(options.dir, ignored) && !std::filesystem::is_directory(options.dir, ignored))
            return mistake("feedgrab", "--dir " + quoted(text) + " is not a folder");
    } else {
        options.dir = std::filesystem::current_path(ignored);
    }
    if (parser.isSet(timeout)) {
        auto limit = timeout_value(parser, timeout, "feedgrab");
        if (auto *finished = std::get_if<Finished>(&limit))
            return *finished;
        options.service.request_timeout = std::get<std::chrono::milliseconds>(limit);
    }
    options.service.origin = environment_or("OMBRIVA_FEEDGRAB_ORIGIN", options.service.origin);
    options.service.client_options.ca_file = environment_or("OMBRIVA_CA_FILE", "");
    return options;
}

bool ordinary_log_line(const std::string &line)
{
    static const std::set<std::string, std::less<>> fixed = {
        "Get Profile\"",   "Download Completed", "All Downloads Completed",
        "End of question", "Stop Downloading",   "Download Stop",
    };
    if (fixed.contains(line))
        return true;
    const std::string_view text = line;
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    constexpr std::string_view PAGE_START = "Start downloading";
    constexpr std::string_view PAGE_END = "Page data";
    if (text.starts_with(PAGE_START) && text.ends_with(PAGE_END) && text.size() > PAGE_START.size() + PAGE_END.size())
        return digits(text.substr(PAGE_START.size(), text.size() - PAGE_START.size() - PAGE_END.size()));
    // "001caption 2views 1people like" and "002caption skipped, already saved as 001_caption_id.mp4": a
    // caption holds no blank.
    if (text.size() < 3 || !digits(text.substr(0, 3)))
        return false;
    const std::string_view after_caption = text.substr(std::min(text.find(' '), text.size()));
    return (after_caption.ends_with("people like") && after_caption.find("views ") != std::string_view::npos) ||
           after_caption.starts_with(" skipped, already saved as ");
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

int run_feedgrab(const FeedgrabOptions &options, Console &console, Stop &stop)
{
    VideoProgressLine progress_line(console);
    bool found = false;
    const auto stopped = [&stop] { return stop.requested(); };

    feedgrab::RunHooks hooks;
    hooks.log = [&console](const std::string &line) {
        if (ordinary_log_line(line))
            console.message(line);
        else
            console.stamped_error(line);
    };
    hooks.set_download_active = [&found] { found = true; };
    hooks.working_dir = options.dir;
    hooks.skip_existing = options.skip_existing;
    hooks.keep_going = [stopped] { return !stopped(); };
    hooks.video_progress = [&](const feedgrab::DownloadRun &run, int entry, std::int64_t received, std::int64_t total) {
        if (stopped())
            return false;
        progress_line.update(run, entry, received, total);
        return true;
    };
    feedgrab::ServiceConfig config = options.service;
    // A stop ends a transfer under way at once, whatever it waits for.
    config.client_options.cancel_descriptor = stop.wake_descriptor();
    feedgrab::FeedService service(std::move(config), std::move(hooks));
    // The run reads this flag between its steps.
    const Stop::Action on_stop(stop, [&service] { service.status_download = false; });

    // "Get Profile" with both entries filled, then "Download".
    service.set_profile(options.profile_id, options.device_id);
    console.message("Get Profile\"");
    service.analysis(false);
    console.end_progress();
    if (stopped())
        return signal_exit_status(stop.signal());
    if (!found)
        return console.checked(EXIT_SERVICE_UNREAD, "ombriva feedgrab");

    service.status_download = true;
    service.pcursor = "";
    if (stopped())
        return signal_exit_status(stop.signal());
    const feedgrab::RunOutcome download = service.analysis(true);
    console.end_progress();
    if (stopped())
        return signal_exit_status(stop.signal());
    return console.checked(exit_status(download), "ombriva feedgrab");
}

} // namespace ombriva
