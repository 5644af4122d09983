#pragma once

// Reading the command line with Qt's conventions (--help, --version), except that a mistake is
// one line on stderr and exit status 2.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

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

// "ombriva <command>: <what> (see 'ombriva <command> --help')", exit status 2.
Finished mistake(const std::string &command, const std::string &what);

// Adds --help and --version to parser, parses args (the words after the command's name) and
// answers --help with usage_line and parser's options, --version with the version, and an
// unknown option or a missing value as a mistake. Nothing when the run goes on.
std::optional<Finished> parse_words(QCommandLineParser &parser, const QStringList &args, const std::string &command,
                                    const std::string &usage_line);

// A mistake unless parser, once parsed, holds exactly one word after the options: the one the
// command's usage calls name. Nothing when there is one.
std::optional<Finished> one_word_mistake(const QCommandLineParser &parser, const std::string &command,
                                         const std::string &name);

// The version line: "ombriva <version>".
std::string version_line();

// Text of an environment variable, or fallback when it is unset or empty. The variables that
// move the services are for tests only.
std::string environment_or(const char *name, const std::string &fallback);

} // namespace ombriva
