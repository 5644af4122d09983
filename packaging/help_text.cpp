/*
 * Splits the text of a --help into usage, description, titled sections and free paragraphs, and
 * reads options and commands out of the result. parse_help works on views of the caller's text,
 * gathers the lines between blank ones into blocks and copies what it keeps into strings, so its
 * result does not depend on that text. options_of and commands_of then look up their section by
 * its exact title, and value_kind and value_words interpret the value name that options_of found.
 */
#include "help_text.h"

#include <stdexcept>

namespace help_pages {

namespace {

// The lines are views into text, which has to outlive them. A line end at the very end adds no
// empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only blanks count, not tabs. A line of nothing but blanks gives its full length, which is_blank
// relies on.
std::size_t indent_of(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

bool is_blank(std::string_view line)
{
    return indent_of(line) == line.size();
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    // Without this return, substr would be given npos as its start and throw.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Adds nothing when more is blank, so the text never gains a doubled or trailing blank at a join.
void append_words(std::string &text, std::string_view more)
{
    more = trimmed(more);
    if (more.empty())
        return;
    if (!text.empty())
        text += ' ';
    text += more;
}

// A heading is an unindented line that ends in a colon and holds no other colon ("Options:").
bool is_heading(std::string_view line)
{
    return !line.empty() && line.front() != ' ' && line.back() == ':' && line.find(':') == line.size() - 1;
}

// The entries of the lines below a heading: an entry starts two blanks in; its term ends at the first run of
// two blanks; deeper lines carry its text on.
std::vector<HelpEntry> entries_of(const std::vector<std::string_view> &lines)
{
    std::vector<HelpEntry> entries;
    for (const std::string_view line : lines) {
        // The first line starts an entry whatever its indent, as back() below needs one to exist.
        // After that any indent other than two carries the last entry on.
        if (indent_of(line) == 2 || entries.empty()) {
            const std::string_view body = trimmed(line);
            // In "-o, --output <FILE>  Write there" the gap is at 19: the 19 characters before it
            // are the term, the rest the text. Without a gap the whole line is the term, and its
            // text comes from the lines that follow.
            const std::size_t gap = body.find("  ");
            HelpEntry entry{std::string(body.substr(0, gap)), {}};
            if (gap != std::string_view::npos)
                append_words(entry.text, body.substr(gap));
            entries.push_back(std::move(entry));
        } else {
            append_words(entries.back().text, line);
        }
    }
    return entries;
}

// Returns at least one part: a text without the separator comes back whole, and "a||b" split at
// "|" has an empty part in the middle. The separator must not be empty, since it would be found at
// 0 again and again.
std::vector<std::string> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + separator.size());
    }
}

} // namespace

HelpText parse_help(std::string_view text)
{
    const std::vector<std::string_view> lines = split_lines(text);
    constexpr std::string_view USAGE = "Usage: ";
    if (lines.empty() || lines.front().substr(0, USAGE.size()) != USAGE)
        throw std::runtime_error("the help does not begin with a \"Usage: \" line");

    HelpText help;
    help.usage = trimmed(lines.front().substr(USAGE.size()));
    // The description is the lines from the second up to the first blank one; it stays empty when
    // the second is blank.
    std::size_t i = 1;
    for (; i < lines.size() && !is_blank(lines[i]); ++i)
        help.description.emplace_back(trimmed(lines[i]));

    while (i < lines.size()) {
        if (is_blank(lines[i])) {
            ++i;
            continue;
        }
        std::vector<std::string_view> block;
        // The line at i is not blank here, so the block gets at least one line. That makes front()
        // valid below and moves the outer loop on.
        for (; i < lines.size() && !is_blank(lines[i]); ++i)
            block.push_back(lines[i]);
        // A heading counts only with an indented line right below it. A lone "Note:" or one above
        // unindented text stays a free paragraph, and a blank line ends the section.
        if (is_heading(block.front()) && block.size() > 1 && indent_of(block[1]) > 0) {
            // The view points into the help text, not into block, so it outlives the erase.
            const std::string_view heading = block.front();
            block.erase(block.begin());
            help.sections.push_back({std::string(heading.substr(0, heading.size() - 1)), entries_of(block)});
        } else {
            std::vector<std::string> paragraph;
            paragraph.reserve(block.size());
            for (const std::string_view line : block)
                paragraph.emplace_back(trimmed(line));
            help.notes.push_back(std::move(paragraph));
        }
    }
    return help;
}

// The match is exact, and the first of several equal titles wins. The pointer leads into
// help.sections and is valid only as long as they are.
const HelpSection *find_section(const HelpText &help, std::string_view title)
{
    for (const HelpSection &section : help.sections) {
        if (section.title == title)
            return &section;
    }
    return nullptr;
}

std::vector<HelpOption> options_of(const HelpText &help)
{
    std::vector<HelpOption> options;
    const HelpSection *section = find_section(help, "Options");
    if (section == nullptr)
        return options;
    for (const HelpEntry &entry : section->entries) {
        HelpOption option;
        std::string_view names = entry.term;
        // Qt puts the value's name last, in angle brackets: "-o, --output <FILE>".
        const std::size_t value_at = names.find(" <");
        if (value_at != std::string_view::npos && names.back() == '>') {
            // For "-o, --output <FILE>" the blank is at 12 and the size is 19, so this takes 19 -
            // 12 - 3 = 4 characters from 14: "FILE". The names left are "-o, --output".
            option.value = names.substr(value_at + 2, names.size() - value_at - 3);
            names = names.substr(0, value_at);
        }
        for (std::string &name : split(names, ", ")) {
            // Drops words that do not begin with a minus, and a minus alone. An entry left with no
            // name is no option and is skipped below.
            if (name.size() > 1 && name.front() == '-')
                option.names.push_back(std::move(name));
        }
        option.text = entry.text;
        if (!option.names.empty())
            options.push_back(std::move(option));
    }
    return options;
}

std::vector<HelpCommand> commands_of(const HelpText &help)
{
    std::vector<HelpCommand> commands;
    const HelpSection *section = find_section(help, "Commands");
    if (section == nullptr)
        return commands;
    for (const HelpEntry &entry : section->entries) {
        // The term may show arguments after the name: "rollcall [options]" gives "rollcall". A
        // term of one word is taken whole.
        const std::string name = entry.term.substr(0, entry.term.find(' '));
        if (!name.empty() && name.front() != '-')
            commands.push_back({name, entry.text});
    }
    return commands;
}

// The names are compared exactly, so "DIR|FILE" is a list of words. An option with some other
// value name gives None just like one without a value; only option.value tells these apart.
ValueKind value_kind(const HelpOption &option)
{
    if (option.value.empty())
        return ValueKind::None;
    if (option.value == "DIR")
        return ValueKind::Folder;
    if (option.value == "FILE")
        return ValueKind::File;
    if (option.value.find('|') != std::string::npos)
        return ValueKind::Words;
    return ValueKind::None;
}

std::vector<std::string> value_words(const HelpOption &option)
{
    // Without this check split would give back a name such as "FILE" as if it were a word to
    // offer.
    if (value_kind(option) != ValueKind::Words)
        return {};
    return split(option.value, "|");
}

} // namespace help_pages
