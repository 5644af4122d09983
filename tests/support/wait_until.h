#pragma once

// Waiting on a condition that another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace ombriva_test {

// True once done() is; false when it still is not after timeout.
inline bool wait_until(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace ombriva_test
