#pragma once

// Learning that a list file changed, without a system call per read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace rosterpick {

// What a watcher tells one list: `generation` goes up after every change of the file,
// `watched` turns false once the watcher can no longer see its folder.
struct WatchState {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> watched{false};
};

// Watches the folders of files through inotify on a thread of its own, so that learning of a change
// costs a reader one atomic load instead of a system call per read.
class ChangeWatcher {
public:
    // nullptr where the system offers no watch.
    static std::unique_ptr<ChangeWatcher> create();
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher &) = delete;
    ChangeWatcher &operator=(const ChangeWatcher &) = delete;

    // Starts telling `state` of changes to `file`; sets state.watched to the outcome.
    // `state` must outlive the watcher.
    bool watch(const std::filesystem::path &file, WatchState &state);

private:
    ChangeWatcher(int inotify_fd, int wake_fd);
    void run();
    bool add(const std::filesystem::path &file, WatchState &state);
    void handle(int wd, std::uint32_t mask, const char *name);

    int m_inotify_fd;
    int m_wake_fd;
    std::mutex m_mutex;
    std::map<int, std::filesystem::path> m_folders;
    std::multimap<std::filesystem::path, WatchState *> m_targets;
    std::thread m_thread;
};

} // namespace rosterpick
