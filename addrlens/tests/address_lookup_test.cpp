/*
 * Runs look_up_address and address_json against two loopback servers, so the path from HTTP
 * request to JSON text is covered without the public services. The fixture starts an HTTPS echo
 * server and an HTTP geolocation server, whose bodies a test can swap before it calls look_up. The
 * tests then check the returned AddressLookup, and the geolocation server's request log shows
 * whether the second request was made. The last test does without these servers and uses a port
 * that refuses connections.
 */
#include "addrlens/address_lookup.h"

#include "jsonread/bounded_json.h"
#include "loopback_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

using testing::ElementsAre;
using testsupport::LoopbackServer;

namespace addrlens {
namespace {

// The handlers read the bodies under the mutex at the time of each request, so a reply set after
// SetUp still takes effect.
class AddressLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        echo.get("/", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.set_content(echo_body, "text/plain");
        });
        geolocation.get("/json/", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            res.set_content(geolocation_body, "application/json");
        });
        echo.start();
        geolocation.start();
    }

    AddressLookup look_up(const std::function<void(const std::string &)> &on_address = {})
    {
        // The third field of LookupServices is left out and keeps its default, REQUEST_TIME_LIMIT.
        return look_up_address(client, {echo.url("/"), geolocation.url("/json/")}, on_address);
    }

    void set_replies(std::string echo_text, std::string geolocation_text)
    {
        std::lock_guard lock(mutex);
        echo_body = std::move(echo_text);
        geolocation_body = std::move(geolocation_text);
    }

    // The servers are declared after the mutex and the bodies, so they are destroyed before the
    // things their handlers use.
    std::mutex mutex;
    std::string echo_body = "203.0.113.7\n";
    std::string geolocation_body = R"({"status":"success","country":"Norway","regionName":"Oslo","city":"Oslo",
        "zip":"0150","lat":59.9133,"lon":10.7389,"timezone":"Europe/Oslo","isp":"Example Net","org":"",
        "query":"192.0.2.10"})";
    LoopbackServer echo{LoopbackServer::Scheme::Https};
    LoopbackServer geolocation{LoopbackServer::Scheme::Http};
    // The echo server speaks HTTPS with a throwaway certificate, so the client is given the CA
    // file to check it against.
    http::Client client{{testsupport::throwaway_tls().ca_file}};
};

TEST_F(AddressLookupTest, GivesTheAddressAsReceivedAndTheTenValues)
{
    std::vector<std::string> seen_addresses;
    const AddressLookup lookup = look_up([&](const std::string &address) {
        seen_addresses.push_back(address);
        EXPECT_TRUE(geolocation.requests().empty()); // the address comes before the second request
    });
    ASSERT_TRUE(lookup.ok()) << lookup.error;
    EXPECT_EQ(lookup.address, "203.0.113.7\n");
    EXPECT_THAT(seen_addresses, ElementsAre("203.0.113.7\n"));
    EXPECT_THAT(lookup.reading.values, ElementsAre("192.0.2.10", "Norway", "Oslo", "Oslo", "0150", "59.9133", "10.7389",
                                                   "Europe/Oslo", "Example Net", ""));
}

TEST_F(AddressLookupTest, TheJsonObjectHoldsTheAddressAndTheTenValuesUnderTheReplysNames)
{
    // country, regionName, isp and org are missing and city is null, yet all five must appear as
    // null; extra must not appear.
    set_replies("203.0.113.7", R"({"query":"192.0.2.10","lat":37.38605,"lon":-122.08385,
        "zip":123456789012345678901234567890,"city":null,"timezone":"Europe/Oslo","extra":1})");
    const AddressLookup lookup = look_up();
    ASSERT_TRUE(lookup.ok()) << lookup.error;

    const std::string text = address_json(lookup);
    EXPECT_EQ(text, R"({"ip":"203.0.113.7","query":"192.0.2.10","country":null,"regionName":null,"city":null,)"
                    R"("zip":123456789012345678901234567890,"lat":37.38605,"lon":-122.08385,)"
                    R"("timezone":"Europe/Oslo","isp":null,"org":null})");
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_TRUE(parsed.at("lat").is_number());
    // One ip member plus the ten of RESULT_LINES.
    EXPECT_EQ(parsed.size(), 11u);
}

TEST_F(AddressLookupTest, AnAddressThatIsNotUtf8StillGivesValidJson)
{
    // The byte 0xFF occurs nowhere in UTF-8. The lookup still succeeds, and in the JSON text the
    // byte becomes U+FFFD, which is EF BF BD.
    set_replies("1.2.3.4\xff\n", R"({"query":"1.2.3.4"})");
    const AddressLookup lookup = look_up();
    ASSERT_TRUE(lookup.ok()) << lookup.error;
    EXPECT_EQ(nlohmann::json::parse(address_json(lookup)).at(ADDRESS_MEMBER), "1.2.3.4\xef\xbf\xbd\n");
}

// address_read also tells how many geolocation requests to expect: 1 when the echo succeeded, 0
// when it failed.
struct FailureCase {
    const char *name;
    std::string echo_body;
    std::string geolocation_body;
    std::string error;
    bool address_read;
};

// GoogleTest finds this through the argument's namespace; without it a failing parameter would be
// shown as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class LookupFailure : public AddressLookupTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LookupFailure, EndsTheLookupWithItsDescription)
{
    set_replies(GetParam().echo_body, GetParam().geolocation_body);
    const AddressLookup lookup = look_up();
    EXPECT_FALSE(lookup.ok());
    EXPECT_EQ(lookup.error, GetParam().error);
    EXPECT_EQ(lookup.address_read, GetParam().address_read);
    EXPECT_EQ(geolocation.requests().size(), GetParam().address_read ? 1u : 0u);
}

// The echo body is one byte over 65536. The geolocation body is 11 bytes over 1048576, because the
// JSON around the x's counts too.
INSTANTIATE_TEST_SUITE_P(
    Replies, LookupFailure,
    testing::Values(FailureCase{"EchoOverItsLimit", std::string(ECHO_BODY_LIMIT + 1, '1'), "{}",
                                "the reply is larger than 64 KiB", false},
                    FailureCase{"GeolocationOverItsLimit", "1.2.3.4",
                                R"({"city":")" + std::string(GEOLOCATION_BODY_LIMIT, 'x') + R"("})",
                                "the reply is larger than 1 MiB", true},
                    FailureCase{"GeolocationNested100000Deep", "1.2.3.4",
                                R"({"city":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                                jsonread::TOO_DEEP_ERROR, true},
                    FailureCase{"GeolocationNotAnObject", "1.2.3.4", "[]", NOT_AN_OBJECT_ERROR, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AddressLookupTest, BodiesJustUnderTheLimitsAreRead)
{
    // The echo body is exactly 65536 bytes. The JSON around the city adds 11 bytes, so the
    // geolocation body has 1048576 - 12 + 11 = 1048575 bytes, one below its limit.
    set_replies(std::string(ECHO_BODY_LIMIT, '1'),
                R"({"city":")" + std::string(GEOLOCATION_BODY_LIMIT - 12, 'x') + R"("})");
    const AddressLookup lookup = look_up();
    ASSERT_TRUE(lookup.ok()) << lookup.error;
    EXPECT_EQ(lookup.address.size(), ECHO_BODY_LIMIT);
    EXPECT_EQ(lookup.reading.values[3].size(), GEOLOCATION_BODY_LIMIT - 12);
}

TEST(AddressLookup, NoServiceFailsBeforeAnAddress)
{
    const testsupport::RefusingPort refusing;
    http::Client client;
    const std::string url = refusing.origin("http") + "/";
    bool called = false;
    // Both URLs lead to the refusing port, so called staying false shows that the lookup ended at
    // the echo request.
    const AddressLookup lookup = look_up_address(client, {url, url}, [&](const std::string &) { called = true; });
    EXPECT_FALSE(lookup.ok());
    EXPECT_THAT(lookup.error, testing::HasSubstr("127.0.0.1"));
    EXPECT_FALSE(lookup.address_read);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace addrlens
