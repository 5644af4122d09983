#include "jsonread/bounded_json.h"

#include "case_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using jsonread::read;
using jsonread::Reading;
using nlohmann::json;
using testing::StartsWith;

namespace {

// The innermost array is empty, so the depth is exactly levels: nested(2) is "[[]]".
std::string nested(int levels)
{
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

TEST(BoundedJson, ReadsWhatTheJsonReaderReads)
{
    // Among the bodies are a top-level scalar, a repeated name and the two ends of the 64-bit
    // range, which must stay ordinary numbers.
    for (const std::string body : {R"({"a":[1,-2,0.5,"x\"]",{"b":null}],"c":true})", R"([])", R"("text")", "-0", "  7 ",
                                   R"({"a":1,"a":2})", "18446744073709551615", "-9223372036854775808"}) {
        SCOPED_TRACE(body);
        const Reading reading = read(body);
        ASSERT_TRUE(reading.ok()) << reading.error;
        EXPECT_EQ(reading.value, json::parse(body));
    }
}

TEST(BoundedJson, KeepsTheReadersOwnMessages)
{
    // The last two bodies hold a number-like 1e400 in broken JSON. They must fail with the syntax
    // error, not with a range error, and not pass as raw numbers.
    for (const std::string body : {"", "<html>busy</html>", R"({"a":1)", R"({"a":1} x)", "{\"a\":\"\x01\"}", "01", "1.",
                                   "[1e400 x]", R"(["1e400)"}) {
        SCOPED_TRACE(body);
        const Reading reading = read(body);
        EXPECT_FALSE(reading.ok());
        EXPECT_THAT(reading.error, StartsWith("[json.exception.parse_error.101]"));
        EXPECT_TRUE(reading.value.is_null());
    }
}

TEST(BoundedJson, RefusesNestingPastTheBoundBeforeBuildingAnything)
{
    // 128 levels is the last accepted depth. In the next line the object counts as one level, so 1
    // + 127 reaches the same bound.
    EXPECT_TRUE(read(nested(128)).ok());
    EXPECT_TRUE(read(R"({"a":)" + nested(127) + "}").ok());
    for (const std::string &body :
         {nested(129), R"({"a":)" + nested(128) + "}", nested(100000), std::string(100000, '{'),
          // Brackets in a text do not count; those after it do.
          R"(["[[[[", )" + nested(128) + "]"}) {
        const Reading reading = read(body);
        // A run of 100000 opening braces is also bad syntax, yet the nesting message is the one
        // expected: the bound is met before the parser sees the body.
        EXPECT_EQ(reading.error, "the reply nests deeper than 128 levels");
        EXPECT_TRUE(reading.value.is_null());
    }
    // The escaped quote does not end the text, so the 200 brackets before it and the seven after
    // it stay uncounted. The depth is the outer array plus 127, which is 128.
    EXPECT_TRUE(read(R"([")" + std::string(200, '[') + R"(\"[[[[[[[",)" + nested(127) + "]").ok());
}

// One number as written in the body, and whether the tree should hold it as a raw number or as the
// parser's own value.
struct NumberCase {
    std::string text;
    bool raw; // kept as its text
};

class NumberReading : public testing::TestWithParam<NumberCase> {};

// Wherever it stands and whatever else the body holds.
TEST_P(NumberReading, KeepsTheTextOfANumberPastADoubleOnly)
{
    const std::string &number = GetParam().text;
    // The number stands as a member's value, as an array's first element and inside a nested
    // object. The text "s" holds look-alikes around an escaped quote, and must come through
    // unchanged.
    const std::string body = R"({"s":"1e400 \" 2e400","n":)" + number + R"(,"list":[)" + number + R"(,1.5,{"x":)" +
                             number + "}],\"after\":3}";
    const Reading reading = read(body);
    ASSERT_TRUE(reading.ok()) << reading.error;
    const json &value = reading.value;
    EXPECT_EQ(value["s"], "1e400 \" 2e400");
    EXPECT_EQ(value["after"], 3);
    EXPECT_EQ(value["list"][1], 1.5);
    // The three places are checked alike, since the reading of a number must not depend on what
    // surrounds it.
    for (const json *found : {&value["n"], &value["list"][0], &value["list"][2]["x"]}) {
        EXPECT_EQ(jsonread::is_raw_number(*found), GetParam().raw) << found->dump();
        if (GetParam().raw)
            EXPECT_EQ(jsonread::raw_number_text(*found), number);
        else
            EXPECT_EQ(*found, json::parse(number));
    }
}

// The pairs sit on both sides of each limit: 18446744073709551615 fits 64 unsigned bits and one
// more does not, while 1.7976931348623157e308 fits a double and 1.8e308 does not. A large exponent
// alone decides nothing, as 0e99999 is zero. Case names take the first 30 characters, which keeps
// the 400-digit numbers short.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberReading,
                         testing::Values(NumberCase{"1e400", true}, NumberCase{"-1E+400", true},
                                         NumberCase{"1.8e308", true}, NumberCase{"12e99999999999999999999", true},
                                         NumberCase{std::string(400, '9'), true},
                                         NumberCase{std::string("-").append(400, '1'), true},
                                         NumberCase{"18446744073709551616", true},
                                         NumberCase{"-9223372036854775809", true},
                                         // a double's range, or too small to be anything but zero
                                         NumberCase{"1.7976931348623157e308", false}, NumberCase{"1e-400", false},
                                         NumberCase{"0.0000001e-99999", false}, NumberCase{"0e99999", false},
                                         NumberCase{"18446744073709551615", false}, NumberCase{"0.5", false}),
                         ombriva_test::named_cases([](const NumberCase &c) { return c.text.substr(0, 30); }));

TEST(BoundedJson, ANumberPastADoubleIsAValueOfItsOwnAtTheTopToo)
{
    // The blank and the line feed around the number are not part of its text.
    const Reading reading = read(" 1e400\n");
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(jsonread::raw_number_text(reading.value), "1e400");
    EXPECT_FALSE(reading.value.is_number());
    EXPECT_FALSE(reading.value.is_string());
}

TEST(BoundedJson, CanKeepTheTextOfEveryFraction)
{
    // The option keeps what a double would lose, such as the last zero of 1.50 and the capital E
    // of 1E2. The integer 7 has neither fraction nor exponent and stays an ordinary number.
    const Reading reading = read(R"([1.50, 1E2, -0.0, 7, 18446744073709551616, 1e400])", {.keep_fraction_texts = true});
    ASSERT_TRUE(reading.ok()) << reading.error;
    std::vector<std::string> texts;
    for (const json &value : reading.value)
        texts.push_back(jsonread::is_raw_number(value) ? jsonread::raw_number_text(value) : value.dump());
    EXPECT_EQ(texts, (std::vector<std::string>{"1.50", "1E2", "-0.0", "7", "18446744073709551616", "1e400"}));
}

TEST(BoundedJson, WritesRawNumbersBackAsTheirText)
{
    // The members are written in sorted order and without blanks because nlohmann::json sorts
    // names and dumps compactly; otherwise the output could not equal the body byte for byte.
    const std::string body = R"({"a":[1e400,{"b":-18446744073709551617}],"c":"x\u0001y","d":1.5,"e":null})";
    const Reading reading = read(body);
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(jsonread::to_text(reading.value), body);
    EXPECT_EQ(read(jsonread::to_text(reading.value)).value, reading.value);
    // This value is built in memory and never went through read, so its bad byte is still there
    // for to_text to replace.
    EXPECT_EQ(jsonread::to_text(json("a\xff")), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(jsonread::to_text(jsonread::raw_number("1e999")), "1e999");
    EXPECT_EQ(jsonread::raw_number_text(json(5)), "");
}

struct RepairCase {
    std::string what;
    std::string written; // between the quotes of a text
    std::string read;    // the text as read
};

class TextRepair : public testing::TestWithParam<RepairCase> {};

// Only the text changes, as a value, as a member name and in the kept bytes of its object alike.
TEST_P(TextRepair, ReadsBadUtf8AndLoneSurrogatesAsTheReplacementCharacter)
{
    const std::string &written = GetParam().written;
    const std::string &expected = GetParam().read;
    // The text under test appears as a value, as a member name and again after the list. Entries
    // that follow it guard against slipped positions, as a repair can change the length: one byte
    // FF becomes the three bytes of U+FFFD.
    const std::string body = R"({"list":[{"caption":")" + written + R"(","id":"v1",")" + written +
                             R"(":2},{"caption":"ok"}],"after":[")" + written + R"(",1e400,"z"]})";
    const Reading reading = read(body, {.kept_array = {"list"}});
    ASSERT_TRUE(reading.ok()) << reading.error;
    const json &entry = reading.value["list"][0];
    EXPECT_EQ(entry["caption"], expected);
    EXPECT_EQ(entry["id"], "v1");
    EXPECT_EQ(entry[expected], 2);
    EXPECT_EQ(reading.value["list"][1]["caption"], "ok");
    EXPECT_EQ(reading.value["after"][0], expected);
    EXPECT_EQ(jsonread::raw_number_text(reading.value["after"][1]), "1e400");
    EXPECT_EQ(reading.value["after"][2], "z");
    ASSERT_EQ(reading.kept_texts.size(), 2U);
    // The kept bytes are JSON that the reader alone reads to the same entry.
    const json kept = json::parse(reading.kept_texts[0], nullptr, false);
    // With exceptions turned off, a parse failure yields a discarded value, so the check can print
    // the kept bytes.
    EXPECT_FALSE(kept.is_discarded()) << reading.kept_texts[0];
    EXPECT_EQ(kept, entry);
    EXPECT_EQ(reading.kept_texts[1], R"({"caption":"ok"})");
    // Asking for kept texts must not alter the tree.
    EXPECT_EQ(read(body).value, reading.value);
}

// The three UTF-8 bytes of U+FFFD.
const std::string FFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, TextRepair,
    testing::Values(RepairCase{"lone high", R"(a\ud83d)", "a" + FFFD}, RepairCase{"lone low", R"(\uDE00b)", FFFD + "b"},
                    RepairCase{"high then a plain escape", R"(\ud83d\u0041)", FFFD + "A"},
                    RepairCase{"high then another escape", R"(\ud83d\n)", FFFD + "\n"},
                    RepairCase{"high then a pair", R"(\ud83d\ud83d\ude00)", FFFD + "\xF0\x9F\x98\x80"},
                    RepairCase{"a pair kept", R"(\ud83d\ude00\u00e9)", "\xF0\x9F\x98\x80\xC3\xA9"},
                    RepairCase{"raw FF",
                               "a\xFF"
                               "b",
                               "a" + FFFD + "b"},
                    RepairCase{"truncated sequence", "\xE2\x82", FFFD + FFFD},
                    RepairCase{"truncated before a letter",
                               "\xF0\x9F\x98"
                               "x",
                               FFFD + FFFD + FFFD + "x"},
                    RepairCase{"overlong", "\xC0\xAF", FFFD + FFFD},
                    RepairCase{"encoded surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
                    RepairCase{"past U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
                    RepairCase{"valid bytes kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}),
    ombriva_test::named_cases(&RepairCase::what));

TEST(BoundedJson, RepairsOnlyTexts)
{
    // Outside a text a bad byte is no JSON, and a text's other faults stay the reader's.
    for (const std::string body : {"[1,\xFF]", "\xEF\xBF\xBD", R"(["\ud83d\uZZZZ"])", "[\"\xFF\x01\"]"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(read(body).ok());
    }
}

TEST(BoundedJson, CanKeepTheBytesOfEachObjectOfAnArrayAsTheBodyWroteThem)
{
    // Blanks, escapes, member order, numbers of every kind and a number past a double before a brace.
    const std::string first = R"({"b" : 2, "a":"\u00e9\/x", "n":[1.50, {"deep":{}}], "z":1e400})";
    const std::string second = "{ \"k\":true}";
    const std::string third = R"({"c":18446744073709551616})";
    // Lists that lie off the path, under "x" and "after", must add nothing. Inside data.list, the
    // object within the nested array is not an element itself, so that array yields one empty
    // text.
    const std::string body = R"({"x":{"list":[7]}, "data" : { "other":[{"q":1}], "list" :  [ )" + first + ", " +
                             second + R"(, "text", [ {"inner":1} ], )" + third +
                             ",{}]\n}, \"after\":{\"list\":[{\"no\":1}]}}";
    const Reading reading = read(body, {.kept_array = {"data", "list"}});
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.kept_texts, (std::vector<std::string>{first, second, "", "", third, "{}"}));
    const json &list = reading.value["data"]["list"];
    // Equal sizes let a caller use one index for both the element and its text.
    ASSERT_EQ(list.size(), reading.kept_texts.size());
    EXPECT_EQ(read(reading.kept_texts[0]).value, list[0]);
    EXPECT_EQ(read(body).value, reading.value) << "keeping texts changes nothing of the value";

    // The value keeps the last of a repeated name, and so do the texts; no array there keeps nothing.
    EXPECT_EQ(read(R"({"data":{"list":[{"a":1}],"list":[{"b":2}]}})", {.kept_array = {"data", "list"}}).kept_texts,
              (std::vector<std::string>{R"({"b":2})"}));
    EXPECT_TRUE(read(R"({"data":{"list":{"a":1}}})", {.kept_array = {"data", "list"}}).kept_texts.empty());
    // The path starts at a top-level object, so the same names inside a top-level array do not
    // match.
    EXPECT_TRUE(read(R"([{"data":{"list":[{"a":1}]}}])", {.kept_array = {"data", "list"}}).kept_texts.empty());
    EXPECT_TRUE(read(body).kept_texts.empty());
}

} // namespace
