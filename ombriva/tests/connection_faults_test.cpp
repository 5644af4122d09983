#include "ombriva/connection_faults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombriva {
namespace {

const std::string NO_HOST = "Could not resolve host: www.example.test";
// Begins with a space because the tests join it directly to the message.
const std::string NO_HOST_HINT =
    " (check the network connection, a proxy (https_proxy, ALL_PROXY, NO_PROXY) and the host name)";

TEST(ConnectionFaults, AFaultOfTheNetworkIsToldOnceAProfileWithWhatToCheckAndOtherLinesEachTime)
{
    ConnectionFaults faults;
    EXPECT_EQ(faults.shown(NO_HOST), NO_HOST + NO_HOST_HINT);
    EXPECT_EQ(faults.shown(NO_HOST), std::nullopt);
    // A line that is not a connection fault passes unchanged, even when repeated at once.
    EXPECT_EQ(faults.shown("Get Profile\""), "Get Profile\"");
    EXPECT_EQ(faults.shown("Get Profile\""), "Get Profile\"");
    EXPECT_EQ(faults.shown(NO_HOST), std::nullopt); // a line between does not bring it back
    EXPECT_EQ(faults.shown("Could not resolve proxy: proxy.test"),
              "Could not resolve proxy: proxy.test (check the proxy's name in https_proxy, http_proxy or ALL_PROXY)");
    EXPECT_EQ(faults.shown("Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"),
              "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server (check the network connection and a "
              "proxy (https_proxy, ALL_PROXY, NO_PROXY))");
    EXPECT_EQ(faults.shown(NO_HOST), NO_HOST + NO_HOST_HINT); // another fault came between

    // The same fault was told just above, so without restart() the next call would give nullopt.
    faults.restart();
    EXPECT_EQ(faults.shown(NO_HOST), NO_HOST + NO_HOST_HINT);
}

TEST(ConnectionFaults, AProxyThatNeverAnswersIsToldOnceAsSuchAndATimeOutWithoutOneEachTime)
{
    const std::string proxy_line = "The proxy http://ann:***@proxy.test:3128 did not answer: it took the connection "
                                   "and said nothing in time (check the proxy, or leave out --proxy)";
    ConnectionFaults faults("http://ann:***@proxy.test:3128");
    EXPECT_EQ(faults.shown("Connection timed out after 15001 milliseconds"), proxy_line);
    EXPECT_EQ(faults.shown("Connection timed out after 15000 milliseconds"), std::nullopt);
    EXPECT_EQ(faults.shown("Proxy CONNECT aborted due to timeout"), std::nullopt);
    // Once connected, a time-out is the service's.
    const std::string slow = "Operation timed out after 15001 milliseconds with 0 out of 0 bytes received";
    EXPECT_EQ(faults.shown(slow), slow);
    faults.restart();
    EXPECT_EQ(faults.shown("Proxy CONNECT aborted due to timeout"), proxy_line);

    ConnectionFaults direct;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(direct.shown("Connection timed out after 15001 milliseconds"),
                  "Connection timed out after 15001 milliseconds");
}

TEST(ConnectionFaults, AProxyThatAsksForAPasswordIsToldOnceWithWhereItGoes)
{
    const std::string asks = " (the proxy asks for a user name and password: put them in its URL, "
                             "http://user:password@host:port)";
    struct Case {
        const char *name;
        std::string proxy; // as a message shows it
        std::string line;
        std::string hint;
    };
    const Case cases[] = {
        {"a tunnel", "", "CONNECT tunnel failed, response 407", asks},
        {"a plain request", "http://proxy.test:3128", "HTTP status 407", asks},
        {"a password refused", "http://ann:***@proxy.test:3128", "CONNECT tunnel failed, response 407",
         " (the proxy refused the user name and password of http://ann:***@proxy.test:3128)"},
        {"a user alone, without a scheme", "ann@proxy.test/", "CONNECT tunnel failed, response 407",
         " (the proxy refused the user name and password of ann@proxy.test/)"},
        {"an @ in the path only", "http://proxy.test/a@b", "CONNECT tunnel failed, response 407", asks},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionFaults faults(c.proxy);
        EXPECT_EQ(faults.shown(c.line), c.line + c.hint);
        EXPECT_EQ(faults.shown(c.line), std::nullopt);
    }
}

} // namespace
} // namespace ombriva
