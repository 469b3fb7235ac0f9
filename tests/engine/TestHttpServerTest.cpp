// The loopback server is the ground truth of every network test: its range
// answers, answer order and shutdown are checked here against a raw client.
#include "support/TestHttpServer.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

using boost::asio::ip::tcp;
using Response = TestHttpServer::Response;

namespace {

// Sends the request and returns everything the server sends until it closes.
std::string rawExchange(const TestHttpServer& server, const std::string& request)
{
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    return answer;
}

std::string get(const TestHttpServer& server, const std::string& target, const std::string& extra = "")
{
    return rawExchange(server, "GET " + target + " HTTP/1.0\r\nHost: x\r\n" + extra + "\r\n");
}

TEST(TestHttpServerTest, RangesAreAnsweredWhenHonoured)
{
    const uint64_t size = 100000;
    struct Case
    {
        bool ranges;
        std::string rangeLine;
        std::string expectedHead;
        uint64_t first, length;
    };
    const Case cases[] = {
        {true, "", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", 0, size},
        {true, "Range: bytes=4000-\r\n",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 4000-99999/100000\r\nContent-Length: 96000\r\n\r\n",
         4000, size - 4000},
        {true, "Range: bytes=100000-\r\n",
         "HTTP/1.0 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */100000\r\nContent-Length: 0\r\n\r\n",
         0, 0},
        {false, "Range: bytes=4000-\r\n", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", 0, size},
    };
    TestHttpServer server;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rangeLine + (c.ranges ? " honoured" : " ignored"));
        Response response = Response::generatedBody(size);
        response.ranges = c.ranges;
        server.respond(response);
        EXPECT_TRUE(get(server, "/f", c.rangeLine) == c.expectedHead + TestHttpServer::pattern(c.first, c.length));
    }
}

TEST(TestHttpServerTest, ServesFilesWithRanges)
{
    const boost::filesystem::path path =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("varlo-serve-%%%%%%%%");
    const std::string content = TestHttpServer::pattern(77, 300000);
    std::ofstream(path.string(), std::ios::binary) << content;

    TestHttpServer server;
    server.respond(Response::file(path.string()));
    EXPECT_TRUE(get(server, "/f") == "HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n" + content);
    EXPECT_TRUE(
        get(server, "/f", "Range: bytes=299990-\r\n") ==
        "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 299990-299999/300000\r\nContent-Length: 10\r\n\r\n" +
            content.substr(299990));
    boost::filesystem::remove(path);
    EXPECT_EQ(get(server, "/f").compare(0, 22, "HTTP/1.0 404 Not Found"), 0);
}

TEST(TestHttpServerTest, OneShotAnswersComeFirstThenTheHandler)
{
    TestHttpServer server;
    server.setHandler([](const TestHttpServer::Request& request) { return Response::text("path " + request.path); });
    server.respondOnce(Response::text("first", 503));
    server.respondOnce(Response::redirect(302, "http://elsewhere/"));

    EXPECT_EQ(get(server, "/a"), "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nfirst");
    EXPECT_EQ(get(server, "/b"), "HTTP/1.0 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n");
    // Absolute-form targets, as sent to a proxy, are routed by their path.
    EXPECT_EQ(get(server, "http://origin.example:81/c?d=1"),
              "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\npath /c?d=1");

    const std::vector<TestHttpServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].raw, "GET http://origin.example:81/c?d=1 HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(requests[2].target, "http://origin.example:81/c?d=1");
    EXPECT_EQ(requests[2].header("host"), "x");
    EXPECT_EQ(server.connectionCount(), 3u);
}

TEST(TestHttpServerTest, StopsPromptlyWithStalledAndSilentConnections)
{
    auto server = std::make_unique<TestHttpServer>();
    Response stalled = Response::generatedBody(1000000);
    stalled.stallAfter = 100;
    server->respondOnce(stalled);
    server->respondOnce(Response::silence());

    boost::asio::io_context io;
    tcp::socket stalledClient(io), silentClient(io), idleClient(io);
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), server->port());
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    stalledClient.connect(endpoint);
    boost::asio::write(stalledClient, boost::asio::buffer(request));
    // The stalled answer: the head, then 100 body bytes, then nothing.
    std::string answer;
    boost::asio::read_until(stalledClient, boost::asio::dynamic_buffer(answer), "\r\n\r\n");
    const std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
    if (answer.size() < bodyStart + 100)
        boost::asio::read(stalledClient, boost::asio::dynamic_buffer(answer),
                          boost::asio::transfer_exactly(bodyStart + 100 - answer.size()));
    EXPECT_EQ(answer.substr(bodyStart), TestHttpServer::pattern(0, 100));

    silentClient.connect(endpoint);
    boost::asio::write(silentClient, boost::asio::buffer(request));
    idleClient.connect(endpoint);  // never sends its request
    ASSERT_TRUE(server->waitForRequests(2, 30000));

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Every connection was closed, nothing more was sent (a close with the
    // client's bytes still unread reaches it as a reset).
    for (tcp::socket* client : {&stalledClient, &silentClient, &idleClient})
    {
        std::string rest;
        boost::system::error_code error;
        boost::asio::read(*client, boost::asio::dynamic_buffer(rest), error);
        EXPECT_TRUE(error == boost::asio::error::eof || error == boost::asio::error::connection_reset) << error;
        EXPECT_EQ(rest, "");
    }
}

}  // namespace
