#include "video_fetch.h"

#include "line_event.h"
#include "retry_pace.h"
#include "stop_source.h"
#include "video_pieces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>

namespace feedgrab {

namespace {

// The error page of a failed attempt is read (and dropped) up to this size, so that its connection can be
// kept; past it the connection is given up.
constexpr std::size_t DROPPED_BODY_LIMIT = std::size_t{64} * 1024;
// Of a reply's header quoted in a retry line, at most this many bytes.
constexpr std::size_t QUOTED_HEADER_LIMIT = 80;

// What one reply is used for.
enum class Take {
    Undecided, // no body has arrived
    Append,    // the range asked for: its bytes go after those in the file
    FromStart, // the whole video: the file starts again with it
    Drop,      // an error page
};

// What a reply says of the version of the video that it carries.
struct Version {
    std::string etag; // as sent, strong or weak
    std::string last_modified;
};

// What is known of the video across attempts.
struct Known {
    std::int64_t size = 0; // the whole video's bytes, once a reply said so; 0: unknown
    Version version;       // of the reply that the bytes in the file came from
    bool resumable = true; // false when those bytes were decoded (Content-Encoding): a range counts others
    bool shared = false;   // shared in pieces once: a fall-back to one connection shares no more
};

struct Attempt {
    bool done = false;
    bool cancelled = false;
    bool transient = false;
    bool cut = false; // the connection ended before the reply was whole, no status said why
    std::string failure;
    std::optional<std::chrono::seconds> retry_after;
    // Once the reply was shared in pieces, its transfer filled the first one (whole or not).
    std::shared_ptr<VideoPieces> pieces;
    bool write_failed = false; // of the pieces' first transfer
};

Version version_of(const http::ReplyHead &head)
{
    return {head.header("ETag"), head.header("Last-Modified")};
}

std::string quoted(const std::string &value)
{
    return value.empty() ? std::string("none") : value.substr(0, QUOTED_HEADER_LIMIT);
}

// How the video of a 206 differs from the one before: "" when it does not. A 206 must carry the ETag
// of the video but need not repeat its Last-Modified, so a date left out says nothing. With no ETag and
// no Last-Modified on either reply, only a changed size shows. Sizes of 0 are unknown.
std::string version_change(const Version &before, std::int64_t size_before, const Version &now, std::int64_t size_now)
{
    std::string changes;
    const auto add = [&changes](const std::string &change) { changes += (changes.empty() ? "" : " and ") + change; };
    if (now.etag != before.etag)
        add("ETag " + quoted(before.etag) + " became " + quoted(now.etag));
    if (!now.last_modified.empty() && now.last_modified != before.last_modified)
        add("Last-Modified " + quoted(before.last_modified) + " became " + quoted(now.last_modified));
    if (size_before > 0 && size_now > 0 && size_now != size_before)
        add(std::to_string(size_before) + " bytes became " + std::to_string(size_now));
    return changes.empty() ? changes : "the video changed on the server (" + changes + ")";
}

// Whether a 206 continues the file, which holds offset bytes, and then its whole size goes into known;
// "" when it does, else why not.
std::string check_range(const http::ReplyHead &head, std::int64_t offset, Known &known)
{
    if (encoded(head))
        return "the server sent the range encoded (Content-Encoding: " + quoted(head.header("Content-Encoding")) +
               "), which cannot be joined to the bytes kept";
    const std::string value = head.header("Content-Range");
    const std::optional<ContentRange> range = parse_content_range(value);
    const Version now = version_of(head);
    // An empty file holds no version to keep to.
    const Version &before = offset > 0 ? known.version : now;
    if (std::string changed = version_change(before, known.size, now, range && range->size ? *range->size : 0);
        !changed.empty())
        return changed;
    if (!range || range->first != offset)
        return "the server sent " +
               (value.empty() ? std::string("no Content-Range") : value.substr(0, QUOTED_HEADER_LIMIT)) +
               " for a request from byte " + std::to_string(offset);
    if (range->size)
        known.size = *range->size;
    return {};
}

std::string status_failure(long status)
{
    return "HTTP status " + std::to_string(status);
}

// The file emptied for the next attempt, which then asks for the video from its first byte.
void start_over(PartFile &part, Known &known, Attempt &attempt)
{
    known = {};
    if (std::string why = part.restart(); !why.empty()) {
        attempt.failure = std::move(why);
        attempt.transient = false;
    }
}

Attempt attempt_once(const VideoFetch &fetch, PartFile &part, Known &known)
{
    Attempt attempt;
    if (!known.resumable && part.size() > 0)
        start_over(part, known, attempt);
    if (!attempt.failure.empty())
        return attempt;
    const std::int64_t offset = part.size();

    http::Request request{.url = fetch.url, .limits = fetch.limits};
    if (offset > 0) {
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        if (const std::string validator = range_validator(known.version.etag, known.version.last_modified);
            !validator.empty())
            request.headers.emplace_back("If-Range", validator);
    }
    Take take = Take::Undecided;
    std::shared_ptr<VideoPieces> pieces;
    const auto asked = std::chrono::steady_clock::now();
    std::string mismatch; // why a reply's range does not continue the file
    std::string write_error;
    std::size_t dropped = 0;
    request.on_head = [&](const http::ReplyHead &head) {
        if (head.status < 200 || head.status > 299) {
            take = Take::Drop;
            return true;
        }
        // A 206 is a range, asked for or not: a part of the video, however whole it looks.
        if (head.status == 206) {
            mismatch = check_range(head, offset, known);
            if (!mismatch.empty())
                return false;
            take = Take::Append;
        } else {
            // The whole video, whatever was asked for.
            if (part.size() > 0) {
                write_error = part.restart();
                if (!write_error.empty())
                    return false;
            }
            take = Take::FromStart;
            known.size = encoded(head) ? 0 : whole_number(head.header("Content-Length")).value_or(0);
        }
        known.resumable = !encoded(head);
        // A range that leaves out the date keeps the one of the reply its bytes continue.
        Version version = version_of(head);
        if (take == Take::Append && version.last_modified.empty())
            version.last_modified = known.version.last_modified;
        known.version = std::move(version);
        if (fetch.version_seen) {
            const KeptVersion seen{known.version.etag, known.version.last_modified, known.size};
            fetch.version_seen(known.resumable && resumable(seen) ? std::optional(seen) : std::nullopt);
        }
        if (fetch.share_pieces && !known.shared && may_share(head, known.size)) {
            known.shared = true;
            pieces = std::make_shared<VideoPieces>(
                part, PieceSource{fetch.url, known.version.etag, known.version.last_modified, known.size}, part.size(),
                std::chrono::steady_clock::now() - asked);
            fetch.share_pieces(pieces);
        }
        return true;
    };
    const http::BodySink sink = [&](std::string_view chunk) {
        if (take == Take::Drop) {
            dropped += chunk.size();
            return dropped <= DROPPED_BODY_LIMIT;
        }
        if (pieces) {
            VideoPieces::Written written = pieces->write(VideoPieces::FIRST, chunk);
            write_error = std::move(written.error);
            return written.go_on;
        }
        write_error = part.write(chunk);
        return write_error.empty();
    };
    if (fetch.progress || fetch.whole_grew)
        request.progress = [&](std::int64_t, std::int64_t total) {
            if (fetch.whole_grew)
                fetch.whole_grew(pieces ? pieces->contiguous() : part.size());
            if (!fetch.progress)
                return true;
            std::int64_t size = known.size;
            if (size == 0 && total > 0 && take != Take::Drop)
                size = take == Take::FromStart ? total : offset + total;
            return fetch.progress(pieces ? pieces->received() : part.size(), size);
        };

    const http::Response response = fetch.client->perform(request, sink);
    // The pieces say what came and what is left.
    if (pieces) {
        attempt.pieces = std::move(pieces);
        attempt.write_failed = !write_error.empty();
        attempt.failure = attempt.write_failed ? write_error : response.error;
        attempt.cancelled = response.cancelled;
        return attempt;
    }
    if (!write_error.empty()) {
        attempt.failure = write_error; // the fetch's own text only says that the sink refused
        return attempt;
    }
    if (response.cancelled) {
        attempt.cancelled = true;
        return attempt;
    }
    // A range that does not continue the file, or none the server can give: the file starts again.
    if (!mismatch.empty() || (offset > 0 && response.status == 416)) {
        attempt.failure = mismatch.empty() ? status_failure(response.status) : mismatch;
        attempt.transient = true;
        start_over(part, known, attempt);
        return attempt;
    }
    const bool failed_status = response.status != 0 && (response.status < 200 || response.status > 299);
    if (take == Take::Drop || (response.ok() && failed_status)) {
        attempt.failure = status_failure(response.status);
        attempt.transient = transient_status(response.status);
        attempt.retry_after = http::retry_after_delay(response.header("Retry-After"));
        return attempt;
    }
    if (!response.ok()) {
        attempt.failure = response.error;
        attempt.transient = response.transient;
        attempt.cut = response.transient;
        return attempt;
    }
    if (take == Take::Undecided) {
        // A reply without a body is no video: the file keeps what it holds for the next attempt.
        attempt.failure = "the server sent no bytes of the video";
        if (offset > 0)
            attempt.failure += " for a request from byte " + std::to_string(offset);
        attempt.transient = true;
        return attempt;
    }
    if (known.size > 0 && part.size() != known.size) {
        attempt.failure =
            "the video ended after " + std::to_string(part.size()) + " of " + std::to_string(known.size) + " bytes";
        attempt.transient = true;
        // More bytes than the video has: what the file holds cannot be trusted.
        if (part.size() > known.size)
            start_over(part, known, attempt);
        return attempt;
    }
    attempt.done = true;
    return attempt;
}

// Waits delay, unless the run stops first; true when it waited all of it.
bool wait_before_retry(const VideoFetch &fetch, std::int64_t kept, std::int64_t size, std::chrono::milliseconds delay)
{
    return wait_unless_stopped(delay, fetch.cancel_descriptor,
                               [&] { return !fetch.progress || fetch.progress(kept, size); });
}

// What the retries of a video have in common, across its attempts and its pieces.
struct Retries {
    const RetryPolicy &policy;
    RetryPace pace;
    int retry = 0;
    std::minstd_rand &jitter;

    // The wait before the next attempt after a failed one, or nothing when no retry is left.
    std::optional<std::chrono::milliseconds> next(const AttemptEnd &end)
    {
        if (++retry > policy.retries)
            return std::nullopt;
        return pace.next_wait(end, std::uniform_real_distribution<double>(0.0, 1.0)(jitter));
    }
};

// Logs the retry and waits for it; false when the run stopped meanwhile.
bool retry_after_wait(const VideoFetch &fetch, const Retries &retries, std::chrono::milliseconds delay,
                      const std::string &failure, std::int64_t kept, std::int64_t size)
{
    if (fetch.retrying)
        fetch.retrying(retry_line(retries.retry, retries.policy.retries, fetch.label, delay, failure, kept),
                       retry_event(retries.retry, retries.policy.retries, delay, failure, kept));
    return wait_before_retry(fetch, kept, size, delay);
}

// Once the first transfer of a shared video has ended: fetches the pieces that no other job fetches, as
// the run's policy retries, and waits for the others'. Nothing when a piece's reply shows that the
// server gives no range of that version any more: the file is empty again, for one connection.
std::optional<TransferResult> finish_pieces(const VideoFetch &fetch, PartFile &part, Known &known, Attempt first,
                                            Retries &retries)
{
    VideoPieces &pieces = *first.pieces;
    // Whatever else ends it (a failure, or nothing for a stop), once no helper writes any more: the file
    // keeps the bytes up to the first gap.
    const auto end = [&](std::optional<std::string> failure) {
        pieces.close();
        // Past a gap the bytes are not the video's: a file that cannot be cut is not kept.
        if (!part.cut_to(pieces.contiguous()).empty())
            part.discard();
        if (!failure)
            return TransferResult::stopped();
        return TransferResult::failed(std::move(*failure), part.room_error());
    };
    if (first.cancelled)
        return end(std::nullopt);
    const auto [next, first_end] = pieces.range(VideoPieces::FIRST);
    if (next < first_end) {
        if (first.write_failed)
            return end(first.failure);
        pieces.give_back(VideoPieces::FIRST);
    }
    const auto still_wanted = [&] {
        if (fetch.whole_grew)
            fetch.whole_grew(pieces.contiguous());
        return !fetch.progress || fetch.progress(pieces.received(), known.size);
    };
    for (;;) {
        const VideoPieces::Work work = pieces.wait_for_work(still_wanted);
        switch (work.next) {
        case VideoPieces::Next::Whole:
            pieces.close();
            if (std::string why = part.cut_to(known.size); !why.empty())
                return TransferResult::failed(std::move(why), part.room_error());
            return TransferResult{};
        case VideoPieces::Next::Failed:
            return end(work.failure);
        case VideoPieces::Next::Closed:
            return end(std::nullopt);
        case VideoPieces::Next::Piece:
            break;
        }
        for (;;) {
            const PieceResult result = fetch_piece(pieces, work.id, *fetch.client, fetch.limits, still_wanted);
            if (result.end == PieceResult::End::Whole)
                break;
            if (result.end == PieceResult::End::Cancelled)
                return end(std::nullopt);
            if (result.end == PieceResult::End::WriteFailed)
                return end(result.failure);
            if (result.end == PieceResult::End::Refused) {
                pieces.close();
                known = {.shared = true};
                if (std::string why = part.restart(); !why.empty())
                    return TransferResult::failed(std::move(why), part.room_error());
                return std::nullopt;
            }
            const std::int64_t kept = pieces.received();
            const std::optional<std::chrono::milliseconds> delay =
                result.transient ? retries.next({result.end == PieceResult::End::Cut, kept, result.retry_after})
                                 : std::nullopt;
            if (!delay)
                return end(result.failure);
            if (!retry_after_wait(fetch, retries, *delay, result.failure, kept, known.size))
                return end(std::nullopt);
        }
    }
}

} // namespace

std::string retry_line(int retry, int retries, const std::string &label, std::chrono::milliseconds delay,
                       const std::string &failure, std::int64_t kept)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(delay).count());
    return "Retry " + std::to_string(retry) + " of " + std::to_string(retries) + " for " + label + " in " + seconds +
           " s: " + failure + "; " + std::to_string(kept) + " bytes kept";
}

namespace {

// The policy of a fetch that was given none.
constexpr RetryPolicy NO_RETRIES{};

} // namespace

TransferResult fetch_video(const VideoFetch &fetch, PartFile &part)
{
    Known known;
    if (fetch.kept && part.size() > 0)
        known = {fetch.kept->size, {fetch.kept->etag, fetch.kept->last_modified}, true};
    thread_local std::minstd_rand jitter{std::random_device{}()};
    const RetryPolicy &policy = fetch.policy != nullptr ? *fetch.policy : NO_RETRIES;
    Retries retries{policy, RetryPace(policy), 0, jitter};
    for (;;) {
        Attempt attempt = attempt_once(fetch, part, known);
        if (attempt.pieces) {
            if (std::optional<TransferResult> result = finish_pieces(fetch, part, known, std::move(attempt), retries))
                return *result;
            continue;
        }
        if (attempt.done)
            return {};
        if (attempt.cancelled)
            return TransferResult::stopped();
        const std::int64_t kept = known.resumable ? part.size() : 0;
        const std::optional<std::chrono::milliseconds> delay =
            attempt.transient ? retries.next({attempt.cut, kept, attempt.retry_after}) : std::nullopt;
        if (!delay)
            return TransferResult::failed(std::move(attempt.failure), part.room_error());
        if (!retry_after_wait(fetch, retries, *delay, attempt.failure, kept, known.size))
            return TransferResult::stopped();
    }
}

} // namespace feedgrab
