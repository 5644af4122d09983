#include "console.h"

#include "ombriva/output.h"
#include "ombriva/plain_text.h"
#include "timeofday/time_of_day.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace ombriva {

std::string time_stamp()
{
    return timeofday::now().toStdString();
}

std::string time_stamp(std::chrono::system_clock::time_point at)
{
    const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return timeofday::at(static_cast<qint64>(msecs)).toStdString();
}

bool stderr_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

namespace {

int stderr_columns()
{
#ifndef _WIN32
    winsize size{};
    // A terminal may report 0 columns, which counts as unknown and falls through to COLUMNS.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    if (const char *columns = std::getenv("COLUMNS")) {
        const char *end = columns + std::strlen(columns);
        int value = 0;
        const auto [stop, fault] = std::from_chars(columns, end, value);
        // The whole variable has to be a positive number: "120" is taken, "120x" and "0" give 80.
        if (fault == std::errc() && stop == end && value > 0)
            return value;
    }
    return 80;
}

std::size_t code_points(const std::string &text)
{
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the two bytes of "é"
    // (C3 A9) count as one.
    for (const char byte : text)
        count += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U ? 1 : 0;
    return count;
}

} // namespace

TerminalShape stderr_shape()
{
    const char *term = std::getenv("TERM");
    return {stderr_columns, term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0};
}

std::string first_code_points(const std::string &text, std::size_t count)
{
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        // Continuation bytes are passed over before count is tested, so a cut never splits a
        // character: "aéb" with count 2 stops at the b, at byte 3, and gives "aé".
        if ((static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U)
            continue;
        if (count == 0)
            break;
        --count;
    }
    return text.substr(0, at);
}

Console::Console(std::ostream &out, std::ostream &err, bool terminal, bool quiet, TerminalShape shape)
    : m_out(out), m_err(err), m_terminal(terminal), m_quiet(quiet), m_shape(std::move(shape))
{
}

void Console::clear_locked()
{
    if (!m_drawn)
        return;
    if (m_shape.escapes)
        m_err << "\r\x1b[K" << std::flush;
    else
        m_err << '\r' << std::string(m_drawn_length, ' ') << '\r' << std::flush;
    m_drawn = false;
    m_drawn_length = 0;
}

// The progress line is removed first, and drawn again after the line when a redraw came meanwhile.
void Console::write_line_locked(std::ostream &to, const std::string &line)
{
    m_writing_line = true;
    clear_locked();
    to << m_secrets.masked(line) << '\n' << std::flush;
    m_writing_line = false;
    draw_pending_locked(true);
}

void Console::message(const std::string &text, std::chrono::system_clock::time_point at)
{
    if (m_quiet)
        return;
    const std::lock_guard lock(m_mutex);
    write_line_locked(m_out, time_stamp(at) + ' ' + visible_text(text));
}

void Console::plain(const std::string &text)
{
    if (m_quiet)
        return;
    const std::lock_guard lock(m_mutex);
    write_line_locked(m_out, visible_text(text));
}

void Console::record(const std::string &line)
{
    const std::lock_guard lock(m_mutex);
    write_line_locked(m_out, line);
}

void Console::stamped_error(const std::string &text, std::chrono::system_clock::time_point at)
{
    const std::lock_guard lock(m_mutex);
    write_line_locked(m_err, time_stamp(at) + ' ' + visible_text(text));
}

void Console::stamped_warning(const std::string &text, std::chrono::system_clock::time_point at)
{
    if (!m_quiet)
        stamped_error(text, at);
}

void Console::error(const std::string &text)
{
    const std::lock_guard lock(m_mutex);
    write_line_locked(m_err, visible_text(text));
}

int Console::checked(int status, const std::string &who)
{
    m_out.flush();
    m_err.flush();
    const std::string out_failure = write_failure(m_out);
    const std::string err_failure = write_failure(m_err);
    if (out_failure.empty() && err_failure.empty())
        return status;
    // Each is told on the other stream, which may have failed too.
    if (!out_failure.empty())
        error(who + ": cannot write stdout: " + out_failure);
    if (!err_failure.empty())
        record(visible_text(who + ": cannot write stderr: " + err_failure));
    return status == EXIT_OK ? EXIT_FAILED : status;
}

void Console::progress(const std::string &text, bool force)
{
    if (!m_terminal || m_quiet)
        return;
    {
        // The text is stored before m_mutex is tried, so that whoever holds that lock for a line
        // finds it.
        const std::lock_guard pending(m_pending_mutex);
        m_pending = text;
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Never waits for a line that an output slow to take it holds: that line draws it once it is out.
        if (m_writing_line)
            return;
        lock.lock();
    }
    draw_pending_locked(force);
}

void Console::draw_pending_locked(bool force)
{
    std::string text;
    {
        const std::lock_guard pending(m_pending_mutex);
        if (!m_pending)
            return;
        text = std::move(*m_pending);
        m_pending.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_drawn && now - m_last_draw < std::chrono::milliseconds(100)) {
        // Drawn after the next line, unless a newer one comes first.
        const std::lock_guard pending(m_pending_mutex);
        if (!m_pending)
            m_pending = std::move(text);
        return;
    }
    m_last_draw = now;
    // One column short of the width, so that the cursor never moves to a next row.
    const int columns = m_shape.columns();
    text =
        first_code_points(m_secrets.masked(std::move(text)), columns > 1 ? static_cast<std::size_t>(columns - 1) : 0);
    const std::size_t length = code_points(text);
    if (m_shape.escapes)
        m_err << "\r\x1b[K" << text << std::flush;
    else
        m_err << '\r' << text << std::string(m_drawn_length > length ? m_drawn_length - length : 0, ' ') << std::flush;
    m_drawn = true;
    m_drawn_length = length;
}

void Console::end_progress()
{
    {
        const std::lock_guard pending(m_pending_mutex);
        // Dropped first, so that a line being written does not draw the progress line again after
        // this call.
        m_pending.reset();
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A line being written has removed it.
        if (m_writing_line)
            return;
        lock.lock();
    }
    clear_locked();
}

std::string byte_text(double bytes)
{
    static constexpr std::array<const char *, 5> UNITS{"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // 12345678 is divided twice and gives "12.3 MB". The last unit is never left, so larger sizes
    // stay in TB with more digits.
    while (bytes >= 1000.0 && unit + 1 < UNITS.size()) {
        bytes /= 1000.0;
        ++unit;
    }
    std::array<char, 32> text{};
    if (unit == 0)
        std::snprintf(text.data(), text.size(), "%.0f %s", bytes, UNITS[unit]);
    else
        std::snprintf(text.data(), text.size(), "%.1f %s", bytes, UNITS[unit]);
    return text.data();
}

} // namespace ombriva
