/*
 * Answers requests from the object's public fields: the constructor registers handlers that
 * capture this and read the fields at each request, so the fields must be set before the server
 * starts. Two warm-up routes share one handler, while the GraphQL handler picks its reply by
 * profile and then by cursor. The server's record of requests serves both the first-reply check
 * and requested_cursors().
 */
#include "profile_mock.h"

namespace feedgrab_test {

ProfileMock::ProfileMock()
{
    auto warmup = [this](const httplib::Request &, httplib::Response &res) {
        if (warmup_hold.count() > 0)
            server.hold(warmup_hold);
        if (warmup_cut) {
            res.set_content_provider(warmup_body.size(), "text/html",
                                     [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
            return;
        }
        res.set_content(warmup_body, "text/html");
    };
    server.get("/brilliant", [this, warmup](const httplib::Request &req, httplib::Response &res) {
        if (!brilliant_cookie.empty())
            res.set_header("Set-Cookie", brilliant_cookie);
        warmup(req, res);
    });
    server.get(R"(/short-video/.*)", warmup);
    server.post("/graphql", [this](const httplib::Request &req, httplib::Response &res) {
        if (graphql_hold.count() > 0)
            server.hold(graphql_hold);
        std::string cursor;
        std::string profile;
        // With exceptions off, a body that is not JSON parses to a discarded value; cursor and
        // profile then stay empty and the lookup goes on with empty strings.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_object() && body.contains("variables") && body["variables"].contains("pcursor"))
            cursor = body["variables"]["pcursor"].get<std::string>();
        if (body.is_object() && body.contains("variables") && body["variables"].contains("userId"))
            profile = body["variables"]["userId"].get<std::string>();
        // The request in hand is already among the recorded ones, so a count of 1 means the first.
        if (!first_reply.empty() && server.requests_to("/graphql").size() == 1) {
            res.set_content(first_reply, "application/json");
            return;
        }
        // A profile with pages of its own never falls back to pages: a cursor missing there gets
        // the empty last page.
        const auto own = pages_of.find(profile);
        const std::map<std::string, std::string> &answered = own != pages_of.end() ? own->second : pages;
        const auto page = answered.find(cursor);
        res.set_content(page != answered.end() ? page->second : page_body(nlohmann::json::array(), "no_more"),
                        "application/json");
    });
}

feedgrab::ServiceConfig ProfileMock::config(std::chrono::milliseconds timeout) const
{
    feedgrab::ServiceConfig config;
    config.origin = server.origin();
    config.request_timeout = timeout;
    config.client_options.ca_file = testsupport::throwaway_tls().ca_file;
    return config;
}

std::vector<std::string> ProfileMock::requested_cursors() const
{
    std::vector<std::string> cursors;
    for (const auto &request : server.requests_to("/graphql")) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        cursors.push_back(body.is_discarded() ? "?" : body["variables"]["pcursor"].get<std::string>());
    }
    return cursors;
}

} // namespace feedgrab_test
