#include "stop_signal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace ombriva {

namespace {

#ifdef _WIN32
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
#else
// SIGHUP too: a closed terminal or session ends the run as cleanly as Ctrl-C does.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

Stop *g_watched = nullptr; // set before the handlers are installed, never changed after

extern "C" void on_stop_signal(int signal)
{
    const int saved = errno;
    if (g_watched != nullptr)
        g_watched->note_signal(signal);
    errno = saved;
}

void set_stop_handlers(void (*handler)(int))
{
    for (const int signal : STOP_SIGNALS) {
#ifdef _WIN32
        std::signal(signal, handler);
#else
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // Interrupted calls go on: every wait that a stop must end watches the wake descriptor instead.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
#endif
    }
}

} // namespace

Stop::Stop()
{
#ifndef _WIN32
    // Non-blocking, so that the handler never waits on a full pipe; nothing ever reads it, so it stays readable.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
#endif
}

Stop::~Stop()
{
#ifndef _WIN32
    for (const int end : m_wake)
        if (end >= 0)
            close(end);
#endif
}

void Stop::note_signal(int signal) noexcept
{
    int none = 0;
    m_signal.compare_exchange_strong(none, signal);
#ifndef _WIN32
    if (m_wake[1] >= 0) {
        const char byte = 's';
        [[maybe_unused]] const ssize_t ignored = write(m_wake[1], &byte, 1);
    }
#endif
}

void Stop::run_actions()
{
    const std::lock_guard lock(m_mutex);
    if (m_actions_ran)
        return;
    m_actions_ran = true;
    for (const auto &[id, action] : m_actions)
        action();
}

void Stop::request(int signal)
{
    note_signal(signal);
    run_actions();
}

Stop::Action::Action(Stop &stop, std::function<void()> action) : m_stop(stop)
{
    const std::lock_guard lock(m_stop.m_mutex);
    m_id = m_stop.m_next_id++;
    if (m_stop.m_actions_ran)
        action();
    else
        m_stop.m_actions.emplace(m_id, std::move(action));
}

Stop::Action::~Action()
{
    const std::lock_guard lock(m_stop.m_mutex);
    m_stop.m_actions.erase(m_id);
}

Stop &process_stop()
{
    static Stop stop;
    return stop;
}

StopWatcher::StopWatcher()
{
    g_watched = &process_stop();
#ifndef _WIN32
    if (pipe2(m_quit, O_CLOEXEC) != 0)
        m_quit[0] = m_quit[1] = -1;
    else
        m_thread = std::thread([this] { watch(); });
#endif
    set_stop_handlers(on_stop_signal);
}

StopWatcher::~StopWatcher()
{
    set_stop_handlers(SIG_DFL);
#ifndef _WIN32
    if (m_thread.joinable()) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t ignored = write(m_quit[1], &byte, 1);
        m_thread.join();
    }
    for (const int end : m_quit)
        if (end >= 0)
            close(end);
#endif
}

void StopWatcher::watch()
{
#ifndef _WIN32
    Stop &stop = process_stop();
    const auto wait = [](pollfd *ends, nfds_t count, int timeout_ms) {
        int ready = 0;
        do
            ready = poll(ends, count, timeout_ms);
        while (ready < 0 && errno == EINTR);
        return ready;
    };
    pollfd ends[2] = {{m_quit[0], POLLIN, 0}, {stop.wake_descriptor(), POLLIN, 0}};
    if (wait(ends, 2, -1) <= 0 || ends[0].revents != 0)
        return;
    stop.run_actions();
    // The run cleans up and returns now, and main ends by the signal; one that is still held after the grace is
    // ended here.
    pollfd quit{m_quit[0], POLLIN, 0};
    if (wait(&quit, 1, static_cast<int>(GRACE.count())) == 0)
        end_by_signal(stop.signal());
#endif
}

void end_by_signal(int signal)
{
#ifdef _WIN32
    std::signal(signal, SIG_DFL);
    std::raise(signal);
#else
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
#endif
    std::_Exit(signal_exit_status(signal));
}

} // namespace ombriva
