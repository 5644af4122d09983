/*
 * Turns the progress reports of videos that arrive side by side into one line of text: which
 * entries, how much, how fast and how many are done. update records a report and builds the line
 * under m_mutex, and ended takes a fetch out again and may count it. The methods whose names end
 * in _locked expect the mutex to be held by their caller.
 */
#include "progress_line.h"

#include <algorithm>
#include <utility>

namespace ombriva {

// The drawing lambda keeps a reference, so console must outlive this object.
VideoProgressLine::VideoProgressLine(Console &console)
    : VideoProgressLine([&console](const std::string &text) { console.progress(text, false); },
                        [] { return std::chrono::steady_clock::now(); })
{
}

VideoProgressLine::VideoProgressLine(Draw draw, Clock now) : m_draw(std::move(draw)), m_now(std::move(now)) {}

void VideoProgressLine::restart()
{
    const std::lock_guard lock(m_mutex);
    // m_received and m_samples stay, so the speed carries on across a restart.
    m_arriving.clear();
    m_done = 0;
}

void VideoProgressLine::update(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch)
{
    // Drawn after unlocking: a terminal that takes nothing must not hold up the end of another video,
    // which comes under the engine's lock.
    std::string text;
    {
        const std::lock_guard lock(m_mutex);
        text = text_locked(entry, received, total, fetch);
    }
    if (!text.empty())
        m_draw(text);
}

void VideoProgressLine::ended(feedgrab::EntryResult result, std::uint64_t fetch)
{
    const std::lock_guard lock(m_mutex);
    m_arriving.erase(fetch);
    // With another result the video leaves the line without being counted.
    if (result == feedgrab::EntryResult::Saved || result == feedgrab::EntryResult::Skipped)
        ++m_done;
}

std::string VideoProgressLine::text_locked(int entry, std::int64_t received, std::int64_t total, std::uint64_t fetch)
{
    const auto now = m_now();
    // Made at a fetch's first report. A report after ended would bring the fetch back into the
    // line, so ended has to come last.
    Video &video = m_arriving[fetch];
    video.entry = entry;
    // A fetch that starts over reports less than before, which adds nothing instead of lowering
    // the sum: after 500, reports of 0 and 100 add 0 and 100.
    m_received += std::max<std::int64_t>(0, received - video.received);
    video.received = received;
    video.total = total;
    if (m_samples.empty() || now - m_samples.back().at >= SAMPLE_EVERY) {
        // The oldest sample goes once the one after it is RATE_SPAN old itself, so what is left
        // still covers that span.
        m_samples.push_back({now, m_received});
        while (m_samples.size() > 2 && now - m_samples[1].at >= RATE_SPAN)
            m_samples.pop_front();
    }
    return line_locked(now);
}

std::string VideoProgressLine::line_locked(std::chrono::steady_clock::time_point now) const
{
    if (m_arriving.empty())
        return {};
    std::int64_t received = 0;
    std::int64_t total = 0;
    bool sizes_known = true;
    int first = m_arriving.begin()->second.entry;
    int last = first;
    for (const auto &[fetch, video] : m_arriving) {
        received += video.received;
        total += video.total;
        // One video of unknown size drops the "of" part, since the sum would be too small.
        sizes_known = sizes_known && video.total > 0;
        first = std::min(first, video.entry);
        last = std::max(last, video.entry);
    }
    // Lowest and highest entry: 3 and 7 arriving read as "videos 3-7", whatever lies between.
    std::string text = first == last ? "video " + std::to_string(first)
                                     : "videos " + std::to_string(first) + "-" + std::to_string(last);
    text += ": " + byte_text(static_cast<double>(received));
    if (sizes_known)
        text += " of " + byte_text(static_cast<double>(total));
    // text_locked has put in a sample by now, which front() needs. The first report spans 0 s and
    // shows no speed; the 0.2 s floor also keeps the division away from zero.
    const double seconds = std::chrono::duration<double>(now - m_samples.front().at).count();
    if (seconds > 0.2)
        text += ", " + byte_text(static_cast<double>(m_received - m_samples.front().received) / seconds) + "/s";
    text += ", " + std::to_string(m_done) + " done";
    return text;
}

} // namespace ombriva
