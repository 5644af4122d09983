/*
 * Pins down the names feedgrab gives to files and folders: the numbered video file name, the
 * cleaned caption, the author's folder and its place directly inside Downloads. Most checks are
 * tables of inputs with the exact text expected. Path rules are passed in explicitly where they
 * matter, so Windows results are checked on other platforms too. Multi-byte texts from repeat and
 * thirty_emoji show whether a cut counts code points or bytes.
 */
#include "case_names.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"
#include "jsonread/bounded_json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using feedgrab::PathRules;
using nlohmann::json;

namespace {

// Pieces are appended whole, so a two-byte character repeated 24 times gives 48 bytes but 24 code
// points.
std::string repeat(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// 30 different emoji, each a single code point outside the Basic Multilingual Plane.
std::string thirty_emoji(int keep = 30)
{
    std::string text;
    for (char32_t c = U'\U0001F600'; c < U'\U0001F600' + static_cast<char32_t>(keep); ++c) {
        // UTF-8 written out by hand in its four-byte form, which fits because these code points
        // lie above U+FFFF. U+1F600 becomes F0 9F 98 80.
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

// 26 letters, 10 digits and 4 capitals. All are ASCII and none is removed by cleaning, so substr
// can build the expected cut by bytes.
const std::string FORTY = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

struct FileNameCase {
    std::string what;
    long long number;
    std::string caption;
    std::string id;
    PathRules rules;
    std::string expected;
};

// GoogleTest finds this through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const FileNameCase &c, std::ostream *out)
{
    *out << c.what;
}

class VideoFileName : public testing::TestWithParam<FileNameCase> {};

// The 28 code points cover the number, its underscore and the caption together: "001_" takes 4 and
// leaves 24, "1000_" takes 5 and leaves 23. The second underscore, the ID and the extension come
// after the cut and are not shortened.
TEST_P(VideoFileName, IsNumberCaptionCutTo28CodePointsAndId)
{
    const FileNameCase &c = GetParam();
    EXPECT_EQ(feedgrab::video_file_name(c.number, c.caption, c.id, c.rules), c.expected) << c.what;
}

// Some literals are split after a hex escape because a following "c" or "1" would be read as
// another hex digit of it. Texts with a NUL are built with an explicit length, or they would end
// at the NUL. An empty caption still leaves both underscores, so the parts of the name keep their
// places.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFileName,
    testing::Values(FileNameCase{"blanks and a colon go", 7, "Hello World: part 1", "3xk9", PathRules::Posix,
                                 "007_HelloWorldpart1_3xk9.mp4"},
                    FileNameCase{"a 40-character caption keeps 24 after number and underscore", 1, FORTY, "v1",
                                 PathRules::Posix, "001_" + FORTY.substr(0, 24) + "_v1.mp4"},
                    FileNameCase{"30 emoji keep their first 24", 12, thirty_emoji(), "v2", PathRules::Posix,
                                 "012_" + thirty_emoji(24) + "_v2.mp4"},
                    FileNameCase{"entry 1000 has four digits", 1000, "cap", "v3", PathRules::Posix, "1000_cap_v3.mp4"},
                    FileNameCase{"entry 1000 leaves 23 code points of caption", 1000, FORTY, "v3", PathRules::Posix,
                                 "1000_" + FORTY.substr(0, 23) + "_v3.mp4"},
                    FileNameCase{"empty caption", 3, "", "vid", PathRules::Posix, "003__vid.mp4"},
                    FileNameCase{"caption of removed characters only", 3, " \\/:*?\"<>|\n\t", "vid", PathRules::Posix,
                                 "003__vid.mp4"},
                    FileNameCase{"slashes leave the video ID", 4, "c", "a/b\\c", PathRules::Posix, "004_c_abc.mp4"},
                    FileNameCase{"the ID keeps a colon on Posix", 4, "c", "a:b", PathRules::Posix, "004_c_a:b.mp4"},
                    FileNameCase{"Windows rules clean the ID", 4, "c", "a:b*c?d\"e<f>g|h.", PathRules::Windows,
                                 "004_c_abcdefgh.mp4"},
                    FileNameCase{"Windows rules drop control characters of the caption", 5,
                                 "a\rb\x01"
                                 "c",
                                 "v", PathRules::Windows, "005_abc_v.mp4"},
                    FileNameCase{"control characters and DEL leave the caption on Posix too", 5,
                                 "a\rb\x1b[2J\x7f\x07"
                                 "c",
                                 "v", PathRules::Posix, "005_ab[2Jc_v.mp4"},
                    FileNameCase{"control characters and DEL leave the ID", 5, "c",
                                 "v\x1b\r\x7f"
                                 "1",
                                 PathRules::Posix, "005_c_v1.mp4"},
                    FileNameCase{"a NUL never reaches a name", 6, std::string("a\0b", 3), std::string("x\0y", 3),
                                 PathRules::Posix, "006_ab_xy.mp4"},
                    FileNameCase{"invalid UTF-8 comes out as U+FFFD", 8, "ab\xff", "v", PathRules::Posix,
                                 "008_ab\xEF\xBF\xBD_v.mp4"},
                    FileNameCase{"a cut through a multi-byte text counts code points", 9, repeat("\xC3\xA9", 30), "v",
                                 PathRules::Posix, "009_" + repeat("\xC3\xA9", 24) + "_v.mp4"}),
    ombriva_test::named_cases(&FileNameCase::what));

TEST(ThreeDigitNumber, PadsToThreeDigitsAndNoMore)
{
    EXPECT_EQ(feedgrab::three_digit_number(1), "001");
    EXPECT_EQ(feedgrab::three_digit_number(42), "042");
    EXPECT_EQ(feedgrab::three_digit_number(999), "999");
    // Padding widens but does not cut: with only the last three digits kept, entries 1000 and 2000
    // would share a number.
    EXPECT_EQ(feedgrab::three_digit_number(1000), "1000");
}

TEST(CleanCaption, RemovesTheTwelveCharactersAndIsNotCut)
{
    // The twelve removed characters stand between thirteen letters, so one left behind shows up at
    // its place in the result.
    EXPECT_EQ(feedgrab::clean_caption("a b\\c/d:e*f?g\"h<i>j|k\nl\tm"), "abcdefghijklm");
    // All 80 characters come back: the shortening belongs to the file name, not to the cleaning.
    EXPECT_EQ(feedgrab::clean_caption(FORTY + FORTY), FORTY + FORTY);
    EXPECT_EQ(feedgrab::clean_caption(thirty_emoji()), thirty_emoji());
    // A carriage return is not one of the twelve and stays here, though the file name cases above
    // show it gone from the finished name.
    EXPECT_EQ(feedgrab::clean_caption("keeps\r.,;"), "keeps\r.,;");
}

// The name is JSON rather than text because the function takes the value as it is: null and 42
// give an empty folder name.
struct FolderCase {
    json name;
    std::string posix;
    std::string windows;
};

TEST(AuthorFolderName, FollowsThePlatformRules)
{
    // The dot names are judged after cleaning: "/..\" first loses its slashes, and the ".." that
    // remains gives an empty name. Windows rules also strip dots and blanks from the end, so "Star
    // ." becomes "Star" and "..." becomes empty, while Posix rules keep both. Of a terminal
    // sequence only the control bytes go; its printable rest stays.
    const std::vector<FolderCase> cases = {
        {"Alice", "Alice", "Alice"},
        {"a/b\\c", "abc", "abc"},
        {"", "", ""},
        {".", "", ""},
        {"..", "", ""},
        {"/..\\", "", ""},
        {nullptr, "", ""},
        {42, "", ""},
        {"C:x", "C:x", "Cx"},
        {"a|b", "a|b", "ab"},
        {"Star .", "Star .", "Star"},
        {"...", "...", ""},
        {"tab\there", "tabhere", "tabhere"},
        {"\n", "", ""},
        {"\r", "", ""},
        {"\x1b]0;title\x07\x1b[2J\x7f", "]0;title[2J", "]0;title[2J"},
        {"a\x1f\x01z", "az", "az"},
        {"<q*?\">", "<q*?\">", "q"},
        {std::string("x\0y", 3), "xy", "xy"},
        {"\xE5\xBF\xAB\xE6\x89\x8B", "\xE5\xBF\xAB\xE6\x89\x8B", "\xE5\xBF\xAB\xE6\x89\x8B"},
    };
    for (const FolderCase &c : cases) {
        EXPECT_EQ(feedgrab::author_folder_name(c.name, PathRules::Posix), c.posix) << c.name.dump();
        EXPECT_EQ(feedgrab::author_folder_name(c.name, PathRules::Windows), c.windows) << c.name.dump();
    }
}

TEST(CutCodePoints, CountsCodePointsNotBytes)
{
    // The "h" and the accented letter take three bytes, so a cut after two bytes would split the
    // second character.
    EXPECT_EQ(feedgrab::cut_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(feedgrab::cut_code_points(thirty_emoji(), 3), thirty_emoji(3));
    EXPECT_EQ(feedgrab::cut_code_points("short", 28), "short");
    EXPECT_EQ(feedgrab::cut_code_points("", 28), "");
    // A sequence cut off in the middle does not crash and is not passed on as broken UTF-8.
    EXPECT_EQ(feedgrab::cut_code_points("ab\xF0\x9F", 28), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(VideoFolder, IsAuthorFolderDirectlyInsideDownloads)
{
    const std::filesystem::path work = "/work/dir";
    struct Case {
        json name;
        PathRules rules;
        std::string expected;
    };
    // A name with nothing left after cleaning falls back to "unknown user", just as null does, so
    // that videos do not land in Downloads itself. "../.." loses its slash and becomes "....", an
    // ordinary folder name that no longer climbs out.
    const std::vector<Case> cases = {
        {"Bob", PathRules::Posix, "/work/dir/Downloads/Bob"},
        {nullptr, PathRules::Posix, "/work/dir/Downloads/unknown user"},
        {"", PathRules::Posix, "/work/dir/Downloads/unknown user"},
        {"../..", PathRules::Posix, "/work/dir/Downloads/...."},
        {"..", PathRules::Posix, "/work/dir/Downloads/unknown user"},
        {"C:x", PathRules::Windows, "/work/dir/Downloads/Cx"},
        {"a|b", PathRules::Windows, "/work/dir/Downloads/ab"},
        {" . ", PathRules::Windows, "/work/dir/Downloads/unknown user"},
        {"\n", PathRules::Posix, "/work/dir/Downloads/unknown user"},
        {"\r\x7f", PathRules::Posix, "/work/dir/Downloads/unknown user"},
    };
    for (const Case &c : cases) {
        const auto folder = feedgrab::video_folder(work, c.name, c.rules);
        // An assertion that stops the test, because the lines below dereference the optional.
        ASSERT_TRUE(folder.has_value()) << c.name.dump();
        // generic_string writes forward slashes on every platform, so one expected text serves
        // all.
        EXPECT_EQ(folder->generic_string(), c.expected) << c.name.dump();
        EXPECT_TRUE(feedgrab::directly_inside(work / "Downloads", *folder));
    }
    // The dot and the trailing slash of the working folder disappear from the result. "Bob" is the
    // same under either set of rules, so none are named.
    EXPECT_EQ(feedgrab::video_folder("/work/./dir/", "Bob")->generic_string(), "/work/dir/Downloads/Bob");
}

TEST(DirectlyInside, AcceptsOnlyDirectChildren)
{
    EXPECT_TRUE(feedgrab::directly_inside("/w/Downloads", "/w/Downloads/x"));
    EXPECT_TRUE(feedgrab::directly_inside("/w/Downloads", "/w/./Downloads//x"));
    // The dots count before the comparison: this path means /w/x, which a plain prefix check would
    // wrongly take for a child.
    EXPECT_FALSE(feedgrab::directly_inside("/w/Downloads", "/w/Downloads/../x"));
    // One level only: a folder inside an author's folder is refused as well.
    EXPECT_FALSE(feedgrab::directly_inside("/w/Downloads", "/w/Downloads/x/y"));
    // The folder is not its own child, and the spelling with a dot at the end makes no difference.
    EXPECT_FALSE(feedgrab::directly_inside("/w/Downloads", "/w/Downloads"));
    EXPECT_FALSE(feedgrab::directly_inside("/w/Downloads", "/w/Downloads/."));
    EXPECT_FALSE(feedgrab::directly_inside("/w/Downloads", "/elsewhere/x"));
}

} // namespace
