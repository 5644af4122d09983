#pragma once

// A program's --help read back into its parts: the layout of Qt's command-line parser ("Usage: " line,
// description, sections such as "Options:" of two-blank-indented entries, free paragraphs), which the
// hand-written top-level help of ombriva keeps too. The manual page and the shell completions are made from it.

#include <string>
#include <string_view>
#include <vector>

namespace help_pages {

// One entry of a section: "-o, --output <FILE>" and its text, the wrapped lines joined by one blank.
struct HelpEntry {
    std::string term;
    std::string text;
};

// "Options", "Arguments", "Commands", ... (the heading without its colon).
struct HelpSection {
    std::string title;
    std::vector<HelpEntry> entries;
};

struct HelpText {
    std::string usage;                    // the usage line without "Usage: "
    std::vector<std::string> description; // the lines right below it
    std::vector<HelpSection> sections;
    std::vector<std::vector<std::string>> notes; // the other paragraphs, each its lines
};

// Throws std::runtime_error when the text does not begin with a "Usage: " line.
HelpText parse_help(std::string_view text);

// The section titled `title`, or nullptr.
const HelpSection *find_section(const HelpText &help, std::string_view title);

// An entry of "Options": its names ("-o", "--output"), the name of its value ("FILE", or "" when it takes
// none) and its text.
struct HelpOption {
    std::vector<std::string> names;
    std::string value;
    std::string text;
};

std::vector<HelpOption> options_of(const HelpText &help);

// An entry of "Commands": the command's name (the first word of the term) and its text.
struct HelpCommand {
    std::string name;
    std::string text;
};

std::vector<HelpCommand> commands_of(const HelpText &help);

// What a shell offers for an option's value: folders for DIR, files for FILE, the words of "a|b|c", or nothing.
enum class ValueKind { None, Folder, File, Words };

ValueKind value_kind(const HelpOption &option);
// The words of a value "a|b|c"; empty for any other value.
std::vector<std::string> value_words(const HelpOption &option);

} // namespace help_pages
