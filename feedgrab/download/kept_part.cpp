/*
 * Carries a video download over from one run to the next with two files: a part holding the bytes
 * and a JSON note naming the version they belong to. save_resumable_video locks the part, reads
 * its note, chooses between going on and starting from zero, and lets the filler write through a
 * PartFile while a callback keeps the note in step; afterwards the pair is put in place, kept or
 * removed. The flock on the part covers the note as well, which has no lock of its own. The sweep
 * and the save judge a leftover by the same test, fewer bytes than the note's size. On Windows
 * nothing is resumed: saving goes straight to save_video and no note is ever read.
 */
#include "kept_part.h"

#include "video_file.h"
#include "video_path.h"

#include "bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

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

// At most limit + 1 bytes of the file, never through a link; nothing when it cannot be read.
std::optional<std::string> read_bounded(const fs::path &path, std::size_t limit)
{
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the S_ISREG check
    // then turns away whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat held {};
    std::optional<std::string> text;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
        text.emplace();
        char buffer[1024];
        // The text grows by up to 1024 bytes a turn and the loop ends once it is past limit, so
        // with 4096 it can reach 5120. The caller recognises an overlong note by its size being
        // above the limit, not by an error.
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
// nothing when another run holds it or it is no file of ours.
std::optional<int> take_kept_part(const fs::path &path, std::int64_t &size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat held {};
    // The lock comes after the open, so another run may have renamed or removed the file in
    // between; still_named catches that, or this run would lock a file no longer at path. The
    // second fstat is needed because an earlier holder may have written until it let go of the
    // lock, which makes the first size stale.
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !still_named(fd, path) || ::fstat(fd, &held) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    size = held.st_size;
    return fd;
}

// Writes the note whole under its name, replacing the one there; false when it could not.
bool write_note(const fs::path &folder, const fs::path &note, const KeptVersion &version)
{
    PartFile file;
    const std::string name = utf8_text(note.filename());
    // Each step returns an empty string on success, and the first failure skips the rest, so a
    // half-written note never takes the name.
    return file.open(folder, name).empty() && file.write(kept_note_text(version)).empty() &&
           file.put_in_place().empty();
}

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

std::string kept_note_text(const KeptVersion &version)
{
    const nlohmann::json note = {
        {"etag", version.etag}, {"last_modified", version.last_modified}, {"size", version.size}};
    // With the default handler, dump throws on invalid UTF-8. Here such bytes are replaced
    // instead, so a validator containing them reads back different from what was sent.
    return note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<KeptVersion> read_kept_note(const fs::path &note)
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
    // Checking the type first means the get calls below cannot throw on a note with missing or
    // mistyped members.
    const auto text_member = [&value](const char *name) -> const nlohmann::json * {
        const auto found = value.find(name);
        return found != value.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json *etag = text_member("etag");
    const nlohmann::json *last_modified = text_member("last_modified");
    const auto size = value.find("size");
    if (etag == nullptr || last_modified == nullptr || size == value.end() || !size->is_number_integer())
        return std::nullopt;
    KeptVersion version{etag->get<std::string>(), last_modified->get<std::string>(), size->get<std::int64_t>()};
    // The note is tested again on reading, since its text may have been changed on disk and its
    // validators go into a request header.
    if (!resumable(version))
        return std::nullopt;
    return version;
#endif
}

bool resumable_kept_part(const fs::path &part)
{
    if (!utf8_text(part.filename()).ends_with(KEPT_PART_SUFFIX))
        return false;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(part, error);
    if (error || !fs::is_regular_file(status))
        return false;
    // A failure here is only looked at in the return below. The cast there cannot wrap, because
    // read_kept_note gives only sizes above zero.
    const std::uintmax_t size = fs::file_size(part, error);
    const std::optional<KeptVersion> version = read_kept_note(note_of(part));
    return !error && version && size > 0 && size < static_cast<std::uintmax_t>(version->size);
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
        // Drops just the last extension: "abc.resume.part.json" becomes "abc.resume.part".
        part.replace_extension();
        std::error_code ignored;
        // Only a definite not_found removes the note. If the lookup fails for another reason the
        // type differs and the note stays; a dangling link also counts as present.
        if (fs::symlink_status(part, ignored).type() == fs::file_type::not_found)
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
    // There is no O_CREAT, so a video without a kept part ends here and leaves no empty file
    // behind.
    const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {};
    // Both names are removed while the lock is held, the note first: if the process dies between
    // the two, what remains is a part without a note, which the next run starts over.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(fd, part)) {
        ::unlink(note_of(part).c_str());
        ::unlink(part.c_str());
    }
    ::close(fd);
#endif
}

void sweep_dead_parts(const fs::path &folder)
{
    // Parts go before notes, because removing a dead part can leave its note alone, and the second
    // pass then collects it.
    remove_dead_parts(folder, resumable_kept_part);
    remove_lone_kept_notes(folder);
}

TransferResult save_resumable_video(const fs::path &folder, const std::string &file_name, const std::string &cleaned_id,
                                    const ResumableFiller &fill)
{
#ifdef _WIN32
    (void)cleaned_id;
    return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);
#else
    const fs::path path = folder / utf8_path(kept_part_name(cleaned_id));
    std::error_code error;
    // An empty ID, a name that would land outside folder, or a folder that cannot be made all fall
    // back to a plain save without resume.
    if (cleaned_id.empty() || !directly_inside(folder, path) ||
        (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)))
        return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);
    std::int64_t size = 0;
    const std::optional<int> fd = take_kept_part(path, size);
    // Another live run's: this run's own file, as without resume.
    if (!fd)
        return save_video(folder, file_name, without_resume(fill), BEST_PART_KIND);

    // The note is only ever changed while the part is locked, and always before the bytes it describes.
    const fs::path note = note_of(path);
    Resumption resumption;
    // With 400 bytes kept of 1000 the fill goes on from 400. With no readable note, or with 1000
    // of 1000, the part is cut to zero and the note is dropped below.
    if (std::optional<KeptVersion> kept = read_kept_note(note); kept && size > 0 && size < kept->size)
        resumption.start = std::move(kept);
    else if (size > 0 && ::ftruncate(*fd, 0) == 0)
        size = 0;
    if (!resumption.start)
        ::unlink(note.c_str());
    std::optional<KeptVersion> noted = resumption.start;
    // Captures locals by reference, so the filler may call it only while fill runs. A version
    // equal to noted needs no write, as when a resumed reply confirms the old one. Any other
    // either replaces the note or, when it cannot be resumed or written, removes it, so that new
    // bytes are never credited to the old version. noted mirrors what is on disk and decides at
    // the end whether the part is kept.
    resumption.version_seen = [&](const std::optional<KeptVersion> &version) {
        if (version && resumable(*version)) {
            if (version == noted)
                return;
            if (write_note(folder, note, *version)) {
                noted = version;
                return;
            }
        }
        ::unlink(note.c_str());
        noted.reset();
    };

    PartFile part;
    TransferResult result;
    if (std::string why = part.adopt(folder, file_name, *fd, path, size); !why.empty())
        result = TransferResult::failed(std::move(why), part.room_error());
    else
        result = fill(part, resumption);
    if (result.done()) {
        // A whole video needs no note: it goes first, so that no note outlives it.
        ::unlink(note.c_str());
        if (std::string why = part.put_in_place(); !why.empty())
            result = TransferResult::failed(std::move(why), part.room_error());
    }
    if (result.done())
        return result;
    // A write the filler reported as a plain failure may still have met a full disk.
    if (result.end == TransferEnd::Failed && part.room_error() != 0)
        result = TransferResult::failed(std::move(result.reason), part.room_error());
    // Reached by stopped and failed fills alike. 400 bytes of a noted 1000 stay with their note;
    // an empty part, one of 1000 out of 1000, one without a note or one that met a full disk is
    // discarded, its note first.
    if (part.is_open() && part.room_error() == 0 && noted && part.size() > 0 && part.size() < noted->size) {
        part.keep();
        return result;
    }
    ::unlink(note.c_str());
    part.discard();
    return result;
#endif
}

} // namespace feedgrab
