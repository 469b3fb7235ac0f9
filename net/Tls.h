#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

// A TLS session over a connected socket that the exchange owns.
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

// The one TLS client context of the program, built on first use and shared by
// every thread: TLS 1.2 or later, the server's chain checked against the
// system's trust store (OpenSSL's default verify paths, which honour
// SSL_CERT_FILE and SSL_CERT_DIR; the file is read when the context is built).
boost::asio::ssl::context& tlsClientContext();

// A new session for the server named host: the name is sent (SNI) and must be
// the certificate's, an IP address must be one of its addresses.
void tlsExpectServer(TlsStream& session, const std::string& host);

// Sessions are kept per server (key: the connection's scheme, host and port, and
// proxy), so that a new connection to it resumes one instead of a full handshake.
// The key must outlive the session object: the connection holds both.
void tlsResumeSession(TlsStream& session, const std::string& key);
// A handshake with that server failed: the next one starts afresh.
void tlsForgetSession(const std::string& key);

// Why a handshake failed.
enum class TlsFailure
{
    Untrusted,     // the chain does not lead to a trusted authority
    Expired,       // a certificate of the chain is out of date (expired, or not valid yet)
    NameMismatch,  // a valid certificate of another server
    Handshake,     // no certificate check failed: the protocol did (versions, ciphers, a peer that is no TLS server)
};
// The failure of a handshake that ended with error, and its reason in words
// (the verifier's, else OpenSSL's).
TlsFailure tlsFailureOf(TlsStream& session, const boost::system::error_code& error, std::string& reason);
