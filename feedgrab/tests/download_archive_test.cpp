// The download archive: reading it, and records from several threads and open files at once.

#include "feedgrab/download/download_archive.h"

#include "case_names.h"
#include "outcome_check.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testsupport::read_file;
using testsupport::write_file;

namespace fs = std::filesystem;

namespace feedgrab {
namespace {

class DownloadArchiveTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
    // folder path.
    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    fs::path file() const { return fs::path(work.path().toStdString()) / "archive.txt"; }

    static std::shared_ptr<DownloadArchive> opened(const fs::path &path)
    {
        DownloadArchive::Opened result = DownloadArchive::open(path);
        EXPECT_TRUE(feedgrab_test::done(result.outcome));
        return std::move(result.archive);
    }

    // How many times each line stands in the file; a last line without its line feed counts as "<cut>".
    static std::map<std::string, int> line_counts(const std::string &text)
    {
        // std::getline also returns a last line that lacks its line feed, so "a1\nb2" counts a1,
        // b2 and "<cut>" once each. The extra key then upsets a check on the number of lines.
        std::map<std::string, int> counts;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            ++counts[line];
        if (!text.empty() && text.back() != '\n')
            ++counts["<cut>"];
        return counts;
    }

    QTemporaryDir work;
};

// The contents of one archive file, with IDs it must hold and near misses it must not: an
// untrimmed "a1\r", the beginning "a" of "a1", or the empty ID that a blank line could leave.
struct ReadCase {
    std::string what;
    std::string text;
    std::vector<std::string> held;
    std::vector<std::string> not_held;
};

class DownloadArchiveRead : public DownloadArchiveTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(DownloadArchiveRead, HoldsTheIdOfEachLine)
{
    write_file(file(), GetParam().text);
    const std::shared_ptr<DownloadArchive> archive = opened(file());
    ASSERT_TRUE(archive);
    for (const std::string &id : GetParam().held)
        EXPECT_TRUE(archive->contains(id)) << id;
    for (const std::string &id : GetParam().not_held)
        EXPECT_FALSE(archive->contains(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(Files, DownloadArchiveRead,
                         testing::Values(ReadCase{"crlf lines and blank ones",
                                                  "a1\r\n\r\n\nb2\r\n  \r\nc3\n",
                                                  {"a1", "b2", "c3"},
                                                  {"", "a1\r", " ", "a"}},
                                         // A record whose write was cut short, or not yet whole.
                                         ReadCase{"a last line without its line feed", "a1\nb2", {"a1"}, {"b2", "b"}},
                                         ReadCase{"one line without its line feed", "a1", {}, {"a1"}},
                                         ReadCase{"blanks around an id", "  a1\t\n", {"a1"}, {"  a1\t"}},
                                         ReadCase{"an empty file", "", {}, {"a1", ""}}),
                         ombriva_test::named_cases(&ReadCase::what));

TEST_F(DownloadArchiveTest, AMissingFileIsEmptyAndMadeByTheFirstRecord)
{
    const std::shared_ptr<DownloadArchive> archive = opened(file());
    ASSERT_TRUE(archive);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(archive->contains("a1"));
    EXPECT_TRUE(feedgrab_test::done(archive->record("a1")));
    EXPECT_TRUE(feedgrab_test::done(archive->record("a1"))); // held already: not written twice
    EXPECT_TRUE(archive->contains("a1"));
    EXPECT_EQ(read_file(file()), "a1\n");
}

// What stands after the last line feed is no record, and the next record does not make it one.
TEST_F(DownloadArchiveTest, ARecordAfterALastLineWithoutItsLineFeedTakesItsPlace)
{
    write_file(file(), "a1\r\nb2");
    const std::shared_ptr<DownloadArchive> archive = opened(file());
    ASSERT_TRUE(archive);
    EXPECT_TRUE(feedgrab_test::done(archive->record("c3")));
    EXPECT_EQ(read_file(file()), "a1\r\nc3\n");
    EXPECT_FALSE(opened(file())->contains("b2"));
}

// For as long as it lives, a write may make a file no longer than bytes: one that would is cut short there, as on
// a device that fills up, and the next fails (EFBIG; SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_was), 0);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_was;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &m_was), 0);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_was{};
    void (*m_handler)(int) = SIG_DFL;
};

// A disk that fills in the middle of a line: the record fails and leaves nothing of it, for this run and any
// later one, and goes in whole once there is room.
TEST_F(DownloadArchiveTest, ARecordCutShortLeavesNothingOfItsLine)
{
    write_file(file(), "a1\n");
    const std::shared_ptr<DownloadArchive> archive = opened(file());
    ASSERT_TRUE(archive);
    Outcome why;
    {
        const FileSizeLimit room(3 + 4);
        why = archive->record("b2345678");
    }
    EXPECT_EQ(why.reason(), std::generic_category().message(EFBIG));
    EXPECT_EQ(why.error(), EFBIG);
    EXPECT_EQ(read_file(file()), "a1\n");
    EXPECT_FALSE(archive->contains("b2345678"));
    EXPECT_FALSE(opened(file())->contains("b234"));
    EXPECT_TRUE(feedgrab_test::done(archive->record("b2345678")));
    EXPECT_EQ(read_file(file()), "a1\nb2345678\n");
}

TEST_F(DownloadArchiveTest, AnIdThatCannotBeALineIsNotRecorded)
{
    const std::shared_ptr<DownloadArchive> archive = opened(file());
    ASSERT_TRUE(archive);
    for (const char *id : {"", "a\nb", " a1"})
        EXPECT_THAT(archive->record(id).reason(), HasSubstr("cannot be a line")) << id;
    EXPECT_FALSE(fs::exists(file()));
}

// what is both the name of the case and the key by which the test picks its setup, so the two have
// to stay in step.
struct RefusedCase {
    std::string what;
    std::string why;
};

class DownloadArchiveRefused : public DownloadArchiveTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(DownloadArchiveRefused, SaysWhy)
{
    const fs::path folder(work.path().toStdString());
    fs::path path = file();
    if (GetParam().what == "too big") {
        write_file(path, "a1\n");
        fs::resize_file(path, MAX_ARCHIVE_BYTES + 1);
    } else if (GetParam().what == "a folder") {
        fs::create_directory(path);
    } else {
        path = folder / "missing" / "archive.txt";
    }
    const DownloadArchive::Opened result = DownloadArchive::open(path);
    EXPECT_FALSE(result.archive);
    ASSERT_EQ(result.outcome.end(), Outcome::End::Failed);
    EXPECT_THAT(result.outcome.reason(), HasSubstr(GetParam().why));
}

// "Is a directory" is the system's own error text; the other two reasons are worded by the
// archive.
INSTANTIATE_TEST_SUITE_P(Files, DownloadArchiveRefused,
                         testing::Values(RefusedCase{"too big", "larger than 256 MiB"},
                                         RefusedCase{"a folder", "Is a directory"},
                                         RefusedCase{"in a missing folder", "is missing"}),
                         ombriva_test::named_cases(&RefusedCase::what));

// At least two writers are needed, as the checks below look for IDs of writers 0 and 1.
constexpr int WRITERS = 4;
// Even, so that each writer has as many IDs of its own as shared ones and IDS_EACH - 2 is the last
// of its own.
constexpr int IDS_EACH = 300;

// Writers over one archive object, from threads of their own, or over two open files of the same
// archive, as two runs at once: the same IDs from each, every line whole and none lost or doubled.
TEST_F(DownloadArchiveTest, WritersAtOnceLoseNoLineAndDoubleNone)
{
    for (const bool two_files : {false, true}) {
        SCOPED_TRACE(two_files ? "two open files" : "one object");
        fs::remove(file());
        const std::shared_ptr<DownloadArchive> first = opened(file());
        const std::shared_ptr<DownloadArchive> second = two_files ? opened(file()) : first;
        ASSERT_TRUE(first && second);
        std::vector<std::thread> writers;
        writers.reserve(WRITERS);
        std::vector<std::string> failures(WRITERS);
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&, w] {
                DownloadArchive &archive = w % 2 == 0 ? *first : *second;
                for (int i = 0; i < IDS_EACH; ++i) {
                    // Half the IDs each writer records, the others every writer: those must stand once.
                    const std::string id = i % 2 == 0 ? "own" + std::to_string(w) + "_" + std::to_string(i)
                                                      : "shared_" + std::to_string(i);
                    if (!archive.contains(id))
                        if (const Outcome recorded = archive.record(id); !recorded.done())
                            failures[w] = recorded.reason();
                }
            });
        for (std::thread &writer : writers)
            writer.join();
        for (const std::string &why : failures)
            EXPECT_EQ(why, "");
        const std::map<std::string, int> counts = line_counts(read_file(file()));
        EXPECT_EQ(counts.size(), static_cast<std::size_t>(WRITERS * IDS_EACH / 2 + IDS_EACH / 2));
        for (const auto &[line, count] : counts)
            EXPECT_EQ(count, 1) << line;
        // Each sees what the other appended.
        EXPECT_TRUE(first->contains("own1_0"));
        EXPECT_TRUE(second->contains("own0_0"));
        const std::shared_ptr<DownloadArchive> later = opened(file());
        ASSERT_TRUE(later);
        for (int w = 0; w < WRITERS; ++w)
            EXPECT_TRUE(later->contains("own" + std::to_string(w) + "_" + std::to_string(IDS_EACH - 2)));
    }
}

} // namespace
} // namespace feedgrab
