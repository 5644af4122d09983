#pragma once

// What a reply to a video request says of its bytes: whether its status is a fault that passes, the
// range it carries, whether its bytes are encoded, and what a later range request may ask it against.

#include "http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedgrab {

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
