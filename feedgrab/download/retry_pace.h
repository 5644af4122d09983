#pragma once

// The wait before each retry of a video fetch: none after a cut connection that had brought new bytes,
// else the back-off, or the server's Retry-After.

#include "download_options.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace feedgrab {

// The wait before retry number `retry` (from 1): exponential, with jitter (unit is a draw in [0, 1)).
std::chrono::milliseconds backoff_delay(const RetryPolicy &policy, int retry, double unit);

// How a failed attempt ended.
struct AttemptEnd {
    bool cut = false;      // the connection was cut, reset or stalled (no status said it failed)
    std::int64_t kept = 0; // bytes in the file that the next attempt continues
    std::optional<std::chrono::seconds> retry_after; // the server's, with a status that asks for a wait
};

// A cut connection is tried again at once when its attempt left the file holding more bytes than after
// any attempt before; the next cut without such new bytes backs off. So a server that cuts every
// connection costs at most one attempt without a wait for each time the file grew, and one that starts
// the video again from its first byte each time gets no more than one.
class RetryPace {
public:
    // policy is kept by reference: it outlives the pace.
    explicit RetryPace(const RetryPolicy &policy) : m_policy(policy) {}
    explicit RetryPace(const RetryPolicy &&) = delete;

    // The wait before the attempt that follows end; unit is a draw in [0, 1) for the back-off's jitter.
    std::chrono::milliseconds next_wait(const AttemptEnd &end, double unit);

private:
    const RetryPolicy &m_policy;
    std::int64_t m_most_kept = 0; // after any attempt so far
    int m_backoffs = 0;           // waits so far, a Retry-After's too: each one doubles the next back-off
};

} // namespace feedgrab
