#pragma once

// What the program writes: time-stamped message lines on one stream (stdout), errors, warnings and
// the progress line on another (stderr). Every line is printed with its control characters made
// visible, as it may quote text from the network. The progress line is drawn only on a terminal
// and is cleared before any other line so that the two never mix.

#include "ombriva/secret_mask.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace ombriva {

// Exit statuses shared by the subcommands; a run stopped by a signal returns 128 + its number, and
// the program then ends by that signal.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_SERVICE_UNREAD = 3;

// Local time of day as "HH:MM:SS", 24-hour, as the activity log stamps its lines: now, or at a moment.
std::string time_stamp();
std::string time_stamp(std::chrono::system_clock::time_point at);

// True when standard error is a terminal.
bool stderr_is_terminal();

// How the progress line fits its terminal. columns is asked at each redraw; without escapes (TERM
// dumb or unset) the line is redrawn with a carriage return and cleared with blanks.
struct TerminalShape {
    std::function<int()> columns = [] { return 80; };
    bool escapes = true;
};

// Standard error's terminal: its width from the terminal itself, else COLUMNS, else 80; escapes
// unless TERM is dumb or unset.
TerminalShape stderr_shape();

// text's first count code points (of UTF-8).
std::string first_code_points(const std::string &text, std::size_t count);

class Console {
public:
    // terminal: whether the progress line is drawn on err. quiet: errors only, no messages and no
    // progress line.
    Console(std::ostream &out, std::ostream &err, bool terminal, bool quiet = false, TerminalShape shape = {});

    // "HH:MM:SS message" and a line end on out, unless quiet, stamped with at (a line printed after
    // the moment it was logged keeps that moment). From any thread.
    void message(const std::string &text, std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
    // The text and a line end on out, without a time, unless quiet: a result. From any thread.
    void plain(const std::string &text);
    // The line and a line end on out as it is, written whole and flushed, quiet or not: a record for a
    // program to read (its text must hold no line end). From any thread.
    void record(const std::string &line);
    // "HH:MM:SS message" and a line end on err: an error or a warning of a time-stamped log.
    void stamped_error(const std::string &text,
                       std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
    // As stamped_error, unless quiet: a warning of something the run mends itself.
    void stamped_warning(const std::string &text,
                         std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
    // One line on err.
    void error(const std::string &text);
    // Redraws the progress line, at most ten times a second unless forced; while a line is being
    // written, once that line is out.
    void progress(const std::string &text, bool force = false);
    // Removes the progress line, if one is drawn; waits for no line being written.
    void end_progress();

    // status, once out and err have been flushed; EXIT_FAILED instead of EXIT_OK when something written to
    // out did not reach it, with "<who>: cannot write stdout: <the system's reason>" on err, or the same
    // of err ("cannot write stderr") on out. A stream that was closed from the start fails so.
    int checked(int status, const std::string &who);

    bool terminal() const { return m_terminal; }

    // Every line and progress line printed from now on shows each secret of mask masked. Before any other
    // thread prints.
    void hide(SecretMask mask) { m_secrets = std::move(mask); }

private:
    void clear_locked();
    void write_line_locked(std::ostream &to, const std::string &line);
    void draw_pending_locked(bool force);

    std::ostream &m_out;
    std::ostream &m_err;
    const bool m_terminal;
    const bool m_quiet;
    const TerminalShape m_shape;
    SecretMask m_secrets;
    std::mutex m_mutex;
    std::atomic<bool> m_writing_line{false}; // with m_mutex held
    std::mutex m_pending_mutex;
    std::optional<std::string> m_pending; // the progress line to draw next
    bool m_drawn = false;
    std::size_t m_drawn_length = 0; // in code points, for blanks without escapes
    std::chrono::steady_clock::time_point m_last_draw{};
};

// "12.3 MB" style sizes in bytes (1000-based units, as download tools show rates).
std::string byte_text(double bytes);

} // namespace ombriva
