/*
 * Finds a piece for an idle job: take ranks the open videos by their longest stretch left and asks
 * each in turn until one gives a piece. The pieces are held weakly, so being listed here does not
 * keep them alive.
 */
#include "shared_videos.h"

#include <algorithm>
#include <tuple>

namespace feedgrab {

void SharedVideos::add(const std::shared_ptr<VideoPieces> &pieces, const EntrySettings &settings, VideoJobPtr owner)
{
    m_shared.push_back({pieces, settings.client_options, settings.limits, std::move(owner)});
}

void SharedVideos::forget_closed()
{
    std::erase_if(m_shared, [](const Shared &shared) {
        const std::shared_ptr<VideoPieces> pieces = shared.pieces.lock();
        return !pieces || pieces->closed();
    });
}

std::optional<SharedVideos::Taken> SharedVideos::take()
{
    forget_closed();
    // The tuples own their pieces for the length of the call, and their pointers into m_shared
    // hold because nothing is added or erased meanwhile.
    std::vector<std::tuple<std::int64_t, std::shared_ptr<VideoPieces>, const Shared *>> by_left;
    for (const Shared &shared : m_shared)
        if (std::shared_ptr<VideoPieces> pieces = shared.pieces.lock(); pieces && !pieces->closed())
            by_left.emplace_back(pieces->longest_left(), std::move(pieces), &shared);
    std::sort(by_left.begin(), by_left.end(),
              [](const auto &a, const auto &b) { return std::get<0>(a) > std::get<0>(b); });
    for (auto &[left, pieces, shared] : by_left)
        if (const std::optional<VideoPieces::Id> id = pieces->take())
            return Taken{std::move(pieces), *id, shared->client_options, shared->limits, shared->owner};
    return std::nullopt;
}

} // namespace feedgrab
