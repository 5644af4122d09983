/*
 * Tests the draw rules on small lists that each test writes into its own temporary folder. Most
 * tests script the u values, so the line that each draw must pick can be worked out by hand as the
 * first whose cumulative value exceeds u * 90. The rule itself is checked both on the picker and
 * on the plain reading in reference_draw.h. Further tests cover capitals, the choice of gender,
 * the order of the draws, failing lists, lists that change on disk and draws from several threads.
 */
#include "case_names.h"
#include "reference_draw.h"
#include "rollcall/rosterpick/rosterpick.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using rosterpick::Picker;
using rosterpick::PickError;

namespace {

// Hands out the given u values in turn; counts how many were taken.
struct ScriptedUniform {
    // The queue and the counter are shared because the picker keeps its own copy of this object:
    // values pushed after the picker is made still reach it, and the test can read how many it
    // took.
    std::shared_ptr<std::deque<double>> values = std::make_shared<std::deque<double>>();
    std::shared_ptr<int> taken = std::make_shared<int>(0);
    double operator()() const
    {
        // Calling front() on an empty deque is undefined, so a picker that takes more values than
        // the test planned gets an exception instead.
        if (values->empty())
            throw std::logic_error("no u value left");
        const double u = values->front();
        values->pop_front();
        ++*taken;
        return u;
    }
    void push(std::initializer_list<double> us) const { values->insert(values->end(), us); }
};

// The largest double below 1: u times 90 is then the largest possible draw.
const double LAST_U = std::nextafter(1.0, 0.0);

// Fixture with a temporary folder for the lists. GoogleTest makes a new fixture object for each
// test, so no list is carried over from one test to the next.
class ListFolder : public ::testing::Test {
protected:
    fs::path write(const std::string &name, const std::string &text)
    {
        const fs::path file = fs::path(m_dir.path().toStdString()) / name;
        // Binary mode keeps "\r\n" and "\n" as given on every platform. The unnamed stream closes
        // at the end of the statement, so the whole text is in the file before the path is
        // returned.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }
    fs::path folder() const { return m_dir.path().toStdString(); }
    // The paths a picker is given, whether or not the files exist; a test writes just the lists it
    // needs. Tests of a file named "list" pass its path to get_name directly.
    std::map<std::string, fs::path> files() const
    {
        return {{"first:male", folder() / "male"}, {"first:female", folder() / "female"}, {"last", folder() / "last"}};
    }

    // Removes the folder and its lists when the fixture is destroyed.
    QTemporaryDir m_dir;
};

// Draws u times 90 = 11.25, 22.5, 45, 56.25 and 67.5 are exact in binary.
const std::string SHORT_LIST = "ALPHA          22.500 22.500      1\n"
                               "BRAVO          22.500 45.000      2\n"
                               "CHARLIE         0.000 45.000      3\n"
                               "DELTA          22.500 67.500      4\n";

struct DrawCase {
    // Also names the test case, through named_cases at the instantiation.
    const char *what;
    std::string list;
    double u;
    std::optional<std::string> expected; // nullopt: the draw fails
};

class DrawTable : public ListFolder, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawTable, PicksTheFirstLineWhoseCumulativeValueIsGreater)
{
    const DrawCase &c = GetParam();
    const fs::path file = write("list", c.list);
    for (const auto freshness : {Picker::Freshness::Watch, Picker::Freshness::StatEveryDraw}) {
        // Made anew for each freshness mode, since each picker needs the one value for itself.
        ScriptedUniform u;
        u.push({c.u});
        Picker picker(files(), u, freshness);
        if (c.expected) {
            EXPECT_EQ(picker.get_name(file), *c.expected) << c.what;
            // Holding the plain reading to the same expectation shows that the reference used by
            // the other tests follows the rule too.
            EXPECT_EQ(rosterpick::reference::name_at(file, c.u * 90), *c.expected) << c.what;
        } else {
            EXPECT_THROW(picker.get_name(file), PickError) << c.what;
            EXPECT_THROW(rosterpick::reference::name_at(file, c.u * 90), PickError) << c.what;
        }
    }
}

// With SHORT_LIST, u = 0.25 draws 22.5, which is not below ALPHA's 22.5, so BRAVO at 45 is picked.
// u = 0.5 draws 45 and passes over both BRAVO and CHARLIE to DELTA at 67.5. u = 0.75 draws 67.5,
// which no line exceeds, so the name is empty. In the last case the draw is 45: 10, 40 and 20 are
// too small and D at 50 is the first greater one.
INSTANTIATE_TEST_SUITE_P(
    Lists, DrawTable,
    ::testing::Values(
        DrawCase{"a draw of 0 gives the most frequent name", SHORT_LIST, 0.0, "ALPHA"},
        DrawCase{"below the first value", SHORT_LIST, 0.125, "ALPHA"},
        DrawCase{"equal to a value passes over it", SHORT_LIST, 0.25, "BRAVO"},
        DrawCase{"of two equal values the first takes every draw below them", SHORT_LIST, 0.4999, "BRAVO"},
        DrawCase{"of two equal values the second is never drawn", SHORT_LIST, 0.5, "DELTA"},
        DrawCase{"between two values", SHORT_LIST, 0.625, "DELTA"},
        DrawCase{"at the last value below 90 gives nothing", SHORT_LIST, 0.75, ""},
        DrawCase{"the largest draw below 90 gives nothing", SHORT_LIST, LAST_U, ""},
        DrawCase{"a last value of exactly 90 is always reached", "A 45 45 1\nB 45 90.000 2\n", LAST_U, "B"},
        DrawCase{"lines past the first value of 90 are never drawn", "A 45 45 1\nB 45 90 2\nC 1 91 3\n", LAST_U, "B"},
        DrawCase{"carriage return and line feed", "ALPHA 22.5 22.5 1\r\nBRAVO 22.5 45 2\r\n", 0.25, "BRAVO"},
        DrawCase{"tabs and runs of blanks", "\tALPHA \t 22.5   22.5\t1  \nBRAVO 1 45 2", 0.25, "BRAVO"},
        DrawCase{"last line without a line end", "ALPHA 22.5 22.5 1\nBRAVO 22.5 45 2", 0.25, "BRAVO"},
        DrawCase{"an empty list gives nothing", "", 0.5, ""},
        DrawCase{"a malformed line after the selected one does not fail the draw", "ALPHA 22.5 22.5 1\nBROKEN\n", 0.125,
                 "ALPHA"},
        DrawCase{"a malformed line that the draw reaches fails", "ALPHA 22.5 22.5 1\nBROKEN\n", 0.5, std::nullopt},
        DrawCase{"five fields fail", "ALPHA 22.5 22.5 1 EXTRA\n", 0.0, std::nullopt},
        DrawCase{"three fields fail", "ALPHA 22.5 22.5\n", 0.0, std::nullopt},
        DrawCase{"an empty line fails when reached", "ALPHA 22.5 22.5 1\n\nBRAVO 22.5 45 2\n", 0.25, std::nullopt},
        DrawCase{"a cumulative value that is no number fails", "ALPHA 22.5 22,5 1\n", 0.0, std::nullopt},
        DrawCase{"a value that falls is never the first greater one", "A 1 30 1\nB 1 20 2\nC 1 60 3\n", 0.25, "A"},
        DrawCase{"after a fall the search goes on", "A 1 10 1\nB 1 40 2\nC 1 20 3\nD 1 50 4\n", 0.5, "D"}),
    ombriva_test::named_cases(&DrawCase::what));

TEST_F(ListFolder, DrawsAgreeWithThePlainReadingOfTheList)
{
    std::string list;
    double cumulative = 0;
    for (int line = 1; line <= 300; ++line) {
        cumulative += (line % 7 == 0) ? 0.0 : 0.3125; // some repeated values
        list.append("N").append(std::to_string(line)).append(" 0.3 ").append(std::to_string(cumulative));
        list.append(" ").append(std::to_string(line)).append("\n");
    }
    const fs::path file = write("list", list);
    ScriptedUniform u;
    Picker picker(files(), u);
    // The draws run evenly from 0 to just below 90. From i = 1792 on (80.64) they lie past the end
    // of the list, where both readings must give an empty name.
    for (int i = 0; i < 2000; ++i) {
        const double value = i / 2000.0;
        u.push({value});
        ASSERT_EQ(picker.get_name(file), rosterpick::reference::name_at(file, value * 90)) << "u = " << value;
    }
}

TEST(Capitalised, FirstCharacterUpperTheRestLower)
{
    // The last two cases are UTF-8: the bytes C3 A9 must become C3 89, so the first character is
    // raised as a whole and not just its first byte. In new cases, mind that a hex escape swallows
    // any following letter from A to F.
    const std::vector<std::pair<std::string, std::string>> cases = {{"SMITH", "Smith"},
                                                                    {"mcdonald", "Mcdonald"},
                                                                    {"O'NEIL", "O'neil"},
                                                                    {"a", "A"},
                                                                    {"", ""},
                                                                    {"\xC3\x89MILE", "\xC3\x89mile"},
                                                                    {"\xC3\xA9LODIE", "\xC3\x89lodie"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(rosterpick::capitalised(in), out) << in;
}

TEST_F(ListFolder, FirstAndLastNamesComeBackCapitalised)
{
    // A single line with cumulative value 90 is picked by every u below 1, so the values pushed
    // below have no effect on the names.
    write("male", "JAMES 90 90 1\n");
    write("last", "MCDONALD 90 90 1\n");
    ScriptedUniform u;
    u.push({0.3, 0.6});
    Picker picker(files(), u);
    EXPECT_EQ(picker.get_full_name("male"), "James Mcdonald");
}

struct GenderCase {
    std::string gender;
    std::vector<double> us;
    std::string expected;
    int taken; // u values used: one more when the gender is chosen at random
};

class GenderTable : public ListFolder, public ::testing::WithParamInterface<GenderCase> {};

TEST_P(GenderTable, AnythingButMaleOrFemalePicksEitherList)
{
    // Both lists hold one name that every draw picks, so the name returned tells which list was
    // used.
    const GenderCase &c = GetParam();
    write("male", "ADAM 90 90 1\n");
    write("female", "EVE 90 90 1\n");
    ScriptedUniform u;
    // push() takes only an initializer list, so the vector is assigned to the shared queue
    // directly.
    u.values->assign(c.us.begin(), c.us.end());
    Picker picker(files(), u);
    EXPECT_EQ(picker.get_first_name(c.gender), c.expected);
    EXPECT_EQ(*u.taken, c.taken);
}

// For an exact "male" or "female" the u is one that would pick the other list if it chose the
// gender. For anything else, including "Male" and "male " with a blank, the first value chooses:
// 0.4 gives the male list, 0.5 the female. The second value then draws the name.
INSTANTIATE_TEST_SUITE_P(
    Genders, GenderTable,
    ::testing::Values(GenderCase{"male", {0.9}, "Adam", 1}, GenderCase{"female", {0.1}, "Eve", 1},
                      GenderCase{"Male", {0.1, 0.0}, "Adam", 2}, GenderCase{"Male", {0.7, 0.0}, "Eve", 2},
                      GenderCase{"FEMALE", {0.2, 0.0}, "Adam", 2}, GenderCase{"", {0.5, 0.0}, "Eve", 2},
                      GenderCase{"male ", {0.4, 0.0}, "Adam", 2}),
    ombriva_test::named_cases([](const GenderCase &c) {
        // GoogleTest needs a different name for each case; "Male" occurs twice, so the gender
        // alone would not do.
        return "gender " + c.gender + " draws " + c.expected + " with " + std::to_string(c.taken) + " draws";
    }));

TEST_F(ListFolder, AnEmptySideLeavesTheBlankInTheFullName)
{
    write("male", "ADAM 45 45 1\n");
    write("last", "SMITH 45 45 1\n");
    ScriptedUniform u;
    // Two names of two values each. In the first, 0.75 draws 67.5, past ADAM's 45, and 0.0 gives
    // SMITH; in the second, the empty side is the last name.
    u.push({0.75, 0.0, 0.0, 0.75});
    Picker picker(files(), u);
    EXPECT_EQ(picker.get_full_name("male"), " Smith");
    EXPECT_EQ(picker.get_full_name("male"), "Adam ");
}

TEST_F(ListFolder, ManyNamesAtOnceStopBeforeTheFirstThatFails)
{
    write("male", "ADAM 45 45 1\nBROKEN\n");
    write("last", "SMITH 90 90 1\n");
    // The source is there only to fill the parameter, as append_full_names works from the u values
    // it is given. StatEveryDraw lets the call after the removal below notice it without waiting
    // for a watcher.
    Picker picker(
        files(), [] { return 0.0; }, Picker::Freshness::StatEveryDraw);
    // The third first name reaches the malformed line.
    const std::vector<double> us = {0.1, 0.1, 0.2, 0.9, 0.9, 0.1, 0.1, 0.1};
    std::string out = "before\n";
    std::string error;
    // The first names draw 9, 18 and 81. The first two pick ADAM, while 81 is past his 45 and runs
    // into BROKEN. The fourth pair would succeed but is not reached, and the text already in out
    // stays.
    EXPECT_EQ(picker.append_full_names(rosterpick::Gender::Male, us.data(), 4, "\r\n", out, error), 2u);
    EXPECT_EQ(out, "before\nAdam Smith\r\nAdam Smith\r\n");
    EXPECT_NE(error.find("four fields expected"), std::string::npos) << error;
    // A list that cannot be read gives no line at all.
    error.clear();
    fs::remove(folder() / "last");
    out.clear();
    EXPECT_EQ(picker.append_full_names(rosterpick::Gender::Male, us.data(), 1, "\n", out, error), 0u);
    // The male list can still be read and would give Adam, so this also shows that no half-made
    // line is left behind.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(error.empty());
}

TEST_F(ListFolder, TheFirstNameIsDrawnBeforeTheLastName)
{
    write("male", "ADAM 45 45 1\nBEN 45 90 2\n");
    write("last", "SMITH 45 45 1\nJONES 45 90 2\n");
    ScriptedUniform u;
    // 0.0 picks ADAM and 0.9 draws 81, which picks JONES. Drawn in the other order, the same
    // values would give "Ben Smith".
    u.push({0.0, 0.9});
    Picker picker(files(), u);
    EXPECT_EQ(picker.get_full_name("male"), "Adam Jones");
}

TEST_F(ListFolder, AMissingListFailsAtTheFirstDrawNotBefore)
{
    ScriptedUniform u;
    // Two values, so that the second draw has one whether or not the failing draw used up the
    // first.
    u.push({0.1, 0.1});
    // The optional lets the construction itself stand inside ASSERT_NO_THROW while the picker
    // lives on for the draws after it.
    std::optional<Picker> picker;
    ASSERT_NO_THROW(picker.emplace(files(), u));
    EXPECT_THROW(picker->get_last_name(), PickError);
    // Once the list is there, the next draw reads it.
    write("last", "SMITH 90 90 1\n");
    // Expected at the very next draw, with no polling, although the picker watches its files: a
    // failed read must not be remembered as the list's state.
    EXPECT_EQ(picker->get_last_name(), "Smith");
}

TEST_F(ListFolder, ANameListThatIsAFolderFails)
{
    // On Linux a folder can be opened for reading and only the read itself fails, so checking the
    // open alone would make this look like an empty list.
    fs::create_directory(folder() / "last");
    ScriptedUniform u;
    u.push({0.1});
    Picker picker(files(), u);
    EXPECT_THROW(picker.get_last_name(), PickError);
}

// Rewrites of the list as a user or a package update might make them.
enum class Rewrite { InPlace, ByRename, Removed };

class ChangedList : public ListFolder, public ::testing::WithParamInterface<std::tuple<Picker::Freshness, Rewrite>> {};

TEST_P(ChangedList, TheNextDrawSeesTheListAsItIsOnDisk)
{
    const Picker::Freshness freshness = std::get<0>(GetParam());
    const Rewrite rewrite = std::get<1>(GetParam());
    const fs::path file = write("list", "OLD 90 90 1\n");
    Picker picker(
        files(), [] { return 0.5; }, freshness);
    // Makes the picker read the old list first; without this draw there would be nothing out of
    // date to replace.
    ASSERT_EQ(picker.get_name(file), "OLD");

    switch (rewrite) {
    case Rewrite::InPlace:
        // The new name is longer than OLD, so the file's size changes even if both writes fall
        // within one tick of its time stamp.
        write("list", "RENEWED 90 90 1\n");
        break;
    case Rewrite::ByRename:
        write("list.new", "RENAMED 90 90 1\n");
        // Puts a different file under the same path, so a reader that kept to the old file would
        // go on seeing OLD.
        fs::rename(folder() / "list.new", file);
        break;
    case Rewrite::Removed:
        fs::remove(file);
        break;
    }
    // For Removed this value goes unused, since the lambda below returns before it compares names.
    const std::string expected = rewrite == Rewrite::InPlace ? "RENEWED" : "RENAMED";
    const auto drawn_as_expected = [&] {
        // With the list gone, success means that the draw throws PickError; a name returned means
        // that the old list is still in use.
        if (rewrite == Rewrite::Removed) {
            try {
                picker.get_name(file);
                return false;
            } catch (const PickError &) {
                return true;
            }
        }
        return picker.get_name(file) == expected;
    };
    // In this mode the draw itself compares the file's state, so the first draw after the change
    // must be right and no retry is allowed.
    if (freshness == Picker::Freshness::StatEveryDraw) {
        EXPECT_TRUE(drawn_as_expected());
        return;
    }
    // The watcher thread learns of the change a moment after it is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool seen = drawn_as_expected();
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        seen = drawn_as_expected();
    }
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ChangedList,
                         ::testing::Combine(::testing::Values(Picker::Freshness::Watch,
                                                              Picker::Freshness::StatEveryDraw),
                                            ::testing::Values(Rewrite::InPlace, Rewrite::ByRename, Rewrite::Removed)),
                         ombriva_test::named_cases([](const std::tuple<Picker::Freshness, Rewrite> &c) {
                             const auto [freshness, rewrite] = c;
                             return std::string(freshness == Picker::Freshness::Watch ? "watched " : "stat ") +
                                    (rewrite == Rewrite::InPlace    ? "in place"
                                     : rewrite == Rewrite::ByRename ? "by rename"
                                                                    : "removed");
                         }));

TEST_F(ListFolder, SeveralThreadsDrawFromOnePicker)
{
    write("male", "ADAM 45 45 1\nBEN 45 90 2\n");
    write("last", "SMITH 45 45 1\nJONES 45 90 2\n");
    // Uses the default process_uniform, which may be called from several threads; ScriptedUniform
    // changes its queue without a lock and would not do here.
    Picker picker(files());
    std::vector<std::thread> threads;
    threads.reserve(4);
    // Atomic because all four threads add to it.
    std::atomic<int> well_formed{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string name = picker.get_full_name("male");
                // Both lists reach 90, so neither side can be empty and these four are all the
                // names possible. Anything else, such as a mix of two threads' output, leaves the
                // count short of 4 * 2000.
                if (name == "Adam Smith" || name == "Adam Jones" || name == "Ben Smith" || name == "Ben Jones")
                    ++well_formed;
            }
        });
    }
    // The threads refer to the picker and the counter by reference and must end before these go
    // out of scope; destroying a thread that was not joined would also end the program.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(well_formed.load(), 8000);
}

TEST(ProcessUniform, StaysInTheHalfOpenUnitInterval)
{
    // Each starts at the opposite end of the range, so the first value replaces both.
    double low = 1, high = 0;
    for (int i = 0; i < 100000; ++i) {
        const double u = rosterpick::process_uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        low = std::min(low, u);
        high = std::max(high, u);
    }
    // The chance that 100000 uniform values all miss the lowest thousandth is 0.999^100000, about
    // e^-100, so a failure here means that the values are not spread over the whole interval.
    EXPECT_LT(low, 0.001);
    EXPECT_GT(high, 0.999);
}

} // namespace
