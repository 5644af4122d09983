#include "manual_parts.h"

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>

namespace help_pages {

namespace {

// `substr` cuts the count to what the text has, so a text shorter than the prefix compares unequal
// and needs no length check.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The options a text names: a word that starts with one or two minus signs and a letter.
std::set<std::string> options_named(const std::string &text)
{
    // The character before the minus must be the start of the text, white space, an opening
    // parenthesis or a quote, so the hyphen in "well-known" names no option. Group 2 leaves that
    // character out: "(--dir=x" gives "--dir".
    static const std::regex option(R"((^|[\s('"`])(--?[A-Za-z][A-Za-z0-9-]*))");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        names.insert((*it)[2].str());
    return names;
}

// The command lines of an example: its lines, one that ends with a backslash joined to the next.
std::vector<std::string> command_lines(const std::vector<std::string> &lines)
{
    std::vector<std::string> commands;
    bool continued = false;
    for (const std::string &line : lines) {
        if (!continued)
            commands.emplace_back();
        commands.back() += line;
        continued = !line.empty() && line.back() == '\\';
        if (continued)
            commands.back().back() = ' ';
    }
    return commands;
}

// What runs program in a command line: of each of its pieces between '|', ';' and '&', the part from the program's
// name on, where that name is a word of its own (after a blank, a '/' or a '=', as in a crontab line, a unit's
// ExecStart= or a path). The other programs of the line (a shell's set, a filter, a scheduler) are not its.
std::vector<std::string> program_runs(const std::string &line, const std::string &program)
{
    std::vector<std::string> runs;
    // A program's name is a file name of letters, digits, '-' and '_'.
    const std::regex name("(^|[\\s/=])" + program + "(\\s|$)");
    std::size_t from = 0;
    while (from <= line.size()) {
        const std::size_t end = std::min(line.find_first_of("|;&", from), line.size());
        const std::string piece = line.substr(from, end - from);
        std::smatch found;
        if (std::regex_search(piece, found, name))
            runs.push_back(piece.substr(static_cast<std::size_t>(found.position(0) + found.length(1))));
        from = end + 1;
    }
    return runs;
}

// The statuses of "Exit status: 0 done, 1 failed, 2 ... ." in the help's notes.
std::set<std::string> listed_statuses(const HelpText &help)
{
    // Each line gets a space after it, so a list wrapped over two lines still reads as one, and a
    // period that ends the last line is still found as ". ".
    std::string notes;
    for (const std::vector<std::string> &note : help.notes) {
        for (const std::string &line : note)
            notes += line + " ";
    }
    std::set<std::string> statuses;
    const std::size_t start = notes.find("Exit status:");
    if (start == std::string::npos)
        return statuses;
    const std::size_t end = notes.find(". ", start);
    const std::string list = notes.substr(start, end == std::string::npos ? end : end - start);
    // A number counts only after a colon or comma and before a space. "Exit status: 0 done, 1
    // failed after 3 tries. " gives 0 and 1; the 3 follows a word and is passed over.
    static const std::regex status(R"((:|,) ([0-9]+) )");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), status); it != std::sregex_iterator(); ++it)
        statuses.insert((*it)[2].str());
    return statuses;
}

} // namespace

std::vector<ManualPart> parse_manual_parts(std::string_view text)
{
    std::vector<ManualPart> parts;
    bool open = false; // whether a blank line has not yet ended the last block
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Without this, a blank line of a file with CRLF endings would hold "\r" and not count as
        // blank.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string where = "line " + std::to_string(number);
        if (starts_with(line, "## ")) {
            parts.push_back({std::string(line.substr(3)), {}});
            open = false;
            continue;
        }
        // Before the first title only blank lines and "# " comments may stand; after it a "# "
        // line is ordinary text.
        if (parts.empty()) {
            if (line.empty() || starts_with(line, "# "))
                continue;
            throw std::runtime_error(where + " is outside any section (\"## TITLE\")");
        }
        std::vector<ManualBlock> &blocks = parts.back().blocks;
        if (line.empty()) {
            // `open` is true only when the current section has a block, so it must be tested
            // before `blocks.back()`.
            if (open && blocks.back().kind == ManualBlock::Kind::Entry && blocks.back().lines.empty())
                throw std::runtime_error(where + " ends the entry '" + blocks.back().term + "' before its text");
            open = false;
            continue;
        }
        ManualBlock::Kind kind = ManualBlock::Kind::Text;
        if (starts_with(line, "$ "))
            kind = ManualBlock::Kind::Example;
        else if (starts_with(line, "- "))
            kind = ManualBlock::Kind::Entry;
        // Text joins an open paragraph or entry, and an example line joins only an open example;
        // an entry line begins a new block each time. So "- 0" followed by "done" is one entry
        // with the term "0", while two "$ " lines in a row are one example of two commands.
        const bool continues =
            open && (kind == ManualBlock::Kind::Text
                         ? blocks.back().kind != ManualBlock::Kind::Example
                         : kind == ManualBlock::Kind::Example && blocks.back().kind == ManualBlock::Kind::Example);
        if (!continues)
            blocks.push_back({kind, {}, {}});
        if (kind == ManualBlock::Kind::Entry)
            blocks.back().term = line.substr(2);
        else
            blocks.back().lines.emplace_back(kind == ManualBlock::Kind::Example ? line.substr(2) : line);
        open = true;
    }
    // The last entry may have no blank line after it, so the test made at a blank line is repeated
    // at the end of the text.
    if (!parts.empty() && !parts.back().blocks.empty() && parts.back().blocks.back().kind == ManualBlock::Kind::Entry &&
        parts.back().blocks.back().lines.empty())
        throw std::runtime_error("the entry '" + parts.back().blocks.back().term + "' ends the file before its text");
    return parts;
}

std::vector<std::string> manual_part_mistakes(const std::vector<ManualPart> &parts, const std::string &program,
                                              const HelpText &help,
                                              const std::vector<std::pair<std::string, HelpText>> &commands)
{
    std::set<std::string> known;
    std::set<std::string> command_names;
    const auto add_options = [&known](const HelpText &text) {
        for (const HelpOption &option : options_of(text))
            known.insert(option.names.begin(), option.names.end());
    };
    add_options(help);
    for (const auto &[name, command_help] : commands) {
        command_names.insert(name);
        add_options(command_help);
    }

    std::vector<std::string> mistakes;
    for (const ManualPart &part : parts) {
        std::set<std::string> statuses;
        for (const ManualBlock &block : part.blocks) {
            // An example's options are the program's only where it runs; a text's are all the program's.
            std::vector<std::string> texts;
            if (block.kind == ManualBlock::Kind::Example) {
                for (const std::string &line : command_lines(block.lines)) {
                    const std::vector<std::string> runs = program_runs(line, program);
                    texts.insert(texts.end(), runs.begin(), runs.end());
                }
            } else {
                texts.push_back(block.term);
                for (const std::string &line : block.lines)
                    texts.back() += " " + line;
            }
            for (const std::string &text : texts) {
                for (const std::string &name : options_named(text)) {
                    if (known.count(name) == 0)
                        mistakes.push_back(part.title + " names the option " + name + ", which no help holds");
                }
                if (block.kind != ManualBlock::Kind::Example || !starts_with(text, program + " "))
                    continue;
                const std::string rest = text.substr(program.size() + 1);
                const std::string command = rest.substr(0, rest.find(' '));
                if (!command.empty() && !starts_with(command, "-") && command_names.count(command) == 0)
                    mistakes.push_back(part.title + " runs the command '" + command + "', which " + program +
                                       " does not have");
            }
            if (part.title == "EXIT STATUS" && block.kind == ManualBlock::Kind::Entry)
                statuses.insert(block.term);
        }
        if (part.title != "EXIT STATUS")
            continue;
        const std::set<std::string> listed = listed_statuses(help);
        for (const std::string &status : statuses) {
            if (listed.count(status) == 0)
                mistakes.push_back("EXIT STATUS has " + status + ", which the help does not list");
        }
        for (const std::string &status : listed) {
            if (statuses.count(status) == 0)
                mistakes.push_back("EXIT STATUS leaves out " + status + ", which the help lists");
        }
    }
    return mistakes;
}

} // namespace help_pages
