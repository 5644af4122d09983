/*
 * Decides what a reply to a request for a video, or for a range of it, is worth. judge_head goes
 * by status and headers before the body is used, and judge_end adds how the transfer ended and how
 * many bytes it brought. Bytes are taken as a range only from a 206 that is not encoded, shows no
 * change of version and starts at the byte asked for. The functions keep no state; sizes of 0 mean
 * unknown throughout.
 */
#include "range_reply.h"

#include <charconv>
#include <utility>

namespace feedgrab {

namespace {

// Of a reply's header quoted in a verdict, at most this many bytes.
constexpr std::size_t QUOTED_HEADER_LIMIT = 80;

std::string quoted(const std::string &value)
{
    // The cut keeps a server's long header from swelling the message.
    return value.empty() ? std::string("none") : value.substr(0, QUOTED_HEADER_LIMIT);
}

std::string status_failure(long status)
{
    return "HTTP status " + std::to_string(status);
}

// How the video of a 206 differs from the one asked for: "" when it does not. A 206 must carry the ETag
// of the video but need not repeat its Last-Modified, so a date left out says nothing. With no ETag and
// no Last-Modified on either, only a changed size shows. Sizes of 0 are unknown.
std::string version_change(const ReplyVersion &before, const ReplyVersion &now)
{
    std::string changes;
    const auto add = [&changes](const std::string &change) { changes += (changes.empty() ? "" : " and ") + change; };
    // An ETag present on one side only is a change too. If the tag goes from A to B and the size
    // from 1000 to 900, both are named, joined by "and".
    if (now.etag != before.etag)
        add("ETag " + quoted(before.etag) + " became " + quoted(now.etag));
    if (!now.last_modified.empty() && now.last_modified != before.last_modified)
        add("Last-Modified " + quoted(before.last_modified) + " became " + quoted(now.last_modified));
    if (before.size > 0 && now.size > 0 && now.size != before.size)
        add(std::to_string(before.size) + " bytes became " + std::to_string(now.size));
    return changes.empty() ? changes : "the video changed on the server (" + changes + ")";
}

ReplyVerdict verdict(ReplyMeaning meaning, std::string why)
{
    return {.meaning = meaning, .why = std::move(why)};
}

} // namespace

std::optional<std::int64_t> whole_number(std::string_view text)
{
    // The text must be a number from end to end: "", "12x", " 7", "-0" and a value too large for
    // 64 bits all give nothing.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-')
        return std::nullopt;
    return value;
}

bool encoded(const http::ReplyHead &head)
{
    // The lengths and offsets of an encoded body count encoded bytes, not those of the video;
    // "identity" means no encoding.
    const std::string coding = head.header("Content-Encoding");
    return !coding.empty() && coding != "identity";
}

std::string range_validator(const std::string &etag, const std::string &last_modified)
{
    // If-Range needs a strong validator, and "W/" marks a weak ETag. The date then serves in its
    // place, and may itself be empty, which means there is none.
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
    // A slash before the dash would make the length slash - dash - 1 below wrap around.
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
        // Bytes count from 0, so a last byte of 199 needs a size of at least 200.
        if (!range.size || *range.size <= *last)
            return std::nullopt;
    }
    return range;
}

ReplyVerdict judge_head(const http::ReplyHead &head, const RangeAsked &asked)
{
    if (head.status < 200 || head.status > 299) {
        // A range past the video's end, or none the server gives.
        if (head.status == 416 && asked.first > 0)
            return verdict(ReplyMeaning::Refused, status_failure(head.status));
        if (transient_status(head.status)) {
            ReplyVerdict fault = verdict(ReplyMeaning::Transient, status_failure(head.status));
            // The server's own wish for a pause goes along with the verdict for whoever retries.
            fault.retry_after = http::retry_after_delay(head.header("Retry-After"));
            return fault;
        }
        return verdict(ReplyMeaning::Failed, status_failure(head.status));
    }
    // Anything but a 206 is the whole video, whatever was asked for.
    if (head.status != 206)
        return {.meaning = ReplyMeaning::FromStart,
                .size = encoded(head) ? 0 : whole_number(head.header("Content-Length")).value_or(0)};
    // A 206 is a range, asked for or not: a part of the video, however whole it looks.
    if (encoded(head))
        return verdict(ReplyMeaning::Refused, "the server sent the range encoded (Content-Encoding: " +
                                                  quoted(head.header("Content-Encoding")) +
                                                  "), which cannot be joined to the bytes kept");
    const std::string value = head.header("Content-Range");
    const std::optional<ContentRange> range = parse_content_range(value);
    const ReplyVersion now{head.header("ETag"), head.header("Last-Modified"), range && range->size ? *range->size : 0};
    // Checked before the offset, so that a changed video is reported as such rather than as a
    // wrong range.
    if (asked.of)
        if (std::string changed = version_change(*asked.of, now); !changed.empty())
            return verdict(ReplyMeaning::Refused, std::move(changed));
    // Only the start must match. A range that stops before the end asked for is still taken, and
    // judge_end finds it short by the bytes it brought.
    if (!range || range->first != asked.first)
        return verdict(ReplyMeaning::Refused,
                       "the server sent " +
                           (value.empty() ? std::string("no Content-Range") : value.substr(0, QUOTED_HEADER_LIMIT)) +
                           " for a request from byte " + std::to_string(asked.first));
    // With "*" for the size, the one known from the version asked for stands in, if there is one.
    return {
        .meaning = ReplyMeaning::Take, .at = range->first, .size = range->size.value_or(asked.of ? asked.of->size : 0)};
}

ReplyVerdict judge_end(const http::Response &response, const std::optional<ReplyVerdict> &head, const RangeAsked &asked,
                       std::int64_t brought)
{
    // A reply without a body has a head all the same.
    const ReplyVerdict begun = head ? *head : judge_head(http::ReplyHead{response.status, response.headers}, asked);
    const bool took = begun.meaning == ReplyMeaning::Take || begun.meaning == ReplyMeaning::FromStart;
    // A refusal or an error status outweighs how the transfer ended, since stopping such a body
    // early may look like a fault of its own. Status 0 means no reply came, so there is no head to
    // go by.
    if (response.status != 0 && !took)
        return begun;
    if (!response.ok()) {
        ReplyVerdict fault =
            verdict(response.transient ? ReplyMeaning::Transient : ReplyMeaning::Failed, response.error);
        // A cut is a connection lost after the reply had begun; without a status it had not.
        fault.cut = response.transient && response.status != 0;
        return fault;
    }
    // Even a reply that ended well is no success without bytes, and is worth another try.
    if (brought == 0) {
        std::string why = "the server sent no bytes of the video";
        if (asked.first > 0)
            why += " for a request from byte " + std::to_string(asked.first);
        return verdict(ReplyMeaning::Transient, std::move(why));
    }
    const std::int64_t from = begun.meaning == ReplyMeaning::Take ? begun.at : 0;
    // An asked.end of 0 leaves the range open, so the video's size is the goal; a whole video is
    // measured by its size too, whatever end was asked for.
    const std::int64_t end = asked.end > 0 && begun.meaning == ReplyMeaning::Take ? asked.end : begun.size;
    // With 100 up to 200 asked for, 100 bytes reach 200 and the verdict stands; 60 reach 160 and
    // give "the piece ended after 60 of 100 bytes". When the end is unknown, nothing can be called
    // short.
    if (end == 0 || from + brought == end)
        return begun;
    ReplyVerdict short_of =
        verdict(ReplyMeaning::Transient, asked.end > 0 ? "the piece ended after " + std::to_string(brought) + " of " +
                                                             std::to_string(end - from) + " bytes"
                                                       : "the video ended after " + std::to_string(from + brought) +
                                                             " of " + std::to_string(end) + " bytes");
    // More bytes than the video has: none of them can be trusted.
    if (from + brought > end)
        short_of.meaning = ReplyMeaning::Refused;
    // Too many bytes are no cut: trying the same request again is not the answer to a Refused
    // reply.
    short_of.cut = short_of.meaning == ReplyMeaning::Transient;
    return short_of;
}

} // namespace feedgrab
