/*
 * Decides where a walk through a feed ends, working on one page of entries at a time. first_known
 * carries state from page to page, the IDs handed over and the videos still to meet, so one object
 * has to see the whole walk. first_older keeps nothing between calls and goes by the dates alone.
 */
#include "known_entries.h"

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/feed_reply.h"

namespace feedgrab {

std::optional<KnownEntries::Known> KnownEntries::first_known(const nlohmann::json &feeds,
                                                             const DownloadOptions &options, PathRules rules)
{
    if (!feeds.is_array() || (!options.break_on_existing && m_to_meet.empty()))
        return std::nullopt;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        FeedEntry fields;
        // An entry that does not read gets an empty ID, which is skipped below and so cannot end
        // the walk.
        std::string id = read_feed_entry(feeds[i], fields).empty() ? clean_video_id(fields.id, rules) : std::string();
        if (!options.break_on_existing)
            m_to_meet.erase(id);
        if (!options.break_on_existing || id.empty() || m_handed.contains(id))
            continue;
        // A video to meet is handed over even when saved meanwhile: its entry takes it off the list.
        const bool to_meet = m_to_meet.erase(id) > 0;
        if (!to_meet && known_video_id(feeds[i], options, rules)) {
            if (fields.pinned)
                continue;
            // With b still to meet, a page of saved a, then b, then saved c notes a in m_passed,
            // takes b off the list and ends at c, index 2.
            if (m_to_meet.empty())
                return Known{i, std::move(id)};
            if (!m_went_past) {
                m_went_past = true;
                m_passed = Passed{id, m_to_meet.size()};
            }
        }
        m_handed.insert(std::move(id));
    }
    return std::nullopt;
}

std::optional<OlderEntry> first_older(const nlohmann::json &feeds, const DownloadOptions &options, PathRules rules)
{
    if (!options.date_after || !feeds.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        const std::optional<PostTime> posted = entry_time(feeds[i]);
        // The day itself stays in: with date_after 10 May, an entry of 10 May is passed over here
        // and one of 9 May is returned.
        if (!posted || day_of(*posted) >= *options.date_after)
            continue;
        // An entry with a date has a photo object (see entry_time).
        const nlohmann::json &photo = feeds[i].at("photo");
        if (const auto pinned = photo.find("profileUserTopPhoto"); pinned != photo.end() && *pinned == true)
            continue;
        const auto id = photo.find("id");
        return OlderEntry{
            i, id != photo.end() && id->is_string() ? clean_video_id(id->get<std::string>(), rules) : std::string(),
            day_of(*posted)};
    }
    return std::nullopt;
}

} // namespace feedgrab
