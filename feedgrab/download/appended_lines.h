#pragma once

// A file of records, one a line, that several runs share and only ever append to: each line is appended
// whole under the file's lock, and a last line without its line feed (a write cut short by a kill or a
// full disk) is no record, cut off before the next line goes in. What the download archive and the list
// of failed videos keep on disk.

#include "feedgrab/download/outcome.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace feedgrab {

class AppendedLines {
public:
    // Each whole line read, blanks around it and a CR at its end left out; blank lines are not handed.
    using LineSink = std::function<void(std::string_view line)>;

    // A file at path of at most max_bytes, which need not exist yet (made by the first append, in a
    // folder that must exist and take it). Nothing is read yet.
    AppendedLines(std::filesystem::path path, std::size_t max_bytes);
    ~AppendedLines();
    AppendedLines(const AppendedLines &) = delete;
    AppendedLines &operator=(const AppendedLines &) = delete;

    // Opens the file, when there is one, and hands its lines to each; why not when it is no regular file,
    // is larger than max_bytes, cannot be read, or is missing and could not be made.
    Outcome open(const LineSink &each);
    // Hands each the lines that other runs appended since the last read; a file that cannot be read now
    // leaves what was read.
    void read_new(const LineSink &each);
    // Under the file's exclusive lock: the lines appended since hand to each, then, when wanted() says so,
    // line (without its line feed) appended whole; on failure nothing of it is left.
    Outcome append(const std::string &line, const LineSink &each, const std::function<bool()> &wanted);

    const std::filesystem::path &path() const { return m_path; }

private:
    Outcome open_fd(bool create);
    Outcome read_new_locked(const LineSink &each);

    const std::filesystem::path m_path;
    const std::size_t m_max_bytes;
    int m_fd = -1;
    std::size_t m_read_to = 0; // bytes of the file read, up to the end of a line
};

} // namespace feedgrab
