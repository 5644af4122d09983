#pragma once

// The temporary file of one video, which a run keeps to itself until the video is whole and
// then puts in place under the video's name. Any number of runs may write the same video into
// the same folder at once: each has a file of its own.

#include "feedgrab/download/outcome.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <QFile>

#include <mutex>
#endif

namespace feedgrab {

// How the temporary file is made.
enum class PartKind {
    // A file with no name until it is whole (O_TMPFILE), so that a killed run leaves nothing
    // behind. Where the file system refuses one, the file is Named instead.
    Unnamed,
    // "<file name>.part", or "<file name>.<n>.part" (n up to PART_NAMES - 1) while other runs
    // hold the names before it: made new (never through a link), and locked for as long as its
    // run holds it. What a killed run left at such a name is removed by the next run that writes
    // into the folder (see remove_dead_parts) or the same video; a file that a live run holds is
    // never touched.
    Named,
};

#ifdef __linux__
inline constexpr PartKind BEST_PART_KIND = PartKind::Unnamed;
#else
inline constexpr PartKind BEST_PART_KIND = PartKind::Named;
#endif

// Runs writing one video into one folder at the same time, at most.
inline constexpr int PART_NAMES = 16;

// For tests, a device that runs out of room: called before each write of a temporary file with the
// final path of its video and the bytes to write; an errno (ENOSPC, EDQUOT) fails that write as the
// system would, 0 lets it through. Empty: every write goes to the system.
using WriteFault = std::function<int(const std::filesystem::path &file, std::size_t bytes)>;
void set_write_fault(WriteFault fault);

class PartFile {
public:
    PartFile() = default;
    // Discards a file that was not put in place.
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Makes folder with its parents when missing (and never removes them), tidies up what killed
    // runs left at the temporary names of folder/file_name, and opens a fresh temporary file for
    // it; why not, with the system's reason.
    Outcome open(const std::filesystem::path &folder, const std::string &file_name, PartKind kind = BEST_PART_KIND);

    // Appends bytes; why not, with the system's reason (a short write is tried again for the rest, so
    // that the failing write is the one that carries it).
    Outcome write(std::string_view bytes);
    // The bytes the file holds.
    std::int64_t size() const { return m_size; }
    // Writes bytes at offset, leaving size() as it is: the pieces of a video fetched over several
    // connections at once go in at their places (see VideoPieces), and cut_to then says how many of
    // the file's bytes from its first one are the video's. Safe beside another write_at of other bytes,
    // on another thread (on Windows, where a write moves the file's place, the two take turns).
    Outcome write_at(std::int64_t offset, std::string_view bytes);
    // Makes the file size bytes long (writes then go on after them).
    Outcome cut_to(std::int64_t size);
    // Empties the file, to take the video again from its first byte.
    Outcome restart();
    // Called after each cut_to or restart with the file's new size, before anything more is written: the
    // note of a kept part then no longer counts bytes that are gone (see kept_part.h).
    void on_cut(std::function<void(std::int64_t size)> hook) { m_on_cut = std::move(hook); }
    // Puts the bytes written so far on the disk (fdatasync); why not, with the system's reason.
    Outcome sync();
    // Gives the file the modification time at (its access time stays), which it keeps as it goes in place;
    // nothing may be written after it. Why not, with the system's reason.
    Outcome set_modified(std::chrono::system_clock::time_point at);
    // Puts the file under its final name, replacing whatever stands there (a link too, whose
    // target is kept), and closes it. On failure the file is still open.
    Outcome put_in_place();
    // Removes the file; its folder stays, as other runs may be writing into it.
    void discard();
    // Closes the file and leaves it at its temporary name, for a later run to go on with.
    void keep();

    bool is_open() const;
    // Named where the file system refused an Unnamed file.
    PartKind kind() const { return m_kind; }
    // ENOSPC or EDQUOT once a step failed for want of room on the folder's device, else 0: for a failure
    // whose words came back without it (a write of a piece, on another job's thread).
    int room_error() const { return m_room_error; }
#ifndef _WIN32
    // Takes over fd, open for writing and locked, of the Named file at path in folder, which holds
    // size bytes already, to be put in place as folder/file_name; on failure fd is closed.
    Outcome adopt(const std::filesystem::path &folder, const std::string &file_name, int fd,
                  const std::filesystem::path &path, std::int64_t size);
#endif

private:
    // The steps of open: the folder made when missing, what killed runs left at the temporary names
    // tidied up, then an Unnamed file where one is asked for and the file system has them (false when
    // not), or else a Named one. made_again: the folder was made again once already (another run
    // removed it as it looked empty).
    Outcome make_folder();
    void tidy_names() const;
    bool open_unnamed(bool &made_again);
    Outcome open_named(bool &made_again);
    void close();
    // The failure of a step, noted in room_error when it was for want of room.
    Outcome failed(std::string reason, int error);
    // At offset, or appended when it is negative.
    Outcome write_bytes(std::string_view bytes, std::int64_t offset);
    // The system's reason alone.
    Outcome truncate_to(std::int64_t size);
    std::string written_name() const;

    std::filesystem::path m_folder;
    std::filesystem::path m_target;
    std::filesystem::path m_path; // of a Named file
    PartKind m_kind = PartKind::Named;
    std::int64_t m_size = 0;
    std::atomic<int> m_room_error{0}; // a write_at may note it on any thread
    std::function<void(std::int64_t size)> m_on_cut;
#ifdef _WIN32
    std::mutex m_write_turn; // of write_at
    QFile m_file;
#else
    int m_fd = -1;
#endif
};

#ifndef _WIN32
// True when path names the file open as fd (not a link to it, nor another file put there since).
bool still_named(int fd, const std::filesystem::path &path);
#endif

// Removes every temporary file in folder ("….part") that no live run holds, which killed runs
// left: a link goes (never followed), a file only when no run holds it locked and the name is
// still that file; anything else stays, and so does a part that keep asks to keep.
void remove_dead_parts(const std::filesystem::path &folder,
                       const std::function<bool(const std::filesystem::path &part)> &keep = {});

} // namespace feedgrab
