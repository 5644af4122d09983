#pragma once

// The videos that failed, kept beside the download archive so that later runs try them again, and what one
// profile's run does with those it finds there.
//
// The file holds one record a line, tab-separated, appended as the archive appends its IDs (see
// appended_lines.h), and read in order, a later record of a video replacing an earlier one:
//   failed <profile> <video ID> <YYYY-MM-DD>   the video failed, first on that day (UTC)
//   saved  <profile> <video ID>                tried again and saved (or found saved): it leaves the list
//   gone   <profile> <video ID>                its feed no longer shows it: it leaves the list
//   reached <profile> <video ID> <YYYY-MM-DD>  a walk broke off after it (a stop, a fault, a bad page): the
//                                              next walk is to get that far before it ends at a saved video
// A line of another kind is passed over.

#include "feedgrab/download/appended_lines.h"
#include "feedgrab/download/outcome.h"
#include "feedgrab/download/run_sinks.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feedgrab {

// A line is some tens of bytes: this holds some hundred thousand records.
inline constexpr std::size_t MAX_PENDING_BYTES = std::size_t{16} * 1024 * 1024;

// The file of the failures of an archive: "<archive>.pending" beside it.
std::filesystem::path pending_path(const std::filesystem::path &archive);

// "2026-12-01": the day of at, UTC.
std::string utc_date(std::chrono::system_clock::time_point at);

struct PendingFailure {
    std::string profile;
    std::string video_id; // cleaned
    std::string since;    // the day it first failed, UTC ("2026-12-01")
    bool failed = true;   // false: only a place that a walk broke off at
};

class PendingFailures {
public:
    struct [[nodiscard]] Opened {
        std::shared_ptr<PendingFailures> list; // none when outcome says why not
        Outcome outcome;
    };
    // Reads the file; a missing one is an empty list, made by the first failure. No list when the file is no
    // regular file, is larger than MAX_PENDING_BYTES or cannot be read, with why.
    static Opened open(const std::filesystem::path &path);

    // The failures of profile that the file holds now (other runs' records included), by video ID.
    std::map<std::string, PendingFailure> of_profile(const std::string &profile);
    // Keeps the failure of the video of profile, unless the list holds it already.
    Outcome failed(const std::string &profile, const std::string &video_id, const std::string &day);
    // Keeps the place after which a walk of profile broke off, unless the list holds the video already.
    Outcome reached(const std::string &profile, const std::string &video_id, const std::string &day);
    // The video of profile leaves the list, when it holds it: kind "saved" or "gone".
    Outcome leaves(const std::string &profile, const std::string &video_id, std::string_view kind);

    const std::filesystem::path &path() const { return m_file.path(); }

private:
    explicit PendingFailures(std::filesystem::path path);
    void take(std::string_view line);
    const PendingFailure *find(const std::string &profile, const std::string &video_id) const;
    Outcome keep(std::string_view kind, const std::string &profile, const std::string &video_id,
                 const std::string &day);

    std::mutex m_mutex;
    AppendedLines m_file;
    std::map<std::pair<std::string, std::string>, PendingFailure> m_pending; // by profile and video ID
};

// One profile's run with a list of failures: the failures of the profile as the run started, which its walk
// is to meet, and what came of them. Told from any thread.
class PendingRun {
public:
    PendingRun(std::shared_ptr<PendingFailures> list, std::string profile);

    // The video IDs of the profile's failures as the run started.
    std::set<std::string> to_meet() const;

    // An entry of the video ended: a failure (Failed, DiskFull) is kept in the list, a saved or skipped video
    // leaves it; a stop changes nothing.
    void ended(const std::string &video_id, EntryResult result, std::chrono::system_clock::time_point at);
    // A walk broke off after the entry of the video: the next one is to get that far.
    void broke_off_at(const std::string &video_id, std::chrono::system_clock::time_point at);
    // What the list held at the start that the walk never met on its way to the feed's end leaves it; the
    // failures of those.
    std::vector<PendingFailure> forget_gone(const std::vector<std::string> &unmet);

    // Of the failures of the start (places left out): those that an entry tried again (saved, or failed again), and
    // those that failed again.
    int retried() const;
    int still_failing() const;
    // The profile's failures in the list now.
    int pending_now() const;
    // The first change of the list that could not be made, with why.
    std::optional<std::string> fault() const;

private:
    void keep_fault(const Outcome &outcome);

    const std::shared_ptr<PendingFailures> m_list;
    const std::string m_profile;
    std::map<std::string, PendingFailure> m_at_start;
    mutable std::mutex m_mutex;
    std::map<std::string, EntryResult> m_ended; // the last result of each video that an entry ended on
    std::optional<std::string> m_fault;
};

} // namespace feedgrab
