#include "feedgrab/feed_reply.h"

#include "case_names.h"
#include "feedgrab/file_naming.h"
#include "jsonread/bounded_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using nlohmann::json;

namespace feedgrab {
namespace {

TEST(ParseReply, AcceptsNestingUpTo128LevelsAndKeepsTheReadersOwnErrors)
{
    const auto nested = [](int levels) {
        return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
    };
    std::string error;
    EXPECT_TRUE(parse_reply(nested(128), error).has_value()) << error;
    // The object is a level of its own: 127 arrays inside it make 128 levels, which pass, and 128
    // arrays make 129, which do not.
    EXPECT_TRUE(parse_reply(R"({"a":)" + nested(127) + "}", error).has_value()) << error;

    for (const std::string &body : {nested(129), R"({"a":)" + nested(128) + "}", nested(100000)}) {
        // Cleared for each body, so that the comparison sees the message of this call and not the
        // one left by the body before.
        error.clear();
        EXPECT_FALSE(parse_reply(body, error).has_value());
        EXPECT_EQ(error, "the reply nests deeper than 128 levels");
    }
    EXPECT_FALSE(parse_reply("<html>busy</html>", error).has_value());
    EXPECT_THAT(error, testing::StartsWith("[json.exception.parse_error.101]"));
    error.clear();
    // 1e999 is beyond a double and json::parse throws on it; parse_reply has to accept it as the
    // valid JSON it is.
    EXPECT_TRUE(parse_reply(R"({"n":1e999})", error).has_value()) << error;
}

TEST(CountsAsEmpty, FollowsTheTruthOfJsonValues)
{
    for (const char *text : {"null", "false", "0", "0.0", "\"\"", "{}", "[]"})
        EXPECT_TRUE(counts_as_empty(json::parse(text))) << text;
    // What counts is whether a text, object or array holds something, not what it holds: a blank,
    // a member of 0 and an element of 0 are all content.
    for (const char *text : {"true", "1", "-2", "0.5", "\" \"", "{\"a\":0}", "[0]"})
        EXPECT_FALSE(counts_as_empty(json::parse(text))) << text;
}

// code is nullopt where no refusal is to be reported; that differs from the text "None", which
// stands for a result of JSON null.
struct RefusalCase {
    const char *name;
    const char *reply;
    std::optional<std::string> code;
};

class RefusalCode : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalCode, NamesTheResultOfARefusingReplyOnly)
{
    EXPECT_EQ(refusal_code(json::parse(GetParam().reply)), GetParam().code);
}

// Only the number 1 is acceptance, so 1.0 passes while the text "1" is a refusal with code 1. The
// result is read from data.visionProfilePhotoList alone: one that stands elsewhere, or a container
// of another type, gives nullopt and no exception.
const RefusalCase REFUSALS[] = {
    {"Accepted", R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":[]}}})", std::nullopt},
    {"AcceptedAsFloat", R"({"data":{"visionProfilePhotoList":{"result":1.0}}})", std::nullopt},
    {"VerifyOrFreshCookie", R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[]}}})", "2"},
    {"Zero", R"({"data":{"visionProfilePhotoList":{"result":0,"feeds":null}}})", "0"},
    {"Negative", R"({"data":{"visionProfilePhotoList":{"result":-1}}})", "-1"},
    {"Text", R"({"data":{"visionProfilePhotoList":{"result":"1"}}})", "1"},
    {"Null", R"({"data":{"visionProfilePhotoList":{"result":null}}})", "None"},
    {"NoResult", R"({"data":{"visionProfilePhotoList":{"feeds":[]}}})", std::nullopt},
    {"ResultOutsideTheList", R"({"data":{"result":2}})", std::nullopt},
    {"ResultAtTheTop", R"({"result":2})", std::nullopt},
    {"ListANumber", R"({"data":{"visionProfilePhotoList":2}})", std::nullopt},
    {"ListNotAnObject", R"({"data":{"visionProfilePhotoList":[1]}})", std::nullopt},
    {"DataAnArray", R"({"data":[{"visionProfilePhotoList":{"result":2}}]})", std::nullopt},
    {"NotAnObject", R"([2])", std::nullopt},
    {"NullReply", "null", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusalCode, testing::ValuesIn(REFUSALS),
                         ombriva_test::named_cases(&RefusalCase::name));

struct FolderCase {
    const char *name;
    const char *feeds;
    std::string folder;
};

class DownloadFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DownloadFolder, IsTheFirstEntrysAuthorFolderOrUnknownUser)
{
    EXPECT_EQ(download_folder(json::parse(GetParam().feeds)), GetParam().folder);
}

// The first entry alone decides: with null in front, Bob's folder is not used. NameCleaned takes
// its expected value from author_folder_name, so it shows that the cleaning is applied, not what
// it yields.
const FolderCase FOLDERS[] = {
    {"FirstEntrysAuthor", R"([{"author":{"name":"Ann Lee"}},{"author":{"name":"Bob"}}])", "Ann Lee"},
    {"NameCleaned", R"([{"author":{"name":"a/b:c"}}])", author_folder_name("a/b:c")},
    {"NameANumber", R"([{"author":{"name":42}}])", "unknown user"},
    {"NameDotDot", R"([{"author":{"name":".."}}])", "unknown user"},
    {"NameEmpty", R"([{"author":{"name":""}}])", "unknown user"},
    {"NameNull", R"([{"author":{"name":null}}])", "unknown user"},
    {"NoName", R"([{"author":{"id":"3xann"}}])", "unknown user"},
    {"AuthorNotAnObject", R"([{"author":"Ann Lee"}])", "unknown user"},
    {"NoAuthor", R"([{"id":"p1"}])", "unknown user"},
    {"FirstEntryNotAnObject", R"([null,{"author":{"name":"Bob"}}])", "unknown user"},
    {"NoEntries", "[]", "unknown user"},
    {"NotAnArray", R"({"author":{"name":"Ann Lee"}})", "unknown user"},
};

INSTANTIATE_TEST_SUITE_P(Table, DownloadFolder, testing::ValuesIn(FOLDERS),
                         ombriva_test::named_cases(&FolderCase::name));

// 1e400 exceeds the largest double, about 1.8e308, and 18446744073709551616 is 2^64, one more than
// an unsigned 64-bit integer holds. The code must still show the digits unrounded.
TEST(RefusalCodeOfAHugeNumber, IsTheNumbersDigitsAsTheReplyWroteThem)
{
    std::string error;
    for (const std::string number : {"1e400", "18446744073709551616"}) {
        const auto reply = parse_reply(R"({"data":{"visionProfilePhotoList":{"result":)" + number + "}}}", error);
        ASSERT_TRUE(reply) << error;
        EXPECT_EQ(refusal_code(*reply), number);
    }
}

TEST(CountText, ShowsCountsAsTheServiceGivesThem)
{
    // Text comes back unchanged, null and the booleans as words, arrays and objects as compact
    // JSON. A raw number keeps its digits inside an array too, next to an ordinary 2.5.
    const std::vector<std::pair<json, std::string>> cases = {
        {"1.2\xE4\xB8\x87", "1.2\xE4\xB8\x87"},
        {"", ""},
        {42, "42"},
        {-3, "-3"},
        {18446744073709551615ULL, "18446744073709551615"},
        {nullptr, "None"},
        {true, "True"},
        {false, "False"},
        {1.5, "1.5"},
        {json::array({1, 2}), "[1,2]"},
        {json{{"n", 1}}, "{\"n\":1}"},
        {jsonread::raw_number("1e400"), "1e400"},
        {json::array({jsonread::raw_number("-18446744073709551617"), 2.5}), "[-18446744073709551617,2.5]"},
    };
    for (const auto &[count, expected] : cases)
        EXPECT_EQ(count_text(count), expected) << count.dump();
}

// Only a true profileUserTopPhoto pins an entry; an entry without one, or with anything else there, is read as ever.
TEST(ReadFeedEntry, IsPinnedOnlyWhenThePhotoSaysTrue)
{
    const json entry = {
        {"author", {{"name", "Ann"}}},
        {"photo", {{"caption", "c"}, {"photoUrl", "u"}, {"id", "p1"}, {"likeCount", 1}, {"viewCount", 2}}}};
    const std::pair<std::optional<json>, bool> cases[] = {
        {std::nullopt, false}, {true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false},
    };
    for (const auto &[top, pinned] : cases) {
        json with = entry;
        if (top)
            with["photo"]["profileUserTopPhoto"] = *top;
        SCOPED_TRACE(with.dump());
        FeedEntry fields;
        EXPECT_EQ(read_feed_entry(with, fields), "");
        EXPECT_EQ(fields.id, "p1");
        EXPECT_EQ(fields.pinned, pinned);
    }
}

} // namespace
} // namespace feedgrab
