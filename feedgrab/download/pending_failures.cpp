/*
 * Keeps a map of the videos that failed, or that a walk broke off at, in step with a file that
 * other runs may append to as well. Lines read from the file go through take, which folds them
 * into the map in their order; a change is appended to the file first and enters the map once that
 * is done. A PendingRun copies its profile's entries at construction, notes how videos end and
 * passes the changes on to the shared list. Where both mutexes are held, the run's is taken before
 * the list's, and the list never calls back.
 */
#include "pending_failures.h"

#include "feedgrab/entry_date.h"

namespace feedgrab {

namespace {

// The first field of a record. Files on disk hold these words already: with one changed, take
// would pass over the old lines.
constexpr std::string_view FAILED = "failed";
constexpr std::string_view SAVED = "saved";
constexpr std::string_view GONE = "gone";
constexpr std::string_view REACHED = "reached";

// The fields of a record: tab-separated.
std::vector<std::string_view> fields_of(std::string_view line)
{
    // The views point into line and are valid no longer than it is. Empty fields count: two tabs
    // in a row give an empty field between them, and an empty line gives one empty field.
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos)
            return fields;
        from = tab + 1;
    }
}

// A field keeps its place in its line: no tab or line end in it, no blank at its ends.
bool fits_a_field(const std::string &text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    // Empty text is refused as well, since take passes over a record whose profile or ID is empty.
    return !text.empty() && !blank(text.front()) && !blank(text.back()) &&
           text.find_first_of("\t\r\n") == std::string::npos;
}

Outcome unfit(const std::string &profile, const std::string &video_id)
{
    return Outcome::failed("the video " + video_id + " of " + profile + " cannot be a line of the list");
}

// Of the failures of the start, those whose entry's last result counts.
int count_ended(const std::map<std::string, PendingFailure> &at_start, const std::map<std::string, EntryResult> &ended,
                bool (*counts)(EntryResult))
{
    int count = 0;
    for (const auto &[id, result] : ended) {
        // A video that first failed in this run is not in at_start, and a place has failed false:
        // neither counts. With a failed and b a place at the start, and a, b and c all ending as
        // Failed, still_failing gives 1.
        const auto found = at_start.find(id);
        count += static_cast<int>(found != at_start.end() && found->second.failed && counts(result));
    }
    return count;
}

} // namespace

std::filesystem::path pending_path(const std::filesystem::path &archive)
{
    std::filesystem::path path = archive;
    // Added to the name as it stands, so "done.txt" becomes "done.txt.pending"; /= would name a
    // file inside it.
    path += ".pending";
    return path;
}

std::string utc_date(std::chrono::system_clock::time_point at)
{
    // floor takes the earlier day for times before 1970 too, where a cast would round toward zero.
    return day_text(std::chrono::floor<std::chrono::days>(at));
}

PendingFailures::PendingFailures(std::filesystem::path path) : m_file(std::move(path), MAX_PENDING_BYTES) {}

PendingFailures::Opened PendingFailures::open(const std::filesystem::path &path)
{
    // The constructor is private, out of reach of make_shared. The lock is declared after list, so
    // that on failure the mutex is released before the list that owns it is destroyed.
    std::shared_ptr<PendingFailures> list(new PendingFailures(path));
    const std::lock_guard lock(list->m_mutex);
    if (Outcome opened = list->m_file.open([&list](std::string_view line) { list->take(line); }); !opened.done())
        return Opened{nullptr, std::move(opened)};
    return Opened{std::move(list), {}};
}

// Runs with m_mutex held. A record that is too short is passed over without a fault, as is a
// failed or reached one without its day.
void PendingFailures::take(std::string_view line)
{
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 3 || fields[1].empty() || fields[2].empty())
        return;
    std::pair<std::string, std::string> key{std::string(fields[1]), std::string(fields[2])};
    const bool failed = fields[0] == FAILED;
    if ((failed || fields[0] == REACHED) && fields.size() >= 4) {
        PendingFailure kept{key.first, key.second, std::string(fields[3]), failed};
        // The first day stands: failed on 2026-12-01 and again on 2026-12-03 stays since
        // 2026-12-01, and a later reached does not turn a failure into a place. kept is passed as
        // a copy, as the line below may still need it.
        const auto [it, added] = m_pending.try_emplace(std::move(key), kept);
        // A place that failed since is a failure from that day.
        if (!added && failed && !it->second.failed)
            it->second = std::move(kept);
    } else if (fields[0] == SAVED || fields[0] == GONE) {
        m_pending.erase(key);
    }
}

// Looks in the map alone, without reading the file. The caller holds m_mutex, and the pointer is
// good until the entry is erased.
const PendingFailure *PendingFailures::find(const std::string &profile, const std::string &video_id) const
{
    const auto found = m_pending.find({profile, video_id});
    return found == m_pending.end() ? nullptr : &found->second;
}

Outcome PendingFailures::keep(std::string_view kind, const std::string &profile, const std::string &video_id,
                              const std::string &day)
{
    if (!fits_a_field(profile) || !fits_a_field(video_id) || !fits_a_field(day))
        return unfit(profile, video_id);
    const bool failed = kind == FAILED;
    const std::lock_guard lock(m_mutex);
    // Brings the test's answer out of append. Without it, a video that is held already would get
    // today's day in the map while the file still says the earlier one.
    bool wanted = false;
    const auto line_of = [this](std::string_view line) { take(line); };
    Outcome kept = m_file.append(std::string(kind) + "\t" + profile + "\t" + video_id + "\t" + day, line_of, [&] {
        const PendingFailure *held = find(profile, video_id);
        // A failure is written over a mere place, but not the other way round.
        return wanted = held == nullptr || (failed && !held->failed);
    });
    if (kept.done() && wanted)
        m_pending.insert_or_assign(std::pair{profile, video_id}, PendingFailure{profile, video_id, day, failed});
    return kept;
}

// Reads what was appended since, then returns a copy that the caller can walk without the lock.
// Places are in it too, with failed false.
std::map<std::string, PendingFailure> PendingFailures::of_profile(const std::string &profile)
{
    const std::lock_guard lock(m_mutex);
    m_file.read_new([this](std::string_view line) { take(line); });
    std::map<std::string, PendingFailure> found;
    // Keys sort by profile and then by ID, so a profile's entries lie together, and the empty ID
    // sorts before them.
    for (auto it = m_pending.lower_bound({profile, std::string()}); it != m_pending.end() && it->first.first == profile;
         ++it)
        found.emplace(it->first.second, it->second);
    return found;
}

Outcome PendingFailures::failed(const std::string &profile, const std::string &video_id, const std::string &day)
{
    return keep(FAILED, profile, video_id, day);
}

Outcome PendingFailures::reached(const std::string &profile, const std::string &video_id, const std::string &day)
{
    return keep(REACHED, profile, video_id, day);
}

// kind must be a word that take knows as leaving; with another, the video would be back when the
// file is next opened.
Outcome PendingFailures::leaves(const std::string &profile, const std::string &video_id, std::string_view kind)
{
    if (!fits_a_field(profile) || !fits_a_field(video_id))
        return unfit(profile, video_id);
    const std::lock_guard lock(m_mutex);
    // Read first, so that a failure another run recorded is found here, and a video that is not
    // listed costs no line.
    m_file.read_new([this](std::string_view line) { take(line); });
    if (find(profile, video_id) == nullptr)
        return {};
    Outcome left = m_file.append(
        std::string(kind) + "\t" + profile + "\t" + video_id, [this](std::string_view line) { take(line); },
        [&] { return find(profile, video_id) != nullptr; });
    if (left.done())
        m_pending.erase({profile, video_id});
    return left;
}

// The members are set in the order the class declares them: m_at_start needs m_list and m_profile
// before it.
PendingRun::PendingRun(std::shared_ptr<PendingFailures> list, std::string profile)
    : m_list(std::move(list)), m_profile(std::move(profile)), m_at_start(m_list->of_profile(m_profile))
{
}

// Needs no lock, as m_at_start does not change after construction.
std::set<std::string> PendingRun::to_meet() const
{
    std::set<std::string> ids;
    for (const auto &[id, failure] : m_at_start)
        ids.insert(id);
    return ids;
}

void PendingRun::keep_fault(const Outcome &outcome)
{
    if (!outcome.done() && !m_fault)
        m_fault = outcome.reason();
}

void PendingRun::ended(const std::string &video_id, EntryResult result, std::chrono::system_clock::time_point at)
{
    // A stopped video does not enter m_ended either, so the counts below need not rule it out.
    if (video_id.empty() || result == EntryResult::Stopped)
        return;
    const std::lock_guard lock(m_mutex);
    m_ended[video_id] = result;
    if (result == EntryResult::Failed || result == EntryResult::DiskFull)
        keep_fault(m_list->failed(m_profile, video_id, utc_date(at)));
    else
        keep_fault(m_list->leaves(m_profile, video_id, SAVED));
}

void PendingRun::broke_off_at(const std::string &video_id, std::chrono::system_clock::time_point at)
{
    if (video_id.empty())
        return;
    const std::lock_guard lock(m_mutex);
    // A video that is already listed as failed stays so: keep writes a place only for one not
    // listed.
    keep_fault(m_list->reached(m_profile, video_id, utc_date(at)));
}

std::vector<PendingFailure> PendingRun::forget_gone(const std::vector<std::string> &unmet)
{
    const std::lock_guard lock(m_mutex);
    std::vector<PendingFailure> gone;
    for (const std::string &id : unmet) {
        const auto found = m_at_start.find(id);
        // An ID that was not listed at the start, or that ended in this run, is no gone failure.
        if (found == m_at_start.end() || m_ended.contains(id))
            continue;
        const Outcome left = m_list->leaves(m_profile, id, GONE);
        keep_fault(left);
        // A place leaves the list too but is not reported, nor is a failure whose removal could
        // not be written.
        if (left.done() && found->second.failed)
            gone.push_back(found->second);
    }
    return gone;
}

int PendingRun::retried() const
{
    const std::lock_guard lock(m_mutex);
    return count_ended(m_at_start, m_ended, [](EntryResult result) { return result != EntryResult::Skipped; });
}

int PendingRun::still_failing() const
{
    const std::lock_guard lock(m_mutex);
    return count_ended(m_at_start, m_ended, [](EntryResult result) {
        return result == EntryResult::Failed || result == EntryResult::DiskFull;
    });
}

int PendingRun::pending_now() const
{
    return static_cast<int>(m_list->of_profile(m_profile).size());
}

std::optional<std::string> PendingRun::fault() const
{
    const std::lock_guard lock(m_mutex);
    return m_fault;
}

} // namespace feedgrab
