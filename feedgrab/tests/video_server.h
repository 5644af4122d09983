#pragma once

// A local HTTPS server of video files, with the replies that make a fetch fail or wait.

#include "loopback_server.h"

#include <atomic>
#include <string>

namespace feedgrab_test {

class VideoServer {
public:
    // /v/<name>:  the video body_of(name)
    // /forbidden: a 403 error page
    // /big/<n>:   n bytes, byte i being i % 251
    // /held:      "held video", sent only once released is true
    // /stall/<n>: the first n bytes of a longer body, then nothing until the server stops
    // /drip/<n>:  n bytes, one every 20 ms
    // More handlers may be put on server before start().
    VideoServer();

    void start() { server.start(); }
    std::string body_of(const std::string &name) const;

    std::atomic<int> version{1};
    std::atomic<bool> released{false};
    testsupport::LoopbackServer server{testsupport::LoopbackServer::Scheme::Https};
};

} // namespace feedgrab_test
