#pragma once

// The service's protocol: the GraphQL document, the headers a lookup sets and the first
// request body.

#include "feedgrab/service/service_config.h"

#include "httpsession/http_client.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace feedgrab {

inline constexpr const char *USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36(KHTML, like Gecko) "
    "Chrome/95.0.4638.69 Safari/537.36";
inline constexpr const char *FALLBACK_FOLDER = "User ID or job not found, not yet Published";
extern const char *const GRAPHQL_QUERY;

// "host" or "host:port" of an origin such as "https://www.example.com".
std::string host_of(const std::string &origin);

// The six headers that a lookup puts on the session, in their order.
std::vector<http::Header> service_headers(const ServiceConfig &config, const std::string &profile_id,
                                          const std::string &device_id);

// The GraphQL request body; its members keep their order on the wire.
nlohmann::ordered_json initial_postdata(const std::string &profile_id);

} // namespace feedgrab
