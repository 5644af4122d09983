#pragma once

// The bench service's log of its traffic (--request-log): a line for each connection it accepts, each
// request as it arrives and each reply once its last byte is sent; written by the service, read by the
// benches, which tell from the lines of one run how many requests and connections it made and when its
// first video request came.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feedgrab_bench {

struct ServiceEvent {
    enum class Kind { Connection, Request, Replied };
    Kind kind = Kind::Request;
    std::int64_t at_ns = 0; // on the monotonic clock (steady_clock), which every process of the machine shares
    int port = 0;           // the client's; 0 for a connection
    std::string method;     // of a request or a reply
    std::string path;
    std::string range; // the request's Range header, "" when it has none

    bool operator==(const ServiceEvent &) const = default;
};

// "<ns> connection", "<ns> request <port> <method> <path> <range or ->", "<ns> replied <port> <method> <path>";
// a byte of a field that is a space or not printable is written as '?'.
std::string event_line(const ServiceEvent &event);

// The event of a line (without its newline), or nothing when it is not one.
std::optional<ServiceEvent> parse_event(std::string_view line);

// The events that the service added to its log since the last read, from whole lines only.
class ServiceLogReader {
public:
    explicit ServiceLogReader(std::filesystem::path path) : m_path(std::move(path)) {}

    std::vector<ServiceEvent> read_new();

private:
    std::filesystem::path m_path;
    std::uintmax_t m_offset = 0; // past the last whole line read
};

// What the service saw of one run.
struct RunTraffic {
    int connections = 0;
    int requests = 0;
    int video_requests = 0;
    int video_connections = 0;  // the connections that carried a video request
    double first_video_ms = -1; // from the run's start to its first video request; -1: none
    // From the end of the first feed page's reply to the first video request; -1 without a page before it.
    double after_page_ms = -1;
};

// Of the events from started to ended.
RunTraffic traffic_of(const std::vector<ServiceEvent> &events, std::chrono::steady_clock::time_point started,
                      std::chrono::steady_clock::time_point ended);

} // namespace feedgrab_bench
