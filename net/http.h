#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <wx/string.h>
#include <wx/uri.h>

// Receives the progress of a whole-resource fetch (the progress dialog implements it).
class DownloadProgress
{
public:
    virtual ~DownloadProgress() = default;
    virtual void refreshBar(uint64_t value, uint64_t range) = 0;
};

// Host and service to connect to for an address: the address's host (ASCII) and
// its port ("80" when none, "443" for https), or the proxy's when one is in use.
struct HttpEndpoint
{
    std::string host;  // ASCII form of the address's host
    std::string port;  // the address's port, "80" when none ("443" for https)
    std::string connectHost;
    std::string connectService;
    bool secure = false;   // https: TLS with the host, through a tunnel when proxied
    bool proxied = false;  // connectHost and connectService are the proxy's
};
// True for an https address (the scheme in any case).
bool isSecureAddress(const wxURI& uri);
HttpEndpoint httpEndpoint(const wxURI& uri);

// Writes the complete HTTP/1.1 GET request for the address (the connection is kept). A non-zero
// rangeStart adds "Range: bytes=N-", and with it a non-empty ifRange adds
// "If-Range: " and that validator (the server then sends the whole resource
// when it changed). Through a proxy, an http address is asked for in absolute
// form; an https one goes through a tunnel, so in origin form.
// With rangeLast other than kOpenRange, the range is closed: "Range: bytes=N-L"
// (also from 0), one piece of the file, with If-Range as above.
constexpr uint64_t kOpenRange = UINT64_MAX;
void httpMakeRequest(std::ostream& out, wxURI uri, uint64_t rangeStart, std::string ifRange = std::string(),
                     uint64_t rangeLast = kOpenRange);

// Form encoding of a search text: letters and digits kept, white space "+",
// other bytes "%XX" (uppercase); only the first 255 UTF-8 bytes are used.
wxString encodeUrl(const wxString& text);

class HttpCancel;
class HttpServices;

// The failures a fetch hands back, numbered as the error log numbers them
// (ReportError::ErrorCode; diag/HttpGet.cpp checks that they agree).
namespace HttpFailure {
constexpr int CONNECTION_FAILED = 2107;
constexpr int TRANSFER_INTERRUPTED = 2111;
constexpr int UNEXPECTED_EXCEPTION = 2112;
constexpr int SERVER_ANSWER = 2203;
constexpr int CONNECTION_LOST = 2204;
constexpr int TLS_UNTRUSTED = 2113;
constexpr int TLS_NAME_MISMATCH = 2114;
constexpr int TLS_HANDSHAKE = 2115;
constexpr int TLS_EXPIRED = 2116;
}  // namespace HttpFailure

// How a fetch ended: ok, or the failure code (HttpFailure), label and location
// to report; code 0 when there is nothing to report (ok, or cancelled).
struct HttpFetchResult
{
    bool ok = false;
    int code = 0;
    wxString label;
    wxString location;
};

// Fetches the resource into out and hands the failure back without reporting it.
// Runs on any thread; the dialog is called on that thread. A cancel request
// from another thread ends it at once (not ok, nothing to report). With
// services, the exchange runs on those the calling thread keeps.
HttpFetchResult httpFetch(std::ostream& out, const wxURI& uri, DownloadProgress* dialog, int* status,
                          const HttpCancel* cancel = nullptr, HttpServices* services = nullptr);

// httpGet (diag/HttpGet.h) is httpFetch with its failure reported.

// True when a TCP connection to the address's host (or the proxy) can be opened. Reports nothing.
bool testConnection(wxURI uri, const HttpCancel* cancel = nullptr);
