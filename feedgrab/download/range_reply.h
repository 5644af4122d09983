#pragma once

// What a reply to a video request means, judged in one place for the fetch of a whole video and for each
// piece of one alike: its bytes go into the file at an offset, or the file starts again with them, or the
// server gives no such range, or the request failed in a way that passes, or for good. Beside the judge,
// what it reads: whether a status is a fault that passes, the range a reply carries, whether its bytes are
// encoded, and what a later range request may ask it against.

#include "httpsession/http_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedgrab {

// What a reply says of the video it carries; a size of 0 is unknown.
struct ReplyVersion {
    std::string etag; // as sent, strong or weak
    std::string last_modified;
    std::int64_t size = 0;
};

// What a request for bytes of a video asked for.
struct RangeAsked {
    std::int64_t first = 0; // its first byte; a request from 0 sends no Range
    std::int64_t end = 0;   // past its last byte (a piece); 0: to the video's end
    // The video that the bytes asked for are to join; nothing when the file holds none yet.
    std::optional<ReplyVersion> of;
};

enum class ReplyMeaning {
    Take,      // the bytes asked for, of that video: they go into the file from `at`
    FromStart, // the whole video, whatever was asked for: the file starts again with it
    // No range of that video: a 416, a range encoded, from another byte or of another version. Nothing of
    // it goes into the file; the bytes come again from the video's first one.
    Refused,
    Transient, // a fault that passes: a 408, 429, 500, 502, 503 or 504, no connection, a cut or a stall
    Failed,    // any other status or fault
};

struct [[nodiscard]] ReplyVerdict {
    ReplyMeaning meaning = ReplyMeaning::Failed;
    std::int64_t at = 0;   // Take: the offset of its first byte
    std::int64_t size = 0; // Take, FromStart: the whole video's bytes, 0 when unknown
    std::string why;       // Refused, Transient, Failed: what the retry line or the failure says
    // Transient: the connection ended once the reply had begun, and no status said why; a connection that
    // never opened, or a reply that never began, is no cut.
    bool cut = false;
    std::optional<std::chrono::seconds> retry_after; // Transient: the server's
};

// What the head of a reply to asked means for its body (Take or FromStart), or why its body is of no use.
ReplyVerdict judge_head(const http::ReplyHead &head, const RangeAsked &asked);

// What a reply to asked means once its transfer has ended (not cancelled, and every byte that came written):
// Take or FromStart when it brought all it was to, else why not. head: the verdict on its head when a body
// began, else nothing (its head is then the response's); brought: the bytes of the video it brought.
ReplyVerdict judge_end(const http::Response &response, const std::optional<ReplyVerdict> &head, const RangeAsked &asked,
                       std::int64_t brought);

// The statuses of a fault that passes: 408, 429, 500, 502, 503 and 504.
bool transient_status(long status);

// "bytes <first>-<last>/<size>", the size "*" when unknown.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> size;
};
std::optional<ContentRange> parse_content_range(const std::string &value);

// A Content-Encoding other than identity: the bytes are not the video's own, and no range counts them.
bool encoded(const http::ReplyHead &head);

// A strong ETag, or else the Last-Modified date: what makes a range request safe when the video changed;
// "" when there is neither.
std::string range_validator(const std::string &etag, const std::string &last_modified);

// A whole number of decimal digits alone (no sign, no space), or nothing.
std::optional<std::int64_t> whole_number(std::string_view text);

} // namespace feedgrab
