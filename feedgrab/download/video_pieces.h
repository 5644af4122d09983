#pragma once

// A video fetched over several connections at once, for the command line: the store of its pieces and
// their check-out. Once the first reply shows that the server gives ranges of one known version of the
// video (see may_share in piece_fetch.h), the bytes still to come are pieces: the transfer under way goes
// on with the first one, and a job with nothing else to do takes the far end of the piece with the most
// bytes still to come (see take) and fetches it with a range request of its own (see fetch_piece) into the
// same temporary file, at its offset. A transfer whose reply goes on past its piece's end takes the piece
// after it back when none of that one's bytes came yet, so that a range slow to come, or never answered,
// costs no wait. A piece whose reply brought nothing of it goes back, and no more pieces are handed out.
// The pieces tile the video: the file is whole once each of them is, and its owner (the fetch of the
// video) puts it in place as ever, or on any other end keeps only the bytes from the first one up to the
// first gap. Each connection writes what arrives straight into the file: memory stays bounded per
// connection.

#include "feedgrab/download/part_file.h"
#include "feedgrab/download/retry_pace.h"
#include "feedgrab/download/transfer_rate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feedgrab {

// A piece taken is at least this long: shorter ones do not earn the wait for a reply of their own.
inline constexpr std::int64_t MIN_PIECE_BYTES = std::int64_t{512} * 1024;
// And at most this long, so that a job that helps with a long video is soon free for the next entry; but
// for a video that alone would keep every connection busy longer (see share_among).
inline constexpr std::int64_t MAX_PIECE_BYTES = std::int64_t{8} * 1024 * 1024;

// The version of the video the pieces are of, as its first reply gave it.
struct PieceSource {
    std::string url;
    std::string etag;          // as sent; "" when none
    std::string last_modified; // "" when none
    std::int64_t size = 0;     // the whole video's bytes
};

class VideoPieces {
public:
    using Id = std::size_t;
    // The piece of the transfer under way when the pieces were made.
    static constexpr Id FIRST = 0;

    // part: the video's temporary file, which holds its first `from` bytes already; the first piece runs
    // from there to the end. first_byte_wait: how long the first reply took to begin. retries: the video's,
    // which the helpers' retries count against; none: a helper tries nothing again.
    VideoPieces(PartFile &part, PieceSource source, std::int64_t from,
                std::chrono::steady_clock::duration first_byte_wait, std::shared_ptr<VideoRetries> retries = {});
    VideoPieces(const VideoPieces &) = delete;
    VideoPieces &operator=(const VideoPieces &) = delete;

    const PieceSource &source() const { return m_source; }

    struct [[nodiscard]] Written {
        std::string error; // why the write failed, with the system's reason
        // False once the transfer is to end: the piece is whole before the end its request asked for
        // (a take moved it closer), or got more bytes, or a write failed, or the pieces are closed. A piece
        // whole at that end lets its transfer end as the reply does, and keep its connection.
        bool go_on = true;
    };
    // Writes bytes that arrived for the piece at its place, no further than its end; at its end, while the
    // reply goes on, it takes back the piece after it when none of that one's bytes came yet.
    Written write(Id id, std::string_view bytes);
    // Whether the transfer of a piece is to go on: false once the piece is given back or taken back, or
    // whole before the end its request asked for; true while its reply has no more than that to bring.
    bool wanted(Id id) const;

    // A piece for a job with nothing else to do: one given back, or else the far end of the running piece
    // with the most bytes still to come, as long as it lets both end sooner than one connection would
    // (the wait for a first byte counted); nothing when there is none, or once closed.
    std::optional<Id> take();
    // The bytes still to come of the running piece with the most of them; 0 once closed.
    std::int64_t longest_left() const;
    // The bytes a piece still needs: from its next byte to its end (past its last one).
    std::pair<std::int64_t, std::int64_t> range(Id id) const;
    // As range, for the request that asks for them.
    std::pair<std::int64_t, std::int64_t> ask(Id id);
    // A piece whose transfer ended before it was whole goes back, for its owner or another job to take.
    void give_back(Id id);
    // A helper's piece failed, or its reply was no range of the video: no more pieces are handed to
    // helpers; the owner takes those given back (see wait_for_work).
    void refuse();
    // A helper's write failed: the owner's fetch fails with why.
    void fail(std::string why);

    // The wait before another attempt after end, which failed with failure, as the video's retries give it
    // (told with the bytes up to the first gap); nothing when none is left, or without retries.
    std::optional<std::chrono::milliseconds> retry(const AttemptEnd &end, const std::string &failure);
    // Waits for delay unless the pieces are closed or go_on, asked about every 100 ms, says no first;
    // true when it waited all of it.
    bool wait_open(std::chrono::milliseconds delay, const std::function<bool()> &go_on);

    enum class Next {
        Piece,  // fetch this piece
        Whole,  // every piece is whole
        Failed, // a helper's write failed
        Closed, // still_wanted said no
    };
    struct [[nodiscard]] Work {
        Next next = Next::Whole;
        Id id = FIRST;
        std::string failure;
    };
    // For the owner, once its own transfer has ended: a piece to fetch itself, or how the video ends.
    // Waits while other jobs fetch pieces, calling still_wanted about every 100 ms; false closes.
    Work wait_for_work(const std::function<bool()> &still_wanted);

    // No piece is handed out any more, each transfer of a piece ends at its next bytes or its next progress
    // call, and this returns once no helper is under way. The owner closes before it lets go of the file.
    void close();
    bool closed() const { return m_closed.load(); }

    // A helper's transfer, for close to wait for; false (and no helper) once closed.
    bool join();
    void leave();

    // The video's bytes in the file, and those of them from the first one up to the first gap.
    std::int64_t received() const;
    std::int64_t contiguous() const;

    // Bytes a connection brought in a second in earlier transfers: the rate to go by until the first
    // piece shows its own.
    void hint_rate(double rate);

    // The connections the video may come over at once: a piece taken may be as long as an equal share of
    // the bytes the pieces began with, so that a long video comes in about as many pieces as connections,
    // each of them a request, and a wait, of its own.
    void share_among(std::size_t connections);

    // Called after a piece goes back, so that jobs that wait for work look again.
    void on_given_back(std::function<void()> wake) { m_wake = std::move(wake); }

private:
    struct Piece {
        std::int64_t begin = 0;
        std::int64_t next = 0;   // the next byte to write
        std::int64_t stored = 0; // past the last byte in the file: next, but while a write goes on
        std::int64_t end = 0;    // past the last byte
        enum class State { Running, Free, Whole } state = State::Running;
        bool open_ended = false;    // its request asked for every byte to the video's end
        std::int64_t asked_end = 0; // where the reply of its request ends
    };
    // owner: a piece given back is taken even once refused.
    std::optional<Id> take_locked(bool owner);
    // The running piece, whose reply goes on past its end, takes the piece after it when none of that
    // one's bytes came yet; true when it did.
    bool take_back_locked(Piece &running);
    std::int64_t contiguous_locked() const;
    // Bytes a connection brings in a second, as the first piece shows it; 0 while unknown.
    double rate_locked() const;

    PartFile &m_part;
    const PieceSource m_source;
    const std::int64_t m_from;
    const std::chrono::steady_clock::duration m_first_byte_wait;
    const std::shared_ptr<VideoRetries> m_retries;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Piece> m_pieces; // they tile the video from m_from
    std::int64_t m_first_written = 0;
    TransferRate m_first_rate; // of the first piece's bytes, from the moment the pieces were made
    double m_rate_hint = 0;
    std::int64_t m_most = MAX_PIECE_BYTES; // the longest piece taken
    bool m_refused = false;
    std::string m_failure;
    int m_helpers = 0;
    std::atomic<bool> m_closed{false};
    std::function<void()> m_wake;
};

} // namespace feedgrab
