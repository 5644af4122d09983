#pragma once

// Where the two services of a lookup answer, how long a request may take and how large a reply may be.

#include <chrono>
#include <cstddef>

namespace addrlens {

// Answers with the caller's public address as plain text.
inline constexpr const char *ECHO_SERVICE_URL = "https://api.ipify.org/";
// Describes, as a JSON object, the address from which the request arrives.
inline constexpr const char *GEOLOCATION_SERVICE_URL = "http://ip-api.com/json/";

// Each request ends after this long, so a silent service cannot hold the window.
inline constexpr std::chrono::milliseconds REQUEST_TIME_LIMIT{10000};

// Largest reply bodies kept, far above real ones: an echo is a few bytes, a
// geolocation reply under 1 KB.
inline constexpr std::size_t ECHO_BODY_LIMIT = std::size_t{64} * 1024;
inline constexpr std::size_t GEOLOCATION_BODY_LIMIT = std::size_t{1024} * 1024;

} // namespace addrlens
