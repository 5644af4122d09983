/*
 * Tests the name draws on the census lists that FILES points to. The first tests check where those
 * lists are found, the later ones what is drawn from them. Most build a Picker over FILES with a
 * uniform source of their own, and the others use the process-wide picker. Where single draws are
 * compared, the source hands back a shared double that the test sets just before get_name, so the
 * picker and the plain search work from the same u. The frequency test instead counts many seeded
 * draws and allows for chance.
 */
#include "reference_draw.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using rosterpick::FILES;
using rosterpick::Picker;

namespace {

// A fixed seed keeps the counts below the same from run to run.
Picker::Uniform seeded_uniform(std::uint64_t seed)
{
    // Picker takes its source as a std::function, which may be copied. Holding the engine by
    // shared_ptr makes all copies advance one sequence instead of each repeating it from the seed.
    auto engine = std::make_shared<std::mt19937_64>(seed);
    // The shift keeps 53 bits, as many as a double holds exactly, so no rounding can lift the
    // result to 1: a word of all ones gives 1 - 2^-53.
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
}

TEST(CensusLists, LieInTheRosterpickFolderBesideTheProgram)
{
    // The executable's own path comes from Linux's /proc, so the expected folder is worked out
    // without the working directory and without the library's own path code.
    const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::map<std::string, std::string> names = {
        {"first:male", "dist.male.first"}, {"first:female", "dist.female.first"}, {"last", "dist.all.last"}};
    // Equal sizes here and every expected key found in the loop together prove that FILES has no
    // further key.
    ASSERT_EQ(FILES.size(), names.size());
    for (const auto &[key, name] : names) {
        ASSERT_TRUE(FILES.count(key)) << key;
        EXPECT_EQ(FILES.at(key), program_folder / "rosterpick" / name);
        EXPECT_EQ(rosterpick::full_path(name), FILES.at(key));
        EXPECT_TRUE(fs::is_regular_file(FILES.at(key))) << FILES.at(key);
    }
}

TEST(CensusLists, AreFoundWhateverTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    // Both calls run while the working directory is elsewhere. It belongs to the whole process, so
    // it is put back before the checks.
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
    constexpr int DRAWS = 200000;
    const std::vector<Share> shares = {{"first:male", "JAMES", 3.318},  {"first:male", "JOHN", 3.271},
                                       {"first:male", "ROBERT", 3.143}, {"first:female", "MARY", 2.629},
                                       {"last", "SMITH", 1.006},        {"last", "JOHNSON", 0.810}};
    Picker picker(FILES, seeded_uniform(20240601));
    std::map<std::string, std::map<std::string, int>> counts;
    // All three lists draw from one engine in turn, so the order of the keys and DRAWS decide
    // which random values each list gets; changing either changes the counts.
    for (const char *key : {"first:male", "first:female", "last"})
        for (int i = 0; i < DRAWS; ++i)
            ++counts[key][picker.get_name(FILES.at(key))];
    for (const Share &share : shares) {
        // Shares of the draw are of 90 percent; five standard deviations of slack.
        const double p = share.percent / 90.0;
        // Standard deviation of a share seen in DRAWS independent draws. For JAMES p is 3.318 / 90
        // = 0.0369 and sd about 0.00042, so the share seen may be off by about 0.0021.
        const double sd = std::sqrt(p * (1 - p) / DRAWS);
        const double seen = static_cast<double>(counts[share.key][share.name]) / DRAWS;
        EXPECT_NEAR(seen, p, 5 * sd) << share.name;
    }
    // A draw past the end of a list would have been counted under the empty name.
    for (const auto &[key, by_name] : counts)
        EXPECT_EQ(by_name.count(""), 0u) << key << " lists reach 90, so every draw gives a name";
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

// The lines of a list as the plain reading splits them, read once: name and cumulative value.
std::vector<std::pair<std::string, double>> plain_lines(const fs::path &file)
{
    // Extraction by >> ignores line ends, so this holds only for lists with four fields on every
    // line; the loop stops at the first group it cannot complete.
    std::ifstream in(file);
    std::vector<std::pair<std::string, double>> lines;
    std::string name, share, cumulative, rank;
    while (in >> name >> share >> cumulative >> rank)
        lines.emplace_back(name, std::stod(cumulative));
    return lines;
}

// The plain reading's draw over lines read once: the first line whose cumulative value is greater than x.
std::string plain_draw(const std::vector<std::pair<std::string, double>> &lines, double x)
{
    for (const auto &[name, cumulative] : lines)
        if (cumulative > x)
            return name;
    return {};
}

// A u whose draw u * 90 is exactly `x`, when there is one.
std::optional<double> u_for(double x)
{
    // The division rounds, so multiplying back can miss x by a bit. The quotient and its three
    // neighbours on each side are tried. For 45 the quotient 0.5 fits at once; 90 would need u =
    // 1, which is no valid draw.
    double u = x / rosterpick::DRAW_RANGE;
    for (int step = 0; step < 4; ++step, u = std::nextafter(u, 0.0))
        if (u < 1 && u * rosterpick::DRAW_RANGE == x)
            return u;
    u = x / rosterpick::DRAW_RANGE;
    for (int step = 0; step < 4; ++step, u = std::nextafter(u, 1.0))
        if (u < 1 && u * rosterpick::DRAW_RANGE == x)
            return u;
    return std::nullopt;
}

TEST(CensusLists, TheGuideTableAgreesWithThePlainReadingAtEveryCumulativeValue)
{
    auto random = seeded_uniform(11);
    auto current = std::make_shared<double>(0.0);
    Picker picker(FILES, [current] { return *current; });
    for (const auto &[key, file] : FILES) {
        const auto lines = plain_lines(file);
        // Guards against a reading that stopped early, which would leave little to compare.
        ASSERT_GT(lines.size(), 1000u) << key;
        // Each line's cumulative value exactly, and the draws just below and above it; on the long list every line
        // of its head and tail and every 97th line between.
        std::vector<double> us;
        int exact = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (key == "last" && i >= 300 && i + 300 < lines.size() && i % 97 != 0)
                continue;
            const std::optional<double> u = u_for(lines[i].second);
            if (!u)
                continue;
            ++exact;
            // A draw equal to the cumulative value must pass over the line, while a slightly
            // smaller one may still pick it, so these three values test the strict comparison.
            us.insert(us.end(), {*u, std::nextafter(*u, 0.0), std::nextafter(*u, 1.0)});
        }
        // Without this count the test could pass with hardly any boundary tried, since values that
        // u_for cannot hit are skipped silently.
        EXPECT_GT(exact, 1000) << key;
        for (int i = 0; i < 3000; ++i)
            us.push_back(random());
        us.insert(us.end(), {0.0, std::nextafter(1.0, 0.0)});
        for (const double u : us) {
            // The step above the largest double below 1 is 1 itself, which is outside the range of
            // a draw.
            if (u >= 1)
                continue;
            *current = u;
            ASSERT_EQ(picker.get_name(file), plain_draw(lines, u * rosterpick::DRAW_RANGE)) << key << " u = " << u;
        }
    }
}

TEST(CensusLists, ManyNamesAtOnceAreTheNamesOfOneAtATime)
{
    auto random = seeded_uniform(5);
    // Two values for each of 5000 names: us[2 * i] picks the first name and us[2 * i + 1] the
    // last.
    std::vector<double> us(std::size_t{2} * 5000);
    for (double &u : us)
        u = random();
    for (const auto gender : {rosterpick::Gender::Male, rosterpick::Gender::Female}) {
        std::string many;
        std::string error;
        ASSERT_EQ(rosterpick::process_picker().append_full_names(gender, us.data(), 5000, "\n", many, error), 5000u);
        EXPECT_TRUE(error.empty());
        std::string one;
        for (std::size_t i = 0; i < 5000; ++i) {
            rosterpick::process_picker().append_full_name(gender, us[2 * i], us[2 * i + 1], one);
            one += '\n';
        }
        EXPECT_EQ(many, one);
    }
}

TEST(CensusLists, FullNamesAreTwoCapitalisedNames)
{
    Picker picker(FILES, seeded_uniform(99));
    for (int i = 0; i < 2000; ++i) {
        const std::string name = picker.get_full_name("male");
        const auto blank = name.find(' ');
        ASSERT_NE(blank, std::string::npos) << name;
        // Fields in the lists are split at blanks, so no name contains one and the first blank is
        // the separator.
        for (const std::string &part : {name.substr(0, blank), name.substr(blank + 1)}) {
            ASSERT_FALSE(part.empty()) << name;
            // The cast is needed because std::isupper is undefined for negative values, which a
            // plain char can hold.
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(part[0]))) << name;
            for (std::size_t c = 1; c < part.size(); ++c)
                EXPECT_FALSE(std::isupper(static_cast<unsigned char>(part[c]))) << name;
        }
    }
}

} // namespace
