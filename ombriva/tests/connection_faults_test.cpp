#include "connection_faults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombriva {
namespace {

const std::string NO_HOST = "Could not resolve host: www.example.test";
const std::string NO_HOST_HINT =
    " (check the network connection, a proxy (https_proxy, ALL_PROXY, NO_PROXY) and the host name)";

TEST(ConnectionFaults, AFaultOfTheNetworkIsToldOnceAProfileWithWhatToCheckAndOtherLinesEachTime)
{
    ConnectionFaults faults;
    EXPECT_EQ(faults.shown(NO_HOST), NO_HOST + NO_HOST_HINT);
    EXPECT_EQ(faults.shown(NO_HOST), std::nullopt);
    EXPECT_EQ(faults.shown("Get Profile\""), "Get Profile\"");
    EXPECT_EQ(faults.shown("Get Profile\""), "Get Profile\"");
    EXPECT_EQ(faults.shown(NO_HOST), std::nullopt); // a line between does not bring it back
    EXPECT_EQ(faults.shown("Could not resolve proxy: proxy.test"),
              "Could not resolve proxy: proxy.test (check the proxy's name in https_proxy, http_proxy or ALL_PROXY)");
    EXPECT_EQ(faults.shown("Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"),
              "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server (check the network connection and a "
              "proxy (https_proxy, ALL_PROXY, NO_PROXY))");
    EXPECT_EQ(faults.shown(NO_HOST), NO_HOST + NO_HOST_HINT); // another fault came between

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

} // namespace
} // namespace ombriva
