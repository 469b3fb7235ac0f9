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
// its port ("80" when none), or the proxy's when one is in use.
struct HttpEndpoint
{
    std::string host;     // ASCII form of the address's host
    std::string port;     // the address's port, "80" when none
    std::string connectHost;
    std::string connectService;
};
HttpEndpoint httpEndpoint(const wxURI& uri);

// Writes the complete HTTP/1.0 GET request for the address. A non-zero
// rangeStart adds "Range: bytes=N-". The last argument is not read.
void httpMakeRequest(std::ostream& out, wxURI uri, uint64_t rangeStart, std::string unused = std::string());

// Form encoding of a search text: letters and digits kept, white space "+",
// other bytes "%XX" (uppercase); only the first 255 UTF-8 bytes are used.
wxString encodeUrl(const wxString& text);

// Fetches the resource into out. True when a 2xx answer was read to its end.
// Every failure is logged (and sent when report is true).
bool httpGet(std::ostream& out, wxURI uri, bool report, DownloadProgress* dialog, int* status);

// True when a TCP connection to the address's host (or the proxy) can be opened. Reports nothing.
bool testConnection(wxURI uri);
