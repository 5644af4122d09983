/*
 * Streams bodies through save_video and the PartFile type into real temporary folders, and checks
 * what ends up on disk. A body goes into a part file, and only a finished one takes the video's
 * name, so an earlier file at that name outlives a failed run. The PartKinds tests run once for
 * each kind of part file, while the SaveVideo tests leave the kind to save_video or fix it
 * themselves. Most tests look both at the final name and, through files_below, at what else is
 * left in the folder. Faults are in force for part of a test only and are taken off before the
 * next write that must succeed.
 */
#include "feedgrab/download/part_file.h"
#include "feedgrab/download/video_file.h"

#include "case_names.h"
#include "outcome_check.h"
#include "small_device.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using feedgrab_test::done;
using feedgrab_test::SmallDevice;
using testsupport::files_below;
using testsupport::read_file;
using testsupport::write_file;

namespace {

TEST(SaveVideo, FailedSourceKeepsTheEarlierFileAndLeavesNoPartialOne)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
    write_file(folder / "001_c_1.mp4", "earlier");
    // This source ignores what the sink answers and fails by itself after 10000 bytes. Its reason
    // has to come back word for word, without the "could not write" that a failed write puts in
    // front.
    const feedgrab::Outcome saved = feedgrab::save_video(folder, "001_c_1.mp4", [](const http::BodySink &sink) {
        sink(std::string(5000, 'x'));
        sink(std::string(5000, 'y'));
        return feedgrab::Outcome::failed("No space left on device");
    });
    EXPECT_EQ(saved.reason(), "No space left on device");
    // A part file left behind would show here as a second entry.
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));
    EXPECT_EQ(read_file(folder / "001_c_1.mp4"), "earlier");
}

// Members are set up in the order they are declared, so dir must stay above folder and folder
// above target. Neither folder nor target exists at the start of a test: one that needs them
// beforehand makes them with write_file or create_directories, and the others rely on save_video
// or open to make the folders.
class PartKinds : public testing::TestWithParam<feedgrab::PartKind> {
protected:
    // A fatal failure in SetUp skips the test body. Without a valid dir the path would be empty,
    // and folder would be a relative "Downloads/A" in the current directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
    const fs::path target = folder / "001_c_1.mp4";
};

INSTANTIATE_TEST_SUITE_P(Kinds, PartKinds, testing::Values(feedgrab::PartKind::Unnamed, feedgrab::PartKind::Named),
                         ombriva_test::named_cases([](feedgrab::PartKind kind) {
                             return kind == feedgrab::PartKind::Unnamed ? "unnamed" : "named";
                         }));

// Run B starts on a video while run A is half way through it, and is still arriving when A ends:
// each puts its own whole file in place, never the other's half.
TEST_P(PartKinds, TwoRunsOfOneVideoAtOnceEachPutOnlyTheirOwnWholeFileInPlace)
{
    const std::string half(300000, 'a');
    const std::string other_half(300000, 'b');
    // The two promises fix the order of events: A writes its half, B writes its half, A finishes
    // and is checked, then B finishes. Without them the overlap would depend on how the threads
    // happen to be scheduled.
    std::promise<void> b_half_written;
    std::promise<void> a_done;
    // Starts as a failure, so a B that never saved anything cannot pass. B's thread writes it and
    // this thread reads it only after the join, so it needs no lock.
    feedgrab::Outcome b_saved = feedgrab::Outcome::failed("not run");
    // Declared outside the source because B is started inside A's save and has to outlive it.
    std::thread b;
    const feedgrab::Outcome a_saved = feedgrab::save_video(
        folder, "001_c_1.mp4",
        [&](const http::BodySink &sink) {
            sink(half);
            b = std::thread([&] {
                b_saved = feedgrab::save_video(
                    folder, "001_c_1.mp4",
                    [&](const http::BodySink &b_sink) {
                        b_sink(other_half);
                        b_half_written.set_value();
                        // B stays here with half a video written until the test has read A's
                        // finished file. A promise gives out its future once, so a second call of
                        // this source would throw.
                        a_done.get_future().wait();
                        b_sink(other_half);
                        return feedgrab::Outcome{};
                    },
                    GetParam());
            });
            // A goes on only when both halves are on their way. If the runs shared one file, 'b'
            // bytes would now be mixed into A's 600000.
            b_half_written.get_future().wait();
            sink(half);
            return feedgrab::Outcome{};
        },
        GetParam());
    EXPECT_TRUE(done(a_saved));
    // Comparing inside EXPECT_TRUE keeps 600000 characters out of the message when this fails;
    // EXPECT_EQ would print both strings.
    EXPECT_TRUE(read_file(target) == half + half) << "not A's whole video: " << fs::file_size(target) << " bytes";
    // Must come after A's file has been read, since B's finished file then replaces it: the last
    // run to finish has the name.
    a_done.set_value();
    b.join();
    EXPECT_TRUE(done(b_saved));
    EXPECT_TRUE(read_file(target) == other_half + other_half) << "not B's whole video";
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));
}

// A write that finds the device full is a failure of its own kind, and names the video, never a
// temporary name; another failed write is not of that kind.
TEST_P(PartKinds, AFullDeviceIsAFailureOfItsOwnThatNamesTheVideo)
{
    write_file(target, "earlier");
    // Offers 300000 bytes in ten chunks and gives up when the sink returns false. Its own "the
    // sink refused" must not reach the caller, because the write's error is the real cause.
    const auto thirty_thousand_bytes_ten_times = [](const http::BodySink &sink) {
        for (int i = 0; i < 10; ++i)
            if (!sink(std::string(30000, 'v')))
                return feedgrab::Outcome::failed("the sink refused");
        return feedgrab::Outcome{};
    };
    {
        // Three chunks make 90000 bytes and the fourth would make 120000, more than the 100000
        // given here. The block ends the device's life, so that the saves further down have room
        // again.
        const SmallDevice device(100000);
        const feedgrab::Outcome full =
            feedgrab::save_video(folder, "001_c_1.mp4", thirty_thousand_bytes_ten_times, GetParam());
        EXPECT_EQ(full.end(), feedgrab::Outcome::End::DiskFull);
        EXPECT_EQ(full.error(), ENOSPC);
        // The path in the reason is the target's, even for a named part file that was being
        // written under another name.
        EXPECT_EQ(full.reason(), "could not write " + target.string() + ": " + std::generic_category().message(ENOSPC));
    }
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));

    // The fault answers each write with an error number. EIO goes through the same path as ENOSPC
    // but must end as Failed, which shows that DiskFull is chosen by the error and not by the mere
    // fact of a failed write.
    feedgrab::set_write_fault([](const fs::path &, std::size_t) { return EIO; });
    const feedgrab::Outcome failed =
        feedgrab::save_video(folder, "001_c_1.mp4", thirty_thousand_bytes_ten_times, GetParam());
    feedgrab::set_write_fault({});
    EXPECT_EQ(failed.end(), feedgrab::Outcome::End::Failed);
    EXPECT_EQ(failed.error(), EIO);
    EXPECT_EQ(failed.reason(), "could not write " + target.string() + ": " + std::generic_category().message(EIO));
    // The same source now succeeds, so neither the small device nor the fault has left anything
    // behind that blocks a later save.
    EXPECT_TRUE(done(feedgrab::save_video(folder, "001_c_1.mp4", thirty_thousand_bytes_ten_times, GetParam())));
}

// What stands at a temporary or the final name is replaced, never written through.
TEST_P(PartKinds, ALinkPlantedAtATemporaryOrTheFinalNameIsNeverWrittenThrough)
{
    const fs::path root(dir.path().toStdString());
    const fs::path outside = root / "elsewhere" / "keep.txt";
    write_file(outside, "IMPORTANT DATA");
    fs::create_directories(folder);
    // All four links lead to the same outside file, so a write through any one of them would
    // change keep.txt. The numbered names stand for the ones a run can turn to when the first is
    // taken.
    for (const char *planted : {"001_c_1.mp4.part", "001_c_1.mp4.1.part", "001_c_1.mp4.15.part", "001_c_1.mp4"})
        fs::create_symlink(outside, folder / planted);

    const feedgrab::Outcome saved = feedgrab::save_video(
        folder, "001_c_1.mp4",
        [](const http::BodySink &sink) {
            return sink("video bytes") ? feedgrab::Outcome{} : feedgrab::Outcome::failed("refused");
        },
        GetParam());
    EXPECT_TRUE(done(saved));
    EXPECT_EQ(read_file(outside), "IMPORTANT DATA");
    // symlink_status looks at the entry itself. Plain status would follow a link to keep.txt and
    // report a regular file there too.
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(target), "video bytes");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"})) << "the links are gone";
}

// A run that ended without its lock's release (a killed one) left its file; a live run holds its own.
TEST_P(PartKinds, WhatKilledRunsLeftIsTidiedUpAndALiveRunsFileIsLeftAlone)
{
    write_file(folder / "001_c_1.mp4.part", "killed run");
    write_file(folder / "001_c_1.mp4.7.part", "another killed run");
    // Begins like a temporary name but does not end in ".part", so tidying by a loose match would
    // delete it.
    write_file(folder / "001_c_1.mp4.partial", "not a temporary name");
    feedgrab::PartFile live;
    // Always a named file, whatever the parameter, because only a file with a name can be mistaken
    // for a leftover. It takes the first name, where "killed run" stood, as the check of its
    // content below shows.
    ASSERT_TRUE(done(live.open(folder, "001_c_1.mp4", feedgrab::PartKind::Named)));
    ASSERT_TRUE(done(live.write("live run, ")));

    ASSERT_TRUE(done(feedgrab::save_video(
        folder, "001_c_1.mp4",
        [](const http::BodySink &sink) {
            return sink("other") ? feedgrab::Outcome{} : feedgrab::Outcome::failed("refused");
        },
        GetParam())));
    EXPECT_EQ(read_file(target), "other");
    EXPECT_EQ(files_below(folder),
              (std::vector<std::string>{"001_c_1.mp4", "001_c_1.mp4.part", "001_c_1.mp4.partial"}));
    EXPECT_EQ(read_file(folder / "001_c_1.mp4.part"), "live run, ") << "the live run's file, under the first name";

    ASSERT_TRUE(done(live.write("whole")));
    ASSERT_TRUE(done(live.put_in_place()));
    // The live run finishes last, so its file replaces the "other" that was saved meanwhile.
    EXPECT_EQ(read_file(target), "live run, whole");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4", "001_c_1.mp4.partial"}));
}

// The second text is shorter on purpose: 14 bytes against 18. A restart that only went back to the
// start without emptying the file would leave the old " cut" at the end.
TEST_P(PartKinds, APartFileKnowsItsSizeAndStartsAgainFromZero)
{
    feedgrab::PartFile part;
    ASSERT_TRUE(done(part.open(folder, "001_c_1.mp4", GetParam())));
    EXPECT_EQ(part.kind(), GetParam());
    ASSERT_TRUE(done(part.write("first attempt, cut")));
    EXPECT_EQ(part.size(), 18);
    ASSERT_TRUE(done(part.restart()));
    EXPECT_EQ(part.size(), 0);
    ASSERT_TRUE(done(part.write("second ")));
    ASSERT_TRUE(done(part.write("attempt")));
    EXPECT_EQ(part.size(), 14);
    // Only a named file has a name before it is whole.
    EXPECT_EQ(files_below(folder), GetParam() == feedgrab::PartKind::Named
                                       ? std::vector<std::string>{"001_c_1.mp4.part"}
                                       : std::vector<std::string>{});
    ASSERT_TRUE(done(part.put_in_place()));
    EXPECT_FALSE(part.is_open());
    EXPECT_EQ(read_file(target), "second attempt");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));
}

// Its folder stays: another run's file that has no name yet may be in it.
TEST_P(PartKinds, ADiscardedFileLeavesNothingAndItsFolderStays)
{
    feedgrab::PartFile part;
    ASSERT_TRUE(done(part.open(folder, "001_c_1.mp4", GetParam())));
    ASSERT_TRUE(done(part.write("cut")));
    part.discard();
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Run B's video failed, and B removed the folder that it had made and that looked empty.
TEST(SaveVideo, AnUnnamedFileStillFindsItsFolderWhenAnotherRunRemovedIt)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
    feedgrab::PartFile part;
    ASSERT_TRUE(done(part.open(folder, "001_c_1.mp4", feedgrab::PartKind::Unnamed)));
    ASSERT_TRUE(done(part.write("video")));
    // fs::remove deletes a directory only when it is empty and throws otherwise, so this line also
    // proves that the open part file has no entry in the folder. put_in_place then has to make the
    // folder again before it can give the file its name.
    fs::remove(folder);
    ASSERT_TRUE(done(part.put_in_place()));
    EXPECT_EQ(read_file(folder / "001_c_1.mp4"), "video");
}

TEST(SaveVideo, WritesTheWholeStreamAndMakesTheFolders)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "new author";
    const feedgrab::Outcome saved = feedgrab::save_video(folder, "001_c_1.mp4", [](const http::BodySink &sink) {
        for (char c = 'a'; c <= 'e'; ++c)
            if (!sink(std::string(3, c)))
                return feedgrab::Outcome::failed("refused");
        return feedgrab::Outcome{};
    });
    EXPECT_TRUE(done(saved));
    EXPECT_EQ(read_file(folder / "001_c_1.mp4"), "aaabbbcccdddeee");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));
}

TEST(SaveVideo, RefusesANameThatLeavesTheFolder)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
    bool fetched = false;
    // The name is refused before the source is called, so nothing is fetched for it. The check
    // below starts at the temporary root because "../escape.mp4" would land in Downloads, outside
    // the folder.
    const feedgrab::Outcome saved = feedgrab::save_video(folder, "../escape.mp4", [&](const http::BodySink &) {
        fetched = true;
        return feedgrab::Outcome{};
    });
    EXPECT_EQ(saved.end(), feedgrab::Outcome::End::Failed);
    EXPECT_FALSE(fetched);
    EXPECT_TRUE(files_below(fs::path(dir.path().toStdString())).empty());
}

#ifndef _WIN32
// A link at the file's own name is replaced, but a link among the folders above it is the user's
// choice of place and is followed.
TEST(SaveVideo, FoldersThatAreLinksAreFollowed)
{
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    fs::create_directories(root / "other disk" / "Ann");
    fs::create_directories(root / "work");
    fs::create_directory_symlink(root / "other disk", root / "work" / "Downloads");
    const feedgrab::Outcome saved =
        feedgrab::save_video(root / "work" / "Downloads" / "Ann", "001_c_1.mp4", [](const http::BodySink &sink) {
            sink("video");
            return feedgrab::Outcome{};
        });
    EXPECT_TRUE(done(saved));
    EXPECT_EQ(read_file(root / "other disk" / "Ann" / "001_c_1.mp4"), "video");

    // An author folder that is a link, below a Downloads folder that is one.
    fs::create_directories(root / "third disk");
    // Two links in a row: work/Downloads leads to "other disk", and Bob in there leads to "third
    // disk", where the file must arrive.
    fs::create_directory_symlink(root / "third disk", root / "other disk" / "Bob");
    EXPECT_TRUE(
        done(feedgrab::save_video(root / "work" / "Downloads" / "Bob", "002_c_2.mp4", [](const http::BodySink &sink) {
            sink("second");
            return feedgrab::Outcome{};
        })));
    EXPECT_EQ(read_file(root / "third disk" / "002_c_2.mp4"), "second");
}

// A file size limit makes the write fail part-way as a full disk does: first a short
// write, then one refused with the system's reason.
TEST(SaveVideo, AFailedWriteNamesTheSystemsReason)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Downloads" / "A";
    write_file(folder / "001_c_1.mp4", "earlier");

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again without extra rights.
    rlimit small = before;
    small.rlim_cur = 100000;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const feedgrab::Outcome saved = feedgrab::save_video(folder, "001_c_1.mp4", [](const http::BodySink &sink) {
        // Three chunks fill 90000 bytes. Of the fourth, 10000 fit, and the try to write the
        // remaining 20000 is refused.
        for (int i = 0; i < 10; ++i)
            if (!sink(std::string(30000, 'v')))
                return feedgrab::Outcome::failed("the sink refused");
        return feedgrab::Outcome{};
    });
    // The limit and the handler belong to the whole process, so they are put back before the
    // checks and before any other test writes a file.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(saved.reason().starts_with("could not write ")) << saved.reason();
    EXPECT_TRUE(saved.reason().ends_with(": " + std::generic_category().message(EFBIG))) << saved.reason();
    EXPECT_EQ(saved.error(), EFBIG);
    EXPECT_EQ(read_file(folder / "001_c_1.mp4"), "earlier");
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"001_c_1.mp4"}));
}
#endif

} // namespace
