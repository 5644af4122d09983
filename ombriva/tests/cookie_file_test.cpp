// The did cookie of a Netscape cookie file, as browsers' exporters and curl write them, read as curl reads them.

#include "ombriva/cookie_file.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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
    std::string host; // of an https:// address whose path is /graphql, unless url is given
    std::optional<std::string> value;
    std::optional<std::int64_t> expired_at = std::nullopt;
    std::string url = {};
};

class CookieFile : public testing::TestWithParam<CookieCase> {};

TEST_P(CookieFile, TakesTheDidCookieThatCurlSendsToTheAddress)
{
    const CookieCase &c = GetParam();
    const auto found = cookie_for_url(c.text, c.url.empty() ? "https://" + c.host + "/graphql" : c.url, "did");
    ASSERT_TRUE(std::holds_alternative<CookieLookup>(found)) << std::get<std::string>(found);
    EXPECT_EQ(std::get<CookieLookup>(found).value, c.value);
    EXPECT_EQ(std::get<CookieLookup>(found).expired_at, c.expired_at);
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
    // curl reads the flag: a leading dot alone is no cookie of the subdomains.
    {"a parent with a dot but not the flag", ".kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_dot\n", "www.kuaishou.com",
     std::nullopt},
    {"the dotted domain itself without the flag", ".kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_dot\n", "kuaishou.com",
     "web_dot"},
    {"a domain that only ends the same", ".haikuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_lookalike\n",
     "www.kuaishou.com", std::nullopt},
    {"a subdomain of the host", ".m.www.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_sub\n", "www.kuaishou.com",
     std::nullopt},
    {"the most specific of several",
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_parent\nwww.kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_host\n"
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_parent_again\n",
     "www.kuaishou.com", "web_host"},
    {"the longest path before the longest domain",
     "www.kuaishou.com\tFALSE\t/\tFALSE\t0\tdid\tweb_host\n.kuaishou.com\tTRUE\t/graphql\tFALSE\t0\tdid\tweb_path\n",
     "www.kuaishou.com", "web_path"},
    {"a path the feed request is outside of", ".kuaishou.com\tTRUE\t/profile\tFALSE\t0\tdid\tweb_profile\n",
     "www.kuaishou.com", std::nullopt},
    {"a path that only starts the same", ".kuaishou.com\tTRUE\t/graph\tFALSE\t0\tdid\tweb_graph\n", "www.kuaishou.com",
     std::nullopt},
    {"a path with a slash at its end", ".kuaishou.com\tTRUE\t/graphql/\tFALSE\t0\tdid\tweb_slash\n", "www.kuaishou.com",
     "web_slash"},
    {"a secure cookie for an http address", ".example.com\tTRUE\t/\tTRUE\t0\tdid\tweb_secure\n", "", std::nullopt,
     std::nullopt, "http://www.example.com/graphql"},
    {"a secure cookie for loopback over http", "127.0.0.1\tFALSE\t/\tTRUE\t0\tdid\tweb_secure\n", "", "web_secure",
     std::nullopt, "http://127.0.0.1:8080/graphql"},
    {"a commented-out cookie", "# .kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_comment\n", "www.kuaishou.com",
     std::nullopt},
    {"a line of six fields", ".kuaishou.com\tTRUE\t/\tFALSE\tdid\tweb_short\n", "www.kuaishou.com", std::nullopt},
    {"a line of eight fields", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb\tlong\n", "www.kuaishou.com", std::nullopt},
    {"another name", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdidv\tweb_didv\n", "www.kuaishou.com", std::nullopt},
    {"an empty value", ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\t\n", "www.kuaishou.com", ""},
    {"a loopback address", "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tdid\tweb_loopback", "127.0.0.1", "web_loopback"},
    {"a parent domain of an IP address", "0.0.1\tTRUE\t/\tFALSE\t0\tdid\tweb_numbers\n", "127.0.0.1", std::nullopt},
    {"a header line as a jar may hold", "Set-Cookie: did=web_header; domain=.kuaishou.com; path=/\n",
     "www.kuaishou.com", "web_header"},
    {"an empty file", "", "www.kuaishou.com", std::nullopt},
    {"an expired one beside a fresh one",
     ".kuaishou.com\tTRUE\t/\tFALSE\t4102444800\tdid\tweb_fresh\nwww.kuaishou.com\tFALSE\t/\tFALSE\t1000\tdid\tweb_"
     "old\n",
     "www.kuaishou.com", "web_fresh"},
    // The later line of the same domain, path and name replaces the earlier one, as in curl.
    {"an expired one after a fresh one of its domain",
     ".kuaishou.com\tTRUE\t/\tFALSE\t4102444800\tdid\tweb_fresh\n.kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n",
     "www.kuaishou.com", std::nullopt, 1000},
    {"only an expired one", ".kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n", "www.kuaishou.com", std::nullopt,
     1000},
    {"the latest of the expired ones",
     "#HttpOnly_www.kuaishou.com\tFALSE\t/\tTRUE\t3000\tdid\tweb_host\n.kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_"
     "old\n",
     "www.kuaishou.com", std::nullopt, 3000},
    {"an expired one of another host", ".example.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n", "www.kuaishou.com",
     std::nullopt},
    {"an expired one of another path", ".kuaishou.com\tTRUE\t/profile\tFALSE\t1000\tdid\tweb_old\n", "www.kuaishou.com",
     std::nullopt},
    {"an expired one of another name", ".kuaishou.com\tTRUE\t/\tFALSE\t1000\tdidv\tweb_old\n", "www.kuaishou.com",
     std::nullopt},
    {"an expired one commented out", "# .kuaishou.com\tTRUE\t/\tFALSE\t1000\tdid\tweb_old\n", "www.kuaishou.com",
     std::nullopt},
    {"of two alike the later",
     ".kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_first\n.kuaishou.com\tTRUE\t/\tFALSE\t0\tdid\tweb_later\n",
     "www.kuaishou.com", "web_later"},
};

INSTANTIATE_TEST_SUITE_P(Table, CookieFile, testing::ValuesIn(COOKIES), ombriva_test::named_cases(&CookieCase::name));

TEST(CookieFile, TheDayOfAMomentIsUtc)
{
    EXPECT_EQ(utc_day(1709985600), "2024-03-09");
    EXPECT_EQ(utc_day(1709942399), "2024-03-08");
    EXPECT_EQ(utc_day(0), "1970-01-01");
}

} // namespace
} // namespace ombriva
