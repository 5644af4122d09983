#pragma once

// What a reply to a video request says of its bytes: whether its status is a fault that passes, and the
// range it carries.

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

// A whole number of decimal digits alone (no sign, no space), or nothing.
std::optional<std::int64_t> whole_number(std::string_view text);

} // namespace feedgrab
