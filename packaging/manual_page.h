#pragma once

// A manual page in roff (man(7)) made from a program's help and the help of each of its commands.

#include "packaging/help_text.h"
#include "packaging/manual_parts.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace help_pages {

struct ManualSource {
    std::string program;                                    // "ombriva"
    std::string version;                                    // "ombriva 0.1.0", the footer's source
    std::string date;                                       // YYYY-MM-DD
    HelpText help;                                          // the program's own --help
    std::vector<std::pair<std::string, HelpText>> commands; // each command's name and --help
    std::vector<ManualPart> parts;                          // sections beyond the help, before SEE ALSO
    std::vector<std::string> see_also;                      // other pages of section 1
};

std::string manual_page(const ManualSource &source);

// Text safe on a roff line: backslashes spelled \e, a minus that starts a word as \-, and \& before a leading
// dot or apostrophe (which would make the line a request).
std::string roff_text(std::string_view text);

} // namespace help_pages
