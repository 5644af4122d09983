/*
 * Checks the text form of the service's log, the reader that follows the growing file and the
 * figures drawn from a run's events. Small builders make events with fixed times and ports, so the
 * tests need neither a running service nor a real clock. The line tests send events through
 * event_line and parse_event and compare the result, or feed parse_event malformed text. The
 * traffic tests hand event lists straight to traffic_of with a fixed run of one second. The reader
 * test writes a log in steps and checks what each read_new returns.
 */
#include "service_log.h"

#include "case_names.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using feedgrab_bench::ServiceEvent;
using Kind = feedgrab_bench::ServiceEvent::Kind;
using std::chrono::milliseconds;

ServiceEvent request(std::int64_t at_ns, int port, const std::string &path, const std::string &range = {},
                     const std::string &method = "GET")
{
    return {.kind = Kind::Request, .at_ns = at_ns, .port = port, .method = method, .path = path, .range = range};
}

// The range stays empty because a reply's line has no field for it; a range set here would be lost
// in the round trip.
ServiceEvent replied(std::int64_t at_ns, int port, const std::string &path, const std::string &method = "GET")
{
    return {.kind = Kind::Replied, .at_ns = at_ns, .port = port, .method = method, .path = path};
}

ServiceEvent connection(std::int64_t at_ns)
{
    return {.kind = Kind::Connection, .at_ns = at_ns};
}

struct LineCase {
    const char *what;
    ServiceEvent event;
};

class BenchServiceLogLine : public testing::TestWithParam<LineCase> {};

TEST_P(BenchServiceLogLine, ReadsBackAsWritten)
{
    const std::string line = feedgrab_bench::event_line(GetParam().event);
    // The reader tells lines apart by their newline, so one inside a line would split the event in
    // two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Compares the optional itself with the event: a refused line holds no value, so it fails the
    // check instead of being dereferenced.
    EXPECT_EQ(feedgrab_bench::parse_event(line), GetParam().event) << line;
}

// The time 1'000'000'000'123 does not fit in 32 bits and 65535 is the highest port, so a narrower
// type in the parser would show here. The request without a range must come back with "" and not
// with the "-" that stands for it in the line.
INSTANTIATE_TEST_SUITE_P(
    Events, BenchServiceLogLine,
    testing::Values(LineCase{"a connection", connection(12)},
                    LineCase{"a request without a range", request(1'000'000'000'123, 40000, "/video/65536/3")},
                    LineCase{"a request with a range", request(5, 1, "/video/65536/3", "bytes=100-")},
                    LineCase{"a page request", request(7, 65535, "/graphql", {}, "POST")},
                    LineCase{"a reply", replied(9, 2, "/video/1/0")}),
    ombriva_test::named_cases(&LineCase::what));

TEST(BenchServiceLog, WritesABlankOrAByteNotPrintableInAFieldAsAQuestionMark)
{
    const std::string line = feedgrab_bench::event_line(request(3, 4, "/a b\n\x01\xff", "bytes=0-1, 5-6", "G\tET"));
    EXPECT_EQ(line, "3 request 4 G?ET /a?b??? bytes=0-1,?5-6");
    // Writing loses the replaced bytes, so the event read back holds the question marks, not the
    // original fields. The number of fields survives, since a blank left in the path would have
    // split it.
    EXPECT_EQ(feedgrab_bench::parse_event(line), request(3, 4, "/a?b???", "bytes=0-1,?5-6", "G?ET"));
}

TEST(BenchServiceLog, CutsALongFieldShort)
{
    const std::string line = feedgrab_bench::event_line(request(1, 2, "/" + std::string(100'000, 'p')));
    EXPECT_LT(line.size(), 5000U);
    // Only asks that the line parses: the path was cut, so the event can't equal the one written.
    EXPECT_TRUE(feedgrab_bench::parse_event(line).has_value());
}

struct BadLine {
    const char *what;
    const char *line;
};

class BenchServiceLogRefuses : public testing::TestWithParam<BadLine> {};

TEST_P(BenchServiceLogRefuses, ALineThatIsNoEvent)
{
    EXPECT_EQ(feedgrab_bench::parse_event(GetParam().line), std::nullopt);
}

// The number of fields is exact for each kind. "12 request 1 GET /p" lacks the range or "-" that a
// request must end in, while the same fields after "replied" make a whole reply, which an added
// "-" spoils.
INSTANTIATE_TEST_SUITE_P(Lines, BenchServiceLogRefuses,
                         testing::Values(BadLine{"an empty line", ""}, BadLine{"a time alone", "12"},
                                         BadLine{"no time", "x connection"},
                                         BadLine{"a time with more", "12x connection"},
                                         BadLine{"a connection with more", "12 connection 3"},
                                         BadLine{"a request without its range", "12 request 1 GET /p"},
                                         BadLine{"a request with more", "12 request 1 GET /p - x"},
                                         BadLine{"a port that is no number", "12 request port GET /p -"},
                                         BadLine{"a reply with a range", "12 replied 1 GET /p -"},
                                         BadLine{"an unknown event", "12 closed 1 GET /p"}),
                         ombriva_test::named_cases(&BadLine::what));

// A run from 1 s to 2 s of the monotonic clock.
const std::chrono::steady_clock::time_point RUN_START{std::chrono::seconds(1)};
const std::chrono::steady_clock::time_point RUN_END{std::chrono::seconds(2)};
constexpr std::int64_t MS = 1'000'000; // in ns
// 1'000 ms is 1'000'000'000 ns, the same instant as RUN_START, so an offset added to it is the
// time since the run began.
constexpr std::int64_t AT_START = 1'000 * MS;

TEST(BenchServiceTraffic, CountsTheRunsConnectionsRequestsAndWhenItsFirstVideoCame)
{
    // Inside the run lie the requests at 3, 5, 120, 125 and 300 ms; those at -5 and 2'000 ms fall
    // outside it. Three of the five are for videos, on ports 11 and 12, hence two video
    // connections.
    const std::vector<ServiceEvent> events = {
        request(AT_START - 5 * MS, 9, "/video/1/0"), // the run before
        connection(AT_START + 2 * MS),
        request(AT_START + 3 * MS, 10, "/brilliant"),
        replied(AT_START + 4 * MS, 10, "/brilliant"),
        request(AT_START + 5 * MS, 10, "/graphql", {}, "POST"),
        replied(AT_START + 110 * MS, 10, "/graphql", "POST"),
        connection(AT_START + 111 * MS),
        connection(AT_START + 112 * MS),
        request(AT_START + 125 * MS, 11, "/video/1/0"),
        request(AT_START + 120 * MS, 12, "/video/1/1", "bytes=0-"), // logged after a later one
        replied(AT_START + 200 * MS, 11, "/video/1/0"),
        request(AT_START + 300 * MS, 11, "/video/1/1", "bytes=10-"),
        replied(AT_START + 400 * MS, 10, "/graphql", "POST"), // the second page
        request(AT_START + 2'000 * MS, 13, "/video/1/2"),     // after the run
    };
    const feedgrab_bench::RunTraffic traffic = feedgrab_bench::traffic_of(events, RUN_START, RUN_END);
    EXPECT_EQ(traffic.connections, 3);
    EXPECT_EQ(traffic.requests, 5);
    EXPECT_EQ(traffic.video_requests, 3);
    EXPECT_EQ(traffic.video_connections, 2);
    // The earliest time counts, not the first place in the list, where the request at 125 ms
    // stands before the one at 120.
    EXPECT_DOUBLE_EQ(traffic.first_video_ms, 120);
    // 120 - 110: counted from the first /graphql reply, not from the /brilliant reply at 4 ms or
    // the second page's at 400.
    EXPECT_DOUBLE_EQ(traffic.after_page_ms, 10);
}

TEST(BenchServiceTraffic, HasNoPageTimeForVideosAskedForWithoutAPage)
{
    // The only reply is for "/x" and comes after the video request, so there is no page to count
    // from, yet first_video_ms is still known.
    const feedgrab_bench::RunTraffic traffic = feedgrab_bench::traffic_of(
        {connection(AT_START + MS), request(AT_START + 7 * MS, 5, "/video/1/0"), replied(AT_START + 9 * MS, 5, "/x")},
        RUN_START, RUN_END);
    EXPECT_EQ(traffic.video_requests, 1);
    EXPECT_DOUBLE_EQ(traffic.first_video_ms, 7);
    EXPECT_EQ(traffic.after_page_ms, -1);
}

TEST(BenchServiceTraffic, HasNoVideoTimesForARunWithoutVideos)
{
    const feedgrab_bench::RunTraffic traffic = feedgrab_bench::traffic_of(
        {request(AT_START + MS, 5, "/graphql", {}, "POST"), replied(AT_START + 2 * MS, 5, "/graphql", "POST")},
        RUN_START, RUN_END);
    EXPECT_EQ(traffic.requests, 1);
    EXPECT_EQ(traffic.video_requests, 0);
    EXPECT_EQ(traffic.first_video_ms, -1);
    EXPECT_EQ(traffic.after_page_ms, -1);
}

TEST(BenchServiceLogReader, ReadsEachWholeLineOnceAndALineCutShortWhenItEnds)
{
    QTemporaryDir dir;
    const std::filesystem::path log = dir.filePath(QStringLiteral("service.log")).toStdString();
    feedgrab_bench::ServiceLogReader reader(log);
    EXPECT_TRUE(reader.read_new().empty()); // before the service has made its log

    const std::string first = feedgrab_bench::event_line(connection(1));
    const std::string second = feedgrab_bench::event_line(request(2, 3, "/video/1/0"));
    // The log now ends in "2 req", the first five characters of the second event's line, as if
    // read while the service was still writing it. The line that is no event must be passed over
    // without hiding the event before it.
    testsupport::write_file(log, first + "\nnot an event\n" + second.substr(0, 5));
    EXPECT_EQ(reader.read_new(), std::vector<ServiceEvent>{connection(1)});
    // The cut line is still held back, and the first event must not come a second time.
    EXPECT_TRUE(reader.read_new().empty());

    // The temporary stream closes at the end of this statement, so the rest of the line is in the
    // file before the next read. The reader must take the line up again from its start, since the
    // added text alone would not parse.
    std::ofstream(log, std::ios::app) << second.substr(5) << "\n";
    EXPECT_EQ(reader.read_new(), std::vector<ServiceEvent>{request(2, 3, "/video/1/0")});
    EXPECT_TRUE(reader.read_new().empty());
}

} // namespace
