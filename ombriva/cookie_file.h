#pragma once

// A cookie jar in the Netscape format (one cookie a line: domain, include-subdomains flag, path, secure, expiry,
// name, value; "#" lines for comments and "#HttpOnly_" before the domain of an HTTP-only cookie), read by
// libcurl's own cookie engine, so that a jar behaves exactly as it does in curl, and the cookie of a name that
// a request to an address carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombriva {

struct CookieLookup {
    // The value of the cookie that a request to the address carries; of several of the name, the one libcurl
    // sends first (the longest path, then the longest domain, then the earliest line).
    std::optional<std::string> value;
    // Without a value: the latest expiry (seconds since 1970) of the cookies of the name that would have gone
    // with the request had they not expired, which libcurl leaves out as it loads the jar.
    std::optional<std::int64_t> expired_at;
};

// The cookie called name that libcurl, with jar loaded as its cookie file, sends with a request to url (an
// http:// or https:// address: its host, path and whether it is a secure one count). A string says why libcurl
// could not be given the jar.
std::variant<CookieLookup, std::string> cookie_for_url(std::string_view jar, std::string_view url,
                                                       std::string_view name);

// "2026-12-01": the day (UTC) of a moment in seconds since 1970.
std::string utc_day(std::int64_t seconds);

} // namespace ombriva
