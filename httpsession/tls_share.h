#pragma once

// What the clients of one run share: the trust store, read once, and the caches of TLS sessions and of
// looked-up names, so that a later connection to a host resumes the TLS session of an earlier one
// (of any client of the share) instead of a full handshake.
//
// Make one and hand it to every client through ClientOptions::tls_share. Its trust store stands in for
// each client's ClientOptions::ca_file: it is read from the share's own CA file (or the system's CAs)
// on the first TLS connection, and it verifies as strictly as a store of each connection's own.

#include <memory>
#include <string>

namespace http {

class TlsShare {
public:
    // ca_file: PEM file of the certificate authorities to trust; empty means the system's.
    explicit TlsShare(std::string ca_file = {});
    ~TlsShare();
    TlsShare(const TlsShare &) = delete;
    TlsShare &operator=(const TlsShare &) = delete;

    const std::string &ca_file() const;

private:
    friend class Client;
    struct State;
    // Points a libcurl easy handle at the share, for the handle's life; the share outlives it.
    void attach(void *curl) const;
    // Why the trust store could not be read, once a connection has tried; "" when it was.
    std::string trouble() const;

    std::unique_ptr<State> m_state;
};

} // namespace http
