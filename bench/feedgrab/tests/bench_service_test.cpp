#include "bench_service_process.h"
#include "service_log.h"

#include "loopback_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using feedgrab_bench::ServiceEvent;

constexpr int WAIT_MS = 60'000;
// Sixteen jobs and a downloader of as many connections, opened at once, with room to spare.
constexpr int BURST = 256;

int port_of(const std::string &origin)
{
    return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// The most connections that the system queues for accept on the listening socket of the port on
// 127.0.0.1 (what `ss -lt` shows as its Send-Q), read through sock_diag; -1 when none is found.
int listen_backlog(int port)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    int backlog = -1;
    bool done = send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message);
    alignas(nlmsghdr) std::array<char, 65536> buffer{};
    while (!done) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        auto left = static_cast<unsigned>(got);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (ntohs(socket->id.idiag_sport) == port && socket->id.idiag_src[0] == htonl(INADDR_LOOPBACK))
                backlog = static_cast<int>(socket->idiag_wqueue);
        }
    }
    close(fd);
    return backlog;
}

int system_most_backlog()
{
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int most = 0;
    in >> most;
    return most;
}

// A backlog of a few lets the SYNs of connections opened at once past it be dropped, and each such
// connection waits a second for its SYN to be sent again.
TEST(BenchService, QueuesABurstOfConnectionsForAccept)
{
    feedgrab_bench::BenchService service;
    ASSERT_TRUE(service.start({.pages = 1, .per_page = 1, .video_bytes = 1}));
    EXPECT_GE(listen_backlog(port_of(service.origin())), std::min(BURST, system_most_backlog()));
}

// Waits until the log holds `connections` connections and `replies` replies; all its events, fewer when
// they did not come.
std::vector<ServiceEvent> wait_for_log(feedgrab_bench::ServiceLogReader &reader, int connections, int replies)
{
    std::vector<ServiceEvent> events;
    const auto count = [&events](ServiceEvent::Kind kind) {
        return std::count_if(events.begin(), events.end(), [kind](const ServiceEvent &e) { return e.kind == kind; });
    };
    const bool came = QTest::qWaitFor(
        [&] {
            const std::vector<ServiceEvent> more = reader.read_new();
            events.insert(events.end(), more.begin(), more.end());
            return count(ServiceEvent::Kind::Connection) >= connections &&
                   count(ServiceEvent::Kind::Replied) >= replies;
        },
        WAIT_MS);
    EXPECT_TRUE(came) << "the log's lines did not come";
    return events;
}

TEST(BenchService, LogsEachConnectionRequestAndReplyWithHandshakesHeldBack)
{
    QTemporaryDir dir;
    const std::string log = dir.filePath(QStringLiteral("service.log")).toStdString();
    feedgrab_bench::BenchService service;
    feedgrab_bench::LinkSettings link;
    link.handshake = std::chrono::milliseconds(20);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.start({.pages = 1, .per_page = 2, .video_bytes = 1000}, link, log));
    const int port = port_of(service.origin());

    // A page, then a piece of a video on the same connection; then a video on a new one.
    httplib::SSLClient first("127.0.0.1", port);
    first.set_ca_cert_path(service.ca_file());
    first.enable_server_certificate_verification(true);
    first.set_keep_alive(true);
    const httplib::Result page = first.Post("/graphql", "{}", "application/json");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const httplib::Result piece = first.Get("/video/1000/0", {{"Range", "bytes=0-99"}});
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->body.size(), 100U);
    httplib::SSLClient second("127.0.0.1", port);
    second.set_ca_cert_path(service.ca_file());
    second.enable_server_certificate_verification(true);
    const httplib::Result video = second.Get("/video/1000/1");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->body.size(), 1000U);

    feedgrab_bench::ServiceLogReader reader(log);
    const std::vector<ServiceEvent> events = wait_for_log(reader, 2, 3);
    std::vector<ServiceEvent> requests;
    std::copy_if(events.begin(), events.end(), std::back_inserter(requests),
                 [](const ServiceEvent &e) { return e.kind == ServiceEvent::Kind::Request; });
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/graphql");
    EXPECT_EQ(requests[1].path, "/video/1000/0");
    EXPECT_EQ(requests[1].range, "bytes=0-99");
    EXPECT_EQ(requests[1].port, requests[0].port);
    EXPECT_EQ(requests[2].path, "/video/1000/1");
    EXPECT_EQ(requests[2].range, "");
    EXPECT_NE(requests[2].port, requests[0].port);

    const feedgrab_bench::RunTraffic traffic =
        feedgrab_bench::traffic_of(events, started, std::chrono::steady_clock::now());
    EXPECT_EQ(traffic.connections, 2);
    EXPECT_EQ(traffic.requests, 3);
    EXPECT_EQ(traffic.video_requests, 2);
    EXPECT_EQ(traffic.video_connections, 2);
    EXPECT_GE(traffic.after_page_ms, 0);
}

} // namespace
