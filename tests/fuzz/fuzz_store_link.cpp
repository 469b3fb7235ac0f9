// Store links: whatever the link, the order address stays one request for
// /commande/telechargement/get-vlo-file/<first>/<second> on the store, with no
// dot segment, query or fragment of its own.
#include <cstddef>
#include <cstdint>

#include <wx/uri.h>

#include "FuzzSupport.h"
#include "app/DownloadList.h"

namespace {
const char* const kPattern = "http://store.example.invalid/commande/telechargement/get-vlo-file/%s/%s";
const char* const kPrefix = "/commande/telechargement/get-vlo-file/";

// A segment that a server normalising the path (percent-encoded unreserved
// characters decoded) would take for "." or "..".
bool isDotSegment(wxString segment)
{
    segment.Replace("%2E", ".");
    segment.Replace("%2e", ".");
    return segment == "." || segment == "..";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wxString first;
    wxString second;
    if (!DownloadList::parseVarloUri(fuzz::text(data, size), first, second))
        return 0;
    if (first.empty() || second.empty())
        __builtin_trap();
    const wxString address = DownloadList::vloAddress(kPattern, first, second);
    const wxURI uri(address);
    if (uri.GetServer() != "store.example.invalid" || uri.HasQuery() || uri.HasFragment())
        __builtin_trap();
    const wxString path = uri.GetPath();
    if (!path.StartsWith(kPrefix))
        __builtin_trap();
    const wxString rest = path.Mid(wxStrlen(kPrefix));
    const size_t slash = rest.find('/');
    if (slash == wxString::npos || rest.find('/', slash + 1) != wxString::npos)
        __builtin_trap();
    if (isDotSegment(rest.substr(0, slash)) || isDotSegment(rest.substr(slash + 1)))
        __builtin_trap();
    return 0;
}
