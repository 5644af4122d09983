/*
 * Fetches one piece of a video with a range request and writes its bytes into the shared pieces as
 * they arrive. fetch_piece makes a single attempt: the head's verdict decides whether the body is
 * written, and after the transfer the piece's own range, then judge_end, tell how it ended.
 * help_with_piece runs such attempts for a helper between join and leave, repeating one that was
 * cut after progress, and otherwise hands the piece back.
 */
#include "piece_fetch.h"

#include "feedgrab/download/range_reply.h"

#include <memory>

namespace feedgrab {

bool may_share(const http::ReplyHead &head, std::int64_t size)
{
    if (size <= 0 || encoded(head))
        return false;
    // A weak ETag without a date gives no validator, and later requests could not then tie their
    // ranges to this version of the video.
    const bool validated = !range_validator(head.header("ETag"), head.header("Last-Modified")).empty();
    return validated && (head.status == 206 || head.header("Accept-Ranges") == "bytes");
}

PieceResult fetch_piece(VideoPieces &pieces, VideoPieces::Id id, http::Client &client, const http::Limits &limits,
                        const std::function<bool()> &go_on)
{
    PieceResult result;
    const auto [first, end] = pieces.ask(id);
    // Nothing is left to fetch, and a fresh result says Whole.
    if (first >= end)
        return result;
    const PieceSource &source = pieces.source();
    http::Request request{.url = source.url, .limits = limits};
    // end is one past the last byte, while the header names the last byte itself: 100 and 200 give
    // "bytes=100-199".
    request.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(end - 1));
    // With If-Range, a server whose video has changed answers with all of it instead of a range,
    // which is judged FromStart and so never written into the piece.
    if (const std::string validator = range_validator(source.etag, source.last_modified); !validator.empty())
        request.headers.emplace_back("If-Range", validator);
    const RangeAsked asked{first, end, ReplyVersion{source.etag, source.last_modified, source.size}};
    std::optional<ReplyVerdict> head_verdict;
    std::string write_error;
    bool ended = false; // the piece is whole, or no more of it is wanted
    request.on_head = [&](const http::ReplyHead &head) {
        head_verdict = judge_head(head, asked);
        // An error page is read and dropped, so that its connection can be kept.
        return head_verdict->meaning != ReplyMeaning::Refused && head_verdict->meaning != ReplyMeaning::FromStart;
    };
    request.progress = [&](std::int64_t, std::int64_t) { return !pieces.closed() && pieces.wanted(id) && go_on(); };
    std::size_t dropped = 0;
    const http::BodySink sink = [&](std::string_view chunk) {
        if (!head_verdict || head_verdict->meaning != ReplyMeaning::Take) {
            // The body of an error reply is counted but not stored, and one longer than
            // MIN_PIECE_BYTES ends the transfer.
            dropped += chunk.size();
            return dropped <= MIN_PIECE_BYTES;
        }
        const VideoPieces::Written written = pieces.write(id, chunk);
        result.new_bytes = result.new_bytes || !chunk.empty();
        write_error = written.error;
        ended = !written.go_on;
        return written.go_on;
    };
    const http::Response response = client.perform(request, sink);
    // Looked at before the rest, as the sink also stops the transfer on a failed write, which
    // would otherwise pass for a cancelled one.
    if (!write_error.empty())
        return {.end = PieceResult::End::WriteFailed, .failure = write_error};
    // The range is read afresh, and before the checks for a stop: a piece that is complete counts
    // as Whole even if the transfer was ended early.
    const auto [next, still_end] = pieces.range(id);
    if (next >= still_end)
        return result;
    if (response.cancelled || pieces.closed() || ended || !pieces.wanted(id))
        return {.end = PieceResult::End::Cancelled};
    // Counted from where this request began, so bytes of earlier attempts are not credited to this
    // reply.
    const ReplyVerdict verdict = judge_end(response, head_verdict, asked, next - first);
    switch (verdict.meaning) {
    case ReplyMeaning::Refused:
    case ReplyMeaning::FromStart: // the whole video is no piece of it
        return {.end = PieceResult::End::Refused,
                .failure = verdict.why.empty() ? "the server sent the whole video for a piece of it" : verdict.why};
    case ReplyMeaning::Transient:
        // The difference matters to help_with_piece, which repeats a Cut but leaves a Failed piece
        // to the owner.
        return {.end = verdict.cut ? PieceResult::End::Cut : PieceResult::End::Failed,
                .failure = verdict.why,
                .transient = true,
                .retry_after = verdict.retry_after,
                .new_bytes = result.new_bytes};
    case ReplyMeaning::Failed:
        return {.end = PieceResult::End::Failed, .failure = verdict.why, .new_bytes = result.new_bytes};
    case ReplyMeaning::Take:
        break;
    }
    // Whole as the reply saw it, yet the piece is not.
    return {.end = PieceResult::End::Cut,
            .failure = "the piece ended after " + std::to_string(next - first) + " of " + std::to_string(end - first) +
                       " bytes",
            .transient = true,
            .new_bytes = result.new_bytes};
}

void help_with_piece(VideoPieces &pieces, VideoPieces::Id id, http::Client &client, const http::Limits &limits,
                     const std::function<bool()> &go_on)
{
    if (!pieces.join())
        return;
    // Left however this ends, a throw included: the owner's close waits for every helper.
    const std::unique_ptr<VideoPieces, void (*)(VideoPieces *)> joined(&pieces, [](VideoPieces *p) { p->leave(); });
    for (;;) {
        // Where the attempt starts; with the place reached afterwards it shows the retry policy
        // how far the attempt got.
        const std::int64_t before = pieces.range(id).first;
        PieceResult result = fetch_piece(pieces, id, client, limits, go_on);
        if (result.end == PieceResult::End::Whole)
            break;
        // A cut that brought nothing is not repeated here, so a helper cannot go round without
        // progress.
        if (result.end == PieceResult::End::Cut && result.new_bytes && go_on() && !pieces.closed()) {
            const AttemptEnd end{.cut = true, .kept = pieces.range(id).first, .before = before, .stream = id};
            if (const std::optional<std::chrono::milliseconds> wait = pieces.retry(end, result.failure)) {
                if (pieces.wait_open(*wait, go_on))
                    continue;
                // The wait was broken off by a stop, which is no reason to refuse further helpers
                // below.
                result.end = PieceResult::End::Cancelled;
            }
        }
        // Left to the owner, which retries as its policy says: other jobs would ask again at once.
        if (result.end != PieceResult::End::Cancelled)
            pieces.refuse();
        // The file is common to all pieces, so its failure is reported for the video and not just
        // for this piece.
        if (result.end == PieceResult::End::WriteFailed)
            pieces.fail(result.failure);
        pieces.give_back(id);
        break;
    }
}

} // namespace feedgrab
