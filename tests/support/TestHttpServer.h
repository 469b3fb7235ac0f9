#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestPki.h"

struct ssl_ctx_st;

// A scriptable HTTP/1.0 server on 127.0.0.1 (ephemeral port) with real sockets,
// for the network tests and the demo server. One thread accepts, one thread serves
// each connection; every connection gets one answer and is then closed, unless
// setKeepAlive(true): then it answers in HTTP/1.1 and serves the next request on
// the same connection while the client asks so (HTTP/1.1, no "Connection: close")
// and the answer was sent whole with its length or in chunks.
//
//   TestHttpServer server;
//   server.respond(TestHttpServer::Response::text("hello"));
//   httpGet(out, wxURI(server.url("/a")), ...);
//   server.requests()[0].raw  // the request bytes as received
//
// It answers absolute-form targets too ("GET http://host/path"), so it can stand
// for an HTTP proxy: Request::target keeps what was sent, Request::path the origin form.
// Stopping (stop() or the destructor) wakes every delay and stall, closes every
// connection and joins every thread.
//
// Built with a TLS identity (TestPki), it speaks HTTPS: every connection begins
// with a TLS handshake (TLS 1.2 or later) and url() names "https://". A client
// that fails the handshake sends no request. Its answers end with the TLS closing
// message (close_notify) unless the response asks for a reset.
class TestHttpServer
{
public:
    static constexpr int kForever = -1;
    static constexpr uint64_t kNever = UINT64_MAX;

    struct Request
    {
        std::string raw;     // the bytes received, up to and including the blank line
        std::string method;  // "GET"
        std::string target;  // as sent: "/a?b", or "http://host:81/a?b" through a proxy
        std::string path;    // origin form of the target: "/a?b"
        std::vector<std::pair<std::string, std::string>> headers;

        // First header of that name (case-insensitive), value trimmed; empty when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    struct Response
    {
        int status = 200;
        std::string reason;  // empty: the usual phrase of the status
        std::vector<std::pair<std::string, std::string>> headers;

        // The body: the text, or generatedSize bytes of pattern(), or a file's content
        // read while sending (large files need no memory).
        std::string body;
        uint64_t generatedSize = 0;
        bool generated = false;
        std::string filePath;

        // Adds "Content-Length" with the size of the body sent (unless headers name it).
        bool contentLength = true;
        // Answers "Range: bytes=N-" and "bytes=N-L": 206 with Content-Range and the
        // bytes from N (to L, or to the end), or 416 when N is not below the size.
        // When false a Range line is ignored (200, whole body).
        bool ranges = false;
        // Validators sent with the answer when not empty. With ranges, a request whose
        // "If-Range" names neither (a strong ETag compared exactly, or the date) gets
        // the whole body (200), as a server whose file changed answers.
        std::string etag;
        std::string lastModified;
        // When not empty, sent as is in place of the status line and the headers.
        std::string rawHead;
        // Interim answers ("HTTP/1.1 103 Early Hints\r\n...\r\n\r\n"), sent as they are
        // at once, before delayMs and the answer's head.
        std::string interim;

        int delayMs = 0;               // before anything but interim is sent; kForever: never answer
        uint64_t stallAfter = kNever;  // body bytes after which sending pauses...
        int stallMs = kForever;        // ...for this long (kForever: until the client or the server ends)
        uint64_t closeAfter = kNever;  // body bytes after which the connection is closed
        uint64_t dripBytes = 0;        // when not 0, the body goes out in pieces of this many bytes...
        int dripMs = 0;                // ...one every dripMs (a slow server)
        bool reset = false;            // close with a reset (RST) instead of a normal close
        // The body in chunks of chunkBytes ("Transfer-Encoding: chunked", no length);
        // closeAfter cuts it after that many body bytes, the chunk framing not counted.
        bool chunked = false;
        std::size_t chunkBytes = 16 * 1024;
        // Over TLS, false ends the connection without the closing message (close_notify),
        // as most cuts reach a client.
        bool closeNotify = true;
        // With keep-alive: the connection is closed after this answer, without saying
        // so in the head (a server that drops an idle connection).
        bool closeAfterAnswer = false;
        // The request is taken and the connection closed without an answer (a server
        // that drops an idle connection just as a request comes on it).
        bool dropRequest = false;

        static Response text(const std::string& body, int status = 200);
        static Response generatedBody(uint64_t size);
        // A file from disk, with ranges honoured.
        static Response file(const std::string& path);
        static Response redirect(int status, const std::string& location);
        // Accepts the request and never answers.
        static Response silence();
    };

    // Computes the answer to a request; runs on the connection's thread.
    using Handler = std::function<Response(const Request&)>;

    TestHttpServer();
    // Listens on that loopback port (a server that comes back where it was).
    explicit TestHttpServer(uint16_t port);
    explicit TestHttpServer(const TestPki::Identity& tls);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // The answer to every request (default: 404).
    void respond(Response response);
    // Answers computed per request, replacing respond().
    void setHandler(Handler handler);
    // One-shot answers, used in order before the standing answer.
    void respondOnce(Response response);
    // Requests whose head grows beyond this many bytes are cut off with a reset
    // after that many bytes were read (default 1 MiB).
    void setRequestLimit(std::size_t bytes);

    uint16_t port() const { return m_port; }
    std::string hostPort() const;                          // "127.0.0.1:port"
    std::string url(const std::string& path = "/") const;  // "http://127.0.0.1:port" + path (https with TLS)

    std::vector<Request> requests() const;
    // Waits until at least count requests were received; false on time-out.
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    // Connections accepted so far.
    std::size_t connectionCount() const;
    // TLS connections whose handshake resumed an earlier session.
    std::size_t resumedCount() const;
    // Several requests per connection (see the class comment); off by default.
    void setKeepAlive(bool keepAlive);
    // Connections accepted and not yet ended here, now and at most so far.
    std::size_t openConnections() const;
    std::size_t mostOpenConnections() const;

    // Ends every connection and thread; idempotent.
    void stop();

    // The deterministic content of generated bodies: byte at an offset, and a run of them.
    static char patternByte(uint64_t offset);
    static std::string pattern(uint64_t offset, std::size_t length);
    // Fills out with length pattern bytes from offset.
    static void fillPattern(uint64_t offset, char* out, std::size_t length);

private:
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    enum class Wait
    {
        Ready,
        Timeout,
        Stopped
    };

    // A connection: its socket, and its TLS session when the server speaks TLS.
    struct Link;

    void start();
    void acceptLoop();
    void serve(int fd);
    // Answers one request; false when the connection must end after it.
    bool answer(Link& link, const Request& request, bool& reset, bool& closeNotify);
    Response choose(const Request& request);
    Wait waitFor(int fd, short events, int timeoutMs) const;
    // The TLS handshake of a new connection; false when it failed or the server stops.
    bool acceptTls(Link& link) const;
    // Waits for bytes: their count, 0 at the end of the stream, -1 on a failure or a stop.
    long receive(Link& link, char* buffer, std::size_t size) const;
    bool sendAll(Link& link, const char* data, std::size_t length) const;
    // Waits until the client closes or the server stops.
    void holdUntilClosed(Link& link) const;

    ssl_ctx_st* m_tls = nullptr;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stopped{false};
    std::thread m_acceptThread;
    std::vector<Connection> m_connections;  // accept thread only, then stop()

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    std::deque<Response> m_once;
    Response m_standing;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::size_t m_connectionCount = 0;
    mutable std::size_t m_resumedCount = 0;
    std::size_t m_open = 0;
    std::size_t m_mostOpen = 0;
    std::size_t m_requestLimit = 1 << 20;
    bool m_keepAlive = false;
};

// A loopback port that nothing listens on now: connections to it are refused (a
// program started next may take it).
uint16_t freeLoopbackPort();
