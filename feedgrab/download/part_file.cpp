#include "part_file.h"

#include "feedgrab/video_path.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <QDateTime>
#include <QTimeZone>
#endif

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

std::mutex fault_mutex;
WriteFault write_fault; // under fault_mutex
// Set while a test device is in place, so that a real write takes no lock.
std::atomic<bool> fault_set{false};

fs::path part_name(const fs::path &target, int index)
{
    fs::path path = target;
    if (index != 0) {
        path += ".";
        path += std::to_string(index);
    }
    path += ".part";
    return path;
}

#ifndef _WIN32

// The errno that the test device fails a write with, or 0.
int fault_of(const fs::path &file, std::size_t bytes)
{
    if (!fault_set.load(std::memory_order_acquire))
        return 0;
    const std::lock_guard lock(fault_mutex);
    return write_fault ? write_fault(file, bytes) : 0;
}

std::string reason(int error)
{
    return std::generic_category().message(error);
}

// What stands at a temporary name: a link goes (never followed), and so does a file that no
// live run holds locked, which a killed run left. Anything else stays. True when the name is
// free afterwards.
bool tidy(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (errno == ELOOP)
            return ::unlink(path.c_str()) == 0 || errno == ENOENT;
        return false;
    }
    bool removed = false;
    struct stat held {};
    struct stat named {};
    // The name must still be the file that was locked: another run may have tidied it and made
    // its own in between.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Gives the file open as fd (made with O_TMPFILE) the name path; fails with EEXIST when the name
// is taken.
bool link_at(int fd, const fs::path &path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
#ifdef AT_EMPTY_PATH
    // Without /proc; this one needs the right to read any file (CAP_DAC_READ_SEARCH).
    if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return true;
#endif
    return false;
}

// Another run may remove the folder at its end when it looks empty (an unnamed file does not show): it is
// made again, once an open (made_again). True when it was made again now, for another try.
bool make_folder_again(const fs::path &folder, int failure, bool &made_again)
{
    std::error_code ignored;
    if (failure != ENOENT || made_again || fs::is_directory(folder, ignored))
        return false;
    made_again = true;
    fs::create_directories(folder, ignored);
    return true;
}

#endif

} // namespace

#ifndef _WIN32
bool still_named(int fd, const fs::path &path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}
#endif

void set_write_fault(WriteFault fault)
{
    const std::lock_guard lock(fault_mutex);
    fault_set.store(static_cast<bool>(fault), std::memory_order_release);
    write_fault = std::move(fault);
}

PartFile::~PartFile()
{
    discard();
}

bool PartFile::is_open() const
{
#ifdef _WIN32
    return m_file.isOpen();
#else
    return m_fd >= 0;
#endif
}

// The video's own name: an unnamed file has none, and a temporary one means nothing to the user.
std::string PartFile::written_name() const
{
    return utf8_text(m_target);
}

Outcome PartFile::failed(std::string reason, int error)
{
    if (out_of_room(error))
        m_room_error = error;
    return Outcome::failed(std::move(reason), error);
}

Outcome PartFile::open(const fs::path &folder, const std::string &file_name, PartKind kind)
{
    discard();
    m_folder = folder;
    m_target = (folder / utf8_path(file_name)).lexically_normal();
    m_path.clear();
    m_size = 0;
    m_room_error = 0;
    if (!directly_inside(folder, m_target))
        return Outcome::failed("the file name " + file_name + " leaves its folder");
    if (Outcome made = make_folder(); !made.done())
        return made;
    tidy_names();
    bool made_again = false;
    if (kind == PartKind::Unnamed && open_unnamed(made_again))
        return Outcome{};
    return open_named(made_again);
}

Outcome PartFile::make_folder()
{
    std::error_code error;
    if (fs::is_directory(m_folder, error))
        return Outcome{};
    fs::create_directories(m_folder, error);
    if (!error)
        return Outcome{};
    discard();
    return failed("could not make the folder " + utf8_text(m_folder) + ": " + error.message(), error.value());
}

void PartFile::tidy_names() const
{
    for (int index = 0; index < PART_NAMES; ++index) {
#ifdef _WIN32
        // A file that a live run holds open cannot be removed.
        std::error_code ignored;
        fs::remove(part_name(m_target, index), ignored);
#else
        tidy(part_name(m_target, index));
#endif
    }
}

bool PartFile::open_unnamed([[maybe_unused]] bool &made_again)
{
#if defined(__linux__) && defined(O_TMPFILE)
    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0 && make_folder_again(m_folder, errno, made_again))
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return false;
    // Locked, so that no other run takes it for a killed run's while it has a name on its way into place.
    (void)::flock(m_fd, LOCK_EX);
    m_kind = PartKind::Unnamed;
    return true;
#else
    return false;
#endif
}

Outcome PartFile::open_named([[maybe_unused]] bool &made_again)
{
    m_kind = PartKind::Named;
    for (int index = 0; index < PART_NAMES; ++index) {
        const fs::path path = part_name(m_target, index);
#ifdef _WIN32
        m_file.setFileName(QString::fromStdU16String(path.u16string()));
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_path = path;
            return Outcome{};
        }
        if (m_file.error() != QFileDevice::OpenError || !fs::exists(fs::symlink_status(path))) {
            Outcome why =
                Outcome::failed("could not write " + utf8_text(path) + ": " + m_file.errorString().toStdString());
            discard();
            return why;
        }
#else
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // a live run's
            const int error = errno;
            if (make_folder_again(m_folder, error, made_again)) {
                --index;
                continue;
            }
            discard();
            return failed("could not write " + written_name() + ": " + reason(error), error);
        }
        // Another run that tidied the name before the lock was taken removed this file.
        if (::flock(fd, LOCK_EX) != 0 || !still_named(fd, path)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_path = path;
        return Outcome{};
#endif
    }
    discard();
    return Outcome::failed("could not write " + utf8_text(part_name(m_target, 0)) + ": " + std::to_string(PART_NAMES) +
                           " other runs are writing this video");
}

Outcome PartFile::write(std::string_view bytes)
{
    return write_bytes(bytes, -1);
}

Outcome PartFile::write_at(std::int64_t offset, std::string_view bytes)
{
#ifdef _WIN32
    const std::lock_guard turn(m_write_turn);
#endif
    return write_bytes(bytes, offset);
}

Outcome PartFile::write_bytes(std::string_view bytes, std::int64_t offset)
{
    const bool appended = offset < 0;
    while (!bytes.empty()) {
#ifdef _WIN32
        if (!appended && !m_file.seek(offset))
            return Outcome::failed("could not write " + written_name() + ": " + m_file.errorString().toStdString());
        const qint64 written = m_file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        if (written <= 0)
            return Outcome::failed("could not write " + written_name() + ": " + m_file.errorString().toStdString());
#else
        const int fault = fault_of(m_target, bytes.size());
        if (fault != 0)
            errno = fault;
        ssize_t written = -1;
        if (fault == 0)
            written = appended ? ::write(m_fd, bytes.data(), bytes.size())
                               : ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            return failed("could not write " + written_name() + ": " + reason(error), error);
        }
#endif
        bytes.remove_prefix(static_cast<std::size_t>(written));
        if (appended)
            m_size += written;
        else
            offset += written;
    }
    return Outcome{};
}

Outcome PartFile::cut_to(std::int64_t size)
{
    const Outcome cut = truncate_to(size);
    return cut.done() ? cut : failed("could not cut " + written_name() + ": " + cut.reason(), cut.error());
}

Outcome PartFile::restart()
{
    const Outcome emptied = truncate_to(0);
    return emptied.done() ? emptied
                          : failed("could not empty " + written_name() + ": " + emptied.reason(), emptied.error());
}

Outcome PartFile::truncate_to(std::int64_t size)
{
#ifdef _WIN32
    if (!m_file.resize(size) || !m_file.seek(size))
        return Outcome::failed(m_file.errorString().toStdString());
#else
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0 || ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) != size) {
        const int error = errno;
        return Outcome::failed(reason(error), error);
    }
#endif
    m_size = size;
    if (m_on_cut)
        m_on_cut(size);
    return Outcome{};
}

Outcome PartFile::sync()
{
#ifdef _WIN32
    if (!m_file.flush())
        return Outcome::failed("could not write " + written_name() + ": " + m_file.errorString().toStdString());
#else
#ifdef __linux__
    const int synced = ::fdatasync(m_fd);
#else
    const int synced = ::fsync(m_fd);
#endif
    if (synced != 0) {
        const int error = errno;
        return failed("could not write " + written_name() + ": " + reason(error), error);
    }
#endif
    return Outcome{};
}

Outcome PartFile::set_modified(std::chrono::system_clock::time_point at)
{
#ifdef _WIN32
    // What a buffer still holds would change the time as it goes.
    if (!m_file.flush() ||
        !m_file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), QTimeZone::utc()),
            QFileDevice::FileModificationTime))
        return Outcome::failed("could not date " + written_name() + ": " + m_file.errorString().toStdString());
#else
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const std::array<timespec, 2> times{{
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = static_cast<time_t>(seconds.count()),
         .tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())},
    }};
    if (::futimens(m_fd, times.data()) != 0) {
        const int error = errno;
        return failed("could not date " + written_name() + ": " + reason(error), error);
    }
#endif
    return Outcome{};
}

Outcome PartFile::put_in_place()
{
    const auto not_saved = [this](const std::string &why) {
        return "could not save " + utf8_text(m_target) + ": " + why;
    };
#ifdef _WIN32
    // Windows renames no open file.
    m_file.close();
    std::error_code error;
    fs::rename(m_path, m_target, error);
    if (error)
        return Outcome::failed(not_saved(error.message()));
    m_path.clear();
    return Outcome{};
#else
    const auto failed_with = [this, &not_saved](int error) { return failed(not_saved(reason(error)), error); };
    if (m_kind == PartKind::Named) {
        if (::rename(m_path.c_str(), m_target.c_str()) != 0)
            return failed_with(errno);
        m_path.clear();
        close();
        return Outcome{};
    }
    // A fresh name beside the target first, then the rename over it, which replaces at once what
    // stands there: a name of the file's own is never one that exists already.
    bool folder_made_again = false;
    int tidied = 0;
    for (int index = 0; index < PART_NAMES;) {
        const fs::path path = part_name(m_target, index);
        if (link_at(m_fd, path)) {
            if (::rename(path.c_str(), m_target.c_str()) != 0) {
                const int error = errno;
                ::unlink(path.c_str());
                return failed_with(error);
            }
            close();
            return Outcome{};
        }
        const int error = errno;
        if (error == EEXIST) {
            // A link, or a killed run's file, is tidied away and the name taken; a live run's is passed by.
            if (!tidy(path) || ++tidied > PART_NAMES)
                ++index;
            continue;
        }
        // Another program removed the folder, which looked empty: make it again.
        std::error_code ignored;
        if (error == ENOENT && !folder_made_again && !fs::is_directory(m_folder, ignored)) {
            folder_made_again = true;
            fs::create_directories(m_folder, ignored);
            continue;
        }
        return failed_with(error);
    }
    return Outcome::failed(not_saved(std::to_string(PART_NAMES) + " other runs are writing this video"));
#endif
}

void PartFile::close()
{
#ifdef _WIN32
    m_file.close();
#else
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
#endif
}

void PartFile::discard()
{
#ifdef _WIN32
    m_file.close();
    std::error_code ignored;
    if (!m_path.empty())
        fs::remove(m_path, ignored);
#else
    // Removed while still locked, so that no other run's file of that name can go instead.
    if (m_fd >= 0 && !m_path.empty())
        ::unlink(m_path.c_str());
    close();
#endif
    m_path.clear();
}

#ifndef _WIN32
Outcome PartFile::adopt(const fs::path &folder, const std::string &file_name, int fd, const fs::path &path,
                        std::int64_t size)
{
    discard();
    m_folder = folder;
    m_target = (folder / utf8_path(file_name)).lexically_normal();
    m_room_error = 0;
    if (!directly_inside(folder, m_target)) {
        ::close(fd);
        return Outcome::failed("the file name " + file_name + " leaves its folder");
    }
    if (::lseek(fd, size, SEEK_SET) != size) {
        const int error = errno;
        ::close(fd);
        return failed("could not write " + written_name() + ": " + reason(error), error);
    }
    m_fd = fd;
    m_path = path;
    m_kind = PartKind::Named;
    m_size = size;
    return Outcome{};
}
#endif

void PartFile::keep()
{
    close();
    m_path.clear();
}

void remove_dead_parts(const fs::path &folder, const std::function<bool(const fs::path &part)> &keep)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path &path = it->path();
        const std::string name = utf8_text(path.filename());
        if (!name.ends_with(".part") || (keep && keep(path)))
            continue;
#ifdef _WIN32
        // A file that a live run holds open cannot be removed.
        std::error_code ignored;
        if (!fs::is_directory(fs::symlink_status(path, ignored)))
            fs::remove(path, ignored);
#else
        tidy(path);
#endif
    }
}

} // namespace feedgrab
