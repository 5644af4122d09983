#include "http_client.h"

#include <curl/curl.h>

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace http {

namespace {

struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist &list, const std::string &line)
{
    curl_slist *grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        (void)list.release();
        list.reset(grown);
    }
}

// The open sockets of one handle's connections.
using Sockets = std::vector<curl_socket_t>;

// A server that writes a reply in pieces with Nagle's algorithm on holds each small piece
// until the one before is acknowledged, and a delayed ACK takes some 40 ms: acknowledging at
// once what has been read takes that wait away. The option lasts only until the kernel's
// next choice, so it is set again whenever a piece of the reply has been read.
void acknowledge_now([[maybe_unused]] const Sockets &sockets)
{
#if defined(__linux__) && defined(TCP_QUICKACK)
    const int on = 1;
    for (const curl_socket_t socket : sockets)
        (void)setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

#if defined(__linux__) && defined(TCP_QUICKACK)
int on_socket_open(void *clientp, curl_socket_t socket, curlsocktype)
{
    static_cast<Sockets *>(clientp)->push_back(socket);
    return CURL_SOCKOPT_OK;
}

int on_socket_close(void *clientp, curl_socket_t socket)
{
    std::erase(*static_cast<Sockets *>(clientp), socket);
    return close(socket);
}
#endif

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The header lines of the reply under way: every status line (of a redirect, of a "100 Continue") starts
// them again, so that those of the final reply are left.
struct HeaderTarget {
    const Sockets *sockets = nullptr;
    std::vector<Header> *headers = nullptr;
    std::size_t bytes = 0;
};

size_t on_header(char *data, size_t size, size_t count, void *userdata)
{
    auto *target = static_cast<HeaderTarget *>(userdata);
    const size_t bytes = size * count;
    acknowledge_now(*target->sockets);
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        target->headers->clear();
        target->bytes = 0;
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // A folded line (a blank first) or one without a colon names no header.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t' ||
        target->bytes + bytes > MAX_HEADER_BYTES)
        return bytes;
    target->bytes += bytes;
    target->headers->emplace_back(std::string(trimmed(line.substr(0, colon))),
                                  std::string(trimmed(line.substr(colon + 1))));
    return bytes;
}

struct WriteTarget {
    std::string *buffer = nullptr;
    const BodySink *sink = nullptr;
    const Sockets *sockets = nullptr;
    std::size_t limit = 0; // of buffer; 0: none
    bool too_large = false;
    // Asked before the first byte of the body.
    CURL *curl = nullptr;
    const HeadCheck *head_check = nullptr;
    const std::vector<Header> *headers = nullptr;
    bool head_checked = false;
    bool head_refused = false;
    // Under a rate limit: the bytes booked and not yet handed on, when they are due, and whether the
    // transfer is paused until then.
    RateLimit *rate = nullptr;
    std::int64_t booked = 0;
    RateLimit::Clock::time_point due{};
    bool paused = false;
    std::int64_t handed_on = 0; // body bytes taken, for the stall watch of a paced transfer
};

bool head_passes(WriteTarget &target)
{
    if (target.head_checked || target.head_check == nullptr || !*target.head_check)
        return true;
    target.head_checked = true;
    ReplyHead head;
    curl_easy_getinfo(target.curl, CURLINFO_RESPONSE_CODE, &head.status);
    head.headers = *target.headers;
    target.head_refused = !(*target.head_check)(head);
    return !target.head_refused;
}

size_t on_body(char *data, size_t size, size_t count, void *userdata)
{
    auto *target = static_cast<WriteTarget *>(userdata);
    const size_t bytes = size * count;
    acknowledge_now(*target->sockets);
    if (!head_passes(*target))
        return CURL_WRITEFUNC_ERROR;
    if (target->rate != nullptr && bytes > 0) {
        const auto size = static_cast<std::int64_t>(bytes);
        if (size > target->booked) {
            target->due = target->rate->book(size - target->booked);
            target->booked = size;
        }
        // libcurl keeps these bytes and hands them over again once the transfer goes on.
        if (target->rate->now() < target->due) {
            target->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        target->booked -= size;
    }
    target->handed_on += static_cast<std::int64_t>(bytes);
    if (target->sink != nullptr)
        return (*target->sink)(std::string_view(data, bytes)) ? bytes : CURL_WRITEFUNC_ERROR;
    // libcurl hands over decoded bytes, so this bounds the unpacked size.
    if (target->limit != 0 && bytes > target->limit - target->buffer->size()) {
        target->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    target->buffer->append(data, bytes);
    return bytes;
}

struct ProgressTarget {
    const Progress *progress = nullptr;
    bool cancelled = false;
};

int on_progress(void *userdata, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t)
{
    auto *target = static_cast<ProgressTarget *>(userdata);
    if ((*target->progress)(static_cast<std::int64_t>(download_now), static_cast<std::int64_t>(download_total)))
        return 0;
    target->cancelled = true;
    return 1;
}

// A control character in a header's name or value (a line break would start a header of its own on
// the wire); npos when there is none.
std::size_t control_character(std::string_view text)
{
    const auto found = std::find_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// Failures that another attempt may mend: the name not found, no connection, a connection cut, reset or
// closed before the reply was whole, a stall or time-out.
bool transient_failure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// A transfer under a rate limit: it waits for its bookings paused, so that the wait holds up neither a
// cancel nor the progress calls, and its stalls are told by this watch, which leaves the paused time out,
// instead of by libcurl's, which would count it.
class Pacing {
public:
    Pacing(WriteTarget &target, const Limits &limits)
        : m_target(target), m_stall_bytes_per_second(limits.stall_bytes_per_second), m_stall_time(limits.stall_time)
    {
    }

    // True once less than the stall rate has arrived over the last stall time of not being paused, by
    // the clock of the rate limit.
    bool stalled()
    {
        const RateLimit::Clock::time_point now = m_target.rate->now();
        if (!m_was_paused)
            m_active += now - m_last;
        m_last = now;
        m_was_paused = m_target.paused;
        if (m_stall_bytes_per_second <= 0 || m_stall_time.count() <= 0 || m_active < m_stall_time)
            return false;
        const std::int64_t arrived = m_target.handed_on - m_window_start;
        m_active = {};
        m_window_start = m_target.handed_on;
        return arrived < m_stall_bytes_per_second * m_stall_time.count();
    }

    // How long the next wait for the sockets may last, in milliseconds: no longer than the pause.
    int wait_limit(int longest) const
    {
        if (!m_target.paused)
            return longest;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_target.due - m_target.rate->now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, longest));
    }

    // Goes on with a paused transfer whose booking is due.
    CURLcode resume(CURL *curl)
    {
        if (!m_target.paused || m_target.rate->now() < m_target.due)
            return CURLE_OK;
        m_target.paused = false;
        return curl_easy_pause(curl, CURLPAUSE_CONT);
    }

    long stall_bytes_per_second() const { return m_stall_bytes_per_second; }
    std::chrono::seconds stall_time() const { return m_stall_time; }

private:
    WriteTarget &m_target;
    const long m_stall_bytes_per_second;
    const std::chrono::seconds m_stall_time;
    RateLimit::Clock::time_point m_last = m_target.rate->now();
    RateLimit::Clock::duration m_active{};
    std::int64_t m_window_start = 0;
    bool m_was_paused = false;
};

// Runs the transfer of curl, added to multi for its length, as curl_easy_perform would; it ends at
// once when cancel (if not -1) turns readable, with cancelled set. A paced transfer (pacing not null)
// that stalls ends with CURLE_OPERATION_TIMEDOUT and stalled set.
CURLcode run_transfer(CURLM *multi, CURL *curl, int cancel, bool &cancelled, Pacing *pacing, bool &stalled)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (const CURLMsg *message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        if (pacing != nullptr && pacing->stalled()) {
            stalled = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        curl_waitfd stop{static_cast<curl_socket_t>(cancel), CURL_WAIT_POLLIN, 0};
        const int wait_limit = pacing != nullptr ? pacing->wait_limit(1000) : 1000;
        // libcurl's own wait is at most as long as its timers allow.
        if (curl_multi_poll(multi, cancel >= 0 ? &stop : nullptr, cancel >= 0 ? 1 : 0, wait_limit, nullptr) !=
            CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if ((stop.revents & CURL_WAIT_POLLIN) != 0) {
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (pacing != nullptr) {
            if (const CURLcode resumed = pacing->resume(curl); resumed != CURLE_OK) {
                result = resumed;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace

struct Client::Handle {
    CURL *curl = curl_easy_init();
    // Transfers run in it one at a time; it keeps the connections between them.
    CURLM *multi = curl_multi_init();
    bool cookie_engine = false;
    Sockets sockets;
    Handle()
    {
        // A transfer ended during a name lookup returns at once instead of waiting for the lookup's thread,
        // which finishes and cleans up on its own.
        curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#if defined(__linux__) && defined(TCP_QUICKACK)
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket_open);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sockets);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &sockets);
#endif
    }
    ~Handle()
    {
        // Closing the kept connections calls on_socket_close, which needs sockets.
        curl_multi_cleanup(multi);
        curl_easy_cleanup(curl);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

bool same_header_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool has_header(const std::vector<Header> &headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header &h) { return same_header_name(h.first, name); });
}

std::string header_value(const std::vector<Header> &headers, std::string_view name)
{
    const auto found =
        std::find_if(headers.begin(), headers.end(), [&](const Header &h) { return same_header_name(h.first, name); });
    return found == headers.end() ? std::string() : found->second;
}

std::optional<std::chrono::seconds> retry_after_delay(std::string_view value)
{
    value = trimmed(value);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any wait of this world: a year is 8 of them.
        if (value.size() > 9)
            return std::chrono::seconds(999'999'999);
        return std::chrono::seconds(std::stoll(std::string(value)));
    }
    const time_t at = curl_getdate(std::string(value).c_str(), nullptr);
    if (at < 0)
        return std::nullopt;
    // In seconds: a time_point of the system clock overflows past the year 2262.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max(std::chrono::seconds(0), std::chrono::seconds(at) - now);
}

std::string ReplyHead::header(std::string_view name) const
{
    return header_value(headers, name);
}

std::string Response::header(std::string_view name) const
{
    return header_value(headers, name);
}

void put_header(std::vector<Header> &headers, const std::string &name, const std::string &value)
{
    auto found =
        std::find_if(headers.begin(), headers.end(), [&](const Header &h) { return same_header_name(h.first, name); });
    if (found != headers.end())
        *found = {name, value};
    else
        headers.emplace_back(name, value);
}

std::string byte_size_text(std::size_t bytes)
{
    constexpr std::pair<std::size_t, const char *> UNITS[] = {
        {1ULL << 30, "GiB"}, {1ULL << 20, "MiB"}, {1ULL << 10, "KiB"}};
    for (const auto &[unit, name] : UNITS)
        if (bytes >= unit && bytes % unit == 0)
            return std::to_string(bytes / unit) + " " + name;
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Client::Client(ClientOptions options) : m_options(std::move(options)), m_handle(std::make_unique<Handle>())
{
    if (m_options.tls_share && m_handle->curl != nullptr)
        m_options.tls_share->attach(m_handle->curl);
}

Client::~Client() = default;

Response Client::get(const std::string &url, Limits limits)
{
    return perform(Request{"GET", url, {}, {}, limits});
}

Response Client::post(const std::string &url, std::string body, Limits limits)
{
    return perform(Request{"POST", url, std::move(body), {}, limits});
}

Response Client::perform(const Request &request)
{
    return run(request, nullptr, {}, false);
}

Response Client::perform(const Request &request, const BodySink &sink)
{
    return run(request, &sink, {}, false);
}

std::vector<std::string> Client::cookie_lines()
{
    std::vector<std::string> lines;
    curl_slist *list = nullptr;
    if (curl_easy_getinfo(m_handle->curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist *item = list; item != nullptr; item = item->next)
            lines.emplace_back(item->data);
        curl_slist_free_all(list);
    }
    return lines;
}

// One request on the handle, from its options to its reply: what the handle points to while it runs.
struct Client::Transfer {
    Response response;
    char error_text[CURL_ERROR_SIZE] = {};
    Slist header_list;
    bool explicit_cookie = false;
    // The stored cookies, stepped aside for an explicit Cookie header.
    std::vector<std::string> kept_cookies;
    HeaderTarget header_target;
    WriteTarget target;
    ProgressTarget progress;
    std::optional<Pacing> pacing;
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    bool stalled = false;
};

namespace {

// The request's headers over the defaults, replacing same-named ones.
std::vector<Header> merged_headers(const std::vector<Header> &defaults, const Request &request)
{
    std::vector<Header> headers = defaults;
    for (const auto &[name, value] : request.headers)
        put_header(headers, name, value);
    return headers;
}

// The options of every request that do not point into it: the protocols, the redirects, the checks of the
// server's certificate, the limits, the method.
void set_request_options(CURL *curl, const Request &request, const ClientOptions &options)
{
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty() && !options.tls_share)
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    if (!options.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Zero switches a limit off.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    // A paced transfer watches for stalls itself.
    const bool stall_limit =
        request.limits.stall_bytes_per_second > 0 && request.limits.stall_time.count() > 0 && !options.rate_limit;
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall_limit ? request.limits.stall_bytes_per_second : 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     stall_limit ? static_cast<long>(request.limits.stall_time.count()) : 0L);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
}

} // namespace

Response Client::run(const Request &request, const BodySink *sink, const std::vector<Header> &defaults, bool cookies)
{
    std::lock_guard lock(m_mutex);
    Transfer transfer;
    if (!prepare(transfer, request, sink, defaults, cookies))
        return std::move(transfer.response);
    perform(transfer, request);
    complete(transfer, request, cookies);
    return std::move(transfer.response);
}

bool Client::prepare(Transfer &transfer, const Request &request, const BodySink *sink,
                     const std::vector<Header> &defaults, bool cookies)
{
    Response &response = transfer.response;
    CURL *curl = m_handle->curl;
    if (curl == nullptr || m_handle->multi == nullptr) {
        response.error = "could not create a transfer";
        return false;
    }
    if (request.method != "GET" && request.method != "POST") {
        response.error = "unsupported method " + request.method;
        return false;
    }
    // The handle is reused and never reset: every option is set below on each request,
    // and those that point into this request are cleared after it (see complete).

    const std::vector<Header> headers = merged_headers(defaults, request);
    for (const auto &[name, value] : headers)
        if (control_character(name) != std::string_view::npos || control_character(value) != std::string_view::npos) {
            response.error = "the header " + name.substr(0, control_character(name)) + " holds a control character";
            return false;
        }
    for (const auto &[name, value] : headers) {
        append(transfer.header_list, value.empty() ? name + ";" : name + ": " + value);
        transfer.explicit_cookie = transfer.explicit_cookie || same_header_name(name, "Cookie");
    }
    // Without this, curl waits for a "100 Continue" before sending a larger body.
    append(transfer.header_list, "Expect:");

    transfer.header_target = HeaderTarget{&m_handle->sockets, &response.headers};
    transfer.target = WriteTarget{&response.body, sink, &m_handle->sockets, request.limits.max_body_bytes};
    transfer.target.curl = curl;
    transfer.target.head_check = &request.on_head;
    transfer.target.headers = &response.headers;
    transfer.progress = ProgressTarget{&request.progress};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error_text);
    set_request_options(curl, request, m_options);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.header_list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.target);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.header_target);
    if (request.progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer.progress);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    }

    // A cookie line, even an empty one, switches the engine on without naming a file to
    // read or write.
    if (cookies) {
        if (!m_handle->cookie_engine) {
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, "Set-Cookie:");
            m_handle->cookie_engine = true;
        }
        // An explicit Cookie header is the request's one Cookie header: the stored
        // cookies step aside for this request and come back after it, below the
        // ones that its reply sets.
        if (transfer.explicit_cookie) {
            transfer.kept_cookies = cookie_lines();
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
        }
    }
    return true;
}

void Client::perform(Transfer &transfer, const Request &request)
{
    transfer.target.rate = m_options.rate_limit.get();
    if (transfer.target.rate != nullptr)
        transfer.pacing.emplace(transfer.target, request.limits);
    Pacing *pacing = transfer.pacing ? &*transfer.pacing : nullptr;
    transfer.code = run_transfer(m_handle->multi, m_handle->curl, m_options.cancel_descriptor, transfer.cancelled,
                                 pacing, transfer.stalled);
    // In libcurl's words for its own stall limit.
    if (transfer.stalled)
        (void)std::snprintf(transfer.error_text, sizeof transfer.error_text,
                            "Operation too slow. Less than %ld bytes/sec transferred the last %lld seconds",
                            pacing->stall_bytes_per_second(), static_cast<long long>(pacing->stall_time().count()));
}

void Client::complete(Transfer &transfer, const Request &request, bool cookies)
{
    CURL *curl = m_handle->curl;
    if (cookies && transfer.explicit_cookie) {
        std::vector<std::string> fresh = cookie_lines();
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
        for (const auto &line : transfer.kept_cookies)
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
        for (const auto &line : fresh)
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
    // Nothing of this request's may stay pointed to by the handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

    Response &response = transfer.response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char *final_url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr)
        response.url = final_url;
    if (transfer.target.too_large) {
        response.error = "the reply is larger than " + byte_size_text(request.limits.max_body_bytes);
        std::string().swap(response.body);
    } else if (transfer.progress.cancelled || transfer.cancelled) {
        response.error = CANCELLED_ERROR;
        response.cancelled = true;
    } else if (transfer.target.head_refused) {
        response.error = HEAD_REFUSED_ERROR;
    } else if (transfer.code != CURLE_OK) {
        response.transient = transient_failure(transfer.code);
        response.error = transfer.error_text[0] != '\0' ? transfer.error_text : curl_easy_strerror(transfer.code);
        if (transfer.code == CURLE_SSL_CACERT_BADFILE && m_options.tls_share && !m_options.tls_share->trouble().empty())
            response.error = m_options.tls_share->trouble();
        // libcurl's text may end in a line feed.
        while (!response.error.empty() && (response.error.back() == '\n' || response.error.back() == '\r'))
            response.error.pop_back();
    }
}

Session::Session(ClientOptions options) : m_client(std::move(options)) {}

void Session::set_header(const std::string &name, const std::string &value)
{
    std::lock_guard lock(m_header_mutex);
    put_header(m_headers, name, value);
}

std::vector<Header> Session::headers() const
{
    std::lock_guard lock(m_header_mutex);
    return m_headers;
}

Response Session::get(const std::string &url, Limits limits)
{
    return perform(Request{"GET", url, {}, {}, limits});
}

Response Session::post(const std::string &url, std::string body, Limits limits)
{
    return perform(Request{"POST", url, std::move(body), {}, limits});
}

Response Session::perform(const Request &request)
{
    return m_client.run(request, nullptr, headers(), true);
}

Response Session::perform(const Request &request, const BodySink &sink)
{
    return m_client.run(request, &sink, headers(), true);
}

std::vector<std::string> Session::cookies()
{
    std::lock_guard lock(m_client.m_mutex);
    return m_client.cookie_lines();
}

GlobalInit::GlobalInit()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

GlobalInit::~GlobalInit()
{
    curl_global_cleanup();
}

} // namespace http
