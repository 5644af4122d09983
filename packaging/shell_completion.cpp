/*
 * Writes three shell scripts as strings, one each for bash, zsh and fish, from the same
 * description of a program's commands and options. Each public function lays out its script from
 * top to bottom, and the helpers append to that string or return a quoted piece of it, so the
 * order of the calls is the order of the script. What an option's value completes to is decided by
 * `value_kind`, which each shell's helper maps to its own syntax. Help texts are quoted for their
 * shell, but program, command and most option names go in bare, so they must be plain shell words.
 */
#include "shell_completion.h"

namespace help_pages {

namespace {

constexpr const char *MADE_FROM = "made from '%p --help' and '%p COMMAND --help' at build time.";

std::string made_from(const std::string &program)
{
    std::string line = MADE_FROM;
    // Replaces each "%p" in turn, so both commands named in the line show the program's name.
    for (std::size_t at = line.find("%p"); at != std::string::npos; at = line.find("%p", at))
        line.replace(at, 2, program);
    return line;
}

// Text inside single quotes of a POSIX shell: a quote ends the string, is written escaped, and starts it again.
std::string sh_quoted(const std::string &text)
{
    // For example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// An empty list gives an empty string, which as a word list for `compgen -W` offers nothing.
std::string joined(const std::vector<std::string> &words, const char *separator = " ")
{
    std::string out;
    for (const std::string &word : words) {
        if (!out.empty())
            out += separator;
        out += word;
    }
    return out;
}

std::vector<std::string> all_names(const std::vector<HelpOption> &options)
{
    std::vector<std::string> names;
    for (const HelpOption &option : options)
        names.insert(names.end(), option.names.begin(), option.names.end());
    return names;
}

// A shell function's name cannot hold every character a program's name can, so anything but an
// ASCII letter or digit becomes an underscore: "my-tool" gives "_my_tool".
std::string function_name(const std::string &program)
{
    std::string name = "_" + program;
    for (char &c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    }
    return name;
}

// ---- bash

void bash_values(std::string &script, const std::vector<HelpOption> &options, const char *indent)
{
    // With no option that takes a value, no `case` is written at all.
    bool any = false;
    for (const HelpOption &option : options)
        any = any || !option.value.empty();
    if (!any)
        return;
    script += std::string(indent) + "case $prev in\n";
    for (const HelpOption &option : options) {
        if (option.value.empty())
            continue;
        // All spellings of an option share one branch, such as "-o|--output)".
        script += std::string(indent) + joined(option.names, "|") + ")\n";
        const std::string body = std::string(indent) + "    ";
        switch (value_kind(option)) {
        case ValueKind::Folder:
            // `compopt` makes bash treat the offers as file names, quoting spaces for instance. It
            // fails when the function is called outside a running completion, hence the discarded
            // error. `mapfile -t` keeps each line as one offer, so a name with a space is not
            // split.
            script += body + "compopt -o filenames 2>/dev/null\n";
            script += body + "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n";
            break;
        case ValueKind::File:
            script += body + "compopt -o filenames 2>/dev/null\n";
            script += body + "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
            break;
        case ValueKind::Words:
            script += body + "mapfile -t COMPREPLY < <(compgen -W " + sh_quoted(joined(value_words(option))) +
                      " -- \"$cur\")\n";
            break;
        // Free text gets an empty branch, which still returns and so offers nothing.
        case ValueKind::None:
            break;
        }
        // The return keeps a value that starts with a minus from reaching the option list that
        // `bash_completion` writes after this `case`.
        script += body + "return 0\n" + body + ";;\n";
    }
    script += std::string(indent) + "esac\n";
}

// ---- zsh

// Text inside the brackets of an _arguments entry; `colons` too for its message and a _describe name.
std::string zsh_escaped(const std::string &text, bool colons)
{
    // An unescaped "]" would end the description early and a colon would end the field it stands
    // in; the backslash is escaped since it is the escape itself.
    std::string out;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == '\\' || (colons && c == ':'))
            out += '\\';
        out += c;
    }
    return out;
}

std::string zsh_action(const HelpOption &option)
{
    switch (value_kind(option)) {
    case ValueKind::Folder:
        return "_files -/";
    case ValueKind::File:
        return "_files";
    case ValueKind::Words:
        return std::string("(").append(joined(value_words(option))).append(")");
    case ValueKind::None:
        break;
    }
    // A single space as the action tells `_arguments` to show the message but offer no matches.
    return " ";
}

void zsh_entries(std::string &script, const std::vector<HelpOption> &options, const std::string &indent)
{
    for (const HelpOption &option : options) {
        for (const std::string &name : option.names) {
            std::string entry = name;
            // With "+" the value may follow a short option in the same word or the next; with "="
            // it follows a long option after an equals sign or as the next word. An option -o,
            // --out with the value FILE and the text "write here" gives '-o+[write
            // here]:FILE:_files' and '--out=[write here]:FILE:_files'.
            if (!option.value.empty())
                entry += name.size() == 2 ? "+" : "=";
            entry.append("[").append(zsh_escaped(option.text, false)).append("]");
            if (!option.value.empty())
                entry.append(":").append(zsh_escaped(option.value, true)).append(":").append(zsh_action(option));
            // Each entry ends in a line continuation, so the caller must write one more argument
            // after them.
            script += indent + sh_quoted(entry) + " \\\n";
        }
    }
}

// ---- fish

std::string fish_quoted(const std::string &text)
{
    // Inside fish's single quotes a backslash escapes a quote or another backslash, so the string
    // need not be closed and reopened as in `sh_quoted`.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

void fish_options(std::string &script, const std::string &program, const std::string &condition,
                  const std::vector<HelpOption> &options)
{
    for (const HelpOption &option : options) {
        std::string line = "complete -c " + program + " -n " + fish_quoted(condition);
        for (const std::string &name : option.names) {
            // fish wants names without their dashes: --dir becomes "-l dir", -o becomes "-s o",
            // and a long name with one dash, such as -help, becomes "-o help".
            if (name.size() > 2 && name.compare(0, 2, "--") == 0)
                line += " -l " + name.substr(2);
            else if (name.size() == 2)
                line += " -s " + name.substr(1);
            else
                line += " -o " + name.substr(1);
        }
        if (!option.value.empty()) {
            switch (value_kind(option)) {
            case ValueKind::Folder:
                line += " -x -a '(__fish_complete_directories)'";
                break;
            case ValueKind::File:
                // `-F` brings back file names, which `fish_completion` turns off for the whole
                // program. The `-x` of the other kinds requires a value and keeps files out.
                line += " -r -F";
                break;
            case ValueKind::Words:
                line += " -x -a " + fish_quoted(joined(value_words(option)));
                break;
            case ValueKind::None:
                line += " -x";
                break;
            }
        }
        script += line + " -d " + fish_quoted(option.text) + "\n";
    }
}

} // namespace

std::string bash_completion(const CompletionSource &source)
{
    std::vector<std::string> first_words;
    for (const CompletedCommand &command : source.commands)
        first_words.push_back(command.name);
    const std::vector<std::string> program_names = all_names(source.options);
    first_words.insert(first_words.end(), program_names.begin(), program_names.end());

    const std::string function = function_name(source.program);
    std::string script = "# bash completion for " + source.program + ", " + made_from(source.program) + "\n";
    script += function + "()\n{\n";
    script += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    script += "    COMPREPLY=()\n";
    // The first word after the program is a command or one of the program's own options; later
    // words depend on the command in COMP_WORDS[1].
    script += "    if ((COMP_CWORD == 1)); then\n";
    script += "        mapfile -t COMPREPLY < <(compgen -W " + sh_quoted(joined(first_words)) + " -- \"$cur\")\n";
    script += "        return 0\n    fi\n";
    script += "    case ${COMP_WORDS[1]} in\n";
    for (const CompletedCommand &command : source.commands) {
        script += "    " + command.name + ")\n";
        // Values come before options, because the word after an option that takes a value must be
        // completed as that value.
        bash_values(script, command.options, "        ");
        script += "        if [[ $cur == -* ]]; then\n";
        script += "            mapfile -t COMPREPLY < <(compgen -W " + sh_quoted(joined(all_names(command.options))) +
                  " -- \"$cur\")\n";
        script += "        fi\n        ;;\n";
    }
    script += "    esac\n    return 0\n}\n";
    script += "complete -F " + function + " " + source.program + "\n";
    return script;
}

std::string zsh_completion(const CompletionSource &source)
{
    const std::string function = function_name(source.program);
    // `compinit` looks for the #compdef tag on the first line of the file, so nothing may come
    // before it.
    std::string script = "#compdef " + source.program + "\n";
    script += "# zsh completion for " + source.program + ", " + made_from(source.program) + "\n\n";
    script += function + "() {\n";
    script += "    local curcontext=$curcontext state line\n";
    script += "    local -a commands\n";
    script += "    commands=(\n";
    // `_describe` splits each element at its first unescaped colon, so the name's colons are
    // escaped and those of the text are left alone.
    for (const CompletedCommand &command : source.commands)
        script += "        " + sh_quoted(zsh_escaped(command.name, true) + ":" + command.text) + "\n";
    script += "    )\n";
    script += "    _arguments -C \\\n";
    zsh_entries(script, source.options, "        ");
    script += "        '1: :->command' \\\n";
    // The two colons after the star narrow `words` to the arguments without the program, so
    // $words[1] below is the command. `_arguments` succeeds when it has added matches itself, and
    // then there is no state to handle.
    script += "        '*:: :->argument' && return\n";
    script += "    case $state in\n";
    script += "    command)\n";
    script += "        _describe -t commands " + sh_quoted(source.program + " command") + " commands\n";
    script += "        ;;\n";
    script += "    argument)\n";
    script += "        case $words[1] in\n";
    for (const CompletedCommand &command : source.commands) {
        script += "        " + command.name + ")\n";
        script += "            _arguments \\\n";
        zsh_entries(script, command.options, "                ");
        // Accepts further arguments without offering any, and having no backslash it ends the
        // `_arguments` call that `zsh_entries` left open.
        script += "                '*: :'\n";
        script += "            ;;\n";
    }
    script += "        esac\n";
    script += "        ;;\n";
    script += "    esac\n";
    script += "}\n\n";
    // The first call of an autoloaded function runs this whole file, which only defines the
    // function; this line then calls it, so the first completion works too.
    script += function + " \"$@\"\n";
    return script;
}

std::string fish_completion(const CompletionSource &source)
{
    const std::string &program = source.program;
    std::string script = "# fish completion for " + program + ", " + made_from(program) + "\n";
    // Turns off file names for the program, so they appear only where an option asks for them.
    script += "complete -c " + program + " -f\n";
    for (const CompletedCommand &command : source.commands) {
        script += "complete -c " + program + " -n __fish_use_subcommand -a " + command.name + " -d " +
                  fish_quoted(command.text) + "\n";
    }
    // The condition holds until a command is given, so the program's own options are offered only
    // before one.
    fish_options(script, program, "__fish_use_subcommand", source.options);
    for (const CompletedCommand &command : source.commands)
        fish_options(script, program, "__fish_seen_subcommand_from " + command.name, command.options);
    return script;
}

} // namespace help_pages
