/*
 * Adds a hint to lines that tell of a failed connection and holds back a repeat of the last one,
 * until restart() forgets it.
 */
#include "connection_faults.h"

namespace ombriva {

void ConnectionFaults::restart()
{
    const std::lock_guard lock(m_mutex);
    m_last.clear();
}

std::optional<std::string> ConnectionFaults::shown(const std::string &line)
{
    const char *hint = hint_for(line);
    if (hint == nullptr)
        return line;
    const std::lock_guard lock(m_mutex);
    // Compared without the hint. Lines that have no hint never reach m_last, so they do not break
    // a series of repeats; a different fault does, and the earlier one is then shown again.
    if (line == m_last)
        return std::nullopt;
    m_last = line;
    return line + hint;
}

const char *ConnectionFaults::hint_for(std::string_view line)
{
    if (line.starts_with("Could not resolve host"))
        return " (check the network connection, a proxy (https_proxy, ALL_PROXY, NO_PROXY) and the host name)";
    if (line.starts_with("Could not resolve proxy"))
        return " (check the proxy's name in https_proxy, http_proxy or ALL_PROXY)";
    if (line.ends_with("Couldn't connect to server"))
        return " (check the network connection and a proxy (https_proxy, ALL_PROXY, NO_PROXY))";
    return nullptr;
}

} // namespace ombriva
