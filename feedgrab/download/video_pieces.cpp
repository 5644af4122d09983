/*
 * Keeps the account of which byte ranges of one file are claimed, stored or still to fetch, while
 * several transfers fill it. A transfer takes a piece, asks for its range, then feeds write until
 * the piece is whole or goes back. The owner loops on wait_for_work and at last closes, which
 * waits for helpers that are between join and leave. m_mutex guards the pieces, but file writes
 * run outside it. An Id is an index into m_pieces, so pieces are emptied when merged and never
 * erased.
 */
#include "video_pieces.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace feedgrab {

namespace {

// How often the owner looks at its progress and its stop while other jobs fetch its pieces.
constexpr std::chrono::milliseconds OWNER_TICK{100};

} // namespace

VideoPieces::VideoPieces(PartFile &part, PieceSource source, std::int64_t from,
                         std::chrono::steady_clock::duration first_byte_wait, std::shared_ptr<VideoRetries> retries)
    : m_part(part), m_source(std::move(source)), m_from(from), m_first_byte_wait(first_byte_wait),
      m_retries(std::move(retries))
{
    // The clock starts here and not at the first write, so the measured rate includes any pause
    // before the first bytes.
    m_first_rate.start(TransferRate::Clock::now());
    m_pieces.push_back(Piece{.begin = from,
                             .next = from,
                             .stored = from,
                             .end = m_source.size,
                             .open_ended = true,
                             .asked_end = m_source.size});
}

// Claims a range under the lock, writes it unlocked, then counts it as stored. One call may go
// round several times, when the bytes run past the piece's end and the piece after it can be taken
// back.
VideoPieces::Written VideoPieces::write(Id id, std::string_view bytes)
{
    std::unique_lock lock(m_mutex);
    // Bytes that come late, for a piece already given back, merged away or closed, are dropped
    // before they reach the file.
    if (m_closed.load() || m_pieces.at(id).state != Piece::State::Running)
        return {.go_on = false};
    std::size_t taken = 0;
    for (;;) {
        Piece &claimed = m_pieces.at(id);
        const auto more = static_cast<std::size_t>(
            std::min<std::int64_t>(claimed.end - claimed.next, static_cast<std::int64_t>(bytes.size() - taken)));
        const std::int64_t at = claimed.next;
        // Claimed before the write, which goes on without the lock: no take cuts the piece within these
        // bytes, and what is counted as in the file (stored) grows only once they are.
        claimed.next += static_cast<std::int64_t>(more);
        Outcome written;
        if (more > 0) {
            lock.unlock();
            written = m_part.write_at(at, bytes.substr(taken, more));
            lock.lock();
        }
        // Taken again: a take may have moved the pieces meanwhile.
        Piece &piece = m_pieces.at(id);
        if (!written.done()) {
            // Gives up the claim: the failed range counts as still to come, and the account of
            // stored bytes stays as it was.
            piece.next = piece.stored;
            return {.error = written.reason(), .go_on = false};
        }
        piece.stored = piece.next;
        taken += more;
        if (id == FIRST)
            m_first_written += static_cast<std::int64_t>(more);
        if (piece.next < piece.end)
            return {};
        if (!take_back_locked(piece))
            break;
    }
    Piece &piece = m_pieces.at(id);
    piece.state = Piece::State::Whole;
    // Leftover bytes, or an asked end past the piece's end, mean the reply would go on into
    // another piece's range, so the transfer is told to stop.
    const bool reply_ends = piece.asked_end == piece.end && taken == bytes.size();
    lock.unlock();
    m_changed.notify_all();
    return {.go_on = reply_ends};
}

// Undoes a cut. With asked_end 100 and end 60, an untouched piece 60 to 100 is absorbed: this
// one's end becomes 100 and the other shrinks to an empty, whole piece at 100, so the tiling
// holds.
bool VideoPieces::take_back_locked(Piece &running)
{
    if (running.asked_end <= running.end)
        return false;
    // The test on next, not stored, spares a piece whose first write is still going on. An end
    // past asked_end is refused because this reply would stop before filling it. Empty pieces left
    // by earlier merges are skipped.
    for (Piece &after : m_pieces)
        if (after.begin == running.end && after.begin < after.end && after.next == after.begin &&
            after.state != Piece::State::Whole && after.end <= running.asked_end) {
            running.end = after.end;
            // Its transfer, if any, ends at its next bytes or its next progress call.
            after = Piece{.begin = after.end,
                          .next = after.end,
                          .stored = after.end,
                          .end = after.end,
                          .state = Piece::State::Whole};
            return true;
        }
    return false;
}

bool VideoPieces::wanted(Id id) const
{
    const std::lock_guard lock(m_mutex);
    // A piece merged away has its asked_end reset to 0, which differs from its end, so its old
    // transfer is no longer wanted.
    const Piece &piece = m_pieces.at(id);
    // Whole where its reply ends: the transfer ends with the reply, and keeps its connection.
    return piece.state == Piece::State::Running ||
           (piece.state == Piece::State::Whole && piece.next == piece.end && piece.asked_end == piece.end);
}

double VideoPieces::rate_locked() const
{
    // Under 128 KiB the sample is too small to go by, so the hint stands in; at its initial 0 the
    // wait costs nothing in the split.
    if (m_first_written < MIN_PIECE_BYTES / 4)
        return m_rate_hint;
    return m_first_rate.per_second(TransferRate::Clock::now(), m_first_written).value_or(m_rate_hint);
}

void VideoPieces::hint_rate(double rate)
{
    const std::lock_guard lock(m_mutex);
    m_rate_hint = rate;
}

void VideoPieces::share_among(std::size_t connections)
{
    const std::lock_guard lock(m_mutex);
    const auto count = static_cast<std::int64_t>(std::max<std::size_t>(connections, 1));
    // The division rounds up. 100 MiB over 4 connections allows pieces of 25 MiB, while 20 MiB
    // over 4 would give 5 MiB and so stays at the 8 MiB floor.
    m_most = std::max(MAX_PIECE_BYTES, (m_source.size - m_from + count - 1) / count);
}

std::optional<VideoPieces::Id> VideoPieces::take()
{
    const std::lock_guard lock(m_mutex);
    return take_locked(false);
}

// Prefers a piece given back over cutting a running one. After a refusal the owner can still
// collect free pieces, but nobody cuts new ones. Callers hold m_mutex.
std::optional<VideoPieces::Id> VideoPieces::take_locked(bool owner)
{
    if (m_closed.load() || !m_failure.empty() || (m_refused && !owner))
        return std::nullopt;
    std::optional<Id> free;
    std::optional<Id> longest;
    for (Id id = 0; id < m_pieces.size(); ++id) {
        const Piece &piece = m_pieces[id];
        // The earliest free piece goes first, since filling the first gap lengthens the run of
        // bytes that can be kept if the fetch ends early.
        if (piece.state == Piece::State::Free && (!free || piece.begin < m_pieces[*free].begin))
            free = id;
        if (piece.state == Piece::State::Running &&
            (!longest || piece.end - piece.next > m_pieces[*longest].end - m_pieces[*longest].next))
            longest = id;
    }
    if (free) {
        m_pieces[*free].state = Piece::State::Running;
        // A free piece is fetched again by a range of its own, so give_back must no longer treat
        // it as running to the video's end.
        m_pieces[*free].open_ended = false;
        return free;
    }
    if (!longest || m_refused)
        return std::nullopt;
    // Taking x of the r bytes left, the two end together when x = (r - rate * wait) / 2: the new piece
    // first waits for its reply while the running one goes on.
    Piece &running = m_pieces[*longest];
    const std::int64_t left = running.end - running.next;
    const double wait = std::chrono::duration<double>(m_first_byte_wait).count();
    // With 12 MiB left, 2 MiB a second and a 1 second wait, the share is (12 - 2) / 2 = 5 MiB: the
    // running piece needs 3.5 seconds for its 7 MiB, the new one 1 + 2.5.
    const auto share = static_cast<std::int64_t>((static_cast<double>(left) - rate_locked() * wait) / 2);
    const std::int64_t taken = std::min(share, m_most);
    // Also stops a negative share, which comes up when the wait outlasts what is left.
    if (taken < MIN_PIECE_BYTES)
        return std::nullopt;
    // The share is at most half of what is left, so the cut never falls before next, into bytes
    // already claimed. The running piece's asked_end stays put, which is what later lets it take
    // this end back.
    const std::int64_t cut = running.end - taken;
    const std::int64_t end = running.end;
    running.end = cut; // before the push, which may move it
    m_pieces.push_back(Piece{.begin = cut, .next = cut, .stored = cut, .end = end});
    return m_pieces.size() - 1;
}

std::int64_t VideoPieces::longest_left() const
{
    const std::lock_guard lock(m_mutex);
    std::int64_t longest = 0;
    // Pieces given back count here as well as running ones.
    if (!m_closed.load())
        for (const Piece &piece : m_pieces)
            if (piece.state != Piece::State::Whole)
                longest = std::max(longest, piece.end - piece.next);
    return longest;
}

std::pair<std::int64_t, std::int64_t> VideoPieces::range(Id id) const
{
    const std::lock_guard lock(m_mutex);
    const Piece &piece = m_pieces.at(id);
    return {piece.next, piece.end};
}

std::pair<std::int64_t, std::int64_t> VideoPieces::ask(Id id)
{
    const std::lock_guard lock(m_mutex);
    Piece &piece = m_pieces.at(id);
    // Recorded under the same lock that reads the range, so a cut made afterwards shows up as an
    // end before asked_end.
    piece.asked_end = piece.end;
    return {piece.next, piece.end};
}

void VideoPieces::give_back(Id id)
{
    {
        const std::lock_guard lock(m_mutex);
        Piece &piece = m_pieces.at(id);
        // A piece that finished or was merged away in the meantime is left alone, since freeing it
        // would have it fetched again.
        if (piece.state != Piece::State::Running)
            return;
        piece.state = Piece::State::Free;
        // Nothing of it came: the open-ended transfer that it was cut from takes it back, if still under way.
        if (piece.next == piece.begin)
            for (Piece &before : m_pieces)
                if (before.state == Piece::State::Running && before.open_ended && before.end == piece.begin) {
                    // An open-ended reply runs to the video's end, so it covers whatever range it
                    // absorbs, and its asked_end needs no change.
                    before.end = piece.end;
                    piece = Piece{.begin = piece.end,
                                  .next = piece.end,
                                  .stored = piece.end,
                                  .end = piece.end,
                                  .state = Piece::State::Whole};
                    break;
                }
    }
    m_changed.notify_all();
    // Called after the lock is released, so the callback may itself call take. It is read without
    // the lock and has to be set before pieces are handed out.
    if (m_wake)
        m_wake();
}

void VideoPieces::refuse()
{
    const std::lock_guard lock(m_mutex);
    // Only later takes are affected; transfers under way go on.
    m_refused = true;
}

std::optional<std::chrono::milliseconds> VideoPieces::retry(const AttemptEnd &end, const std::string &failure)
{
    if (!m_retries)
        return std::nullopt;
    // contiguous locks m_mutex itself, so this must not be called with it held.
    return m_retries->retry(end, failure, contiguous());
}

bool VideoPieces::wait_open(std::chrono::milliseconds delay, const std::function<bool()> &go_on)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Checked ahead of the clock, so a close during the last slice still gives false. go_on
        // runs without the lock.
        if (m_closed.load() || !go_on())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::unique_lock lock(m_mutex);
        // Sleeps 100 ms at most, so that go_on is asked again; a close wakes it sooner.
        m_changed.wait_until(lock, std::min(until, now + OWNER_TICK), [this] { return m_closed.load(); });
    }
}

void VideoPieces::fail(std::string why)
{
    {
        const std::lock_guard lock(m_mutex);
        // The first reason is kept. An empty why would count as no failure, because m_failure
        // doubles as the flag.
        if (m_failure.empty())
            m_failure = std::move(why);
    }
    m_changed.notify_all();
}

VideoPieces::Work VideoPieces::wait_for_work(const std::function<bool()> &still_wanted)
{
    for (;;) {
        if (!still_wanted()) {
            // close takes the lock and waits for helpers, so it has to come before the lock below.
            close();
            return {.next = Next::Closed};
        }
        std::unique_lock lock(m_mutex);
        // This may also cut a helper's running piece, so the owner joins in instead of idling.
        // After a failure it gives nothing, and the next check reports why.
        if (const std::optional<Id> id = take_locked(true))
            return {.next = Next::Piece, .id = *id};
        if (!m_failure.empty())
            return {.next = Next::Failed, .failure = m_failure};
        if (std::all_of(m_pieces.begin(), m_pieces.end(),
                        [](const Piece &piece) { return piece.state == Piece::State::Whole; }))
            return {.next = Next::Whole};
        // What remains is running in helpers' hands. Any wake, even a spurious one, just goes
        // round the loop again.
        m_changed.wait_for(lock, OWNER_TICK);
    }
}

void VideoPieces::close()
{
    // Set before the lock is taken, so writers stop early. join tests it under the lock, so no
    // helper can be added once the wait below begins.
    m_closed = true;
    std::unique_lock lock(m_mutex);
    m_changed.notify_all();
    // A helper that calls this between its own join and leave would wait for itself.
    m_changed.wait(lock, [this] { return m_helpers == 0; });
}

bool VideoPieces::join()
{
    const std::lock_guard lock(m_mutex);
    if (m_closed.load())
        return false;
    ++m_helpers;
    return true;
}

// Pairs with a join that returned true; without it close would wait forever.
void VideoPieces::leave()
{
    {
        const std::lock_guard lock(m_mutex);
        --m_helpers;
    }
    m_changed.notify_all();
}

std::int64_t VideoPieces::contiguous_locked() const
{
    std::vector<const Piece *> sorted;
    sorted.reserve(m_pieces.size());
    for (const Piece &piece : m_pieces)
        sorted.push_back(&piece);
    // Cuts are appended as they are made, so the order in m_pieces is not the order in the file.
    std::sort(sorted.begin(), sorted.end(), [](const Piece *a, const Piece *b) { return a->begin < b->begin; });
    std::int64_t whole = m_from;
    for (const Piece *piece : sorted) {
        // One merged back into the piece before it holds nothing.
        if (piece->begin == piece->end)
            continue;
        if (piece->begin != whole)
            break;
        // Uses stored, not next, because claimed bytes may not be in the file yet. Pieces 0 to 60,
        // full, and 60 to 100, stored up to 80, give 80.
        whole = piece->stored;
        if (piece->stored < piece->end)
            break;
    }
    return whole;
}

std::int64_t VideoPieces::received() const
{
    const std::lock_guard lock(m_mutex);
    // Counts bytes beyond gaps too, so it can exceed contiguous. Merged pieces add 0, and the
    // bytes held before the split come in through m_from.
    return std::accumulate(m_pieces.begin(), m_pieces.end(), m_from,
                           [](std::int64_t sum, const Piece &piece) { return sum + piece.stored - piece.begin; });
}

std::int64_t VideoPieces::contiguous() const
{
    const std::lock_guard lock(m_mutex);
    return contiguous_locked();
}

} // namespace feedgrab
