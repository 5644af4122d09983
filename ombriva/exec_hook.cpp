#include "exec_hook.h"

#include "ombriva/plain_text.h"

#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace ombriva {

namespace {

constexpr std::string_view PLACE = "{}";

std::string status_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string seconds_text(std::chrono::milliseconds limit)
{
    const std::chrono::duration<double> seconds = limit;
    QString text = QString::number(seconds.count(), 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.toStdString() + " s";
}

// The attributes of the hook's process: a group of its own, the signals as a new program expects them.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // stdout stays the log's or the events': the hook's output goes to stderr.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
};

void kill_group(pid_t pid)
{
    kill(-pid, SIGKILL);
}

int reaped_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

std::variant<std::vector<std::string>, std::string> exec_words(const QString &command)
{
    const QStringList split = QProcess::splitCommand(command);
    if (split.isEmpty())
        return std::string("names no command");
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(split.size()));
    for (const QString &word : split)
        words.push_back(system_bytes(word));
    if (words.front().empty())
        return std::string("names no command");
    // The video's path is never the program run.
    if (words.front().find(PLACE) != std::string::npos)
        return std::string("names no command before {}");
    return words;
}

std::vector<std::string> hook_words(const std::vector<std::string> &words, const std::string &path)
{
    std::vector<std::string> filled;
    bool placed = false;
    for (const std::string &word : words) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = word.find(PLACE); at != std::string::npos; at = word.find(PLACE, from)) {
            out.append(word, from, at - from);
            out += path;
            from = at + PLACE.size();
            placed = true;
        }
        out.append(word, from);
        filled.push_back(std::move(out));
    }
    if (!placed)
        filled.push_back(path);
    return filled;
}

HookResult run_hook(const std::vector<std::string> &words, std::chrono::milliseconds timeout, int stop_descriptor)
{
    if (words.empty())
        return {HookResult::End::NotStarted, "cannot start: no command"};
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    argv.push_back(nullptr);
    const SpawnSetup setup;
    pid_t pid = -1;
    if (const int error = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
        error != 0)
        return {HookResult::End::NotStarted, "cannot start " + words.front() + ": " + std::strerror(error)};
    const auto pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const int error = errno;
        kill_group(pid);
        reaped_status(pid);
        return {HookResult::End::NotStarted, std::string("cannot watch the hook: ") + std::strerror(error)};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HookResult::End end = HookResult::End::Done;
    for (;;) {
        int wait_ms = -1;
        if (timeout.count() > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                end = HookResult::End::TimedOut;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd ends[2] = {{pidfd, POLLIN, 0}, {stop_descriptor, POLLIN, 0}};
        const int ready = poll(ends, stop_descriptor >= 0 ? 2 : 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            const int error = errno;
            kill_group(pid);
            close(pidfd);
            reaped_status(pid);
            return {HookResult::End::Failed, std::string("cannot wait for it: ") + std::strerror(error)};
        }
        if (stop_descriptor >= 0 && (ends[1].revents & POLLIN) != 0) {
            end = HookResult::End::Stopped;
            break;
        }
        if ((ends[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            break;
    }
    close(pidfd);
    if (end != HookResult::End::Done)
        kill_group(pid);
    const int status = reaped_status(pid);
    switch (end) {
    case HookResult::End::TimedOut:
        return {end, "ran past " + seconds_text(timeout)};
    case HookResult::End::Stopped:
        return {end, "ended by the stop"};
    default:
        break;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return {HookResult::End::Failed, status_text(status)};
}

} // namespace ombriva
