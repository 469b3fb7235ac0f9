#include "net/ReadTimeout.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/HttpCancel.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"

using boost::asio::ip::tcp;
using Response = TestHttpServer::Response;

namespace {

// A connection to the test server with its request already sent, as the worker
// has it when it starts reading the answer.
struct Client
{
    boost::asio::io_context io;
    tcp::socket socket{io};
    boost::asio::streambuf buffer{4096};
    boost::system::error_code error;
    int step = 77;

    explicit Client(const TestHttpServer& server)
    {
        socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
        boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.0\r\n\r\n")));
    }

    bool read(int minBytes, const std::string& delimiter)
    {
        return read_timeout(socket, buffer, minBytes, delimiter, error, step);
    }

    std::string take()
    {
        std::string bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
        buffer.consume(buffer.size());
        return bytes;
    }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ReadTimeoutTest : public ::testing::Test
{
protected:
    void SetUp() override { setReadDeadlineMilliseconds(2000); }
    void TearDown() override { setReadDeadlineMilliseconds(0); }

    TestHttpServer server;
};

TEST_F(ReadTimeoutTest, LateStatusLineWithinDeadlineSucceedsAndKeepsBytesBeyondDelimiter)
{
    Response late = Response::text("body");
    late.delayMs = 500;
    server.respond(late);
    Client client(server);
    const boost::system::error_code untouched = boost::asio::error::fault;
    client.error = untouched;

    ASSERT_TRUE(client.read(0, "\r\n"));
    EXPECT_EQ(client.error, untouched);
    // Read-until semantics: the buffer may hold more than the line.
    const std::string bytes = client.take();
    EXPECT_EQ(bytes.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << bytes;
}

TEST_F(ReadTimeoutTest, SilenceGivesCancelledAfterTheDeadlineAndLeavesTheSocketOpen)
{
    setReadDeadlineMilliseconds(300);
    server.respond(Response::silence());
    for (const char* delimiter : {"\r\n", ""})
    {
        SCOPED_TRACE(std::string("delimiter '") + delimiter + "'");
        Client client(server);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.read(4096, delimiter));
        const double elapsed = secondsSince(start);
        EXPECT_EQ(client.error, boost::system::error_code(ECANCELED, boost::system::system_category()));
        EXPECT_TRUE(isReadTimeout(client.error));
        EXPECT_NE(client.step, 77);
        EXPECT_GE(elapsed, 0.29);
        EXPECT_LT(elapsed, 5.0);
        EXPECT_TRUE(client.socket.is_open());
    }
}

TEST_F(ReadTimeoutTest, SilentServerTimesOutAfterTwentyFiveSeconds)
{
    setReadDeadlineMilliseconds(0);
    server.respond(Response::silence());
    Client client(server);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.read(0, "\r\n"));
    const double elapsed = secondsSince(start);
    EXPECT_EQ(client.error.value(), ECANCELED);
    EXPECT_EQ(&client.error.category(), &boost::system::system_category());
    EXPECT_GE(elapsed, 24.5);
    EXPECT_LE(elapsed, 30.0);
}

TEST_F(ReadTimeoutTest, EarlyCloseLeavesTheBytesInTheBufferWithEndOfFile)
{
    Response shortAnswer;
    shortAnswer.rawHead = TestHttpServer::pattern(0, 100);
    server.respond(shortAnswer);
    Client client(server);

    EXPECT_FALSE(client.read(4096, ""));
    EXPECT_EQ(client.error, boost::asio::error::eof);
    EXPECT_EQ(client.take(), TestHttpServer::pattern(0, 100));
}

TEST_F(ReadTimeoutTest, HeadersLargerThanTheBufferGiveBufferFullNotTimeout)
{
    Response bigHeaders = Response::text("x");
    bigHeaders.headers.emplace_back("X-Padding", std::string(5000, 'p'));
    server.respond(bigHeaders);
    Client client(server);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.read(0, "\r\n\r\n"));
    EXPECT_EQ(client.error, boost::asio::error::not_found);
    EXPECT_FALSE(isReadTimeout(client.error));
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(client.buffer.size(), 4096u);
}

// The body loop of a fetch: empty the buffer, read at least 4096 bytes, until the end.
TEST_F(ReadTimeoutTest, ReadsFillTheBufferExactlyAndDeliverTheStreamInOrder)
{
    const uint64_t size = 3 * 1024 * 1024 + 123;
    server.respond(Response::generatedBody(size));
    Client client(server);
    ASSERT_TRUE(client.read(0, "\r\n\r\n"));
    std::istream lines(&client.buffer);
    std::string line;
    while (std::getline(lines, line) && line != "\r")
    {}

    std::string received = client.take();
    std::size_t fullReads = 0;
    bool ok = true;
    while (ok)
    {
        ok = client.read(4096, "");
        if (ok)
        {
            EXPECT_EQ(client.buffer.size(), 4096u);
            ++fullReads;
        }
        received += client.take();
    }
    EXPECT_EQ(client.error, boost::asio::error::eof);
    ASSERT_EQ(received.size(), size);
    EXPECT_TRUE(received == TestHttpServer::pattern(0, size));
    EXPECT_GE(fullReads, size / 4096 - 1);
}

TEST_F(ReadTimeoutTest, ReadOfAtLeastNReturnsOnceNArrived)
{
    Response slow = Response::generatedBody(1000);
    slow.stallAfter = 10;
    slow.stallMs = TestHttpServer::kForever;
    server.respond(slow);
    Client client(server);
    ASSERT_TRUE(client.read(0, "\r\n\r\n"));
    std::string bytes = client.take();
    const std::size_t headLength = bytes.find("\r\n\r\n") + 4;
    const std::size_t bodyBytes = bytes.size() - headLength;

    // Only 10 body bytes will ever come: asking for them succeeds, asking for more times out.
    if (bodyBytes < 10)
    {
        ASSERT_TRUE(client.read(static_cast<int>(10 - bodyBytes), ""));
    }
    bytes += client.take();
    EXPECT_EQ(bytes.substr(headLength), TestHttpServer::pattern(0, 10));
    setReadDeadlineMilliseconds(200);
    EXPECT_FALSE(client.read(1, ""));
    EXPECT_TRUE(isReadTimeout(client.error));
}

}  // namespace

namespace {

TEST_F(ReadTimeoutTest, CancelFromAnotherThreadEndsTheReadAtOnceAndKeepsTheSocket)
{
    setReadDeadlineMilliseconds(0);
    server.respond(Response::silence());
    for (const char* delimiter : {"\r\n", ""})
    {
        SCOPED_TRACE(std::string("delimiter '") + delimiter + "'");
        Client client(server);
        HttpCancel cancel;
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel.cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(read_timeout(client.socket, client.buffer, 4096, delimiter, client.error, client.step, &cancel));
        canceller.join();
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_TRUE(cancel.cancelled());
        EXPECT_TRUE(client.socket.is_open());
        // Once asked, every later read ends at once too.
        EXPECT_FALSE(read_timeout(client.socket, client.buffer, 4096, delimiter, client.error, client.step, &cancel));
    }
}

// A slow server's bytes are handed over after the given time, below the minimum.
TEST_F(ReadTimeoutTest, PartialBytesAreHandedOverAfterTheGivenTime)
{
    Response slow = Response::generatedBody(100000);
    slow.dripBytes = 100;
    slow.dripMs = 50;
    server.respond(slow);
    Client client(server);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(read_timeout(client.socket, client.buffer, 4096, "", client.error, client.step, nullptr,
                             std::chrono::milliseconds(200)));
    EXPECT_LT(secondsSince(start), 1.5);
    EXPECT_GT(client.buffer.size(), 0u);
    EXPECT_LT(client.buffer.size(), 4096u);
}

// A silent server: the idle callback is asked every given time while it wants to
// be, once when it does not, and the read still ends at its deadline.
TEST_F(ReadTimeoutTest, SilenceCallsIdleEveryGivenTimeWhileAsked)
{
    setReadDeadlineMilliseconds(1200);
    server.respond(Response::silence());
    for (bool again : {true, false})
    {
        SCOPED_TRACE(again ? "asked again" : "asked once");
        Client client(server);
        int calls = 0;
        const ReadIdle idle = [&] {
            ++calls;
            return again;
        };
        EXPECT_FALSE(read_timeout(client.socket, client.buffer, 4096, "", client.error, client.step, nullptr,
                                  std::chrono::milliseconds(200), &idle));
        EXPECT_TRUE(isReadTimeout(client.error));
        if (again)
        {
            EXPECT_GE(calls, 2);
            EXPECT_LE(calls, 6);
        }
        else
            EXPECT_EQ(calls, 1);
    }
}

// Bytes arriving (a drip) never count as silence.
TEST_F(ReadTimeoutTest, ReadWithBytesNeverCallsIdle)
{
    Response slow = Response::generatedBody(100000);
    slow.dripBytes = 100;
    slow.dripMs = 50;
    server.respond(slow);
    Client client(server);
    int calls = 0;
    const ReadIdle idle = [&] {
        ++calls;
        return true;
    };
    // Past the status line and headers, which arrive at once.
    ASSERT_TRUE(client.read(0, "\r\n\r\n"));
    client.take();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(read_timeout(client.socket, client.buffer, 4096, "", client.error, client.step, nullptr,
                                 std::chrono::milliseconds(200), &idle));
    EXPECT_EQ(calls, 0);
}

}  // namespace
