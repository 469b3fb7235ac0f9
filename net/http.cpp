#include "net/http.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <istream>
#include <memory>

#include <boost/asio.hpp>
#include <wx/utils.h>

#include "storage/Version.h"
#include "net/HttpExchange.h"
#include "net/Proxy.h"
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

HttpEndpoint httpEndpoint(const wxURI& uri)
{
    HttpEndpoint endpoint;
    endpoint.host = ascii(uri.GetServer());
    endpoint.port = uri.HasPort() && !uri.GetPort().empty() ? ascii(uri.GetPort()) : std::string("80");
    endpoint.connectHost = endpoint.host;
    endpoint.connectService = endpoint.port;
    Singleton<Proxy>::inst()->goToReachablePoint(endpoint.connectHost, endpoint.connectService);
    return endpoint;
}

// The system's description; asking for it runs uname, so it is asked once per process.
static const std::string& osDescription()
{
    static const std::string description = ascii(wxGetOsDescription());
    return description;
}

void httpMakeRequest(std::ostream& out, wxURI uri, uint64_t rangeStart, std::string /*unused*/)
{
    const Proxy::Settings proxy = Singleton<Proxy>::inst()->settings();
    const Preferences::Options options = Singleton<Preferences>::inst()->options();
    const bool debug = options.debug, wmp = options.addWmp, iTunes = options.addITunes;

    std::string authority = ascii(uri.GetServer());
    if (uri.HasPort() && !uri.GetPort().empty() && uri.GetPort() != "80")
        authority += ":" + ascii(uri.GetPort());
    std::string path = ascii(uri.GetPath());
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    const std::string query = ascii(uri.GetQuery());

    out << "GET ";
    if (proxy.active)
        out << "http://" << authority;
    out << path;
    if (!query.empty())
        out << "?" << query;
    out << " HTTP/1.0\r\n";
    out << "Host: " << authority << "\r\n";
    out << "Accept: */*\r\n";
    if (rangeStart != 0)
        out << "Range: bytes=" << rangeStart << "-\r\n";

    out << "User-Agent: ";
    if (debug)
        out << "Debug ";
    out << ascii(kApplicationName) << " " << ascii(versionString(kVersionNumber)) << " ("
        << osDescription();
    if (wmp)
        out << ", WMP";
    if (iTunes)
        out << ", iTunes";
    out << ")";
    if (proxy.active)
        out << ascii(wxString::Format(", proxy %s:%d", proxy.address, proxy.port));
    out << "\r\n";

    out << (proxy.active ? "Proxy-Connection: close\r\n\r\n" : "Connection: close\r\n\r\n");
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

HttpFetchResult httpFetch(std::ostream& out, const wxURI& uri, DownloadProgress* dialog, int* status,
                          const HttpCancel* cancel, HttpServices* services)
{
    HttpFetchResult result;
    auto fail = [&result](int code, const wxString& label, const wxString& where) {
        result.code = code;
        result.label = label;
        result.location = where;
        return result;
    };
    int step = STEP_WRITE_REQUEST;
    try
    {
        std::unique_ptr<HttpExchange> exchangeOwner(services ? new HttpExchange(*services, cancel)
                                                             : new HttpExchange(cancel));
        HttpExchange& exchange = *exchangeOwner;
        const HttpExchange::Result connected = exchange.connect(uri);
        if (connected == HttpExchange::Result::Cancelled)
            return result;
        if (connected != HttpExchange::Result::Ok)
            return fail(HttpFailure::CONNECTION_FAILED, uri.GetServer(), wxString());

        exchange.send(uri, 0);

        step = STEP_STATUS_LINE;
        unsigned code = 0;
        switch (exchange.readStatusLine(code, step))
        {
        case HttpExchange::Result::Ok:
            break;
        case HttpExchange::Result::Cancelled:
            return result;
        case HttpExchange::Result::Malformed:
            return fail(HttpFailure::SERVER_ANSWER, wxString(), location(STEP_STATUS_PARSE));
        default:
            return fail(HttpFailure::CONNECTION_LOST, timeoutLabel(), location(STEP_STATUS_LINE));
        }
        if (status)
            *status = static_cast<int>(code);
        if (code < 200 || code > 299)
            return fail(HttpFailure::SERVER_ANSWER, wxString::Format("%d %s", static_cast<int>(code), uri.BuildURI()),
                        location(STEP_STATUS_CODE));

        step = STEP_HEADERS;
        HttpHead head;
        const HttpExchange::Result headers = exchange.readHeaders(head, step);
        if (headers == HttpExchange::Result::Cancelled)
            return result;
        if (headers != HttpExchange::Result::Ok)
            return fail(HttpFailure::CONNECTION_LOST, timeoutLabel(), location(STEP_HEADERS));

        step = STEP_BODY;
        const uint64_t contentLength = head.hasLength ? head.contentLength : 0;
        const uint64_t expected = head.hasLength ? head.contentLength : HttpExchange::kUntilClose;
        const std::time_t start = std::time(nullptr);
        if (dialog)
            dialog->refreshBar(0, 1);
        uint64_t received = 0;
        auto sink = [&](const char* data, std::size_t size) {
            step = STEP_BODY;
            received += size;
            if (size > 0)
                out.write(data, static_cast<std::streamsize>(size));
            if (dialog && contentLength > 0 && std::difftime(std::time(nullptr), start) > 1.0)
                dialog->refreshBar(received, contentLength);
            // An output that fails (a full disk, a bounded answer) ends the fetch as failed.
            return static_cast<bool>(out);
        };
        switch (exchange.streamBody(sink, expected, step))
        {
        case HttpExchange::BodyEnd::TimedOut:
            return fail(HttpFailure::CONNECTION_LOST, timeoutLabel(), location(STEP_BODY_TIMEOUT));
        case HttpExchange::BodyEnd::Cancelled:
            return result;
        case HttpExchange::BodyEnd::Failed:
        case HttpExchange::BodyEnd::Stopped:
            if (dialog)
                dialog->refreshBar(1, 1);
            return fail(HttpFailure::TRANSFER_INTERRUPTED, wxString(), location(STEP_BODY_ERROR));
        default:
            if (dialog)
                dialog->refreshBar(1, 1);
            result.ok = true;
            return result;
        }
    }
    catch (const std::exception& e)
    {
        return fail(HttpFailure::UNEXPECTED_EXCEPTION, wxString::FromUTF8(e.what()), location(step));
    }
    catch (...)
    {
        return fail(HttpFailure::UNEXPECTED_EXCEPTION, wxString(), location(step));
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
