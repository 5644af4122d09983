/*
 * Builds the roff source of a section 1 manual page by appending to one string, from the name and
 * synopsis through the help's sections and the commands to the extra parts and the references. The
 * helpers that take the page expect it to be at the start of a line and leave it there, because a
 * roff request counts only at that place. Running text goes through roff_text, which escapes it
 * and guards its first character; pieces placed inside a line need escaped alone.
 */
#include "manual_page.h"

namespace help_pages {

namespace {

// ASCII only and independent of the locale. The bytes of other letters in UTF-8 are not word
// characters here.
bool is_word_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A minus that starts a word begins an option ("--skip-existing"), whose hyphens are all minus signs; other
// hyphens ("re-run") stay hyphens.
std::string escaped(std::string_view text)
{
    std::string out;
    // In "--skip-existing" the first minus starts a word and sets this, and it holds through
    // letters, digits, minuses and underscores, so all three minuses are escaped. In "re-run" the
    // minus follows a letter and stays a hyphen. Any other character, such as a blank or "=", ends
    // the option.
    bool in_option = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool starts_word = i == 0 || !is_word_character(text[i - 1]);
        if (c == '-' && starts_word && !in_option)
            in_option = true;
        else if (c != '-' && c != '_' && !is_word_character(c))
            in_option = false;
        // A bare backslash would start a roff escape; \e prints one instead.
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && in_option)
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through whole.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// "-o, --output <FILE>" as bold names and an italic value.
std::string term_line(std::string_view term)
{
    std::string out;
    std::size_t i = 0;
    while (i < term.size()) {
        // Stops at a comma or a blank, whichever comes first, and copies it to the output below.
        // Between the comma and the blank of ", " lies an empty word, which adds nothing. "-o,
        // --output <FILE>" becomes "\fB\-o\fR, \fB\-\-output\fR \fIFILE\fR".
        const std::size_t end = term.find_first_of(", ", i);
        const std::string_view word = term.substr(i, end == std::string_view::npos ? end : end - i);
        if (word.size() > 2 && word.front() == '<' && word.back() == '>')
            out += "\\fI" + escaped(word.substr(1, word.size() - 2)) + "\\fR";
        else if (!word.empty() && word.front() == '-')
            out += "\\fB" + escaped(word) + "\\fR";
        else
            out += escaped(word);
        if (end == std::string_view::npos)
            break;
        out += term[end];
        i = end + 1;
    }
    return out;
}

void paragraph(std::string &page, const std::vector<std::string> &lines)
{
    // No lines, no .PP either. Otherwise roff fills the lines into one paragraph, whatever their
    // breaks were.
    if (lines.empty())
        return;
    page += ".PP\n";
    for (const std::string &line : lines)
        page += roff_text(line) + "\n";
}

void entries(std::string &page, const HelpSection &section)
{
    // .TP takes the single line after it as the tag and what follows as the indented text, so the
    // term has to stay on one line.
    for (const HelpEntry &entry : section.entries)
        page += ".TP\n" + term_line(entry.term) + "\n" + roff_text(entry.text) + "\n";
}

// The synopsis of a usage line: its first `name_words` words (the program, the command) in bold, the rest as it is.
void synopsis(std::string &page, std::string_view usage, std::size_t name_words)
{
    std::size_t end = 0;
    // With two name words "ombriva rollcall [options]" gives 7, then 16, and the first 16
    // characters are bold. A usage with fewer words ends at npos and is bold as a whole; the loop
    // must stop there, since npos + 1 is 0 and the search would start over.
    for (std::size_t n = 0; n < name_words && end != std::string_view::npos; ++n)
        end = usage.find(' ', n == 0 ? 0 : end + 1);
    page += ".B " + escaped(usage.substr(0, end)) + "\n";
    if (end != std::string_view::npos && end + 1 < usage.size())
        page += roff_text(usage.substr(end + 1)) + "\n";
}

// The page's one-line summary: the first line of the description, without its full stop, the first letter in
// lower case unless the word is an acronym.
std::string summary(const HelpText &help)
{
    if (help.description.empty())
        return {};
    std::string line = help.description.front();
    if (!line.empty() && line.back() == '.')
        line.pop_back();
    // The second letter decides: "Writes" becomes "writes", while "PDF" and the "A" of "A list"
    // stay.
    if (line.size() > 1 && line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z')
        line[0] = static_cast<char>(line[0] - 'A' + 'a');
    return line;
}

void part(std::string &page, const ManualPart &part)
{
    // A title with a blank is quoted so that it reaches .SH as one argument.
    const bool spaced = part.title.find(' ') != std::string::npos;
    page += spaced ? ".SH \"" : ".SH ";
    page += escaped(part.title);
    page += spaced ? "\"\n" : "\n";
    for (const ManualBlock &block : part.blocks) {
        switch (block.kind) {
        case ManualBlock::Kind::Text:
            paragraph(page, block.lines);
            break;
        case ManualBlock::Kind::Example:
            // .nf stops the filling of lines, so an example keeps its own breaks, and .RS indents
            // it. Both are undone in reverse order after the last line, or the rest of the page
            // would stay that way.
            page += ".PP\n.RS 4\n.nf\n";
            for (const std::string &line : block.lines)
                page += roff_text(line) + "\n";
            page += ".fi\n.RE\n";
            break;
        case ManualBlock::Kind::Entry:
            page += ".TP\n";
            // term_line does not guard its first character, so a term such as ".config" gets the
            // \& here; without it roff would read the term as a request.
            if (block.term.starts_with('.') || block.term.starts_with('\''))
                page += "\\&";
            page += term_line(block.term) + "\n";
            for (const std::string &line : block.lines)
                page += roff_text(line) + "\n";
            break;
        }
    }
}

} // namespace

// A line that starts with a dot or an apostrophe is a request to roff and would not be printed;
// the \& before it prints nothing and prevents that. Only the front of the text is looked at, so
// each line has to be passed by itself.
std::string roff_text(std::string_view text)
{
    std::string out = escaped(text);
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string manual_page(const ManualSource &source)
{
    const HelpText &help = source.help;
    std::string page;
    page += ".\\\" Made from the output of '" + source.program + " --help' and of '" + source.program +
            " COMMAND --help' at build time.\n";
    page += ".TH " + upper(source.program) + " 1 \"" + source.date + "\" \"" + escaped(source.version) +
            "\" \"User Commands\"\n";
    // The escaped minus between name and summary is the form that the tools indexing manual pages
    // look for.
    page += ".SH NAME\n" + escaped(source.program) + " \\- " + roff_text(summary(help)) + "\n";

    page += ".SH SYNOPSIS\n";
    synopsis(page, help.usage, 1);
    for (const auto &[name, command_help] : source.commands) {
        // Without the break, roff would run the usage lines of the commands together.
        page += ".br\n";
        synopsis(page, command_help.usage, 2);
    }

    page += ".SH DESCRIPTION\n";
    for (std::size_t i = 0; i < help.description.size(); ++i)
        page += roff_text(help.description[i]) + "\n";
    for (const std::vector<std::string> &note : help.notes)
        paragraph(page, note);

    for (const HelpSection &section : help.sections) {
        // When no command help was gathered, the section is kept and listed like any other.
        if (section.title == "Commands" && !source.commands.empty())
            continue; // each command has a part of its own below
        page += ".SH " + upper(section.title) + "\n";
        entries(page, section);
    }

    if (!source.commands.empty()) {
        page += ".SH COMMANDS\n";
        for (const auto &[name, command_help] : source.commands) {
            page += ".SS " + escaped(name) + "\n";
            synopsis(page, command_help.usage, 2);
            if (!command_help.description.empty())
                paragraph(page, command_help.description);
            for (const HelpSection &section : command_help.sections) {
                // parse_help took the colon off the heading, so it is put back here.
                page += ".PP\n.B " + roff_text(section.title) + ":\n";
                entries(page, section);
            }
            for (const std::vector<std::string> &note : command_help.notes)
                paragraph(page, note);
        }
    }

    for (const ManualPart &extra : source.parts)
        part(page, extra);

    if (!source.see_also.empty()) {
        page += ".SH \"SEE ALSO\"\n";
        // .BR sets its arguments in bold and roman by turns and joins them without a blank, so the
        // name is bold and "(1)" is not. Every reference but the last is followed by a comma.
        for (std::size_t i = 0; i < source.see_also.size(); ++i)
            page += ".BR " + escaped(source.see_also[i]) + " (1)" + (i + 1 < source.see_also.size() ? "," : "") + "\n";
    }
    return page;
}

} // namespace help_pages
