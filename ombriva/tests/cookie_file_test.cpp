// The did cookie of a Netscape cookie file, as browsers' exporters write them.

#include "cookie_file.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombriva {
namespace {

// A cookie exporter's file: its comment header, other sites' cookies, the service's did HTTP-only.
const std::string EXPORTED = "# Netscape HTTP Cookie File\n"
                             "# http://curl.haxx.se/rfc/cookie_spec.html\n"
                             "# This is a generated file!  Do not edit.\n"
                             "\n"
                             ".example.com\tTRUE\t/\tFALSE\t1893456000\tdid\tweb_other_site\n"
                             "#HttpOnly_.kuaishou.com\tTRUE\t/\tTRUE\t1893456000\tdid\tweb_0123456789abcdef\n"
                             ".kuaishou.com\tTRUE\t/\tFALSE\t0\tkpf\tPC_WEB\n";

struct CookieCase {
    const char *name;
    std::string text;
    std::string host;
    std::optional<std::string> value;
};

class CookieFile : public testing::TestWithParam<CookieCase> {};

TEST_P(CookieFile, TakesTheDidCookieOfTheServicesHost)
{
    EXPECT_EQ(cookie_for_host(GetParam().text, GetParam().host, "did"), GetParam().value);
}

const CookieCase COOKIES[] = {
    {"an exported file", EXPORTED, "www.kuaishou.com", "web_0123456789abcdef"},
    {"its lines ending in CR LF",
     "# Netscape HTTP Cookie File\r\n#HttpOnly_.kuaishou.com\tTRUE\t/\tTRUE\t0\tdid\tweb_crlf\r\n", "www.kuaishou.com",
     "web_crlf"},
    {"no cookie of the host", EXPORTED, "www.example.org", std::nullopt},
    {"the host itself", "www.kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_host\n", "www.kuaishou.com", "web_host"},
    {"the host in capitals", "WWW.Kuaishou.COM\tFALSE\t/\tFALSE\t0\tdid\tweb_host\n", "www.kuaishou.com", "web_host"},
    {"a parent by the flag alone", "kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_flag\n", "www.kuaishou.com", "web_flag"},
    {"a parent without dot or flag", "kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_parent\n", "www.kuaishou.com",
     std::nullopt},
    {"a domain that only ends the same", ".haikuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_lookalike\n",
     "www.kuaishou.com", std::nullopt},
    {"a subdomain of the host", ".m.www.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_sub\n", "www.kuaishou.com",
     std::nullopt},
    {"the most specific of several",
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_parent\nwww.kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_host\n"
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_parent_again\n",
     "www.kuaishou.com", "web_host"},
    {"a commented-out cookie", "# .kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_comment\n", "www.kuaishou.com",
     std::nullopt},
    {"a line of six fields", ".kuaishou.com\tTRUE\t/\tFALSE\tdid\tweb_short\n", "www.kuaishou.com", std::nullopt},
    {"a line of eight fields", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb\tlong\n", "www.kuaishou.com", std::nullopt},
    {"another name", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdidv\tweb_didv\n", "www.kuaishou.com", std::nullopt},
    {"an empty value", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\t\n", "www.kuaishou.com", ""},
    {"a loopback address", "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tdid\tweb_loopback", "127.0.0.1", "web_loopback"},
    {"an empty file", "", "www.kuaishou.com", std::nullopt},
    {"an expired one beside a fresh one",
     ".kuaishou.com\tTRUE\t/\tFALSE\t4102444800\tdid\tweb_fresh\n.kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n",
     "www.kuaishou.com", "web_fresh"},
    {"only an expired one", ".kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n", "www.kuaishou.com", std::nullopt},
    {"of two alike the later",
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_first\n.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_later\n",
     "www.kuaishou.com", "web_later"},
};

INSTANTIATE_TEST_SUITE_P(Table, CookieFile, testing::ValuesIn(COOKIES), ombriva_test::named_cases(&CookieCase::name));

} // namespace
} // namespace ombriva
