/*
 * Tells name lists that their files may have changed, through inotify on Linux; elsewhere no
 * watcher is created. A thread sleeps in poll on the inotify queue and on an eventfd with which
 * the destructor ends it. Registering a file puts a watch on its parent folder and records its
 * path with its WatchState; an event is matched back to that path and raises the generation. The
 * caller and the thread share both maps under m_mutex, while readers of a WatchState need only its
 * atomics.
 */
#include "change_watcher.h"

#ifdef __linux__

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace rosterpick {

namespace {

// The folder is watched, not the file, so that a file replaced by a rename or created anew is
// still noticed. IN_ONLYDIR makes the watch fail when the path is not a folder.
constexpr std::uint32_t FOLDER_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

fs::path normal_absolute(const fs::path &p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

} // namespace

std::unique_ptr<ChangeWatcher> ChangeWatcher::create()
{
    const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0)
        return nullptr;
    const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        close(inotify_fd);
        return nullptr;
    }
    return std::unique_ptr<ChangeWatcher>(new ChangeWatcher(inotify_fd, wake_fd));
}

// The thread starts in the initialiser list and may use the mutex and both maps at once, so
// m_thread has to stay the last member declared in the class.
ChangeWatcher::ChangeWatcher(int inotify_fd, int wake_fd)
    : m_inotify_fd(inotify_fd), m_wake_fd(wake_fd), m_thread([this] { run(); })
{
}

ChangeWatcher::~ChangeWatcher()
{
    // The write makes the eventfd readable, which wakes poll; the descriptors are closed only
    // after the join, when the thread can no longer use them.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake_fd, &one, sizeof one);
    m_thread.join();
    close(m_inotify_fd);
    close(m_wake_fd);
}

bool ChangeWatcher::watch(const fs::path &file, WatchState &state)
{
    const fs::path lexical = normal_absolute(file);
    // A link anywhere on the path can be pointed elsewhere without an event in the folders
    // watched here: such a list is compared with the file before every draw instead.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(lexical, ec);
    const bool ok = !ec && resolved == lexical && add(lexical, state);
    state.watched.store(ok);
    return ok;
}

bool ChangeWatcher::add(const fs::path &file, WatchState &state)
{
    const fs::path folder = file.parent_path();
    std::lock_guard lock(m_mutex);
    // The lock is held until both maps are filled, so handle() cannot look up an event of the new
    // watch too early. A second file in the same folder gets the same descriptor, and emplace then
    // keeps the existing entry.
    const int wd = inotify_add_watch(m_inotify_fd, folder.c_str(), FOLDER_EVENTS);
    if (wd < 0)
        return false;
    m_folders.emplace(wd, folder);
    m_targets.emplace(file, &state);
    return true;
}

void ChangeWatcher::handle(int wd, std::uint32_t mask, const char *name)
{
    std::lock_guard lock(m_mutex);
    // Events were lost and the queue does not say which, so all lists are told to read again.
    if (mask & IN_Q_OVERFLOW) {
        for (auto &[path, state] : m_targets)
            state->generation.fetch_add(1);
        return;
    }
    const auto folder = m_folders.find(wd);
    if (folder == m_folders.end())
        return;
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The folder itself went away: its files are read with a check each time from now on.
        for (auto &[path, state] : m_targets) {
            if (path.parent_path() == folder->second) {
                state->watched.store(false);
                state->generation.fetch_add(1);
            }
        }
        if (mask & IN_IGNORED)
            m_folders.erase(folder);
        return;
    }
    if (name == nullptr)
        return;
    const auto [first, last] = m_targets.equal_range(folder->second / name);
    for (auto it = first; it != last; ++it)
        it->second->generation.fetch_add(1);
}

void ChangeWatcher::run()
{
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        std::array<pollfd, 2> fds{{{m_inotify_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        for (;;) {
            const ssize_t n = read(m_inotify_fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char *name = event.len > 0 ? buffer.data() + at + sizeof event : nullptr;
                handle(event.wd, event.mask, name);
                // One read can return several events; len counts the name with its padding, so
                // this lands on the next header.
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }
}

} // namespace rosterpick

#else

namespace rosterpick {

// Without inotify every draw compares the file itself (see Freshness::StatEveryDraw).
std::unique_ptr<ChangeWatcher> ChangeWatcher::create()
{
    return nullptr;
}

ChangeWatcher::~ChangeWatcher() = default;

bool ChangeWatcher::watch(const std::filesystem::path &, WatchState &state)
{
    state.watched = false;
    return false;
}

} // namespace rosterpick

#endif
