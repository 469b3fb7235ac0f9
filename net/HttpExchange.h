#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/optional.hpp>
#include <wx/uri.h>

#include "net/Tls.h"
#include "net/ReadTimeout.h"
#include "net/http.h"

class HttpCancel;

// What a thread that runs one exchange after another keeps between them: one I/O
// context, whose services (reactor, timers, sockets) are then built once, and
// the last name resolution, used again for a while. For one thread at a time.
class HttpServices
{
public:
    HttpServices() = default;
    HttpServices(const HttpServices&) = delete;
    HttpServices& operator=(const HttpServices&) = delete;

    boost::asio::io_context& io() { return m_io; }
    // The addresses found for host and service less than kResolutionKeptFor ago.
    bool recall(const std::string& host, const std::string& service,
                boost::asio::ip::tcp::resolver::results_type& addresses) const;
    void remember(const std::string& host, const std::string& service,
                  const boost::asio::ip::tcp::resolver::results_type& addresses);

    // Long enough for a wave of reports to one host, short enough to follow a
    // host that moved (a refused connection does not end it: in a wave, the
    // host is down and resolves the same).
    static constexpr std::chrono::seconds kResolutionKeptFor{60};

private:
    boost::asio::io_context m_io;
    std::string m_host;
    std::string m_service;
    boost::asio::ip::tcp::resolver::results_type m_addresses;
    std::chrono::steady_clock::time_point m_resolvedAt;
};

// "Content-Range: bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange
{
    bool present = false;
    bool valid = false;
    uint64_t first = 0;
    uint64_t last = 0;
    bool totalKnown = false;
    uint64_t total = 0;
};

// What the head of an answer says. Header names are matched as written, case
// included, anywhere in the line.
struct HttpHead
{
    unsigned status = 0;
    bool hasLength = false;
    uint64_t contentLength = 0;
    std::string location;  // the last line holding "Location:", as received
    ContentRange range;
    // Values of these headers (names in any case), trimmed: the last of each.
    std::string locationValue;
    std::string etag;
    std::string lastModified;
    // Content-Encoding (several lines joined with ", ") and Content-Type.
    std::string contentEncoding;
    std::string contentType;
};

// The one reader of header lines (each line as received, up to its line feed).
void readHeaderLine(const std::string& line, HttpHead& head);
// The one "Content-Length:" parser: the text after the line's first ":",
// trimmed, digits only, within 64 bits. False when the line holds no usable length.
bool parseContentLength(const std::string& line, uint64_t& length);

// One HTTP/1.0 GET on its own connection, in phases: connect (name resolution,
// connection, for https the proxy's tunnel and the TLS handshake, each bounded
// by the read deadline), send, status line, headers, body. An https address is
// only ever spoken to over TLS. Every wait can be ended from another thread through the
// HttpCancel given at construction. Failures are handed back, never reported
// here: the callers report them with their own codes and locations.
class HttpExchange
{
public:
    enum class Result
    {
        Ok,
        ResolveFailed,
        ConnectFailed,
        Lost,       // a read failed (time-out, end of stream, error): see error()
        Malformed,  // status line unreadable, or no "HTTP/"
        Cancelled,
        // The TLS handshake failed (see tlsReason()): the server's certificate does
        // not lead to a trusted authority; it is out of date; it names another
        // server; the handshake itself failed or took too long.
        Untrusted,
        Expired,
        NameMismatch,
        HandshakeFailed,
    };
    enum class BodyEnd
    {
        Complete,   // the expected bytes are all in (the server may keep the connection open)
        Closed,     // end of stream
        TimedOut,   // no byte within the read deadline
        Failed,     // another read error: see error()
        Cancelled,
        Stopped,    // the sink refused to go on
    };
    // Receives each piece of the body (possibly empty, once per pass); false stops the body.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // A body length for streamBody: read until the stream ends.
    static constexpr uint64_t kUntilClose = UINT64_MAX;

    explicit HttpExchange(const HttpCancel* cancel = nullptr);
    // An exchange on the services a thread keeps between its exchanges.
    HttpExchange(HttpServices& services, const HttpCancel* cancel);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Resolves and connects to the address's host (or the proxy); for https, opens
    // the proxy's tunnel (CONNECT) and the TLS session.
    Result connect(const wxURI& uri);
    // Why the TLS handshake failed, in the verifier's or OpenSSL's words.
    const std::string& tlsReason() const { return m_tlsReason; }
    // The handshake failed because the server sent no answer within the deadline.
    bool tlsUnanswered() const { return m_tlsUnanswered; }
    const HttpEndpoint& endpoint() const { return m_endpoint; }
    // The request of httpMakeRequest, in one write bounded by the read deadline.
    // Throws boost::system::system_error on a failure or the deadline; after a
    // cancel request it returns at once and the next read reports Cancelled.
    void send(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange = std::string(),
              uint64_t rangeLast = kOpenRange);
    Result readStatusLine(unsigned& status, int& step);
    // Reads and parses the header block (an answer may have no header line at all).
    Result readHeaders(HttpHead& head, int& step);
    // Called while the body waits for its next bytes and none came for a while
    // (the server pauses); true to be called again later. Never called while bytes flow.
    using Idle = std::function<bool()>;

    // Hands the body to the sink until `expected` bytes are in (without waiting
    // for the server to close), or until the stream ends with kUntilClose.
    BodyEnd streamBody(const Sink& sink, uint64_t expected, int& step, const Idle& idle = Idle());
    // The error of the last failed read.
    const boost::system::error_code& error() const { return m_error; }
    bool cancelled() const;
    void close();

private:
    Result resolve(boost::asio::ip::tcp::resolver::results_type& addresses);
    Result openTunnel();
    Result handshake();
    // Writes all of data (over TLS once the session is open) within the read
    // deadline; the error, timed_out at the deadline, operation_aborted on cancel.
    boost::system::error_code write(boost::asio::streambuf& data);
    HttpStream stream() { return HttpStream(m_socket, m_tls.get()); }
    // Runs the context until an operation's handler has stored its result. Once the
    // deadline has passed, or on a cancel request, the socket is closed, which
    // ends the operation with operation_aborted: false then.
    bool runOperation(const boost::optional<boost::system::error_code>& result, const bool& deadlinePassed);

    const HttpCancel* m_cancel;
    HttpServices* m_services = nullptr;  // null: the exchange has a context of its own
    std::unique_ptr<boost::asio::io_context> m_ownIo;
    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::socket m_socket;
    std::unique_ptr<TlsStream> m_tls;  // over m_socket: declared after it, so it goes first
    std::string m_tlsReason;
    bool m_tlsUnanswered = false;
    boost::asio::streambuf m_head;
    boost::asio::streambuf m_body;
    boost::system::error_code m_error;
    HttpEndpoint m_endpoint;
};

// The report code (HttpFailure) of a failed secure connection (Untrusted,
// NameMismatch, HandshakeFailed), and its label: the host and the reason.
int secureFailureCode(HttpExchange::Result result);
wxString secureFailureLabel(const wxString& host, const std::string& reason);
