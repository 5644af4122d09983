#pragma once

// A local HTTPS server of video files, with the replies that make a fetch fail or wait.

#include "loopback_server.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace feedgrab_test {

class VideoServer {
public:
    // /v/<name>:  the video body_of(name)
    // /forbidden: a 403 error page
    // /big/<n>:   n bytes, byte i being i % 251
    // /held:      "held video", sent only once released is true
    // /stall/<n>: the first n bytes of a longer body, then nothing until the server stops
    // /drip/<n>:  n bytes, one every 20 ms
    //
    // Faults, each for the video fault_body(name) of FAULT_VIDEO_BYTES, whose first request is cut
    // off after CUT_AFTER bytes; the later ones are answered
    // /cut/<name>:      as a server that keeps to Range does
    // /no-range/<name>: with the whole video and 200, whatever Range asks for
    // /bad-range/<name>: a Range with 206 and bytes that start elsewhere; no Range with the video
    // /busy/<n>/<name>: the first n requests with 503 and "Retry-After: 0", the later ones with the video
    // /gzip-range/<name>: a Range with 206 and the bytes asked for, gzip-encoded; no Range with the video
    // /cut-empty/<how>/<name>: then once with an empty reply (see /empty/), then as /cut/ is
    //
    // /changed/<change>/<name>: version 1 of changed_body(change, name, version), cut; then version 2,
    // with 206 and the bytes asked for by a Range whatever If-Range says, else whole with 200. Each version
    // with the ETag and Last-Modified that its row of changes() gives it (none where empty).
    // /etag/<how>/<name>: versioned_body(name, version) of FAULT_VIDEO_BYTES with the ETag "v<version>", a
    // Range answered with 206 and the bytes asked for unless its If-Range names another ETag, then with the
    // whole video and 200; how being "held" (the first request sends CUT_AFTER bytes, then nothing until the
    // server stops) or "whole"
    // /empty/<how>/<name>: 2xx and no byte of body, how being "chunked" (200, no length), "zero"
    // (200, Content-Length: 0) or "206" (206 with a Content-Range of the bytes asked for, Content-Length: 0)
    // /no-ranges/<how>/<name>: fault_body(name) whole with 200, its length, "Accept-Ranges: bytes" and a
    // strong ETag to a request without a Range, the first one held after CUT_AFTER bytes until a Range asks
    // for a part of it while hold_for_pieces is true, and then cut there while cut_first_whole is; a Range,
    // once that first reply has ended, as how says:
    // "416" a 416; "gzip" 206 and the plain bytes asked for, labelled gzip; "half" 206 and half of the bytes
    // asked for, then the connection closes; "silent" no answer until the server stops. Counted as
    // "<path> range" and "<path> whole".
    //
    // More handlers may be put on server before start().
    VideoServer();

    void start() { server.start(); }
    std::string body_of(const std::string &name) const;
    // The body /big/<bytes> sends.
    static std::string big_body(std::size_t bytes);

    static constexpr std::size_t FAULT_VIDEO_BYTES = std::size_t{4} << 20;
    static constexpr std::size_t CUT_AFTER = std::size_t{1} << 20;
    // Bytes that no shift of them matches: a piece put in the wrong place shows.
    static std::string fault_body(const std::string &name);
    // What one version of a video of /changed/ says of itself, and whether its bytes are those of version 1.
    struct VersionHeaders {
        std::string etag;
        std::string last_modified;
    };
    struct Change {
        std::string name; // the <change> of the route
        VersionHeaders first;
        VersionHeaders second;
        bool same_bytes = false; // version 2 is version 1 (else other bytes, and other_size: another size)
        bool other_size = false;
    };
    static const std::vector<Change> &changes();
    static std::string changed_body(const std::string &change, const std::string &name, int version);
    static std::string versioned_body(const std::string &name, int version);

    // Requests for a path so far.
    int requests_for(const std::string &path) const;

    std::atomic<int> version{1};
    std::atomic<bool> released{false};
    std::atomic<bool> hold_for_pieces{false};
    std::atomic<bool> cut_first_whole{false};
    testsupport::LoopbackServer server{testsupport::LoopbackServer::Scheme::Https};

private:
    // Counts the request for its path; the count before it.
    int count(const std::string &path);
    void serve_no_ranges(const httplib::Request &req, httplib::Response &res);
    void mark_ended(const std::string &path);
    bool ended(const std::string &path) const;

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::map<std::string, bool> m_ended; // of /no-ranges/: its first whole reply has ended
};

} // namespace feedgrab_test
