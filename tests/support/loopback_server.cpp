#include "loopback_server.h"

#include "httpsession/http_client.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_key()
{
    return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// The context names both certificates because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier. X509_add_ext stores a copy, so
// the extension is freed here.
void add_extension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the result is a self-signed CA, and issuer_key must then be the certificate's
// own key; with one it is a server certificate.
CertPtr make_cert(EVP_PKEY *key, const char *common_name, X509 *issuer, EVP_PKEY *issuer_key, long serial)
{
    CertPtr cert(X509_new(), &X509_free);
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity begins an hour in the past, so a slightly slow clock does not reject the
    // certificate, and ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(common_name), -1, -1,
                               0);
    X509 *signer = issuer != nullptr ? issuer : cert.get();
    // The subject name has to be filled in by now, because a self-signed certificate copies its
    // own.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last, since the signature covers all fields and extensions set above.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
        throw std::runtime_error("could not sign a test certificate");
    return cert;
}

// The writer follows OpenSSL's convention of returning 0 on failure, which becomes an exception
// here, as does a file that cannot be opened.
void write_pem(const std::string &path, const std::function<int(FILE *)> &writer)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || writer(file) == 0)
        throw std::runtime_error("could not write " + path);
    std::fclose(file);
}

TlsFiles make_tls()
{
    static QTemporaryDir dir; // removed when the process ends
    const std::string base = dir.path().toStdString();
    KeyPtr ca_key = new_key();
    KeyPtr server_key = new_key();
    // The CA is made first because the server certificate takes its issuer name and key identifier
    // from it.
    CertPtr ca = make_cert(ca_key.get(), "Throw-away test CA", nullptr, ca_key.get(), 1);
    CertPtr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

    TlsFiles files{base + "/ca.pem", base + "/server.pem", base + "/server.key"};
    write_pem(files.ca_file, [&](FILE *f) { return PEM_write_X509(f, ca.get()); });
    write_pem(files.cert_file, [&](FILE *f) { return PEM_write_X509(f, server.get()); });
    write_pem(files.key_file, [&](FILE *f) {
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

} // namespace

// The static is initialised once even when several threads ask at the same time, so every caller
// sees the same CA and files.
const TlsFiles &throwaway_tls()
{
    static const TlsFiles files = make_tls();
    return files;
}

std::vector<std::string> RecordedRequest::header_values(const std::string &name) const
{
    std::vector<std::string> values;
    for (const auto &[key, value] : headers)
        if (http::same_header_name(key, name))
            values.push_back(value);
    return values;
}

// For a header sent twice this gives the first value; an absent header and an empty one look the
// same.
std::string RecordedRequest::header(const std::string &name) const
{
    auto values = header_values(name);
    return values.empty() ? std::string() : values.front();
}

LoopbackServer::LoopbackServer(Scheme scheme) : m_scheme(scheme)
{
    if (scheme == Scheme::Https) {
        const TlsFiles &tls = throwaway_tls();
        m_server = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // An SSLServer is invalid when its certificate or key could not be loaded, so this fails
    // before any handler is registered.
    if (!m_server->is_valid())
        throw std::runtime_error("the test server could not be set up");
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

// The request is stored before the handler runs, so a test can be woken while the answer is still
// being prepared.
LoopbackServer::Handler LoopbackServer::recording(Handler handler)
{
    return [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest record{req.method, req.path, req.body, {}};
        // httplib keeps headers in a sorted multimap; the order of arrival is lost, the values are not.
        for (const auto &[name, value] : req.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                record.headers.emplace_back(name, value);
        {
            // The lock ends before the handler is called: a handler may use hold() or requests(),
            // which take the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(record));
        }
        m_changed.notify_all();
        handler(req, res);
    };
}

void LoopbackServer::get(const std::string &pattern, Handler handler)
{
    m_server->Get(pattern, recording(std::move(handler)));
}

void LoopbackServer::post(const std::string &pattern, Handler handler)
{
    m_server->Post(pattern, recording(std::move(handler)));
}

void LoopbackServer::start()
{
    // Binding happens on the caller's thread, so the port is known, and a failure can be thrown,
    // before the server thread exists.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the test server could not bind to loopback");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Returns only once the server is running, so a test may connect or call stop() straight away.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop()
{
    {
        // The flag is set and announced before the join, because the server's shutdown waits for
        // running handlers and one of them may be sleeping in hold(). Setting it under the mutex
        // keeps a handler about to sleep from missing the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // A server that never started, or was already stopped, has no thread to join, so the
    // destructor can follow an explicit stop().
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string LoopbackServer::origin() const
{
    return std::string(m_scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(const std::string &path) const
{
    std::vector<RecordedRequest> matching;
    // requests() returns a copy, so moving elements out of it leaves the recorded list intact.
    for (auto &r : requests())
        if (r.path == path)
            matching.push_back(std::move(r));
    return matching;
}

void LoopbackServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool LoopbackServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Requests recorded earlier count too: after three requests, waiting for a fourth takes n = 4,
    // or n = 1 after clear_requests().
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

bool LoopbackServer::hold(std::chrono::milliseconds d) const
{
    std::unique_lock lock(m_mutex);
    // The wait yields true when stopping ended it, hence the negation. The mutex is released while
    // sleeping, so other requests are still recorded.
    return !m_changed.wait_for(lock, d, [&] { return m_stopping; });
}

// The port is left at zero, which lets the system pick a free one; getsockname then reads back
// which it was.
RefusingPort::RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("no port to refuse connections on");
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(m_fd);
}

std::string RefusingPort::origin(const std::string &scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(m_port);
}

namespace {

sockaddr_in loopback_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int reusable_socket()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    return fd;
}

// All of bytes, unless the connection ends first.
bool send_all(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

RelayPort::RelayPort(int target_port) : m_target(target_port)
{
    // Bound by the number of its port: a listener that is shut keeps such a port, where it gives up one that
    // the system chose for it.
    const int chooser = reusable_socket();
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    const bool chosen = chooser >= 0 && bind(chooser, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                        getsockname(chooser, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    m_fd = reusable_socket();
    const bool bound = chosen && m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    if (chooser >= 0)
        close(chooser);
    if (!bound || pipe(m_wake) != 0) {
        if (m_fd >= 0)
            close(m_fd);
        throw std::runtime_error("no port to relay connections on");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_connections(); });
}

RelayPort::~RelayPort()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quitting = true;
        for (const int fd : m_relayed)
            shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    const char wake = 0;
    [[maybe_unused]] const ssize_t woken = write(m_wake[1], &wake, 1);
    m_acceptor.join();
    for (std::thread &relay : m_relays)
        relay.join();
    close(m_fd);
    close(m_wake[0]);
    close(m_wake[1]);
}

void RelayPort::open()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_open || listen(m_fd, 64) != 0)
            return;
        m_open = true;
    }
    m_changed.notify_all();
}

void RelayPort::shut()
{
    const std::lock_guard lock(m_mutex);
    if (!m_open)
        return;
    m_open = false;
    // No longer listening, so that each connection is refused; the port stays bound.
    shutdown(m_fd, SHUT_RD);
    for (const int fd : m_relayed)
        shutdown(fd, SHUT_RDWR);
    const char wake = 0;
    [[maybe_unused]] const ssize_t woken = write(m_wake[1], &wake, 1);
}

std::string RelayPort::origin(const std::string &scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(m_port);
}

void RelayPort::accept_connections()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_open || m_quitting; });
            if (m_quitting)
                return;
        }
        std::array<pollfd, 2> watched{pollfd{m_fd, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
        if (poll(watched.data(), watched.size(), -1) <= 0)
            continue;
        if ((watched[1].revents & POLLIN) != 0) {
            char drained = 0;
            [[maybe_unused]] const ssize_t read_bytes = read(m_wake[0], &drained, 1);
            continue;
        }
        const int near = accept(m_fd, nullptr, nullptr);
        if (near < 0)
            continue;
        const int far = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in target = loopback_address(m_target);
        if (far < 0 || connect(far, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
            close(near);
            if (far >= 0)
                close(far);
            continue;
        }
        const std::lock_guard lock(m_mutex);
        if (!m_open || m_quitting) {
            close(near);
            close(far);
            continue;
        }
        m_relayed.push_back(near);
        m_relayed.push_back(far);
        m_relays.emplace_back([this, near, far] { relay(near, far); });
    }
}

void RelayPort::relay(int near, int far)
{
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        std::array<pollfd, 2> ends{pollfd{near, POLLIN, 0}, pollfd{far, POLLIN, 0}};
        if (poll(ends.data(), ends.size(), -1) <= 0)
            break;
        const bool from_near = (ends[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        const int from = from_near ? near : far;
        const ssize_t got = recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0 || !send_all(from_near ? far : near, buffer.data(), static_cast<std::size_t>(got)))
            break;
    }
    const std::lock_guard lock(m_mutex);
    std::erase(m_relayed, near);
    std::erase(m_relayed, far);
    close(near);
    close(far);
}

std::string gzipped(const std::string &bytes)
{
    z_stream stream{};
    // 15 is the largest window size and the added 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH has room for the whole stream.
    std::string packed(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    // Cuts the buffer from the worst-case size to the bytes actually written.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return packed;
}

} // namespace testsupport
