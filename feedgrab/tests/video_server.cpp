/*
 * Answers a downloader's requests with replies that break off, stall, lie about ranges or change
 * between requests. The constructor registers the routes; each handler picks its reply from the
 * number of earlier requests for the same path, kept in m_counts, so a fresh name starts a fresh
 * sequence. Bodies are computed from names, never stored, so a test can work out the bytes it
 * should end up with. Replies are written by providers that run after the handler has returned,
 * which is why they hold the body through a shared_ptr. Counts and ended marks share m_mutex,
 * while the atomics let a test steer replies from its own thread.
 */
#include "video_server.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace feedgrab_test {

namespace {

// 251 times over the bytes 0 to 250: byte i of a body is i % 251, sent from here without
// ever holding a whole body.
const std::string &big_pattern()
{
    // 65511 bytes, a whole number of 251-byte cycles, so that copies placed end to end keep the
    // rule across the seam.
    static const std::string pattern = [] {
        std::string p(size_t{251} * 261, '\0');
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<char>(i % 251);
        return p;
    }();
    return pattern;
}

// The first CUT_AFTER bytes of a body, then the connection closes.
void send_cut(httplib::Response &res, const std::string &body)
{
    // The provider outlives the caller's string, and the shared_ptr makes copies of the lambda
    // cheap.
    auto kept = std::make_shared<const std::string>(body);
    // The full size is announced, so the client can tell that the body is short. The first call
    // writes 1 MiB, and the next, at offset 1048576, returns false, which closes the connection.
    res.set_content_provider(kept->size(), "video/mp4", [kept](size_t offset, size_t length, httplib::DataSink &sink) {
        if (offset >= VideoServer::CUT_AFTER)
            return false;
        return sink.write(kept->data() + offset, std::min(length, VideoServer::CUT_AFTER - offset));
    });
}

// Without a length, so that the server's own handling of Range leaves the reply as it is.
void send_as_is(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    auto kept = std::make_shared<const std::string>(body);
    // offset counts the bytes already sent, and done() writes the closing chunk that tells the
    // client the body is complete. An empty body goes straight to it.
    res.set_chunked_content_provider("video/mp4", [kept](size_t offset, httplib::DataSink &sink) {
        if (offset < kept->size())
            return sink.write(kept->data() + offset, std::min(std::size_t{64} * 1024, kept->size() - offset));
        sink.done();
        return true;
    });
}

// The first byte a request's Range asks for, when it asks for one.
std::optional<std::size_t> range_start(const httplib::Request &req)
{
    // A suffix range such as bytes=-500 is parsed with first as -1 and counts here as no start. Of
    // several ranges the first one decides.
    if (!req.has_header("Range") || req.ranges.empty() || req.ranges.front().first < 0)
        return std::nullopt;
    return static_cast<std::size_t>(req.ranges.front().first);
}

// Covers from up to the last byte: 1048576 of 4194304 gives "bytes 1048576-4194303/4194304". The
// size must not be 0, or size - 1 wraps.
std::string content_range(std::size_t from, std::size_t size)
{
    return "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

// A 206 of body from the first byte the Range asks for; 416 past its end.
void send_range(httplib::Response &res, const std::string &body, std::size_t from)
{
    // This check also keeps substr below from throwing. The end of the Range is not looked at: the
    // reply runs to the end of the body.
    if (from >= body.size()) {
        res.status = 416;
        return;
    }
    res.set_header("Content-Range", content_range(from, body.size()));
    send_as_is(res, 206, body.substr(from));
}

void send_empty(const httplib::Request &req, httplib::Response &res, const std::string &how)
{
    if (how == "chunked") {
        res.status = 200;
        res.set_chunked_content_provider("video/mp4", [](size_t, httplib::DataSink &sink) {
            sink.done();
            return true;
        });
        return;
    }
    // A how other than "chunked" or "206" gives a plain 200 with length 0. For "206" the
    // Content-Range still claims the bytes up to the end of a full-size video, starting at 0 if no
    // Range was sent.
    res.status = how == "206" ? 206 : 200;
    if (how == "206")
        res.set_header("Content-Range", content_range(range_start(req).value_or(0), VideoServer::FAULT_VIDEO_BYTES));
    res.set_content("", "video/mp4");
}

void set_version(httplib::Response &res, const VideoServer::VersionHeaders &version)
{
    if (!version.etag.empty())
        res.set_header("ETag", version.etag);
    if (!version.last_modified.empty())
        res.set_header("Last-Modified", version.last_modified);
}

} // namespace

const std::vector<VideoServer::Change> &VideoServer::changes()
{
    // Fields run name, first, second, same_bytes, other_size. "size" sends neither header, so only
    // the total tells the versions apart. The two tags of "long" have 203 characters and differ in
    // the last one before the closing quote, so a comparison of shortened tags would miss the
    // change.
    static const std::vector<Change> table = {
        {"strong", {R"("v1")", ""}, {R"("v2")", ""}},
        {"weak", {R"(W/"v1")", ""}, {R"(W/"v2")", ""}},
        {"modified", {"", "Thu, 01 Jan 2026 10:00:00 GMT"}, {"", "Fri, 02 Jan 2026 10:00:00 GMT"}},
        {"dropped", {R"("v1")", "Thu, 01 Jan 2026 10:00:00 GMT"}, {"", "Thu, 01 Jan 2026 10:00:00 GMT"}},
        {"size", {}, {}, false, true},
        {"long", {"\"" + std::string(200, 'a') + "1\"", ""}, {"\"" + std::string(200, 'a') + "2\"", ""}},
        {"same", {R"("v1")", "Thu, 01 Jan 2026 10:00:00 GMT"}, {R"("v1")", "Thu, 01 Jan 2026 10:00:00 GMT"}, true},
        {"none", {}, {}, true},
        // A range need not repeat the date: the same video.
        {"dateless", {R"("v1")", "Thu, 01 Jan 2026 10:00:00 GMT"}, {R"("v1")", ""}, true},
    };
    return table;
}

std::string VideoServer::changed_body(const std::string &change, const std::string &name, int version)
{
    const auto found =
        std::find_if(changes().begin(), changes().end(), [&change](const Change &c) { return c.name == change; });
    // An unknown change falls back to the bytes of version 1, and a version other than 1 is
    // treated as the second.
    if (version == 1 || found == changes().end() || found->same_bytes)
        return fault_body(name);
    std::string body = fault_body(name + "~v2");
    // Shrinks the body from 4194304 to 4190208 bytes.
    if (found->other_size)
        body.resize(FAULT_VIDEO_BYTES - 4096);
    return body;
}

std::string VideoServer::big_body(std::size_t bytes)
{
    std::string body;
    // Each full append is a multiple of 251 bytes, so the next may start at 0 again; append clamps
    // the count to the pattern's length.
    body.reserve(bytes);
    while (body.size() < bytes)
        body.append(big_pattern(), 0, bytes - body.size());
    return body;
}

std::string VideoServer::fault_body(const std::string &name)
{
    // The name seeds the generator, so equal names give equal bytes within a run. std::hash
    // promises nothing between runs or libraries, so these bytes must not be stored as expected
    // data.
    std::mt19937 bytes(static_cast<unsigned>(std::hash<std::string>{}(name)));
    std::string body(FAULT_VIDEO_BYTES, '\0');
    for (char &c : body)
        c = static_cast<char>(bytes() & 0xFF);
    return body;
}

int VideoServer::count(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    // A new path starts at 0. Reading and raising under one lock means that of two simultaneous
    // requests just one sees 0 and takes the first-request branch.
    return m_counts[path]++;
}

int VideoServer::requests_for(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    // find, unlike operator[], adds no entry and works on a const map.
    const auto found = m_counts.find(path);
    return found == m_counts.end() ? 0 : found->second;
}

VideoServer::VideoServer()
{
    server.get(R"(/cut/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string body = fault_body(req.matches[1]);
        if (count(req.path) == 0)
            return send_cut(res, body);
        // The server's own handling of Range answers with 206 and the bytes asked for.
        res.set_content(body, "video/mp4");
    });
    server.get(R"(/no-range/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string body = fault_body(req.matches[1]);
        if (count(req.path) == 0)
            return send_cut(res, body);
        send_as_is(res, 200, body);
    });
    server.get(R"(/bad-range/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string body = fault_body(req.matches[1]);
        if (count(req.path) == 0)
            return send_cut(res, body);
        if (!req.has_header("Range"))
            return send_as_is(res, 200, body);
        // Seven bytes later than asked for, and said so.
        const std::size_t from = CUT_AFTER + 7;
        // The start is fixed at 1048583 whatever the Range says, so a client resuming at 1048576
        // can notice the gap from this header alone.
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                            std::to_string(body.size()));
        send_as_is(res, 206, body.substr(from));
    });
    server.get(R"(/gzip-range/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string body = fault_body(req.matches[1]);
        if (count(req.path) == 0)
            return send_cut(res, body);
        const std::optional<std::size_t> from = range_start(req);
        if (!from)
            return send_as_is(res, 200, body);
        // Content-Range counts positions in the plain video, while the body is a gzip stream of
        // that tail. The clamp keeps substr from throwing on a start past the end.
        res.set_header("Content-Encoding", "gzip");
        res.set_header("Content-Range", content_range(*from, body.size()));
        send_as_is(res, 206, testsupport::gzipped(body.substr(std::min(*from, body.size()))));
    });
    server.get(R"(/cut-empty/(\w+)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string body = fault_body(req.matches[2]);
        // Kept in a variable because a second call to count would raise the number again. Request
        // 0 is cut, 1 is empty, and later ones get the video.
        const int before = count(req.path);
        if (before == 0)
            return send_cut(res, body);
        if (before == 1)
            return send_empty(req, res, req.matches[1]);
        res.set_content(body, "video/mp4");
    });
    server.get(R"(/empty/(\w+)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        // The number plays no part in the reply; it is kept for requests_for.
        count(req.path);
        send_empty(req, res, req.matches[1]);
    });
    server.get(R"(/changed/(\w+)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string change = req.matches[1];
        const auto found =
            std::find_if(changes().begin(), changes().end(), [&change](const Change &c) { return c.name == change; });
        // Returns before count, so requests for an unknown change are not counted.
        if (found == changes().end()) {
            res.status = 404;
            return;
        }
        const int version = count(req.path) == 0 ? 1 : 2;
        set_version(res, version == 1 ? found->first : found->second);
        const std::string body = changed_body(change, req.matches[2], version);
        if (version == 1)
            return send_cut(res, body);
        if (const std::optional<std::size_t> from = range_start(req))
            return send_range(res, body, *from);
        send_as_is(res, 200, body);
    });
    server.get(R"(/busy/(\d+)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        // With /busy/2/a the counts 0 and 1 get 503, and the third request gets the video.
        if (count(req.path) < std::stoi(req.matches[1])) {
            res.status = 503;
            res.set_header("Retry-After", "0");
            res.set_content("<html>busy</html>", "text/html");
            return;
        }
        res.set_content(fault_body(req.matches[2]), "video/mp4");
    });
    server.get(R"(/etag/(held|whole)/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        // Read once, so that the body and the ETag belong together even if a test changes version
        // meanwhile.
        const int now = version.load();
        const std::string body = versioned_body(req.matches[2], now);
        res.set_header("ETag", "\"v" + std::to_string(now) + "\"");
        // count stands first so that && cannot skip it: "whole" requests are counted too.
        if (count(req.path) == 0 && req.matches[1] == "held") {
            auto kept = std::make_shared<const std::string>(body);
            res.set_content_provider(
                kept->size(), "video/mp4", [this, kept](size_t offset, size_t length, httplib::DataSink &sink) {
                    if (offset < CUT_AFTER)
                        return sink.write(kept->data() + offset, std::min(length, CUT_AFTER - offset));
                    server.hold(std::chrono::seconds(60));
                    return false;
                });
            return;
        }
        const std::optional<std::size_t> from = range_start(req);
        // Compares with the ETag set on res above, so that header must be set first. Once version
        // is 2, an If-Range of "v1" gets the whole new video.
        if (from && (!req.has_header("If-Range") || req.get_header_value("If-Range") == res.get_header_value("ETag")))
            return send_range(res, body, *from);
        send_as_is(res, 200, body);
    });
    server.get(R"(/no-ranges/(\w+)/([\w.-]+))",
               [this](const httplib::Request &req, httplib::Response &res) { serve_no_ranges(req, res); });
    server.get(R"(/v/([\w.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        res.set_content(body_of(req.matches[1]), "video/mp4");
    });
    server.get("/forbidden", [](const httplib::Request &, httplib::Response &res) {
        res.status = 403;
        res.set_content("<html>Forbidden</html>", "text/html");
    });
    server.get("/held", [this](const httplib::Request &, httplib::Response &res) {
        // Polls every 5 ms; a false from hold ends the wait as well.
        while (!released.load() && server.hold(std::chrono::milliseconds(5))) {
        }
        res.set_content("held video", "video/mp4");
    });
    server.get(R"(/big/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content_provider(std::stoull(req.matches[1]), "video/mp4",
                                 [](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const std::string &pattern = big_pattern();
                                     // The pattern may be entered at any phase: offset 1000 starts
                                     // at 247, since 3 * 251 is 753. At least 65261 bytes remain
                                     // from there, and httplib calls again for the rest.
                                     const size_t at = offset % 251;
                                     return sink.write(pattern.data() + at, std::min(length, pattern.size() - at));
                                 });
    });
    server.get(R"(/stall/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        const size_t sent = std::stoul(req.matches[1]);
        // The announced length always exceeds what is sent, even for 0, so the client keeps
        // waiting. Returning false after the hold means this runs once, which is why the offset is
        // ignored.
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
                                     // One byte per call, so 50 bytes take about a second. A false
                                     // from hold breaks the reply off.
                                     return server.hold(std::chrono::milliseconds(20)) && sink.write("d", 1);
                                 });
    });
}

void VideoServer::mark_ended(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    m_ended[path] = true;
}

bool VideoServer::ended(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_ended.find(path);
    return found != m_ended.end() && found->second;
}

void VideoServer::serve_no_ranges(const httplib::Request &req, httplib::Response &res)
{
    const std::string how = req.matches[1];
    auto body = std::make_shared<const std::string>(fault_body(req.matches[2]));
    const std::string path = req.path;
    res.set_header("ETag", R"("r1")");
    res.set_header("Accept-Ranges", "bytes");
    if (!req.has_header("Range")) {
        // The suffixes keep two counts per path. The route admits no spaces in a path, so these
        // keys cannot clash with those of other routes.
        const bool first = count(path + " whole") == 0;
        // Both flags are read once here, so changing them later does not alter a reply already
        // under way.
        const bool held = first && hold_for_pieces.load();
        const bool cut = first && cut_first_whole.load();
        res.set_content_provider(
            body->size(), "video/mp4",
            [this, body, path, held, cut](size_t offset, size_t length, httplib::DataSink &sink) {
                // Waits until a Range request has been counted, which that handler does before its
                // own wait.
                if (held && offset >= CUT_AFTER)
                    while (requests_for(path + " range") == 0 && server.hold(std::chrono::milliseconds(5))) {
                    }
                if (cut && offset >= CUT_AFTER)
                    return false;
                // Ends the first write exactly at CUT_AFTER, so that the provider is called again
                // there and the checks above take effect. Otherwise one write could send the whole
                // body.
                const std::size_t end = (held || cut) && offset < CUT_AFTER ? CUT_AFTER : body->size();
                return sink.write(body->data() + offset, std::min(length, end - offset));
            },
            [this, path, first](bool) {
                if (first)
                    mark_ended(path);
            });
        return;
    }
    // Must come before the wait: the held reply waits for this count, and this loop waits for that
    // reply to end. The other way round, both would be stuck.
    count(path + " range");
    while (!ended(path) && server.hold(std::chrono::milliseconds(5))) {
    }
    if (how == "silent") {
        server.hold(std::chrono::hours(1));
        return;
    }
    // Exactly one range with an explicit start inside the body is served.
    if (how == "416" || req.ranges.size() != 1 || req.ranges.front().first < 0 ||
        static_cast<std::size_t>(req.ranges.front().first) >= body->size()) {
        res.status = 416;
        return;
    }
    const auto from = static_cast<std::size_t>(req.ranges.front().first);
    // The last byte of a Range is inclusive and -1 when left open. 1048576-2097151 gives end
    // 2097152, and an end past the body is clamped.
    const std::size_t end = req.ranges.front().second < 0
                                ? body->size()
                                : std::min(body->size(), static_cast<std::size_t>(req.ranges.front().second) + 1);
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/" +
                                        std::to_string(body->size()));
    if (how == "gzip")
        res.set_header("Content-Encoding", "gzip");
    // For 1048576 to 2097152 this is 1572864, while the Content-Range above still promises the
    // full part.
    const std::size_t sent_end = how == "half" ? from + (end - from) / 2 : end;
    res.status = 206;
    // Without a length, so that the server's own handling of Range leaves the reply as it is.
    res.set_chunked_content_provider("video/mp4", [body, from, sent_end, end](size_t offset, httplib::DataSink &sink) {
        if (from + offset < sent_end)
            return sink.write(body->data() + from + offset, std::min(std::size_t{64} * 1024, sent_end - from - offset));
        // Returning false without done() leaves out the closing chunk, so the client sees a broken
        // reply, not a short complete one.
        if (sent_end < end)
            return false;
        sink.done();
        return true;
    });
}

std::string VideoServer::versioned_body(const std::string &name, int version)
{
    // Names in the routes cannot contain ~, so a later version never shares its seed string with
    // another requested name.
    return fault_body(version == 1 ? name : name + "~v" + std::to_string(version));
}

std::string VideoServer::body_of(const std::string &name) const
{
    return "video " + name + " v" + std::to_string(version.load());
}

} // namespace feedgrab_test
