#include "ombriva/addrlens_command.h"

#include "loopback_server.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <utility>

using testing::StartsWith;
using testsupport::LoopbackServer;

namespace ombriva {
namespace {

// Has no "zip" member, so the tests see how a missing value is shown. Its address differs from the
// one the echo server gives, which tells the two "My IP" lines apart.
const char *const FULL_REPLY = R"({"status":"success","country":"United States","countryCode":"US",
"region":"CA","regionName":"California","city":"Mountain View","lat":37.38605,
"lon":-122.08385,"timezone":"America/Los_Angeles","isp":"Example Networks","org":"Example Public Resolver",
"query":"192.0.2.10"})";

class AddrlensCommand : public testing::Test {
protected:
    void SetUp() override
    {
        echo.get("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Connection", "close");
            res.set_content("198.51.100.7", "text/plain");
        });
        // The body is read from the fixture when a request comes, not copied here, so a test may
        // set geolocation_body after SetUp and the next run gets it.
        geolocation.get("/json/", [this](const httplib::Request &, httplib::Response &res) {
            res.set_header("Connection", "close");
            res.set_content(geolocation_body, "application/json");
        });
        echo.start();
        geolocation.start();
        options.echo_url = echo.url("/");
        options.geolocation_url = geolocation.url("/json/");
        // The echo server speaks HTTPS with a throwaway certificate; the client can verify it only
        // when given the matching CA file.
        options.client.ca_file = testsupport::throwaway_tls().ca_file;
    }

    int run() { return run_addrlens(options, console, out); }

    LoopbackServer echo{LoopbackServer::Scheme::Https};
    LoopbackServer geolocation{LoopbackServer::Scheme::Http};
    std::string geolocation_body = FULL_REPLY;
    AddrlensOptions options;
    std::ostringstream out;
    std::ostringstream err;
    // Members are initialised in the order they are declared, so both streams must stay above the
    // console that is built from them.
    Console console{out, err, false};
};

TEST_F(AddrlensCommand, PrintsTheAddressAndTheTenLinesOfTheWindow)
{
    EXPECT_EQ(run(), 0);
    // The zip code that the reply lacks is printed as None, so the number of lines stays the same
    // whatever the service leaves out.
    EXPECT_EQ(out.str(), "My IP : 198.51.100.7\n"
                         " => My IP : 192.0.2.10\n"
                         " => Country : United States\n"
                         " => Region : California\n"
                         " => City : Mountain View\n"
                         " => Zip-code : None\n"
                         " => Latitude : 37.38605\n"
                         " => Longitude : -122.08385\n"
                         " => Timezone : America/Los_Angeles\n"
                         " => Provider : Example Networks\n"
                         " => Organization : Example Public Resolver\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(AddrlensCommand, JsonIsOneObjectWithTheServiceMemberNamesAndNumbersAsNumbers)
{
    options.json = true;
    EXPECT_EQ(run(), 0);
    const std::string text = out.str();
    // One line break in the whole output means one object on one line, which a reader can take
    // line by line.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    const auto object = nlohmann::json::parse(text);
    EXPECT_EQ(object["ip"], "198.51.100.7");
    EXPECT_EQ(object["query"], "192.0.2.10");
    EXPECT_EQ(object["regionName"], "California");
    ASSERT_TRUE(object["lat"].is_number());
    // An exact comparison holds here: the same decimal text gives the same double in the reply and
    // in this source.
    EXPECT_EQ(object["lat"].get<double>(), 37.38605);
    EXPECT_EQ(object["lon"].get<double>(), -122.08385);
    EXPECT_TRUE(object["zip"].is_null());
    EXPECT_EQ(err.str(), "");
}

TEST_F(AddrlensCommand, AFailureIsOnePlainLineOnStderrAndStatusOne)
{
    struct Case {
        const char *name;
        std::string body;
        std::string line;
    };
    // The first four bodies are no JSON and get a wording by what they look like; the blanks
    // before the HTML must not hide it. "[1, 2]" is valid JSON of the wrong shape, so its message
    // comes as a failed lookup instead.
    const Case cases[] = {
        // What came instead of JSON, not the JSON reader's words.
        {"HTML", "\n  <!DOCTYPE html><html>busy</html>",
         "ombriva addrlens: the geolocation service answered with HTML, not JSON\n"},
        {"text", "Too many requests",
         "ombriva addrlens: the geolocation service answered with text that is not JSON\n"},
        {"cut off", R"({"country": "Uni)",
         "ombriva addrlens: the geolocation service answered with JSON that is cut off or malformed\n"},
        {"empty", "", "ombriva addrlens: the geolocation service answered with an empty reply, not JSON\n"},
        {"not an object", "[1, 2]",
         "ombriva addrlens: the geolocation lookup failed: geolocation reply is not a JSON object\n"},
    };
    for (const Case &c : cases) {
        out.str("");
        err.str("");
        geolocation_body = c.body;
        EXPECT_EQ(run(), 1) << c.name;
        EXPECT_EQ(err.str(), c.line) << c.name;
    }
    out.str("");
    err.str("");
    // Comes after the table, since those cases need the address lookup to succeed.
    echo.stop();
    EXPECT_EQ(run(), 1);
    // The rest of the line depends on how the connection fails, so only its start and its single
    // line break are checked.
    const std::string line = err.str();
    EXPECT_THAT(line, StartsWith("ombriva addrlens: the address lookup failed: "));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(out.str(), "");
}

// As feedgrab says it: what to check when the network or a proxy is in the way.
TEST_F(AddrlensCommand, AServiceOrProxyOutOfReachSaysWhatToCheck)
{
    const testsupport::RefusingPort refusing;
    const std::string hint = ": Couldn't connect to server (check the network connection and a proxy (https_proxy, "
                             "ALL_PROXY, NO_PROXY))\n";
    struct Case {
        const char *name;
        std::string echo_url;
        std::string proxy;
    };
    const Case cases[] = {
        {"the echo service", refusing.origin() + "/", ""},
        {"a proxy", options.echo_url, refusing.origin("http")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        out.str("");
        err.str("");
        options.echo_url = c.echo_url;
        options.client.proxy = c.proxy;
        EXPECT_EQ(run(), 1);
        EXPECT_THAT(err.str(), StartsWith("ombriva addrlens: the address lookup failed: "));
        EXPECT_THAT(err.str(), testing::EndsWith(hint));
        const std::string text = err.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

TEST_F(AddrlensCommand, ControlCharactersFromTheServicesAreShownNotObeyed)
{
    echo.stop();
    LoopbackServer noisy_echo{LoopbackServer::Scheme::Https};
    noisy_echo.get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Connection", "close");
        // Of these three last bytes the bell and the carriage return are expected as \x07 and
        // \x0d; the line feed is not shown as \x0a and adds no empty line.
        res.set_content("198.51.100.7\x07\r\n", "text/plain");
    });
    noisy_echo.start();
    options.echo_url = noisy_echo.url("/");
    geolocation_body =
        R"({"query":"192.0.2.10","country":"\u001b[2JCleared","city":"\u001b]0;title\u0007","isp":"a\u0000b\u009bc","org":"\u007f"})";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(out.str(), "My IP : 198.51.100.7\\x07\\x0d\n"
                         " => My IP : 192.0.2.10\n"
                         " => Country : \\x1b[2JCleared\n"
                         " => Region : None\n"
                         " => City : \\x1b]0;title\\x07\n"
                         " => Zip-code : None\n"
                         " => Latitude : None\n"
                         " => Longitude : None\n"
                         " => Timezone : None\n"
                         " => Provider : a\\x00b\\u009bc\n"
                         " => Organization : \\x7f\n");

    // JSON escapes them itself and stays as it is.
    out.str("");
    options.json = true;
    EXPECT_EQ(run(), 0);
    // The reader gives back the real escape character, while the search below finds no such raw
    // byte in the output: it left the program as a JSON escape.
    EXPECT_EQ(nlohmann::json::parse(out.str())["country"], "\x1b[2JCleared");
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

// libcurl quotes a proxy of the environment that it cannot read whole; the message shows no password.
TEST_F(AddrlensCommand, AProxysPasswordShowsInNoMessage)
{
    const std::array<std::pair<const char *, const char *>, 3> variables = {{
        {"https_proxy", "http://ann:s3cret@[::1"},
        {"no_proxy", ""},
        {"NO_PROXY", ""},
    }};
    for (const auto &[name, value] : variables)
        qputenv(name, value);
    const int status = run();
    for (const auto &[name, value] : variables)
        qunsetenv(name);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err.str(), testing::HasSubstr("'http://ann:***@[::1'"));
    EXPECT_THAT(out.str() + err.str(), testing::Not(testing::HasSubstr("s3cret")));
}

} // namespace
} // namespace ombriva
