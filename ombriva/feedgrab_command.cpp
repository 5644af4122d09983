#include "feedgrab_command.h"

#include "ombriva/browser_cookies.h"
#include "ombriva/connection_faults.h"
#include "ombriva/cookie_file.h"
#include "ombriva/exec_hook.h"
#include "ombriva/json_events.h"
#include "ombriva/pacing_options.h"
#include "ombriva/plain_text.h"
#include "ombriva/profile_address.h"
#include "ombriva/profile_table.h"
#include "ombriva/progress_line.h"
#include "ombriva/secret_mask.h"

#include "feedgrab/download/cover_file.h"
#include "feedgrab/download/download_archive.h"
#include "feedgrab/download/line_event.h"
#include "feedgrab/download/pending_failures.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/service/downloader.h"
#include "feedgrab/video_path.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace ombriva {

namespace {

// What is wrong with text that goes into a request header as it is: a control character, or bytes
// that are not UTF-8; nothing when it is fine.
std::optional<std::string> header_text_fault(const QString &text)
{
    // Covers the C0 controls, DEL and the C1 range up to 0x9F. A line end in the text, for
    // example, would end the request header early.
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            return "holds a control character";
    }
    // The word's own bytes are compared with its UTF-8 form. They differ when the command line
    // held bytes that are not UTF-8, which the QString carries in a form of its own.
    if (system_bytes(text) != text.toStdString())
        return "is not UTF-8 text";
    return std::nullopt;
}

// A mistake when word holds a control character or bytes that are not UTF-8: it would go into a
// request header and the request body as it is.
std::optional<Finished> text_mistake(const QString &word, const std::string &name)
{
    if (const std::optional<std::string> fault = header_text_fault(word))
        return mistake("feedgrab", name + " " + quoted(word) + " " + *fault);
    return std::nullopt;
}

// A whole number from least to most, or a mistake that names the option.
std::variant<int, Finished> option_number(const QCommandLineParser &parser, const QCommandLineOption &option, int least,
                                          int most, const std::string &where)
{
    const QString text = parser.value(option);
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt alone would take "+5" or " 5", which all_digits turns down. A number too large for int
    // leaves ok false, so it ends in the same mistake as one out of range.
    if (!ok || !all_digits(text) || value < least || value > most)
        return mistake("feedgrab", where + "--" + option.names().front().toStdString() + " " + quoted(text) +
                                       " is not a whole number from " + std::to_string(least) + " to " +
                                       std::to_string(most));
    return value;
}

// What keeps text from going into the Cookie header as one cookie's value: a control character, a space,
// a ';' or a ',' (which end the value, and may start another cookie), or bytes that are not UTF-8; nothing
// when it is fine. Never the value itself, which is a secret.
std::optional<std::string> cookie_value_fault(const QString &text)
{
    if (const std::optional<std::string> fault = header_text_fault(text))
        return fault;
    for (const QChar c : text) {
        if (c.isSpace())
            return "holds a space";
        if (c == QLatin1Char(';') || c == QLatin1Char(','))
            return std::string("holds a '") + static_cast<char>(c.unicode()) + "'";
    }
    return std::nullopt;
}

// The did cookie's value from a source other than the command line's --did; source ("--did-file
// 'F': ") goes before a mistake, and the value is never part of one.
std::variant<std::string, Finished> checked_device_id(const QString &value, const std::string &source)
{
    if (value.trimmed().isEmpty())
        return mistake("feedgrab", source + "the did cookie is empty");
    if (const std::optional<std::string> fault = cookie_value_fault(value))
        return mistake("feedgrab", source + "the did cookie " + *fault);
    return value.toStdString();
}

// The first line of a --did-file, without its line end.
std::variant<std::string, Finished> device_id_of_file(const QString &name, const std::string &where)
{
    const std::string source = where + "--did-file " + quoted(name);
    std::string why;
    const std::optional<std::string> text = read_small_file(path_of_bytes(system_bytes(name)), MAX_DID_FILE_BYTES, why);
    if (!text)
        return mistake("feedgrab", where + "cannot read --did-file " + quoted(name) + ": " + why);
    // Without a line feed, find gives npos and substr takes the whole text, so a file of one
    // unfinished line works. Later lines are ignored, and an empty first line becomes the mistake
    // of an empty cookie even when text follows.
    std::string_view line(*text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return checked_device_id(word_from_system(line), source + ": ");
}

// The did cookie that a --cookies file holds for the service's host.
std::variant<std::string, Finished> device_id_of_cookies(const QString &name, const std::string &origin,
                                                         const std::string &where)
{
    const std::string source = where + "--cookies " + quoted(name);
    std::string why;
    const std::optional<std::string> text =
        read_small_file(path_of_bytes(system_bytes(name)), MAX_COOKIE_FILE_BYTES, why);
    if (!text)
        return mistake("feedgrab", where + "cannot read --cookies " + quoted(name) + ": " + why);
    const std::string host = QUrl(QString::fromStdString(origin)).host().toStdString();
    // The request that carries the did: the feed's.
    auto found = cookie_for_url(*text, origin + "/graphql", "did");
    if (const auto *fault = std::get_if<std::string>(&found))
        return mistake("feedgrab", where + "cannot read --cookies " + quoted(name) + ": " + *fault);
    const CookieLookup &lookup = std::get<CookieLookup>(found);
    if (!lookup.value && lookup.expired_at)
        return mistake("feedgrab", source + " holds the did cookie for " + host + ", but it expired on " +
                                       utc_day(*lookup.expired_at) + ": visit " + host +
                                       " in the browser and export its cookies again");
    if (!lookup.value)
        return mistake("feedgrab", source + " holds no did cookie for " + host);
    return checked_device_id(word_from_system(*lookup.value), source + ": ");
}

// The did cookie that a browser's profile holds for the service's host (--cookies-from-browser).
std::variant<std::string, Finished> device_id_of_browser(const QString &profile_source, const std::string &origin,
                                                         const std::string &where)
{
    const std::string source = where + "--cookies-from-browser " + quoted(profile_source) + ": ";
    const QByteArray home = qgetenv("HOME");
    auto found = browser_cookie(system_bytes(profile_source), origin + "/graphql", "did",
                                home.isEmpty() ? std::filesystem::path() : path_of_bytes(home.toStdString()));
    if (const auto *why = std::get_if<std::string>(&found))
        return mistake("feedgrab", source + *why);
    const BrowserCookie &cookie = std::get<BrowserCookie>(found);
    const std::string host = QUrl(QString::fromStdString(origin)).host().toStdString();
    const std::string browser = system_bytes(profile_source.section(QLatin1Char(':'), 0, 0).toLower());
    if (!cookie.lookup.value && cookie.lookup.expired_at)
        return mistake("feedgrab", source + "the profile " + cookie.profile + " holds the did cookie for " + host +
                                       ", but it expired on " + utc_day(*cookie.lookup.expired_at) + ": visit " + host +
                                       " in " + browser + " with that profile, then try again");
    if (!cookie.lookup.value)
        return mistake("feedgrab", source + "the profile " + cookie.profile + " holds no did cookie for " + host +
                                       ": visit " + host + " in " + browser + " with that profile, then try again");
    return checked_device_id(word_from_system(*cookie.lookup.value), source + "the profile " + cookie.profile + ": ");
}

// The options that give the did cookie, of which one at most is given.
struct DidSources {
    QCommandLineOption did;
    QCommandLineOption did_file;
    QCommandLineOption cookies;
    QCommandLineOption browser;
};

// The did cookie's value from --did, --did-file, --cookies, --cookies-from-browser (one of them, from the
// command line or the config file) or else OMBRIVA_DID.
std::variant<std::string, Finished> device_id(const QCommandLineParser &parser, const ConfigOrigins &origins,
                                              const DidSources &sources, const std::string &origin)
{
    const auto &[did, did_file, cookies, browser] = sources;
    if (static_cast<int>(parser.isSet(did)) + static_cast<int>(parser.isSet(did_file)) +
            static_cast<int>(parser.isSet(cookies)) + static_cast<int>(parser.isSet(browser)) >
        1)
        return mistake("feedgrab", "give one of --did, --did-file, --cookies and --cookies-from-browser");
    if (parser.isSet(did_file))
        return device_id_of_file(parser.value(did_file), origins.where(did_file));
    if (parser.isSet(cookies))
        return device_id_of_cookies(parser.value(cookies), origin, origins.where(cookies));
    if (parser.isSet(browser))
        return device_id_of_browser(parser.value(browser), origin, origins.where(browser));
    if (parser.isSet(did)) {
        if (const std::string where = origins.where(did); !where.empty())
            return checked_device_id(parser.value(did), where);
        // Not shown either: a terminal's scrollback or a log keeps what a message says.
        if (parser.value(did).trimmed().isEmpty())
            return mistake("feedgrab", "--did DEVICE_ID is empty");
        if (const std::optional<std::string> fault = cookie_value_fault(parser.value(did)))
            return mistake("feedgrab", "--did DEVICE_ID " + *fault);
        return parser.value(did).toStdString();
    }
    if (qEnvironmentVariableIsSet(DID_VARIABLE))
        return checked_device_id(word_from_system(qgetenv(DID_VARIABLE).toStdString()),
                                 std::string(DID_VARIABLE) + ": ");
    return mistake("feedgrab", "missing the did cookie: --did DEVICE_ID, --did-file FILE, --cookies FILE, "
                               "--cookies-from-browser BROWSER or " +
                                   std::string(DID_VARIABLE));
}

// A --batch file is read this much at a time.
constexpr std::size_t BATCH_READ_BYTES = std::size_t{64} * 1024;

// The bytes of a --batch file, "-" being stdin; nothing when it cannot be read, with why.
std::optional<std::string> read_batch(const QString &name, std::string &why)
{
    std::ifstream file;
    std::istream *in = &std::cin;
    // "-" is always stdin, so a file of that name has to be given as "./-".
    if (name != QLatin1String("-")) {
        file.open(path_of_bytes(system_bytes(name)), std::ios::binary);
        if (!file) {
            why = std::generic_category().message(errno);
            return std::nullopt;
        }
        in = &file;
    }
    std::string bytes;
    std::array<char, BATCH_READ_BYTES> piece{};
    // Goes on until one piece crosses the limit, which is enough to know that the input is too
    // long; memory stays within the limit plus one piece even for an endless stdin. The last piece
    // is usually short: read() then sets the fail bit, but gcount still tells how many bytes to
    // keep.
    while (bytes.size() <= MAX_BATCH_BYTES && in->read(piece.data(), piece.size()).gcount() > 0)
        bytes.append(piece.data(), static_cast<std::size_t>(in->gcount()));
    // Tested apart from the end of input, which sets eof and fail but not bad. Without this, a
    // read error half way would pass for a short but complete list.
    if (in->bad()) {
        why = std::generic_category().message(errno);
        return std::nullopt;
    }
    if (bytes.size() > MAX_BATCH_BYTES) {
        why = "it is longer than " + std::to_string(MAX_BATCH_BYTES >> 20) + " MiB";
        return std::nullopt;
    }
    return bytes;
}

// A UTC day of --date-after or --date-before, or a mistake that names the option.
std::variant<std::chrono::sys_days, Finished> option_day(const OptionValue &value)
{
    const QString text = value.text();
    if (const std::optional<std::chrono::sys_days> day = feedgrab::read_day(text.toStdString());
        day && text.isSimpleText())
        return *day;
    return value.mistake("--" + value.option.names().constLast().toStdString() + " " + quoted(text) +
                         " is not a day of the calendar: give YYYY-MM-DD or YYYYMMDD");
}

// The group of the options that give the did cookie.
constexpr std::string_view DID_SOURCES = "did cookie";

const char *const FEEDGRAB_NOTE = "Several profiles are handled one after the other, with the same --did; the\n"
                                  "lines of each video come in feed order whatever N of --jobs. With several\n"
                                  "profiles a table ends the run (profile, author folder, saved, skipped, failed,\n"
                                  "result), and the exit status is the worst of theirs: 3 over 1 over 101 over 0.\n"
                                  "The service's refusal of the did cookie holds for them all: the profiles after\n"
                                  "it are not asked, and their result is 'not tried: cookie refused'.\n"
                                  "\n"
                                  "With --break-on-existing, a profile whose walk meets a video already saved\n"
                                  "ends there with the line '<ID> is already saved: the walk of <PROFILE_ID>\n"
                                  "ends', and its result in the table is 'up to date', which means too that none of\n"
                                  "its videos is pending. With --archive, the table has the columns 'retried' (the\n"
                                  "profile's failed videos of earlier runs tried again) and 'still failing' (those\n"
                                  "of them that failed again), as the end event has retried, still_failing,\n"
                                  "pending (its failed videos left) and gone (those its feed no longer shows).\n"
                                  "\n"
                                  "A profile's feed runs newest first: with --date-after, its walk ends at the\n"
                                  "first entry posted before that day ('<ID> was posted on <DAY>, before <DAY>:\n"
                                  "the walk of <PROFILE_ID> ends'), and its result is 'past date-after'; an\n"
                                  "entry outside the days is skipped with a line that says so. Its pinned\n"
                                  "video, which the feed shows first whatever its date, ends no walk (nor with\n"
                                  "--break-on-existing). --max-downloads N counts the videos saved over every\n"
                                  "profile: once N are in, the run ends ('max downloads' in the table), with\n"
                                  "the exit status 101 when nothing failed. --simulate counts the videos that\n"
                                  "would be saved as saved.\n"
                                  "\n"
                                  "--exec runs its COMMAND after each saved video (and its info file), in feed\n"
                                  "order, one at a time, without a shell: the words are split once (double quotes\n"
                                  "keep blanks in a word, three of them are one kept), '{}' inside a word becomes\n"
                                  "the video's path (the path is the last word when no word holds '{}'; the first\n"
                                  "word, the program, may not hold it). Its output goes to stderr. A hook that\n"
                                  "fails, or runs past --exec-timeout and is killed with its process group, is a\n"
                                  "warning line on stderr (even with -q) and counts under 'hooks failed' in the\n"
                                  "table; the video stays saved, and the exit status is not changed by it. A\n"
                                  "stop kills a hook that runs.\n"
                                  "\n"
                                  "The did cookie comes from one of --did, --did-file, --cookies and\n"
                                  "--cookies-from-browser (two are a mistake), or else from OMBRIVA_DID in the\n"
                                  "environment. The [feedgrab] section of the config file may set the options\n"
                                  "above but --batch, --help, --version, --config and --no-config, one\n"
                                  "'option = value' a line ('skip-existing' alone for a flag); the command line's\n"
                                  "options replace its values, and any of --did, --did-file, --cookies and\n"
                                  "--cookies-from-browser there replaces the config file's cookie.\n"
                                  "\n"
                                  "Without --proxy, libcurl takes the proxy from the environment: https_proxy (or\n"
                                  "HTTPS_PROXY) for https:// addresses, http_proxy for http:// ones, ALL_PROXY for\n"
                                  "both, and NO_PROXY for the hosts asked directly. --proxy serves the service's\n"
                                  "pages and the videos alike.";

// The profile IDs of the words, then those of each --batch file in turn, each once; a note for each taken from
// an address.
std::optional<Finished> read_profiles(const QCommandLineParser &parser, const QCommandLineOption &batch,
                                      const std::string &service_host, FeedgrabOptions &options)
{
    std::vector<std::string> &profile_ids = options.profile_ids;
    std::set<std::string> seen;
    const auto add_profile = [&](const std::string &id) {
        if (seen.insert(id).second)
            profile_ids.push_back(id);
    };
    for (const QString &word : parser.positionalArguments()) {
        if (word.trimmed().isEmpty())
            return mistake("feedgrab", "PROFILE_ID is empty");
        if (auto finished = text_mistake(word, "PROFILE_ID"))
            return *finished;
        const std::string bytes = system_bytes(word);
        auto profile = profile_of_word(bytes, service_host);
        if (const auto *why = std::get_if<std::string>(&profile))
            return mistake("feedgrab", *why);
        const ProfileWord &named = std::get<ProfileWord>(profile);
        if (named.from_address)
            options.notes.push_back("ombriva feedgrab: " + profile_address_note(named, bytes));
        add_profile(named.id);
    }
    // Every --batch given, in order.
    const QStringList batches = parser.values(batch);
    for (const QString &name : batches) {
        if (name.isEmpty())
            return mistake("feedgrab", "--batch needs a FILE");
        std::string why;
        const std::optional<std::string> text = read_batch(name, why);
        if (!text)
            return mistake("feedgrab", "cannot read --batch " + quoted(name) + ": " + why);
        auto listed = batch_profiles(*text, quoted(name), service_host, options.notes);
        if (auto *finished = std::get_if<Finished>(&listed))
            return *finished;
        for (const std::string &id : std::get<std::vector<std::string>>(listed))
            add_profile(id);
    }
    if (profile_ids.empty())
        return mistake("feedgrab", batches.isEmpty()     ? std::string("missing PROFILE_ID")
                                   : batches.size() == 1 ? "--batch " + quoted(batches.front()) + " names no profile"
                                                         : std::string("no --batch names a profile"));
    return std::nullopt;
}

} // namespace

std::variant<std::vector<std::string>, Finished> batch_profiles(const std::string &text, const std::string &name,
                                                                const std::string &service_host,
                                                                std::vector<std::string> &notes)
{
    std::vector<std::string> ids;
    std::size_t number = 0;
    // Some editors begin a UTF-8 file with a byte-order mark, which is no part of the first ID.
    const std::string_view mark = "\xEF\xBB\xBF";
    const std::size_t start = std::string_view(text).starts_with(mark) ? mark.size() : 0;
    for (std::size_t from = start; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line(text.data() + from, end - from);
        from = end + 1;
        ++number;
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + " of " + name;
        if (auto finished = text_mistake(word_from_system(line), where))
            return *finished;
        auto profile = profile_of_word(line, service_host);
        if (const auto *why = std::get_if<std::string>(&profile))
            return mistake("feedgrab", where + ": " + *why);
        const ProfileWord &named = std::get<ProfileWord>(profile);
        if (named.from_address)
            notes.push_back("ombriva feedgrab: " + where + ": " + profile_address_note(named, line));
        ids.push_back(named.id);
    }
    return ids;
}

Command feedgrab_command(FeedgrabOptions &options)
{
    feedgrab::DownloadOptions &download = options.download;
    return {
        .name = "feedgrab",
        .description = QStringLiteral(
            "Saves every video of each profile under DIR/Downloads/<author>/ (or where -o puts it), as \"Get "
            "Profile\" then \"Download\" do, one profile after the other."),
        .arguments = {{.name = QStringLiteral("PROFILE_ID"),
                       .help = QStringLiteral("The ID of a profile, or the address of its page "
                                              "(https://www.kuaishou.com/profile/<ID>); give as many as you like."),
                       .syntax = QStringLiteral("[PROFILE_ID...]")}},
        .options =
            {
                // The profiles and the did cookie are read by parse_feedgrab, before the options' reads.
                {
                    .names = {QStringLiteral("did")},
                    .value_name = QStringLiteral("DEVICE_ID"),
                    .help = QStringLiteral(
                        "The value of the service's did cookie, taken from a browser (seen by ps and kept in the "
                        "shell's history: --did-file, --cookies or OMBRIVA_DID keep it out of sight)."),
                    .group = DID_SOURCES,
                    .needed = true,
                },
                {
                    .names = {QStringLiteral("did-file")},
                    .value_name = QStringLiteral("FILE"),
                    .help = QStringLiteral("Take the did cookie's value from the first line of FILE (at most %1 KiB).")
                                .arg(MAX_DID_FILE_BYTES >> 10),
                    .group = DID_SOURCES,
                },
                {
                    .names = {QStringLiteral("cookies")},
                    .value_name = QStringLiteral("FILE"),
                    .help = QStringLiteral(
                                "Take the did cookie for the service's host from FILE, a cookie file in the Netscape "
                                "format that browsers' cookie exporters write (at most %1 MiB).")
                                .arg(MAX_COOKIE_FILE_BYTES >> 20),
                    .group = DID_SOURCES,
                },
                {
                    .names = {QStringLiteral("cookies-from-browser")},
                    .value_name = QStringLiteral("BROWSER[:PROFILE]"),
                    .help = QStringLiteral(
                                "Take the did cookie for the service's host from a browser's profile: firefox (the "
                                "default profile of its profiles.ini) or firefox:PROFILE (a profile's name, or its "
                                "folder). Its cookies.sqlite (at most %1 MiB) is read from a copy, as Firefox keeps "
                                "it locked. Chromium, Chrome, Brave, Edge, Opera and Vivaldi seal their cookies with "
                                "the desktop's keyring: export a cookie file from them for --cookies instead.")
                                .arg(MAX_COOKIE_DATABASE_BYTES >> 20),
                    .group = DID_SOURCES,
                },
                {
                    .names = {QStringLiteral("batch")},
                    .value_name = QStringLiteral("FILE"),
                    .help = QStringLiteral(
                        "The profiles of FILE too, after those given as words: one ID or profile address a line, "
                        "blank lines and lines that start with # left out ('-': stdin)."),
                    .settable = false,
                },
                {
                    .names = {QStringLiteral("dir")},
                    .value_name = QStringLiteral("DIR"),
                    .help = QStringLiteral(
                        "The folder that holds Downloads/, made when it is missing (default: the working directory)."),
                    .read = [&download](const OptionValue &value) -> std::optional<Finished> {
                        const QString text = value.text();
                        if (text.isEmpty())
                            return value.mistake("--dir needs a DIR");
                        std::error_code ignored;
                        // A missing folder is made with the first video saved, as Downloads/ is.
                        download.working_dir = std::filesystem::absolute(path_of_bytes(system_bytes(text)), ignored);
                        if (std::filesystem::exists(download.working_dir, ignored) &&
                            !std::filesystem::is_directory(download.working_dir, ignored))
                            return value.mistake("--dir " + quoted(text) + " is not a folder");
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("o"), QStringLiteral("output")},
                    .value_name = QStringLiteral("TEMPLATE"),
                    .help = QStringLiteral(
                                "Where each video goes below DIR (default: %1), from its entry's fields: {author}, "
                                "{num} (its place in the feed, three digits at least), {caption}, {id}, {date} (of "
                                "its timestamp, YYYY-MM-DD in UTC), {likes} and {views}, each cleaned of separators "
                                "and control characters; '/' between folders, '{{' and '}}' for braces. A folder "
                                "names only {author}, {date} and {id}; a name's text up to its {caption} is cut to "
                                "%2 characters. Its info, cover and kept part lie beside it. A second video of the "
                                "run that the template gives the same name fails, and the first stays; without "
                                "{id}, no file already there is replaced.")
                                .arg(QString::fromUtf8(feedgrab::DEFAULT_NAME_TEMPLATE.data(),
                                                       static_cast<qsizetype>(feedgrab::DEFAULT_NAME_TEMPLATE.size())))
                                .arg(feedgrab::CAPTION_PREFIX_CODE_POINTS),
                    .read = [&download](const OptionValue &value) -> std::optional<Finished> {
                        auto parsed = feedgrab::NameTemplate::parse(system_bytes(value.text()));
                        if (const auto *why = std::get_if<std::string>(&parsed))
                            return value.mistake("--output " + quoted(value.text()) + ": " + *why);
                        download.output =
                            std::make_shared<feedgrab::VideoNames>(std::get<feedgrab::NameTemplate>(std::move(parsed)));
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("jobs")},
                    .value_name = QStringLiteral("N"),
                    .help = QStringLiteral(
                                "Fetch up to N videos at once (1 to %1, default: %2); a job with nothing else to do "
                                "fetches a piece of a long video under way.")
                                .arg(feedgrab::MAX_JOBS)
                                .arg(DEFAULT_JOBS),
                    .read =
                        [&download](const OptionValue &value) {
                            return store(option_number(value.parser, value.option, 1, feedgrab::MAX_JOBS, value.where),
                                         download.jobs);
                        },
                },
                {
                    .names = {QStringLiteral("retries")},
                    .value_name = QStringLiteral("N"),
                    .help = QStringLiteral(
                                "Try a video again up to N times after a connection that fails, is cut or stalls, or "
                                "a 408, 429, 500, 502, 503 or 504, from the bytes already received, each retry a line "
                                "on stderr (0 to %1, default: %2).")
                                .arg(MAX_RETRIES)
                                .arg(DEFAULT_RETRIES),
                    .read =
                        [&download](const OptionValue &value) {
                            return store(option_number(value.parser, value.option, 0, MAX_RETRIES, value.where),
                                         download.retry.retries);
                        },
                },
                {
                    .names = {QStringLiteral("write-info")},
                    .help = QStringLiteral("Beside each saved video, save its feed entry as the service sent it, in "
                                           "<video name>.json; none for a video that failed."),
                    .read = set_flag(download.write_info),
                },
                {
                    .names = {QStringLiteral("write-cover")},
                    .help = QStringLiteral(
                                "Beside each saved video, save its entry's cover image (coverUrl) as <video "
                                "name>.jpg, whole or not at all (at most %1 MiB); a cover that cannot be saved is a "
                                "warning on stderr, and its video stays saved.")
                                .arg(feedgrab::MAX_COVER_BYTES >> 20),
                    .read = set_flag(download.write_cover),
                },
                {
                    .names = {QStringLiteral("no-mtime")},
                    .help = QStringLiteral(
                        "Give a saved video, its info and its cover the time of the download as their modification "
                        "time. Without it they take their entry's timestamp, the time it was posted."),
                    .read = set_flag(download.file_dates, false),
                },
                {
                    .names = {QStringLiteral("skip-existing")},
                    .help = QStringLiteral("Fetch no entry whose video (the same ID) is already in its folder."),
                    .read = set_flag(download.skip_existing),
                },
                {
                    .names = {QStringLiteral("no-resume")},
                    .help = QStringLiteral(
                        "Take every video from its first byte, and leave no part of a video that a stop cuts off. "
                        "Without it, a stopped or killed run leaves the part it had as <video ID>.resume.part with "
                        "<video ID>.resume.part.json beside it in the author's folder, and the next run goes on from "
                        "there while the server still has the same version of the video (the same strong ETag or "
                        "Last-Modified)."),
                    .read = set_flag(download.resume, false),
                },
                {
                    .names = {QStringLiteral("archive")},
                    .value_name = QStringLiteral("FILE"),
                    .help = QStringLiteral(
                                "Record the ID of each saved video in FILE, one a line (made by the first one, at "
                                "most %1 MiB; several runs may share it), and fetch no entry whose ID FILE holds. The "
                                "videos that fail are kept in FILE.pending beside it, with their profile, and tried "
                                "again by the next runs until one saves them or their feed no longer shows them.")
                                .arg(feedgrab::MAX_ARCHIVE_BYTES >> 20),
                    .read = [&download](const OptionValue &value) -> std::optional<Finished> {
                        const QString name = value.text();
                        if (name.isEmpty())
                            return value.mistake("--archive needs a FILE");
                        feedgrab::DownloadArchive::Opened opened =
                            feedgrab::DownloadArchive::open(path_of_bytes(system_bytes(name)));
                        if (!opened.outcome.done())
                            return value.mistake("cannot use --archive " + quoted(name) + ": " +
                                                 opened.outcome.reason());
                        download.archive = std::move(opened.archive);
                        const std::filesystem::path pending = feedgrab::pending_path(download.archive->path());
                        feedgrab::PendingFailures::Opened list = feedgrab::PendingFailures::open(pending);
                        if (!list.outcome.done())
                            return value.mistake("cannot use --archive " + quoted(name) +
                                                 ": its list of failed videos " +
                                                 quoted(QString::fromStdString(feedgrab::utf8_text(pending))) + ": " +
                                                 list.outcome.reason());
                        download.pending = std::move(list.list);
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("break-on-existing")},
                    .help = QStringLiteral(
                        "End a profile's walk at the first entry whose video is already in its folder or in the "
                        "--archive FILE: nothing after it is fetched, and no further page asked for (implies "
                        "--skip-existing). While the profile has failed videos in FILE.pending, the walk goes on "
                        "past the videos already saved until it has met them all (or the feed's end), and ends at "
                        "the next one."),
                    .read =
                        [&download](const OptionValue &) {
                            download.break_on_existing = true;
                            download.skip_existing = true;
                            return std::optional<Finished>();
                        },
                },
                {
                    .names = {QStringLiteral("date-after")},
                    .value_name = QStringLiteral("DATE"),
                    .help = QStringLiteral(
                        "Fetch only entries posted on DATE (a UTC day, YYYY-MM-DD or YYYYMMDD) or later; a "
                        "profile's walk ends at the first entry posted before it, its pinned video left out."),
                    .read =
                        [&download](const OptionValue &value) { return store(option_day(value), download.date_after); },
                },
                {
                    .names = {QStringLiteral("date-before")},
                    .value_name = QStringLiteral("DATE"),
                    .help = QStringLiteral(
                        "Fetch only entries posted on DATE (a UTC day, YYYY-MM-DD or YYYYMMDD) or earlier. An entry "
                        "without a date that reads is fetched whatever the days."),
                    .read = [&download](
                                const OptionValue &value) { return store(option_day(value), download.date_before); },
                },
                {
                    .names = {QStringLiteral("max-downloads")},
                    .value_name = QStringLiteral("N"),
                    .help = QStringLiteral(
                                "End the run once N videos are saved, over all its profiles (1 to %1), with the exit "
                                "status %2 when nothing failed; skipped and failed entries do not count.")
                                .arg(MAX_DOWNLOADS_LIMIT)
                                .arg(EXIT_MAX_DOWNLOADS),
                    .read =
                        [&download](const OptionValue &value) {
                            return store(option_number(value.parser, value.option, 1, MAX_DOWNLOADS_LIMIT, value.where),
                                         download.max_downloads);
                        },
                },
                {
                    .names = {QStringLiteral("s"), QStringLiteral("simulate")},
                    .help = QStringLiteral(
                        "Walk every page and tell what would be saved ('Would be saved as PATH', or with --json a "
                        "would_save event with the path), as the dates, --max-downloads, --archive and "
                        "--skip-existing decide it; fetch no video and write nothing (no folder, file, part, "
                        "archive line or hook)."),
                    .read = set_flag(download.simulate),
                },
                {
                    .names = {QStringLiteral("exec")},
                    .value_name = QStringLiteral("COMMAND"),
                    .help = QStringLiteral(
                        "After each saved video, run COMMAND with '{}' replaced by the video's path, without a "
                        "shell (see below)."),
                    .read = [&options](const OptionValue &value) -> std::optional<Finished> {
                        auto words = exec_words(value.text());
                        if (const auto *why = std::get_if<std::string>(&words))
                            return value.mistake("--exec " + quoted(value.text()) + " " + *why);
                        options.exec_words = std::get<std::vector<std::string>>(std::move(words));
                        return std::nullopt;
                    },
                },
                {
                    .names = {QStringLiteral("exec-timeout")},
                    .value_name = QStringLiteral("SECONDS"),
                    .help = QStringLiteral("Kill an --exec command, and its process group, that runs past SECONDS "
                                           "(default: no limit)."),
                    .read =
                        [&options](const OptionValue &value) {
                            return store(timeout_value(value.parser, value.option, value.command, value.where),
                                         options.exec_timeout);
                        },
                },
                timeout_option(feedgrab::DEFAULT_REQUEST_TIMEOUT, options.service.request_timeout),
                proxy_option(options.service.client_options.proxy),
                sleep_requests_option(download.request_gap),
                limit_rate_option(options.limit_rate),
                {
                    .names = {QStringLiteral("json")},
                    .help = QStringLiteral(
                        "Print on stdout one JSON object a line for each event of the run, and nothing else: "
                        "profile, page, entry, saved, skipped, failed, cover_failed, retry, would_save (--simulate), "
                        "hook (--exec), end (of a profile, with its counts) "
                        "and a last summary with the exit status. Errors and warnings still go to stderr; no "
                        "progress line, no table."),
                    .read = set_flag(options.json),
                },
                quiet_option(
                    QStringLiteral(
                        "Print errors only: no log lines on stdout, no retry lines, no progress line, no table."),
                    options.quiet),
            },
        .note = FEEDGRAB_NOTE,
    };
}

Parsed<FeedgrabOptions> parse_feedgrab(const QStringList &args, std::string *note)
{
    FeedgrabOptions options;
    const Command command = feedgrab_command(options);
    QCommandLineParser parser;
    ConfigOrigins origins;
    if (auto finished = parse_words(parser, command, args, origins))
        return *finished;
    if (note != nullptr)
        *note = origins.note;

    options.service.origin = environment_or("OMBRIVA_FEEDGRAB_ORIGIN", options.service.origin);
    const std::string service_host = QUrl(QString::fromStdString(options.service.origin)).host().toStdString();
    if (auto finished = read_profiles(parser, table_option(command, u"batch"), service_host, options))
        return *finished;
    auto cookie = device_id(parser, origins,
                            {table_option(command, u"did"), table_option(command, u"did-file"),
                             table_option(command, u"cookies"), table_option(command, u"cookies-from-browser")},
                            options.service.origin);
    if (auto *finished = std::get_if<Finished>(&cookie))
        return *finished;
    options.device_id = std::get<std::string>(cookie);

    std::error_code ignored;
    options.download.working_dir = std::filesystem::current_path(ignored);
    if (auto finished = read_options(parser, command, origins))
        return *finished;
    if (options.download.skip_existing && options.download.output &&
        !options.download.output->name_template().names_id())
        return mistake("feedgrab", origins.where(table_option(command, u"output")) + "--output " +
                                       quoted(word_from_system(options.download.output->name_template().text())) +
                                       " names no {id}, which --skip-existing and --break-on-existing find a saved "
                                       "video by");
    if (options.download.date_after && options.download.date_before &&
        *options.download.date_after > *options.download.date_before)
        return mistake("feedgrab", "--date-after " + feedgrab::day_text(*options.download.date_after) +
                                       " comes after --date-before " +
                                       feedgrab::day_text(*options.download.date_before) + ": no day is left");
    if (parser.isSet(table_option(command, u"exec-timeout")) && options.exec_words.empty())
        return mistake("feedgrab", "--exec-timeout needs --exec");
    options.service.client_options.ca_file = environment_or("OMBRIVA_CA_FILE", "");
    return options;
}

int worst_status(int a, int b)
{
    const auto rank = [](int status) {
        return status == EXIT_SERVICE_UNREAD ? 3 : status == EXIT_FAILED ? 2 : status == EXIT_MAX_DOWNLOADS ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

namespace {

// The results of the table (and of the end events) that a refused did cookie gives.
constexpr const char *REFUSED = "refused";
constexpr const char *NOT_TRIED = "not tried: cookie refused";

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
    return outcome.end == End::BudgetSpent ? EXIT_MAX_DOWNLOADS : EXIT_OK;
}

// The service refused the did cookie, at the lookup or at a later page, and no fault came first.
bool refused(const feedgrab::ProfileOutcome &outcome)
{
    return !outcome.faulted && (outcome.lookup.refusal || (outcome.download && outcome.download->refusal));
}

// The row's folder and result from how its profile's run ended; its exit status.
int profile_result(ProfileRow &row, const feedgrab::ProfileOutcome &outcome, const std::string &folder)
{
    if (outcome.lookup.end == feedgrab::RunOutcome::End::Completed)
        row.folder = folder;
    // A fault that a video fetched ahead met leaves the download unasked.
    if (outcome.faulted) {
        row.result = "failed";
        return EXIT_FAILED;
    }
    if (!outcome.download) {
        row.result = "unread";
        return EXIT_SERVICE_UNREAD;
    }
    const int status = exit_status(*outcome.download);
    using End = feedgrab::RunOutcome::End;
    const End end = outcome.download->end;
    // Up to date: nothing new, and nothing pending.
    const bool up_to_date = end == End::UpToDate && (!outcome.pending || outcome.pending->pending == 0);
    const char *done = up_to_date ? "up to date" : end == End::PastDateAfter ? "past date-after" : "done";
    row.result = status == EXIT_OK              ? done
                 : status == EXIT_MAX_DOWNLOADS ? "max downloads"
                 : status == EXIT_FAILED        ? "failed"
                                                : "unread";
    return status;
}

// A line of the run's log: its event on stdout with --json, which then has the events alone; its ordinary
// text on stdout otherwise, its warnings and errors on stderr, a service out of reach told once.
void print_line(const feedgrab::LoggedLine &line, bool json, Console &console, ConnectionFaults &faults)
{
    if (json && !line.event.is_null())
        console.record(event_line(line.event, line.profile, line.at));
    // A line there for its event alone says nothing.
    if (line.text.empty() && !line.event.is_null())
        return;
    const std::optional<std::string> shown = faults.shown(line.text);
    if (!shown)
        return;
    if (line.kind == feedgrab::LineKind::Step) {
        if (!json)
            console.message(*shown, line.at);
    } else if (line.kind == feedgrab::LineKind::Retry) {
        console.stamped_warning(*shown, line.at);
    } else {
        console.stamped_error(*shown, line.at);
    }
}

// The profiles after the one whose request the service refused, listed as not tried, with one line that says
// so: the service refuses the cookie, not the profile.
void list_untried(const FeedgrabOptions &options, std::size_t refused_at, Console &console,
                  std::vector<ProfileRow> &rows, const std::function<void(const ProfileRow &)> &end_row)
{
    console.stamped_error("The service refused the did cookie: the profiles after " + options.profile_ids[refused_at] +
                              " are not asked",
                          std::chrono::system_clock::now());
    const auto count = static_cast<int>(options.profile_ids.size());
    for (std::size_t i = refused_at + 1; i < options.profile_ids.size(); ++i) {
        ProfileRow untried{.profile = options.profile_ids[i], .result = NOT_TRIED};
        if (options.download.pending)
            untried.pending = PendingCells{};
        const ProfileRow &row = rows.emplace_back(std::move(untried));
        if (options.json)
            console.record(event_line(feedgrab::profile_event(row.profile, static_cast<int>(i) + 1, count), row.profile,
                                      std::chrono::system_clock::now()));
        end_row(row);
    }
}

// The --exec command after a saved video's line (on the log's thread: in feed order, one at a time), told as
// a warning when it did not end well, and as an event with --json; hooks_failed counts those that failed.
void run_exec_hook(const FeedgrabOptions &options, const feedgrab::LoggedLine &line, Console &console,
                   int stop_descriptor, std::atomic<int> &hooks_failed)
{
    if (options.exec_words.empty() || !line.event.is_object() || line.event.value("event", std::string()) != "saved")
        return;
    const std::string path = line.event.value("path", std::string());
    const int entry = line.event.value("entry", 0);
    console.end_progress();
    const HookResult hook = run_hook(hook_words(options.exec_words, path), options.exec_timeout, stop_descriptor);
    using End = HookResult::End;
    const char *result = hook.end == End::Done       ? "done"
                         : hook.end == End::Failed   ? "failed"
                         : hook.end == End::TimedOut ? "timeout"
                         : hook.end == End::Stopped  ? "stopped"
                                                     : "not_started";
    if (options.json)
        console.record(
            event_line(hook_event(entry, path, result, hook.why), line.profile, std::chrono::system_clock::now()));
    if (hook.end == End::Done)
        return;
    if (hook.end != End::Stopped)
        ++hooks_failed;
    // Shown with --quiet too: unlike a retry, nothing makes up for it later.
    console.stamped_error("The --exec command for " + path + " " +
                              (hook.end == End::Stopped ? std::string("was ended by the stop")
                                                        : "failed (" + hook.why + "); the video stays saved"),
                          std::chrono::system_clock::now());
}

// Where the run's news goes: each line to the console, from the log's own thread, so that a slow stdout
// holds up only the printing, then the --exec command of a saved video; each video's progress to the progress
// line; the author's folder to folder.
feedgrab::RunSinks console_sinks(const FeedgrabOptions &options, Console &console, VideoProgressLine &progress_line,
                                 ConnectionFaults &faults, std::string &folder, const FeedgrabSeams &seams,
                                 const std::function<void(const feedgrab::LoggedLine &)> &after_line)
{
    return {
        .lines =
            [&options, &console, &faults, after_line](const feedgrab::LoggedLine &line) {
                print_line(line, options.json, console, faults);
                after_line(line);
            },
        .video_progress =
            [&options, &progress_line](const feedgrab::VideoProgress &video) {
                if (!options.json)
                    progress_line.update(video.entry, video.received, video.total, video.fetch);
            },
        .entry_ended =
            [&progress_line](const feedgrab::EntryEnded &ended) { progress_line.ended(ended.result, ended.fetch); },
        .lookup_ended =
            [&folder](const feedgrab::LookupEnded &ended) { folder = ended.author_folder.value_or(std::string()); },
        .wait_before_request = seams.wait_before_request,
    };
}

// The service's config of the run: one budget for every job's videos, which the walk keeps off the
// service's pages.
feedgrab::ServiceConfig run_config(const FeedgrabOptions &options, const FeedgrabSeams &seams)
{
    feedgrab::ServiceConfig config = options.service;
    if (options.limit_rate > 0)
        config.client_options.rate_limit = std::make_shared<http::RateLimit>(options.limit_rate, seams.rate_clock);
    return config;
}

} // namespace

int run_feedgrab(const FeedgrabOptions &options, Console &console, Stop &stop, const FeedgrabSeams &seams)
{
    console.hide(run_secrets(options.service.client_options.proxy, options.device_id));
    if (!options.quiet)
        for (const std::string &note : options.notes)
            console.error(note);
    VideoProgressLine progress_line(console);
    ConnectionFaults faults(masked_proxy(options.service.client_options.proxy));
    std::string folder; // the author's, as the lookup of the profile found it
    // A stop ends every transfer and wait of the run at once, and so does a fault that ends the run.
    const auto run_stop = std::make_shared<feedgrab::StopSource>(
        feedgrab::StopSource::Inputs{.cancel_descriptor = stop.wake_descriptor()});
    const Stop::Action on_stop(stop, [&run_stop] { run_stop->request(feedgrab::StopWhy::User); });
    std::atomic<int> hooks_failed{0}; // of the profile under way
    const auto after_line = [&](const feedgrab::LoggedLine &line) {
        run_exec_hook(options, line, console, stop.wake_descriptor(), hooks_failed);
    };
    feedgrab::Downloader downloader(run_config(options, seams), options.download,
                                    console_sinks(options, console, progress_line, faults, folder, seams, after_line),
                                    run_stop);

    const auto count = static_cast<int>(options.profile_ids.size());
    std::vector<ProfileRow> rows;
    // The end event of a row, once its result is known, after its profile's lines.
    const auto end_row = [&](const ProfileRow &row) {
        if (!options.json)
            return;
        console.record(event_line(end_event(row), row.profile, std::chrono::system_clock::now()));
    };
    int status = EXIT_OK;
    // The profile whose request the service refused: the run ends there.
    std::optional<std::size_t> refused_at;
    for (std::size_t i = 0; i < options.profile_ids.size() && !stop.requested(); ++i) {
        const std::string &profile_id = options.profile_ids[i];
        ProfileRow &row = rows.emplace_back();
        row.profile = profile_id;
        progress_line.restart();
        faults.restart();
        folder.clear();
        hooks_failed = 0;
        const feedgrab::ProfileOutcome outcome =
            downloader.run_profile({profile_id, options.device_id, static_cast<int>(i) + 1, count});
        // The lines are out before the progress line goes: one drawn while a line was printed comes after it.
        console.end_progress();
        if (outcome.download) {
            row.folder = folder;
            row.saved = outcome.download->saved;
            row.skipped = outcome.download->skipped;
            row.failed = outcome.download->failed;
        }
        if (outcome.pending) {
            PendingCells &cells = row.pending.emplace();
            cells.retried = outcome.pending->retried;
            cells.still_failing = outcome.pending->still_failing;
            cells.pending = outcome.pending->pending;
            for (const feedgrab::PendingFailure &gone : outcome.pending->gone)
                cells.gone.push_back(gone.video_id);
        }
        if (!options.exec_words.empty())
            row.hooks_failed = hooks_failed.load();
        if (stop.requested())
            break;
        status = worst_status(status, profile_result(row, outcome, folder));
        // A fault that no entry could get past ends the run: nothing more is asked.
        if (outcome.faulted) {
            end_row(row);
            break;
        }
        // The service refuses the cookie, not the profile: asking for the next ones would only be refused again.
        if (refused(outcome)) {
            row.result = REFUSED;
            end_row(row);
            refused_at = i;
            break;
        }
        end_row(row);
        // Once --max-downloads is reached, no other profile is asked.
        if (outcome.download && outcome.download->end == feedgrab::RunOutcome::End::BudgetSpent)
            break;
    }
    if (stop.requested() && !rows.empty() && rows.back().result.empty()) {
        rows.back().result = "stopped";
        end_row(rows.back());
    }
    if (refused_at && !stop.requested() && *refused_at + 1 < options.profile_ids.size()) {
        list_untried(options, *refused_at, console, rows, end_row);
        status = worst_status(status, EXIT_SERVICE_UNREAD);
    }
    if (count > 1 && !options.json)
        print_table(console, rows);
    if (options.json)
        console.record(event_line(summary_event(stop.requested() ? signal_exit_status(stop.signal()) : status),
                                  std::nullopt, std::chrono::system_clock::now()));
    if (stop.requested())
        return signal_exit_status(stop.signal());
    return console.checked(status, "ombriva feedgrab");
}

} // namespace ombriva
