#pragma once

// A local stand-in for the short-video service: the two warm-up pages and the GraphQL
// endpoint, answering each cursor with a scripted page (see feed_entry_json.h) and
// recording every request.

#include "feed_entry_json.h"
#include "feedgrab/service/service_config.h"

#include "loopback_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

namespace feedgrab_test {

class ProfileMock {
public:
    ProfileMock();

    // Set up before start(): the body answered for a requested cursor. A cursor without
    // a page gets an empty last page.
    std::map<std::string, std::string> pages;
    // The pages of one profile ID, by cursor, answered instead of pages for that ID.
    std::map<std::string, std::map<std::string, std::string>> pages_of;
    // When not empty, the body of the first GraphQL request's reply (a lookup's), whatever it asks for.
    std::string first_reply;
    std::chrono::milliseconds warmup_hold{0};
    // The warm-up pages' replies break off after their headers: a failed request at once.
    bool warmup_cut = false;
    std::chrono::milliseconds graphql_hold{0};
    std::string brilliant_cookie;                  // a Set-Cookie value for the first warm-up page
    std::string warmup_body = "<html>page</html>"; // of both warm-up pages

    void start() { server.start(); }
    feedgrab::ServiceConfig config(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    // Cursors of the GraphQL requests received, in order.
    std::vector<std::string> requested_cursors() const;

    testsupport::LoopbackServer server{testsupport::LoopbackServer::Scheme::Https};
};

} // namespace feedgrab_test
