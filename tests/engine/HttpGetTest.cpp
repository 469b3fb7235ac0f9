#include "net/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "net/ReadTimeout.h"
#include "net/HttpCancel.h"
#include "net/HttpExchange.h"
#include "net/LimitedReply.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"

using Response = TestHttpServer::Response;

namespace {

class RecordingProgress : public DownloadProgress
{
public:
    void refreshBar(uint64_t value, uint64_t range) override { calls.emplace_back(value, range); }
    std::vector<std::pair<uint64_t, uint64_t>> calls;
};

// Checks every byte against the generated pattern without keeping any of them.
class PatternCheckingBuffer : public std::streambuf
{
public:
    uint64_t received = 0;
    bool matches = true;

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        char expected[8192];
        std::streamsize done = 0;
        while (done < count)
        {
            const std::size_t n = static_cast<std::size_t>(std::min<std::streamsize>(count - done, sizeof expected));
            TestHttpServer::fillPattern(received, expected, n);
            matches = matches && std::memcmp(expected, data + done, n) == 0;
            received += n;
            done += static_cast<std::streamsize>(n);
        }
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
};

// An output that fails like a full disk.
class ThrowingBuffer : public std::streambuf
{
protected:
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("disque plein"); }
    int_type overflow(int_type) override { throw std::runtime_error("disque plein"); }
};

long maxResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A listener on loopback that accepts nothing: connections complete in its
// backlog, and what is written to them piles up until the buffers are full.
int listenerThatNeverReads()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small window: a request of a few megabytes no longer fits in the buffers.
    const int window = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0)
        ADD_FAILURE() << "no listener";
    return listener;
}

// More than the sender's and the receiver's buffers together.
const std::size_t kDeafPathBytes = 8 * 1024 * 1024;

// Takes the next connection of a listener that never reads and returns once the
// first bytes of a request are in (so the sender is writing), or after 60 s.
int requestArriving(int listener)
{
    const int connection = accept(listener, nullptr, nullptr);
    for (int i = 0; i < 6000; ++i)
    {
        int waiting = 0;
        if (ioctl(connection, FIONREAD, &waiting) == 0 && waiting > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return connection;
}

std::string urlOf(int listener, const std::string& path)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

class HttpGetTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Long enough for any answer on a loaded machine; tests of silence shorten it.
        setReadDeadlineMilliseconds(2000);
    }

    void TearDown() override
    {
        setReadDeadlineMilliseconds(0);
        Singleton<Proxy>::destroy();
        Sandbox::TearDown();
    }

    // The bodies of the log lines, each checked for its time stamp.
    std::vector<std::string> logBodies()
    {
        static const std::regex stamp(
            "^\\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{2} \\d{2}:\\d{2}:\\d{2};");
        std::vector<std::string> bodies;
        std::istringstream lines(logText());
        std::string line;
        while (std::getline(lines, line))
        {
            std::smatch match;
            EXPECT_TRUE(std::regex_search(line, match, stamp)) << line;
            bodies.push_back(match.empty() ? line : match.suffix().str());
        }
        return bodies;
    }

    bool get(const std::string& address, std::string& body, int* status = nullptr, DownloadProgress* dialog = nullptr,
             bool report = false)
    {
        std::ostringstream out;
        const bool ok = httpGet(out, wxURI(address), report, dialog, status);
        body = out.str();
        return ok;
    }

    // An address where nothing listens.
    static std::string refusedAddress()
    {
        TestHttpServer closed;
        closed.stop();
        return closed.url("/x");
    }

    TestHttpServer server;
};

TEST_F(HttpGetTest, SuccessfulAnswersDeliverTheBody)
{
    struct Case
    {
        const char* name;
        Response response;
        std::string expectedBody;
        int expectedStatus;
    };
    Response noLength = Response::text("no length given");
    noLength.contentLength = false;
    Response shorter = Response::text("ten bytes!");
    shorter.contentLength = false;
    shorter.headers.emplace_back("Content-Length", "100");
    Response noHeaders;
    noHeaders.rawHead = "HTTP/1.0 200 OK\r\n\r\n";
    noHeaders.body = "bare";
    Response bodyWithBlankLines = Response::text("a\r\n\r\nb\r\n");
    const Case cases[] = {
        {"with Content-Length", Response::text("hello world"), "hello world", 200},
        {"without Content-Length", noLength, "no length given", 200},
        {"shorter than announced", shorter, "ten bytes!", 200},
        {"no header lines", noHeaders, "bare", 200},
        {"body holding blank lines", bodyWithBlankLines, "a\r\n\r\nb\r\n", 200},
        {"status 299", Response::text("x", 299), "x", 299},
        {"empty body", Response::text("", 204), "", 204},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.respond(c.response);
        RecordingProgress progress;
        std::string body;
        int status = -1;
        EXPECT_TRUE(get(server.url("/file?id=1"), body, &status, &progress));
        EXPECT_EQ(body, c.expectedBody);
        EXPECT_EQ(status, c.expectedStatus);
        // Fast answers only show the start and the end.
        EXPECT_EQ(progress.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 1}}));
    }
    EXPECT_EQ(logText(), "");
}

TEST_F(HttpGetTest, SendsTheComposedRequestToThePortOfTheAddress)
{
    server.respond(Response::text("ok"));
    std::string body;
    ASSERT_TRUE(get(server.url("/a/b.mp3?t=1"), body));
    ASSERT_EQ(server.requests().size(), 1u);
    std::ostringstream expected;
    httpMakeRequest(expected, wxURI(server.url("/a/b.mp3?t=1")), 0);
    EXPECT_EQ(server.requests()[0].raw, expected.str());
    EXPECT_EQ(server.requests()[0].header("Host"), server.hostPort());
    EXPECT_FALSE(server.requests()[0].hasHeader("Range"));
}

TEST_F(HttpGetTest, GoesThroughTheProxyWithTheAbsoluteTarget)
{
    Preferences& preferences = *Singleton<Preferences>::inst();
    preferences.use_proxy = 2;
    preferences.proxy_address = "127.0.0.1";
    preferences.proxy_port = server.port();
    Singleton<Proxy>::inst()->update();
    server.respond(Response::text("via proxy"));

    std::string body;
    ASSERT_TRUE(get("http://origin.invalid/a/b?x=1", body));
    EXPECT_EQ(body, "via proxy");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "http://origin.invalid/a/b?x=1");
    EXPECT_EQ(server.requests()[0].header("Host"), "origin.invalid");
    EXPECT_TRUE(testConnection(wxURI("http://origin.invalid/")));
}

TEST_F(HttpGetTest, RedirectsAreFollowedUpToFive)
{
    struct Case
    {
        int status;
        int hops;
        bool relative;
    };
    const Case cases[] = {{301, 1, false}, {302, 1, false}, {303, 1, false}, {307, 1, false},
                          {308, 1, false}, {302, 3, true},  {301, 5, false}, {302, 6, false}};
    auto hopPath = [](int n) { return "/hop" + std::to_string(n) + "/order"; };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " x" + std::to_string(c.hops) + (c.relative ? " relative" : ""));
        TestHttpServer store;
        store.setHandler([&c, &store, hopPath](const TestHttpServer::Request& request) {
            for (int hop = 0; hop < c.hops; ++hop)
                if (request.path == (hop == 0 ? "/order" : hopPath(hop)))
                {
                    const std::string next = hopPath(hop + 1);
                    return Response::redirect(c.status, c.relative ? "../hop" + std::to_string(hop + 1) + "/order"
                                                                   : store.url(next));
                }
            return Response::text("the order");
        });
        const size_t logged = logBodies().size();
        std::string body;
        int status = 0;
        const bool ok = get(store.url("/order"), body, &status);
        const std::vector<std::string> log = logBodies();
        const std::vector<TestHttpServer::Request> requests = store.requests();
        if (c.hops <= 5)
        {
            EXPECT_TRUE(ok);
            EXPECT_EQ(body, "the order");
            EXPECT_EQ(status, 200);
            EXPECT_EQ(requests.size(), static_cast<size_t>(c.hops + 1));
            EXPECT_EQ(requests.back().path, hopPath(c.hops));
            EXPECT_EQ(log.size(), logged);
        }
        else
        {
            // The sixth redirect is the answer: a failure with its status, nothing written.
            EXPECT_FALSE(ok);
            EXPECT_EQ(body, "");
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(requests.size(), 6u);
            ASSERT_EQ(log.size(), logged + 1);
            EXPECT_EQ(log.back(), "2203;" + std::to_string(c.status) + " " + store.url(hopPath(5)) + ";;;http:7");
        }
    }
}

TEST_F(HttpGetTest, UnusableAnswersAreReportedWithTheirStatus)
{
    struct Case
    {
        Response response;
        int expectedStatus;  // -1: not set
        std::string expectedLog;
    };
    const std::string address = server.url("/commande/x");
    Response garbage;
    garbage.rawHead = "garbage\r\n\r\n";
    Response icy;
    icy.rawHead = "ICY 200 OK\r\n\r\n";
    Response noCode;
    noCode.rawHead = "HTTP/1.0 OK\r\n\r\n";
    // Code 0 is no status a server may send, but a status all the same.
    Response zero = Response::text("x");
    zero.rawHead = "HTTP/1.1 0 OK\r\nContent-Length: 1\r\n\r\n";
    const Case cases[] = {
        // Redirects that are not followed: another code, and a link the store marked.
        {Response::redirect(300, "http://elsewhere/"), 300, "2203;300 " + address + ";;;http:7"},
        {Response::redirect(302, "http://elsewhere/#expired"), 302, "2203;302 " + address + ";;;http:7"},
        {Response::text("missing", 404), 404, "2203;404 " + address + ";;;http:7"},
        {Response::text("busy", 503), 503, "2203;503 " + address + ";;;http:7"},
        {Response::text("early", 199), 199, "2203;199 " + address + ";;;http:7"},
        {zero, 0, "2203;0 " + address + ";;;http:7"},
        {garbage, -1, "2203;;;;http:5"},
        {icy, -1, "2203;;;;http:5"},
        {noCode, -1, "2203;;;;http:5"},
    };
    std::vector<std::string> expectedLog;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expectedLog);
        server.respond(c.response);
        std::string body;
        int status = -1;
        EXPECT_FALSE(get(address, body, &status));
        EXPECT_EQ(status, c.expectedStatus);
        EXPECT_EQ(body, "");
        ReportError::waitForReports(10000);
        expectedLog.push_back(c.expectedLog);
    }
    EXPECT_EQ(logBodies(), expectedLog);
}

TEST_F(HttpGetTest, ReadFailuresAreReportedWhereTheyHappen)
{
    struct Case
    {
        const char* name;
        Response response;
        std::string expectedBody;
        std::string expectedLog;
    };
    Response partialHead;
    partialHead.rawHead = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n";
    partialHead.stallAfter = 0;
    Response bodyStall = Response::generatedBody(1000);
    bodyStall.stallAfter = 10;
    // The reset ends the same read that brought the last bytes: the next read
    // would only see an end of stream.
    Response bodyReset = Response::generatedBody(100000);
    bodyReset.stallAfter = 10;
    bodyReset.stallMs = 200;
    bodyReset.closeAfter = 10;
    bodyReset.reset = true;
    const Case cases[] = {
        {"silence", Response::silence(), "", "2204;25;;;http:4"},
        {"header block never ends", partialHead, "", "2204;25;;;http:8"},
        {"body stalls", bodyStall, TestHttpServer::pattern(0, 10), "2204;25;;;http:103"},
        {"body reset", bodyReset, "", "2111;;;;http:105"},
    };
    setReadDeadlineMilliseconds(500);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.respond(c.response);
        std::string body;
        EXPECT_FALSE(get(server.url("/x"), body));
        if (!c.expectedBody.empty())
        {
            EXPECT_EQ(body, c.expectedBody);
        }
        const std::vector<std::string> log = logBodies();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.expectedLog);
    }
}

TEST_F(HttpGetTest, ConnectionFailuresReportTheServerName)
{
    std::string body;
    EXPECT_FALSE(get("http://nonexistent.invalid/x", body));
    ReportError::waitForReports(10000);  // report threads may write in any order
    EXPECT_FALSE(get(refusedAddress(), body));
    EXPECT_EQ(logBodies(), (std::vector<std::string>{"2107;nonexistent.invalid;;;", "2107;127.0.0.1;;;"}));
}

TEST_F(HttpGetTest, TestConnectionOnlyConnectsAndReportsNothing)
{
    EXPECT_TRUE(testConnection(wxURI(server.url("/page"))));
    EXPECT_FALSE(testConnection(wxURI("http://nonexistent.invalid/")));
    EXPECT_FALSE(testConnection(wxURI(refusedAddress())));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(logText(), "");
}

TEST_F(HttpGetTest, ExceptionsAreReportedWithTheirText)
{
    // The output fails while the body is written.
    server.respond(Response::text("some body"));
    ThrowingBuffer failing;
    std::ostream out(&failing);
    out.exceptions(std::ios::badbit);
    EXPECT_FALSE(httpGet(out, wxURI(server.url("/x")), false, nullptr, nullptr));
    std::vector<std::string> log = logBodies();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "2112;disque plein;;;http:10");

    // The server resets the connection while the (oversized) request is written.
    server.setRequestLimit(64 * 1024);
    std::string body;
    EXPECT_FALSE(get(server.url("/" + std::string(6 * 1024 * 1024, 'a')), body));
    log = logBodies();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(std::regex_match(log[1], std::regex("2112;write: (Connection reset by peer|Broken pipe);;;http:3")))
        << log[1];
}

TEST_F(HttpGetTest, ProgressIsShownAfterTheFirstSecondsWithTheAnnouncedSize)
{
    setReadDeadlineMilliseconds(10000);
    Response slow = Response::generatedBody(50000);
    slow.stallAfter = 1000;
    slow.stallMs = 2500;
    server.respond(slow);
    RecordingProgress progress;
    std::string body;
    ASSERT_TRUE(get(server.url("/x"), body, nullptr, &progress));
    EXPECT_EQ(body, TestHttpServer::pattern(0, 50000));

    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, uint64_t{1}));
    EXPECT_EQ(progress.calls.back(), std::make_pair(uint64_t{1}, uint64_t{1}));
    uint64_t previous = 0;
    for (std::size_t i = 1; i + 1 < progress.calls.size(); ++i)
    {
        EXPECT_EQ(progress.calls[i].second, 50000u);
        EXPECT_GE(progress.calls[i].first, previous);
        EXPECT_GE(progress.calls[i].first, 1000u);
        previous = progress.calls[i].first;
    }
    EXPECT_EQ(progress.calls[progress.calls.size() - 2].first, 50000u);
}

TEST_F(HttpGetTest, LargeBodyStreamsWithBoundedMemory)
{
    setReadDeadlineMilliseconds(10000);
    const uint64_t size = 200ull * 1024 * 1024 + 7;
    server.respond(Response::generatedBody(size));
    PatternCheckingBuffer checking;
    std::ostream out(&checking);
    const long before = maxResidentKilobytes();

    EXPECT_TRUE(httpGet(out, wxURI(server.url("/big.iso")), false, nullptr, nullptr));
    EXPECT_EQ(checking.received, size);
    EXPECT_TRUE(checking.matches);
    EXPECT_LT(maxResidentKilobytes() - before, 48 * 1024);
}

TEST_F(HttpGetTest, FailuresAreSentToTheReportAddressWhenAsked)
{
    setReadDeadlineMilliseconds(1000);
    TestHttpServer tracking;
    tracking.respond(Response::text("merci"));
    Preferences& preferences = *Singleton<Preferences>::inst();
    preferences.debug = true;
    preferences.debug_url_report = tracking.url("/suivi/telechargement/generique/");

    server.respond(Response::text("missing", 404));
    std::string body;
    EXPECT_FALSE(get("http://nonexistent.invalid/x", body, nullptr, nullptr, true));
    EXPECT_FALSE(get(server.url("/missing"), body, nullptr, nullptr, true));
    server.respond(Response::silence());
    EXPECT_FALSE(get(server.url("/silent"), body, nullptr, nullptr, true));
    // Not asked: logged only.
    EXPECT_FALSE(get("http://other.invalid/x", body, nullptr, nullptr, false));

    const std::vector<std::string> log = logBodies();
    const std::vector<std::string> expectedLog = {"2107;nonexistent.invalid;;;",
                                                  "2203;404 " + server.url("/missing") + ";;;http:7",
                                                  "2204;25;;;http:4", "2107;other.invalid;;;"};
    EXPECT_EQ(std::multiset<std::string>(log.begin(), log.end()),
              std::multiset<std::string>(expectedLog.begin(), expectedLog.end()));

    std::multiset<std::string> targets;
    for (const TestHttpServer::Request& request : tracking.requests())
        targets.insert(request.target);
    const std::string base = "/suivi/telechargement/generique/";
    EXPECT_EQ(targets, (std::multiset<std::string>{
                           base + "status=2107/libelle=nonexistent.invalid/client_msg=*/source_line=*",
                           // The label's slashes are escaped so that it stays one path segment.
                           base + "status=2203/libelle=404%20http:%2F%2F" + server.hostPort() +
                               "%2Fmissing/client_msg=*/source_line=http:7",
                           base + "status=2204/libelle=25/client_msg=*/source_line=http:4",
                       }));
}

// Answers that are complete before the server closes, or that arrive in pieces.
TEST_F(HttpGetTest, AnswersCompleteWithoutWaitingForTheClose)
{
    struct Case
    {
        const char* name;
        Response response;
        std::string expectedBody;
    };
    // The blank line that ends an answer without header lines comes in a second segment.
    Response lateBlankLine;
    lateBlankLine.rawHead = "HTTP/1.0 200 OK\r\n";
    lateBlankLine.body = "\r\nbare";
    lateBlankLine.contentLength = false;
    lateBlankLine.stallAfter = 0;
    lateBlankLine.stallMs = 300;
    Response heldOpen = Response::text("hello world");
    heldOpen.stallAfter = 11;
    heldOpen.stallMs = TestHttpServer::kForever;
    Response emptyHeldOpen = Response::text("", 204);
    emptyHeldOpen.stallAfter = 0;
    emptyHeldOpen.stallMs = TestHttpServer::kForever;
    const Case cases[] = {
        {"blank line in a second segment", lateBlankLine, "bare"},
        {"length complete, connection kept open", heldOpen, "hello world"},
        {"empty length, connection kept open", emptyHeldOpen, ""},
    };
    // A wait for the deadline would show in the time taken.
    setReadDeadlineMilliseconds(4000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.respond(c.response);
        std::string body;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(get(server.url("/x"), body));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
        EXPECT_EQ(body, c.expectedBody);
    }
    EXPECT_EQ(logText(), "");
}

// Another thread ends a fetch that waits, in each phase, with the real deadline.
TEST_F(HttpGetTest, CancelEndsAWaitingFetchAtOnceWithoutAReport)
{
    setReadDeadlineMilliseconds(0);
    // A listener whose backlog is full: connection attempts wait.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i)
    {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const std::string stalledConnect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    const int deafListener = listenerThatNeverReads();
    const std::string stalledRequest = urlOf(deafListener, "/" + std::string(kDeafPathBytes, 'a'));

    Response bodyStall = Response::generatedBody(100000);
    bodyStall.stallAfter = 1000;
    const std::pair<const char*, Response> phases[] = {{"connect", Response::text("unused")},
                                                       {"request", Response::text("unused")},
                                                       {"status line", Response::silence()},
                                                       {"body", bodyStall}};
    for (const auto& phase : phases)
    {
        SCOPED_TRACE(phase.first);
        server.respond(phase.second);
        const std::string name = phase.first;
        const std::string address = name == "connect"   ? stalledConnect
                                    : name == "request" ? stalledRequest
                                                        : server.url("/x");
        HttpCancel cancel;
        std::ostringstream out;
        std::atomic<bool> done{false};
        std::thread fetch([&] {
            httpGet(out, wxURI(address), false, nullptr, nullptr, &cancel);
            done = true;
        });
        int requestConnection = -1;
        if (name == "request")
            requestConnection = requestArriving(deafListener);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(done.load());
        const auto start = std::chrono::steady_clock::now();
        cancel.cancel();
        fetch.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        if (requestConnection >= 0)
            close(requestConnection);
    }
    for (int fd : fillers)
        close(fd);
    close(listener);
    close(deafListener);
    EXPECT_EQ(logText(), "");
}

TEST_F(HttpGetTest, RequestThatTheServerNeverTakesEndsAtTheReadDeadline)
{
    setReadDeadlineMilliseconds(500);
    const int deafListener = listenerThatNeverReads();
    const wxURI address(urlOf(deafListener, "/" + std::string(kDeafPathBytes, 'a')));
    std::atomic<bool> fetched{true};
    std::thread fetch([&] {
        std::ostringstream out;
        fetched = httpGet(out, address, false, nullptr, nullptr);
    });
    const int connection = requestArriving(deafListener);
    const auto start = std::chrono::steady_clock::now();
    fetch.join();
    EXPECT_FALSE(fetched.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(connection);
    close(deafListener);
    EXPECT_EQ(logBodies(), std::vector<std::string>{"2112;write: Connection timed out;;;http:3"});
}

}  // namespace

// An answer kept in memory has a bound: a server that sends more fails the fetch
// instead of filling the memory, and an output that fails is never a success.
TEST_F(HttpGetTest, OutputThatStopsTakingBytesFailsTheFetch)
{
    struct Case
    {
        const char* name;
        Response response;
        std::size_t limit;
        bool ok;
    };
    Response endless = Response::generatedBody(64 * 1024 * 1024);
    endless.contentLength = false;
    const Case cases[] = {
        {"exactly the bound", Response::generatedBody(1000), 1000, true},
        {"one byte over, with a length", Response::generatedBody(1001), 1000, false},
        {"a stream that never ends", endless, 64 * 1024, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.respond(c.response);
        const std::size_t linesBefore = logBodies().size();
        LimitedReply reply(c.limit);
        EXPECT_EQ(c.ok, httpGet(reply, wxURI(server.url("/x")), false, nullptr, nullptr));
        EXPECT_LE(reply.str().size(), c.limit);
        if (c.ok)
        {
            EXPECT_EQ(TestHttpServer::pattern(0, c.limit), reply.str());
        }
        const std::vector<std::string> log = logBodies();
        const std::vector<std::string> added(log.begin() + static_cast<long>(linesBefore), log.end());
        if (!c.ok)
            EXPECT_EQ(std::vector<std::string>{"2111;;;;http:105"}, added);
        else
            EXPECT_TRUE(added.empty());
    }
}

// A thread that fetches one address after another keeps one set of services
// (the report thread): whatever way an exchange ended, nothing of it is left in
// the kept context, and the next fetch on it works.
TEST_F(HttpGetTest, FetchesOneAfterAnotherOnKeptServicesEachStartClean)
{
    struct Case
    {
        const char* name;
        Response fault;
        int readDeadlineMs;
    };
    Response cut = Response::generatedBody(5000);
    cut.closeAfter = 100;
    Response reset = Response::generatedBody(5000);
    reset.stallAfter = 100;
    reset.stallMs = 50;
    reset.reset = true;
    Response garbage = Response::text("x");
    garbage.rawHead = "NOT HTTP AT ALL\r\n\r\n";
    Response stalled = Response::generatedBody(5000);
    stalled.stallAfter = 100;
    const Case cases[] = {
        {"answer", Response::text("fine"), 2000}, {"server error", Response::text("boom", 500), 2000},
        {"closed in the body", cut, 2000},        {"reset in the body", reset, 2000},
        {"no status line", garbage, 2000},        {"silent head", Response::silence(), 300},
        {"stalled body", stalled, 300},
    };
    TestHttpServer server;
    Response fault;
    std::mutex faultMutex;
    server.setHandler([&](const TestHttpServer::Request& request) {
        std::lock_guard<std::mutex> lock(faultMutex);
        return request.path == "/fault" ? fault : Response::text("good");
    });
    HttpServices services;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(faultMutex);
            fault = c.fault;
        }
        setReadDeadlineMilliseconds(c.readDeadlineMs);
        std::ostringstream ignored;
        httpFetch(ignored, wxURI(wxString::FromUTF8(server.url("/fault"))), nullptr, nullptr, nullptr, &services);
        setReadDeadlineMilliseconds(2000);
        std::ostringstream body;
        const HttpFetchResult next =
            httpFetch(body, wxURI(wxString::FromUTF8(server.url("/good"))), nullptr, nullptr, nullptr, &services);
        EXPECT_TRUE(next.ok) << next.code;
        EXPECT_EQ("good", body.str());
    }
    // A fetch cancelled before it began, and one to a port that refuses.
    HttpCancel cancel;
    cancel.cancel();
    std::ostringstream ignored;
    EXPECT_FALSE(
        httpFetch(ignored, wxURI(wxString::FromUTF8(server.url("/good"))), nullptr, nullptr, &cancel, &services).ok);
    EXPECT_EQ(HttpFailure::CONNECTION_FAILED,
              httpFetch(ignored, wxURI(wxString::Format("http://127.0.0.1:%d/", freeLoopbackPort())), nullptr, nullptr,
                        nullptr, &services)
                  .code);
    std::ostringstream body;
    EXPECT_TRUE(
        httpFetch(body, wxURI(wxString::FromUTF8(server.url("/good"))), nullptr, nullptr, nullptr, &services).ok);
    EXPECT_EQ("good", body.str());
}
