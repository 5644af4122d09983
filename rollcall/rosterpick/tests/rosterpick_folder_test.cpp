#include "case_names.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A prefix with a program folder `bin` and, where a case asks, the list folders of either layout.
struct FolderCase {
    const char *what;
    std::vector<const char *> folders; // made below the prefix
    std::vector<const char *> files;   // plain files made below the prefix
    const char *expected;              // the data folder, below the prefix
};

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolder, BesideTheProgramFirstThenUnderItsPrefix)
{
    const FolderCase &c = GetParam();
    const QTemporaryDir prefix_dir;
    ASSERT_TRUE(prefix_dir.isValid());
    const fs::path prefix = prefix_dir.path().toStdString();
    fs::create_directories(prefix / "bin");
    for (const char *folder : c.folders)
        fs::create_directories(prefix / folder);
    for (const char *file : c.files)
        std::ofstream(prefix / file) << "not a folder";
    EXPECT_EQ(rosterpick::data_folder_for(prefix / "bin"), prefix / c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DataFolder,
    ::testing::Values(
        FolderCase{"build tree", {"bin/rosterpick"}, {}, "bin/rosterpick"},
        FolderCase{"install", {"share/ombriva/rosterpick"}, {}, "share/ombriva/rosterpick"},
        FolderCase{"both", {"bin/rosterpick", "share/ombriva/rosterpick"}, {}, "bin/rosterpick"},
        FolderCase{"a file beside", {"share/ombriva/rosterpick"}, {"bin/rosterpick"}, "share/ombriva/rosterpick"},
        // a missing list then names the place beside the program
        FolderCase{"neither", {"share/ombriva"}, {}, "bin/rosterpick"}),
    ombriva_test::named_cases(&FolderCase::what));

} // namespace
