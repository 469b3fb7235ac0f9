#include "net/HttpExchange.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <istream>
#include <memory>
#include <mutex>
#include <vector>
#include <ostream>
#include <sstream>

#include <boost/optional.hpp>

#include "net/Address.h"
#include "net/ChunkedBody.h"
#include "net/HttpCancel.h"
#include "net/ReadTimeout.h"
#include "storage/Trim.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The status line and the header block must fit here.
constexpr std::size_t kHeadBufferBytes = 4096;
// Every body read asks for this much at most: a gigabyte costs 16384 receives, not 262144.
constexpr std::size_t kBodyBufferBytes = 64 * 1024;
// A body read returns once this many bytes are in...
constexpr int kBodyReadMinimum = 4096;
// ...or, from a slow server, with what arrived after this time, so that progress
// and a stop request are seen between reads.
constexpr std::chrono::milliseconds kBodyPartialAfter(250);

// Whole text as an unsigned decimal number, without overflow.
bool parseDecimal(const std::string& text, uint64_t& value)
{
    if (text.empty())
        return false;
    uint64_t result = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

void parseContentRange(const std::string& line, ContentRange& range)
{
    range = ContentRange();
    range.present = true;
    std::string value = trim(line.substr(line.find(':') + 1));
    if (value.compare(0, 6, "bytes ") != 0)
        return;
    value = trim(value.substr(6));
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return;
    if (!parseDecimal(value.substr(0, dash), range.first) ||
        !parseDecimal(value.substr(dash + 1, slash - dash - 1), range.last) || range.last < range.first)
        return;
    const std::string total = value.substr(slash + 1);
    if (total != "*")
    {
        if (!parseDecimal(total, range.total))
            return;
        range.totalKnown = true;
    }
    range.valid = true;
}

bool startsWithBlankLine(const asio::streambuf& buffer)
{
    const char* data = asio::buffer_cast<const char*>(buffer.data());
    return buffer.size() >= 2 && data[0] == '\r' && data[1] == '\n';
}

}  // namespace

bool parseContentLength(const std::string& line, uint64_t& length)
{
    if (line.find("Content-Length:") == std::string::npos)
        return false;
    return parseDecimal(trim(line.substr(line.find(':') + 1)), length);
}

void readHeaderLine(const std::string& line, HttpHead& head)
{
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos)
    {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string* value = nullptr;
        if (name == "location")
            value = &head.locationValue;
        else if (name == "etag")
            value = &head.etag;
        else if (name == "last-modified")
            value = &head.lastModified;
        else if (name == "content-type")
            value = &head.contentType;
        if (value)
            *value = trim(line.substr(colon + 1));
        if (name == "transfer-encoding" || name == "connection")
        {
            std::string tokens = trim(line.substr(colon + 1));
            for (char& c : tokens)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "transfer-encoding")
            {
                // The last coding applied decides how the body ends.
                const std::size_t comma = tokens.rfind(',');
                head.chunked = trim(comma == std::string::npos ? tokens : tokens.substr(comma + 1)) == "chunked";
            }
            else
            {
                head.connectionClose = head.connectionClose || tokens.find("close") != std::string::npos;
                head.connectionKeepAlive = head.connectionKeepAlive || tokens.find("keep-alive") != std::string::npos;
            }
        }
        // A list may come on several lines: every coding counts.
        if (name == "content-encoding")
        {
            const std::string coding = trim(line.substr(colon + 1));
            if (!head.contentEncoding.empty() && !coding.empty())
                head.contentEncoding += ", ";
            head.contentEncoding += coding;
        }
    }
    if (line.find("Location:") != std::string::npos)
        head.location = line;
    else if (line.find("Content-Length:") != std::string::npos)
    {
        uint64_t value;
        if (parseContentLength(line, value))
        {
            head.hasLength = true;
            head.contentLength = value;
        }
    }
    else if (line.find("Content-Range:") != std::string::npos)
        parseContentRange(line, head.range);
}

int secureFailureCode(HttpExchange::Result result)
{
    switch (result)
    {
    case HttpExchange::Result::Untrusted:
        return HttpFailure::TLS_UNTRUSTED;
    case HttpExchange::Result::Expired:
        return HttpFailure::TLS_EXPIRED;
    case HttpExchange::Result::NameMismatch:
        return HttpFailure::TLS_NAME_MISMATCH;
    default:
        return HttpFailure::TLS_HANDSHAKE;
    }
}

wxString secureFailureLabel(const wxString& host, const std::string& reason)
{
    return host + " (" + wxString::FromUTF8(reason.c_str()) + ")";
}

bool HttpServices::recall(const std::string& host, const std::string& service,
                          tcp::resolver::results_type& addresses) const
{
    if (m_host.empty() || host != m_host || service != m_service ||
        std::chrono::steady_clock::now() - m_resolvedAt >= kResolutionKeptFor)
        return false;
    addresses = m_addresses;
    return true;
}

void HttpServices::remember(const std::string& host, const std::string& service,
                            const tcp::resolver::results_type& addresses)
{
    m_host = host;
    m_service = service;
    m_addresses = addresses;
    m_resolvedAt = std::chrono::steady_clock::now();
}

HttpExchange::HttpExchange(const HttpCancel* cancel)
    : m_cancel(cancel), m_head(kHeadBufferBytes), m_body(kBodyBufferBytes)
{}

HttpExchange::HttpExchange(HttpServices& services, const HttpCancel* cancel)
    : m_cancel(cancel), m_services(&services), m_head(kHeadBufferBytes), m_body(kBodyBufferBytes)
{}

HttpExchange::~HttpExchange()
{
    close();
}

bool HttpExchange::cancelled() const
{
    return m_cancel && m_cancel->cancelled();
}

void HttpExchange::closeSocket()
{
    if (!m_connection)
        return;
    boost::system::error_code ignored;
    m_connection->socket.close(ignored);
    m_reusable = false;
}

void HttpExchange::close()
{
    if (!m_connection)
        return;
    if (m_phase != Phase::Done)
        m_phase = Phase::Ended;
    // Never after a cancel: the request may have ended anywhere.
    if (m_reusable && !cancelled() && m_connection->socket.is_open())
        HttpConnectionPool::shared().put(std::move(m_connection));
    m_connection.reset();
    m_reusable = false;
}

namespace {

// The read deadline of one step (resolve, connect, send) as a timer on the
// exchange's context; drained when the step ends, since its handler refers to this object.
class StepDeadline
{
public:
    explicit StepDeadline(asio::io_context& io) : m_io(io), m_timer(io)
    {
        m_timer.expires_after(readDeadline());
        m_timer.async_wait([this](const boost::system::error_code& error) { m_passed = !error; });
    }
    ~StepDeadline()
    {
        m_timer.cancel();
        m_io.restart();
        while (m_io.poll_one())
        {}
    }
    const bool& passed() const { return m_passed; }

private:
    asio::io_context& m_io;
    asio::steady_timer m_timer;
    bool m_passed = false;
};

// Everything that tells which connections can carry a request: the scheme, the
// server asked, and where the connection goes (the proxy).
std::string poolKey(const HttpEndpoint& endpoint)
{
    return std::string(endpoint.secure ? "https://" : "http://") + endpoint.host + ":" + endpoint.port + " via " +
           (endpoint.proxied ? endpoint.connectHost + ":" + endpoint.connectService : std::string("-"));
}

// A kept connection that fails this way before any byte of the answer was
// closed by the server meanwhile: worth one more try on a new connection. A
// time-out is a slow server, not a closed connection.
bool isClosedConnection(const boost::system::error_code& error)
{
    namespace e = asio::error;
    return error == e::eof || error == e::connection_reset || error == e::broken_pipe ||
           error == e::connection_aborted || error == e::not_connected || error == asio::ssl::error::stream_truncated ||
           error.category() == asio::error::get_ssl_category();
}

}  // namespace

bool HttpExchange::runOperation(const boost::optional<boost::system::error_code>& result, const bool& deadlinePassed,
                                const std::function<void()>& abort)
{
    io().restart();
    bool aborted = false;
    while (!result && io().run_one())
    {
        if (!result && !aborted && (deadlinePassed || cancelled()))
        {
            aborted = true;
            abort();
        }
    }
    return !aborted;
}

namespace {

// One name resolution, on a context of its own: the system's resolver cannot be
// interrupted, so a resolution given up (cancelled, or past its deadline) is
// kept with its context until the system answers, and only then destroyed
// (destroying the context waits for the resolver's thread).
struct Resolution
{
    asio::io_context io;
    tcp::resolver resolver{io};
    boost::optional<boost::system::error_code> result;
    tcp::resolver::results_type addresses;
};

std::mutex s_givenUpMutex;
std::vector<std::unique_ptr<Resolution>>& givenUp()
{
    // Never destroyed: at the end of the process nothing waits for the system's resolver.
    static auto* list = new std::vector<std::unique_ptr<Resolution>>;
    return *list;
}

// Destroys the resolutions given up that the system has answered since.
void sweepGivenUp()
{
    std::vector<std::unique_ptr<Resolution>> answered;
    {
        std::lock_guard<std::mutex> lock(s_givenUpMutex);
        auto& list = givenUp();
        for (auto it = list.begin(); it != list.end();)
        {
            (*it)->io.restart();
            (*it)->io.poll();
            if ((*it)->result)
            {
                answered.push_back(std::move(*it));
                it = list.erase(it);
            }
            else
                ++it;
        }
    }
}

}  // namespace

HttpExchange::Result HttpExchange::resolve(tcp::resolver::results_type& addresses)
{
    m_phase = Phase::Resolving;
    if (m_services && m_services->recall(m_endpoint.connectHost, m_endpoint.connectService, addresses))
        return Result::Ok;
    if (cancelled())
        return Result::Cancelled;
    sweepGivenUp();
    auto resolution = std::make_unique<Resolution>();
    Resolution& r = *resolution;
    r.resolver.async_resolve(m_endpoint.connectHost, m_endpoint.connectService, tcp::resolver::address_configured,
                             [&r](const boost::system::error_code& code, tcp::resolver::results_type found) {
                                 r.result = code;
                                 r.addresses = found;
                             });
    bool givenUpNow = false;
    {
        HttpCancel::Attach attach(m_cancel, r.io);
        asio::steady_timer deadline(r.io);
        bool passed = false;
        deadline.expires_after(readDeadline());
        deadline.async_wait([&passed](const boost::system::error_code& error) { passed = !error; });
        while (!r.result && !passed && !cancelled() && r.io.run_one())
        {}
        givenUpNow = !r.result;
        deadline.cancel();
        r.io.restart();
        while (r.io.poll_one())
        {}
    }
    if (givenUpNow && !r.result)
    {
        std::lock_guard<std::mutex> lock(s_givenUpMutex);
        givenUp().push_back(std::move(resolution));
        return cancelled() ? Result::Cancelled : Result::ResolveFailed;
    }
    if (cancelled())
        return Result::Cancelled;
    if (*r.result)
        return Result::ResolveFailed;
    addresses = r.addresses;
    if (m_services)
        m_services->remember(m_endpoint.connectHost, m_endpoint.connectService, addresses);
    return Result::Ok;
}

boost::system::error_code HttpExchange::write(const std::string& data)
{
    // A peer that takes no bytes would hold the write for ever: it has the read
    // deadline, and a cancel request ends it.
    HttpCancel::Attach attach(m_cancel, io());
    if (cancelled())
    {
        closeSocket();
        return asio::error::operation_aborted;
    }
    const StepDeadline deadline(io());
    boost::optional<boost::system::error_code> result;
    auto done = [&result](const boost::system::error_code& code, std::size_t) { result = code; };
    if (m_connection->tls)
        asio::async_write(*m_connection->tls, asio::buffer(data), done);
    else
        asio::async_write(m_connection->socket, asio::buffer(data), done);
    const bool ended = runOperation(result, deadline.passed(), [this] { closeSocket(); });
    if (cancelled())
        return asio::error::operation_aborted;
    if (!ended)
        return asio::error::timed_out;
    return *result;
}

HttpExchange::Result HttpExchange::openTunnel()
{
    m_phase = Phase::Tunnel;
    const std::string authority = m_endpoint.host + ":" + m_endpoint.port;
    const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    if (write(request))
        return cancelled() ? Result::Cancelled : Result::ConnectFailed;

    // Only the proxy's head: the server says nothing before the client's first TLS message.
    int step = 0;
    if (!read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\r\n\r\n", m_error, step, m_cancel))
        return cancelled() ? Result::Cancelled : Result::ConnectFailed;
    const char* head = asio::buffer_cast<const char*>(m_head.data());
    const std::string reply(head, m_head.size());
    m_head.consume(m_head.size());
    std::istringstream statusLine(reply);
    std::string version;
    unsigned status = 0;
    statusLine >> version >> status;
    const bool opened = statusLine && version.compare(0, 5, "HTTP/") == 0 && status >= 200 && status <= 299 &&
                        reply.find("\r\n\r\n") == reply.size() - 4;
    return opened ? Result::Ok : Result::ConnectFailed;
}

HttpExchange::Result HttpExchange::handshake()
{
    m_phase = Phase::Handshake;
    HttpConnection& connection = *m_connection;
    connection.tls = std::make_unique<TlsStream>(connection.socket, tlsClientContext());
    tlsExpectServer(*connection.tls, m_endpoint.host);
    tlsResumeSession(*connection.tls, connection.key);
    HttpCancel::Attach attach(m_cancel, io());
    if (cancelled())
        return Result::Cancelled;
    const StepDeadline deadline(io());
    boost::optional<boost::system::error_code> result;
    connection.tls->async_handshake(asio::ssl::stream_base::client,
                                    [&result](const boost::system::error_code& code) { result = code; });
    const bool ended = runOperation(result, deadline.passed(), [this] { closeSocket(); });
    if (cancelled())
        return Result::Cancelled;
    if (ended && !*result)
        return Result::Ok;
    tlsForgetSession(connection.key);
    if (!ended)
    {
        m_tlsReason = "no answer within " + std::to_string(kReadTimeoutSeconds) + " s";
        m_tlsUnanswered = true;
        return Result::HandshakeFailed;
    }
    switch (tlsFailureOf(*connection.tls, *result, m_tlsReason))
    {
    case TlsFailure::Untrusted:
        return Result::Untrusted;
    case TlsFailure::Expired:
        return Result::Expired;
    case TlsFailure::NameMismatch:
        return Result::NameMismatch;
    default:
        return Result::HandshakeFailed;
    }
}

HttpExchange::Result HttpExchange::connect(const wxURI& uri)
{
    close();
    m_endpoint = httpEndpoint(uri);
    m_phase = Phase::Resolving;
    // What wxURI could not read whole is never asked: an IPv6 host (read as
    // "%5b..."), a port 0 or above 65535.
    if (m_endpoint.host.empty() || m_endpoint.host.find_first_of("%[]") != std::string::npos ||
        !isValidPort(m_endpoint.port))
        return Result::ResolveFailed;
    if (cancelled())
        return Result::Cancelled;
    m_connection = HttpConnectionPool::shared().take(poolKey(m_endpoint));
    if (m_connection)
    {
        m_reused = true;
        // Unused so far: it may go back as it came.
        m_reusable = true;
        m_phase = Phase::Connected;
        return Result::Ok;
    }
    return connectNew();
}

HttpExchange::Result HttpExchange::connectNew()
{
    m_connection = std::make_unique<HttpConnection>();
    m_connection->key = poolKey(m_endpoint);
    m_reused = false;
    m_reusable = false;
    m_head.consume(m_head.size());
    m_body.consume(m_body.size());
    tcp::resolver::results_type addresses;
    const Result resolved = resolve(addresses);
    if (resolved != Result::Ok)
        return resolved;

    // One deadline for every address: the whole connection step is bounded.
    m_phase = Phase::Connecting;
    boost::system::error_code error = asio::error::host_not_found;
    {
        HttpCancel::Attach attach(m_cancel, io());
        const StepDeadline deadline(io());
        bool ended = true;
        for (auto it = addresses.begin(); error && ended && it != addresses.end(); ++it)
        {
            // Also a request made before the context was attached, which woke nothing.
            if (cancelled())
                break;
            closeSocket();
            boost::optional<boost::system::error_code> result;
            m_connection->socket.async_connect(*it,
                                               [&result](const boost::system::error_code& code) { result = code; });
            ended = runOperation(result, deadline.passed(), [this] { closeSocket(); });
            error = result ? *result : asio::error::timed_out;
        }
    }
    if (cancelled())
        return Result::Cancelled;
    if (error)
        return Result::ConnectFailed;
    boost::system::error_code ignored;
    m_connection->socket.set_option(tcp::no_delay(true), ignored);
    if (m_endpoint.secure)
    {
        if (m_endpoint.proxied)
        {
            const Result tunnel = openTunnel();
            if (tunnel != Result::Ok)
                return tunnel;
        }
        const Result secured = handshake();
        if (secured != Result::Ok)
            return secured;
    }
    m_reusable = true;
    m_phase = Phase::Connected;
    return Result::Ok;
}

void HttpExchange::send(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange, uint64_t rangeLast)
{
    std::ostringstream requestStream;
    httpMakeRequest(requestStream, uri, rangeStart, ifRange, rangeLast);
    m_request = requestStream.str();
    m_phase = Phase::Sending;
    m_reusable = false;
    m_sendFailed = false;
    m_interimAnswers = 0;
    m_head.consume(m_head.size());
    m_body.consume(m_body.size());
    // After a cancel request the next read tells.
    const boost::system::error_code error = write(m_request);
    if (!error || cancelled())
        return;
    // A kept connection the server closed: readStatusLine sends again on a new one.
    if (m_reused && isClosedConnection(error))
    {
        m_sendFailed = true;
        return;
    }
    throw boost::system::system_error(error, "write");
}

bool HttpExchange::readStatusOnce()
{
    if (m_sendFailed)
    {
        m_error = asio::error::broken_pipe;
        return false;
    }
    int step = 0;
    return read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\r\n", m_error, step, m_cancel);
}

HttpExchange::Result HttpExchange::readStatusLine(unsigned& status)
{
    m_phase = Phase::StatusLine;
    if (!readStatusOnce())
    {
        if (cancelled())
            return Result::Cancelled;
        // Nothing of an answer came on a kept connection: once more on a new one.
        if (!m_reused || m_interimAnswers > 0 || m_head.size() > 0 || !isClosedConnection(m_error))
            return Result::Lost;
        closeSocket();
        const Result connected = connectNew();
        if (connected != Result::Ok)
            return connected;
        m_reusable = false;
        const boost::system::error_code error = write(m_request);
        if (error)
        {
            m_error = error;
            return cancelled() ? Result::Cancelled : Result::Lost;
        }
        m_phase = Phase::StatusLine;
        if (!readStatusOnce())
            return cancelled() ? Result::Cancelled : Result::Lost;
    }
    std::istream stream(&m_head);
    std::string version;
    std::string reason;
    stream >> version >> status;
    std::getline(stream, reason);
    if (!stream || version.compare(0, 5, "HTTP/") != 0)
        return Result::Malformed;
    m_http11 = version.compare(0, 8, "HTTP/1.1") == 0;
    return Result::Ok;
}

bool HttpExchange::readHeaderBlock()
{
    m_phase = Phase::Headers;
    int step = 0;
    // An answer without header lines has only its blank line after the status
    // line, possibly still on its way: waiting for "\r\n\r\n" there would swallow the body.
    bool read = true;
    if (m_head.size() < 2)
        read = read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\n", m_error, step, m_cancel);
    if (read && !startsWithBlankLine(m_head))
        read = read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\r\n\r\n", m_error, step, m_cancel);
    return read;
}

HttpExchange::Result HttpExchange::readHeaders(HttpHead& head)
{
    if (!readHeaderBlock())
        return cancelled() ? Result::Cancelled : Result::Lost;

    std::istream stream(&m_head);
    std::string line;
    while (std::getline(stream, line) && line != "\r")
        readHeaderLine(line, head);
    if (head.chunked)
        head.hasLength = false;
    m_framing = head.chunked ? Framing::Chunked : head.hasLength ? Framing::Length : Framing::UntilClose;
    m_bodyLength = head.hasLength ? head.contentLength : 0;
    m_keepAlive = m_framing != Framing::UntilClose &&
                  (m_http11 ? !head.connectionClose : head.connectionKeepAlive && !head.connectionClose);

    // What came with the head is the start of the body.
    const std::size_t withHead = m_head.size();
    m_body.commit(asio::buffer_copy(m_body.prepare(withHead), m_head.data()));
    m_head.consume(withHead);
    m_phase = Phase::Body;
    return Result::Ok;
}

namespace {

// An interim answer comes before the final one, which answers the same request.
// 101 switches protocols, which is never asked for: a final answer. HTTP/1.0 has
// no interim answers: a 1xx there is an answer like any status not asked for.
bool isInterimStatus(unsigned status, bool http11)
{
    return http11 && status >= 100 && status <= 199 && status != 101;
}

}  // namespace

HttpExchange::Result HttpExchange::readAnswerHead(unsigned& status, HttpHead& head)
{
    for (;;)
    {
        const Result result = readStatusLine(status);
        if (result != Result::Ok || !isInterimStatus(status, m_http11))
            return result == Result::Ok ? readHeaders(head) : result;
        if (m_interimAnswers == kMaxInterimAnswers)
        {
            status = 0;
            return Result::Malformed;
        }
        ++m_interimAnswers;
        // It answers nothing: a failure from here on comes without a status.
        status = 0;
        // Its headers (an early hint's links) say nothing of the final answer: dropped.
        if (!readHeaderBlock())
            return cancelled() ? Result::Cancelled : Result::Lost;
        std::istream stream(&m_head);
        std::string line;
        while (std::getline(stream, line) && line != "\r" && !line.empty())
        {}
    }
}

HttpExchange::Result HttpExchange::ask(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange,
                                       unsigned& status, HttpHead& head, uint64_t rangeLast)
{
    m_address = uri;
    m_redirects = 0;
    m_redirectCheck = RedirectCheck::Unusable;
    for (;;)
    {
        head = HttpHead();
        status = 0;
        send(m_address, rangeStart, ifRange, rangeLast);
        Result result = readAnswerHead(status, head);
        if (result != Result::Ok || !isFollowedRedirect(status) || isStoreMarkedLocation(head.location))
            return result;
        m_redirectCheck = resolveRedirect(m_address, head.locationValue, m_redirectTarget);
        if (m_redirectCheck != RedirectCheck::Follow || m_redirects == kMaxRedirects)
            return Result::Ok;
        // A short body read to its end lets the connection serve the next request.
        if (m_framing == Framing::Length && m_bodyLength <= kHeadBufferBytes)
            streamBody([](const char*, std::size_t) { return true; }, m_bodyLength);
        ++m_redirects;
        m_address = m_redirectTarget;
        result = connect(m_address);
        if (result != Result::Ok)
            return result;
    }
}

HttpExchange::BodyEnd HttpExchange::streamBody(const Sink& sink, uint64_t expected, const Idle& idle)
{
    m_phase = Phase::Body;
    m_reusable = false;
    const bool chunked = m_framing == Framing::Chunked;
    ChunkedBody chunks;
    uint64_t received = 0;
    bool ending = false;
    BodyEnd end = BodyEnd::Closed;
    m_error.clear();
    int step = 0;
    // How a cut reads: over TLS without the closing message as in clear when the
    // framing says where the body ends.
    auto readEnd = [&] {
        if (m_error == asio::ssl::error::stream_truncated && m_framing != Framing::UntilClose)
            m_error = asio::error::eof;
        // A chunked body cut before its last chunk is cut, whatever came.
        return m_error == asio::error::eof && !chunked ? BodyEnd::Closed : BodyEnd::Failed;
    };
    for (;;)
    {
        const std::size_t waiting = m_body.size();
        const char* data = asio::buffer_cast<const char*>(m_body.data());
        if (chunked)
        {
            bool handed = false;
            const std::size_t used = chunks.feed(data, waiting, [&](const char* piece, std::size_t size) {
                handed = true;
                return sink(piece, size);
            });
            m_body.consume(used);
            if (chunks.stopped() || (!handed && !sink(data, 0)))
                return BodyEnd::Stopped;
            if (chunks.bad())
            {
                m_error = boost::system::errc::make_error_code(boost::system::errc::protocol_error);
                return BodyEnd::Failed;
            }
            if (chunks.done())
            {
                // Bytes after the last chunk were never asked for: the connection is not reused.
                m_reusable = m_keepAlive && m_body.size() == 0 && !ending;
                m_phase = Phase::Done;
                return BodyEnd::Complete;
            }
        }
        else
        {
            if (!sink(data, waiting))
                return BodyEnd::Stopped;
            m_body.consume(waiting);
            received += waiting;
        }
        // A read that failed with bytes ends the body once they are handed over.
        if (ending)
            return end;
        if (!chunked && expected != kUntilClose && received >= expected)
        {
            // Bytes beyond the expected length that are already here are handed
            // over too (a sink may refuse them); nothing more is waited for.
            std::size_t taken = 0;
            boost::system::error_code ignored;
            readWaiting(stream(), m_body, taken, 1, ignored);
            if (m_body.size() > 0)
                continue;
            m_reusable = m_keepAlive && m_framing == Framing::Length && received == m_bodyLength && !ignored;
            m_phase = Phase::Done;
            return BodyEnd::Complete;
        }
        if (cancelled())
            return BodyEnd::Cancelled;
        // No more than the body still has to bring: on a kept connection nothing
        // follows it, and the read would wait for bytes that never come.
        uint64_t minimum = kBodyReadMinimum;
        if (chunked)
            minimum = chunks.dataLeft() > 0 ? std::min<uint64_t>(minimum, chunks.dataLeft()) : 1;
        else if (expected != kUntilClose)
            minimum = std::min<uint64_t>(minimum, expected - received);
        if (read_timeout(stream(), m_body, static_cast<int>(minimum), std::string(), m_error, step, m_cancel,
                         kBodyPartialAfter, idle ? &idle : nullptr))
            continue;
        if (cancelled())
            end = BodyEnd::Cancelled;
        else if (isReadTimeout(m_error))
        {
            // Bytes with a time-out only mean a slow server: go on.
            if (m_body.size() > 0)
                continue;
            return BodyEnd::TimedOut;
        }
        else
            end = readEnd();
        if (m_body.size() == 0)
            return end;
        ending = true;
    }
}
