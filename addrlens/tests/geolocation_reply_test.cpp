/*
 * Checks the reading and formatting of geolocation replies on literal bodies, with no network.
 * Parameterised suites cover number formatting, unusable bodies and the nesting limit, while
 * single tests cover how strings, nulls, duplicates and nested values come out. Many checks
 * address values and json_values by position and so depend on the order of RESULT_LINES: 0 is
 * query, 3 city, 4 zip, 5 lat, 6 lon and 8 isp. A change of that order breaks them even when the
 * reading still works.
 */
#include "addrlens/geolocation_reply.h"
#include "case_names.h"
#include "jsonread/bounded_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using testing::ElementsAre;
using testing::HasSubstr;

namespace addrlens {
namespace {

// reply_text is the number as the service would write it, and it also supplies the name of the
// case.
struct NumberCase {
    std::string reply_text;
    std::string shown;
};

void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.reply_text << " -> " << c.shown;
}

class NumberFormatting : public testing::TestWithParam<NumberCase> {};

// format_number is called directly, so a failure here concerns the formatting and not the JSON
// reader.
TEST_P(NumberFormatting, ShowsTheReplysNumberAsExpected)
{
    EXPECT_EQ(format_number(GetParam().reply_text), GetParam().shown);
}

// Several cases sit on the edges of format_double's rule: exponent 15 still gives fixed notation
// and 16 does not, -4 gives 0.0001 and -5 gives 1e-05. The minus sign survives on -0.0 but not on
// the integer -0. 5e-324 and 1.7976931348623157e+308 are the smallest and largest positive
// doubles.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberFormatting,
    testing::Values(
        // integers keep their digits, however many
        NumberCase{"0", "0"}, NumberCase{"42", "42"}, NumberCase{"-42", "-42"}, NumberCase{"-0", "0"},
        NumberCase{"9223372036854775807", "9223372036854775807"},
        NumberCase{"18446744073709551616", "18446744073709551616"},
        NumberCase{"123456789012345678901234567890", "123456789012345678901234567890"},
        NumberCase{"-123456789012345678901234567890", "-123456789012345678901234567890"},
        // fractions are shown unrounded, in their shortest form
        NumberCase{"37.38605", "37.38605"}, NumberCase{"-122.08385", "-122.08385"}, NumberCase{"0.1", "0.1"},
        NumberCase{"2.50", "2.5"}, NumberCase{"0.30000000000000004", "0.30000000000000004"},
        NumberCase{"0.1000000000000000055511151231257827", "0.1"},
        // whole doubles get ".0"
        NumberCase{"100.0", "100.0"}, NumberCase{"100.000", "100.0"}, NumberCase{"-0.0", "-0.0"},
        NumberCase{"1e2", "100.0"}, NumberCase{"1E2", "100.0"}, NumberCase{"1e+2", "100.0"},
        NumberCase{"1e15", "1000000000000000.0"},
        // beyond 1e16 and below 1e-4 the exponent form is used
        NumberCase{"1e16", "1e+16"}, NumberCase{"1e300", "1e+300"}, NumberCase{"1.5e-7", "1.5e-07"},
        NumberCase{"0.0001", "0.0001"}, NumberCase{"0.00001", "1e-05"},
        NumberCase{"12345678901234567890.0", "1.2345678901234567e+19"}, NumberCase{"5e-324", "5e-324"},
        NumberCase{"1.7976931348623157e308", "1.7976931348623157e+308"}),
    ombriva_test::named_cases(&NumberCase::reply_text));

// format_number returns a text too large for a double unchanged and so passes no infinity on;
// format_double has to be called directly here.
TEST(FormatDouble, NonFiniteValuesAreNamed)
{
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "-inf");
}

// The members come in another order than RESULT_LINES, and status, countryCode and region are not
// among its members. region in particular must not be taken for regionName.
TEST(ReadGeolocation, AFullReplyGivesTheTenValuesInOrder)
{
    const GeolocationReading reading = read_geolocation(R"({
        "status": "success", "country": "United States", "countryCode": "US", "region": "CA",
        "regionName": "California", "city": "Mountain View", "zip": "94043", "lat": 37.38605,
        "lon": -122.08385, "timezone": "America/Los_Angeles", "isp": "Example Networks",
        "org": "Example Public Resolver", "query": "192.0.2.10"})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_THAT(reading.values,
                ElementsAre("192.0.2.10", "United States", "California", "Mountain View", "94043", "37.38605",
                            "-122.08385", "America/Los_Angeles", "Example Networks", "Example Public Resolver"));
}

// city comes after a null and is still read, so a null does not stop the members behind it.
TEST(ReadGeolocation, MissingAndNullMembersAreNone)
{
    const GeolocationReading reading = read_geolocation(R"({"query": null, "city": "Oslo"})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_THAT(reading.values,
                ElementsAre("None", "None", "None", "Oslo", "None", "None", "None", "None", "None", "None"));
}

// -0 is an integer and loses its sign, 100.0 keeps its .0, and 1e300 gets the plus sign of the
// exponent form.
TEST(ReadGeolocation, NumbersKeepTheReplysDigits)
{
    const GeolocationReading reading = read_geolocation(
        R"({"zip": 123456789012345678901234567890, "lat": 100.0, "lon": -0, "query": 7, "city": 1e300})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[0], "7");
    EXPECT_EQ(reading.values[3], "1e+300");
    EXPECT_EQ(reading.values[4], "123456789012345678901234567890");
    EXPECT_EQ(reading.values[5], "100.0");
    EXPECT_EQ(reading.values[6], "0");
}

// Valid JSON whatever a double holds: such a number fails nothing, shown or not.
TEST(ReadGeolocation, NumbersPastWhatADoubleHoldsKeepTheirDigitsAndFailNothing)
{
    // A minus sign and 400 digits still make an integer, so the text passes unchanged. 1e400 and
    // -2.5E+99999 are out of range for from_chars, which makes format_number return the reply's
    // own spelling, capital E and plus sign included. The numbers under extra are not shown but
    // must not make the parse fail.
    const std::string digits400 = "-" + std::string(400, '8');
    const GeolocationReading reading = read_geolocation(R"({"lat": 1e400, "lon": -2.5E+99999, "zip": )" + digits400 +
                                                        R"(, "extra": [1e999, {"deep": 1e-99999}], "query": 1.50})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[4], digits400);
    EXPECT_EQ(reading.values[5], "1e400");
    EXPECT_EQ(reading.values[6], "-2.5E+99999");
    EXPECT_EQ(reading.values[0], "1.5");
    EXPECT_EQ(reading.json_values[4], digits400);
    EXPECT_EQ(reading.json_values[5], "1e400");
    // The display text above drops the trailing zero; the JSON text does not.
    EXPECT_EQ(reading.json_values[0], "1.50");
}

TEST(ReadGeolocation, OnlyTopLevelMembersCountAndTheLastDuplicateWins)
{
    const GeolocationReading reading = read_geolocation(
        R"({"extra": {"lat": 1, "zip": "nested"}, "list": [2, 3], "lat": 5, "lat": 6.5, "zip": "0150"})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[4], "0150");
    EXPECT_EQ(reading.values[5], "6.5");
}

// The body is a raw string, so its escapes reach the JSON reader and are decoded there, while
// those in the expected text are C++ escapes. The tags stay as they are, and an empty zip stays
// empty instead of becoming None.
TEST(ReadGeolocation, TextIsShownUnchanged)
{
    const GeolocationReading reading = read_geolocation(R"({"city": "S\u00e3o Paulo <b>x</b>\n", "zip": ""})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[3], "S\u00e3o Paulo <b>x</b>\n");
    EXPECT_EQ(reading.values[4], "");
}

TEST(ReadGeolocation, ATextThatIsNoUtf8ShowsTheReplacementCharacterForItsBadPartsOnly)
{
    // There are two kinds of bad text here: 0xFF is a byte UTF-8 does not use, and the escape
    // ud83d is the first half of a surrogate pair without its second. Each becomes one U+FFFD, the
    // letters around it stay, and the reading still succeeds.
    const GeolocationReading reading =
        read_geolocation("{\"city\": \"Oslo\xff\", \"isp\": \"Net\\ud83d\", \"zip\": \"0150\"}");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[3], "Oslo\uFFFD");
    EXPECT_EQ(reading.values[8], "Net\uFFFD");
    EXPECT_EQ(reading.values[4], "0150");
}

// The object's members come out sorted by name, n before name, because nlohmann::json keeps them
// in a sorted map by default.
TEST(ReadGeolocation, OtherValuesAreShownAsTheirJson)
{
    const GeolocationReading reading = read_geolocation(R"({"query": true, "country": false,
        "city": {"name": "Rome", "n": 1.50}, "isp": [1, "a", null]})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.values[0], "true");
    EXPECT_EQ(reading.values[1], "false");
    EXPECT_EQ(reading.values[3], R"({"n":1.50,"name":"Rome"})") << "a number keeps the reply's digits";
    EXPECT_EQ(reading.values[8], R"([1,"a",null])");
}

// error_part need only occur somewhere in the error, so the rest of the parser's message may vary.
// not_json must match exactly; cases whose body is valid JSON leave it out, which makes it an
// empty string.
struct BadReplyCase {
    const char *name;
    std::string body;
    std::string error_part;
    std::string not_json; // what came instead of JSON, for the command line
};

// The name alone is printed, since some bodies hold bytes that do not print.
void PrintTo(const BadReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadReply : public testing::TestWithParam<BadReplyCase> {};

TEST_P(BadReply, IsAFailureWithADescription)
{
    const GeolocationReading reading = read_geolocation(GetParam().body);
    EXPECT_FALSE(reading.ok());
    EXPECT_THAT(reading.error, HasSubstr(GetParam().error_part));
    EXPECT_EQ(reading.not_json, GetParam().not_json);
}

// The first byte that is no blank decides the wording. So a complete object with text after it,
// and a string with a raw control character, count as JSON that is cut off or malformed, just like
// the unclosed object. 1e400 is valid JSON although no double holds it, and fails only for not
// being an object.
INSTANTIATE_TEST_SUITE_P(Bodies, BadReply,
                         testing::Values(BadReplyCase{"Empty", "", "parse error",
                                                      "the geolocation service answered with an empty reply, not JSON"},
                                         BadReplyCase{"Html", "<html>busy</html>", "parse error",
                                                      "the geolocation service answered with HTML, not JSON"},
                                         BadReplyCase{"HtmlAfterAByteOrderMark", "\xEF\xBB\xBF\r\n<!DOCTYPE html>",
                                                      "parse error",
                                                      "the geolocation service answered with HTML, not JSON"},
                                         BadReplyCase{"PlainText", "rate limited", "parse error",
                                                      "the geolocation service answered with text that is not JSON"},
                                         BadReplyCase{"Unclosed", R"({"city": "Oslo")", "parse error",
                                                      "the geolocation service answered with JSON that is cut off or "
                                                      "malformed"},
                                         BadReplyCase{"TrailingText", R"({"city": "Oslo"} trailing)", "parse error",
                                                      "the geolocation service answered with JSON that is cut off or "
                                                      "malformed"},
                                         BadReplyCase{"ControlCharacter", "{\"city\": \"\x01\"}", "parse error",
                                                      "the geolocation service answered with JSON that is cut off or "
                                                      "malformed"},
                                         BadReplyCase{"HugeNumber", "1e400", NOT_AN_OBJECT_ERROR},
                                         BadReplyCase{"Array", R"([{"city": "Oslo"}])", NOT_AN_OBJECT_ERROR},
                                         BadReplyCase{"String", R"("text")", NOT_AN_OBJECT_ERROR},
                                         BadReplyCase{"Number", "42", NOT_AN_OBJECT_ERROR},
                                         BadReplyCase{"Null", "null", NOT_AN_OBJECT_ERROR}),
                         ombriva_test::named_cases(&BadReplyCase::name));

// With brackets and 3 levels this gives [[[]]]. With the object form the innermost member has no
// value, so that text is not valid JSON; its case still expects TOO_DEEP_ERROR, because the limit
// is passed long before the reader gets that far.
std::string nested(const std::string &open, const std::string &close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

// The object around the nested arrays takes one level itself, so MAX_NESTING - 1 arrays just fit
// and MAX_NESTING are one too many.
struct DepthCase {
    const char *name;
    std::string body;
    bool refused;
};

// A body can exceed 200000 characters, so only the name is printed.
void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

class Nesting : public testing::TestWithParam<DepthCase> {};

// A body is refused even when the nesting sits in a member that no result line shows.
TEST_P(Nesting, DeeperThanTheLimitIsRefusedBeforeAnythingWalksIt)
{
    const GeolocationReading reading = read_geolocation(GetParam().body);
    if (GetParam().refused) {
        EXPECT_EQ(reading.error, jsonread::TOO_DEEP_ERROR);
        // Too much depth does not mean that the body is not JSON, so nothing is said about what
        // came instead.
        EXPECT_EQ(reading.not_json, "");
    } else {
        ASSERT_TRUE(reading.ok()) << reading.error;
        // city holds the arrays, and their JSON text begins with a bracket, so the accepted value
        // was really written out.
        EXPECT_EQ(reading.values[3].front(), '[');
    }
}

// The top-level object is level 1.
INSTANTIATE_TEST_SUITE_P(
    Depths, Nesting,
    testing::Values(DepthCase{"ArraysInAShownMember100000Deep", R"({"city":)" + nested("[", "]", 100000) + "}", true},
                    DepthCase{"ObjectsInAShownMember100000Deep", R"({"city":)" + nested(R"({"a":)", "}", 100000) + "}",
                              true},
                    DepthCase{"InAnUnusedMember100000Deep", R"({"extra":)" + nested("[", "]", 100000) + "}", true},
                    DepthCase{"UnclosedArrays100000Deep", R"({"city":)" + std::string(100000, '['), true},
                    DepthCase{"AtTheLimit", R"({"city":)" + nested("[", "]", jsonread::MAX_NESTING - 1) + "}", false},
                    DepthCase{"OneOverTheLimit", R"({"city":)" + nested("[", "]", jsonread::MAX_NESTING) + "}", true}),
    [](const auto &info) { return std::string(info.param.name); });

// An explicit null and a missing member look alike here: country and org both give null. In city
// the escaped letter comes out as the letter itself, while the quotation marks are escaped again.
TEST(ReadGeolocation, JsonValuesKeepTheReplysNumbersAndTextsAndNullForMissing)
{
    const GeolocationReading reading = read_geolocation(R"({"query": "1.2.3.4", "country": null,
        "city": "Z\u00fcrich \"x\"", "zip": 123456789012345678901234567890, "lat": 37.38605, "lon": 100.0,
        "timezone": 7, "isp": [1, {"a": true}]})");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_THAT(reading.json_values,
                ElementsAre(R"("1.2.3.4")", "null", "null", "\"Z\u00fcrich \\\"x\\\"\"",
                            "123456789012345678901234567890", "37.38605", "100.0", "7", R"([1,{"a":true}])", "null"));
}

// The blank before the colon is the end of the label, not something result_line adds.
TEST(ResultLine, IsLabelColonValueAndLineFeed)
{
    EXPECT_EQ(result_line(RESULT_LINES[4], "None"), " => Zip-code : None\n");
    EXPECT_EQ(result_line(RESULT_LINES[0], "1.2.3.4"), " => My IP : 1.2.3.4\n");
}

TEST(ResultLines, LabelsBeginAndEndWithOneBlank)
{
    for (const ResultLine &line : RESULT_LINES) {
        const std::string label = line.label;
        // From three characters on, label[1] and label[size - 2] are neither the first nor the
        // last character; a shorter label ends the test here.
        ASSERT_GE(label.size(), 3u);
        EXPECT_EQ(label.front(), ' ') << label;
        EXPECT_EQ(label.back(), ' ') << label;
        EXPECT_NE(label[1], ' ') << label;
        EXPECT_NE(label[label.size() - 2], ' ') << label;
    }
}

// The apostrophe inside the description is not escaped, although the line puts single quotes
// around it.
TEST(FailureLine, NamesTheDescription)
{
    EXPECT_EQ(failure_line("Couldn't connect to server"), "[bold red]An 'Couldn't connect to server' error occurred\n");
}

} // namespace
} // namespace addrlens
