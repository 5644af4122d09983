// Where a walk with break_on_existing ends: the first entry already saved or archived, past pinned ones and
// the IDs the walk has handed over before.

#include "known_entries.h"

#include "download_archive.h"
#include "download_options.h"
#include "feed_entry_json.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

using feedgrab::KnownEntries;
using feedgrab_test::feed_entry;
using nlohmann::json;

namespace fs = std::filesystem;

namespace {

class Known : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_options.working_dir = fs::path(m_dir.path().toStdString());
        m_options.break_on_existing = true;
        m_options.skip_existing = true;
    }

    // A whole video of that ID in Ann's folder.
    void saved(const std::string &id) const
    {
        const fs::path folder = m_options.working_dir / "Downloads" / "Ann";
        fs::create_directories(folder);
        testsupport::write_file(folder / ("009_old_" + id + ".mp4"), "video");
    }

    static json pinned(const std::string &id)
    {
        json entry = feed_entry("Ann", id);
        entry["photo"]["profileUserTopPhoto"] = true;
        return entry;
    }

    QTemporaryDir m_dir;
    feedgrab::DownloadOptions m_options;
};

} // namespace

TEST_F(Known, IsTheFirstSavedEntryOfAPage)
{
    saved("p2");
    saved("p3");
    KnownEntries known;
    const auto first = known.first_known(
        json::array({feed_entry("Ann", "p1"), feed_entry("Ann", "p2"), feed_entry("Ann", "p3")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 1U);
    EXPECT_EQ(first->id, "p2");
}

TEST_F(Known, IsNothingWithoutBreakOnExistingOrWhenNothingIsSaved)
{
    saved("p1");
    const json feeds = json::array({feed_entry("Ann", "p1")});
    m_options.break_on_existing = false;
    EXPECT_FALSE(KnownEntries().first_known(feeds, m_options).has_value());
    m_options.break_on_existing = true;
    EXPECT_FALSE(KnownEntries().first_known(json::array({feed_entry("Ann", "p2")}), m_options).has_value());
}

TEST_F(Known, PassesAPinnedSavedEntry)
{
    saved("old");
    saved("p2");
    const auto first = KnownEntries().first_known(
        json::array({pinned("old"), feed_entry("Ann", "p1"), feed_entry("Ann", "p2")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 2U);
}

// The walk handed p1 over on its first page; saved since, p1 on a later page does not end the walk.
TEST_F(Known, PassesAnEntryWhoseIdTheWalkHandedOverBefore)
{
    KnownEntries known;
    EXPECT_FALSE(known.first_known(json::array({feed_entry("Ann", "p1")}), m_options).has_value());
    saved("p1");
    saved("p3");
    const auto first = known.first_known(
        json::array({feed_entry("Ann", "p1"), feed_entry("Bob", "p2"), feed_entry("Ann", "p3")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 2U);
}

TEST_F(Known, IsAnEntryThatTheArchiveHolds)
{
    testsupport::write_file(m_options.working_dir / "archive.txt", "p2\n");
    auto opened = feedgrab::DownloadArchive::open(m_options.working_dir / "archive.txt");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<feedgrab::DownloadArchive>>(opened));
    m_options.archive = std::get<std::shared_ptr<feedgrab::DownloadArchive>>(std::move(opened));
    const auto first =
        KnownEntries().first_known(json::array({feed_entry("Ann", "p1"), feed_entry("Bob", "p2")}), m_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->index, 1U);
}
