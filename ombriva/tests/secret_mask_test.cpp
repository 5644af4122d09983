// The secrets that no line of a run shows: a proxy's password and the did.

#include "ombriva/secret_mask.h"

#include "ombriva/command_line.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <string>

namespace ombriva {
namespace {

struct ProxyCase {
    const char *name;
    std::string url;
    std::string shown; // by masked_proxy
};

class ProxyPassword : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyPassword, IsShownAsStars)
{
    EXPECT_EQ(masked_proxy(GetParam().url), GetParam().shown);
}

const ProxyCase PROXIES[] = {
    {"a user and password", "http://ann:s3cret@proxy.example:3128", "http://ann:***@proxy.example:3128"},
    {"no password", "http://ann@proxy.example:3128", "http://ann@proxy.example:3128"},
    {"no user either", "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
    {"an empty password", "http://ann:@proxy.example", "http://ann:@proxy.example"},
    {"a password of an at sign and a slash", "http://ann:s3/cr@t@proxy.example", "http://ann:***@proxy.example"},
    {"no scheme", "ann:s3cret@proxy.example:3128", "ann:***@proxy.example:3128"},
    {"a scheme of one slash", "socks5h:/ann:s3cret@proxy.example", "socks5h:/ann:***@proxy.example"},
    {"a port but no user", "proxy.example:3128", "proxy.example:3128"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProxyPassword, testing::ValuesIn(PROXIES), ombriva_test::named_cases(&ProxyCase::name));

struct MaskCase {
    const char *name;
    std::string proxy;
    std::string value;
    std::string text;
    std::string shown;
};

class Mask : public testing::TestWithParam<MaskCase> {};

TEST_P(Mask, HidesEachSecretWhereverItStands)
{
    SecretMask mask;
    mask.add_proxy(GetParam().proxy);
    mask.add_value(GetParam().value);
    EXPECT_EQ(mask.masked(GetParam().text), GetParam().shown);
}

const MaskCase MASKS[] = {
    {"libcurl quoting the proxy", "http://ann:s3cret@[::1", "", "Unsupported proxy syntax in 'http://ann:s3cret@[::1'",
     "Unsupported proxy syntax in 'http://ann:***@[::1'"},
    {"the proxy twice", "http://ann:s3cret@p", "", "http://ann:s3cret@p, http://ann:s3cret@p",
     "http://ann:***@p, http://ann:***@p"},
    {"a password written percent-encoded and shown decoded", "http://ann:s%40cret@p", "",
     "ann:s@cret@p and ann:s%40cret@p", "ann:***@p and ann:***@p"},
    {"a password in a JSON string", "http://ann:s3\"cret@p", "", R"({"reason":"'http://ann:s3\"cret@p'"})",
     R"({"reason":"'http://ann:***@p'"})"},
    {"a password as a line shows it",
     "http://ann:s3\x1b"
     "cret@p",
     "", "'http://ann:s3\\x1bcret@p'", "'http://ann:***@p'"},
    {"the password's letters elsewhere", "http://ann:s3cret@p", "", "s3cret alone", "s3cret alone"},
    {"no password", "http://ann@p", "", "http://ann@p", "http://ann@p"},
    {"the did", "", "web_s3cret_did", "001aboutweb_s3cret_did and web_s3cret_did", "001about*** and ***"},
    {"the did in a JSON string", "", "web\"s3cret_did", R"({"caption":"web\"s3cret_did"})", R"({"caption":"***"})"},
    {"a did too short to hide", "", "web_did", "web_did", "web_did"},
    {"both", "http://ann:s3cret@p", "web_s3cret_did", "web_s3cret_did via http://ann:s3cret@p",
     "*** via http://ann:***@p"},
};

INSTANTIATE_TEST_SUITE_P(Table, Mask, testing::ValuesIn(MASKS), ombriva_test::named_cases(&MaskCase::name));

} // namespace
} // namespace ombriva
