#include "support/TestHttpServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace {

constexpr std::size_t kPatternPeriod = 65521;  // prime: no alignment with buffer sizes
constexpr std::size_t kSendChunk = 64 * 1024;

const std::vector<char>& patternTable()
{
    static const std::vector<char> table = [] {
        std::vector<char> bytes(kPatternPeriod);
        uint32_t state = 2463534242u;
        for (char& b : bytes)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return table;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string reasonPhrase(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Requested Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

TestHttpServer::Request parseRequest(const std::string& raw)
{
    TestHttpServer::Request request;
    request.raw = raw;
    std::size_t lineEnd = raw.find("\r\n");
    const std::string requestLine = raw.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.rfind(' ');
    if (space1 != std::string::npos)
    {
        request.method = requestLine.substr(0, space1);
        request.target =
            space2 > space1 ? requestLine.substr(space1 + 1, space2 - space1 - 1) : requestLine.substr(space1 + 1);
    }
    request.path = request.target;
    const std::size_t scheme = request.target.find("://");
    if (scheme != std::string::npos && request.target.compare(0, 1, "/") != 0)
    {
        const std::size_t slash = request.target.find('/', scheme + 3);
        request.path = slash == std::string::npos ? "/" : request.target.substr(slash);
    }
    while (lineEnd != std::string::npos)
    {
        const std::size_t start = lineEnd + 2;
        lineEnd = raw.find("\r\n", start);
        const std::string line = raw.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            continue;
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return request;
}

// "bytes=N-" or "bytes=N-L": the start N and the last byte L (UINT64_MAX when
// open); false when the header is absent or of another form.
bool rangeStart(const TestHttpServer::Request& request, uint64_t& start, uint64_t& last)
{
    const std::string value = request.header("Range");
    if (value.compare(0, 6, "bytes=") != 0)
        return false;
    const std::size_t dash = value.find('-', 6);
    if (dash == std::string::npos || dash == 6)
        return false;
    last = UINT64_MAX;
    try
    {
        start = std::stoull(value.substr(6, dash - 6));
        if (dash + 1 < value.size())
        {
            std::size_t used = 0;
            last = std::stoull(value.substr(dash + 1), &used);
            if (used != value.size() - dash - 1 || last < start)
                return false;
        }
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

}  // namespace

// --- Request and Response ---------------------------------------------------

std::string TestHttpServer::Request::header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& h : headers)
        if (lower(h.first) == wanted)
            return h.second;
    return std::string();
}

bool TestHttpServer::Request::hasHeader(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& h : headers)
        if (lower(h.first) == wanted)
            return true;
    return false;
}

TestHttpServer::Response TestHttpServer::Response::text(const std::string& body, int status)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::generatedBody(uint64_t size)
{
    Response response;
    response.generated = true;
    response.generatedSize = size;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::file(const std::string& path)
{
    Response response;
    response.filePath = path;
    response.ranges = true;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(int status, const std::string& location)
{
    Response response;
    response.status = status;
    response.headers.emplace_back("Location", location);
    return response;
}

TestHttpServer::Response TestHttpServer::Response::silence()
{
    Response response;
    response.delayMs = kForever;
    return response;
}

// --- Pattern ----------------------------------------------------------------

char TestHttpServer::patternByte(uint64_t offset)
{
    return patternTable()[offset % kPatternPeriod];
}

void TestHttpServer::fillPattern(uint64_t offset, char* out, std::size_t length)
{
    const std::vector<char>& table = patternTable();
    std::size_t at = offset % kPatternPeriod;
    while (length > 0)
    {
        const std::size_t run = std::min(length, kPatternPeriod - at);
        std::memcpy(out, table.data() + at, run);
        out += run;
        length -= run;
        at = 0;
    }
}

std::string TestHttpServer::pattern(uint64_t offset, std::size_t length)
{
    std::string text(length, '\0');
    fillPattern(offset, &text[0], length);
    return text;
}

// --- Server -----------------------------------------------------------------

struct TestHttpServer::Link
{
    int fd;
    SSL* tls = nullptr;
};

TestHttpServer::TestHttpServer()
{
    start();
}

TestHttpServer::TestHttpServer(uint16_t port)
{
    m_port = port;
    start();
}

TestHttpServer::TestHttpServer(const TestPki::Identity& tls)
{
    // The client's trust store names the tests' authority before any connection.
    testPki();
    m_tls = SSL_CTX_new(TLS_server_method());
    if (!m_tls || SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(m_tls, tls.chainFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    {
        SSL_CTX_free(m_tls);
        throw std::runtime_error("TestHttpServer: TLS identity unusable");
    }
    start();
}

void TestHttpServer::start()
{
    m_standing = Response::text("not found\n", 404);
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("TestHttpServer: pipe failed");
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("TestHttpServer: socket failed");
    const int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A small receive window makes a client's oversized request block quickly.
    const int receiveBuffer = 64 * 1024;
    setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listenFd, 64) != 0)
        throw std::runtime_error("TestHttpServer: bind/listen failed");
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

void TestHttpServer::stop()
{
    if (m_stopped.exchange(true))
        return;
    const char wake = 'x';
    while (write(m_stopPipe[1], &wake, 1) < 0 && errno == EINTR)
    {}
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (Connection& connection : m_connections)
        connection.thread.join();
    m_connections.clear();
    close(m_listenFd);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    SSL_CTX_free(m_tls);
    m_tls = nullptr;
}

void TestHttpServer::respond(Response response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing = std::move(response);
    m_handler = nullptr;
}

void TestHttpServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void TestHttpServer::respondOnce(Response response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_once.push_back(std::move(response));
}

void TestHttpServer::setRequestLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestLimit = bytes;
}

std::string TestHttpServer::hostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TestHttpServer::url(const std::string& path) const
{
    return (m_tls ? "https://" : "http://") + hostPort() + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool TestHttpServer::waitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_requestArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_requests.size() >= count; });
}

std::size_t TestHttpServer::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

std::size_t TestHttpServer::mostOpenConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostOpen;
}

std::size_t TestHttpServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionCount;
}

TestHttpServer::Wait TestHttpServer::waitFor(int fd, short events, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int wait = timeoutMs;
        if (timeoutMs >= 0)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        pollfd fds[2] = {{m_stopPipe[0], POLLIN, 0}, {fd, events, 0}};
        const int count = fd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            return Wait::Stopped;
        if (ready == 0)
            return Wait::Timeout;
        return Wait::Ready;
    }
}

void TestHttpServer::acceptLoop()
{
    for (;;)
    {
        if (waitFor(m_listenFd, POLLIN, kForever) == Wait::Stopped)
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_connectionCount;
            m_mostOpen = std::max(m_mostOpen, ++m_open);
        }
        // Threads of finished connections are joined as new ones arrive.
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](Connection& c) {
                                               if (!c.done->load())
                                                   return false;
                                               c.thread.join();
                                               return true;
                                           }),
                            m_connections.end());
        Connection connection;
        connection.done = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> done = connection.done;
        connection.thread = std::thread([this, fd, done] {
            serve(fd);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_open;
            }
            done->store(true);
        });
        m_connections.push_back(std::move(connection));
    }
}

bool TestHttpServer::acceptTls(Link& link) const
{
    link.tls = SSL_new(m_tls);
    if (!link.tls || SSL_set_fd(link.tls, link.fd) != 1)
        return false;
    for (;;)
    {
        const int accepted = SSL_accept(link.tls);
        if (accepted == 1)
        {
            if (SSL_session_reused(link.tls))
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_resumedCount;
            }
            return true;
        }
        const int error = SSL_get_error(link.tls, accepted);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        if (waitFor(link.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kForever) != Wait::Ready)
            return false;
    }
}

long TestHttpServer::receive(Link& link, char* buffer, std::size_t size) const
{
    for (;;)
    {
        short waitEvents = POLLIN;
        if (link.tls)
        {
            const int n = SSL_read(link.tls, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(link.tls, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return -1;
            waitEvents = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        }
        else
        {
            const ssize_t n = recv(link.fd, buffer, size, 0);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
        }
        if (waitFor(link.fd, waitEvents, kForever) != Wait::Ready)
            return -1;
    }
}

bool TestHttpServer::sendAll(Link& link, const char* data, std::size_t length) const
{
    while (length > 0)
    {
        short waitEvents = POLLOUT;
        if (link.tls)
        {
            const int sent = SSL_write(link.tls, data, static_cast<int>(std::min<std::size_t>(length, INT32_MAX)));
            if (sent > 0)
            {
                data += sent;
                length -= static_cast<std::size_t>(sent);
                continue;
            }
            const int error = SSL_get_error(link.tls, sent);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return false;
            waitEvents = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        }
        else
        {
            const ssize_t sent = send(link.fd, data, length, MSG_NOSIGNAL);
            if (sent > 0)
            {
                data += sent;
                length -= static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
        }
        if (waitFor(link.fd, waitEvents, kForever) != Wait::Ready)
            return false;
    }
    return true;
}

void TestHttpServer::holdUntilClosed(Link& link) const
{
    char discard[4096];
    while (receive(link, discard, sizeof discard) > 0)
    {}
}

TestHttpServer::Response TestHttpServer::choose(const Request& request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_once.empty())
        {
            Response response = std::move(m_once.front());
            m_once.pop_front();
            return response;
        }
        if (!m_handler)
            return m_standing;
        handler = m_handler;
    }
    try
    {
        return handler(request);
    }
    catch (const std::exception& e)
    {
        return Response::text(std::string("handler failed: ") + e.what() + "\n", 500);
    }
}

void TestHttpServer::serve(int fd)
{
    Link link{fd};
    struct Closer
    {
        Link& link;
        bool reset = false;
        bool closeNotify = true;
        ~Closer()
        {
            if (reset)
            {
                const linger hard{1, 0};
                setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            else
            {
                if (link.tls && closeNotify)
                    SSL_shutdown(link.tls);
                shutdown(link.fd, SHUT_WR);
            }
            SSL_free(link.tls);
            close(link.fd);
        }
    } closer{link};
    if (m_tls && !acceptTls(link))
        return;

    std::size_t limit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        limit = m_requestLimit;
    }
    std::string raw;
    char buffer[16 * 1024];
    for (;;)
    {
        std::size_t headEnd = std::string::npos;
        while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos)
        {
            if (raw.size() >= limit)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(parseRequest(raw));
                m_requestArrived.notify_all();
                closer.reset = true;
                return;
            }
            const long n = receive(link, buffer, std::min(sizeof buffer, limit - raw.size()));
            if (n <= 0)
                return;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        const Request request = parseRequest(raw.substr(0, headEnd + 4));
        raw.erase(0, headEnd + 4);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            m_requestArrived.notify_all();
        }
        if (!answer(link, request, closer.reset, closer.closeNotify))
            return;
    }
}

bool TestHttpServer::answer(Link& link, const Request& request, bool& reset, bool& closeNotify)
{
    Response response = choose(request);
    reset = response.reset;
    closeNotify = response.closeNotify;
    if (response.dropRequest)
        return false;
    bool keepAlive;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keepAlive = m_keepAlive;
    }
    const std::string version = request.raw.substr(0, request.raw.find("\r\n"));
    const bool clientKeeps = version.size() >= 8 && version.compare(version.size() - 8, 8, "HTTP/1.1") == 0 &&
                             lower(request.header("Connection")).find("close") == std::string::npos;

    // The body's source and the part of it to send.
    int fileFd = -1;
    uint64_t total = response.body.size();
    if (response.generated)
        total = response.generatedSize;
    else if (!response.filePath.empty())
    {
        fileFd = open(response.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t end = fileFd >= 0 ? lseek(fileFd, 0, SEEK_END) : -1;
        if (end < 0)
        {
            if (fileFd >= 0)
                close(fileFd);
            fileFd = -1;
            response = Response::text("no such file\n", 404);
            total = response.body.size();
        }
        else
            total = static_cast<uint64_t>(end);
    }
    struct FileCloser
    {
        int& fd;
        ~FileCloser()
        {
            if (fd >= 0)
                close(fd);
        }
    } fileCloser{fileFd};

    uint64_t first = 0;
    uint64_t length = total;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    if (!response.etag.empty())
        extraHeaders.emplace_back("ETag", response.etag);
    if (!response.lastModified.empty())
        extraHeaders.emplace_back("Last-Modified", response.lastModified);
    const std::string ifRange = request.header("If-Range");
    const bool sameFile = !request.hasHeader("If-Range") ||
                          (!ifRange.empty() && ifRange.compare(0, 2, "W/") != 0 && ifRange == response.etag) ||
                          (!ifRange.empty() && ifRange == response.lastModified);
    uint64_t start, last;
    if (response.ranges && response.status == 200 && sameFile && rangeStart(request, start, last))
    {
        if (start < total)
        {
            response.status = 206;
            first = start;
            last = std::min(last, total - 1);
            length = last + 1 - start;
            extraHeaders.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(total));
        }
        else
        {
            response.status = 416;
            length = 0;
            extraHeaders.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        }
        response.reason.clear();
    }

    if (!response.interim.empty() && !sendAll(link, response.interim.data(), response.interim.size()))
        return false;
    if (response.delayMs == kForever)
    {
        holdUntilClosed(link);
        return false;
    }
    if (response.delayMs > 0 && waitFor(-1, 0, response.delayMs) == Wait::Stopped)
        return false;

    std::string head = response.rawHead;
    bool framed = !response.rawHead.empty() ? false : (response.chunked || response.contentLength);
    if (head.empty())
    {
        head = std::string(keepAlive ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(response.status) + " " +
               (response.reason.empty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        bool hasLength = false;
        for (const auto& h : response.headers)
        {
            head += h.first + ": " + h.second + "\r\n";
            hasLength = hasLength || lower(h.first) == "content-length";
            if (lower(h.first) == "connection" && lower(h.second).find("close") != std::string::npos)
                framed = false;
        }
        for (const auto& h : extraHeaders)
            head += h.first + ": " + h.second + "\r\n";
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.contentLength && !hasLength)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += "\r\n";
    }
    if (!sendAll(link, head.data(), head.size()))
        return false;

    std::vector<char> chunk(kSendChunk);
    uint64_t sent = 0;
    bool stalled = false;
    const std::size_t pieceLimit = response.chunked ? std::max<std::size_t>(response.chunkBytes, 1) : kSendChunk;
    for (;;)
    {
        if (!stalled && sent >= response.stallAfter)
        {
            stalled = true;
            if (response.stallMs == kForever)
            {
                holdUntilClosed(link);
                return false;
            }
            if (waitFor(-1, 0, response.stallMs) == Wait::Stopped)
                return false;
        }
        if (sent >= response.closeAfter)
            return false;
        if (sent >= length)
            break;
        uint64_t piece = std::min<uint64_t>(std::min<uint64_t>(pieceLimit, kSendChunk), length - sent);
        if (!stalled)
            piece = std::min(piece, response.stallAfter - sent);
        if (response.dripBytes > 0)
        {
            piece = std::min(piece, response.dripBytes);
            // The pause ends early when the client hangs up: the connection is
            // counted closed as soon as the client closed it.
            if (sent > 0 && waitFor(link.fd, POLLRDHUP, response.dripMs) != Wait::Timeout)
                return false;
        }
        const uint64_t offset = first + sent;
        std::size_t n = static_cast<std::size_t>(piece);
        if (response.generated)
            fillPattern(offset, chunk.data(), n);
        else if (fileFd >= 0)
        {
            const ssize_t got = pread(fileFd, chunk.data(), n, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            n = static_cast<std::size_t>(got);
        }
        else
            std::memcpy(chunk.data(), response.body.data() + offset, n);
        // A cut falls inside the data, wherever the framing is.
        const std::size_t cut = static_cast<std::size_t>(std::min<uint64_t>(n, response.closeAfter - sent));
        if (response.chunked)
        {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!sendAll(link, size, std::strlen(size)))
                return false;
        }
        if (!sendAll(link, chunk.data(), cut))
            return false;
        if (cut < n)
            return false;
        if (response.chunked && !sendAll(link, "\r\n", 2))
            return false;
        sent += n;
    }
    if (response.chunked && !sendAll(link, "0\r\n\r\n", 5))
        return false;
    return keepAlive && clientKeeps && framed && !response.reset && !response.closeAfterAnswer;
}

std::size_t TestHttpServer::resumedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumedCount;
}

void TestHttpServer::setKeepAlive(bool keepAlive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepAlive = keepAlive;
}

uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
