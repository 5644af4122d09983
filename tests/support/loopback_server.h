#pragma once

// Local HTTP and HTTPS servers for tests: bound to 127.0.0.1 on a port of the
// system's choosing, with a certificate from a throw-away CA made at run time.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The gzip stream of bytes, as a server sends it with Content-Encoding: gzip.
std::string gzipped(const std::string &bytes);

// A CA and a server certificate for 127.0.0.1 and localhost, as PEM files in a
// temporary folder that lives as long as the process.
struct TlsFiles {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};
const TlsFiles &throwaway_tls();

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    // Sorted by name without regard to case (the order of arrival between names is
    // lost); the values of one name in the order received; names as sent.
    std::vector<std::pair<std::string, std::string>> headers;

    // All values of a header, names compared without regard to case.
    std::vector<std::string> header_values(const std::string &name) const;
    std::string header(const std::string &name) const; // first value or ""
};

class LoopbackServer {
public:
    enum class Scheme { Http, Https };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    explicit LoopbackServer(Scheme scheme = Scheme::Http);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Handlers are registered before start(); each request they see is recorded.
    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    void start();
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing slash.
    std::string origin() const;
    std::string url(const std::string &path) const { return origin() + path; }

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string &path) const;
    void clear_requests();
    // Waits until at least n requests have arrived; false after the timeout, which is long because a
    // sanitizer build on a loaded machine is slow and a passing test never waits it out.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // Sleeps inside a handler for up to d, or less when the server stops.
    // Returns false when it was cut short by stop().
    bool hold(std::chrono::milliseconds d) const;

    httplib::Server &raw() { return *m_server; }

private:
    Handler recording(Handler handler);

    Scheme m_scheme;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
    bool m_stopping = false;
};

// A port on 127.0.0.1 that refuses every connection for as long as the object lives: bound, so
// that no other server can take it, but never listening. A stopped server's port, by contrast,
// may be handed to another test's server at any moment.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int port() const { return m_port; }
    // "<scheme>://127.0.0.1:<port>"
    std::string origin(const std::string &scheme = "https") const;

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that passes each connection on to target_port of 127.0.0.1 while it is open, and
// refuses every connection while it is shut, as a server that is gone for a moment does; shutting it cuts
// the connections it passes on. It starts shut, and keeps its port throughout.
class RelayPort {
public:
    explicit RelayPort(int target_port);
    ~RelayPort();
    RelayPort(const RelayPort &) = delete;
    RelayPort &operator=(const RelayPort &) = delete;

    void open();
    void shut();

    int port() const { return m_port; }
    // "<scheme>://127.0.0.1:<port>"
    std::string origin(const std::string &scheme = "https") const;

private:
    void accept_connections();
    void relay(int near, int far);

    const int m_target;
    int m_fd = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1}; // a byte in it makes the acceptor look at m_open again
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_quitting = false;
    std::vector<int> m_relayed; // both ends of each connection under way
    std::vector<std::thread> m_relays;
    std::thread m_acceptor;
};

} // namespace testsupport
