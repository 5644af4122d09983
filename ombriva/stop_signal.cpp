#include "stop_signal.h"

#include <csignal>

namespace ombriva {

namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

extern "C" void on_stop_signal(int signal)
{
    int none = 0;
    g_stop.compare_exchange_strong(none, signal);
}

} // namespace

std::atomic<int> &stop_signal()
{
    return g_stop;
}

void install_stop_handlers()
{
#ifdef _WIN32
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#else
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace ombriva
