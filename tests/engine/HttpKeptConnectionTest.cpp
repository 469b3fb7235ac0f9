// Kept connections, chunked bodies and connections cut without their TLS closing
// message, through the worker and the whole-resource fetch, against the loopback
// test server (which counts the connections it accepts).
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/ChunkedBody.h"
#include "net/HttpConnection.h"
#include "net/HttpExchange.h"
#include "net/http.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

// --- The chunk decoder alone -------------------------------------------------

struct ChunkRow
{
    const char* name;
    std::string input;
    ChunkedBody::State end;
    std::string decoded;
    std::size_t after;  // bytes left after the body's end
};

TEST(HttpChunkedBodyTest, DecodesWhateverTheReadsCutAndRefusesWhatIsNotChunked)
{
    const ChunkRow rows[] = {
        {"two chunks and trailers", "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n",
         ChunkedBody::State::Done, "hello world", 0},
        {"upper-case size, bare line feeds", "A\nabcdefghij\n0\n\n", ChunkedBody::State::Done, "abcdefghij", 0},
        {"bytes after the end", "1\r\nz\r\n0\r\n\r\nHTTP/1.1", ChunkedBody::State::Done, "z", 8},
        {"cut inside a chunk", "5\r\nhel", ChunkedBody::State::Data, "hel", 0},
        {"cut before the last chunk", "5\r\nhello\r\n", ChunkedBody::State::Size, "hello", 0},
        {"no size", "\r\nhello\r\n", ChunkedBody::State::Bad, "", 0},
        {"size not hexadecimal", "5g\r\nhello\r\n", ChunkedBody::State::Bad, "", 0},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", ChunkedBody::State::Bad, "ab", 0},
        {"size beyond 60 bits", "10000000000000000\r\n", ChunkedBody::State::Bad, "", 0},
        {"endless size line", std::string(5000, '0'), ChunkedBody::State::Bad, "", 0},
        {"endless trailers", "0\r\n" + std::string(70000, 'x'), ChunkedBody::State::Bad, "", 0},
    };
    for (const ChunkRow& row : rows)
    {
        // Fed whole, and one byte at a time: the same outcome.
        for (const std::size_t piece : {row.input.size(), std::size_t(1)})
        {
            SCOPED_TRACE(std::string(row.name) + (piece == 1 ? " (byte by byte)" : " (whole)"));
            ChunkedBody body;
            std::string decoded;
            std::size_t used = 0;
            while (used < row.input.size() && !body.done() && !body.bad())
            {
                const std::size_t size = std::min(piece, row.input.size() - used);
                used += body.feed(row.input.data() + used, size, [&](const char* data, std::size_t n) {
                    decoded.append(data, n);
                    return true;
                });
            }
            EXPECT_EQ(body.state(), row.end);
            EXPECT_EQ(decoded, row.decoded);
            if (row.end == ChunkedBody::State::Done)
            {
                EXPECT_EQ(row.input.size() - used, row.after);
            }
        }
    }
}

// --- The worker --------------------------------------------------------------

// Stands for the application object: applies the worker's events to their items.
class ItemEvents : public EventQueue
{
public:
    ItemEvents()
    {
        Bind(EVENT_THREAD_INITIALIZING, &ItemEvents::onEvent, this);
        Bind(EVENT_THREAD_DOWNLOADING, &ItemEvents::onEvent, this);
        Bind(EVENT_THREAD_STOPPING, &ItemEvents::onEvent, this);
        Bind(EVENT_THREAD_STOPPED, &ItemEvents::onEvent, this);
        Bind(EVENT_THREAD_LINK_EXPIRED, &ItemEvents::onEvent, this);
    }
    void pump(int waitMs)
    {
        for (auto& event : takeAll(waitMs))
            ProcessEvent(*event);
    }
    std::size_t ended = 0;

private:
    void onEvent(DownloadEvent& event)
    {
        if (event.getDownload()->applyEvent(event) == Download::EventOutcome::Ended)
            ++ended;
    }
};

class HttpKeptConnectionTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Connections of earlier tests go: each test counts its own.
        HttpConnectionPool::shared().clear();
        Singleton<Preferences>::inst()->setSaveFilePath(wxPath("music"));
        m_tracking.respond(Response::text("ok"));
        setDownloadEventTarget(&m_events);
        setReadDeadlineMilliseconds(10000);
    }
    void TearDown() override
    {
        m_items.clear();
        setDownloadEventTarget(nullptr);
        setReadDeadlineMilliseconds(0);
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
        HttpConnectionPool::shared().clear();
        Sandbox::TearDown();
    }

    Download& addItem(const std::string& name, uint64_t size, const std::string& url)
    {
        m_items.emplace_back(new Download(7, "Order", "", wxString::FromUTF8(name.c_str()), size, "mp3", false, 0, 1,
                                          wxURI(wxString::FromUTF8(url)),
                                          wxURI(wxString::FromUTF8(m_tracking.url("/t"))), wxURI(), wxDateTime(), 0,
                                          Download::WAITING, nullptr, false, "", -1, ""));
        return *m_items.back();
    }

    // Runs every item, at most `together` at once, until each worker ended.
    void runAll(std::size_t together, int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t started = 0;
        m_events.ended = 0;
        while (m_events.ended < m_items.size())
        {
            while (started < m_items.size() && started - m_events.ended < together)
                m_items[started++]->begin();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the workers did not end";
            m_events.pump(50);
        }
    }

    std::string filePath(const std::string& name) const { return path("music/Order/" + name); }

    // The log lines without their time stamps.
    std::vector<std::string> logBodies() const
    {
        std::vector<std::string> bodies;
        std::istringstream lines(logText());
        std::string line;
        while (std::getline(lines, line))
            bodies.push_back(line.substr(line.find(';') + 1));
        return bodies;
    }

    TestHttpServer m_tracking;
    ItemEvents m_events;
    std::vector<std::unique_ptr<Download>> m_items;
};

struct OrderRow
{
    const char* name;
    bool secure;
    std::size_t together;
};

class HttpOrderOverKeptConnectionTest : public HttpKeptConnectionTest, public ::testing::WithParamInterface<OrderRow>
{};

// The files of an order ask the same server one after the other: one connection
// for each download running at once, never one per file.
TEST_P(HttpOrderOverKeptConnectionTest, TwentyFilesUseOneConnectionPerSimultaneousDownload)
{
    const OrderRow& row = GetParam();
    std::unique_ptr<TestHttpServer> server(row.secure ? new TestHttpServer(testPki().valid) : new TestHttpServer);
    server->setKeepAlive(true);
    Response file = Response::generatedBody(200000);
    file.ranges = true;
    file.etag = "\"v1\"";
    server->respond(file);
    for (int i = 0; i < 20; ++i)
        addItem("track" + std::to_string(i) + ".flac", 200000, server->url("/track" + std::to_string(i) + ".flac"));
    runAll(row.together);

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_items[i]->getUserState(), Download::FINISHED);
        EXPECT_TRUE(readWholeFile(filePath("track" + std::to_string(i) + ".flac")) ==
                    TestHttpServer::pattern(0, 200000));
    }
    EXPECT_EQ(server->requests().size(), 20u);
    EXPECT_GE(server->connectionCount(), 1u);
    EXPECT_LE(server->connectionCount(), row.together);
    for (const TestHttpServer::Request& request : server->requests())
    {
        EXPECT_EQ(request.raw.substr(request.raw.find(" HTTP/"), 10), " HTTP/1.1\r");
        EXPECT_FALSE(request.hasHeader("Connection"));
    }
    EXPECT_TRUE(logBodies().empty()) << logText();
}

INSTANTIATE_TEST_SUITE_P(Orders, HttpOrderOverKeptConnectionTest,
                         ::testing::Values(OrderRow{"OneAtATime", false, 1}, OrderRow{"ThreeAtATime", false, 3},
                                           OrderRow{"OneAtATimeOverTls", true, 1},
                                           OrderRow{"ThreeAtATimeOverTls", true, 3}),
                         [](const ::testing::TestParamInfo<OrderRow>& info) { return std::string(info.param.name); });

// How a body that ends early ends the item, in clear and over TLS, with its
// length or in chunks: the same cut is the same failure, and the part file keeps
// what came for the next try.
struct CutRow
{
    const char* name;
    bool secure;
    bool chunked;
    bool closeNotify;
};

class HttpCutBodyTest : public HttpKeptConnectionTest, public ::testing::WithParamInterface<CutRow>
{};

TEST_P(HttpCutBodyTest, CutBodyIsClosedByTheServerAndThePartFileKept)
{
    const CutRow& row = GetParam();
    std::unique_ptr<TestHttpServer> server(row.secure ? new TestHttpServer(testPki().valid) : new TestHttpServer);
    server->setKeepAlive(true);
    Response cut = Response::generatedBody(300000);
    cut.chunked = row.chunked;
    cut.closeAfter = 120000;
    cut.closeNotify = row.closeNotify;
    server->respond(cut);
    Download& item = addItem("cut.flac", 300000, server->url("/cut.flac"));
    runAll(1);

    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("connexion fermée par le serveur"));
    EXPECT_FALSE(fileExist(wxString::FromUTF8(filePath("cut.flac"))));
    EXPECT_TRUE(readWholeFile(filePath("cut.flac") + "~") == TestHttpServer::pattern(0, 120000));
    EXPECT_EQ(logBodies(), std::vector<std::string>{"2302;120000 < 300000;cut.flac;connexion fermée par le serveur;"});
}

INSTANTIATE_TEST_SUITE_P(Cuts, HttpCutBodyTest,
                         ::testing::Values(CutRow{"Clear", false, false, true},
                                           CutRow{"TlsWithoutCloseNotify", true, false, false},
                                           CutRow{"TlsWithCloseNotify", true, false, true},
                                           CutRow{"ChunkedClear", false, true, true},
                                           CutRow{"ChunkedTlsWithoutCloseNotify", true, true, false}),
                         [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

TEST_F(HttpKeptConnectionTest, ChunkedBodyIsDecodedIntoTheFile)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    Response chunked = Response::generatedBody(250000);
    chunked.chunked = true;
    chunked.chunkBytes = 7000;
    server.respond(chunked);
    Download& first = addItem("a.flac", 250000, server.url("/a.flac"));
    Download& second = addItem("b.flac", 250000, server.url("/b.flac"));
    runAll(1);

    EXPECT_EQ(first.getUserState(), Download::FINISHED);
    EXPECT_EQ(second.getUserState(), Download::FINISHED);
    EXPECT_TRUE(readWholeFile(filePath("a.flac")) == TestHttpServer::pattern(0, 250000));
    EXPECT_TRUE(readWholeFile(filePath("b.flac")) == TestHttpServer::pattern(0, 250000));
    // The last chunk read, the connection served the second file too.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_TRUE(logBodies().empty()) << logText();
}

// Every byte of the file in, but not the last chunk: cut, never a finished file.
TEST_F(HttpKeptConnectionTest, ChunkedBodyWithoutItsLastChunkIsNotFinished)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    Response chunked = Response::generatedBody(40000);
    chunked.chunked = true;
    chunked.closeAfter = 40000;
    server.respond(chunked);
    Download& item = addItem("a.flac", 40000, server.url("/a.flac"));
    runAll(1);
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_FALSE(fileExist(wxString::FromUTF8(filePath("a.flac"))));
    EXPECT_EQ(logBodies(), std::vector<std::string>{"2302;40000 < 40000;a.flac;connexion fermée par le serveur;"});
}

// A chunked answer to a server that speaks HTTP/1.0 (at fault, but common) is decoded too.
TEST_F(HttpKeptConnectionTest, ChunkedAnswerInHttp10IsDecoded)
{
    TestHttpServer server;
    Response chunked = Response::generatedBody(50000);
    chunked.chunked = true;
    server.respond(chunked);
    Download& item = addItem("a.flac", 50000, server.url("/a.flac"));
    runAll(1);
    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_TRUE(readWholeFile(filePath("a.flac")) == TestHttpServer::pattern(0, 50000));
}

// A kept connection that the server closes between two requests: closed while
// idle (seen before the request goes), or closed as the request arrives (the
// request is sent again once on a new connection). Both files complete.
TEST_F(HttpKeptConnectionTest, ConnectionClosedBetweenTwoRequestsIsReplacedOnce)
{
    for (const bool asTheRequestArrives : {false, true})
    {
        SCOPED_TRACE(asTheRequestArrives ? "closed as the request arrives" : "closed while idle");
        m_items.clear();
        HttpConnectionPool::shared().clear();
        TestHttpServer server;
        server.setKeepAlive(true);
        Response first = Response::generatedBody(100000);
        first.closeAfterAnswer = !asTheRequestArrives;
        server.respondOnce(first);
        if (asTheRequestArrives)
        {
            Response dropped;
            dropped.dropRequest = true;
            server.respondOnce(dropped);
        }
        server.respond(Response::generatedBody(100000));
        const std::string suffix = asTheRequestArrives ? "2" : "1";
        Download& a = addItem("a" + suffix + ".flac", 100000, server.url("/a.flac"));
        Download& b = addItem("b" + suffix + ".flac", 100000, server.url("/b.flac"));
        runAll(1);

        EXPECT_EQ(a.getUserState(), Download::FINISHED);
        EXPECT_EQ(b.getUserState(), Download::FINISHED);
        EXPECT_TRUE(readWholeFile(filePath("b" + suffix + ".flac")) == TestHttpServer::pattern(0, 100000));
        EXPECT_EQ(server.connectionCount(), 2u);
        EXPECT_EQ(server.requests().size(), asTheRequestArrives ? 3u : 2u);
        EXPECT_TRUE(logBodies().empty()) << logText();
    }
}

// A connection that fails again on its new connection is not tried a third time.
TEST_F(HttpKeptConnectionTest, ReplacedConnectionThatFailsToo)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    server.respondOnce(Response::generatedBody(1000));
    Response dropped;
    dropped.dropRequest = true;
    server.respond(dropped);
    addItem("a.flac", 1000, server.url("/a.flac"));
    Download& b = addItem("b.flac", 1000, server.url("/b.flac"));
    runAll(1);

    EXPECT_EQ(b.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connectionCount(), 2u);
}

// --- The whole-resource fetch ------------------------------------------------

HttpFetchResult fetch(const std::string& url, std::string& body)
{
    std::ostringstream out;
    const HttpFetchResult result = httpFetch(out, wxURI(wxString::FromUTF8(url)), nullptr, nullptr);
    body = out.str();
    return result;
}

// An answer that only the close ends (no length, no chunks), as order and update
// answers often come: complete with the close in clear or the TLS closing message;
// a TLS connection cut without it may have lost bytes, so it fails.
TEST_F(HttpKeptConnectionTest, FetchUntilTheCloseNeedsTheTlsClosingMessage)
{
    struct Case
    {
        const char* name;
        bool secure;
        bool closeNotify;
        bool ok;
    };
    const Case cases[] = {
        {"clear", false, true, true},
        {"TLS closed properly", true, true, true},
        {"TLS cut", true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestHttpServer> server(c.secure ? new TestHttpServer(testPki().valid) : new TestHttpServer);
        Response answer = Response::text("[status]\nready=1\n");
        answer.contentLength = false;
        answer.closeNotify = c.closeNotify;
        server->respond(answer);
        std::string body;
        const HttpFetchResult result = fetch(server->url("/status"), body);
        EXPECT_EQ(result.ok, c.ok);
        if (c.ok)
        {
            EXPECT_EQ(body, "[status]\nready=1\n");
        }
        else
        {
            EXPECT_EQ(result.code, HttpFailure::TRANSFER_INTERRUPTED);
        }
    }
}

TEST_F(HttpKeptConnectionTest, FetchDecodesChunksAndFailsACutChunkedBody)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    Response chunked = Response::text(std::string(30000, 'c'));
    chunked.chunked = true;
    chunked.chunkBytes = 1000;
    server.respond(chunked);
    std::string body;
    EXPECT_TRUE(fetch(server.url("/order"), body).ok);
    EXPECT_EQ(body, std::string(30000, 'c'));
    EXPECT_TRUE(fetch(server.url("/order"), body).ok);
    EXPECT_EQ(server.connectionCount(), 1u);

    chunked.closeAfter = 12345;
    server.respond(chunked);
    const HttpFetchResult cut = fetch(server.url("/order"), body);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.code, HttpFailure::TRANSFER_INTERRUPTED);
    EXPECT_EQ(body.size(), 12345u);

    Response garbage;
    garbage.rawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnot a size\r\n";
    server.respond(garbage);
    const HttpFetchResult bad = fetch(server.url("/order"), body);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.code, HttpFailure::TRANSFER_INTERRUPTED);
}

// Fetches one after the other share the connection; one that stayed idle past the
// idle limit is not used again (the server has likely dropped it).
TEST_F(HttpKeptConnectionTest, IdleConnectionsOlderThanTheLimitAreNotReused)
{
    InstalledClock<ManualClock> clock(1000000);
    TestHttpServer server;
    server.setKeepAlive(true);
    server.respond(Response::text("ok"));
    std::string body;
    ASSERT_TRUE(fetch(server.url("/a"), body).ok);
    clock->advance(std::chrono::milliseconds(HttpConnectionPool::kIdleLimit).count() - 1000);
    ASSERT_TRUE(fetch(server.url("/b"), body).ok);
    EXPECT_EQ(server.connectionCount(), 1u);
    clock->advance(std::chrono::milliseconds(HttpConnectionPool::kIdleLimit).count());
    ASSERT_TRUE(fetch(server.url("/c"), body).ok);
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(server.requests().size(), 3u);
}

// A server that says "Connection: close", or answers in HTTP/1.0, keeps nothing.
TEST_F(HttpKeptConnectionTest, ConnectionCloseAndHttp10AnswersAreNotKept)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    Response closing = Response::text("ok");
    closing.headers.emplace_back("Connection", "close");
    server.respond(closing);
    std::string body;
    ASSERT_TRUE(fetch(server.url("/a"), body).ok);
    ASSERT_TRUE(fetch(server.url("/b"), body).ok);
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(HttpConnectionPool::shared().idleCount(), 0u);

    TestHttpServer old;
    old.respond(Response::text("ok"));
    ASSERT_TRUE(fetch(old.url("/a"), body).ok);
    ASSERT_TRUE(fetch(old.url("/b"), body).ok);
    EXPECT_EQ(old.connectionCount(), 2u);
    EXPECT_EQ(HttpConnectionPool::shared().idleCount(), 0u);
}

// A new TLS connection to a server seen before resumes its session (a shorter handshake).
TEST_F(HttpKeptConnectionTest, NewTlsConnectionResumesTheServersSession)
{
    TestHttpServer server(testPki().valid);
    server.setKeepAlive(true);
    Response closing = Response::text("ok");
    closing.headers.emplace_back("Connection", "close");
    server.respond(closing);
    std::string body;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fetch(server.url("/a"), body).ok);
    EXPECT_EQ(server.connectionCount(), 3u);
    EXPECT_EQ(server.resumedCount(), 2u);
}

// --- Interim answers ---------------------------------------------------------

// "count" interim answers of that status line, each with its header block.
std::string interimAnswers(int count, const std::string& statusLine, const std::string& headers = std::string())
{
    std::string answers;
    for (int i = 0; i < count; ++i)
        answers += statusLine + "\r\n" + headers + "\r\n";
    return answers;
}

// An early hint (103 with its Link header) before the file's answer: the file
// downloads, whether the hint comes in the same packet as the answer or alone
// before it, over a kept connection or not.
TEST_F(HttpKeptConnectionTest, EarlyHintBeforeTheAnswerIsSkipped)
{
    struct Case
    {
        const char* name;
        bool keepAlive;
        int delayMs;
    };
    const Case cases[] = {
        {"with the answer", true, 0},
        {"alone before the answer", true, 300},
        {"HTTP/1.0 server", false, 0},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_items.clear();
        TestHttpServer server;
        server.setKeepAlive(c.keepAlive);
        Response file = Response::generatedBody(70000);
        file.interim = interimAnswers(1, "HTTP/1.1 103 Early Hints", "Link: </style.css>; rel=preload; as=style\r\n");
        file.delayMs = c.delayMs;
        server.respond(file);
        const std::string name = "hinted" + std::to_string(i++) + ".flac";
        Download& item = addItem(name, 70000, server.url("/" + name));
        runAll(1);

        EXPECT_EQ(item.getUserState(), Download::FINISHED);
        EXPECT_TRUE(readWholeFile(filePath(name)) == TestHttpServer::pattern(0, 70000));
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(logBodies().empty()) << logText();
    }
}

// Two "100 Continue" before the answer to a range: the 206 and its bytes from the
// range's start; the connection then goes back to the pool and serves the next request.
TEST_F(HttpKeptConnectionTest, ContinueAnswersBeforeAPartialAnswerAreSkipped)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    Response file = Response::generatedBody(50000);
    file.ranges = true;
    file.interim = interimAnswers(2, "HTTP/1.1 100 Continue");
    server.respond(file);
    const wxURI uri(wxString::FromUTF8(server.url("/a.flac")));
    {
        HttpExchange exchange;
        ASSERT_EQ(exchange.connect(uri), HttpExchange::Result::Ok);
        unsigned status = 0;
        HttpHead head;
        ASSERT_EQ(exchange.ask(uri, 12000, std::string(), status, head), HttpExchange::Result::Ok);
        EXPECT_EQ(status, 206u);
        EXPECT_TRUE(head.range.valid);
        EXPECT_EQ(head.range.first, 12000u);
        ASSERT_TRUE(head.hasLength);
        std::string body;
        EXPECT_EQ(exchange.streamBody(
                      [&](const char* data, std::size_t size) {
                          body.append(data, size);
                          return true;
                      },
                      head.contentLength),
                  HttpExchange::BodyEnd::Complete);
        EXPECT_TRUE(body == TestHttpServer::pattern(12000, 38000));
    }
    EXPECT_EQ(HttpConnectionPool::shared().idleCount(), 1u);
    std::string body;
    ASSERT_TRUE(fetch(server.url("/b.flac"), body).ok);
    EXPECT_TRUE(body == TestHttpServer::pattern(0, 50000));
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
}

// Interim answers are bounded: five in a row are skipped, a sixth is a malformed
// answer (the connection is not kept). 101 was never asked for, and HTTP/1.0
// knows no interim answers: a refused answer.
TEST_F(HttpKeptConnectionTest, InterimAnswersAreBoundedAndSwitchingProtocolsRefused)
{
    struct Case
    {
        const char* name;
        std::string interim;
        bool ok;
        int code;
    };
    const Case cases[] = {
        {"five interim answers", interimAnswers(5, "HTTP/1.1 102 Processing"), true, 0},
        {"six interim answers", interimAnswers(6, "HTTP/1.1 100 Continue", "X-Wait: 1\r\n"), false,
         HttpFailure::SERVER_ANSWER},
        {"switching protocols", interimAnswers(1, "HTTP/1.1 101 Switching Protocols", "Upgrade: h2c\r\n"), false,
         HttpFailure::SERVER_ANSWER},
        // HTTP/1.0 has no interim answers.
        {"1xx in HTTP/1.0", interimAnswers(1, "HTTP/1.0 100 Continue"), false, HttpFailure::SERVER_ANSWER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpConnectionPool::shared().clear();
        TestHttpServer server;
        server.setKeepAlive(true);
        Response answer = Response::text("[status]\nready=1\n");
        answer.interim = c.interim;
        server.respond(answer);
        std::string body;
        const HttpFetchResult result = fetch(server.url("/status"), body);
        EXPECT_EQ(result.ok, c.ok);
        if (c.ok)
        {
            EXPECT_EQ(body, "[status]\nready=1\n");
            EXPECT_EQ(HttpConnectionPool::shared().idleCount(), 1u);
        }
        else
        {
            EXPECT_EQ(result.code, c.code);
            EXPECT_TRUE(body.empty());
            EXPECT_EQ(HttpConnectionPool::shared().idleCount(), 0u);
        }
    }

    // The exchange itself, then the worker: a malformed answer, no file.
    TestHttpServer server;
    Response file = Response::generatedBody(1000);
    file.interim = interimAnswers(6, "HTTP/1.1 103 Early Hints", "Link: </a>; rel=preload\r\n");
    server.respond(file);
    {
        const wxURI uri(wxString::FromUTF8(server.url("/a.flac")));
        HttpExchange exchange;
        ASSERT_EQ(exchange.connect(uri), HttpExchange::Result::Ok);
        unsigned status = 0;
        HttpHead head;
        EXPECT_EQ(exchange.ask(uri, 0, std::string(), status, head), HttpExchange::Result::Malformed);
        EXPECT_EQ(exchange.phase(), HttpExchange::Phase::StatusLine);
        EXPECT_EQ(status, 0u);
    }
    Download& item = addItem("a.flac", 1000, server.url("/a.flac"));
    runAll(1);
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("erreur de communication avec le serveur"));
    EXPECT_FALSE(fileExist(wxString::FromUTF8(filePath("a.flac"))));
    const std::vector<std::string> log = logBodies();
    ASSERT_EQ(log.size(), 1u) << logText();
    EXPECT_EQ(log[0].substr(0, 5), "2203;") << logText();
}

// A kept connection that the server ends after an interim answer was answering:
// the request is not sent again on a new connection (only a connection that
// brought nothing of an answer is replaced).
TEST_F(HttpKeptConnectionTest, ConnectionEndedAfterAnInterimAnswerIsNotReplaced)
{
    TestHttpServer server;
    server.setKeepAlive(true);
    server.respondOnce(Response::text("first"));
    Response cut;
    cut.rawHead = interimAnswers(1, "HTTP/1.1 100 Continue");
    cut.contentLength = false;
    server.respondOnce(cut);
    server.respond(Response::text("again"));
    std::string body;
    ASSERT_TRUE(fetch(server.url("/a"), body).ok);
    const HttpFetchResult result = fetch(server.url("/b"), body);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, HttpFailure::CONNECTION_LOST);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connectionCount(), 1u);
}

}  // namespace
