#pragma once

// Where a walk with break_on_existing ends: at the first entry of a page whose video is already saved in
// its folder or held by the archive (see known_video_id). A pinned entry stands outside the feed's date
// order: one already saved is skipped as any other, and never ends the walk; nor does an entry whose video
// ID the walk has handed over before, which is skipped as it would be one job at a time. A walk that has
// failed videos to meet (tried again as they are handed over) goes on past the entries already saved until
// it has met them all, and ends at the next one. Beside it, where a walk with date_after ends: at the first
// entry posted before that day (a feed runs newest first), pinned ones left out as well.

#include "feedgrab/file_naming.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace feedgrab {

struct DownloadOptions;

// One walk's: the IDs it has handed over.
class KnownEntries {
public:
    // The first known entry of feeds.
    struct Known {
        std::size_t index = 0;
        std::string id; // cleaned
    };

    // The first known entry that the walk went on past, and how many videos it had still to meet then.
    struct Passed {
        std::string id; // cleaned
        std::size_t to_meet = 0;
    };

    KnownEntries() = default;
    // video_ids: the videos that the walk is to meet before a known entry ends it.
    explicit KnownEntries(std::set<std::string> video_ids) : m_to_meet(std::move(video_ids)) {}

    // The first entry of feeds already saved whose ID this walk has not handed over before, once the walk has
    // met every video it is to meet; those before it count as handed over. Nothing when no entry ends the
    // walk (or options do not break on existing ones, when the videos met are only taken off those to meet).
    std::optional<Known> first_known(const nlohmann::json &feeds, const DownloadOptions &options,
                                     PathRules rules = NATIVE_RULES);
    // The first known entry gone past, once: nothing after that.
    std::optional<Passed> take_passed() { return std::exchange(m_passed, std::nullopt); }
    // The videos to meet that no entry seen so far showed.
    const std::set<std::string> &unmet() const { return m_to_meet; }

private:
    std::set<std::string> m_handed;
    std::set<std::string> m_to_meet;
    std::optional<Passed> m_passed;
    bool m_went_past = false;
};

// The first entry of feeds that is not pinned and was posted before options.date_after (see entry_date.h).
struct OlderEntry {
    std::size_t index = 0;
    std::string id; // cleaned; "" when the entry has none that reads
    std::chrono::sys_days posted;
};
// Nothing when no such entry is there (or options have no date_after).
std::optional<OlderEntry> first_older(const nlohmann::json &feeds, const DownloadOptions &options,
                                      PathRules rules = NATIVE_RULES);

} // namespace feedgrab
