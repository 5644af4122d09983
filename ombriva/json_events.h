#pragma once

// The events of a feedgrab run as the lines of --json: one compact JSON object a line, UTF-8 (bytes
// that are not are replaced), with "event", "profile" and "at" (ISO 8601, UTC, milliseconds) first.

#include "ombriva/profile_table.h"

#include "feedgrab/download/run_log.h"

#include <chrono>
#include <optional>
#include <string>

namespace ombriva {

// "2026-12-21T21:12:42.123Z"
std::string iso_utc_time(std::chrono::system_clock::time_point at);

// The line of an event, without its line end; profile is null when absent (the summary's).
std::string event_line(const feedgrab::LineEvent &event, const std::optional<std::string> &profile,
                       std::chrono::system_clock::time_point at);

// {"event":"end","result":"done","saved":4,"skipped":1,"failed":0}: the end of a profile's run, as its
// row of the table says; with its pending cells, "retried", "still_failing", "pending" and "gone" too, and
// with its count of failed hooks, "hooks_failed".
feedgrab::LineEvent end_event(const ProfileRow &row);
// {"event":"hook","entry":3,"path":…,"result":"failed","reason":"exit status 2"}: how the --exec command
// after a saved video ended ("done", "failed", "timeout", "stopped" or "not_started"); no reason when done.
feedgrab::LineEvent hook_event(int entry, const std::string &path, const std::string &result,
                               const std::string &reason);
// {"event":"summary","exit_status":1}: the last line of a run.
feedgrab::LineEvent summary_event(int exit_status);

} // namespace ombriva
