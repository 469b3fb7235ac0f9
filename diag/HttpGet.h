#pragma once

#include <ostream>

#include <wx/uri.h>

#include "net/http.h"

// What the user reads when a server's certificate is refused: in a download's
// row and in the message of a failed order fetch (UTF-8).
constexpr const char* kCertificateUntrustedText = "connexion sécurisée refusée : certificat du serveur non reconnu";
constexpr const char* kCertificateExpiredText = "connexion sécurisée refusée : certificat du serveur expiré";
constexpr const char* kCertificateNameText = "connexion sécurisée refusée : le certificat ne correspond pas au serveur";
// The text of a failure code (HttpFailure) that is a refused certificate, else null.
const char* certificateFailureText(int failure);

// Fetches the resource into out (httpFetch), with its failure logged and, when
// report is true, sent to the store. True when a 2xx answer was read to its end:
// to the end of the stream, or to its Content-Length, whichever comes first.
// failure, when given, receives the failure's code (HttpFailure, 0 for none).
bool httpGet(std::ostream& out, wxURI uri, bool report, DownloadProgress* dialog, int* status,
             const HttpCancel* cancel = nullptr, HttpServices* services = nullptr, int* failure = nullptr);
