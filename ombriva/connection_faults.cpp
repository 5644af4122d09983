#include "connection_faults.h"

namespace ombriva {

void ConnectionFaults::restart()
{
    const std::lock_guard lock(m_mutex);
    m_last.clear();
}

std::optional<std::string> ConnectionFaults::shown(const std::string &line)
{
    std::string text;
    // With a proxy, a time-out before the connection was made is the proxy's: libcurl counts its answer to
    // CONNECT (or its SOCKS greeting) as part of connecting. Each request's line names its own milliseconds.
    if (!m_proxy.empty() &&
        (line.starts_with("Connection timed out after") || line.starts_with("Proxy CONNECT aborted due to timeout")))
        text = "The proxy " + m_proxy +
               " did not answer: it took the connection and said nothing in time (check the proxy, or leave out "
               "--proxy)";
    else if (const std::string hint = hint_for(line); !hint.empty())
        text = line + hint;
    else
        return line;
    const std::lock_guard lock(m_mutex);
    if (text == m_last)
        return std::nullopt;
    m_last = text;
    return text;
}

std::string ConnectionFaults::hint_for(std::string_view line) const
{
    // libcurl's words for a proxy's 407 to CONNECT; a plain http:// request gets the status itself.
    if (line.starts_with("CONNECT tunnel failed, response 407") || line.ends_with("HTTP status 407")) {
        std::string_view authority = m_proxy;
        if (const std::size_t scheme_end = authority.find("://"); scheme_end != std::string_view::npos)
            authority.remove_prefix(scheme_end + 3);
        if (authority.substr(0, authority.find('/')).find('@') != std::string_view::npos)
            return " (the proxy refused the user name and password of " + m_proxy + ")";
        return " (the proxy asks for a user name and password: put them in its URL, http://user:password@host:port)";
    }
    if (line.starts_with("Could not resolve host"))
        return " (check the network connection, a proxy (https_proxy, ALL_PROXY, NO_PROXY) and the host name)";
    if (line.starts_with("Could not resolve proxy"))
        return " (check the proxy's name in https_proxy, http_proxy or ALL_PROXY)";
    if (line.ends_with("Couldn't connect to server"))
        return " (check the network connection and a proxy (https_proxy, ALL_PROXY, NO_PROXY))";
    return {};
}

} // namespace ombriva
