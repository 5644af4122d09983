#include "video_server.h"

#include <algorithm>

namespace feedgrab_test {

namespace {

// 251 times over the bytes 0 to 250: byte i of a body is i % 251, sent from here without
// ever holding a whole body.
const std::string &big_pattern()
{
    static const std::string pattern = [] {
        std::string p(size_t{251} * 261, '\0');
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<char>(i % 251);
        return p;
    }();
    return pattern;
}

} // namespace

VideoServer::VideoServer()
{
    server.get(R"(/v/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        res.set_content(body_of(req.matches[1]), "video/mp4");
    });
    server.get("/forbidden", [](const httplib::Request &, httplib::Response &res) {
        res.status = 403;
        res.set_content("<html>Forbidden</html>", "text/html");
    });
    server.get("/held", [this](const httplib::Request &, httplib::Response &res) {
        while (!released.load() && server.hold(std::chrono::milliseconds(5))) {
        }
        res.set_content("held video", "video/mp4");
    });
    server.get(R"(/big/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content_provider(std::stoull(req.matches[1]), "video/mp4",
                                 [](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const std::string &pattern = big_pattern();
                                     const size_t at = offset % 251;
                                     return sink.write(pattern.data() + at, std::min(length, pattern.size() - at));
                                 });
    });
    server.get(R"(/stall/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        const size_t sent = std::stoul(req.matches[1]);
        res.set_content_provider(4 * sent + 1, "video/mp4", [this, sent](size_t, size_t, httplib::DataSink &sink) {
            const std::string part(sent, 'p');
            sink.write(part.data(), part.size());
            server.hold(std::chrono::seconds(60));
            return false;
        });
    });
    server.get(R"(/drip/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        res.set_content_provider(std::stoul(req.matches[1]), "video/mp4",
                                 [this](size_t, size_t, httplib::DataSink &sink) {
                                     return server.hold(std::chrono::milliseconds(20)) && sink.write("d", 1);
                                 });
    });
}

std::string VideoServer::body_of(const std::string &name) const
{
    return "video " + name + " v" + std::to_string(version.load());
}

} // namespace feedgrab_test
