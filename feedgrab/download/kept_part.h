#pragma once

// A video's temporary file kept across runs: "<cleaned id>.resume.part" in the author's folder, so
// that a renumbered entry still finds it, with a note beside it ("<part>.json") of the version of
// the video whose bytes it holds and how many of them, from the first one, are that version's and on the
// disk. A run that is stopped or killed mid-video leaves both; the next run of the same video cuts the
// part to what the note counts (past it, pieces fetched over other connections may lie beyond gaps) and
// goes on from there when the server still has that version. The part is locked while a run holds it; a
// part held by another live run is not touched, nor is one that is not a file of this user's own (a hard
// link, another user's), and the video goes into a temporary file of this run's own as without resume.

#include "feedgrab/download/outcome.h"
#include "feedgrab/download/part_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace feedgrab {

// What the server said of the video whose bytes a part holds.
struct KeptVersion {
    std::string etag; // as sent, strong or weak
    std::string last_modified;
    std::int64_t size = 0; // the whole video's bytes

    bool operator==(const KeptVersion &) const = default;
};

// What a note says of its part: the version of the video, and the bytes of it from the first one that the
// part holds on the disk. A note without that count (an older run's) counts none.
struct KeptNote {
    KeptVersion version;
    std::int64_t whole = 0;

    bool operator==(const KeptNote &) const = default;
};

// A note is a few hundred bytes; a longer one is no note of ours and is not read past this.
inline constexpr std::size_t MAX_KEPT_NOTE_BYTES = 4096;
// Of an ETag or a date kept in a note, at most this many bytes; a longer one is not kept.
inline constexpr std::size_t MAX_KEPT_VALIDATOR_BYTES = 1024;
inline constexpr const char *KEPT_PART_SUFFIX = ".resume.part";
inline constexpr const char *KEPT_NOTE_SUFFIX = ".json";

// "<cleaned id>.resume.part", and its note "<cleaned id>.resume.part.json".
std::string kept_part_name(const std::string &cleaned_id);
std::string kept_note_name(const std::string &part_name);

// Only a version with a strong ETag or a date and a size can be taken up again by another run.
bool resumable(const KeptVersion &version);

// The note's text, and what a note's text says; nothing when it is not the note of a version that can be
// resumed, or counts fewer than none or more bytes than the video has.
std::string kept_note_text(const KeptVersion &version, std::int64_t whole);
std::optional<KeptNote> read_kept_note(const std::filesystem::path &note);

// A note follows the bytes its part holds whole at most this often, and only once they have grown by
// NOTE_STEP_BYTES: each step first puts the part's bytes on the disk, a sync (on a thread of its own, which
// no transfer waits for). A killed run's successor fetches again no more than what came since the last step.
inline constexpr std::chrono::milliseconds NOTE_INTERVAL{1000};
inline constexpr std::int64_t NOTE_STEP_BYTES = std::int64_t{1} << 20;

// True for a kept part of this user's own (a regular file of one link, owned by the user who runs) whose note gives a
// version it can be resumed against and counts some of its bytes, fewer than the video has. The dead-part sweep leaves
// such a part and its note.
bool resumable_kept_part(const std::filesystem::path &part);

// Removes each note of this user's own in folder whose part is gone.
void remove_lone_kept_notes(const std::filesystem::path &folder);

// What dead runs left in folder goes (see remove_dead_parts), but a kept part that can be resumed and its
// note, and a file at a kept part's name that is not this user's own; then each note whose part is gone.
// With ours, only the temporary files of a video whose name ours takes ("<name>.part", "<name>.<n>.part") and
// the kept parts: an output template may put videos into a folder that holds other programs' files too.
void sweep_dead_parts(const std::filesystem::path &folder,
                      const std::function<bool(std::string_view video_name)> &ours = {});

// Removes the kept part of the video and its note, unless a live run holds the part or it is not this
// user's own.
void drop_kept_part(const std::filesystem::path &folder, const std::string &cleaned_id);

// What the filler of a kept part works with.
struct Resumption {
    // The version of the bytes the part holds from an earlier run; nothing when it starts empty.
    std::optional<KeptVersion> start;
    // To be called before the bytes of a reply go into the part, with what the reply says of the
    // video; nothing when its bytes cannot be taken up by another run (encoded, no validator). Empty when
    // the video goes into a file of the run's own instead of a kept part.
    std::function<void(const std::optional<KeptVersion> &version)> version_seen;
    // To be called as the bytes of the part from its first one that are the video's grow, with their count
    // (on the thread of the fill, as the others): the note follows them, at its steps. Empty as version_seen.
    std::function<void(std::int64_t whole)> whole_grew;
};
using ResumableFiller = std::function<Outcome(PartFile &part, const Resumption &resumption)>;

// As save_video, through the kept part of the video with cleaned_id (empty: none, as save_video),
// which a failed or stopped fill leaves with its note when they can be resumed. A fill that found
// no more room removes it, to give the room back.
Outcome save_resumable_video(const std::filesystem::path &folder, const std::string &file_name,
                             const std::string &cleaned_id, const ResumableFiller &fill);

} // namespace feedgrab
