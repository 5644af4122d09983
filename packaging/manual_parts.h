#pragma once

// The sections of a manual page that a program's help does not hold (EXIT STATUS, ENVIRONMENT, FILES,
// EXAMPLES), read from a text file and checked against the help, so that the page cannot name an option, a
// command or an exit status that the program does not have.
//
// The file: "## TITLE" begins a section; "$ " begins an example command line, "- TERM" an entry whose text is
// on the lines below it; any other line is text, and a blank line ends a paragraph or an entry. Lines that
// begin with "# " before the first section are comments.

#include "packaging/help_text.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace help_pages {

struct ManualBlock {
    enum class Kind { Text, Example, Entry };
    Kind kind = Kind::Text;
    std::string term;               // an entry's term
    std::vector<std::string> lines; // the text's or the entry's lines, or the example's command lines
};

struct ManualPart {
    std::string title; // "EXIT STATUS"
    std::vector<ManualBlock> blocks;
};

// Throws std::runtime_error naming the line of a text outside any section, or of an entry without text.
std::vector<ManualPart> parse_manual_parts(std::string_view text);

// What the parts say that the help does not: an option that neither the program nor any command has, an
// example of a command it lacks, an exit status it does not list ("Exit status: 0 done, 1 failed, ..." in a
// note of the program's help) or one it lists that EXIT STATUS leaves out. Empty when they agree.
std::vector<std::string> manual_part_mistakes(const std::vector<ManualPart> &parts, const std::string &program,
                                              const HelpText &help,
                                              const std::vector<std::pair<std::string, HelpText>> &commands);

} // namespace help_pages
