#pragma once

// One of the `jobs` places that a job holds while it fetches, and its early hand-off. A transfer whose
// bytes still to come should arrive within the wait that its first byte took gives its place up early: the
// next entry's request then goes out while the last bytes arrive, and its wait for a first byte is not idle
// time. A near server, whose first byte comes within a few milliseconds, gets no such overlap.
//
// The rate that a place measures (see transfer_rate.h) is also the last one known of a connection: a video
// shared in pieces next starts from it (see VideoPieces::hint_rate).

#include "feedgrab/download/transfer_rate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace feedgrab {

class JobPlace {
public:
    // given_up: called once, as the place goes, with early true when it goes while its transfer goes on.
    // last_rate: the rate of the last transfer measured, written as this one is measured.
    JobPlace(std::function<void(bool early)> given_up, std::atomic<double> &last_rate);
    // Gives the place up, if it was not.
    ~JobPlace();
    JobPlace(const JobPlace &) = delete;
    JobPlace &operator=(const JobPlace &) = delete;

    // Called as bytes arrive: received of total (0: unknown).
    void progress(std::int64_t received, std::int64_t total);

private:
    void give_up(bool early);

    // A shorter wait for a first byte is not worth a connection more (a near server's).
    static constexpr std::chrono::milliseconds WORTH_A_CONNECTION{10};

    const std::function<void(bool early)> m_given_up;
    std::atomic<double> &m_last_rate;
    const TransferRate::Clock::time_point m_started = TransferRate::Clock::now();
    std::optional<std::int64_t> m_at_start; // bytes at the first call
    std::optional<TransferRate::Clock::time_point> m_first_byte;
    TransferRate m_rate; // from the first byte
    bool m_given_up_already = false;
};

} // namespace feedgrab
