#include "known_entries.h"

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/feed_reply.h"

namespace feedgrab {

std::optional<KnownEntries::Known> KnownEntries::first_known(const nlohmann::json &feeds,
                                                             const DownloadOptions &options, PathRules rules)
{
    if (!options.break_on_existing || !feeds.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        FeedEntry fields;
        std::string id = read_feed_entry(feeds[i], fields).empty() ? clean_video_id(fields.id, rules) : std::string();
        if (id.empty() || m_handed.contains(id))
            continue;
        if (known_video_id(feeds[i], options, rules)) {
            if (!fields.pinned)
                return Known{i, std::move(id)};
            continue;
        }
        m_handed.insert(std::move(id));
    }
    return std::nullopt;
}

} // namespace feedgrab
