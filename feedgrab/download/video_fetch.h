#pragma once

// Fetching one video into its temporary file, through faults: a transient one (no connection, a
// connection cut, reset or stalled, a 408, 429, 500, 502, 503 or 504) is tried again after a wait, and
// the next attempt asks only for the bytes that did not arrive yet (a Range request), so that they are
// added to those already in the file. A server that answers such a request with the whole video starts
// the file again from its first byte; one that answers with another range than the one asked for, or
// with a range of another version of the video (another ETag, Last-Modified or whole size than the reply
// whose bytes the file holds), makes the next attempt take the video from its first byte. A reply that
// brings no byte is a transient fault too, and leaves the file as it was.
// What each reply means is judged by judge_head and judge_end (range_reply.h), for the pieces alike. A
// cut after new bytes is tried again at once (see retry_pace.h). Shared in pieces, the video's retries are
// counted across its fetch and the jobs that fetch pieces of it; when the pieces cannot be finished (a reply
// that is no range of the video, a failure, or faults past the retries), the rest comes over one connection
// from the video's first byte, the file keeping its unbroken bytes until that reply takes their place.

#include "feedgrab/download/download_options.h"
#include "feedgrab/download/kept_part.h"
#include "feedgrab/download/outcome.h"
#include "feedgrab/download/part_file.h"
#include "feedgrab/download/range_reply.h"
#include "feedgrab/download/run_log.h"

#include "httpsession/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace feedgrab {

class VideoPieces;

struct VideoFetch {
    http::Client *client = nullptr;
    std::string url;
    http::Limits limits;
    // The run's, not copied (it outlives the fetch); null: no retries.
    const RetryPolicy *policy = nullptr;
    // Readable once a stop is asked: a wait before a retry ends at once, as the transfers do. -1: none.
    int cancel_descriptor = -1;
    // Called as bytes arrive, and while a retry waits: the bytes of the video in the file, and its whole
    // size when known (0 when not); false cancels the fetch.
    std::function<bool(std::int64_t received, std::int64_t total)> progress;
    // Called before each retry with its line (see retry_line) and its event (see retry_event).
    std::function<void(const std::string &line, const LineEvent &event)> retrying;
    std::string label; // names the video in the retry lines: "005"
    // The version of the bytes that part holds from an earlier run, when it holds some.
    std::optional<KeptVersion> kept;
    // Called before the bytes of a reply go into the file, with what the reply says of the video;
    // nothing when they cannot be resumed against it (encoded, or no strong ETag, date and size).
    std::function<void(const std::optional<KeptVersion> &version)> version_seen;
    // Called on the fetch's thread as the bytes arrive: the bytes of the file from its first one up to its
    // first gap, those a later run may go on from.
    std::function<void(std::int64_t whole)> whole_grew;
    // When set (the command line's jobs), a video whose first reply may be shared in pieces (see
    // VideoPieces) is handed to it from that reply on, for the jobs that have nothing else to do.
    std::function<void(const std::shared_ptr<VideoPieces> &pieces)> share_pieces;
};

// Fetches the video into part (open, and empty or holding what an earlier fetch of the same video left):
// Done once the whole video is in the file, Cancelled by a stop, else why the last attempt failed
// (DiskFull when a write found no room).
Outcome fetch_video(const VideoFetch &fetch, PartFile &part);

// "Retry 1 of 3 for 005 in 1.5 s: HTTP status 503; 1048576 bytes kept"
std::string retry_line(int retry, int retries, const std::string &label, std::chrono::milliseconds delay,
                       const std::string &failure, std::int64_t kept);

} // namespace feedgrab
