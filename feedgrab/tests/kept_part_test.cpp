/*
 * Exercises how an interrupted download is kept on disk and picked up again. A part file holds the
 * bytes so far, and a JSON note beside it records the validators and full size needed to continue.
 * The first tests feed note texts straight to the reader. The fixture tests run whole saves in a
 * temporary folder, then check which files remain and what they hold. Locking, a full disk and the
 * sweep of leftovers are covered there too.
 */
#include "kept_part.h"

#include "case_names.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using feedgrab::KeptVersion;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The size is far above anything the tests write, so a part of 5 bytes still counts as unfinished
// against it. A successful fill is not measured against it either: 12 bytes are accepted as a
// finished video below.
const KeptVersion STRONG{"\"v1\"", "", 10000};

struct NoteCase {
    std::string what;
    std::string text;
    // True when the reader should return a version; the returned fields themselves are not
    // compared here.
    bool read;
};

class KeptNote : public testing::TestWithParam<NoteCase> {};

TEST_P(KeptNote, IsReadOnlyWhenItCanBeResumedAgainst)
{
    const QTemporaryDir dir;
    const fs::path note = fs::path(dir.path().toStdString()) / "n.resume.part.json";
    write_file(note, GetParam().text);
    const std::optional<KeptVersion> version = feedgrab::read_kept_note(note);
    EXPECT_EQ(version.has_value(), GetParam().read);
}

// With its two quotes the value is two bytes over the limit, while its form is still that of a
// strong ETag.
const std::string LONG_ETAG = "\"" + std::string(feedgrab::MAX_KEPT_VALIDATOR_BYTES, 'e') + "\"";

// A note needs a strong ETag or a date, because a weak ETag does not promise identical bytes and
// so cannot vouch for a byte range. The size must be above zero and the date member present, even
// if empty. The two longest notes are padded with trailing spaces, which JSON allows, so only
// length separates them: a text of n bytes gets MAX_KEPT_NOTE_BYTES - n spaces and is read, and
// one more space gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Notes, KeptNote,
    testing::Values(
        NoteCase{"a strong ETag", feedgrab::kept_note_text(STRONG), true},
        NoteCase{"a date alone", feedgrab::kept_note_text({"", "Thu, 01 Jan 2026 10:00:00 GMT", 5}), true},
        NoteCase{"a weak ETag and a date", feedgrab::kept_note_text({"W/\"v1\"", "Thu, 01 Jan 2026 10:00:00 GMT", 5}),
                 true},
        NoteCase{"a weak ETag alone", feedgrab::kept_note_text({"W/\"v1\"", "", 5}), false},
        NoteCase{"no size", feedgrab::kept_note_text({"\"v1\"", "", 0}), false},
        NoteCase{"a negative size", R"({"etag":"\"v1\"","last_modified":"","size":-5})", false},
        NoteCase{"no date member", R"({"etag":"\"v1\"","size":5})", false},
        NoteCase{"an ETag too long", feedgrab::kept_note_text({LONG_ETAG, "", 5}), false},
        NoteCase{"a note of the longest size",
                 feedgrab::kept_note_text(STRONG) +
                     std::string(feedgrab::MAX_KEPT_NOTE_BYTES - feedgrab::kept_note_text(STRONG).size(), ' '),
                 true},
        NoteCase{"a note one byte longer",
                 feedgrab::kept_note_text(STRONG) +
                     std::string(feedgrab::MAX_KEPT_NOTE_BYTES + 1 - feedgrab::kept_note_text(STRONG).size(), ' '),
                 false},
        NoteCase{"an array", "[1, 2]", false}, NoteCase{"empty", "", false}),
    ombriva_test::named_cases(&NoteCase::what));

TEST(KeptNoteFile, ALinkOrAFolderIsNoNote)
{
    const QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    write_file(base / "real.json", feedgrab::kept_note_text(STRONG));
    // The link leads to a note that reads well by its own path, so the refusal must come from the
    // link and not from the content.
    fs::create_symlink(base / "real.json", base / "link.resume.part.json");
    fs::create_directories(base / "folder.resume.part.json");
    EXPECT_TRUE(feedgrab::read_kept_note(base / "real.json"));
    EXPECT_FALSE(feedgrab::read_kept_note(base / "link.resume.part.json"));
    EXPECT_FALSE(feedgrab::read_kept_note(base / "folder.resume.part.json"));
    EXPECT_FALSE(feedgrab::read_kept_note(base / "missing.resume.part.json"));
}

class SaveResumable : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Both names derive from the id and not from the video's file name, so a later save finds them
    // by id alone.
    fs::path part() const { return folder / feedgrab::kept_part_name("id1"); }
    fs::path note() const { return folder / feedgrab::kept_note_name(feedgrab::kept_part_name("id1")); }

    // A fill that sees version, writes bytes and then fails with failure ("" for none).
    std::string save(const std::optional<KeptVersion> &version, const std::string &bytes, const std::string &failure,
                     std::optional<KeptVersion> *start = nullptr, std::int64_t *start_size = nullptr)
    {
        // Returns the reason of the result, which is empty on success.
        return feedgrab::save_resumable_video(folder, "001_c_id1.mp4", "id1",
                                              [&](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
                                                  if (start != nullptr)
                                                      *start = resumption.start;
                                                  // Taken before the write, so it shows the bytes
                                                  // carried over from an earlier run: 5 after "first",
                                                  // or 0 for a fresh start.
                                                  if (start_size != nullptr)
                                                      *start_size = file.size();
                                                  if (resumption.version_seen)
                                                      resumption.version_seen(version);
                                                  // A write error takes precedence over the failure
                                                  // the caller asked for.
                                                  if (std::string why = file.write(bytes); !why.empty())
                                                      return feedgrab::TransferResult::failed(std::move(why));
                                                  return failure.empty() ? feedgrab::TransferResult{}
                                                                         : feedgrab::TransferResult::failed(failure);
                                              })
            .reason;
    }

    QTemporaryDir dir;
    // Must stay declared after dir, since members are initialised in order and this one reads
    // dir's path. The folder itself is not created here; a save has to cope with its absence.
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
};

TEST_F(SaveResumable, AFailedFillLeavesThePartAndItsNoteAndTheNextFillGoesOnFromThem)
{
    EXPECT_EQ(save(STRONG, "first", "cut off"), "cut off");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"id1.resume.part", "id1.resume.part.json"}));
    EXPECT_EQ(read_file(part()), "first");
    EXPECT_EQ(feedgrab::read_kept_note(note()), STRONG);
    EXPECT_TRUE(feedgrab::resumable_kept_part(part()));

    std::optional<KeptVersion> start;
    std::int64_t start_size = 0;
    // Only the missing tail is written. The 5 kept bytes and these 7 make up the finished file,
    // and neither part nor note remains.
    EXPECT_EQ(save(STRONG, " second", "", &start, &start_size), "");
    EXPECT_EQ(start, STRONG);
    EXPECT_EQ(start_size, 5);
    EXPECT_EQ(files_below(folder), std::vector<std::string>{"001_c_id1.mp4"});
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "first second");
}

TEST_F(SaveResumable, APartThatCannotBeResumedGoes)
{
    struct Case {
        const char *name;
        std::optional<KeptVersion> version;
        std::string failure;
    };
    // Respectively: nothing to compare a later answer with, only a weak ETag, and a part that
    // already has 5 of 5 bytes, so nothing is left to fetch.
    const Case cases[] = {
        {"no version", std::nullopt, "cut off"},
        {"no validator", KeptVersion{"W/\"v1\"", "", 10000}, "cut off"},
        {"whole already", KeptVersion{"\"v1\"", "", 5}, "stopped"},
    };
    // The cases share one folder, so each must leave it empty for the next one's check to mean
    // anything.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.version, "first", c.failure), c.failure);
        EXPECT_EQ(files_below(folder), std::vector<std::string>{});
    }
}

TEST_F(SaveResumable, ANoteOfAnotherVersionStartsThePartAgain)
{
    write_file(part(), "stale bytes");
    // The note gives a full size of 5, but the part already holds 11 bytes, so the two cannot
    // belong together.
    write_file(note(), feedgrab::kept_note_text({"\"v1\"", "", 5}));
    // Start values that differ from the expected ones prove that the fill really ran and set them.
    // Both are recorded before the fill reports its version, so the old part was rejected on its
    // note and size alone.
    std::optional<KeptVersion> start = STRONG;
    std::int64_t start_size = -1;
    EXPECT_EQ(save(STRONG, "new", "", &start, &start_size), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(start_size, 0);
    EXPECT_EQ(files_below(folder), std::vector<std::string>{"001_c_id1.mp4"});
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "new");
}

TEST_F(SaveResumable, NoMoreRoomRemovesThePartAndItsNote)
{
    // The hook returns an errno, or 0 to let the write pass. It matches the extension of the final
    // name; the part's own extension is .part.
    feedgrab::set_write_fault(
        [](const fs::path &file, std::size_t) { return file.extension() == ".mp4" ? ENOSPC : 0; });
    const feedgrab::TransferResult saved = feedgrab::save_resumable_video(
        folder, "001_c_id1.mp4", "id1", [](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
            resumption.version_seen(STRONG);
            if (std::string why = file.write("bytes"); !why.empty())
                return feedgrab::TransferResult::failed(std::move(why));
            return feedgrab::TransferResult{};
        });
    const std::string failure = saved.reason;
    const int room_error = saved.room_error;
    // The hook is set outside the fixture and would outlast this test, so it is cleared before the
    // checks.
    feedgrab::set_write_fault({});
    EXPECT_NE(failure, "");
    EXPECT_EQ(room_error, ENOSPC);
    // Unlike a transfer that is cut off, running out of space gives up the part even though its
    // version could be resumed.
    EXPECT_EQ(files_below(folder), std::vector<std::string>{});
}

TEST_F(SaveResumable, APartThatAnotherRunHoldsIsNotTouched)
{
    write_file(part(), "a live run's");
    write_file(note(), feedgrab::kept_note_text(STRONG));
    const int held = ::open(part().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, so a second open of the part conflicts
    // with this one even within the same process, just as another run's would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::optional<KeptVersion> start = STRONG;
    // The save still succeeds, but from the beginning and without using the locked part.
    EXPECT_EQ(save(STRONG, "whole", "", &start), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "whole");
    EXPECT_EQ(read_file(part()), "a live run's");
    EXPECT_EQ(feedgrab::read_kept_note(note()), STRONG);
    // Nor by a run without resume, nor by the sweep.
    feedgrab::drop_kept_part(folder, "id1");
    feedgrab::sweep_dead_parts(folder);
    EXPECT_EQ(read_file(part()), "a live run's");
    ::close(held);
    // Closing the descriptor released the lock, so the same call that had no effect above now
    // removes both part and note.
    feedgrab::drop_kept_part(folder, "id1");
    EXPECT_EQ(files_below(folder), std::vector<std::string>{"001_c_id1.mp4"});
}

TEST_F(SaveResumable, TheSweepKeepsOnlyAPartThatCanBeResumed)
{
    write_file(part(), "first");
    write_file(note(), feedgrab::kept_note_text(STRONG));
    const std::string tail = feedgrab::KEPT_NOTE_SUFFIX;
    write_file(folder / "whole.resume.part", "12345");
    write_file(folder / ("whole.resume.part" + tail), feedgrab::kept_note_text({"\"v1\"", "", 5}));
    write_file(folder / "bare.resume.part", "bytes");
    write_file(folder / ("lone.resume.part" + tail), feedgrab::kept_note_text(STRONG));
    write_file(folder / "other.json", "an entry");
    // Kept are id1, with 5 of 10000 bytes, and other.json, which is not named as a part's note.
    // Removed are the part that is already whole at 5 of 5, the part without a note and the note
    // without a part.
    feedgrab::sweep_dead_parts(folder);
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"id1.resume.part", "id1.resume.part.json", "other.json"}));
}

} // namespace
