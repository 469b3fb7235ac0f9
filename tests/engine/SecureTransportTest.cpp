// Fetches over https against the loopback test server in its TLS mode, with
// certificates made at run time (support/TestPki): what is accepted, what is
// refused and how it is reported, the proxy's tunnel, and a handshake that never ends.
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag/HttpGet.h"
#include "net/HttpCancel.h"
#include "net/Proxy.h"
#include "net/http.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"
#include "support/Tinyproxy.h"

using Response = TestHttpServer::Response;

namespace {

class SecureTransportTest : public Sandbox
{
protected:
    void TearDown() override
    {
        setReadDeadlineMilliseconds(0);
        Sandbox::TearDown();
    }

    // The log's lines without their time stamps, from the mark on.
    std::vector<std::string> logBodies() const
    {
        std::vector<std::string> bodies;
        std::istringstream lines(logText());
        std::string line;
        for (std::size_t index = 0; std::getline(lines, line); ++index)
            if (index >= m_logMark)
                bodies.push_back(line.substr(line.find(';') + 1));
        return bodies;
    }
    // Lines written so far are left out of logBodies from now on.
    void markLog() { m_logMark += logBodies().size(); }

    std::size_t m_logMark = 0;

    void useManualProxy(int port)
    {
        Preferences& preferences = *Singleton<Preferences>::inst();
        preferences.use_proxy = 2;
        preferences.proxy_address = "127.0.0.1";
        preferences.proxy_port = port;
        Singleton<Proxy>::inst()->update();
    }
};

// The same server named by its address and by its name (the name goes out as SNI
// and is checked against the certificate's names).
std::string byName(const std::string& url)
{
    std::string named = url;
    named.replace(named.find("127.0.0.1"), 9, "localhost");
    return named;
}

TEST_F(SecureTransportTest, BodiesOfEveryShapeArriveWhole)
{
    TestHttpServer server(testPki().valid);
    Response noLength = Response::generatedBody(300000);
    noLength.contentLength = false;
    Response drip = Response::generatedBody(6000);
    drip.dripBytes = 700;
    drip.dripMs = 30;
    struct Case
    {
        const char* name;
        Response answer;
        std::string expected;
        bool byName;
    };
    const Case cases[] = {
        {"short text", Response::text("bonjour"), "bonjour", false},
        {"short text, server named", Response::text("bonjour"), "bonjour", true},
        {"5 MB", Response::generatedBody(5000000), TestHttpServer::pattern(0, 5000000), false},
        {"until the server closes", noLength, TestHttpServer::pattern(0, 300000), false},
        {"a slow server's small pieces", drip, TestHttpServer::pattern(0, 6000), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.respond(c.answer);
        const std::size_t before = server.requests().size();
        const std::string address = c.byName ? byName(server.url("/a?b=1")) : server.url("/a?b=1");
        std::ostringstream body;
        int status = 0;
        ASSERT_TRUE(httpGet(body, wxURI(address), false, nullptr, &status)) << logText();
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(body.str() == c.expected) << body.str().size() << " bytes";
        ASSERT_EQ(server.requests().size(), before + 1);
        const TestHttpServer::Request request = server.requests().back();
        EXPECT_EQ(request.target, "/a?b=1");
        EXPECT_EQ(request.header("Host"), c.byName ? byName(server.hostPort()) : server.hostPort());
    }
    EXPECT_EQ(logText(), "");
}

// Each refusal has its code and the verifier's reason; the server never sees a request.
TEST_F(SecureTransportTest, RefusedCertificatesAreNamedAndNothingIsAskedInClearText)
{
    struct Case
    {
        const char* name;
        TestPki::Identity identity;
        bool byName;
        const char* line;
    };
    const Case cases[] = {
        {"expired", testPki().expired, false, "2116;127.0.0.1 (certificate has expired);;;"},
        {"unknown authority", testPki().untrusted, false, "2113;127.0.0.1 (unable to get local issuer certificate);;;"},
        {"another server's, by address", testPki().wrongHost, false, "2114;127.0.0.1 (IP address mismatch);;;"},
        {"another server's, by name", testPki().wrongHost, true, "2114;localhost (hostname mismatch);;;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        markLog();
        TestHttpServer server(c.identity);
        server.respond(Response::text("secret"));
        const std::string address = c.byName ? byName(server.url("/a")) : server.url("/a");
        std::ostringstream body;
        EXPECT_FALSE(httpGet(body, wxURI(address), false, nullptr, nullptr));
        EXPECT_EQ(body.str(), "");
        EXPECT_EQ(logBodies(), std::vector<std::string>{c.line});
        EXPECT_EQ(server.connectionCount(), 1u);
        EXPECT_TRUE(server.requests().empty());
        // The connection test is the same road.
        EXPECT_FALSE(testConnection(wxURI(address)));
        EXPECT_TRUE(server.requests().empty());
    }
}

// A server that accepts and never answers the client's first TLS message.
TEST_F(SecureTransportTest, StalledHandshakeEndsAtTheDeadlineAndOnCancel)
{
    TestHttpServer mute;
    mute.respond(Response::silence());
    std::string address = mute.url("/a");
    address.replace(0, 4, "https");

    setReadDeadlineMilliseconds(400);
    auto start = std::chrono::steady_clock::now();
    std::ostringstream body;
    EXPECT_FALSE(httpGet(body, wxURI(address), false, nullptr, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(logBodies(), std::vector<std::string>{"2115;127.0.0.1 (no answer within 25 s);;;"});

    markLog();
    setReadDeadlineMilliseconds(0);
    HttpCancel cancel;
    std::atomic<bool> done{false};
    std::thread fetch([&] {
        std::ostringstream out;
        EXPECT_FALSE(httpGet(out, wxURI(address), false, nullptr, nullptr, &cancel));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done.load());
    start = std::chrono::steady_clock::now();
    cancel.cancel();
    fetch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(logBodies().empty());
}

// Through a proxy an https address goes through a tunnel (CONNECT): the request
// inside it is the server's, in origin form. A proxy that refuses the tunnel
// ends the fetch; nothing goes to the server another way.
TEST_F(SecureTransportTest, ProxyCarriesHttpsThroughATunnel)
{
    TestHttpServer server(testPki().valid);
    server.respond(Response::generatedBody(400000));
    for (const bool allowed : {true, false})
    {
        SCOPED_TRACE(allowed ? "tunnel allowed" : "tunnel refused");
        markLog();
        const std::string ports = allowed ? "ConnectPort " + std::to_string(server.port()) + "\n" : "ConnectPort 443\n";
        Tinyproxy proxy(m_root, ports);
        ASSERT_GT(proxy.port(), 0);
        useManualProxy(proxy.port());
        const std::size_t before = server.connectionCount();
        std::ostringstream body;
        EXPECT_EQ(httpGet(body, wxURI(server.url("/album.zip")), false, nullptr, nullptr), allowed) << logText();
        if (allowed)
        {
            EXPECT_TRUE(body.str() == TestHttpServer::pattern(0, 400000));
            ASSERT_EQ(server.requests().size(), 1u);
            const TestHttpServer::Request request = server.requests()[0];
            EXPECT_EQ(request.target, "/album.zip");
            EXPECT_FALSE(request.hasHeader("Connection"));
            EXPECT_FALSE(request.hasHeader("Proxy-Connection"));
            EXPECT_TRUE(logBodies().empty());
        }
        else
        {
            EXPECT_EQ(server.connectionCount(), before);
            EXPECT_EQ(logBodies(), std::vector<std::string>{"2107;127.0.0.1;;;"});
        }
    }
}

}  // namespace
