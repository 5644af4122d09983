#pragma once

// The fetch of one piece of a video shared in pieces (see video_pieces.h): a range request of its own for the
// bytes the piece still needs, If-Range the version's validator, into the video's temporary file at their
// offset, judged as every reply of a video is (see range_reply.h); and what a job with nothing else to do runs
// for a piece it took, retrying as the video's retries allow.

#include "feedgrab/download/video_pieces.h"

#include "httpsession/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace feedgrab {

// Whether the reply whose head this is may be shared in pieces: not encoded, of a known size, with a
// strong ETag or a date, and either a range already or "Accept-Ranges: bytes".
bool may_share(const http::ReplyHead &head, std::int64_t size);

// How the fetch of one piece ended.
struct [[nodiscard]] PieceResult {
    enum class End {
        Whole,
        Cancelled,   // go_on said no, or the pieces were closed
        Cut,         // the connection ended early, no status said why
        Failed,      // a status or a fault
        Refused,     // the reply was no range of the video
        WriteFailed, // the file took no more bytes
    };
    End end = End::Whole;
    std::string failure;
    bool transient = false;
    std::optional<std::chrono::seconds> retry_after;
    bool new_bytes = false; // the attempt wrote bytes of the piece
};

// Fetches what a piece still needs with a range request into the file; go_on is asked as bytes arrive,
// and false ends the transfer.
PieceResult fetch_piece(VideoPieces &pieces, VideoPieces::Id id, http::Client &client, const http::Limits &limits,
                        const std::function<bool()> &go_on);

// For a job with nothing else to do: fetches a piece it took, again after a cut that brought bytes of it
// as the video's retries allow (a retry of the video's, told and waited for as the owner's are); else gives
// the piece back (and, unless stopped, refuses more to helpers) for its owner.
void help_with_piece(VideoPieces &pieces, VideoPieces::Id id, http::Client &client, const http::Limits &limits,
                     const std::function<bool()> &go_on);

} // namespace feedgrab
