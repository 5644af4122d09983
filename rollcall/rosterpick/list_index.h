#pragma once

// One name-frequency list, indexed for the draws and read again when its file changes.

#include "rollcall/rosterpick/change_watcher.h"

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rosterpick {

// One name-frequency list as a draw sees it: the names with, per line, the largest cumulative value up to
// that line, so that "the first line whose cumulative value is greater than x" is a binary search.
// The list is read again whenever the file changed since it was read.
class ListIndex {
public:
    explicit ListIndex(std::filesystem::path file);

    // Appends to `out` the name of the first line whose cumulative value is strictly greater than `x`,
    // nothing past the end. Throws PickError for a missing or unreadable file, or when the search reaches a
    // malformed line.
    void pick(double x, bool capitalise, std::string &out);

    // For many draws in a row, from several threads at once: the list is compared with the file once, and stays as
    // it is while the lock is held. Throws PickError for a missing or unreadable file.
    std::shared_lock<std::shared_mutex> hold();
    // While held: the first line whose cumulative value is strictly greater than `x`.
    std::size_t locate(double x) const { return first_greater(x); }
    // While held: appends the name of `line` from locate(); past the end nothing, or the failure of the malformed
    // line that ended the list.
    void append_line(std::size_t line, bool capitalise, std::string &out) const;

    const std::filesystem::path &file() const { return m_file; }
    WatchState &watch_state() { return m_watch; }

private:
    // What tells one version of the file from another; times in nanoseconds.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool folder = false;
        bool operator==(const Identity &other) const = default;
    };
    static std::optional<Identity> identify(const std::filesystem::path &file);

    // The list as read is the file as it is now.
    bool fresh() const;
    void refresh();
    void load();
    void parse(const std::string &text);
    std::size_t first_greater(double x) const;
    double bucket_width() const;
    double bucket_floor(std::size_t k) const;

    const std::filesystem::path m_file;
    WatchState m_watch;
    std::shared_mutex m_mutex;
    bool m_loaded = false;
    std::uint64_t m_loaded_generation = 0;
    Identity m_identity;
    // Per line: the largest cumulative value up to it, and where its name lies in m_name_text (as in the file,
    // then capitalised). Kept side by side so that a search and its result touch the same memory.
    struct Line {
        double reach;
        std::uint32_t at;
        std::uint16_t length;
        std::uint16_t capitalised_length;
    };
    std::string m_name_text;
    std::vector<Line> m_lines;
    // m_bucket_start[k] is the first line whose value exceeds k * bucket_width(): a search starts in its bucket.
    std::vector<std::uint32_t> m_bucket_start;
    // Set when parsing stopped at a malformed line; a search past the parsed lines fails with it.
    std::string m_bad_line;
};

} // namespace rosterpick
