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

#include "net/HttpConnection.h"
#include "net/Tls.h"
#include "net/ReadTimeout.h"
#include "net/Redirect.h"
#include "net/http.h"

class HttpCancel;

// What a thread that runs one exchange after another keeps between them: the
// last name resolution, used again for a while. For one thread at a time.
class HttpServices
{
public:
    HttpServices() = default;
    HttpServices(const HttpServices&) = delete;
    HttpServices& operator=(const HttpServices&) = delete;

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
    // "Transfer-Encoding" ends with "chunked": the body comes in chunks, and a
    // Content-Length beside it means nothing (hasLength is then false).
    bool chunked = false;
    // "Connection" names "close", or "keep-alive" (names and tokens in any case).
    bool connectionClose = false;
    bool connectionKeepAlive = false;
};

// The one reader of header lines (each line as received, up to its line feed).
void readHeaderLine(const std::string& line, HttpHead& head);
// The one "Content-Length:" parser: the text after the line's first ":",
// trimmed, digits only, within 64 bits. False when the line holds no usable length.
bool parseContentLength(const std::string& line, uint64_t& length);

// One HTTP/1.1 GET, in phases: connect (a kept connection to the same server
// when the pool has one, else name resolution, connection, for https the proxy's
// tunnel and the TLS handshake, each bounded by the read deadline), send, status
// line, headers, body (its length, chunks, or until the server closes). A kept
// connection that fails before the answer's first byte is replaced once by a new
// one and the request sent again. The connection goes back to the pool only when
// the body was read exactly to its end and the server keeps it open. An https
// address is only ever spoken to over TLS. Every wait can be ended from another
// thread through the HttpCancel given at construction. Failures are handed
// back, never reported here: the callers report them with their own codes and locations.
class HttpExchange
{
public:
    // Where the exchange stands: the step running, or how it ended.
    enum class Phase
    {
        Idle,
        Resolving,
        Connecting,
        Tunnel,     // the proxy's CONNECT for an https address
        Handshake,  // TLS
        Connected,  // the connection is open, no request sent on it yet
        Sending,
        StatusLine,
        Headers,
        Body,
        Done,   // the body was read to its end
        Ended,  // closed before its end (a failure, a cancel, the caller)
    };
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
        Complete,  // the expected bytes are all in (the server may keep the connection open)
        Closed,    // end of stream
        TimedOut,  // no byte within the read deadline
        Failed,    // another read error: see error()
        Cancelled,
        Stopped,  // the sink refused to go on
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
    // rangeLast other than kOpenRange asks for the closed range rangeStart-rangeLast.
    void send(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange = std::string(),
              uint64_t rangeLast = kOpenRange);
    // The status line; a kept connection that ends before it is replaced once
    // (connect's failures can then come back here).
    Result readStatusLine(unsigned& status);
    // Reads and parses the header block (an answer may have no header line at all).
    Result readHeaders(HttpHead& head);
    // The status line and the header block of the final answer: interim answers
    // (HTTP/1.1 1xx but 101: a status line and headers, no body) before it are read and
    // dropped, at most kMaxInterimAnswers in a row (one more is Malformed, in the
    // status line phase). 101 is a final answer like any status not asked for.
    Result readAnswerHead(unsigned& status, HttpHead& head);
    static constexpr int kMaxInterimAnswers = 5;
    // The one request path of the program: sends the request, reads the status line
    // and the headers, and while the answer is a redirect that is followed (see
    // net/Redirect.h: never a link the store marked, never from https to http, at
    // most kMaxRedirects in a row) asks its target the same, on a connection to it.
    // The head returned is the last answer's; when it is a redirect, redirectCheck()
    // says why it was not followed (Follow: one redirect too many). A failure
    // comes back with the phase it ended in (connect's results for a new server).
    Result ask(const wxURI& uri, uint64_t rangeStart, const std::string& ifRange, unsigned& status, HttpHead& head,
               uint64_t rangeLast = kOpenRange);
    // The address asked last (the target of the redirects followed).
    const wxURI& address() const { return m_address; }
    int redirects() const { return m_redirects; }
    RedirectCheck redirectCheck() const { return m_redirectCheck; }
    // Where the last redirect led (for Insecure: the address refused).
    const wxURI& redirectTarget() const { return m_redirectTarget; }

    // Called while the body waits for its next bytes and none came for a while
    // (the server pauses); true to be called again later. Never called while bytes flow.
    using Idle = std::function<bool()>;

    // Hands the body to the sink until `expected` bytes are in (without waiting
    // for the server to close), or until the stream ends with kUntilClose. A
    // chunked body is decoded and ends with its last chunk, whatever `expected`
    // says; one cut before it fails. A cut is the same over TLS and in clear when the
    // body has its length or chunks (Closed, error() end of file); a body that only
    // the close ends is complete only with the TLS closing message (else Failed).
    BodyEnd streamBody(const Sink& sink, uint64_t expected, const Idle& idle = Idle());
    // The error of the last failed read.
    const boost::system::error_code& error() const { return m_error; }
    Phase phase() const { return m_phase; }
    // The connection came from the pool.
    bool reused() const { return m_reused; }
    bool cancelled() const;
    // Ends the exchange: the connection goes back to the pool when the body was
    // read to its end (or no request was sent on it), else it is closed.
    void close();

private:
    enum class Framing
    {
        Length,
        Chunked,
        UntilClose,
    };
    // A new connection for m_endpoint, replacing any.
    Result connectNew();
    Result resolve(boost::asio::ip::tcp::resolver::results_type& addresses);
    Result openTunnel();
    Result handshake();
    // Writes all of data (over TLS once the session is open) within the read
    // deadline; the error, timed_out at the deadline, operation_aborted on cancel.
    boost::system::error_code write(const std::string& data);
    HttpStream stream() { return HttpStream(m_connection->socket, m_connection->tls.get()); }
    boost::asio::io_context& io() { return m_connection->io; }
    // Runs the context until an operation's handler has stored its result. Once the
    // deadline has passed, or on a cancel request, `abort` ends the operation
    // (its handler then runs with operation_aborted): false then.
    bool runOperation(const boost::optional<boost::system::error_code>& result, const bool& deadlinePassed,
                      const std::function<void()>& abort);
    void closeSocket();
    // The read of the status line once: false with m_error set.
    bool readStatusOnce();
    // Reads the header block into m_head, up to and including its blank line.
    bool readHeaderBlock();

    const HttpCancel* m_cancel;
    HttpServices* m_services = nullptr;
    std::unique_ptr<HttpConnection> m_connection;
    Phase m_phase = Phase::Idle;
    bool m_reused = false;
    // The connection may go back to the pool when the exchange ends.
    bool m_reusable = false;
    // The last request, sent again on a new connection when a kept one failed.
    std::string m_request;
    bool m_sendFailed = false;
    // Interim answers read since the request was sent.
    int m_interimAnswers = 0;
    bool m_http11 = false;
    Framing m_framing = Framing::UntilClose;
    uint64_t m_bodyLength = 0;
    bool m_keepAlive = false;
    wxURI m_address;
    int m_redirects = 0;
    RedirectCheck m_redirectCheck = RedirectCheck::Unusable;
    wxURI m_redirectTarget;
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
