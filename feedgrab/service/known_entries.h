#pragma once

// Where a walk with break_on_existing ends: at the first entry of a page whose video is already saved in
// its folder or held by the archive (see known_video_id). A pinned entry stands outside the feed's date
// order: one already saved is skipped as any other, and never ends the walk; nor does an entry whose video
// ID the walk has handed over before, which is skipped as it would be one job at a time. Beside it, where a
// walk with date_after ends: at the first entry posted before that day (a feed runs newest first), pinned
// ones left out as well.

#include "feedgrab/file_naming.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>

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

    // The first entry of feeds already saved whose ID this walk has not handed over before; those before it
    // count as handed over. Nothing when no entry is known (or options do not break on existing ones).
    std::optional<Known> first_known(const nlohmann::json &feeds, const DownloadOptions &options,
                                     PathRules rules = NATIVE_RULES);

private:
    std::set<std::string> m_handed;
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
