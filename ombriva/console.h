#pragma once

// What the program writes: time-stamped message lines on one stream (stdout), errors, warnings and
// the progress line on another (stderr). Every line is printed with its control characters made
// visible, as it may quote text from the network. The progress line is drawn only on a terminal
// and is cleared before any other line so that the two never mix.

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

namespace ombriva {

// Exit statuses shared by the subcommands; a run stopped by a signal returns 128 + its number, and
// the program then ends by that signal.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_SERVICE_UNREAD = 3;

// Local time of day as "HH:MM:SS", 24-hour, as the activity log stamps its lines.
std::string time_stamp();

// True when standard error is a terminal.
bool stderr_is_terminal();

class Console {
public:
    // terminal: whether the progress line is drawn on err. quiet: errors only, no messages and no
    // progress line.
    Console(std::ostream &out, std::ostream &err, bool terminal, bool quiet = false);

    // "HH:MM:SS message" and a line end on out, unless quiet. From any thread.
    void message(const std::string &text);
    // The text and a line end on out, without a time, unless quiet: a result. From any thread.
    void plain(const std::string &text);
    // "HH:MM:SS message" and a line end on err: an error or a warning of a time-stamped log.
    void stamped_error(const std::string &text);
    // As stamped_error, unless quiet: a warning of something the run mends itself.
    void stamped_warning(const std::string &text);
    // One line on err.
    void error(const std::string &text);
    // Redraws the progress line, at most ten times a second unless forced.
    void progress(const std::string &text, bool force = false);
    // Removes the progress line, if one is drawn.
    void end_progress();

    // status, once out has been flushed; EXIT_FAILED instead of EXIT_OK when something written to
    // out did not reach it, with "<who>: cannot write stdout: <the system's reason>" on err.
    int checked(int status, const std::string &who);

    bool terminal() const { return m_terminal; }

private:
    void clear_locked();

    std::ostream &m_out;
    std::ostream &m_err;
    const bool m_terminal;
    const bool m_quiet;
    std::mutex m_mutex;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_last_draw{};
};

// "12.3 MB" style sizes in bytes (1000-based units, as download tools show rates).
std::string byte_text(double bytes);

} // namespace ombriva
