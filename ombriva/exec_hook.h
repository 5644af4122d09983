#pragma once

// The command that feedgrab's --exec runs after each saved video: its words split once, as the option is read,
// the video's path put in place of each "{}" inside a word, so that nothing in the path becomes a word of its
// own or a shell's operator. It runs without a shell, in a process group of its own, with its output on
// stderr, and a timeout or a stop ends the whole group.

#include <QString>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace ombriva {

// The words of an --exec COMMAND: blanks separate them, double quotes keep blanks in one (three double
// quotes are one that is kept), as QProcess::splitCommand splits; bytes as the system gives them. A mistake (what is
// wrong) when no word is left, or when the first one, the program, holds "{}".
std::variant<std::vector<std::string>, std::string> exec_words(const QString &command);

// The words that run the hook for the video at path: each "{}" of a word replaced by path, or path as a last
// word when no word holds "{}".
std::vector<std::string> hook_words(const std::vector<std::string> &words, const std::string &path);

struct HookResult {
    enum class End {
        Done,       // ended with status 0
        Failed,     // ended with another status, or by a signal
        TimedOut,   // ran past its time, and its group was killed
        Stopped,    // a stop came while it ran, and its group was killed
        NotStarted, // could not be started
    };
    End end = End::Done;
    std::string why; // "exit status 3", "killed by signal 9", "ran past 2 s", "cannot start: …"; "" when done
};

// Runs words (the first looked up in PATH when it has no '/') with stdin from /dev/null and its stdout and
// stderr on this process's stderr, and waits until it ends, timeout passes (zero: no limit) or stop_descriptor
// (-1: none) turns readable; the last two kill its process group with SIGKILL before it returns.
HookResult run_hook(const std::vector<std::string> &words, std::chrono::milliseconds timeout, int stop_descriptor);

} // namespace ombriva
