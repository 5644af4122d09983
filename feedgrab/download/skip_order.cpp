/*
 * Lines up entries of the same folder and video ID. hand_over links a new turn behind the last
 * unfinished one, done_with follows those links, and forget drops a key that has nothing left to
 * wait for.
 */
#include "skip_order.h"

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"

namespace feedgrab {

std::optional<SkipOrder::Key> SkipOrder::key_of(const nlohmann::json &entry, const EntrySettings &settings)
{
    if (!settings.options->skip_existing && !settings.options->archive)
        return std::nullopt;
    FeedEntry fields;
    if (!read_feed_entry(entry, fields).empty())
        return std::nullopt;
    std::string why;
    const std::optional<std::filesystem::path> folder =
        entry_video_folder(fields, *settings.options, settings.rules, why);
    std::string id = clean_video_id(fields.id, settings.rules);
    if (!folder || id.empty())
        return std::nullopt;
    return Key{*folder, std::move(id)};
}

SkipOrder::TurnPtr SkipOrder::hand_over(Key key)
{
    auto turn = std::make_shared<Turn>();
    turn->key = key;
    // The key was copied into the turn first, as it may be moved from here.
    const auto [last, first] = m_last.try_emplace(std::move(key), turn);
    if (first)
        return turn;
    if (!done_with(last->second.get()))
        turn->before = last->second;
    last->second = turn;
    return turn;
}

// With turns A, B and C of one key, B dropped while A still runs leaves C waiting, since the walk
// from B reaches A.
bool SkipOrder::done_with(const Turn *turn)
{
    // An entry's end counts once the one it waited for is done with too.
    for (; turn != nullptr; turn = turn->before.get())
        if (!turn->done)
            return false;
    return true;
}

void SkipOrder::forget(const TurnPtr &turn)
{
    if (!turn)
        return;
    const auto last = m_last.find(turn->key);
    // A later turn under this key must stay, or the next entry would not wait for it.
    if (last != m_last.end() && last->second == turn && done_with(turn.get()))
        m_last.erase(last);
}

} // namespace feedgrab
