#pragma once

// The config file: "[command]" sections whose lines set options of that command, "option = value" or a
// bare "option" for a flag, with "#" comment lines and blank lines. The lines before the first section
// set their options for every command that has them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombriva {

// A config file is a few lines; a longer one is refused.
inline constexpr std::size_t MAX_CONFIG_BYTES = std::size_t{1024} * 1024;

struct ConfigLine {
    int number = 0;   // from 1
    std::string name; // a long option name, without dashes
    std::optional<std::string> value;
};

struct ConfigReading {
    std::vector<ConfigLine> common; // those before the first section, in order
    std::vector<ConfigLine> lines;  // those of the section asked for, in order
    int fault_line = 0;             // the first bad line, 0 when there is none
    std::string fault;

    bool ok() const { return fault_line == 0; }
};

// The lines before text's first section and those of its section [command]. A section that is not one
// of the program's commands or a line without an option name is a fault; whether an option fits is for
// the command to say. Blanks around names and values, a CR before a line feed and a UTF-8 byte order
// mark are left out.
ConfigReading read_config(std::string_view text, std::string_view command);

// $XDG_CONFIG_HOME/ombriva/config, or ~/.config/ombriva/config when that variable is unset, empty or
// not an absolute path; nothing without either.
std::optional<std::filesystem::path> default_config_path();

} // namespace ombriva
