#include "net/HttpExchange.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include <boost/optional.hpp>

#include "net/Address.h"
#include "net/HttpCancel.h"
#include "net/ReadTimeout.h"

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
// How often a name resolution in progress looks at its deadline and at a cancel request.
constexpr std::chrono::milliseconds kResolvePoll(20);

std::string trim(const std::string& text)
{
    const char* space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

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

// A name resolution on a thread of its own: the system's resolver cannot be
// interrupted, so a cancelled or late resolution is left to finish there.
struct Resolution
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    boost::system::error_code error;
    tcp::resolver::results_type addresses;
};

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
    : m_cancel(cancel),
      m_ownIo(new asio::io_context),
      m_io(*m_ownIo),
      m_socket(m_io),
      m_head(kHeadBufferBytes),
      m_body(kBodyBufferBytes)
{
}

HttpExchange::HttpExchange(HttpServices& services, const HttpCancel* cancel)
    : m_cancel(cancel),
      m_services(&services),
      m_io(services.io()),
      m_socket(m_io),
      m_head(kHeadBufferBytes),
      m_body(kBodyBufferBytes)
{
}

HttpExchange::~HttpExchange()
{
    close();
}

bool HttpExchange::cancelled() const
{
    return m_cancel && m_cancel->cancelled();
}

void HttpExchange::close()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

HttpExchange::Result HttpExchange::resolve(tcp::resolver::results_type& addresses)
{
    if (m_services && m_services->recall(m_endpoint.connectHost, m_endpoint.connectService, addresses))
        return Result::Ok;
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host = m_endpoint.connectHost, service = m_endpoint.connectService]() {
        asio::io_context io;
        tcp::resolver resolver(io);
        boost::system::error_code error;
        tcp::resolver::results_type found = resolver.resolve(host, service, tcp::resolver::address_configured, error);
        std::lock_guard<std::mutex> lock(resolution->mutex);
        resolution->addresses = found;
        resolution->error = error;
        resolution->finished = true;
        resolution->done.notify_all();
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + readDeadline();
    std::unique_lock<std::mutex> lock(resolution->mutex);
    while (!resolution->done.wait_for(lock, kResolvePoll, [&resolution] { return resolution->finished; }))
    {
        if (cancelled())
            return Result::Cancelled;
        if (std::chrono::steady_clock::now() >= deadline)
            return Result::ResolveFailed;
    }
    if (resolution->error)
        return Result::ResolveFailed;
    addresses = resolution->addresses;
    if (m_services)
        m_services->remember(m_endpoint.connectHost, m_endpoint.connectService, addresses);
    return Result::Ok;
}

namespace {

// The read deadline of one step (connect, send) as a timer on the exchange's
// context; drained when the step ends, since its handler refers to this object.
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
        {
        }
    }
    const bool& passed() const { return m_passed; }

private:
    asio::io_context& m_io;
    asio::steady_timer m_timer;
    bool m_passed = false;
};

}  // namespace

bool HttpExchange::runOperation(const boost::optional<boost::system::error_code>& result, const bool& deadlinePassed)
{
    m_io.restart();
    bool aborted = false;
    while (!result && m_io.run_one())
    {
        if (!result && !aborted && (deadlinePassed || cancelled()))
        {
            // Closing ends the operation: its handler runs with operation_aborted.
            aborted = true;
            close();
        }
    }
    return !aborted;
}

boost::system::error_code HttpExchange::write(asio::streambuf& data)
{
    // A peer that takes no bytes would hold the write for ever: it has the read
    // deadline, and a cancel request ends it.
    HttpCancel::Attach attach(m_cancel, m_io);
    if (cancelled())
    {
        close();
        return asio::error::operation_aborted;
    }
    const StepDeadline deadline(m_io);
    boost::optional<boost::system::error_code> result;
    auto done = [&result](const boost::system::error_code& code, std::size_t) { result = code; };
    if (m_tls)
        asio::async_write(*m_tls, data, done);
    else
        asio::async_write(m_socket, data, done);
    const bool ended = runOperation(result, deadline.passed());
    if (cancelled())
        return asio::error::operation_aborted;
    if (!ended)
        return asio::error::timed_out;
    return *result;
}

HttpExchange::Result HttpExchange::openTunnel()
{
    const std::string authority = m_endpoint.host + ":" + m_endpoint.port;
    asio::streambuf request;
    std::ostream(&request) << "CONNECT " << authority << " HTTP/1.1\r\nHost: " << authority << "\r\n\r\n";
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
    m_tls = std::make_unique<TlsStream>(m_socket, tlsClientContext());
    tlsExpectServer(*m_tls, m_endpoint.host);
    HttpCancel::Attach attach(m_cancel, m_io);
    if (cancelled())
        return Result::Cancelled;
    const StepDeadline deadline(m_io);
    boost::optional<boost::system::error_code> result;
    m_tls->async_handshake(asio::ssl::stream_base::client,
                           [&result](const boost::system::error_code& code) { result = code; });
    const bool ended = runOperation(result, deadline.passed());
    if (cancelled())
        return Result::Cancelled;
    if (!ended)
    {
        m_tlsReason = "no answer within " + std::to_string(kReadTimeoutSeconds) + " s";
        m_tlsUnanswered = true;
        return Result::HandshakeFailed;
    }
    if (!*result)
        return Result::Ok;
    switch (tlsFailureOf(*m_tls, *result, m_tlsReason))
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
    m_endpoint = httpEndpoint(uri);
    // What wxURI could not read whole is never asked: an IPv6 host (read as
    // "%5b..."), a port 0 or above 65535.
    if (m_endpoint.host.empty() || m_endpoint.host.find_first_of("%[]") != std::string::npos ||
        !isValidPort(m_endpoint.port))
        return Result::ResolveFailed;
    tcp::resolver::results_type addresses;
    const Result resolved = resolve(addresses);
    if (resolved != Result::Ok)
        return resolved;

    // One deadline for every address: the whole connection step is bounded.
    boost::system::error_code error = asio::error::host_not_found;
    {
        HttpCancel::Attach attach(m_cancel, m_io);
        const StepDeadline deadline(m_io);
        bool ended = true;
        for (auto it = addresses.begin(); error && ended && it != addresses.end(); ++it)
        {
            // Also a request made before the context was attached, which woke nothing.
            if (cancelled())
                break;
            close();
            boost::optional<boost::system::error_code> result;
            m_socket.async_connect(*it, [&result](const boost::system::error_code& code) { result = code; });
            ended = runOperation(result, deadline.passed());
            error = result ? *result : asio::error::timed_out;
        }
    }
    if (cancelled())
        return Result::Cancelled;
    if (error)
        return Result::ConnectFailed;
    if (!m_endpoint.secure)
        return Result::Ok;
    if (m_endpoint.proxied)
    {
        const Result tunnel = openTunnel();
        if (tunnel != Result::Ok)
            return tunnel;
    }
    return handshake();
}

void HttpExchange::send(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange, uint64_t rangeLast)
{
    asio::streambuf request;
    std::ostream requestStream(&request);
    httpMakeRequest(requestStream, uri, rangeStart, ifRange, rangeLast);
    // After a cancel request the next read tells.
    const boost::system::error_code error = write(request);
    if (error && !cancelled())
        throw boost::system::system_error(error, "write");
}

HttpExchange::Result HttpExchange::readStatusLine(unsigned& status, int& step)
{
    if (!read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\r\n", m_error, step, m_cancel))
        return cancelled() ? Result::Cancelled : Result::Lost;
    std::istream stream(&m_head);
    std::string version;
    std::string reason;
    stream >> version >> status;
    std::getline(stream, reason);
    if (!stream || version.compare(0, 5, "HTTP/") != 0)
        return Result::Malformed;
    return Result::Ok;
}

HttpExchange::Result HttpExchange::readHeaders(HttpHead& head, int& step)
{
    // An answer without header lines has only its blank line after the status
    // line, possibly still on its way: waiting for "\r\n\r\n" there would swallow the body.
    bool read = true;
    if (m_head.size() < 2)
        read = read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\n", m_error, step, m_cancel);
    if (read && !startsWithBlankLine(m_head))
        read = read_timeout(stream(), m_head, static_cast<int>(kHeadBufferBytes), "\r\n\r\n", m_error, step, m_cancel);
    if (!read)
        return cancelled() ? Result::Cancelled : Result::Lost;

    std::istream stream(&m_head);
    std::string line;
    while (std::getline(stream, line) && line != "\r")
        readHeaderLine(line, head);

    // What came with the head is the start of the body.
    const std::size_t withHead = m_head.size();
    m_body.commit(asio::buffer_copy(m_body.prepare(withHead), m_head.data()));
    m_head.consume(withHead);
    return Result::Ok;
}

HttpExchange::BodyEnd HttpExchange::streamBody(const Sink& sink, uint64_t expected, int& step, const Idle& idle)
{
    uint64_t received = 0;
    bool ending = false;
    BodyEnd end = BodyEnd::Closed;
    m_error.clear();
    for (;;)
    {
        const std::size_t waiting = m_body.size();
        if (!sink(asio::buffer_cast<const char*>(m_body.data()), waiting))
            return BodyEnd::Stopped;
        m_body.consume(waiting);
        received += waiting;
        // A read that failed with bytes ends the body once they are handed over.
        if (ending)
            return end;
        if (expected != kUntilClose && received >= expected)
        {
            // Bytes beyond the expected length that are already here are handed
            // over too (a sink may refuse them); nothing more is waited for.
            std::size_t taken = 0;
            boost::system::error_code ignored;
            readWaiting(stream(), m_body, taken, 1, ignored);
            if (m_body.size() > 0)
                continue;
            return BodyEnd::Complete;
        }
        if (cancelled())
            return BodyEnd::Cancelled;
        if (read_timeout(stream(), m_body, kBodyReadMinimum, std::string(), m_error, step, m_cancel,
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
            end = m_error == asio::error::eof ? BodyEnd::Closed : BodyEnd::Failed;
        if (m_body.size() == 0)
            return end;
        ending = true;
    }
}
