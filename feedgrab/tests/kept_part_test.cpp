// The part of a video kept for the next run and its note: read, filled and swept alone, and through a profile's
// run, stopped or killed and taken up again.

#include "feedgrab/download/kept_part.h"

#include "case_names.h"
#include "feed_entry_json.h"
#include "feedgrab/download/download_archive.h"
#include "outcome_check.h"
#include "profile_run.h"
#include "test_files.h"
#include "wait_until.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using feedgrab::KeptVersion;
using feedgrab_test::done;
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

    // Both names derive from the id and not from the video's file name, so a later save finds them
    // by id alone.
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
    // Must stay declared after dir, since members are initialised in order and this one reads
    // dir's path. The folder itself is not created here; a save has to cope with its absence.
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

// ---- the kept part through a profile's run, with the command line's choices

namespace {

using feedgrab_test::page_body;
using feedgrab_test::STOPPED_RUN_ENDS_WITHIN;
using feedgrab_test::VideoServer;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::HeldFiles;

class KeptPartRun : public feedgrab_test::ProfileRun {};

constexpr std::size_t MIB = std::size_t{1} << 20;

// The part of a video that a stopped or killed run leaves for the next run, and its note.
fs::path kept_part_of(const fs::path &folder, const std::string &id)
{
    return folder / feedgrab::kept_part_name(id);
}

fs::path kept_note_of(const fs::path &folder, const std::string &id)
{
    return folder / feedgrab::kept_note_name(feedgrab::kept_part_name(id));
}

// The video's first CUT_AFTER bytes and its note, as a run killed mid-video leaves them (no process holds them).
void leave_killed_part(const fs::path &folder, const std::string &id, const std::string &bytes, const std::string &note)
{
    write_file(kept_part_of(folder, id), bytes);
    write_file(kept_note_of(folder, id), note);
}

std::string v1_note()
{
    return feedgrab::kept_note_text({"\"v1\"", "", VideoServer::FAULT_VIDEO_BYTES}, VideoServer::CUT_AFTER);
}

// A note of a killed run's part that counts `whole` bytes from its first one as the video's.
std::string note_counting(const json &whole)
{
    return json{{"etag", "\"v1\""}, {"last_modified", ""}, {"size", VideoServer::FAULT_VIDEO_BYTES}, {"whole", whole}}
               .dump() +
           "\n";
}

// The video saved exact and asked for from its first byte, and the part and note at their names left as they
// were.
void expect_fresh_start(const fs::path &downloads, const std::string &number, const std::string &id,
                        const feedgrab_test::VideoServer &videos)
{
    const std::string video = "Ann Lee/" + number + "_captionof" + id + "_" + id + ".mp4";
    EXPECT_TRUE(read_file(downloads / video) == VideoServer::versioned_body(id, 1));
    const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to("/etag/whole/" + id);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Range"), "");
}

// A stop while the video arrives leaves the bytes received, with their version; the next run asks for the
// rest of them once, with the ETag they came with, and gets the whole video from the server's version then.
TEST_F(KeptPartRun, AStoppedRunLeavesThePartItHadAndTheNextRunGoesOnFromItWithOneRange)
{
    struct Case {
        const char *name;
        int version_then;
        bool resumed;
    };
    const Case cases[] = {
        {"same", 1, true},
        // The server answers the If-Range of another ETag with the whole video.
        {"newer", 2, false},
    };
    options.jobs = 1;
    mock.start();
    const fs::path folder = downloads() / "Ann Lee";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        videos.version = 1;
        const std::string path = "/etag/held/" + std::string(c.name);
        mock.pages[""] = page_body(json::array({entry(c.name, path)}), "no_more");
        const fs::path part = kept_part_of(folder, c.name);

        const auto stop = std::make_shared<feedgrab::StopSource>();
        auto status = std::async(std::launch::async, [&] { return run(stop); });
        ASSERT_TRUE(ombriva_test::wait_until([&] {
            std::error_code error;
            return fs::file_size(part, error) == VideoServer::CUT_AFTER;
        }));
        stop->request(feedgrab::StopWhy::User);
        ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
        EXPECT_TRUE(stopped(status.get()));
        EXPECT_THAT(files_below(downloads()),
                    ElementsAre("Ann Lee/" + feedgrab::kept_part_name(c.name),
                                "Ann Lee/" + feedgrab::kept_note_name(feedgrab::kept_part_name(c.name))));
        EXPECT_EQ(read_file(part), VideoServer::versioned_body(c.name, 1).substr(0, VideoServer::CUT_AFTER));

        videos.version = c.version_then;
        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        const std::string video = "Ann Lee/001_captionof" + std::string(c.name) + "_" + c.name + ".mp4";
        EXPECT_THAT(files_below(downloads()), ElementsAre(video));
        EXPECT_EQ(read_file(downloads() / video), VideoServer::versioned_body(c.name, c.version_then));
        const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to(path);
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(requests[0].header("Range"), "");
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(VideoServer::CUT_AFTER) + "-");
        EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
        EXPECT_THAT(warnings(), IsEmpty());
    }
}

// What a killed run left is taken up by the next run of the same video, whatever number its entry has now.
TEST_F(KeptPartRun, AKilledRunsPartIsResumedUnderTheEntrysNewNumber)
{
    const fs::path folder = downloads() / "Ann Lee";
    const std::string body = VideoServer::versioned_body("k1", 1);
    leave_killed_part(folder, "k1", body.substr(0, VideoServer::CUT_AFTER), v1_note());
    mock.pages[""] = page_body(json::array({entry("new", "/v/new"), entry("k1", "/etag/whole/k1")}), "no_more");
    mock.start();

    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofnew_new.mp4", "Ann Lee/002_captionofk1_k1.mp4"));
    EXPECT_EQ(read_file(folder / "002_captionofk1_k1.mp4"), body);
    const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to("/etag/whole/k1");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(VideoServer::CUT_AFTER) + "-");
    // The other jobs may fetch pieces of the rest: none of them asks for a byte kept.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(std::stoll(requests[i].header("Range").substr(std::string_view("bytes=").size())),
                  static_cast<long long>(VideoServer::CUT_AFTER))
            << requests[i].header("Range");
}

// A part that a live run holds is that run's: this run takes the video from its first byte in a file of its
// own, and leaves the held one as it is.
TEST_F(KeptPartRun, APartThatALiveRunHoldsIsLeftAloneAndTheVideoStartsFromItsFirstByte)
{
    const fs::path folder = downloads() / "Ann Lee";
    fs::create_directories(folder);
    write_file(kept_note_of(folder, "h1"), v1_note());
    const HeldFiles live({kept_part_of(folder, "h1")});
    mock.pages[""] = page_body(json::array({entry("h1", "/etag/whole/h1")}), "no_more");
    mock.start();

    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_EQ(read_file(folder / "001_captionofh1_h1.mp4"), VideoServer::versioned_body("h1", 1));
    EXPECT_EQ(read_file(kept_part_of(folder, "h1")), "a live run's");
    EXPECT_EQ(read_file(kept_note_of(folder, "h1")), v1_note());
    const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to("/etag/whole/h1");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Range"), "");
}

// Without resume a stop leaves nothing of the video, and the next run asks for it whole.
TEST_F(KeptPartRun, NoResumeLeavesNoPartAndTheNextRunStartsFromTheFirstByte)
{
    const fs::path folder = downloads() / "Ann Lee";
    // What an earlier run with resume left of another video goes too once this run fetches that video.
    leave_killed_part(folder, "k1", VideoServer::versioned_body("k1", 1).substr(0, VideoServer::CUT_AFTER), v1_note());
    mock.pages[""] = page_body(json::array({entry("k1", "/etag/whole/k1"), entry("n1", "/etag/held/n1")}), "no_more");
    mock.start();
    options.jobs = 1;
    options.resume = false;

    const auto stop = std::make_shared<feedgrab::StopSource>();
    auto status = std::async(std::launch::async, [&] { return run(stop); });
    // The first video is whole once the second is asked for.
    ASSERT_TRUE(ombriva_test::wait_until([&] { return !videos.server.requests_to("/etag/held/n1").empty(); }));
    ASSERT_TRUE(ombriva_test::wait_until(
        [&] { return testsupport::size_of_file_open_in(::getpid(), folder).value_or(0) == VideoServer::CUT_AFTER; }));
    stop->request(feedgrab::StopWhy::User);
    ASSERT_EQ(status.wait_for(STOPPED_RUN_ENDS_WITHIN), std::future_status::ready);
    EXPECT_TRUE(stopped(status.get()));
    EXPECT_THAT(files_below(downloads()), ElementsAre("Ann Lee/001_captionofk1_k1.mp4"));
    EXPECT_EQ(videos.server.requests_to("/etag/whole/k1").at(0).header("Range"), "");

    options.resume = true;
    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_EQ(read_file(folder / "002_captionofn1_n1.mp4"), VideoServer::versioned_body("n1", 1));
    const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to("/etag/held/n1");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].header("Range"), "");
}

// A note that is not one of ours, or says what cannot be resumed against, is read no further than a note's
// size, and the video starts from its first byte; neither the part nor the note is left.
TEST_F(KeptPartRun, ANoteThatCannotBeTrustedIsIgnoredAndTheVideoStartsFromItsFirstByte)
{
    struct Case {
        const char *name;
        std::string note;
    };
    const std::string valid = v1_note();
    const Case cases[] = {
        {"garbage", "\x01\xff not a note"},
        {"huge", valid + std::string(feedgrab::MAX_KEPT_NOTE_BYTES, ' ')},
        {"deep", std::string(100000, '[')},
        {"typed", R"({"etag":"\"v1\"","last_modified":"","size":"4194304"})"},
        {"weak", feedgrab::kept_note_text({"W/\"v1\"", "", VideoServer::FAULT_VIDEO_BYTES}, VideoServer::CUT_AFTER)},
        {"short", feedgrab::kept_note_text({"\"v1\"", "", VideoServer::CUT_AFTER}, VideoServer::CUT_AFTER)},
        {"unsized", R"({"etag":"\"v1\"","last_modified":"","size":184467440737095516160})"},
        // Sent back as If-Range, these would add a header of their own to the request.
        {"controls", feedgrab::kept_note_text({"\"v1\"\r\nX-Added: 1", "", VideoServer::FAULT_VIDEO_BYTES},
                                              VideoServer::CUT_AFTER)},
        {"dated", feedgrab::kept_note_text({"", "Mon, 21 Dec 2026\n 10:00:00 GMT", VideoServer::FAULT_VIDEO_BYTES},
                                           VideoServer::CUT_AFTER)},
    };
    const fs::path folder = downloads() / "Ann Lee";
    mock.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        // Bytes of no version of the video: joined to the rest, they would show.
        leave_killed_part(folder, c.name, std::string(VideoServer::CUT_AFTER, 'x'), c.note);
        const std::string path = "/etag/whole/" + std::string(c.name);
        mock.pages[""] = page_body(json::array({entry(c.name, path)}), "no_more");

        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        const std::string video = "Ann Lee/001_captionof" + std::string(c.name) + "_" + c.name + ".mp4";
        EXPECT_THAT(files_below(downloads()), ElementsAre(video));
        EXPECT_EQ(read_file(downloads() / video), VideoServer::versioned_body(c.name, 1));
        const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to(path);
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].header("Range"), "");
    }
}

// The sweep of dead runs' files keeps a part that can be resumed and its note, for the run of its video.
TEST_F(KeptPartRun, TheSweepKeepsAPartThatCanBeResumedAndRemovesOneThatCannot)
{
    mock.pages[""] = page_body(json::array({entry("p1")}), "no_more");
    mock.start();
    const fs::path folder = downloads() / "Ann Lee";
    leave_killed_part(folder, "later", "some bytes", v1_note());
    leave_killed_part(folder, "bad", "some bytes", "not a note");
    write_file(kept_note_of(folder, "lone"), v1_note());

    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    EXPECT_THAT(files_below(downloads()),
                ElementsAre("Ann Lee/001_captionofp1_p1.mp4", "Ann Lee/" + feedgrab::kept_part_name("later"),
                            "Ann Lee/" + feedgrab::kept_note_name(feedgrab::kept_part_name("later"))));
}

// With several jobs the far end of a video is written before the bytes that lead to it, so a killed run leaves a
// part longer than its unbroken start, zeros in its gaps. The next run goes on from what the note counts, never
// from the part's length; a note that counts nothing (as an older run's) starts the video from its first byte.
TEST_F(KeptPartRun, AKilledRunsPartWithGapsIsResumedFromWhatItsNoteCountsNotFromItsLength)
{
    struct Case {
        const char *name;
        std::string note;
        std::size_t resumed_from; // 0: from the first byte
    };
    const Case cases[] = {
        {"counted", note_counting(MIB), MIB},
        {"short", note_counting(MIB / 2), MIB / 2},
        // An older run's.
        {"uncounted",
         R"({"etag":"\"v1\"","last_modified":"","size":4194304})"
         "\n",
         0},
        {"zero", note_counting(0), 0},
        {"past", note_counting(VideoServer::FAULT_VIDEO_BYTES + 1), 0},
        {"negative", note_counting(-1), 0},
        {"typed", note_counting("1048576"), 0},
    };
    const fs::path folder = downloads() / "Ann Lee";
    mock.start();
    for (const int jobs : {1, 4}) {
        options.jobs = jobs;
        for (const Case &c : cases) {
            const std::string id = c.name + std::to_string(jobs);
            SCOPED_TRACE(id);
            fs::remove_all(downloads());
            const std::string body = VideoServer::versioned_body(id, 1);
            // The first MiB, a gap, and a helper's piece of the third.
            leave_killed_part(folder, id, body.substr(0, MIB) + std::string(MIB, '\0') + body.substr(2 * MIB, MIB),
                              c.note);
            const std::string path = "/etag/whole/" + id;
            mock.pages[""] = page_body(json::array({entry(id, path)}), "no_more");

            EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
            const std::string video = "Ann Lee/001_captionof" + id + "_" + id + ".mp4";
            EXPECT_THAT(files_below(downloads()), ElementsAre(video));
            const std::string saved = read_file(downloads() / video);
            EXPECT_EQ(saved.size(), body.size());
            EXPECT_TRUE(saved == body) << "first wrong byte at "
                                       << (std::mismatch(saved.begin(), saved.end(), body.begin()).first -
                                           saved.begin());
            const std::vector<testsupport::RecordedRequest> requests = videos.server.requests_to(path);
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests[0].header("Range"),
                      c.resumed_from == 0 ? std::string() : "bytes=" + std::to_string(c.resumed_from) + "-");
        }
    }
}

// A part is the run's own only as a regular file of one link: a hard link at its name (a copy of Downloads/ made
// with cp -al, a snapshot) is left as it is, and the video goes into a fresh file. A note linked there is not
// believed, and the file it links to stays as it was.
TEST_F(KeptPartRun, AHardLinkAtAPartsOrNotesNameIsLeftAsItIsAndTheVideoComesFromItsFirstByte)
{
    const fs::path folder = downloads() / "Ann Lee";
    const fs::path copies = options.working_dir / "snapshot";
    mock.pages[""] = page_body(json::array({entry("lp", "/etag/whole/lp"), entry("ln", "/etag/whole/ln")}), "no_more");
    mock.start();
    // The part of lp is linked to a copy; the note of ln is, its part being the run's own.
    const std::string copied = VideoServer::versioned_body("lp", 1).substr(0, MIB);
    write_file(copies / "lp.bin", copied);
    write_file(kept_note_of(folder, "lp"), note_counting(MIB));
    fs::create_hard_link(copies / "lp.bin", kept_part_of(folder, "lp"));
    write_file(kept_part_of(folder, "ln"), std::string(MIB, 'x'));
    write_file(copies / "ln.json", note_counting(MIB));
    fs::create_hard_link(copies / "ln.json", kept_note_of(folder, "ln"));

    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    expect_fresh_start(downloads(), "001", "lp", videos);
    expect_fresh_start(downloads(), "002", "ln", videos);
    EXPECT_TRUE(read_file(copies / "lp.bin") == copied);
    EXPECT_TRUE(fs::equivalent(copies / "lp.bin", kept_part_of(folder, "lp")));
    EXPECT_EQ(read_file(kept_note_of(folder, "lp")), note_counting(MIB));
    EXPECT_EQ(read_file(copies / "ln.json"), note_counting(MIB));
    EXPECT_THAT(files_below(folder),
                ElementsAre("001_captionoflp_lp.mp4", "002_captionofln_ln.mp4", feedgrab::kept_part_name("lp"),
                            feedgrab::kept_note_name(feedgrab::kept_part_name("lp"))));
}

// A part or note that another user put at its name is not the run's to resume from (its bytes would become
// the video): it is left as it is, and the video goes into a fresh file. Only root can make one.
TEST_F(KeptPartRun, APartOrNoteThatAnotherUserPlantedIsNotResumed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t OTHER_USER = 65534;
    const fs::path folder = downloads() / "Ann Lee";
    mock.pages[""] = page_body(json::array({entry("pp", "/etag/whole/pp"), entry("pn", "/etag/whole/pn")}), "no_more");
    mock.start();
    // Bytes of no version of the video: resumed, they would show.
    leave_killed_part(folder, "pp", std::string(MIB, 'x'), note_counting(MIB));
    leave_killed_part(folder, "pn", std::string(MIB, 'x'), note_counting(MIB));
    for (const fs::path &planted : {kept_part_of(folder, "pp"), kept_note_of(folder, "pp"), kept_note_of(folder, "pn")})
        ASSERT_EQ(::chown(planted.c_str(), OTHER_USER, OTHER_USER), 0) << planted;

    EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
    expect_fresh_start(downloads(), "001", "pp", videos);
    expect_fresh_start(downloads(), "002", "pn", videos);
    EXPECT_TRUE(read_file(kept_part_of(folder, "pp")) == std::string(MIB, 'x'));
    struct stat planted {};
    ASSERT_EQ(::lstat(kept_part_of(folder, "pp").c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, OTHER_USER);
    EXPECT_EQ(read_file(kept_note_of(folder, "pp")), note_counting(MIB));
}

// Once a video is found saved (by another run, or in the archive), its kept part is of no use: the run that
// meets its entry removes that video's own part and note, with or without resume and at the entry that ends
// a walk, and leaves those of other videos and one that a live run holds.
TEST_F(KeptPartRun, AnEntryWhoseVideoIsSavedTakesItsOwnKeptPartAway)
{
    struct Case {
        const char *name;
        bool resume;
        bool break_on_existing;
        std::vector<std::string> left; // of the kept parts
    };
    const Case cases[] = {
        {"with resume", true, false, {"h1", "o1"}},
        {"without resume", false, false, {"h1", "o1"}},
        // The walk ends at s1, and meets neither a1 nor h1.
        {"at the end of a walk", true, true, {"a1", "h1", "o1"}},
    };
    const fs::path folder = downloads() / "Ann Lee";
    mock.pages[""] = page_body(json::array({entry("n1"), entry("s1", "/etag/whole/s1"), entry("a1", "/etag/whole/a1"),
                                            entry("h1", "/etag/whole/h1")}),
                               "no_more");
    mock.start();
    const fs::path archive = options.working_dir / "archive.txt";
    options.skip_existing = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads());
        write_file(archive, "a1\n");
        options.archive = opened_archive(archive);
        options.resume = c.resume;
        options.break_on_existing = c.break_on_existing;
        write_file(folder / "009_captionofs1_s1.mp4", "saved by another run");
        write_file(folder / "008_captionofh1_h1.mp4", "saved by another run");
        for (const char *id : {"s1", "a1", "o1"})
            leave_killed_part(folder, id, VideoServer::versioned_body(id, 1).substr(0, MIB), note_counting(MIB));
        write_file(kept_note_of(folder, "h1"), note_counting(MIB));
        const HeldFiles live({kept_part_of(folder, "h1")});

        EXPECT_TRUE(whole(run())) << testing::PrintToString(warnings());
        std::vector<std::string> left;
        for (const std::string &name : files_below(folder))
            if (name.find(".resume.part") != std::string::npos)
                left.push_back(name);
        std::vector<std::string> expected;
        for (const std::string &id : c.left) {
            expected.push_back(feedgrab::kept_part_name(id));
            expected.push_back(feedgrab::kept_note_name(feedgrab::kept_part_name(id)));
        }
        EXPECT_EQ(left, expected);
        EXPECT_TRUE(fs::exists(folder / "001_captionofn1_n1.mp4"));
    }
}

} // namespace
