#include "video_fetch.h"

#include "feedgrab/download/line_event.h"
#include "feedgrab/download/piece_fetch.h"
#include "feedgrab/download/retry_pace.h"
#include "feedgrab/download/stop_source.h"
#include "feedgrab/download/video_pieces.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace feedgrab {

namespace {

// The error page of a failed attempt is read (and dropped) up to this size, so that its connection can be
// kept; past it the connection is given up.
constexpr std::size_t DROPPED_BODY_LIMIT = std::size_t{64} * 1024;

// What one reply is used for.
enum class Take {
    Undecided, // no body has arrived
    Append,    // the range asked for: its bytes go after those in the file
    FromStart, // the whole video: the file starts again with it
    Drop,      // an error page
};

// What is known of the video across attempts.
struct Known {
    ReplyVersion version;  // of the reply that the bytes in the file came from; its size 0 while unknown
    bool resumable = true; // false when those bytes were decoded (Content-Encoding): a range counts others
    bool shared = false;   // shared in pieces once: a fall-back to one connection shares no more
    // The server gives no range of the video: the next attempt asks for all of it, and the file keeps its
    // bytes until a reply takes their place.
    bool from_start = false;
};

struct [[nodiscard]] Attempt {
    bool done = false;
    bool cancelled = false;
    bool transient = false;
    bool cut = false; // the connection ended once the reply had begun, no status said why
    std::string failure;
    std::optional<std::chrono::seconds> retry_after;
    std::int64_t before = 0; // the bytes in the file when it began
    // Once the reply was shared in pieces, its transfer filled the first one (whole or not).
    std::shared_ptr<VideoPieces> pieces;
    bool write_failed = false; // of the pieces' first transfer
};

// The file emptied for the next attempt, which then asks for the video from its first byte.
void start_over(PartFile &part, Known &known, Attempt &attempt)
{
    known = {.shared = known.shared};
    if (const Outcome emptied = part.restart(); !emptied.done()) {
        attempt.failure = emptied.reason();
        attempt.transient = false;
    }
}

// One request for the video and what its reply brings: its head judged, its body into the file (or into
// the pieces, once it is shared), its progress told.
class OneReply {
public:
    OneReply(const VideoFetch &fetch, PartFile &part, Known &known, std::shared_ptr<VideoRetries> retries,
             std::int64_t offset)
        : m_fetch(fetch), m_part(part), m_known(known), m_retries(std::move(retries)), m_offset(offset)
    {
        m_asked.first = offset;
        if (offset > 0)
            m_asked.of = known.version;
    }

    // The request for the bytes from offset on: a Range (If-Range the version's validator) past the first.
    http::Request request()
    {
        http::Request request{.url = m_fetch.url, .limits = m_fetch.limits};
        if (m_offset > 0) {
            request.headers.emplace_back("Range", "bytes=" + std::to_string(m_offset) + "-");
            if (const std::string validator = range_validator(m_known.version.etag, m_known.version.last_modified);
                !validator.empty())
                request.headers.emplace_back("If-Range", validator);
        }
        request.on_head = [this](const http::ReplyHead &head) { return head_came(head); };
        if (m_fetch.progress || m_fetch.whole_grew)
            request.progress = [this](std::int64_t, std::int64_t total) { return arriving(total); };
        return request;
    }

    bool body(std::string_view chunk)
    {
        if (m_take == Take::Drop) {
            m_dropped += chunk.size();
            return m_dropped <= DROPPED_BODY_LIMIT;
        }
        if (m_pieces) {
            VideoPieces::Written written = m_pieces->write(VideoPieces::FIRST, chunk);
            m_write_error = std::move(written.error);
            return written.go_on;
        }
        const Outcome written = m_part.write(chunk);
        m_write_error = written.reason();
        return written.done();
    }

    // How the attempt ended, once the reply has.
    Attempt ended(const http::Response &response, Attempt attempt);

private:
    bool head_came(const http::ReplyHead &head);
    // The reply's version of the video, which its bytes are of from now on.
    void take_version(const http::ReplyHead &head);
    bool arriving(std::int64_t total);

    const VideoFetch &m_fetch;
    PartFile &m_part;
    Known &m_known;
    const std::shared_ptr<VideoRetries> m_retries;
    const std::int64_t m_offset;
    RangeAsked m_asked;
    const std::chrono::steady_clock::time_point m_asked_at = std::chrono::steady_clock::now();
    Take m_take = Take::Undecided;
    std::optional<ReplyVerdict> m_head_verdict;
    std::shared_ptr<VideoPieces> m_pieces;
    std::string m_write_error;
    std::size_t m_dropped = 0;
};

bool OneReply::head_came(const http::ReplyHead &head)
{
    m_head_verdict = judge_head(head, m_asked);
    switch (m_head_verdict->meaning) {
    case ReplyMeaning::Refused:
        return false;
    case ReplyMeaning::Transient:
    case ReplyMeaning::Failed:
        m_take = Take::Drop;
        return true;
    case ReplyMeaning::Take:
    case ReplyMeaning::FromStart:
        break;
    }
    m_take = m_head_verdict->meaning == ReplyMeaning::Take ? Take::Append : Take::FromStart;
    // The bytes of this reply take the place of those in the file that they do not continue.
    if (m_part.size() > m_head_verdict->at) {
        if (const Outcome emptied = m_part.restart(); !emptied.done()) {
            m_write_error = emptied.reason();
            return false;
        }
    }
    take_version(head);
    if (m_fetch.share_pieces && !m_known.shared && may_share(head, m_known.version.size)) {
        m_known.shared = true;
        const ReplyVersion &version = m_known.version;
        m_pieces = std::make_shared<VideoPieces>(
            m_part, PieceSource{m_fetch.url, version.etag, version.last_modified, version.size}, m_part.size(),
            std::chrono::steady_clock::now() - m_asked_at, m_retries);
        m_fetch.share_pieces(m_pieces);
    }
    return true;
}

void OneReply::take_version(const http::ReplyHead &head)
{
    m_known.from_start = false;
    m_known.resumable = !encoded(head);
    // A range that leaves out the date keeps the one of the reply its bytes continue.
    ReplyVersion version{head.header("ETag"), head.header("Last-Modified"), m_head_verdict->size};
    if (m_take == Take::Append && version.last_modified.empty())
        version.last_modified = m_known.version.last_modified;
    m_known.version = std::move(version);
    if (m_fetch.version_seen) {
        const KeptVersion seen{m_known.version.etag, m_known.version.last_modified, m_known.version.size};
        m_fetch.version_seen(m_known.resumable && resumable(seen) ? std::optional(seen) : std::nullopt);
    }
}

bool OneReply::arriving(std::int64_t total)
{
    if (m_fetch.whole_grew)
        m_fetch.whole_grew(m_pieces ? m_pieces->contiguous() : m_part.size());
    if (!m_fetch.progress)
        return true;
    std::int64_t size = m_known.version.size;
    if (size == 0 && total > 0 && m_take != Take::Drop)
        size = m_take == Take::FromStart ? total : m_offset + total;
    return m_fetch.progress(m_pieces ? m_pieces->received() : m_part.size(), size);
}

Attempt OneReply::ended(const http::Response &response, Attempt attempt)
{
    // The pieces say what came and what is left.
    if (m_pieces) {
        attempt.pieces = std::move(m_pieces);
        attempt.write_failed = !m_write_error.empty();
        attempt.failure = attempt.write_failed ? m_write_error : response.error;
        attempt.cancelled = response.cancelled;
        return attempt;
    }
    if (!m_write_error.empty()) {
        attempt.failure = m_write_error; // the fetch's own text only says that the sink refused
        return attempt;
    }
    if (response.cancelled) {
        attempt.cancelled = true;
        return attempt;
    }
    const std::int64_t brought = m_take == Take::Append ? m_part.size() - m_offset : m_part.size();
    const ReplyVerdict verdict = judge_end(response, m_head_verdict, m_asked, m_take == Take::Undecided ? 0 : brought);
    switch (verdict.meaning) {
    case ReplyMeaning::Take:
    case ReplyMeaning::FromStart:
        attempt.done = true;
        return attempt;
    case ReplyMeaning::Refused:
        // A range that does not continue the file, or none the server can give: the file starts again.
        attempt.failure = verdict.why;
        attempt.transient = true;
        start_over(m_part, m_known, attempt);
        return attempt;
    case ReplyMeaning::Transient:
    case ReplyMeaning::Failed:
        break;
    }
    // A reply without a body, or a failed one, leaves the file as it was for the next attempt.
    attempt.failure = verdict.why;
    attempt.transient = verdict.meaning == ReplyMeaning::Transient;
    attempt.cut = verdict.cut;
    attempt.retry_after = verdict.retry_after;
    return attempt;
}

Attempt attempt_once(const VideoFetch &fetch, PartFile &part, Known &known,
                     const std::shared_ptr<VideoRetries> &retries)
{
    Attempt attempt;
    if (!known.resumable && part.size() > 0)
        start_over(part, known, attempt);
    if (!attempt.failure.empty())
        return attempt;
    attempt.before = part.size();
    OneReply reply(fetch, part, known, retries, known.from_start ? 0 : part.size());
    const http::Response response =
        fetch.client->perform(reply.request(), [&reply](std::string_view chunk) { return reply.body(chunk); });
    return reply.ended(response, std::move(attempt));
}

// Waits delay, unless the run stops first; true when it waited all of it.
bool wait_before_retry(const VideoFetch &fetch, std::int64_t kept, std::int64_t size, std::chrono::milliseconds delay)
{
    return wait_unless_stopped(delay, fetch.cancel_descriptor,
                               [&] { return !fetch.progress || fetch.progress(kept, size); });
}

// How the owner goes on after a failed attempt: it waits and tries again, or ends the fetch.
enum class AfterFailure { Again, NoRetryLeft, Stopped };

AfterFailure retry_after_wait(const VideoFetch &fetch, VideoRetries &retries, const AttemptEnd &end,
                              const std::string &failure, std::int64_t kept, std::int64_t size)
{
    const std::optional<std::chrono::milliseconds> wait = retries.retry(end, failure, kept);
    if (!wait)
        return AfterFailure::NoRetryLeft;
    return wait_before_retry(fetch, kept, size, *wait) ? AfterFailure::Again : AfterFailure::Stopped;
}

// Once the first transfer of a shared video has ended: fetches the pieces that no other job fetches, as
// the video's retries allow, and waits for the others'. Nothing when the pieces cannot be finished (a reply
// that is no range of that version, a failure, or transient faults past the retries): the rest comes over
// one connection, from the video's first byte.
std::optional<Outcome> finish_pieces(const VideoFetch &fetch, PartFile &part, Known &known, Attempt first,
                                     VideoRetries &retries)
{
    VideoPieces &pieces = *first.pieces;
    // Whatever else ends it (a failure, or nothing for a stop), once no helper writes any more: the file
    // keeps the bytes up to the first gap.
    const auto end = [&](std::optional<std::string> failure) {
        pieces.close();
        // Past a gap the bytes are not the video's: a file that cannot be cut is not kept.
        if (!part.cut_to(pieces.contiguous()).done())
            part.discard();
        if (!failure)
            return Outcome::stopped();
        return Outcome::failed(std::move(*failure), part.room_error());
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
        return !fetch.progress || fetch.progress(pieces.received(), known.version.size);
    };
    for (;;) {
        const VideoPieces::Work work = pieces.wait_for_work(still_wanted);
        switch (work.next) {
        case VideoPieces::Next::Whole:
            pieces.close();
            return part.cut_to(known.version.size);
        case VideoPieces::Next::Failed:
            return end(work.failure);
        case VideoPieces::Next::Closed:
            return end(std::nullopt);
        case VideoPieces::Next::Piece:
            break;
        }
        for (;;) {
            const std::int64_t before = pieces.range(work.id).first;
            const PieceResult result = fetch_piece(pieces, work.id, *fetch.client, fetch.limits, still_wanted);
            if (result.end == PieceResult::End::Whole)
                break;
            if (result.end == PieceResult::End::Cancelled)
                return end(std::nullopt);
            if (result.end == PieceResult::End::WriteFailed)
                return end(result.failure);
            if (result.transient) {
                const AttemptEnd attempt_end{.cut = result.end == PieceResult::End::Cut,
                                             .kept = pieces.range(work.id).first,
                                             .retry_after = result.retry_after,
                                             .before = before,
                                             .stream = work.id};
                const AfterFailure after = retry_after_wait(fetch, retries, attempt_end, result.failure,
                                                            pieces.contiguous(), known.version.size);
                if (after == AfterFailure::Again)
                    continue;
                if (after == AfterFailure::Stopped)
                    return end(std::nullopt);
            }
            // The file keeps its unbroken bytes until the reply of the one connection takes their place;
            // one that cannot be cut to them starts empty.
            pieces.close();
            known = {.shared = true, .from_start = true};
            if (!part.cut_to(pieces.contiguous()).done())
                if (Outcome emptied = part.restart(); !emptied.done())
                    return emptied;
            return std::nullopt;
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

Outcome fetch_video(const VideoFetch &fetch, PartFile &part)
{
    Known known;
    if (fetch.kept && part.size() > 0)
        known.version = {fetch.kept->etag, fetch.kept->last_modified, fetch.kept->size};
    const RetryPolicy &policy = fetch.policy != nullptr ? *fetch.policy : NO_RETRIES;
    // Shared with the helpers, which tell their retries from their own threads while the pieces are open.
    const auto retries =
        std::make_shared<VideoRetries>(policy, [&fetch](int retry, int of, std::chrono::milliseconds wait,
                                                        const std::string &failure, std::int64_t kept) {
            if (fetch.retrying)
                fetch.retrying(retry_line(retry, of, fetch.label, wait, failure, kept),
                               retry_event(retry, of, wait, failure, kept));
        });
    for (;;) {
        Attempt attempt = attempt_once(fetch, part, known, retries);
        if (attempt.pieces) {
            if (std::optional<Outcome> result = finish_pieces(fetch, part, known, std::move(attempt), *retries))
                return *result;
            continue;
        }
        if (attempt.done)
            return {};
        if (attempt.cancelled)
            return Outcome::stopped();
        const std::int64_t kept = known.resumable ? part.size() : 0;
        if (!attempt.transient)
            return Outcome::failed(std::move(attempt.failure), part.room_error());
        const AttemptEnd end{
            .cut = attempt.cut, .kept = kept, .retry_after = attempt.retry_after, .before = attempt.before};
        switch (retry_after_wait(fetch, *retries, end, attempt.failure, kept, known.version.size)) {
        case AfterFailure::Again:
            break;
        case AfterFailure::NoRetryLeft:
            return Outcome::failed(std::move(attempt.failure), part.room_error());
        case AfterFailure::Stopped:
            return Outcome::stopped();
        }
    }
}

} // namespace feedgrab
