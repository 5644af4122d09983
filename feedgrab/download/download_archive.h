#pragma once

// The download archive: a file of the video IDs saved so far, one a line, shared by the runs that
// use it, so that a later run skips what an earlier one saved even after the files were moved away.

#include "feedgrab/download/appended_lines.h"
#include "feedgrab/download/outcome.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace feedgrab {

// An archive of a few million IDs is some tens of MB; a larger file is refused.
inline constexpr std::size_t MAX_ARCHIVE_BYTES = std::size_t{256} * 1024 * 1024;

class DownloadArchive {
public:
    struct [[nodiscard]] Opened {
        std::shared_ptr<DownloadArchive> archive; // none when outcome says why not
        Outcome outcome;
    };
    // Reads the file (blank lines skipped, a CR before the line feed dropped, a last line without its
    // line feed left out). A missing file is an empty archive, made by the first record, in a folder
    // that must exist. No archive when it cannot be read or could not be written, with why.
    static Opened open(const std::filesystem::path &path);

    // True when the archive holds id, the lines that other runs appended since the last look included.
    bool contains(const std::string &id);
    // Appends id as one whole line (unless some run recorded it meanwhile); on failure nothing of the
    // line is left. Two runs at once never interleave their lines: each line is written under the file's
    // lock. A last line without its line feed is cut off first.
    Outcome record(const std::string &id);

    const std::filesystem::path &path() const { return m_file.path(); }

private:
    explicit DownloadArchive(std::filesystem::path path);
    void take(std::string_view id) { m_ids.emplace(id); }

    std::mutex m_mutex;
    AppendedLines m_file;
    std::set<std::string> m_ids;
};

} // namespace feedgrab
