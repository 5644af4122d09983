#pragma once

// The wait before each retry of a video fetch: none after a cut connection whose attempt had brought new
// bytes of its own, else the back-off, or the server's Retry-After; and the count of a video's retries,
// which its fetch and the jobs that fetch pieces of it share.

#include "feedgrab/download/download_options.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace feedgrab {

// The wait before retry number `retry` (from 1): exponential, with jitter (unit is a draw in [0, 1)).
std::chrono::milliseconds backoff_delay(const RetryPolicy &policy, int retry, double unit);

// How a failed attempt ended. Its stream is what it continued: the video from its first byte (0), or a
// piece of it (the piece's number); kept and before are offsets in the video.
struct AttemptEnd {
    bool cut = false;      // the connection was cut, reset or stalled once the reply had begun (no status said why)
    std::int64_t kept = 0; // where the stream stands for the next attempt: the end of its bytes in the file
    std::optional<std::chrono::seconds> retry_after; // the server's, with a status that asks for a wait
    std::int64_t before = 0;                         // where the stream stood when the attempt began
    std::size_t stream = 0;
};

// A cut connection is tried again at once when its attempt left its stream further than it stood before
// the attempt and after any attempt of it before; the next cut without such new bytes backs off. So a
// server that cuts every connection costs at most one attempt without a wait for each time a stream grew,
// and one that starts the video again from its first byte each time gets no more than one. Bytes that
// other streams brought, or that lie past a gap, are no progress of this one.
class RetryPace {
public:
    // policy is kept by reference: it outlives the pace.
    explicit RetryPace(const RetryPolicy &policy) : m_policy(policy) {}
    explicit RetryPace(const RetryPolicy &&) = delete;

    // The wait before the attempt that follows end; unit is a draw in [0, 1) for the back-off's jitter.
    std::chrono::milliseconds next_wait(const AttemptEnd &end, double unit);

private:
    const RetryPolicy &m_policy;
    std::map<std::size_t, std::int64_t> m_most_kept; // of each stream, after any attempt so far
    int m_backoffs = 0; // waits so far, a Retry-After's too: each one doubles the next back-off
};

// The retries of one video, from any thread: each one counts against the policy's retries and is told
// (its number, the retries in all, its wait, what failed and the bytes that stay, as the retry line says
// them) before it waits.
class VideoRetries {
public:
    using Told = std::function<void(int retry, int retries, std::chrono::milliseconds wait, const std::string &failure,
                                    std::int64_t kept)>;

    // policy is kept by reference: it outlives the retries.
    VideoRetries(const RetryPolicy &policy, Told told);
    VideoRetries(const RetryPolicy &&, Told) = delete;

    // The wait before the attempt after one that ended as end failing with failure (kept: the bytes from the
    // first one up to the first gap), once told; nothing when no retry is left.
    std::optional<std::chrono::milliseconds> retry(const AttemptEnd &end, const std::string &failure,
                                                   std::int64_t kept);

private:
    const RetryPolicy &m_policy;
    const Told m_told;
    std::mutex m_mutex;
    RetryPace m_pace;
    int m_retry = 0;
    std::minstd_rand m_jitter;
};

} // namespace feedgrab
