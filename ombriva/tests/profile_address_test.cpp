// A profile named by its ID or by the address of its page.

#include "ombriva/profile_address.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <string>

namespace ombriva {
namespace {

// Each row fills either id or fault and leaves the other empty. The test branches on id alone, so
// a fault given beside an ID would never be checked.
struct AddressCase {
    const char *name;
    std::string word;
    std::string id;    // taken; empty for a mistake
    std::string fault; // the start of the mistake
};

class ProfileAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ProfileAddress, GivesItsIdOrSaysWhatIsWrong)
{
    const AddressCase &c = GetParam();
    const auto profile = profile_of_word(c.word, "www.kuaishou.com");
    if (c.id.empty()) {
        // The text after << is evaluated only when the assertion fails, that is, when the other
        // alternative is held, so this std::get does not throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(profile)) << std::get<ProfileWord>(profile).id;
        EXPECT_EQ(std::get<std::string>(profile),
                  "'" + c.word + "'" + c.fault +
                      ": give a profile's ID, or the address of its page (https://www.kuaishou.com/profile/<ID>)");
        return;
    }
    ASSERT_TRUE(std::holds_alternative<ProfileWord>(profile)) << std::get<std::string>(profile);
    EXPECT_EQ(std::get<ProfileWord>(profile).id, c.id);
    EXPECT_EQ(std::get<ProfileWord>(profile).from_address, c.word != c.id);
}

// Both strings must stay above ADDRESSES: objects of one file are initialised in order, and the
// table copies them.
const std::string NOT_A_PROFILE = " is an address, not a profile ID";
const std::string ANOTHER_HOST = " is no address of www.kuaishou.com";

const AddressCase ADDRESSES[] = {
    {"an ID", "3xq8wmb2k5zd7uf", "3xq8wmb2k5zd7uf", ""},
    {"an ID with a dot", "3x.abc", "3x.abc", ""},
    {"a profile's address", "https://www.kuaishou.com/profile/3xq8wmb2k5zd7uf", "3xq8wmb2k5zd7uf", ""},
    {"over http", "http://www.kuaishou.com/profile/3xann", "3xann", ""},
    {"without www", "https://kuaishou.com/profile/3xann", "3xann", ""},
    {"without a scheme", "www.kuaishou.com/profile/3xann", "3xann", ""},
    {"the host in capitals", "https://WWW.Kuaishou.com/profile/3xann", "3xann", ""},
    {"a slash after the ID", "https://www.kuaishou.com/profile/3xann/", "3xann", ""},
    {"a query", "https://www.kuaishou.com/profile/3xann?source=share&x=1", "3xann", ""},
    {"a fragment", "https://www.kuaishou.com/profile/3xann#top", "3xann", ""},
    {"a port", "https://www.kuaishou.com:443/profile/3xann", "3xann", ""},
    {"a video's address", "https://www.kuaishou.com/short-video/3xvid", "", NOT_A_PROFILE},
    {"the site's first page", "https://www.kuaishou.com/", "", NOT_A_PROFILE},
    {"a profile without its ID", "https://www.kuaishou.com/profile/", "", NOT_A_PROFILE},
    {"a page below a profile", "https://www.kuaishou.com/profile/3xann/videos", "", NOT_A_PROFILE},
    {"a profile in capitals", "https://www.kuaishou.com/Profile/3xann", "", NOT_A_PROFILE},
    {"another scheme", "ftp://www.kuaishou.com/profile/3xann", "", NOT_A_PROFILE},
    {"an ID and a slash", "3xann/", "", ANOTHER_HOST},
    {"another host", "https://www.example.com/profile/3xann", "", ANOTHER_HOST},
    {"a host that only ends the same", "https://www.notkuaishou.com/profile/3xann", "", ANOTHER_HOST},
    {"a host below the service's", "https://m.kuaishou.com/profile/3xann", "", ANOTHER_HOST},
    {"a host that only starts the same", "https://www.kuaishou.com.example/profile/3xann", "", ANOTHER_HOST},
    {"a user before the host", "https://www.kuaishou.com@www.example.com/profile/3xann", "", ANOTHER_HOST},
};

// googletest needs unique parameter names within a suite, so no two rows may share a name.
INSTANTIATE_TEST_SUITE_P(Table, ProfileAddress, testing::ValuesIn(ADDRESSES),
                         ombriva_test::named_cases(&AddressCase::name));

// The table runs as Table/ProfileAddress, so this plain TEST can use the same name without mixing
// fixtures in one suite.
TEST(ProfileAddress, TheNoteSaysWhichIdWasTaken)
{
    const std::string word = "https://www.kuaishou.com/profile/3xann?source=share";
    const auto profile = profile_of_word(word, "www.kuaishou.com");
    ASSERT_TRUE(std::holds_alternative<ProfileWord>(profile));
    // The ID comes without the query, while the address is repeated with it.
    EXPECT_EQ(profile_address_note(std::get<ProfileWord>(profile), word),
              "the profile ID 3xann is taken from the address '" + word + "'");
}

} // namespace
} // namespace ombriva
