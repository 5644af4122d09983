#pragma once

// A small HTTP layer on libcurl shared by the tools.
//
// Client: a plain client with no headers of its own and no cookies; it keeps its
// connections between requests.
// Session: a Client that also carries default headers and a cookie store, both
// living as long as the session.
//
// Every request follows redirects, verifies the server's certificate, allows only
// http and https (on the first request and on every redirect), sends no header that
// holds a control character, and reports a transport failure as libcurl's own error text. The HTTP status is reported,
// never judged. A body kept in memory can be bounded (Limits::max_body_bytes); a
// request can report its progress and be cancelled (Request::progress).
//
// curl_global_init must have run (see GlobalInit) before the first object is made.

#include "httpsession/rate_limit.h"
#include "httpsession/tls_share.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Header = std::pair<std::string, std::string>;

// No request waits longer for its connection (the name's lookup included), whatever its total limit.
inline constexpr std::chrono::milliseconds CONNECT_TIME_LIMIT{10000};

// Time limits of one request. A zero duration means "no limit of this kind".
struct Limits {
    std::chrono::milliseconds total{15000};
    std::chrono::milliseconds connect{CONNECT_TIME_LIMIT};
    // The request fails when less than stall_bytes_per_second arrive for stall_time.
    long stall_bytes_per_second = 0;
    std::chrono::seconds stall_time{0};
    // Largest body kept in Response::body, counted after decoding (a gzip reply counts
    // its unpacked size) as the bytes arrive; 0: no limit. A body given to a sink is
    // not counted: the sink bounds it itself. Passing it fails the request with
    // "the reply is larger than <limit>".
    std::size_t max_body_bytes = 0;
};

// Called on the requesting thread as a transfer goes on (as bytes arrive, and about
// once a second while none do) with the body bytes received so far as they came over
// the wire, and the total the server announced (0 when unknown). Returning false ends
// the transfer, which fails with CANCELLED_ERROR.
using Progress = std::function<bool(std::int64_t received, std::int64_t total)>;

inline constexpr const char *CANCELLED_ERROR = "the transfer was cancelled";

// The status and the header lines of a reply, as a head check sees them.
struct ReplyHead {
    long status = 0;
    std::vector<Header> headers; // in the order received, names as sent

    // The first value of a header, names compared without regard to case; "" when there is none.
    std::string header(std::string_view name) const;
};

// Called once, before the first byte of the final reply's body is handed on (the replies of redirects that
// are followed never reach it); false ends the transfer, which fails with HEAD_REFUSED_ERROR. A reply
// without a body never calls it: its Response holds the same status and headers.
using HeadCheck = std::function<bool(const ReplyHead &head)>;

inline constexpr const char *HEAD_REFUSED_ERROR = "the reply was refused";

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::string body;            // sent with POST
    std::vector<Header> headers; // over the session's defaults, replacing same-named ones
    Limits limits;
    Progress progress; // none when empty
    HeadCheck on_head; // none when empty
};

// The header lines of a reply that are kept: real replies have a few hundred bytes of them.
inline constexpr std::size_t MAX_HEADER_BYTES = std::size_t{64} * 1024;

struct [[nodiscard]] Response {
    // Empty on success; otherwise why no whole reply arrived: libcurl's description,
    // or this layer's own for a body over its limit, a cancelled transfer and a refused head.
    std::string error;
    long status = 0;
    std::string body; // empty when the body went to a sink or passed its limit
    std::string url;  // the final address, after redirects
    // Of the final reply, in the order received (at most MAX_HEADER_BYTES of them).
    std::vector<Header> headers;
    // The transfer failed in a way that another attempt may not: no connection, a connection cut or reset
    // before the reply was whole, or a stall or time-out.
    bool transient = false;
    // A Progress or the cancel descriptor ended the transfer (error is CANCELLED_ERROR): a stop, no fault.
    bool cancelled = false;

    bool ok() const { return error.empty(); }
    // The first value of a header of the final reply; "" when there is none.
    std::string header(std::string_view name) const;
};

// Receives the body as it arrives; returning false aborts the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

struct ClientOptions {
    // PEM file of the certificate authorities to trust; empty means the system's.
    std::string ca_file;
    // A descriptor that, once readable, ends every transfer of the client at once (under way or
    // started later), failing with CANCELLED_ERROR; -1: none. A stop of the whole program.
    int cancel_descriptor = -1;
    // The trust store, TLS sessions and looked-up names that this client shares with others; its
    // store stands in for ca_file. None: the client reads its own store for each connection.
    std::shared_ptr<TlsShare> tls_share;
    // The proxy of every request (CURLOPT_PROXY); empty: the proxy variables of the environment.
    std::string proxy;
    // The bytes per second that the bodies of this client's transfers, and of every other client holding
    // it, arrive at together; none: as fast as they come. A transfer waits for its share paused, and the
    // time it waits is no stall (Limits::stall_bytes_per_second counts the time it is not paused).
    std::shared_ptr<RateLimit> rate_limit;
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    Response get(const std::string &url, Limits limits = {});
    Response post(const std::string &url, std::string body, Limits limits = {});
    Response perform(const Request &request);
    // The body goes to sink instead of Response::body, so memory stays bounded.
    Response perform(const Request &request, const BodySink &sink);

private:
    friend class Session;
    struct Handle;
    struct Transfer;
    // A request in three steps: its options set on the handle (false: refused, Response::error says why), its
    // transfer, and its reply read back with the handle cleared of whatever points into the request.
    Response run(const Request &request, const BodySink *sink, const std::vector<Header> &defaults, bool cookies);
    bool prepare(Transfer &transfer, const Request &request, const BodySink *sink, const std::vector<Header> &defaults,
                 bool cookies);
    void perform(Transfer &transfer, const Request &request);
    void complete(Transfer &transfer, const Request &request, bool cookies);
    std::vector<std::string> cookie_lines();

    ClientOptions m_options;
    std::unique_ptr<Handle> m_handle;
    std::mutex m_mutex; // one transfer at a time on the handle
};

class Session {
public:
    explicit Session(ClientOptions options = {});

    // Sets a default header, replacing an earlier one of the same name (names compare
    // without regard to case) and keeping all others in their order.
    void set_header(const std::string &name, const std::string &value);
    std::vector<Header> headers() const;

    Response get(const std::string &url, Limits limits = {});
    Response post(const std::string &url, std::string body, Limits limits = {});
    Response perform(const Request &request);
    // The body goes to sink instead of Response::body (a sink that keeps nothing
    // discards it); headers and cookies as for any session request.
    Response perform(const Request &request, const BodySink &sink);

    // The cookie store in libcurl's Netscape line format, for inspection.
    std::vector<std::string> cookies();

private:
    Client m_client;
    mutable std::mutex m_header_mutex;
    std::vector<Header> m_headers;
};

// Header names compare without regard to case.
bool same_header_name(std::string_view a, std::string_view b);
bool has_header(const std::vector<Header> &headers, std::string_view name);
// The first value of a header in a list, comparing names without regard to case; "" when there is none.
std::string header_value(const std::vector<Header> &headers, std::string_view name);

// The wait a Retry-After value asks for: a number of seconds, or an HTTP date (the time until it, zero
// once it has passed). Nothing for any other value.
std::optional<std::chrono::seconds> retry_after_delay(std::string_view value);

// Replaces or appends a header in a list, comparing names without regard to case.
void put_header(std::vector<Header> &headers, const std::string &name, const std::string &value);

// A byte count as the body limit's failure names it: "64 MiB", "512 KiB", "1000 bytes"
// (GiB, MiB or KiB when it is a whole number of them).
std::string byte_size_text(std::size_t bytes);

// curl_global_init for the life of the object; make one in main before any thread starts.
class GlobalInit {
public:
    GlobalInit();
    ~GlobalInit();
    GlobalInit(const GlobalInit &) = delete;
    GlobalInit &operator=(const GlobalInit &) = delete;
};

} // namespace http
