#include "reference_draw.h"
#include "rosterpick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace fs = std::filesystem;
using rosterpick::FILES;
using rosterpick::Picker;

namespace {

// A fixed seed keeps the counts below the same from run to run.
Picker::Uniform seeded_uniform(std::uint64_t seed)
{
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
}

TEST(CensusLists, LieInTheRosterpickFolderBesideTheProgram)
{
    const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::map<std::string, std::string> names = {
        {"first:male", "dist.male.first"}, {"first:female", "dist.female.first"}, {"last", "dist.all.last"}};
    ASSERT_EQ(FILES.size(), names.size());
    for (const auto &[key, name] : names) {
        ASSERT_TRUE(FILES.count(key)) << key;
        EXPECT_EQ(FILES.at(key), programFolder / "rosterpick" / name);
        EXPECT_EQ(rosterpick::full_path(name), FILES.at(key));
        EXPECT_TRUE(fs::is_regular_file(FILES.at(key))) << FILES.at(key);
    }
}

TEST(CensusLists, AreFoundWhateverTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    const std::string name = rosterpick::get_full_name("male");
    const fs::path path = rosterpick::full_path("dist.all.last");
    fs::current_path(before);
    EXPECT_NE(name.find(' '), std::string::npos);
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(path));
}

struct Share {
    const char *key;
    const char *name;
    double percent; // the name's own frequency in the list
};

TEST(CensusLists, TheMostFrequentNamesComeNearTheirShares)
{
    constexpr int kDraws = 200000;
    const std::vector<Share> shares = {{"first:male", "JAMES", 3.318},  {"first:male", "JOHN", 3.271},
                                       {"first:male", "ROBERT", 3.143}, {"first:female", "MARY", 2.629},
                                       {"last", "SMITH", 1.006},        {"last", "JOHNSON", 0.810}};
    Picker picker(FILES, seeded_uniform(20240601));
    std::map<std::string, std::map<std::string, int>> counts;
    for (const char *key : {"first:male", "first:female", "last"})
        for (int i = 0; i < kDraws; ++i)
            ++counts[key][picker.get_name(FILES.at(key))];
    for (const Share &share : shares) {
        // Shares of the draw are of 90 percent; five standard deviations of slack.
        const double p = share.percent / 90.0;
        const double sd = std::sqrt(p * (1 - p) / kDraws);
        const double seen = static_cast<double>(counts[share.key][share.name]) / kDraws;
        EXPECT_NEAR(seen, p, 5 * sd) << share.name;
    }
    for (const auto &[key, byName] : counts)
        EXPECT_EQ(byName.count(""), 0u) << key << " lists reach 90, so every draw gives a name";
}

TEST(CensusLists, IndexedDrawsAgreeWithThePlainReading)
{
    auto u = seeded_uniform(7);
    auto current = std::make_shared<double>(0.0);
    Picker picker(FILES, [current] { return *current; });
    for (const auto &[key, file] : FILES) {
        // The plain reading is slow on the long list: a hundred and fifty draws per list.
        for (int i = 0; i < 150; ++i) {
            *current = u();
            ASSERT_EQ(picker.get_name(file), rosterpick::reference::name_at(file, *current * 90))
                << key << " " << *current;
        }
    }
}

TEST(CensusLists, FullNamesAreTwoCapitalisedNames)
{
    Picker picker(FILES, seeded_uniform(99));
    for (int i = 0; i < 2000; ++i) {
        const std::string name = picker.get_full_name("male");
        const auto blank = name.find(' ');
        ASSERT_NE(blank, std::string::npos) << name;
        for (const std::string &part : {name.substr(0, blank), name.substr(blank + 1)}) {
            ASSERT_FALSE(part.empty()) << name;
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(part[0]))) << name;
            for (std::size_t c = 1; c < part.size(); ++c)
                EXPECT_FALSE(std::isupper(static_cast<unsigned char>(part[c]))) << name;
        }
    }
}

} // namespace
