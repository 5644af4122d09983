#pragma once

// Writes a list of full names, one a line: the part of a run that needs no window.

#include "rollcall/rosterpick/rosterpick.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QIODevice;

namespace rollcall {

#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

enum class RunEnd {
    Completed,
    BadCount, // the file was not touched
    CannotOpen,
    WriteFailed,  // a file target keeps its earlier content
    PickerFailed, // the lines before the failure are written, and a file target is put in place with them
    Stopped,      // a file target keeps its earlier content
};

// Names from elsewhere than the picker, one a call; may throw.
using NameSource = std::function<std::string()>;

// Names written so far.
using Progress = std::function<void(long long)>;

// Progress is told after every this many names, and once at the end of the run, whatever its outcome, unless a write
// failed.
inline constexpr long long PROGRESS_EVERY = 1 << 16;

struct NameListOptions {
    rosterpick::Gender gender = rosterpick::Gender::Male;
    // With a seed, name i is drawn from the (2i)th and (2i+1)th values of rosterpick::UniformSource(seed): the same
    // list on every machine. Without one, the draws are seeded from the system.
    std::optional<std::uint64_t> seed;
    Progress progress;
    // Read between names; once true the run ends as Stopped.
    const std::atomic<bool> *stop = nullptr;
    // Set: the names come from here instead of the process's picker (gender and seed are then unused).
    NameSource names;
};

struct NameListOutcome {
    RunEnd end = RunEnd::Completed;
    long long written = 0;
    // The system's reason for CannotOpen and WriteFailed, the picker's for PickerFailed; empty otherwise.
    QString error;
};

// Writes `count` names as UTF-8 without a byte-order mark, each followed by LINE_END.
// A regular file (or a link to one, which is followed) is written into a temporary file beside it and put in its
// place at the end, so that it holds either its earlier content or the whole new list; a target that exists and is
// no regular file (a terminal, a pipe) is written straight through, never truncated, and one that names a descriptor
// of the process (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that descriptor as it stands, whatever
// it leads to. The path's bytes are the name.
NameListOutcome write_name_list(const std::filesystem::path &target, long long count,
                                const NameListOptions &options = {});
// Writes to a device that is open for writing; it is not closed.
NameListOutcome write_name_list(QIODevice &out, long long count, const NameListOptions &options = {});

// The window's run: the count as typed (see parse_count), then the list to `file`; an empty `next_name` draws male
// names from the process's picker.
RunEnd write_name_list(const std::filesystem::path &file, const QString &count_text, const NameSource &next_name);

} // namespace rollcall
