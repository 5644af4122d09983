#pragma once

// The service's requests of one profile that fail to reach it (the two warm-up pages and the feed
// request, each the same line) are told once, with what to check; the window's log keeps each. A
// proxy that takes the connection and never answers is told once as such, not as each request's
// time-out; one that asks for a password (407) once with where to put it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ombriva {

class ConnectionFaults {
public:
    // proxy: the one that --proxy names, as a message may show it (see masked_proxy), or "".
    explicit ConnectionFaults(std::string proxy = {}) : m_proxy(std::move(proxy)) {}

    // The next profile.
    void restart();

    // line as it is shown, the hint added, or nothing for a fault already shown. From any thread.
    std::optional<std::string> shown(const std::string &line);

private:
    // What to check or do after line, or "" when line is no fault of the connection.
    std::string hint_for(std::string_view line) const;

    const std::string m_proxy;
    std::mutex m_mutex;
    std::string m_last;
};

} // namespace ombriva
