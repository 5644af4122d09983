#pragma once

// Reading a cookie file in the Netscape format that browsers' exporters write: one cookie a line, seven
// fields separated by tabs (domain, include-subdomains flag, path, secure, expiry, name, value), "#" lines
// for comments and "#HttpOnly_" before the domain of an HTTP-only cookie.

#include <optional>
#include <string>
#include <string_view>

namespace ombriva {

// The value of the cookie called name that text holds for host: a cookie whose domain is host itself, or
// a parent domain of host written with a leading dot or the include-subdomains flag TRUE. Of several, the
// one of the longest domain, the first of them. Names compare exactly, domains without regard to case;
// lines that are not seven fields are passed over.
std::optional<std::string> cookie_for_host(std::string_view text, std::string_view host, std::string_view name);

} // namespace ombriva
