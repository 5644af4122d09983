#pragma once

// One of the `jobs` places that a job holds while it fetches, and its early hand-off. A transfer whose
// bytes still to come should arrive within the wait that its first byte took gives its place up early: the
// next entry's request then goes out while the last bytes arrive, and its wait for a first byte is not idle
// time. A near server, whose first byte comes within a few milliseconds, gets no such overlap.
//
// A video that comes whole within the wait for its first byte (a distant server's short one) never gets
// that far, so the jobs remember the last one measured (QuickVideos): while the last one did, the next gives
// its place up before its request goes out (give_up_while_waiting), and takes it back as soon as its own
// bytes still to come would take longer than its wait.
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

// Of the last video of the jobs' that was measured to its end, and of the places given up while waiting.
struct QuickVideos {
    // Bytes a second of its transfer when it came whole within the wait for its first byte, else 0.
    std::atomic<double> rate{0};
    // Places given up while waiting, at most `most` at once: each is a connection more, and memory.
    std::atomic<int> waiting{0};
    int most = 0;
};

class JobPlace {
public:
    // given_up: called as the place goes, with early true when it goes while its transfer goes on; once,
    // or again after taken_back. last_rate: the rate of the last transfer measured, written as this one is
    // measured. quick: the jobs' (none: no place is given up while waiting).
    JobPlace(std::function<void(bool early)> given_up, std::atomic<double> &last_rate, QuickVideos *quick = nullptr,
             std::function<void()> taken_back = {});
    // Gives the place up, if it was not.
    ~JobPlace();
    JobPlace(const JobPlace &) = delete;
    JobPlace &operator=(const JobPlace &) = delete;

    // Called as bytes arrive: received of total (0: unknown).
    void progress(std::int64_t received, std::int64_t total);
    // Before the request: gives the place up when the last video measured came whole within its wait.
    void give_up_while_waiting();

private:
    void give_up(bool early);
    // Once the first byte came, while the place is given up while waiting.
    void judge_while_waiting(std::int64_t received, std::int64_t total, TransferRate::Clock::time_point now,
                             std::chrono::duration<double> wait);
    void note_end(std::int64_t received, TransferRate::Clock::time_point now, std::chrono::duration<double> wait);
    // No longer counted among the places given up while waiting.
    void stop_waiting();

    // A shorter wait for a first byte is not worth a connection more (a near server's).
    static constexpr std::chrono::milliseconds WORTH_A_CONNECTION{10};
    // A place given up while waiting is a connection more for a whole video: only for a distant server's
    // wait, not that of a near one under load.
    static constexpr std::chrono::milliseconds WORTH_WAITING{30};

    const std::function<void(bool early)> m_given_up;
    std::atomic<double> &m_last_rate;
    QuickVideos *const m_quick;
    const std::function<void()> m_taken_back;
    double m_quick_rate = 0;      // the last quick video's, as the place was given up while waiting
    bool m_while_waiting = false; // given up before the first byte, not taken back yet
    const TransferRate::Clock::time_point m_started = TransferRate::Clock::now();
    std::optional<std::int64_t> m_at_start; // bytes at the first call
    std::optional<TransferRate::Clock::time_point> m_first_byte;
    TransferRate m_rate; // from the first byte
    bool m_given_up_already = false;
    bool m_ended = false; // its last byte came
};

} // namespace feedgrab
