/*
 * Runs typed texts through rollcall::parse_count, one test per table row, and compares each result
 * with an optional count in which nullopt means that the text is refused.
 */
#include "case_names.h"
#include "rollcall/count_parsing.h"

#include <gtest/gtest.h>

namespace {

struct CountCase {
    const char16_t *text;
    std::optional<long long> count;
};

class CountParsing : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountParsing, ReadsAWholeNumberOrRefusesTheText)
{
    const CountCase &c = GetParam();
    EXPECT_EQ(rollcall::parse_count(QString::fromUtf16(c.text)), c.count) << QString::fromUtf16(c.text).toStdString();
}

// The rows pin the edges: 100000000 is taken and 100000001 refused, and "-0" gives 0 while "-1" is
// refused. Plain blanks drop out even between digits, so " 1 2 3 " gives 123. A tab drops out only
// at the ends: "\t42\n" gives 42, but "1\t2" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, CountParsing,
    ::testing::Values(CountCase{u"0", 0}, CountCase{u"25", 25}, CountCase{u"007", 7}, CountCase{u"+12", 12},
                      CountCase{u"1 000", 1000}, CountCase{u" 1 2 3 ", 123}, CountCase{u"+ 5", 5},
                      CountCase{u"\t42\n", 42}, CountCase{u"\u00a07\u3000", 7}, CountCase{u"-0", 0},
                      CountCase{u"100000000", 100000000}, CountCase{u"100 000 000", 100000000},
                      CountCase{u"", std::nullopt}, CountCase{u"   ", std::nullopt}, CountCase{u"+", std::nullopt},
                      CountCase{u"-", std::nullopt}, CountCase{u"abc", std::nullopt}, CountCase{u"12a", std::nullopt},
                      CountCase{u"1.5", std::nullopt}, CountCase{u"1e3", std::nullopt},
                      CountCase{u"0x10", std::nullopt}, CountCase{u"1\t2", std::nullopt},
                      CountCase{u"--1", std::nullopt}, CountCase{u"1_000", std::nullopt},
                      CountCase{u"-1", std::nullopt}, CountCase{u"-100", std::nullopt},
                      CountCase{u"100000001", std::nullopt}, CountCase{u"99999999999999999999999", std::nullopt},
                      CountCase{u"\u0661\u0662", std::nullopt}),
    ombriva_test::named_cases([](const CountCase &c) { return QString::fromUtf16(c.text).toStdString(); }));

} // namespace
