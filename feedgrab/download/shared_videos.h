#pragma once

// The videos under way that may be shared in pieces (see video_pieces.h), and the choice of the one that a
// job with nothing else to do helps: that of the pieces with the most bytes still to come in one piece.
// Whether one is worth a piece changes with its rate, so an idle job looks again now and then (LOOK_AGAIN).
// Used under the lock of the jobs that own it.

#include "feedgrab/download/video_job.h"
#include "feedgrab/download/video_pieces.h"

#include "httpsession/http_client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace feedgrab {

class SharedVideos {
public:
    // How often a job with nothing to do looks again at the videos shared in pieces.
    static constexpr std::chrono::milliseconds LOOK_AGAIN{200};

    // A piece taken for a job, what it is fetched with, and the job of the video's entry.
    struct Taken {
        std::shared_ptr<VideoPieces> pieces;
        VideoPieces::Id id = VideoPieces::FIRST;
        http::ClientOptions client_options;
        http::Limits limits;
        VideoJobPtr owner;
    };

    // A video shared from now on, until its pieces close or go.
    void add(const std::shared_ptr<VideoPieces> &pieces, const EntrySettings &settings, VideoJobPtr owner);
    bool empty() const { return m_shared.empty(); }
    // A piece of the video with the most bytes left in one piece that gives one; nothing when none does.
    std::optional<Taken> take();
    // Forgets the videos whose pieces closed or went.
    void forget_closed();

private:
    struct Shared {
        std::weak_ptr<VideoPieces> pieces;
        http::ClientOptions client_options;
        http::Limits limits;
        VideoJobPtr owner;
    };
    std::vector<Shared> m_shared; // until their fetch ends
};

} // namespace feedgrab
