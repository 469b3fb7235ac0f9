#include "net/http.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <istream>
#include <memory>

#include <boost/asio.hpp>
#include <wx/utils.h>

#include "storage/Version.h"
#include "net/HttpExchange.h"
#include "net/Proxy.h"
#include "net/Redirect.h"
#include "net/ReadTimeout.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

using boost::asio::ip::tcp;

namespace {

// Locations of httpFetch's failures ("http:%d").
enum HttpStep
{
    STEP_WRITE_REQUEST = 3,
    STEP_STATUS_LINE = 4,
    STEP_STATUS_PARSE = 5,
    STEP_STATUS_CODE = 7,
    STEP_HEADERS = 8,
    STEP_BODY = 10,
    STEP_BODY_TIMEOUT = 103,
    STEP_BODY_ERROR = 105,
    STEP_REDIRECT_REFUSED = 107,
};

// Every character outside ASCII becomes "_".
std::string ascii(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        const wxUniChar c = *it;
        out += c.IsAscii() ? static_cast<char>(c.GetValue()) : '_';
    }
    return out;
}

wxString location(int step)
{
    return wxString::Format("http:%d", step);
}

wxString timeoutLabel()
{
    return wxString::Format("%d", kReadTimeoutSeconds);
}

}  // namespace

bool isSecureAddress(const wxURI& uri)
{
    return uri.GetScheme().IsSameAs("https", false);
}

namespace {

std::string defaultPort(const wxURI& uri)
{
    return isSecureAddress(uri) ? "443" : "80";
}

}  // namespace

HttpEndpoint httpEndpoint(const wxURI& uri)
{
    HttpEndpoint endpoint;
    endpoint.host = ascii(uri.GetServer());
    endpoint.port = uri.HasPort() && !uri.GetPort().empty() ? ascii(uri.GetPort()) : defaultPort(uri);
    endpoint.connectHost = endpoint.host;
    endpoint.connectService = endpoint.port;
    endpoint.secure = isSecureAddress(uri);
    endpoint.proxied = Singleton<Proxy>::inst()->goToReachablePoint(endpoint.connectHost, endpoint.connectService);
    return endpoint;
}

// The system's description; asking for it runs uname, so it is asked once per process.
static const std::string& osDescription()
{
    static const std::string description = ascii(wxGetOsDescription());
    return description;
}

void httpMakeRequest(std::ostream& out, wxURI uri, uint64_t rangeStart, std::string ifRange, uint64_t rangeLast)
{
    const Proxy::Settings proxy = Singleton<Proxy>::inst()->settings();
    const Preferences::Options options = Singleton<Preferences>::inst()->options();
    const bool debug = options.debug, wmp = options.addWmp, iTunes = options.addITunes;

    std::string authority = ascii(uri.GetServer());
    if (uri.HasPort() && !uri.GetPort().empty() && ascii(uri.GetPort()) != defaultPort(uri))
        authority += ":" + ascii(uri.GetPort());
    // Through the proxy's tunnel the server itself reads the request.
    const bool absoluteForm = proxy.active && !isSecureAddress(uri);
    std::string path = ascii(uri.GetPath());
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    const std::string query = ascii(uri.GetQuery());

    out << "GET ";
    if (absoluteForm)
        out << "http://" << authority;
    out << path;
    if (!query.empty())
        out << "?" << query;
    out << " HTTP/1.1\r\n";
    out << "Host: " << authority << "\r\n";
    out << "Accept: */*\r\n";
    if (rangeStart != 0 || rangeLast != kOpenRange)
    {
        out << "Range: bytes=" << rangeStart << "-";
        if (rangeLast != kOpenRange)
            out << rangeLast;
        out << "\r\n";
        if (!ifRange.empty())
            out << "If-Range: " << ifRange << "\r\n";
    }

    out << "User-Agent: ";
    if (debug)
        out << "Debug ";
    out << ascii(kApplicationName) << " " << ascii(versionString(kVersionNumber)) << " (" << osDescription();
    if (wmp)
        out << ", WMP";
    if (iTunes)
        out << ", iTunes";
    out << ")";
    if (proxy.active)
        out << ascii(wxString::Format(", proxy %s:%d", proxy.address, proxy.port));
    out << "\r\n";
    // HTTP/1.1 keeps the connection open: the next request to the server may use it.
    out << "\r\n";
}

wxString encodeUrl(const wxString& text)
{
    static const char base16Chars[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::size_t length = std::min<std::size_t>(utf8.length(), 255);
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            out += '+';
        else
        {
            out += '%';
            out += base16Chars[c >> 4];
            out += base16Chars[c & 0x0F];
        }
    }
    return wxString::FromAscii(out.c_str());
}

namespace {

HttpFetchResult failure(int code, const wxString& label, const wxString& where)
{
    HttpFetchResult result;
    result.code = code;
    result.label = label;
    result.location = where;
    return result;
}

// The body of a 2xx answer into out.
HttpFetchResult receiveBody(HttpExchange& exchange, const HttpHead& head, std::ostream& out, DownloadProgress* dialog)
{
    const uint64_t contentLength = head.hasLength ? head.contentLength : 0;
    const uint64_t expected = head.hasLength ? head.contentLength : HttpExchange::kUntilClose;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    if (dialog)
        dialog->refreshBar(0, 1);
    uint64_t received = 0;
    auto sink = [&](const char* data, std::size_t size) {
        received += size;
        if (size > 0)
            out.write(data, static_cast<std::streamsize>(size));
        if (dialog && contentLength > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
            dialog->refreshBar(received, contentLength);
        // An output that fails (a full disk, a bounded answer) ends the fetch as failed.
        return static_cast<bool>(out);
    };
    switch (exchange.streamBody(sink, expected))
    {
    case HttpExchange::BodyEnd::TimedOut:
        return failure(HttpFailure::CONNECTION_LOST, timeoutLabel(), location(STEP_BODY_TIMEOUT));
    case HttpExchange::BodyEnd::Cancelled:
        return HttpFetchResult();
    case HttpExchange::BodyEnd::Failed:
    case HttpExchange::BodyEnd::Stopped:
        if (dialog)
            dialog->refreshBar(1, 1);
        return failure(HttpFailure::TRANSFER_INTERRUPTED, wxString(), location(STEP_BODY_ERROR));
    default:
    {
        if (dialog)
            dialog->refreshBar(1, 1);
        HttpFetchResult done;
        done.ok = true;
        return done;
    }
    }
}

}  // namespace

HttpFetchResult httpFetch(std::ostream& out, const wxURI& uri, DownloadProgress* dialog, int* status,
                          const HttpCancel* cancel, HttpServices* services)
{
    // Nothing to report: a cancel request ended the fetch.
    const HttpFetchResult cancelled;
    std::unique_ptr<HttpExchange> exchangeOwner(services ? new HttpExchange(*services, cancel)
                                                         : new HttpExchange(cancel));
    HttpExchange& exchange = *exchangeOwner;
    // Where an exception leaves the fetch: in the body, or before it (the request's write).
    auto step = [&exchange] {
        const HttpExchange::Phase phase = exchange.phase();
        return phase == HttpExchange::Phase::Body || phase == HttpExchange::Phase::Done ? STEP_BODY
                                                                                        : STEP_WRITE_REQUEST;
    };
    try
    {
        // The failure of a connection to the address asked (the first, or a redirect's target).
        auto connectFailure = [&](HttpExchange::Result connected, const wxString& server) {
            switch (connected)
            {
            case HttpExchange::Result::Untrusted:
            case HttpExchange::Result::Expired:
            case HttpExchange::Result::NameMismatch:
            case HttpExchange::Result::HandshakeFailed:
                return failure(secureFailureCode(connected), secureFailureLabel(server, exchange.tlsReason()),
                               wxString());
            default:
                return failure(HttpFailure::CONNECTION_FAILED, server, wxString());
            }
        };
        const HttpExchange::Result connected = exchange.connect(uri);
        if (connected == HttpExchange::Result::Cancelled)
            return cancelled;
        if (connected != HttpExchange::Result::Ok)
            return connectFailure(connected, uri.GetServer());

        unsigned code = 0;
        HttpHead head;
        const HttpExchange::Result asked = exchange.ask(uri, 0, std::string(), code, head);
        if (asked == HttpExchange::Result::Cancelled)
            return cancelled;
        if (asked == HttpExchange::Result::Malformed)
            return failure(HttpFailure::SERVER_ANSWER, wxString(), location(STEP_STATUS_PARSE));
        // A status line was read: the head whole, or a code before the headers were lost.
        // Its code may be 0 ("HTTP/1.1 0"): an answer refused like any other.
        const bool answered = asked == HttpExchange::Result::Ok || code != 0;
        if (status && answered)
            *status = static_cast<int>(code);
        const wxString refused = wxString::Format("%d %s", static_cast<int>(code), exchange.address().BuildURI());
        if (answered && !isFollowedRedirect(code) && (code < 200 || code > 299))
            return failure(HttpFailure::SERVER_ANSWER, refused, location(STEP_STATUS_CODE));
        switch (asked)
        {
        case HttpExchange::Result::Ok:
            break;
        case HttpExchange::Result::Cancelled:
            return cancelled;
        case HttpExchange::Result::Malformed:
            return failure(HttpFailure::SERVER_ANSWER, wxString(), location(STEP_STATUS_PARSE));
        case HttpExchange::Result::Lost:
            return failure(
                HttpFailure::CONNECTION_LOST, timeoutLabel(),
                location(exchange.phase() == HttpExchange::Phase::Headers ? STEP_HEADERS : STEP_STATUS_LINE));
        default:
            return connectFailure(asked, exchange.address().GetServer());
        }

        if (isFollowedRedirect(code))
        {
            // A link the store marked keeps its meaning (a failure), and so does
            // one redirect too many.
            if (exchange.redirectCheck() == RedirectCheck::Insecure && !isStoreMarkedLocation(head.location))
                return failure(HttpFailure::SERVER_ANSWER, refused + " -> " + exchange.redirectTarget().BuildURI(),
                               location(STEP_REDIRECT_REFUSED));
            return failure(HttpFailure::SERVER_ANSWER, refused, location(STEP_STATUS_CODE));
        }
        return receiveBody(exchange, head, out, dialog);
    }
    catch (const std::exception& e)
    {
        return failure(HttpFailure::UNEXPECTED_EXCEPTION, wxString::FromUTF8(e.what()), location(step()));
    }
    catch (...)
    {
        return failure(HttpFailure::UNEXPECTED_EXCEPTION, wxString(), location(step()));
    }
}

bool testConnection(wxURI uri, const HttpCancel* cancel)
{
    try
    {
        HttpExchange exchange(cancel);
        return exchange.connect(uri) == HttpExchange::Result::Ok;
    }
    catch (...)
    {
        return false;
    }
}
