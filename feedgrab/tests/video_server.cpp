#include "video_server.h"

namespace feedgrab_test {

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
    server.get(R"(/stall/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        const size_t sent = std::stoul(req.matches[1]);
        res.set_content_provider(4 * sent + 1, "video/mp4", [this, sent](size_t, size_t, httplib::DataSink &sink) {
            const std::string part(sent, 'p');
            sink.write(part.data(), part.size());
            server.hold(std::chrono::seconds(60));
            return false;
        });
    });
}

std::string VideoServer::body_of(const std::string &name) const
{
    return "video " + name + " v" + std::to_string(version.load());
}

} // namespace feedgrab_test
