/*
 * Checks output templates in both directions: parsing a text and rendering an entry's fields into
 * folders and a file name, then judging whether a given file name could have come from the
 * template. Small helpers turn parse and render results into plain strings, so a test compares one
 * text and a refusal shows its reason. Two tables drive the parametrized tests: one holds the
 * default template against the direct folder and file name functions, the other lists texts that
 * parsing must refuse. Refusal happens at two stages, when the template's own text is wrong and
 * when an entry's fields make a bad name out of a good template. The days used by {date} are
 * checked last.
 */
#include "feedgrab/name_template.h"
#include "feedgrab/video_path.h"

#include "case_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

using feedgrab::NameFields;
using feedgrab::NameTemplate;
using feedgrab::PathRules;
using nlohmann::json;
using testing::HasSubstr;

namespace {

// For texts the test expects to be good; use mistake_of() for those that must be refused.
NameTemplate parsed(std::string_view text)
{
    auto result = NameTemplate::parse(text);
    if (const auto *why = std::get_if<std::string>(&result))
        ADD_FAILURE() << text << ": " << *why;
    // ADD_FAILURE() does not leave the function, so after a mistake std::get throws
    // std::bad_variant_access here and the test ends instead of going on without a template.
    return std::get<NameTemplate>(std::move(result));
}

std::string mistake_of(std::string_view text)
{
    auto result = NameTemplate::parse(text);
    const auto *why = std::get_if<std::string>(&result);
    return why != nullptr ? *why : std::string("(no mistake)");
}

// Likes and views get fixed small numbers and the timestamp stays empty; a test that cares about
// them sets them on the result. The author is JSON because it may be null.
NameFields fields(const json &author, long long num, const std::string &caption, const std::string &id)
{
    return NameFields{
        .author_name = author, .num = num, .caption = caption, .id = id, .timestamp_ms = {}, .likes = 1, .views = 2};
}

// The folders and the file name, joined by '/'; "refused: <why>" when the template refuses the entry.
std::string rendered(const NameTemplate &names, const NameFields &entry, PathRules rules = PathRules::Posix)
{
    // render() fills this with the reason when it gives no path; it is read in that case alone.
    std::string why;
    const std::optional<feedgrab::TemplatePath> path = names.render(entry, rules, why);
    if (!path)
        return "refused: " + why;
    // The separator is '/' under either set of rules, so expected texts can be written the same
    // way for both.
    std::string text;
    for (const std::string &folder : path->folders)
        text += folder + "/";
    return text + path->file_name;
}

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct DefaultCase {
    std::string what;
    json author;
    long long num;
    std::string caption;
    std::string id;
    PathRules rules;
};

class DefaultTemplate : public testing::TestWithParam<DefaultCase> {};

// Every name the default template gives is the one every run gave before templates, byte for byte.
TEST_P(DefaultTemplate, GivesTheNamesOfEveryEarlierRun)
{
    const DefaultCase &c = GetParam();
    // The empty first argument leaves the folder without a root, so that it can be compared with
    // the rendered path, which has none either.
    const std::optional<std::filesystem::path> folder = feedgrab::video_folder("", c.author, c.rules);
    ASSERT_TRUE(folder);
    // The expected path comes from the folder and file name functions, not from a text written
    // here, so a change to those functions that the template does not follow shows up as a
    // difference.
    const std::string before =
        feedgrab::utf8_text(*folder / feedgrab::utf8_path(feedgrab::video_file_name(c.num, c.caption, c.id, c.rules)));
    EXPECT_EQ(rendered(NameTemplate::standard(), fields(c.author, c.num, c.caption, c.id), c.rules), before);
}

// 26 small letters and 14 capitals, 40 in all, longer than the cut of 28. Each is one byte, so
// substr() counts the same as code points.
const std::string FORTY = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";

// The long captions meet the cut at 28 code points: "001_" leaves 24 for the caption, "1000_" only
// 23. The emoji take four bytes each, so a cut counted in bytes would give another name. The ID
// "v\x01" "1" is split in two literals because a hex escape swallows every hex digit after it, and
// "\x011" would be a single escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultTemplate,
    testing::Values(DefaultCase{"blanks and a colon", "Ann Lee", 7, "Hello World: part 1", "3xk9", PathRules::Posix},
                    DefaultCase{"a long caption", "Ann", 1, FORTY, "v1", PathRules::Posix},
                    DefaultCase{"entry 1000 with a long caption", "Ann", 1000, FORTY, "v3", PathRules::Posix},
                    DefaultCase{"thirty emoji", "Ann", 12, repeat("\xF0\x9F\x98\x80", 30), "v2", PathRules::Posix},
                    DefaultCase{"a caption that tries to be a path", "Ann", 2, "../../../etc/passwd", "v",
                                PathRules::Posix},
                    DefaultCase{"an author of dots", "..", 3, "c", "v", PathRules::Posix},
                    DefaultCase{"an author that is null", nullptr, 3, "c", "v", PathRules::Posix},
                    DefaultCase{"an author with slashes", "a/../b\\c", 3, "c", "v", PathRules::Posix},
                    DefaultCase{"control characters", "A\x1b[2Jn", 5, "a\rb\x7f",
                                "v\x01"
                                "1",
                                PathRules::Posix},
                    DefaultCase{"invalid UTF-8", "A\xff", 8, "ab\xff", "v\xfe", PathRules::Posix},
                    DefaultCase{"Windows rules", "Ann: Lee.", 4, "c", "a:b*c?d\"e<f>g|h.", PathRules::Windows},
                    DefaultCase{"an empty caption", "Ann", 3, "", "vid", PathRules::Posix}),
    ombriva_test::named_cases(&DefaultCase::what));

struct MistakeCase {
    std::string what;
    std::string text;
    std::string mistake; // a part of it
};

class TemplateMistake : public testing::TestWithParam<MistakeCase> {};

// A part of the message is enough, so its other words may change without touching the table.
TEST_P(TemplateMistake, IsRefusedWithWhy)
{
    EXPECT_THAT(mistake_of(GetParam().text), HasSubstr(GetParam().mistake));
}

// Each text has one thing wrong. Field names are matched by case, as {ID} shows, but the ending of
// a temporary file is refused in capitals too, as ".PART" shows. The last text has 1025 bytes, one
// more than the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateMistake,
    testing::Values(MistakeCase{"empty", "", "empty"}, MistakeCase{"absolute", "/tmp/{id}.mp4", "absolute"},
                    MistakeCase{"a dot-dot folder", "{author}/../{id}.mp4", "'..' folder"},
                    MistakeCase{"a dot-dot first", "../{id}.mp4", "'..' folder"},
                    MistakeCase{"a dot folder", "./{id}.mp4", "'.' folder"},
                    MistakeCase{"a file of dot-dot", "{author}/..", "'..' folder"},
                    MistakeCase{"two slashes", "a//{id}.mp4", "'//'"},
                    MistakeCase{"a slash at the end", "{author}/", "names no file"},
                    MistakeCase{"an unknown field", "{author}/{title}.mp4", "{title} is no field"},
                    MistakeCase{"a field of the wrong case", "{ID}.mp4", "{ID} is no field"},
                    MistakeCase{"a brace left open", "{id.mp4", "no '}' closes"},
                    MistakeCase{"a brace that closes nothing", "id}.mp4", "closes no field"},
                    MistakeCase{"the number in a folder", "{num}/{id}.mp4", "{num} may stand only in the file's name"},
                    MistakeCase{"the caption in a folder", "{author}/{caption}/{id}.mp4",
                                "{caption} may stand only in the file's name"},
                    MistakeCase{"a backslash", "a\\{id}.mp4", "'\\'"}, MistakeCase{"a drive", "C:{id}.mp4", "':'"},
                    MistakeCase{"a star", "{id}*.mp4", "'*'"},
                    MistakeCase{"a line feed", "{id}\n.mp4", "control character"},
                    MistakeCase{"a temporary name", "{author}/{id}.PART", "'.part'"},
                    MistakeCase{"a note's name", "{author}/{id}.resume.part.json", "'.part.json'"},
                    MistakeCase{"not UTF-8", "{id}\xff.mp4", "not UTF-8"},
                    MistakeCase{"too long", std::string(1025, 'a'), "longer than 1024 bytes"}),
    ombriva_test::named_cases(&MistakeCase::what));

TEST(NameTemplate, FieldsFillTheTemplateAndBracesMayBeDoubled)
{
    NameFields entry = fields("Ann Lee", 7, "Hello World", "3xk9");
    entry.timestamp_ms = 1700000000000; // 2023-11-14T22:13:20Z
    // Counts may be text or numbers: the text goes into the name without quotes, and 345 as its
    // digits.
    entry.likes = "1.2w";
    entry.views = 345;
    EXPECT_EQ(rendered(parsed("{author}/{date}/{num}_{id}_{likes}_{views}.mp4"), entry),
              "Ann Lee/2023-11-14/007_3xk9_1.2w_345.mp4");
    // The first two braces give '{', the third opens the field, the next '}' closes it and the
    // last two give '}'.
    EXPECT_EQ(rendered(parsed("{{{id}}}.mp4"), entry), "{3xk9}.mp4");
    // No ending is added: a template without ".mp4" gives a name without it.
    EXPECT_EQ(rendered(parsed("{id}"), entry), "3xk9");
    // Without a timestamp the {date} field still fills its folder, with a fixed text, and the
    // entry is not refused.
    entry.timestamp_ms.reset();
    EXPECT_EQ(rendered(parsed("{date}/{id}.mp4"), entry), "unknown date/3xk9.mp4");
    // The ID counts wherever it stands, in a folder as well as in the file's name; a date and a
    // caption do not make up for it.
    EXPECT_TRUE(parsed("{author}/{date}/{num}_{id}.mp4").names_id());
    EXPECT_TRUE(parsed("{id}/video.mp4").names_id());
    EXPECT_FALSE(parsed("{author}/{date}_{caption}.mp4").names_id());
}

// No field of an entry can make a separator, a '..' folder or a name past what file systems take: such an entry
// is refused, and the others still fit.
TEST(NameTemplate, NoFieldMakesAPathOfItsOwn)
{
    // Slashes are dropped and dots stay: "../.." becomes "....", an ordinary name, and "../x"
    // becomes "..x". The array is written as JSON first, ["/",".."], and loses its slash and
    // quotes, which leaves "[,..]".
    NameFields entry = fields("../..", 1, "../../etc/passwd", "../x");
    entry.likes = "../../y";
    entry.views = json::array({"/", ".."});
    EXPECT_EQ(rendered(parsed("{author}/{caption}_{id}_{likes}_{views}.mp4"), entry),
              "..../....etcpasswd_..x_....y_[,..].mp4");
    // Both kinds of slash go, also under the Posix rules.
    EXPECT_EQ(rendered(parsed("{author}/{caption}.mp4"), fields("a/b", 1, "x/y\\z", "v")), "ab/xyz.mp4");
    // A field that is all there is of a name may still be a dot or two.
    EXPECT_THAT(rendered(parsed("{id}/{num}.mp4"), fields("Ann", 1, "c", "..")), HasSubstr("refused: "));
    EXPECT_THAT(rendered(parsed("{id}"), fields("Ann", 1, "c", ".")), HasSubstr("refused: "));
    // The author is not cut to fit: 300 bytes in one folder name are past 255, and the entry is
    // refused.
    EXPECT_THAT(rendered(parsed("{author}/{num}.mp4"), fields(std::string(300, 'a'), 1, "c", "v")),
                HasSubstr("refused: the output template gives a name longer than 255 bytes"));
    // The template's text is fine here, so parsing cannot refuse it; the ending is looked at again
    // once the caption is filled in.
    EXPECT_THAT(rendered(parsed("{caption}"), fields("Ann", 1, "x.part", "v")), HasSubstr("refused: "));
    // A kept part's note goes with the sweep once its part is gone.
    EXPECT_THAT(rendered(parsed("{caption}"), fields("Ann", 1, "x.resume.part.json", "v")), HasSubstr("refused: "));
    // The same caption is accepted when ".mp4" follows it, since only the end of the whole name
    // matters.
    EXPECT_EQ(rendered(parsed("{caption}.mp4"), fields("Ann", 1, "x.part", "v")), "x.part.mp4");
    // Counts are cut: the service's text is no name.
    EXPECT_EQ(rendered(parsed("{likes}"),
                       [] {
                           // The lambda is called on the spot, to hand over an entry that differs
                           // from fields() in one count.
                           NameFields long_count = fields("Ann", 1, "c", "v");
                           long_count.likes = std::string(100, '9');
                           return long_count;
                       }()),
              std::string(32, '9'));
}

// The text of a name up to its caption is cut as names always were, wherever the caption stands.
TEST(NameTemplate, TheTextUpToTheCaptionIsCutTo28CodePoints)
{
    const NameFields entry = fields("Ann", 1, FORTY, "v");
    EXPECT_EQ(rendered(parsed("{caption}.mp4"), entry), FORTY.substr(0, 28) + ".mp4");
    // "v-" uses 2 of the 28 code points and leaves 26 for the caption. The text after the caption
    // is not part of the cut.
    EXPECT_EQ(rendered(parsed("{id}-{caption}-{id}.mp4"), entry), "v-" + FORTY.substr(0, 26) + "-v.mp4");
}

// A video saved in an earlier run is found whatever its number, caption or counts were then, but never one of
// another ID, date or author.
TEST(NameTemplate, MayNameTheSameVideoOfAnEarlierRun)
{
    // The number 5 and this caption appear in none of the names below, so a match cannot come from
    // them.
    NameFields entry = fields("Ann", 5, "new caption", "p1");
    entry.timestamp_ms = 0;
    const NameTemplate standard = NameTemplate::standard();
    EXPECT_TRUE(standard.may_name("001_captionofp1_p1.mp4", entry, PathRules::Posix));
    // The part up to the caption may be any text, even one without the number's '_', because the
    // cut may have shortened it. It may not be empty, as the next check shows.
    EXPECT_TRUE(standard.may_name("x_p1.mp4", entry, PathRules::Posix));
    EXPECT_FALSE(standard.may_name("_p1.mp4", entry, PathRules::Posix));
    // The ID has to match whole: "p12" begins with "p1" but is another video. Nothing may follow
    // the ending either.
    EXPECT_FALSE(standard.may_name("001_c_p12.mp4", entry, PathRules::Posix));
    EXPECT_FALSE(standard.may_name("001_c_xp1.mp4x", entry, PathRules::Posix));
    // Only the file's name is passed in, without the author's folder. The date has to be the
    // entry's own, timestamp 0 giving 1970-01-01, while number 002 and likes 99 are free to differ
    // from the entry's 5 and 1.
    const NameTemplate dated = parsed("{author}/{date}_{num}_{id}_{likes}.mp4");
    EXPECT_TRUE(dated.may_name("1970-01-01_002_p1_99.mp4", entry, PathRules::Posix));
    EXPECT_FALSE(dated.may_name("1970-01-02_002_p1_99.mp4", entry, PathRules::Posix));
    EXPECT_FALSE(dated.may_name("1970-01-01_002_p2_99.mp4", entry, PathRules::Posix));
    const NameTemplate bare = parsed("{id}");
    EXPECT_TRUE(bare.may_name("p1", entry, PathRules::Posix));
    EXPECT_FALSE(bare.may_name("p1.mp4", entry, PathRules::Posix));
}

// What the sweep of a folder takes for a video's temporary file: a name the template gives some entry.
TEST(NameTemplate, MayNameAnyEntrysVideo)
{
    // No entry is given, so every field may hold any text, even none: "__.mp4" has just the
    // template's own characters. "notes.mp4" lacks the two underscores and "a_b_c.zip" the ending.
    const NameTemplate dated = parsed("{author}/{date}_{num}_{id}.mp4");
    EXPECT_TRUE(dated.may_name_any("2023-11-14_001_p1.mp4"));
    EXPECT_TRUE(dated.may_name_any("__.mp4"));
    EXPECT_FALSE(dated.may_name_any("notes.mp4"));
    EXPECT_FALSE(dated.may_name_any("a_b_c.zip"));
    EXPECT_TRUE(NameTemplate::standard().may_name_any("001_c_p1.mp4"));
    EXPECT_FALSE(NameTemplate::standard().may_name_any("download.zip"));
    // The cut before the caption may take some of the text before it.
    const NameTemplate long_text = parsed("a text of the template longer than the cut {caption}_{id}.mp4");
    // The first 28 code points end within "longer", so the rest of the template's text and the
    // caption are lost. A match that asked for the whole text before {caption} would not know this
    // name again.
    const std::string name = rendered(long_text, fields("Ann", 1, "c", "p1"));
    EXPECT_EQ(name, "a text of the template longe_p1.mp4");
    EXPECT_TRUE(long_text.may_name_any(name));
    EXPECT_TRUE(long_text.may_name(name, fields("Ann", 1, "c", "p1"), PathRules::Posix));
}

TEST(UtcDate, IsTheDayOfTheTimestampInUtc)
{
    EXPECT_EQ(feedgrab::utc_date(0), "1970-01-01");
    // A day has 86400000 milliseconds, so this is the last one of the first day and the next line
    // begins the second.
    EXPECT_EQ(feedgrab::utc_date(86399999), "1970-01-01");
    EXPECT_EQ(feedgrab::utc_date(86400000), "1970-01-02");
    // 2000 is a leap year although it ends a century, since 400 divides it.
    EXPECT_EQ(feedgrab::utc_date(951782400000), "2000-02-29");
    // The last millisecond of the year 9999. One more would need a year of five digits and gives
    // the fixed text instead, as do times before 1970 and a missing timestamp.
    EXPECT_EQ(feedgrab::utc_date(253402300799999), "9999-12-31");
    EXPECT_EQ(feedgrab::utc_date(253402300800000), "unknown date");
    EXPECT_EQ(feedgrab::utc_date(-1), "unknown date");
    EXPECT_EQ(feedgrab::utc_date(std::nullopt), "unknown date");
}

} // namespace
