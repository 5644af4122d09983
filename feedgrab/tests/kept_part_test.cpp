#include "kept_part.h"

#include "case_names.h"
#include "outcome_check.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using feedgrab::KeptVersion;
using feedgrab_test::done;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const KeptVersion STRONG{"\"v1\"", "", 10000};

struct NoteCase {
    std::string what;
    std::string text;
    std::optional<std::int64_t> whole; // what it counts when it is read
};

class KeptNote : public testing::TestWithParam<NoteCase> {};

TEST_P(KeptNote, IsReadOnlyWhenItCanBeResumedAgainst)
{
    const QTemporaryDir dir;
    const fs::path note = fs::path(dir.path().toStdString()) / "n.resume.part.json";
    write_file(note, GetParam().text);
    const std::optional<feedgrab::KeptNote> read = feedgrab::read_kept_note(note);
    EXPECT_EQ(read.has_value(), GetParam().whole.has_value());
    if (read && GetParam().whole) {
        EXPECT_EQ(read->whole, *GetParam().whole);
    }
}

const std::string LONG_ETAG = "\"" + std::string(feedgrab::MAX_KEPT_VALIDATOR_BYTES, 'e') + "\"";
const std::string STRONG_NOTE = feedgrab::kept_note_text(STRONG, 5);

// A note with the count of whole bytes written as text.
std::string counting(const std::string &whole)
{
    return R"({"etag":"\"v1\"","last_modified":"","size":10000,"whole":)" + whole + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Notes, KeptNote,
    testing::Values(NoteCase{"a strong ETag", STRONG_NOTE, 5},
                    NoteCase{"a date alone", feedgrab::kept_note_text({"", "Thu, 01 Jan 2026 10:00:00 GMT", 5}, 4), 4},
                    NoteCase{"a weak ETag and a date",
                             feedgrab::kept_note_text({"W/\"v1\"", "Thu, 01 Jan 2026 10:00:00 GMT", 5}, 4), 4},
                    NoteCase{"a weak ETag alone", feedgrab::kept_note_text({"W/\"v1\"", "", 5}, 4), std::nullopt},
                    NoteCase{"no size", feedgrab::kept_note_text({"\"v1\"", "", 0}, 0), std::nullopt},
                    NoteCase{"a negative size", R"({"etag":"\"v1\"","last_modified":"","size":-5})", std::nullopt},
                    NoteCase{"no date member", R"({"etag":"\"v1\"","size":5})", std::nullopt},
                    NoteCase{"an ETag too long", feedgrab::kept_note_text({LONG_ETAG, "", 5}, 4), std::nullopt},
                    // An older run's note: its part may be longer than its unbroken start.
                    NoteCase{"no count", R"({"etag":"\"v1\"","last_modified":"","size":10000})", 0},
                    NoteCase{"a count of the whole video", counting("10000"), 10000},
                    NoteCase{"a count past the video", counting("10001"), std::nullopt},
                    NoteCase{"a negative count", counting("-1"), std::nullopt},
                    NoteCase{"a count past every size", counting("18446744073709551615"), std::nullopt},
                    NoteCase{"a count as text", counting("\"5\""), std::nullopt},
                    NoteCase{"a fraction", counting("5.5"), std::nullopt},
                    NoteCase{"a note of the longest size",
                             STRONG_NOTE + std::string(feedgrab::MAX_KEPT_NOTE_BYTES - STRONG_NOTE.size(), ' '), 5},
                    NoteCase{"a note one byte longer",
                             STRONG_NOTE + std::string(feedgrab::MAX_KEPT_NOTE_BYTES + 1 - STRONG_NOTE.size(), ' '),
                             std::nullopt},
                    NoteCase{"an array", "[1, 2]", std::nullopt}, NoteCase{"empty", "", std::nullopt}),
    ombriva_test::named_cases(&NoteCase::what));

TEST(KeptNoteFile, ALinkOrAFolderIsNoNote)
{
    const QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    write_file(base / "real.json", STRONG_NOTE);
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

    fs::path part() const { return folder / feedgrab::kept_part_name("id1"); }
    fs::path note() const { return folder / feedgrab::kept_note_name(feedgrab::kept_part_name("id1")); }

    // A fill that sees version, writes bytes and then fails with failure ("" for none).
    std::string save(const std::optional<KeptVersion> &version, const std::string &bytes, const std::string &failure,
                     std::optional<KeptVersion> *start = nullptr, std::int64_t *start_size = nullptr)
    {
        return feedgrab::save_resumable_video(folder, "001_c_id1.mp4", "id1",
                                              [&](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
                                                  if (start != nullptr)
                                                      *start = resumption.start;
                                                  if (start_size != nullptr)
                                                      *start_size = file.size();
                                                  if (resumption.version_seen)
                                                      resumption.version_seen(version);
                                                  if (feedgrab::Outcome written = file.write(bytes); !written.done())
                                                      return written;
                                                  return failure.empty() ? feedgrab::Outcome{}
                                                                         : feedgrab::Outcome::failed(failure);
                                              })
            .reason();
    }

    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
};

TEST_F(SaveResumable, AFailedFillLeavesThePartAndItsNoteAndTheNextFillGoesOnFromThem)
{
    EXPECT_EQ(save(STRONG, "first", "cut off"), "cut off");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"id1.resume.part", "id1.resume.part.json"}));
    EXPECT_EQ(read_file(part()), "first");
    EXPECT_EQ(feedgrab::read_kept_note(note()), (feedgrab::KeptNote{STRONG, 5}));
    EXPECT_TRUE(feedgrab::resumable_kept_part(part()));

    std::optional<KeptVersion> start;
    std::int64_t start_size = 0;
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
    const Case cases[] = {
        {"no version", std::nullopt, "cut off"},
        {"no validator", KeptVersion{"W/\"v1\"", "", 10000}, "cut off"},
        {"whole already", KeptVersion{"\"v1\"", "", 5}, "stopped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.version, "first", c.failure), c.failure);
        EXPECT_EQ(files_below(folder), std::vector<std::string>{});
    }
}

TEST_F(SaveResumable, ANoteOfAnotherVersionStartsThePartAgain)
{
    write_file(part(), "stale bytes");
    write_file(note(), feedgrab::kept_note_text({"\"v1\"", "", 5}, 5));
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
    feedgrab::set_write_fault(
        [](const fs::path &file, std::size_t) { return file.extension() == ".mp4" ? ENOSPC : 0; });
    const feedgrab::Outcome saved = feedgrab::save_resumable_video(
        folder, "001_c_id1.mp4", "id1", [](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
            resumption.version_seen(STRONG);
            return file.write("bytes");
        });
    feedgrab::set_write_fault({});
    EXPECT_EQ(saved.end(), feedgrab::Outcome::End::DiskFull);
    EXPECT_NE(saved.reason(), "");
    EXPECT_EQ(saved.error(), ENOSPC);
    EXPECT_EQ(files_below(folder), std::vector<std::string>{});
}

TEST_F(SaveResumable, APartThatAnotherRunHoldsIsNotTouched)
{
    write_file(part(), "a live run's");
    write_file(note(), STRONG_NOTE);
    const int held = ::open(part().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::optional<KeptVersion> start = STRONG;
    EXPECT_EQ(save(STRONG, "whole", "", &start), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "whole");
    EXPECT_EQ(read_file(part()), "a live run's");
    EXPECT_EQ(read_file(note()), STRONG_NOTE);
    // Nor by a run without resume, nor by the sweep.
    feedgrab::drop_kept_part(folder, "id1");
    feedgrab::sweep_dead_parts(folder);
    EXPECT_EQ(read_file(part()), "a live run's");
    ::close(held);
    feedgrab::drop_kept_part(folder, "id1");
    EXPECT_EQ(files_below(folder), std::vector<std::string>{"001_c_id1.mp4"});
}

TEST_F(SaveResumable, TheSweepKeepsOnlyAPartThatCanBeResumed)
{
    write_file(part(), "first");
    write_file(note(), STRONG_NOTE);
    const std::string tail = feedgrab::KEPT_NOTE_SUFFIX;
    write_file(folder / "whole.resume.part", "12345");
    write_file(folder / ("whole.resume.part" + tail), feedgrab::kept_note_text({"\"v1\"", "", 5}, 5));
    write_file(folder / "bare.resume.part", "bytes");
    write_file(folder / ("lone.resume.part" + tail), STRONG_NOTE);
    // Longer than its unbroken start, which its note counts: it goes on from there.
    write_file(folder / "gaps.resume.part", std::string("first") + '\0' + "far end");
    write_file(folder / ("gaps.resume.part" + tail), STRONG_NOTE);
    write_file(folder / "none.resume.part", "first");
    write_file(folder / ("none.resume.part" + tail), feedgrab::kept_note_text(STRONG, 0));
    write_file(folder / "uncounted.resume.part", "first");
    write_file(folder / ("uncounted.resume.part" + tail), R"({"etag":"\"v1\"","last_modified":"","size":10000})");
    write_file(folder / "other.json", "an entry");
    feedgrab::sweep_dead_parts(folder);
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"gaps.resume.part", "gaps.resume.part.json",
                                                             "id1.resume.part", "id1.resume.part.json", "other.json"}));
}

// True once done() is; false when it still is not after a while.
bool soon(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a killed run left: the first bytes, a gap of zeros, then a piece that another connection wrote.
TEST_F(SaveResumable, APartLongerThanItsNoteCountsIsCutToTheCountBeforeItIsFilled)
{
    write_file(part(), std::string("first") + std::string(100, '\0') + "far end");
    write_file(note(), STRONG_NOTE);
    std::optional<KeptVersion> start;
    std::int64_t start_size = 0;
    EXPECT_EQ(save(STRONG, " second", "", &start, &start_size), "");
    EXPECT_EQ(start, STRONG);
    EXPECT_EQ(start_size, 5);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "first second");
}

// An older run's note counts none of its part, which may be longer than its unbroken start.
TEST_F(SaveResumable, APartWhoseNoteCountsNothingStartsAgain)
{
    write_file(part(), std::string("first") + std::string(100, '\0') + "far end");
    write_file(note(), R"({"etag":"\"v1\"","last_modified":"","size":10000})");
    std::optional<KeptVersion> start = STRONG;
    std::int64_t start_size = -1;
    EXPECT_EQ(save(STRONG, "new", "", &start, &start_size), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(start_size, 0);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "new");
}

// As the whole start grows the note follows it, at its steps; a cut below what it counts takes it away at
// once, before another byte is written; the next version's note counts none of the part yet.
TEST_F(SaveResumable, TheNoteFollowsTheWholeStartAndNeverCountsBytesThatAreGone)
{
    const std::int64_t grown = feedgrab::NOTE_STEP_BYTES + 5;
    const std::string bytes(static_cast<std::size_t>(grown), 'b');
    const KeptVersion big{"\"v1\"", "", 4 * grown};
    const auto counted = [this]() -> std::int64_t {
        const std::optional<feedgrab::KeptNote> kept = feedgrab::read_kept_note(note());
        return kept ? kept->whole : -1;
    };
    const feedgrab::Outcome saved = feedgrab::save_resumable_video(
        folder, "001_c_id1.mp4", "id1", [&](feedgrab::PartFile &file, const feedgrab::Resumption &resumption) {
            resumption.version_seen(big);
            EXPECT_EQ(counted(), 0);
            EXPECT_TRUE(done(file.write(bytes)));
            EXPECT_TRUE(soon([&] {
                resumption.whole_grew(grown);
                return counted() == grown;
            }));
            EXPECT_TRUE(done(file.restart()));
            EXPECT_FALSE(fs::exists(note()));
            resumption.version_seen(KeptVersion{"\"v2\"", "", 10000});
            EXPECT_EQ(counted(), 0);
            EXPECT_TRUE(done(file.write("v2")));
            return feedgrab::Outcome::failed("cut off");
        });
    EXPECT_EQ(saved.reason(), "cut off");
    // Kept with its last bytes counted.
    EXPECT_EQ(feedgrab::read_kept_note(note()), (feedgrab::KeptNote{{"\"v2\"", "", 10000}, 2}));
    EXPECT_EQ(read_file(part()), "v2");
}

// A part is this user's own only as a regular file of one link: a hard link at its name (a copy made with
// cp -al) is left as it is, by the run of its video, by a run without resume and by the sweep.
TEST_F(SaveResumable, AHardLinkAtThePartsNameIsLeftAsItIs)
{
    const fs::path copy = fs::path(dir.path().toStdString()) / "snapshot" / "id1.bin";
    write_file(copy, "first");
    write_file(note(), STRONG_NOTE);
    fs::create_hard_link(copy, part());
    std::optional<KeptVersion> start = STRONG;
    EXPECT_EQ(save(STRONG, "whole", "", &start), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "whole");
    feedgrab::drop_kept_part(folder, "id1");
    feedgrab::sweep_dead_parts(folder);
    EXPECT_EQ(read_file(copy), "first");
    EXPECT_TRUE(fs::equivalent(copy, part()));
    EXPECT_EQ(read_file(note()), STRONG_NOTE);
}

// Nor is a note believed that is linked there: its part starts again.
TEST_F(SaveResumable, AHardLinkAtTheNotesNameIsNoNote)
{
    const fs::path copy = fs::path(dir.path().toStdString()) / "snapshot" / "id1.json";
    write_file(copy, STRONG_NOTE);
    write_file(part(), "first");
    fs::create_hard_link(copy, note());
    EXPECT_FALSE(feedgrab::read_kept_note(note()));
    EXPECT_FALSE(feedgrab::resumable_kept_part(part()));
    std::optional<KeptVersion> start = STRONG;
    EXPECT_EQ(save(STRONG, "whole", "", &start), "");
    EXPECT_EQ(start, std::nullopt);
    EXPECT_EQ(read_file(folder / "001_c_id1.mp4"), "whole");
    EXPECT_EQ(read_file(copy), STRONG_NOTE);
}

} // namespace
