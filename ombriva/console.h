#pragma once

// What the program writes: time-stamped message lines on one stream (stdout), errors and the
// progress line on another (stderr). The progress line is drawn only on a terminal and is
// cleared before any other line so that the two never mix.

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

namespace ombriva {

// Exit statuses shared by the subcommands; a stop by a signal exits with 128 + its number.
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
    // terminal: whether the progress line is drawn on err.
    Console(std::ostream &out, std::ostream &err, bool terminal);

    // "HH:MM:SS message" and a line end on out. From any thread.
    void message(const std::string &text);
    // One line on err.
    void error(const std::string &text);
    // Redraws the progress line, at most ten times a second unless forced.
    void progress(const std::string &text, bool force = false);
    // Removes the progress line, if one is drawn.
    void end_progress();

    bool terminal() const { return m_terminal; }

private:
    void clear_locked();

    std::ostream &m_out;
    std::ostream &m_err;
    const bool m_terminal;
    std::mutex m_mutex;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_last_draw{};
};

// "12.3 MB" style sizes in bytes (1000-based units, as download tools show rates).
std::string byte_text(double bytes);

} // namespace ombriva
