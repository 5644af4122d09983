#pragma once

// Reading the command line with Qt's parser: --help (-h) and --version (-V) everywhere, and a
// mistake is one line on stderr and exit status 2. The words are the system's bytes, carried
// through the parser as plain_text.h says.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace ombriva {

// The program's name in messages.
inline constexpr const char *PROGRAM = "ombriva";

// A command line that asks for no run: help, the version, or a mistake.
struct Finished {
    int status = 0;
    std::string out; // for stdout
    std::string err; // for stderr
};

template <typename Options>
using Parsed = std::variant<Options, Finished>;

// "ombriva <command>: <what> (see 'ombriva <command> --help')", exit status 2; what is made
// visible.
Finished mistake(const std::string &command, const std::string &what);

// -h/--help and -V/--version (and the -v of earlier versions, left out of the help), added to a
// parser. Throws std::logic_error when parser has an option of one of those names already.
struct StandardOptions {
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption old_version;
};
StandardOptions add_standard_options(QCommandLineParser &parser);

// What the parser found wrong, as a mistake of command.
Finished parse_mistake(const QCommandLineParser &parser, const std::string &command);

// The bytes of the file at path, at most limit of them; nothing when it cannot be read or is longer,
// with why.
std::optional<std::string> read_small_file(const std::filesystem::path &path, std::size_t limit, std::string &why);

// A mistake unless parser, once parsed, holds exactly one word after the options: the one the
// command's usage calls name. Nothing when there is one.
std::optional<Finished> one_word_mistake(const QCommandLineParser &parser, const std::string &command,
                                         const std::string &name);

// The limit that --timeout (or another option of seconds) gives, or a mistake of command that names the
// option: a number of seconds (a fraction allowed) above 0 and at most MAX_TIMEOUT_SECONDS.
inline constexpr int MAX_TIMEOUT_SECONDS = 86400;
// where (see ConfigOrigins) goes before the mistake.
std::variant<std::chrono::milliseconds, Finished> timeout_value(const QCommandLineParser &parser,
                                                                const QCommandLineOption &option,
                                                                const std::string &command,
                                                                const std::string &where = {});

// The proxy that --proxy gives, or a mistake of command: a URL without control characters whose scheme,
// when it has one, is one that libcurl takes for a proxy (http, https, socks4, socks4a, socks5,
// socks5h; none is http). where (see ConfigOrigins) goes before the mistake.
std::variant<std::string, Finished> proxy_value(const QCommandLineParser &parser, const QCommandLineOption &option,
                                                const std::string &command, const std::string &where = {});
// A proxy's URL as a message shows it: a password in it as "***" ("http://ann:***@proxy.example:3128").
std::string masked_proxy(const std::string &url);

// The path that a file or folder name of the command line names: its bytes as they are (see
// system_bytes), or on Windows its text.
std::filesystem::path path_of_bytes(const std::string &bytes);

// True when text is one or more of the digits 0 to 9 and nothing else (Qt's number readers also take a
// sign and blanks).
bool all_digits(const QString &text);

// The version line: "ombriva <version>".
std::string version_line();

// Text of an environment variable, or fallback when it is unset or empty. The variables that
// move the services are for tests only.
std::string environment_or(const char *name, const std::string &fallback);

} // namespace ombriva
