#include "list_index.h"

#include "rosterpick.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

namespace rosterpick {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A decimal number with an optional sign; "inf", "nan" and trailing characters are not.
bool read_decimal(std::string_view field, double &value)
{
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

} // namespace

bool ListIndex::Identity::operator==(const Identity &other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

ListIndex::ListIndex(std::filesystem::path file) : m_file(std::move(file)) {}

std::string ListIndex::pick(double x, bool capitalise)
{
    std::lock_guard lock(m_mutex);
    refresh();
    const auto found = std::upper_bound(m_reach.begin(), m_reach.end(), x);
    if (found != m_reach.end()) {
        const auto line = static_cast<std::size_t>(found - m_reach.begin());
        return capitalise ? m_capitalised[line] : m_names[line];
    }
    if (!m_badLine.empty())
        throw PickError(m_badLine);
    return {};
}

void ListIndex::refresh()
{
    if (m_loaded && m_watch.watched.load()) {
        if (m_watch.generation.load() == m_loadedGeneration)
            return;
    } else if (m_loaded) {
        struct stat now {};
        if (stat(m_file.c_str(), &now) == 0 &&
            m_identity == Identity{now.st_dev, now.st_ino, now.st_size, now.st_mtim, now.st_ctim})
            return;
    }
    m_loaded = false;
    load();
}

void ListIndex::load()
{
    // Read before the file, so that a change during the read makes the next draw read it again.
    const std::uint64_t generation = m_watch.generation.load();
    std::ifstream in(m_file, std::ios::binary);
    struct stat opened {};
    if (!in || stat(m_file.c_str(), &opened) != 0)
        throw PickError("cannot open the name list " + m_file.string() + ": " + std::strerror(errno));
    if (S_ISDIR(opened.st_mode))
        throw PickError("the name list " + m_file.string() + " is a folder");
    std::ostringstream text;
    text << in.rdbuf(); // sets failbit on `text` for an empty file, which is no error
    if (in.bad())
        throw PickError("cannot read the name list " + m_file.string());
    parse(text.str());
    m_identity = Identity{opened.st_dev, opened.st_ino, opened.st_size, opened.st_mtim, opened.st_ctim};
    m_loadedGeneration = generation;
    m_loaded = true;
}

void ListIndex::parse(const std::string &text)
{
    m_reach.clear();
    m_names.clear();
    m_capitalised.clear();
    m_badLine.clear();
    double reach = -std::numeric_limits<double>::infinity();
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A line ends in a line feed, a carriage return and line feed, or a lone carriage return.
        std::size_t end = text.find_first_of("\r\n", at);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        else if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        const std::string_view line(text.data() + at, end - at);
        at = next;
        ++lineNumber;

        std::array<std::string_view, 4> fields;
        std::size_t count = 0;
        for (std::size_t pos = line.find_first_not_of(kBlanks); pos != std::string_view::npos;) {
            const std::size_t stop = std::min(line.find_first_of(kBlanks, pos), line.size());
            if (count < fields.size())
                fields[count] = line.substr(pos, stop - pos);
            ++count;
            pos = line.find_first_not_of(kBlanks, stop);
        }
        const auto where = [&] { return m_file.string() + " line " + std::to_string(lineNumber) + ": "; };
        double cumulative = 0;
        if (count != fields.size()) {
            m_badLine = where() + "four fields expected, found " + std::to_string(count);
            return;
        }
        if (!read_decimal(fields[2], cumulative)) {
            m_badLine = where() + "the cumulative value \"" + std::string(fields[2]) + "\" is not a number";
            return;
        }
        reach = std::max(reach, cumulative);
        m_reach.push_back(reach);
        m_names.emplace_back(fields[0]);
        m_capitalised.push_back(capitalised(fields[0]));
    }
}

} // namespace rosterpick
