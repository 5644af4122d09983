#include "case_names.h"
#include "feed_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace feedgrab {
namespace {

struct RefusalCase {
    const char *name;
    const char *reply;
    std::optional<std::string> code;
};

class RefusalCode : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalCode, NamesTheResultOfARefusingReplyOnly)
{
    EXPECT_EQ(refusal_code(nlohmann::json::parse(GetParam().reply)), GetParam().code);
}

const RefusalCase REFUSALS[] = {
    {"Accepted", R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":[]}}})", std::nullopt},
    {"AcceptedAsFloat", R"({"data":{"visionProfilePhotoList":{"result":1.0}}})", std::nullopt},
    {"VerifyOrFreshCookie", R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[]}}})", "2"},
    {"Negative", R"({"data":{"visionProfilePhotoList":{"result":-1}}})", "-1"},
    {"Text", R"({"data":{"visionProfilePhotoList":{"result":"1"}}})", "1"},
    {"Null", R"({"data":{"visionProfilePhotoList":{"result":null}}})", "None"},
    {"NoResult", R"({"data":{"visionProfilePhotoList":{"feeds":[]}}})", std::nullopt},
    {"ListNotAnObject", R"({"data":{"visionProfilePhotoList":[1]}})", std::nullopt},
    {"DataAnArray", R"({"data":[{"visionProfilePhotoList":{"result":2}}]})", std::nullopt},
    {"NotAnObject", R"([2])", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusalCode, testing::ValuesIn(REFUSALS),
                         ombriva_test::named_cases(&RefusalCase::name));

} // namespace
} // namespace feedgrab
