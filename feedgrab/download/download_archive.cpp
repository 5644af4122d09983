/*
 * Answers which video IDs are recorded from a set in memory, which it keeps in step with a shared
 * file. Lines read from the file reach the set through take(), and m_mutex guards both.
 */
#include "download_archive.h"

namespace feedgrab {

DownloadArchive::DownloadArchive(std::filesystem::path path) : m_file(std::move(path), MAX_ARCHIVE_BYTES) {}

DownloadArchive::Opened DownloadArchive::open(const std::filesystem::path &path)
{
    std::shared_ptr<DownloadArchive> archive(new DownloadArchive(path));
    const std::lock_guard lock(archive->m_mutex);
    if (Outcome opened = archive->m_file.open([&archive](std::string_view id) { archive->take(id); }); !opened.done())
        return Opened{nullptr, std::move(opened)};
    return Opened{std::move(archive), {}};
}

bool DownloadArchive::contains(const std::string &id)
{
    const std::lock_guard lock(m_mutex);
    // IDs are only ever added to the set, so a hit needs no look at the file.
    if (m_ids.contains(id))
        return true;
    m_file.read_new([this](std::string_view line) { take(line); });
    return m_ids.contains(id);
}

Outcome DownloadArchive::record(const std::string &id)
{
    // Reading trims these blanks and splits at line feeds, so such an ID would not come back as
    // itself.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    if (id.empty() || blank(id.front()) || blank(id.back()) || id.find('\n') != std::string::npos)
        return Outcome::failed("the ID " + id + " cannot be a line of the archive");
    const std::lock_guard lock(m_mutex);
    // The other runs' lines are taken in before the ID is looked up, all under the file's lock, so
    // it is not written twice.
    Outcome recorded = m_file.append(
        id, [this](std::string_view line) { take(line); }, [this, &id] { return !m_ids.contains(id); });
    if (recorded.done())
        m_ids.insert(id);
    return recorded;
}

} // namespace feedgrab
