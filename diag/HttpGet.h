#pragma once

#include <ostream>

#include <wx/uri.h>

#include "net/http.h"

// Fetches the resource into out (httpFetch), with its failure logged and, when
// report is true, sent to the store. True when a 2xx answer was read to its end:
// to the end of the stream, or to its Content-Length, whichever comes first.
bool httpGet(std::ostream& out, wxURI uri, bool report, DownloadProgress* dialog, int* status,
             const HttpCancel* cancel = nullptr, HttpServices* services = nullptr);
