#include "jsonread/utf8_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidUtf8, ReplacesEveryByteOfNoSequenceAndKeepsTheRest)
{
    EXPECT_EQ(jsonread::valid_utf8("plain \xe5\xb0\x8f\xf0\x9f\x98\x80"), "plain \xe5\xb0\x8f\xf0\x9f\x98\x80");
    EXPECT_EQ(jsonread::valid_utf8("a\xff"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(jsonread::valid_utf8("cut \xe5\xb0"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
    // The explicit length 8 takes in the zero byte, where a C string would end.
    EXPECT_EQ(jsonread::valid_utf8(std::string_view("nul\0kept", 8)), std::string("nul\0kept", 8));
    EXPECT_EQ(jsonread::valid_utf8(""), "");
}

} // namespace
