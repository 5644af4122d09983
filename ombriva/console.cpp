#include "console.h"

#include "output.h"
#include "plain_text.h"
#include "time_of_day.h"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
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

Console::Console(std::ostream &out, std::ostream &err, bool terminal, bool quiet)
    : m_out(out), m_err(err), m_terminal(terminal), m_quiet(quiet)
{
}

void Console::clear_locked()
{
    if (!m_drawn)
        return;
    m_err << "\r\x1b[K" << std::flush;
    m_drawn = false;
}

// The progress line is removed first, and drawn again after the line when a redraw came meanwhile.
void Console::write_line_locked(std::ostream &to, const std::string &line)
{
    m_writing_line = true;
    clear_locked();
    to << line << '\n' << std::flush;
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
    const std::string failure = write_failure(m_out);
    if (failure.empty())
        return status;
    error(who + ": cannot write stdout: " + failure);
    return status == EXIT_OK ? EXIT_FAILED : status;
}

void Console::progress(const std::string &text, bool force)
{
    if (!m_terminal || m_quiet)
        return;
    {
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
    m_err << "\r\x1b[K" << text << std::flush;
    m_drawn = true;
}

void Console::end_progress()
{
    {
        const std::lock_guard pending(m_pending_mutex);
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
