/*
 * Builds the JSON objects that --json prints and turns each into one line of text. end_event,
 * hook_event and summary_event make plain objects without a profile or time; event_line then puts
 * the three shared keys in front, stamped by iso_utc_time, and appends the rest. No state is kept
 * between calls.
 */
#include "json_events.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace ombriva {

std::string iso_utc_time(std::chrono::system_clock::time_point at)
{
    const auto since = at.time_since_epoch();
    // Rounding down, not toward zero, keeps the rest within 0 to 999 ms even before 1970: -0.25 s
    // becomes second -1 and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(seconds));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char tail[8];
    std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(millis));
    return std::string(text, length) + tail;
}

std::string event_line(const feedgrab::LineEvent &event, const std::optional<std::string> &profile,
                       std::chrono::system_clock::time_point at)
{
    feedgrab::LineEvent line;
    line["event"] = event.value("event", std::string());
    line["profile"] = profile ? feedgrab::LineEvent(*profile) : feedgrab::LineEvent(nullptr);
    line["at"] = iso_utc_time(at);
    // Keys already set win, so an event's own "profile" or "at" is dropped rather than replacing
    // the arguments.
    for (const auto &item : event.items())
        if (!line.contains(item.key()))
            line[item.key()] = item.value();
    // Without the replace handler, dump would throw on bytes that are not UTF-8, which a path may
    // hold.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

feedgrab::LineEvent end_event(const ProfileRow &row)
{
    feedgrab::LineEvent event = {{"event", "end"},
                                 {"result", row.result},
                                 {"saved", row.saved},
                                 {"skipped", row.skipped},
                                 {"failed", row.failed}};
    if (row.pending) {
        event["retried"] = row.pending->retried;
        event["still_failing"] = row.pending->still_failing;
        event["pending"] = row.pending->pending;
        event["gone"] = row.pending->gone;
    }
    if (row.hooks_failed)
        event["hooks_failed"] = *row.hooks_failed;
    return event;
}

feedgrab::LineEvent hook_event(int entry, const std::string &path, const std::string &result, const std::string &reason)
{
    feedgrab::LineEvent event = {{"event", "hook"}, {"entry", entry}, {"path", path}, {"result", result}};
    if (!reason.empty())
        event["reason"] = reason;
    return event;
}

feedgrab::LineEvent summary_event(int exit_status)
{
    return {{"event", "summary"}, {"exit_status", exit_status}};
}

} // namespace ombriva
