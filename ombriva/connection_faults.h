#pragma once

// The service's requests of one profile that fail to reach it (the two warm-up pages and the feed
// request, each the same line) are told once, with what to check; the window's log keeps each.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ombriva {

class ConnectionFaults {
public:
    // The next profile.
    void restart();

    // line as it is shown, the hint added, or nothing for a fault already shown. From any thread.
    std::optional<std::string> shown(const std::string &line);

private:
    static const char *hint_for(std::string_view line);

    std::mutex m_mutex;
    std::string m_last;
};

} // namespace ombriva
