#pragma once

// Completions of a program's commands and options for bash, zsh and fish, made from its help.

#include "packaging/help_text.h"

#include <string>
#include <vector>

namespace help_pages {

struct CompletedCommand {
    std::string name;
    std::string text;
    std::vector<HelpOption> options;
};

struct CompletionSource {
    std::string program;
    std::vector<HelpOption> options; // the program's own, before a command
    std::vector<CompletedCommand> commands;
};

// For bash-completion's completions folder: defines _<program> and registers it with `complete`.
std::string bash_completion(const CompletionSource &source);
// For a folder of zsh's $fpath, as the file _<program>.
std::string zsh_completion(const CompletionSource &source);
// For fish's vendor_completions.d, as <program>.fish.
std::string fish_completion(const CompletionSource &source);

} // namespace help_pages
