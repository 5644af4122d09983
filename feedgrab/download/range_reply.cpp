/*
 * Reads the facts a fetch needs from a reply's status and header values: a passing fault, an
 * encoded body, a Content-Range, a validator. The parsers are strict and return nothing for text
 * that breaks a rule, so a caller never gets a half-read number; parse_content_range relies on
 * whole_number for each of its figures.
 */
#include "range_reply.h"

#include <charconv>

namespace feedgrab {

std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a minus sign and stops quietly at the first other character, so "-5" and
    // "12x" need these tests; a value past 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-')
        return std::nullopt;
    return value;
}

bool encoded(const http::ReplyHead &head)
{
    const std::string coding = head.header("Content-Encoding");
    return !coding.empty() && coding != "identity";
}

std::string range_validator(const std::string &etag, const std::string &last_modified)
{
    // If-Range needs a strong validator, so a weak tag gives way to the date, which may itself be
    // empty.
    if (!etag.empty() && !etag.starts_with("W/"))
        return etag;
    return last_modified;
}

bool transient_status(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<ContentRange> parse_content_range(const std::string &value)
{
    std::string_view text = value;
    constexpr std::string_view UNIT = "bytes ";
    if (!text.starts_with(UNIT))
        return std::nullopt;
    text.remove_prefix(UNIT.size());
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const std::optional<std::int64_t> first = whole_number(text.substr(0, dash));
    const std::optional<std::int64_t> last = whole_number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view size = text.substr(slash + 1);
    if (size != "*") {
        range.size = whole_number(size);
        // last is inclusive and counts from 0: "bytes 0-99/100" passes, "bytes 0-99/99" does not.
        if (!range.size || *range.size <= *last)
            return std::nullopt;
    }
    return range;
}

} // namespace feedgrab
