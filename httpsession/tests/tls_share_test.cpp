/*
 * Runs HTTPS requests against a loopback server to check how clients behave when they share one
 * http::TlsShare. The fixture starts a new server for each test, and the server's own count of
 * resumed sessions tells whether a connection reused an earlier handshake. Plain tests cover
 * concurrent verification, resumption across clients and the contrast without a share. A
 * parameterised test then builds shares whose stores cannot vouch for the server and expects the
 * requests through them to fail.
 */
#include "httpsession/tls_share.h"

#include "case_names.h"
#include "httpsession/http_client.h"
#include "loopback_server.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testsupport::LoopbackServer;

namespace {

class TlsShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.get("/echo",
                   [](const httplib::Request &, httplib::Response &res) { res.set_content("hi", "text/plain"); });
        server.start();
    }

    // Connections whose TLS session the server resumed.
    long resumed_sessions()
    {
        // OpenSSL keeps this count for the context's whole life, so it starts at zero with each
        // test's server. The cast to a reference throws if the server is not a TLS one.
        return SSL_CTX_sess_hits(dynamic_cast<httplib::SSLServer &>(server.raw()).ssl_context());
    }

    LoopbackServer server{LoopbackServer::Scheme::Https};
};

} // namespace

TEST_F(TlsShareTest, ClientsSharingItVerifyTheServerAtTheSameTime)
{
    const auto share = std::make_shared<http::TlsShare>(testsupport::throwaway_tls().ca_file);
    constexpr int CLIENTS = 4;
    // Sized before the threads start, so that each one writes its own element without a lock and
    // nothing reallocates under them.
    std::vector<http::Response> replies(CLIENTS);
    std::vector<std::thread> threads;
    threads.reserve(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i)
        threads.emplace_back([&, i] {
            // No CA file of its own: the share's store is the one it trusts.
            http::Client client({.tls_share = share});
            replies[static_cast<std::size_t>(i)] = client.get(server.url("/echo"));
        });
    for (auto &thread : threads)
        thread.join();
    for (const http::Response &reply : replies) {
        EXPECT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.body, "hi");
    }
}

TEST_F(TlsShareTest, ALaterConnectionOfAnotherClientResumesTheTlsSession)
{
    const auto share = std::make_shared<http::TlsShare>(testsupport::throwaway_tls().ca_file);
    {
        // The client is gone at the end of this block, and its connections with it; only the share
        // carries the session over to the second client.
        http::Client first({.tls_share = share});
        ASSERT_TRUE(first.get(server.url("/echo")).ok());
    }
    EXPECT_EQ(resumed_sessions(), 0);
    http::Client second({.tls_share = share});
    const http::Response reply = second.get(server.url("/echo"));
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(resumed_sessions(), 1);
}

TEST_F(TlsShareTest, ClientsWithoutAShareEachMakeAFullHandshake)
{
    for (int i = 0; i < 2; ++i) {
        http::Client client({testsupport::throwaway_tls().ca_file});
        ASSERT_TRUE(client.get(server.url("/echo")).ok());
    }
    EXPECT_EQ(resumed_sessions(), 0);
}

namespace {

struct UntrustingCase {
    const char *what;
    // The share's CA file, in the test's folder; "" for the system's CAs.
    std::string file;
    std::string content;     // written to file
    std::string copied_from; // or the file copied there; neither: no file
    std::string error;       // a part of the failure's text
};

class UntrustingShare : public TlsShareTest, public testing::WithParamInterface<UntrustingCase> {};

} // namespace

TEST_P(UntrustingShare, FailsEveryClientThatSharesIt)
{
    const UntrustingCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string file;
    if (!c.file.empty()) {
        file = (std::filesystem::path(folder.path().toStdString()) / c.file).string();
        // A case with a file name but neither source leaves the path without a file, which is how
        // the missing file is made.
        if (!c.copied_from.empty())
            std::filesystem::copy_file(c.copied_from, file);
        else if (!c.content.empty())
            testsupport::write_file(file, c.content);
    }
    // Making the share does not read the file, so a bad one causes no failure here; it shows on
    // the first connection.
    const auto share = std::make_shared<http::TlsShare>(file);
    // The store is loaded once per share, so the second client meets the kept outcome of the first
    // attempt and must fail in the same way.
    for (int i = 0; i < 2; ++i) {
        // The client's own CA file trusts the server, but the share's store is the one that counts.
        http::Client client({.ca_file = testsupport::throwaway_tls().ca_file, .tls_share = share});
        const http::Response reply = client.get(server.url("/echo"));
        EXPECT_FALSE(reply.ok());
        EXPECT_THAT(reply.error, HasSubstr(c.error));
        EXPECT_TRUE(reply.body.empty());
    }
    EXPECT_EQ(resumed_sessions(), 0);
}

// The first two stores load but lack the throwaway authority, so the handshake fails on
// verification. The last two cannot be loaded, so the context callback refuses the connection and
// the error starts with the text that State::load() sets. The bundle case needs that file on the
// machine: copy_file throws without it.
INSTANTIATE_TEST_SUITE_P(Stores, UntrustingShare,
                         testing::Values(UntrustingCase{"the system's CAs", "", "", "", "certificate"},
                                         UntrustingCase{"a copy of the system's bundle", "bundle.pem", "",
                                                        "/etc/ssl/certs/ca-certificates.crt", "certificate"},
                                         UntrustingCase{"a missing file", "none.pem", "", "",
                                                        "error setting certificate file: "},
                                         UntrustingCase{"a file of no certificate", "empty.pem", "not a certificate\n",
                                                        "", "error setting certificate file: "}),
                         ombriva_test::named_cases(&UntrustingCase::what));
