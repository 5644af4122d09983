#pragma once

// Where feedgrab finds the short-video service, and the fixed IDs it uses there.

#include "feedgrab/download/download_options.h"

#include "httpsession/http_client.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace feedgrab {

inline constexpr const char *DEFAULT_ORIGIN = "https://www.kuaishou.com";
// A profile that "Download" walks before any lookup has stored one (15 lower-case letters and digits).
inline constexpr const char *DEFAULT_PROFILE_ID = "3xq8wmb2k5zd7uf";
// The video page fetched as the second warm-up page (15 lower-case letters and digits).
inline constexpr const char *WARMUP_VIDEO_ID = "3x9kd2mqc7fh4ve";
inline constexpr std::chrono::milliseconds DEFAULT_REQUEST_TIMEOUT{15000};
// Largest GraphQL reply body kept; real pages are some tens of KB.
inline constexpr std::size_t REPLY_BODY_LIMIT = std::size_t{8} * 1024 * 1024;

struct ServiceConfig {
    std::string origin = DEFAULT_ORIGIN; // scheme and host, no trailing slash
    std::string warmup_video_id = WARMUP_VIDEO_ID;
    std::string default_profile_id = DEFAULT_PROFILE_ID;
    std::chrono::milliseconds request_timeout = DEFAULT_REQUEST_TIMEOUT;
    std::size_t reply_body_limit = REPLY_BODY_LIMIT;
    std::chrono::milliseconds stop_grace = STOP_GRACE;
    http::ClientOptions client_options; // a test puts its CA here
};

} // namespace feedgrab
