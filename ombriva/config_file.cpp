#include "config_file.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>

namespace ombriva {

namespace {

constexpr std::array<std::string_view, 3> COMMANDS = {"feedgrab", "rollcall", "addrlens"};
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

ConfigReading read_config(std::string_view text, std::string_view command)
{
    ConfigReading reading;
    if (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    std::string_view section;
    int number = 0;
    const auto fault = [&reading, &number](std::string what) {
        reading.fault_line = number;
        reading.fault = std::move(what);
        return reading;
    };
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fault("a section is [feedgrab], [rollcall] or [addrlens]");
            section = trimmed(line.substr(1, line.size() - 2));
            if (std::find(COMMANDS.begin(), COMMANDS.end(), section) == COMMANDS.end())
                return fault("unknown section [" + std::string(section) + "]: [feedgrab], [rollcall] or [addrlens]");
            continue;
        }
        const std::size_t equals = line.find('=');
        ConfigLine entry{.number = number, .name = std::string(trimmed(line.substr(0, equals))), .value = {}};
        if (equals != std::string_view::npos)
            entry.value = std::string(trimmed(line.substr(equals + 1)));
        if (entry.name.empty())
            return fault("an option name is missing before '='");
        if (section.empty())
            reading.common.push_back(std::move(entry));
        else if (section == command)
            reading.lines.push_back(std::move(entry));
    }
    return reading;
}

std::optional<std::filesystem::path> default_config_path()
{
    // The variables' bytes as they are, as for the words of the command line.
    const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
    std::filesystem::path folder(config_home.toStdString());
    if (config_home.isEmpty() || !folder.is_absolute()) {
        const QByteArray home = qgetenv("HOME");
        if (home.isEmpty())
            return std::nullopt;
        folder = std::filesystem::path(home.toStdString()) / ".config";
    }
    return folder / "ombriva" / "config";
}

} // namespace ombriva
