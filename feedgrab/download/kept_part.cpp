#include "kept_part.h"

#include "feedgrab/download/video_file.h"
#include "feedgrab/video_path.h"

#include "jsonread/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

fs::path note_of(const fs::path &part)
{
    fs::path note = part;
    note += KEPT_NOTE_SUFFIX;
    return note;
}

#ifndef _WIN32

// Only a regular file of one link, owned by the user who runs, is a kept part or note of this user's: a hard
// link's bytes are also another name's (a snapshot's), and another user's file is no part of this user's run.
bool own_kept_file(const struct stat &held)
{
    return S_ISREG(held.st_mode) && held.st_nlink == 1 && held.st_uid == ::geteuid();
}

// At most limit + 1 bytes of the file, never through a link nor of a file not this user's own; nothing
// when it cannot be read.
std::optional<std::string> read_bounded(const fs::path &path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat held {};
    std::optional<std::string> text;
    if (::fstat(fd, &held) == 0 && own_kept_file(held)) {
        text.emplace();
        char buffer[1024];
        while (text->size() <= limit) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                text.reset();
                break;
            }
            if (got == 0)
                break;
            text->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

// The kept part at path, made when missing, open and locked for this run, and the bytes it holds;
// nothing when another run holds it or it is no file of this user's own (opened as it is, it is judged
// by what is open, not by its name).
std::optional<int> take_kept_part(const fs::path &path, std::int64_t &size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !own_kept_file(held) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !still_named(fd, path) || ::fstat(fd, &held) != 0 || !own_kept_file(held)) {
        ::close(fd);
        return std::nullopt;
    }
    size = held.st_size;
    return fd;
}

// Puts the folder's names on the disk: a note that counts less, or another version, must not give way to
// the one before it after a power loss.
void sync_folder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// Writes the note whole under its name, replacing the one there, and one that counts bytes with its own on
// the disk before it takes the name (a note cut short by a power loss is no note, and one that counts
// nothing costs no sync); when it could not, the one there stays.
Outcome write_note(const fs::path &folder, const fs::path &note, const KeptVersion &version, std::int64_t whole)
{
    PartFile file;
    Outcome step = file.open(folder, utf8_text(note.filename()));
    if (step.done())
        step = file.write(kept_note_text(version, whole));
    if (step.done() && whole != 0)
        step = file.sync();
    if (step.done())
        step = file.put_in_place();
    return step;
}

// How a step of a note ended: the part's bytes on the disk, then the note that counts them.
struct NoteStep {
    std::int64_t whole = 0;
    bool noted = false;
    Outcome synced; // failed, with the system's reason, when the part's bytes could not be put on the disk
};

// A step under way on a thread of its own, which its keeper may let go of (once the video is whole): it
// then writes no note.
struct StepUnderWay {
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false; // under mutex
    bool ended = false;  // under mutex
    NoteStep step;       // under mutex, once ended
};

// The note of a part that this run holds, kept true as the part grows: it never counts a byte that is not
// of its version, or not yet on the disk. It is changed from the fill's thread only; a step that counts
// more bytes runs on a thread of its own, so that no transfer waits for the disk, and every other change
// waits for it first.
class NoteKeeper {
public:
    // fd: the part's, of which each step syncs a copy.
    NoteKeeper(fs::path folder, fs::path note, std::string video, int fd)
        : m_folder(std::move(folder)), m_note(std::move(note)), m_video(std::move(video)), m_fd(fd)
    {
    }
    ~NoteKeeper() { settle(); }
    NoteKeeper(const NoteKeeper &) = delete;
    NoteKeeper &operator=(const NoteKeeper &) = delete;

    // What the note read at the start says, once the part is cut to it.
    void start_from(const KeptNote &kept)
    {
        m_version = kept.version;
        m_counted = kept.whole;
        m_counted_at = std::chrono::steady_clock::now();
    }

    const std::optional<KeptVersion> &version() const { return m_version; }
    // Why the part's bytes could not be put on the disk, once that failed: the system may have lost some.
    const Outcome &synced() const { return m_synced; }

    // Before the bytes of a reply go in: another version starts a note that counts none of them yet.
    void version_seen(const std::optional<KeptVersion> &version)
    {
        settle();
        if (version && resumable(*version)) {
            if (version == m_version)
                return;
            if (write_note(m_folder, m_note, *version, 0).done()) {
                // In place of another version's note.
                if (m_version)
                    sync_folder(m_folder);
                m_version = version;
                m_counted = 0;
                m_counted_at = std::chrono::steady_clock::now();
                return;
            }
        }
        drop();
    }

    // At its steps, once the one before has ended: the bytes counted on the disk first, then the note.
    void whole_grew(std::int64_t whole)
    {
        if (!m_version || whole - m_counted < NOTE_STEP_BYTES || !m_synced.done())
            return;
        if (m_under_way) {
            {
                const std::lock_guard lock(m_under_way->mutex);
                if (!m_under_way->ended)
                    return;
            }
            settle();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - m_counted_at < NOTE_INTERVAL)
            return;
        m_counted_at = now;
        start_step(whole);
    }

    // The part was cut: a note that counts bytes no longer there goes before any more are written.
    void cut(std::int64_t size)
    {
        settle();
        if (size < m_counted)
            drop();
    }

    // The last step before the part is kept: true when the note counts some of its bytes.
    bool count_all(std::int64_t whole)
    {
        settle();
        if (m_version && whole > m_counted && m_synced.done()) {
            start_step(whole);
            settle();
        }
        return m_version && m_counted > 0;
    }

    // Waits for the step under way, if any.
    void settle()
    {
        if (!m_under_way)
            return;
        std::unique_lock lock(m_under_way->mutex);
        m_under_way->changed.wait(lock, [this] { return m_under_way->ended; });
        const NoteStep step = m_under_way->step;
        lock.unlock();
        m_under_way.reset();
        if (!step.synced.done() && m_synced.done())
            m_synced = Outcome::failed("could not write " + m_video + ": " + step.synced.reason(), step.synced.error());
        // A note that could not be written leaves the one before it, which is still true.
        if (step.noted)
            m_counted = step.whole;
    }

    // The video is whole: a step under way writes no note, and it is not waited for.
    void let_go()
    {
        if (!m_under_way)
            return;
        const std::lock_guard lock(m_under_way->mutex);
        m_under_way->let_go = true;
        m_under_way.reset();
    }

    void drop()
    {
        settle();
        if (::unlink(m_note.c_str()) == 0)
            sync_folder(m_folder);
        m_version.reset();
        m_counted = 0;
    }

private:
    void start_step(std::int64_t whole)
    {
        const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        auto under_way = std::make_shared<StepUnderWay>();
        under_way->step.whole = whole;
        try {
            std::thread([under_way, copy, folder = m_folder, note = m_note, version = *m_version, whole] {
#ifdef __linux__
                const int synced = ::fdatasync(copy);
#else
                const int synced = ::fsync(copy);
#endif
                const int error = errno;
                ::close(copy);
                {
                    const std::lock_guard lock(under_way->mutex);
                    if (synced != 0)
                        under_way->step.synced = Outcome::failed(std::generic_category().message(error), error);
                    else if (!under_way->let_go)
                        under_way->step.noted = write_note(folder, note, version, whole).done();
                    under_way->ended = true;
                }
                under_way->changed.notify_all();
            }).detach();
        } catch (const std::system_error &) {
            // No thread to be had: no step now.
            ::close(copy);
            return;
        }
        m_under_way = std::move(under_way);
    }

    const fs::path m_folder;
    const fs::path m_note;
    const std::string m_video;
    const int m_fd;
    std::optional<KeptVersion> m_version; // of the note, when there is one
    std::int64_t m_counted = 0;
    std::chrono::steady_clock::time_point m_counted_at;
    std::shared_ptr<StepUnderWay> m_under_way;
    Outcome m_synced;
};

#endif

// For the filler without a kept part.
VideoFiller without_resume(const ResumableFiller &fill)
{
    // fill is captured by reference, so the returned filler must not outlive the call it is passed
    // to. The empty Resumption has no start and an empty version_seen, which a filler has to test
    // before calling.
    return [&fill](PartFile &part) { return fill(part, {}); };
}

} // namespace

std::string kept_part_name(const std::string &cleaned_id)
{
    return cleaned_id + KEPT_PART_SUFFIX;
}

std::string kept_note_name(const std::string &part_name)
{
    return part_name + KEPT_NOTE_SUFFIX;
}

namespace {

// A validator goes back into a request's If-Range as it is: no line break or other control byte.
bool header_safe(const std::string &value)
{
    return value.size() <= MAX_KEPT_VALIDATOR_BYTES && std::none_of(value.begin(), value.end(), [](char c) {
               // Without the cast, bytes above 0x7F would be negative where char is signed and
               // count as control bytes. Tabs are refused too; an empty value passes.
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7F;
           });
}

} // namespace

bool resumable(const KeptVersion &version)
{
    // A weak ETag alone is not enough: W/"a" without a date gives false, while with a date it
    // gives true.
    const bool strong_etag = !version.etag.empty() && !version.etag.starts_with("W/");
    return version.size > 0 && header_safe(version.etag) && header_safe(version.last_modified) &&
           (strong_etag || !version.last_modified.empty());
}

std::string kept_note_text(const KeptVersion &version, std::int64_t whole)
{
    const nlohmann::json note = {
        {"etag", version.etag}, {"last_modified", version.last_modified}, {"size", version.size}, {"whole", whole}};
    return note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<KeptNote> read_kept_note(const fs::path &note)
{
#ifdef _WIN32
    (void)note;
    return std::nullopt;
#else
    const std::optional<std::string> text = read_bounded(note, MAX_KEPT_NOTE_BYTES);
    if (!text || text->size() > MAX_KEPT_NOTE_BYTES)
        return std::nullopt;
    const jsonread::Reading reading = jsonread::read(*text);
    const nlohmann::json &value = reading.value;
    if (!reading.ok() || !value.is_object())
        return std::nullopt;
    const auto text_member = [&value](const char *name) -> const nlohmann::json * {
        const auto found = value.find(name);
        return found != value.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json *etag = text_member("etag");
    const nlohmann::json *last_modified = text_member("last_modified");
    const auto size = value.find("size");
    if (etag == nullptr || last_modified == nullptr || size == value.end() || !size->is_number_integer())
        return std::nullopt;
    KeptNote kept{{etag->get<std::string>(), last_modified->get<std::string>(), size->get<std::int64_t>()}};
    if (!resumable(kept.version))
        return std::nullopt;
    // An older run's note counts nothing: its part may be longer than its unbroken start.
    if (const auto whole = value.find("whole"); whole != value.end()) {
        if (!whole->is_number_integer() || (whole->is_number_unsigned() && whole->get<std::uint64_t>() > INT64_MAX))
            return std::nullopt;
        kept.whole = whole->get<std::int64_t>();
        if (kept.whole < 0 || kept.whole > kept.version.size)
            return std::nullopt;
    }
    return kept;
#endif
}

namespace {

#ifndef _WIN32
// True when path names a file that is not this user's own (a hard link, another user's), which is left as
// it is.
bool foreign_file(const fs::path &path)
{
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && !own_kept_file(named);
}
#endif

} // namespace

bool resumable_kept_part(const fs::path &part)
{
#ifdef _WIN32
    (void)part;
    return false;
#else
    if (!utf8_text(part.filename()).ends_with(KEPT_PART_SUFFIX))
        return false;
    struct stat named {};
    if (::lstat(part.c_str(), &named) != 0 || !own_kept_file(named))
        return false;
    const std::optional<KeptNote> note = read_kept_note(note_of(part));
    if (!note)
        return false;
    const std::int64_t whole = std::min<std::int64_t>(named.st_size, note->whole);
    return whole > 0 && whole < note->version.size;
#endif
}

void remove_lone_kept_notes(const fs::path &folder)
{
    const std::string tail = std::string(KEPT_PART_SUFFIX) + KEPT_NOTE_SUFFIX;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path &note = it->path();
        if (!utf8_text(note.filename()).ends_with(tail))
            continue;
        fs::path part = note;
        part.replace_extension();
        std::error_code ignored;
        if (fs::symlink_status(part, ignored).type() != fs::file_type::not_found)
            continue;
#ifndef _WIN32
        if (foreign_file(note))
            continue;
#endif
        fs::remove(note, ignored);
    }
}

void drop_kept_part(const fs::path &folder, const std::string &cleaned_id)
{
#ifdef _WIN32
    (void)folder;
    (void)cleaned_id;
#else
    const fs::path part = folder / utf8_path(kept_part_name(cleaned_id));
    if (cleaned_id.empty() || !directly_inside(folder, part))
        return;
    const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && own_kept_file(held) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(fd, part)) {
        ::unlink(note_of(part).c_str());
        ::unlink(part.c_str());
    }
    ::close(fd);
#endif
}

void sweep_dead_parts(const fs::path &folder, const std::function<bool(std::string_view video_name)> &ours)
{
    remove_dead_parts(folder, [&ours](const fs::path &part) {
        const std::string name = utf8_text(part.filename());
        if (ours && !name.ends_with(KEPT_PART_SUFFIX)) {
            std::string_view stem(name);
            stem.remove_suffix(std::string_view(".part").size());
            const std::size_t dot = stem.rfind('.');
            const bool numbered = dot != std::string_view::npos && dot + 1 < stem.size() &&
                                  stem.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
            return !ours(stem) && !(numbered && ours(stem.substr(0, dot)));
        }
#ifndef _WIN32
        if (name.ends_with(KEPT_PART_SUFFIX) && foreign_file(part))
            return true;
#endif
        return resumable_kept_part(part);
    });
    remove_lone_kept_notes(folder);
}

Outcome save_resumable_video(const fs::path &folder, const std::string &file_name, const std::string &cleaned_id,
                             const ResumableFiller &fill)
{
#ifdef _WIN32
    (void)cleaned_id;
    return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);
#else
    const fs::path path = folder / utf8_path(kept_part_name(cleaned_id));
    std::error_code error;
    if (cleaned_id.empty() || !directly_inside(folder, path) ||
        (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)))
        return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);
    std::int64_t size = 0;
    const std::optional<int> fd = take_kept_part(path, size);
    // Another live run's, or not this user's own: this run's own file, as without resume.
    if (!fd)
        return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);

    // The note is only ever changed while the part is locked, and always before the bytes it describes.
    // Past what it counts the part may hold pieces beyond a gap: it is cut to that count first.
    const fs::path note = note_of(path);
    NoteKeeper keeper(folder, note, utf8_text(folder / utf8_path(file_name)), *fd);
    Resumption resumption;
    const std::optional<KeptNote> kept = read_kept_note(note);
    const std::int64_t whole = kept ? std::min(size, kept->whole) : 0;
    if (kept && whole > 0 && whole < kept->version.size && (whole == size || ::ftruncate(*fd, whole) == 0)) {
        size = whole;
        keeper.start_from({kept->version, whole});
        resumption.start = kept->version;
    } else if (size > 0 && ::ftruncate(*fd, 0) != 0) {
        ::close(*fd);
        return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);
    } else {
        size = 0;
        keeper.drop();
    }
    resumption.version_seen = [&keeper](const std::optional<KeptVersion> &version) { keeper.version_seen(version); };
    resumption.whole_grew = [&keeper](std::int64_t grown) { keeper.whole_grew(grown); };

    PartFile part;
    Outcome result = part.adopt(folder, file_name, *fd, path, size);
    if (result.done()) {
        part.on_cut([&keeper](std::int64_t cut) { keeper.cut(cut); });
        result = fill(part, resumption);
    }
    part.on_cut({});
    if (result.done()) {
        // The bytes of a whole video need not be on the disk; had the system lost some, though, it is no video.
        keeper.let_go();
        if (!keeper.synced().done())
            result = Outcome::failed(keeper.synced().reason(), part.room_error());
    }
    keeper.settle();
    if (result.done()) {
        // A whole video needs no note: it goes first, so that no note outlives it.
        ::unlink(note.c_str());
        result = part.put_in_place();
    }
    if (result.done())
        return result;
    // A write the filler reported as a plain failure may still have met a full disk.
    if (result.end() == Outcome::End::Failed && part.room_error() != 0)
        result = Outcome::failed(result.reason(), part.room_error());
    // Kept when its note counts some of it: all of it, unless that last step could not be written.
    if (part.is_open() && part.room_error() == 0 && keeper.synced().done() && keeper.version() && part.size() > 0 &&
        part.size() < keeper.version()->size && keeper.count_all(part.size())) {
        part.keep();
        return result;
    }
    ::unlink(note.c_str());
    part.discard();
    return result;
#endif
}

} // namespace feedgrab
