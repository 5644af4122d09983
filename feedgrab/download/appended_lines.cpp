#include "appended_lines.h"

#include "feedgrab/video_path.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

// The system's reason for error, and error.
Outcome system_failure(int error)
{
    return Outcome::failed(std::generic_category().message(error), error);
}

// Holds flock on fd for a scope; a lock that cannot be taken is waited for, and EINTR tried again.
class FileLock {
public:
    FileLock(int fd, int kind) : m_fd(fd)
    {
        while ((m_error = ::flock(fd, kind) == 0 ? 0 : errno) == EINTR) {
        }
    }
    ~FileLock()
    {
        if (m_error == 0)
            ::flock(m_fd, LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

// A line without blanks around it and a CR at its end.
std::string_view trimmed_line(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    return line;
}

constexpr std::size_t READ_PIECE_BYTES = std::size_t{64} * 1024;

} // namespace

AppendedLines::AppendedLines(fs::path path, std::size_t max_bytes) : m_path(std::move(path)), m_max_bytes(max_bytes) {}

AppendedLines::~AppendedLines()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Outcome AppendedLines::open(const LineSink &each)
{
    if (Outcome opened = open_fd(false); !opened.done())
        return opened;
    if (m_fd < 0) {
        // Made by the first record: its folder must be there and take it.
        std::error_code error;
        const fs::path parent = fs::absolute(m_path, error).parent_path();
        if (!fs::is_directory(parent, error))
            return Outcome::failed("its folder " + utf8_text(parent) + " is missing");
        if (::access(parent.c_str(), W_OK | X_OK) != 0) {
            const int denied = errno;
            return Outcome::failed(
                "no file can be made in " + utf8_text(parent) + ": " + std::generic_category().message(denied), denied);
        }
        return {};
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return system_failure(errno);
    if (!S_ISREG(status.st_mode))
        return Outcome::failed("it is not a file");
    if (static_cast<std::uintmax_t>(status.st_size) > m_max_bytes)
        return Outcome::failed("it is larger than " + std::to_string(m_max_bytes >> 20) + " MiB");
    const FileLock shared(m_fd, LOCK_SH);
    if (shared.error() != 0)
        return system_failure(shared.error());
    return read_new_locked(each);
}

Outcome AppendedLines::open_fd(bool create)
{
    if (m_fd >= 0)
        return {};
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
    m_fd = ::open(m_path.c_str(), flags, 0644);
    if (m_fd >= 0 || (!create && errno == ENOENT))
        return {};
    return system_failure(errno);
}

// Reads the whole lines past m_read_to. A last line without its line feed is no record (a write cut
// short, or one under way in a writer that takes no lock): it is read again next time.
Outcome AppendedLines::read_new_locked(const LineSink &each)
{
    std::string text;
    std::array<char, READ_PIECE_BYTES> piece{};
    for (;;) {
        if (m_read_to + text.size() > m_max_bytes)
            return Outcome::failed("it is larger than " + std::to_string(m_max_bytes >> 20) + " MiB");
        const ssize_t got = ::pread(m_fd, piece.data(), piece.size(), static_cast<off_t>(m_read_to + text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return system_failure(errno);
        if (got == 0)
            break;
        text.append(piece.data(), static_cast<std::size_t>(got));
    }
    const std::size_t whole = text.rfind('\n') + 1; // 0 without a line feed
    for (std::size_t from = 0; from < whole;) {
        const std::size_t end = text.find('\n', from);
        const std::string_view line = trimmed_line(std::string_view(text).substr(from, end - from));
        if (!line.empty())
            each(line);
        from = end + 1;
    }
    m_read_to += whole;
    return {};
}

void AppendedLines::read_new(const LineSink &each)
{
    if (m_fd < 0 && !open_fd(false).done())
        return;
    if (m_fd < 0)
        return;
    const FileLock shared(m_fd, LOCK_SH);
    // A file that another run made unreadable since keeps what was read.
    if (shared.error() == 0)
        (void)read_new_locked(each);
}

Outcome AppendedLines::append(const std::string &line, const LineSink &each, const std::function<bool()> &wanted)
{
    if (Outcome opened = open_fd(true); !opened.done())
        return opened;
    const FileLock exclusive(m_fd, LOCK_EX);
    if (exclusive.error() != 0)
        return system_failure(exclusive.error());
    if (Outcome read = read_new_locked(each); !read.done())
        return read;
    if (!wanted())
        return {};
    // A record is whole or absent: what follows the last line feed goes (a line that a write cut short,
    // which the new line's would make whole), and so does the part of the new line that went in when
    // the rest cannot (a full disk).
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return system_failure(errno);
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t before = std::min(m_read_to, size);
    if (size > before && ::ftruncate(m_fd, static_cast<off_t>(before)) != 0)
        return system_failure(errno);
    const std::string whole_line = line + "\n";
    std::size_t written = 0;
    while (written < whole_line.size()) {
        const ssize_t wrote = ::write(m_fd, whole_line.data() + written, whole_line.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : 0;
            std::string why = wrote < 0 ? std::generic_category().message(error) : "no byte of its line was written";
            if (written > 0 && ::ftruncate(m_fd, static_cast<off_t>(before)) != 0)
                why += ", and its part that was could not be taken out: " + std::generic_category().message(errno);
            return Outcome::failed(std::move(why), error);
        }
        written += static_cast<std::size_t>(wrote);
    }
    m_read_to = before + whole_line.size();
    return {};
}

} // namespace feedgrab
