/*
 * Writes service events as single lines of text, reads them back, and sums up the traffic of one
 * program run. event_line and parse_event are the two halves of one format and have to change
 * together. ServiceLogReader picks up the lines added since its last call, and traffic_of keeps
 * the events that fall between a run's start and end. Event times are compared with steady_clock
 * readings, so they must come from that same clock.
 */
#include "service_log.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

namespace feedgrab_bench {

namespace {

constexpr std::string_view CONNECTION = "connection";
constexpr std::string_view REQUEST = "request";
constexpr std::string_view REPLIED = "replied";
// Stands for an empty range, so that a request line keeps its six words.
constexpr std::string_view NO_RANGE = "-";
constexpr std::string_view VIDEO_PREFIX = "/video/";
constexpr std::string_view PAGE_METHOD = "POST";
constexpr std::string_view PAGE_PATH = "/graphql";
// A field longer than this is cut: a line stays short whatever a client sent.
constexpr std::size_t FIELD_LIMIT = 2048;

// Blanks, control characters and bytes outside ASCII become '?', so no field can split into two
// words or break the line: "/a b" is written as "/a?b".
std::string field(std::string_view text)
{
    std::string written(text.substr(0, FIELD_LIMIT));
    std::replace_if(
        written.begin(), written.end(), [](char c) { return c <= ' ' || c > '~'; }, '?');
    return written;
}

// The words are views into line and are valid only as long as its text is. Runs of blanks count as
// one separator and yield no empty words.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return words;
}

template <typename Number>
std::optional<Number> number_of(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" parses as 12 but stops before the end, so it is
    // refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

double milliseconds_between(std::int64_t from_ns, std::int64_t to_ns)
{
    return static_cast<double>(to_ns - from_ns) / 1e6;
}

std::int64_t ns_of(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

std::string event_line(const ServiceEvent &event)
{
    std::string line = std::to_string(event.at_ns);
    // The number of words is fixed by kind, and parse_event relies on it: two for a connection,
    // six for a request, five for a reply.
    switch (event.kind) {
    case ServiceEvent::Kind::Connection:
        line.append(" ").append(CONNECTION);
        break;
    case ServiceEvent::Kind::Request:
        line.append(" ").append(REQUEST).append(" ").append(std::to_string(event.port));
        line.append(" ").append(field(event.method)).append(" ").append(field(event.path));
        line.append(" ").append(event.range.empty() ? std::string(NO_RANGE) : field(event.range));
        break;
    case ServiceEvent::Kind::Replied:
        line.append(" ").append(REPLIED).append(" ").append(std::to_string(event.port));
        line.append(" ").append(field(event.method)).append(" ").append(field(event.path));
        break;
    }
    return line;
}

std::optional<ServiceEvent> parse_event(std::string_view line)
{
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() < 2)
        return std::nullopt;
    const std::optional<std::int64_t> at = number_of<std::int64_t>(words[0]);
    if (!at)
        return std::nullopt;
    ServiceEvent event;
    event.at_ns = *at;
    if (words[1] == CONNECTION && words.size() == 2) {
        event.kind = ServiceEvent::Kind::Connection;
        return event;
    }
    // The kind word and the word count must both fit, so a line cut short or with extra words is
    // refused instead of being read with shifted fields.
    const bool request = words[1] == REQUEST && words.size() == 6;
    const bool replied = words[1] == REPLIED && words.size() == 5;
    // The size is checked first because a two-word line has no third word to read.
    const std::optional<int> port = words.size() > 2 ? number_of<int>(words[2]) : std::nullopt;
    if ((!request && !replied) || !port)
        return std::nullopt;
    event.kind = request ? ServiceEvent::Kind::Request : ServiceEvent::Kind::Replied;
    event.port = *port;
    event.method = words[3];
    event.path = words[4];
    if (request && words[5] != NO_RANGE)
        event.range = words[5];
    return event;
}

std::vector<ServiceEvent> ServiceLogReader::read_new()
{
    std::vector<ServiceEvent> events;
    std::ifstream in(m_path, std::ios::binary);
    // The file is opened afresh on each call and read from where the last one stopped; if it
    // cannot be opened yet, the offset stays and a later call tries again.
    if (!in || !in.seekg(static_cast<std::streamoff>(m_offset)))
        return events;
    std::string line;
    // A line without its newline is still being written: it is read next time.
    while (std::getline(in, line) && !in.eof()) {
        // The 1 is for the newline that getline removes. The offset moves before the line is
        // parsed, so a malformed line is passed over once and not met again.
        m_offset += line.size() + 1;
        if (std::optional<ServiceEvent> event = parse_event(line))
            events.push_back(std::move(*event));
    }
    return events;
}

RunTraffic traffic_of(const std::vector<ServiceEvent> &events, std::chrono::steady_clock::time_point started,
                      std::chrono::steady_clock::time_point ended)
{
    const std::int64_t from = ns_of(started);
    const std::int64_t to = ns_of(ended);
    RunTraffic traffic;
    // Requests on the same port count as one connection: video requests on ports 5000, 5000 and
    // 5001 make three requests and two connections.
    std::set<int> video_ports;
    std::optional<std::int64_t> page_replied;
    std::optional<std::int64_t> first_video;
    for (const ServiceEvent &event : events) {
        // Both ends belong to the run; events of earlier or later runs in the same log are left
        // out.
        if (event.at_ns < from || event.at_ns > to)
            continue;
        switch (event.kind) {
        case ServiceEvent::Kind::Connection:
            ++traffic.connections;
            break;
        case ServiceEvent::Kind::Request:
            ++traffic.requests;
            if (event.path.starts_with(VIDEO_PREFIX)) {
                ++traffic.video_requests;
                video_ports.insert(event.port);
                // The earliest time is sought by comparison, so the events need not be in order of
                // time.
                if (!first_video || event.at_ns < *first_video)
                    first_video = event.at_ns;
            }
            break;
        case ServiceEvent::Kind::Replied:
            if (event.method == PAGE_METHOD && event.path == PAGE_PATH &&
                (!page_replied || event.at_ns < *page_replied))
                page_replied = event.at_ns;
            break;
        }
    }
    traffic.video_connections = static_cast<int>(video_ports.size());
    if (first_video) {
        // Counted from the program's start: a first request 250,000,000 ns after it gives 250 ms.
        traffic.first_video_ms = milliseconds_between(from, *first_video);
        // The wait after the page is set only when the first page reply came no later than the
        // first video request, so it cannot be negative.
        if (page_replied && *page_replied <= *first_video)
            traffic.after_page_ms = milliseconds_between(*page_replied, *first_video);
    }
    return traffic;
}

} // namespace feedgrab_bench
