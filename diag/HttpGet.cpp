#include "diag/HttpGet.h"

#include "diag/ReportError.h"

static_assert(HttpFailure::CONNECTION_FAILED == ReportError::CONNECTION_FAILED &&
                  HttpFailure::TRANSFER_INTERRUPTED == ReportError::TRANSFER_INTERRUPTED &&
                  HttpFailure::UNEXPECTED_EXCEPTION == ReportError::UNEXPECTED_EXCEPTION &&
                  HttpFailure::SERVER_ANSWER == ReportError::SERVER_ANSWER &&
                  HttpFailure::CONNECTION_LOST == ReportError::CONNECTION_LOST &&
                  HttpFailure::TLS_UNTRUSTED == ReportError::TLS_UNTRUSTED &&
                  HttpFailure::TLS_NAME_MISMATCH == ReportError::TLS_NAME_MISMATCH &&
                  HttpFailure::TLS_HANDSHAKE == ReportError::TLS_HANDSHAKE &&
                  HttpFailure::TLS_EXPIRED == ReportError::TLS_EXPIRED,
              "a fetch's failure codes are the error log's");

const char* certificateFailureText(int failure)
{
    switch (failure)
    {
    case HttpFailure::TLS_UNTRUSTED:
        return kCertificateUntrustedText;
    case HttpFailure::TLS_EXPIRED:
        return kCertificateExpiredText;
    case HttpFailure::TLS_NAME_MISMATCH:
        return kCertificateNameText;
    default:
        return nullptr;
    }
}

bool httpGet(std::ostream& out, wxURI uri, bool report, DownloadProgress* dialog, int* status, const HttpCancel* cancel,
             HttpServices* services, int* failure)
{
    const HttpFetchResult result = httpFetch(out, uri, dialog, status, cancel, services);
    if (failure)
        *failure = result.code;
    if (result.code != 0)
        ReportError::reportError(static_cast<ReportError::ErrorCode>(result.code), result.label, report, wxString(),
                                 result.location);
    return result.ok;
}
