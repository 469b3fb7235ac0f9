#include "net/Tls.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

namespace ssl = boost::asio::ssl;

namespace {

// The last session each server gave, for the next connection to it.
std::mutex s_sessionMutex;
std::map<std::string, SSL_SESSION*>& sessions()
{
    // Never destroyed: a connection may end while the process exits.
    static auto* kept = new std::map<std::string, SSL_SESSION*>;
    return *kept;
}

int keyIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL hands over each new session (with TLS 1.3, the tickets that come after
// the handshake): kept under the connection's key, the previous one released.
int onNewSession(SSL* handle, SSL_SESSION* session)
{
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(handle, keyIndex()));
    if (!key)
        return 0;
    std::lock_guard<std::mutex> lock(s_sessionMutex);
    SSL_SESSION*& slot = sessions()[*key];
    if (slot)
        SSL_SESSION_free(slot);
    slot = session;
    return 1;
}

ssl::context makeClientContext()
{
    ssl::context context(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    context.set_verify_mode(ssl::verify_peer);
    // Without a readable trust store every server is refused, never accepted unchecked.
    boost::system::error_code ignored;
    context.set_default_verify_paths(ignored);
    SSL_CTX_set_session_cache_mode(context.native_handle(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.native_handle(), onNewSession);
    return context;
}

bool isIpAddress(const std::string& host)
{
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

ssl::context& tlsClientContext()
{
    static ssl::context context = makeClientContext();
    return context;
}

void tlsExpectServer(TlsStream& session, const std::string& host)
{
    SSL* handle = session.native_handle();
    if (isIpAddress(host))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
    else
    {
        // Names only: the server-name extension never carries an address.
        SSL_set_tlsext_host_name(handle, host.c_str());
        SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(handle, host.c_str());
    }
}

void tlsResumeSession(TlsStream& session, const std::string& key)
{
    SSL* handle = session.native_handle();
    SSL_set_ex_data(handle, keyIndex(), const_cast<std::string*>(&key));
    std::lock_guard<std::mutex> lock(s_sessionMutex);
    const auto found = sessions().find(key);
    if (found != sessions().end())
        SSL_set_session(handle, found->second);
}

void tlsForgetSession(const std::string& key)
{
    std::lock_guard<std::mutex> lock(s_sessionMutex);
    const auto found = sessions().find(key);
    if (found == sessions().end())
        return;
    SSL_SESSION_free(found->second);
    sessions().erase(found);
}

TlsFailure tlsFailureOf(TlsStream& session, const boost::system::error_code& error, std::string& reason)
{
    const long verified = SSL_get_verify_result(session.native_handle());
    if (verified != X509_V_OK)
    {
        reason = X509_verify_cert_error_string(verified);
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return TlsFailure::NameMismatch;
        if (verified == X509_V_ERR_CERT_HAS_EXPIRED || verified == X509_V_ERR_CERT_NOT_YET_VALID)
            return TlsFailure::Expired;
        return TlsFailure::Untrusted;
    }
    reason = error.message();
    return TlsFailure::Handshake;
}
