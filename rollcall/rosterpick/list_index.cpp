/*
 * Turns a name-frequency file into a table of running maxima and finds the line a draw falls on.
 * Before a draw the table is compared with the file, through the watcher's generation or the
 * file's identity, and parsed again if they differ. A bucket index then narrows the binary search
 * to a few lines. The mutex guards the table: pick() holds it exclusively for one draw, while
 * hold() gives out a shared lock under which locate() and append_line() may run on many threads. A
 * malformed line ends the table but fails only the draws that reach past it.
 */
#include "list_index.h"

#include "rollcall/rosterpick/draw_basics.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

namespace rosterpick {

namespace {

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Draws lie in [0, DRAW_RANGE); the buckets split that range evenly, about two buckets a line, so that a draw
// finds its line in one or two steps. A power of two keeps every bucket edge exact.
constexpr std::size_t MIN_BUCKETS = 1024;
constexpr std::size_t MAX_BUCKETS = std::size_t{1} << 22;

// Doubles from the minimum until there are two buckets a line: 1000 lines give 2048 buckets.
// Beyond 2^21 lines the cap holds, and buckets get fuller instead of more numerous.
std::size_t bucket_count(std::size_t lines)
{
    std::size_t buckets = MIN_BUCKETS;
    while (buckets < 2 * lines && buckets < MAX_BUCKETS)
        buckets *= 2;
    return buckets;
}

// A decimal number with an optional sign; "inf", "nan" and trailing characters are not.
bool read_decimal(std::string_view field, double &value)
{
    // std::from_chars takes a minus sign but no plus sign, so a plus is removed first.
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    // The check on the end pointer rejects "1.5x", where from_chars would succeed on the first
    // part, and isfinite rejects "inf" and "nan", which it also parses.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

} // namespace

// Empty when the file cannot be examined. Links are followed, so the identity is that of the file
// behind them. On Windows device, inode and changed stay zero, and size and modification time
// alone tell versions apart.
std::optional<ListIndex::Identity> ListIndex::identify(const std::filesystem::path &file)
{
#ifdef _WIN32
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status))
        return std::nullopt;
    Identity identity;
    identity.folder = std::filesystem::is_directory(status);
    if (!identity.folder) {
        identity.size = std::filesystem::file_size(file, ec);
        identity.modified = std::filesystem::last_write_time(file, ec).time_since_epoch().count();
    }
    return identity;
#else
    struct stat now {};
    if (stat(file.c_str(), &now) != 0)
        return std::nullopt;
#ifdef __APPLE__
    const timespec modified = now.st_mtimespec;
    const timespec changed = now.st_ctimespec;
#else
    const timespec modified = now.st_mtim;
    const timespec changed = now.st_ctim;
#endif
    const auto nanoseconds = [](const timespec &t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return Identity{static_cast<std::uint64_t>(now.st_dev),
                    static_cast<std::uint64_t>(now.st_ino),
                    static_cast<std::uint64_t>(now.st_size),
                    nanoseconds(modified),
                    nanoseconds(changed),
                    S_ISDIR(now.st_mode)};
#endif
}

ListIndex::ListIndex(std::filesystem::path file) : m_file(std::move(file)) {}

// m_bucket_start holds one entry more than there are buckets, so it must have been sized by
// parse() before this is called. With 1024 buckets the width is 90 / 1024 = 0.087890625.
double ListIndex::bucket_width() const
{
    return DRAW_RANGE / static_cast<double>(m_bucket_start.size() - 1);
}

double ListIndex::bucket_floor(std::size_t k) const
{
    return static_cast<double>(k) * bucket_width();
}

// Needs reach to be non-decreasing over m_lines, which parse() ensures. Returns m_lines.size()
// when no line is greater.
std::size_t ListIndex::first_greater(double x) const
{
    const auto begin = m_lines.begin();
    const auto by_reach = [](double value, const Line &line) { return value < line.reach; };
    // Written so that NaN also takes this branch: converting it, or a negative value, to an index
    // below would be undefined.
    if (!(x >= 0 && x < DRAW_RANGE))
        return static_cast<std::size_t>(std::upper_bound(begin, m_lines.end(), x, by_reach) - begin);
    const std::size_t buckets = m_bucket_start.size() - 1;
    std::size_t k = std::min(static_cast<std::size_t>(x / bucket_width()), buckets - 1);
    // The division may round across a bucket edge.
    while (k > 0 && x < bucket_floor(k))
        --k;
    // After both loops bucket_floor(k) <= x < bucket_floor(k + 1). The edges come from the same
    // function that parse() used to fill the buckets, so both sides agree to the last bit.
    while (k + 1 < buckets && x >= bucket_floor(k + 1))
        ++k;
    // The answer cannot lie before the bucket's start, nor after the next bucket's start, whose
    // line already exceeds a value above x. If no line between them is greater than x, upper_bound
    // returns that next start, which is then the right answer.
    return static_cast<std::size_t>(
        std::upper_bound(begin + m_bucket_start[k], begin + m_bucket_start[k + 1], x, by_reach) - begin);
}

void ListIndex::pick(double x, bool capitalise, std::string &out)
{
    std::lock_guard lock(m_mutex);
    refresh();
    append_line(locate(x), capitalise, out);
}

// A shared lock cannot be turned into an exclusive one, so it is released, the list is refreshed,
// and the loop checks again under a new shared lock, since the file may have changed in between. A
// refresh that fails leaves the loop by its exception.
std::shared_lock<std::shared_mutex> ListIndex::hold()
{
    for (;;) {
        std::shared_lock shared(m_mutex);
        if (fresh())
            return shared;
        shared.unlock();
        std::lock_guard lock(m_mutex);
        refresh();
    }
}

void ListIndex::append_line(std::size_t line, bool capitalise, std::string &out) const
{
    if (line < m_lines.size()) {
        const Line &found = m_lines[line];
        if (capitalise)
            out.append(m_name_text, found.at + found.length, found.capitalised_length);
        else
            out.append(m_name_text, found.at, found.length);
        return;
    }
    // Without a malformed line a draw past the end is no error: if the last value is 89.5, a draw
    // of 89.7 appends nothing.
    if (!m_bad_line.empty())
        throw PickError(m_bad_line);
}

// While the folder is watched this costs atomic loads only; otherwise each call examines the file.
// A file that has vanished yields no identity, which never equals m_identity, so the load that
// follows reports it.
bool ListIndex::fresh() const
{
    if (!m_loaded)
        return false;
    if (m_watch.watched.load())
        return m_watch.generation.load() == m_loaded_generation;
    return identify(m_file) == m_identity;
}

void ListIndex::refresh()
{
    if (fresh())
        return;
    // Cleared first and set again only as the last step of load(), so that a load that throws
    // leaves the list stale and the next draw tries again.
    m_loaded = false;
    load();
}

void ListIndex::load()
{
    // Read before the file, so that a change during the read makes the next draw read it again.
    const std::uint64_t generation = m_watch.generation.load();
    std::ifstream in(m_file, std::ios::binary);
    const std::optional<Identity> opened = identify(m_file);
    if (!in || !opened)
        throw PickError("cannot open the name list " + m_file.string() + ": " + std::strerror(errno));
    if (opened->folder)
        throw PickError("the name list " + m_file.string() + " is a folder");
    std::string text(static_cast<std::size_t>(opened->size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Drops the zero padding if the file shrank after it was measured.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The file may have grown since it was measured.
    for (char more; in.get(more);)
        text += more;
    if (in.bad())
        throw PickError("cannot read the name list " + m_file.string());
    parse(text);
    // The identity was taken before the content was read, so a write during the read makes the
    // next comparison differ.
    m_identity = *opened;
    m_loaded_generation = generation;
    m_loaded = true;
}

// Each line stores the largest value so far, which keeps the table sorted even if the file is not:
// values 1, 3, 2 become 1, 3, 3, and a draw of 2.5 lands on the second line.
void ListIndex::parse(const std::string &text)
{
    m_lines.clear();
    m_name_text.clear();
    m_bad_line.clear();
    const auto index_buckets = [this] {
        const std::size_t buckets = bucket_count(m_lines.size());
        // Must come before the loop, because bucket_floor() derives the width from this vector's
        // size.
        m_bucket_start.resize(buckets + 1);
        for (std::size_t k = 0; k <= buckets; ++k) {
            const double floor = bucket_floor(k);
            const auto first = std::upper_bound(m_lines.begin(), m_lines.end(), floor,
                                                [](double value, const Line &line) { return value < line.reach; });
            m_bucket_start[k] = static_cast<std::uint32_t>(first - m_lines.begin());
        }
    };
    double reach = -std::numeric_limits<double>::infinity();
    std::size_t line_number = 0;
    const char *const text_end = text.data() + text.size();
    for (const char *at = text.data(); at < text_end;) {
        ++line_number;
        // A line ends in a line feed, a carriage return and line feed, or a lone carriage return; the fields
        // are the runs of other characters than blanks.
        std::array<std::string_view, 4> fields;
        std::size_t count = 0;
        while (at < text_end && *at != '\n' && *at != '\r') {
            if (is_blank(*at)) {
                ++at;
                continue;
            }
            const char *start = at;
            while (at < text_end && !is_blank(*at))
                ++at;
            if (count < fields.size())
                fields[count] = std::string_view(start, static_cast<std::size_t>(at - start));
            // Counts fields beyond the fourth too, without storing them, so that the message gives
            // the true number. An empty line counts zero fields and is therefore malformed, but a
            // line end at the very end of the file starts no new line.
            ++count;
        }
        if (at < text_end && *at == '\r' && at + 1 < text_end && at[1] == '\n')
            ++at;
        if (at < text_end)
            ++at;
        const auto where = [&] { return m_file.string() + " line " + std::to_string(line_number) + ": "; };
        double cumulative = 0;
        if (count != fields.size()) {
            m_bad_line = where() + "four fields expected, found " + std::to_string(count);
            break;
        }
        if (!read_decimal(fields[2], cumulative)) {
            m_bad_line = where() + "the cumulative value \"" + std::string(fields[2]) + "\" is not a number";
            break;
        }
        const std::string capital = capitalised(fields[0]);
        // Keeps lengths and offsets within the 16-bit and 32-bit members of Line. As every name
        // takes at least one byte, the line numbers in m_bucket_start fit 32 bits as well.
        if (fields[0].size() > UINT16_MAX || capital.size() > UINT16_MAX ||
            m_name_text.size() + fields[0].size() + capital.size() > UINT32_MAX) {
            m_bad_line = where() + "the list is too large to read";
            break;
        }
        reach = std::max(reach, cumulative);
        // The offset is taken before the text is appended. "MARY" at 0 with length 4 puts "Mary"
        // at 4, and the next name starts at 8.
        m_lines.push_back({reach, static_cast<std::uint32_t>(m_name_text.size()),
                           static_cast<std::uint16_t>(fields[0].size()), static_cast<std::uint16_t>(capital.size())});
        m_name_text += fields[0];
        m_name_text += capital;
    }
    // Also runs after a malformed line, so that the lines before it can still be drawn.
    index_buckets();
}

} // namespace rosterpick
