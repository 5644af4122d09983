#pragma once

// The bench service (bench_service.cpp) in a process of its own, for as long as the object lives.

#include "bench_feed.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <string>

namespace feedgrab_bench {

// How the service's link behaves.
struct LinkSettings {
    std::chrono::milliseconds latency{0}; // before every reply's first byte
    std::int64_t rate = 0;                // bytes a second on each connection; 0: no bound
    // Every reply under way is cut at each multiple of this since the service started; 0: none.
    std::chrono::milliseconds cut_every{0};
    // Before each new connection's TLS handshake, as its round trip over a distant link; 0: none.
    std::chrono::milliseconds handshake{0};
};

class BenchService {
public:
    BenchService() = default;
    // Closes the service's standard input, which ends it, and waits for it.
    ~BenchService();
    BenchService(const BenchService &) = delete;
    BenchService &operator=(const BenchService &) = delete;

    // Starts the service and waits for its first line; false (with a line on stderr) when it did
    // not start. With a request_log, the service adds its traffic to that file (service_log.h).
    bool start(const FeedLayout &layout, const LinkSettings &link = {}, const std::string &request_log = {});

    const std::string &origin() const { return m_origin; }   // "https://127.0.0.1:<port>"
    const std::string &ca_file() const { return m_ca_file; } // the PEM that the clients trust

private:
    QProcess m_process;
    std::string m_origin;
    std::string m_ca_file;
};

} // namespace feedgrab_bench
