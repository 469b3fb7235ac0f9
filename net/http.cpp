#include "net/http.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <istream>

#include <boost/asio.hpp>
#include <wx/utils.h>

#include "app/Version.h"
#include "diag/ReportError.h"
#include "download/ReadTimeout.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

using boost::asio::ip::tcp;

namespace {

// Locations of httpGet's reports ("http:%d").
enum HttpStep
{
    STEP_WRITE_REQUEST = 3,
    STEP_STATUS_LINE = 4,
    STEP_STATUS_PARSE = 5,
    STEP_STATUS_CODE = 7,
    STEP_HEADERS = 8,
    STEP_HEADER_PARSE = 9,
    STEP_BODY = 10,
    STEP_BODY_TIMEOUT = 103,
    STEP_BODY_ERROR = 105,
};

constexpr std::size_t kResponseBufferBytes = 4096;
constexpr int kBodyReadBytes = 4096;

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

// Connection steps shared by httpGet and testConnection: the resolution fails with
// resolveError set, the connection with connectError set.
struct Connection
{
    boost::asio::io_context io;
    tcp::socket socket{io};
    boost::system::error_code resolveError;
    boost::system::error_code connectError;

    void open(const wxURI& uri)
    {
        const HttpEndpoint endpoint = httpEndpoint(uri);
        tcp::resolver resolver(io);
        const tcp::resolver::results_type results = resolver.resolve(
            endpoint.connectHost, endpoint.connectService, tcp::resolver::address_configured, resolveError);
        if (resolveError)
            return;
        connectError = boost::asio::error::host_not_found;
        for (const auto& entry : results)
        {
            if (!connectError)
                break;
            boost::system::error_code ignored;
            socket.close(ignored);
            socket.connect(entry.endpoint(), connectError);
        }
    }

    ~Connection()
    {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
};

// The header block is read line by line; true when a Content-Length was parsed.
bool parseContentLength(const std::string& line, uint64_t& length)
{
    if (line.find("Content-Length:") == std::string::npos)
        return false;
    wxString text = wxString::FromUTF8(line.c_str());
    text = text.AfterFirst(':');
    text.Trim(true).Trim(false);
    unsigned long long value;
    if (text.empty() || text[0] == '-' || !text.ToULongLong(&value, 10))
        return false;
    length = value;
    return true;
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

bool httpGet(std::ostream& out, wxURI uri, bool report, DownloadProgress* dialog, int* status)
{
    const wxString server = uri.GetServer();
    Connection connection;
    connection.open(uri);
    if (connection.resolveError || connection.connectError)
    {
        ReportError::reportError(ReportError::CONNECTION_FAILED, server, report, wxString(), wxString());
        return false;
    }
    tcp::socket& socket = connection.socket;

    int step = STEP_WRITE_REQUEST;
    try
    {
        boost::asio::streambuf request;
        std::ostream requestStream(&request);
        httpMakeRequest(requestStream, uri, 0);
        boost::asio::write(socket, request);

        boost::asio::streambuf response(kResponseBufferBytes);
        std::istream responseStream(&response);
        boost::system::error_code error;

        step = STEP_STATUS_LINE;
        if (!read_timeout(socket, response, 0, "\r\n", error, step))
        {
            ReportError::reportError(ReportError::CONNECTION_LOST, timeoutLabel(), report, wxString(),
                                     location(STEP_STATUS_LINE));
            return false;
        }

        step = STEP_STATUS_PARSE;
        std::string version;
        unsigned int code = 0;
        std::string reason;
        responseStream >> version >> code;
        std::getline(responseStream, reason);
        if (!responseStream || version.compare(0, 5, "HTTP/") != 0)
        {
            ReportError::reportError(ReportError::SERVER_ANSWER, wxString(), report, wxString(),
                                     location(STEP_STATUS_PARSE));
            return false;
        }
        if (status)
            *status = static_cast<int>(code);
        if (code < 200 || code > 299)
        {
            ReportError::reportError(ReportError::SERVER_ANSWER,
                                     wxString::Format("%d %s", static_cast<int>(code), uri.BuildURI()), report,
                                     wxString(), location(STEP_STATUS_CODE));
            return false;
        }

        // An answer without header lines has only the blank line left after its
        // status line; waiting for "\r\n\r\n" there would swallow the body.
        step = STEP_HEADERS;
        const bool emptyHeaderBlock =
            response.size() >= 2 && static_cast<const char*>(response.data().data())[0] == '\r' &&
            static_cast<const char*>(response.data().data())[1] == '\n';
        if (!emptyHeaderBlock && !read_timeout(socket, response, 0, "\r\n\r\n", error, step))
        {
            ReportError::reportError(ReportError::CONNECTION_LOST, timeoutLabel(), report, wxString(),
                                     location(STEP_HEADERS));
            return false;
        }

        step = STEP_HEADER_PARSE;
        uint64_t contentLength = 0;
        std::string line;
        while (std::getline(responseStream, line) && line != "\r")
            parseContentLength(line, contentLength);

        step = STEP_BODY;
        const std::time_t start = std::time(nullptr);
        if (dialog)
            dialog->refreshBar(0, 1);
        uint64_t received = 0;
        bool readOk;
        // A read that fails with bytes in the buffer ends the transfer once they are
        // written, with its own error: reading on would turn a reset connection into
        // a clean end of stream. A time-out with bytes is only a slow server: go on.
        bool broken = false;
        do
        {
            step = STEP_BODY;
            const std::size_t waiting = response.size();
            received += waiting;
            if (waiting > 0)
            {
                out.write(static_cast<const char*>(response.data().data()), static_cast<std::streamsize>(waiting));
                response.consume(waiting);
            }
            if (dialog && contentLength > 0 && std::difftime(std::time(nullptr), start) > 1.0)
                dialog->refreshBar(received, contentLength);
            if (broken)
                break;
            readOk = read_timeout(socket, response, kBodyReadBytes, std::string(), error, step);
            broken = !readOk && !isReadTimeout(error);
        } while (readOk || response.size() > 0);

        if (isReadTimeout(error))
        {
            ReportError::reportError(ReportError::CONNECTION_LOST, timeoutLabel(), report, wxString(),
                                     location(STEP_BODY_TIMEOUT));
            return false;
        }
        if (dialog)
            dialog->refreshBar(1, 1);
        if (!error || error == boost::asio::error::eof)
            return true;
        ReportError::reportError(ReportError::TRANSFER_INTERRUPTED, wxString(), report, wxString(),
                                 location(STEP_BODY_ERROR));
        return false;
    }
    catch (const std::exception& e)
    {
        ReportError::reportError(ReportError::UNEXPECTED_EXCEPTION, wxString::FromUTF8(e.what()), report, wxString(),
                                 location(step));
    }
    catch (...)
    {
        ReportError::reportError(ReportError::UNEXPECTED_EXCEPTION, wxString(), report, wxString(), location(step));
    }
    return false;
}

bool testConnection(wxURI uri)
{
    try
    {
        Connection connection;
        connection.open(uri);
        return !connection.resolveError && !connection.connectError;
    }
    catch (...)
    {
        return false;
    }
}
