#pragma once

// How fast the bytes of one transfer come, the one measure of it that the run goes by: a job's early hand-off
// of its place (see video_jobs.h) judges by it when its last bytes will be in, and the pieces of a shared video
// (see video_pieces.h) judge by it how much of one to take.

#include <chrono>
#include <cstdint>
#include <optional>

namespace feedgrab {

// A rate is trusted once its bytes have come for this long.
inline constexpr std::chrono::milliseconds RATE_AFTER{50};

class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // Counts from this moment, at which bytes had come.
    void start(Clock::time_point at, std::int64_t bytes = 0);
    bool started() const { return m_from.has_value(); }

    // Bytes a second from the start to now, by which bytes had come in all; nothing before the start, until
    // RATE_AFTER has passed since it, or while no byte came since it.
    std::optional<double> per_second(Clock::time_point now, std::int64_t bytes) const;

private:
    std::optional<Clock::time_point> m_from;
    std::int64_t m_bytes_from = 0;
};

} // namespace feedgrab
