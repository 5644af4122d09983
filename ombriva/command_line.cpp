#include "command_line.h"

#include "ombriva/console.h"
#include "ombriva/plain_text.h"
#include "ombriva/secret_mask.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace ombriva {

// An empty command makes the line speak for the program alone. What went wrong passes through
// visible_text, since it often quotes words the user typed.
Finished mistake(const std::string &command, const std::string &what)
{
    const std::string name = command.empty() ? std::string(PROGRAM) : std::string(PROGRAM) + " " + command;
    return {EXIT_USAGE, {}, name + ": " + visible_text(what) + " (see '" + name + " --help')\n"};
}

StandardOptions add_standard_options(QCommandLineParser &parser)
{
    StandardOptions options{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                           QStringLiteral("Displays help on commandline options.")),
        QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                           QStringLiteral("Displays version information.")),
        QCommandLineOption(QStringLiteral("v")),
    };
    options.old_version.setFlags(QCommandLineOption::HiddenFromHelp);
    if (!parser.addOptions({options.help, options.version, options.old_version}))
        throw std::logic_error("another option of the command has a name of -h, -V or -v");
    return options;
}

Finished parse_mistake(const QCommandLineParser &parser, const std::string &command)
{
    std::string why = system_bytes(parser.errorText());
    // Qt's texts end in a full stop; the mistake line adds its own tail.
    if (!why.empty() && why.back() == '.')
        why.pop_back();
    return mistake(command, why);
}

// Returns nothing when exactly one word is left, so the caller may then take the first. With "a b"
// the mistake names b, the first word too many.
std::optional<Finished> one_word_mistake(const QCommandLineParser &parser, const std::string &command,
                                         const std::string &name)
{
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return mistake(command, "missing " + name);
    if (words.size() > 1)
        return mistake(command, "unexpected argument " + quoted(words.at(1)));
    return std::nullopt;
}

std::string version_line()
{
    return std::string(PROGRAM) + " " + OMBRIVA_VERSION + "\n";
}

namespace {

// A small file is read this much at a time.
constexpr std::size_t READ_PIECE_BYTES = std::size_t{64} * 1024;

} // namespace

// Returns the whole content, or nothing with the reason in why. An empty file gives an empty
// string, which is not a failure.
std::optional<std::string> read_small_file(const std::filesystem::path &path, std::size_t limit, std::string &why)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::generic_category().message(errno);
        return std::nullopt;
    }
    std::string bytes;
    std::array<char, READ_PIECE_BYTES> piece{};
    // A short last piece makes the read fail, so gcount decides whether bytes came. A file of
    // exactly limit bytes gets one more read, which finds the end or the byte too many. Memory
    // stays within limit plus one piece however long the file is.
    while (bytes.size() <= limit && file.read(piece.data(), piece.size()).gcount() > 0)
        bytes.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    // Reaching the end sets the stream's fail bit too, so bad is tested to tell a real read error
    // from it.
    if (file.bad()) {
        why = std::generic_category().message(errno);
        return std::nullopt;
    }
    if (bytes.size() > limit) {
        // Limits from 1 MiB up are told in MiB, smaller ones in KiB: 65536 >> 10 gives 64 KiB.
        why = limit >= (std::size_t{1} << 20) ? "it is longer than " + std::to_string(limit >> 20) + " MiB"
                                              : "it is longer than " + std::to_string(limit >> 10) + " KiB";
        return std::nullopt;
    }
    return bytes;
}

std::variant<std::chrono::milliseconds, Finished> timeout_value(const QCommandLineParser &parser,
                                                                const QCommandLineOption &option,
                                                                const std::string &command, const std::string &where)
{
    const QString text = parser.value(option);
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})?$"));
    const double seconds = decimal.match(text).hasMatch() ? text.toDouble() : 0.0;
    const auto limit = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    if (limit.count() < 1 || seconds > MAX_TIMEOUT_SECONDS)
        return mistake(command, where + "--" + option.names().constLast().toStdString() + " " + quoted(text) +
                                    " is not a number of seconds above 0 and at most " +
                                    std::to_string(MAX_TIMEOUT_SECONDS));
    return limit;
}

std::string masked_proxy(const std::string &url)
{
    const auto password = proxy_password(url);
    if (!password)
        return url;
    return url.substr(0, password->first) + "***" + url.substr(password->first + password->second);
}

std::variant<std::string, Finished> proxy_value(const QCommandLineParser &parser, const QCommandLineOption &option,
                                                const std::string &command, const std::string &where)
{
    const QString text = parser.value(option);
    if (text.isEmpty())
        return mistake(command, where + "--proxy needs a URL");
    const std::string shown = "'" + visible_text(masked_proxy(system_bytes(text))) + "'";
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return mistake(command, where + "--proxy " + shown + " holds a control character");
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        return mistake(command, where + "--proxy " + shown + " holds a space");
    static const QStringList schemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const std::string not_taken = where + "--proxy " + shown +
                                  " is not a proxy libcurl takes: http://, https://, socks4://, socks4a://, "
                                  "socks5:// or socks5h://";
    const qsizetype scheme_end = text.indexOf(QLatin1String("://"));
    if (scheme_end >= 0) {
        if (!schemes.contains(text.left(scheme_end), Qt::CaseInsensitive))
            return mistake(command, not_taken);
        if (scheme_end + 3 == text.size())
            return mistake(command, where + "--proxy " + shown + " names no host");
    }
    // Read as libcurl reads a proxy, which would refuse it for each request, quoting it whole.
    const std::string bytes = system_bytes(text);
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url)
        throw std::bad_alloc();
    const CURLUcode code =
        curl_url_set(url.get(), CURLUPART_URL, bytes.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (code != CURLUE_OK)
        return mistake(command,
                       where + "--proxy " + shown + " is no URL that libcurl takes: " + curl_url_strerror(code));
    char *scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        const std::unique_ptr<char, decltype(&curl_free)> owned(scheme, curl_free);
        if (!schemes.contains(QString::fromUtf8(scheme), Qt::CaseInsensitive))
            return mistake(command, not_taken);
    }
    return bytes;
}

std::filesystem::path path_of_bytes(const std::string &bytes)
{
#ifdef _WIN32
    // A plain char string would be read in the system's code page on Windows; the u8string marks
    // the bytes as UTF-8.
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return std::filesystem::path(bytes);
#endif
}

// Takes ASCII digits alone, where QChar::isDigit would also accept those of other scripts. An
// empty text is refused.
bool all_digits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string environment_or(const char *name, const std::string &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value.toStdString();
}

} // namespace ombriva
