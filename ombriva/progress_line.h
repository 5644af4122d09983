#pragma once

// The progress line of a feedgrab run: "video 12: 3.4 MB of 10.2 MB, 1.2 MB/s, 11 done", or
// "videos 12-19: …" while several arrive, the bytes and the rate of every video under way.

#include "ombriva/console.h"

#include "feedgrab/download/run_sinks.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ombriva {

class VideoProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Draw = std::function<void(const std::string &text)>;

    // Drawn on the console's progress line.
    explicit VideoProgressLine(Console &console);
    // Each text to draw goes to draw; now tells the time, for the rate.
    VideoProgressLine(Draw draw, Clock now);

    // The videos of the next profile.
    void restart();

    // received of total bytes of the video that fetch brings for entry (total 0 or less: not known).
    // From any thread.
    void update(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch);

    // The video that fetch brought is no longer under way; a saved or skipped one counts as done.
    void ended(feedgrab::EntryResult result, std::uint64_t fetch);

private:
    std::string text_locked(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch);

    struct Video {
        int entry = 0;
        std::int64_t received = 0;
        std::int64_t total = 0;
    };
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::int64_t received;
    };
    static constexpr std::chrono::milliseconds SAMPLE_EVERY{100};
    static constexpr std::chrono::seconds RATE_SPAN{3}; // the rate is that of the last few seconds

    // "" when no video arrives.
    std::string line_locked(std::chrono::steady_clock::time_point now) const;

    const Draw m_draw;
    const Clock m_now;
    std::mutex m_mutex;
    // By fetch, not by entry number: a video fetched ahead and dropped may end after the entry that
    // took its number began.
    std::map<std::uint64_t, Video> m_arriving;
    std::int64_t m_received = 0; // over every video since the start, for the rate
    std::deque<Sample> m_samples;
    int m_done = 0;
};

} // namespace ombriva
