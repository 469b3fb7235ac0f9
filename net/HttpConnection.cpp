#include "net/HttpConnection.h"

#include <cerrno>
#include <vector>

#include <sys/socket.h>

#include <openssl/ssl.h>

#include "storage/Clock.h"

namespace {

int64_t nowMs()
{
    return engineClock()->steadyMs();
}

bool expired(const HttpConnection& connection, int64_t now)
{
    return now - connection.idleSinceMs >= std::chrono::milliseconds(HttpConnectionPool::kIdleLimit).count();
}

// Open, and nothing waiting on it: no end of stream, no reset, no byte the
// client did not ask for (a TLS alert included).
bool stillUsable(HttpConnection& connection)
{
    if (!connection.socket.is_open())
        return false;
    char byte;
    const ssize_t n = ::recv(connection.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

HttpConnection::~HttpConnection()
{
    // Closed without the TLS closing message, OpenSSL would take the session for a
    // broken one and never offer it again: it was a sound session.
    if (tls)
        SSL_set_shutdown(tls->native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    tls.reset();
    boost::system::error_code ignored;
    socket.close(ignored);
}

HttpConnectionPool& HttpConnectionPool::shared()
{
    // Never destroyed: connections may still be given back while the process ends.
    static HttpConnectionPool* pool = new HttpConnectionPool;
    return *pool;
}

std::unique_ptr<HttpConnection> HttpConnectionPool::take(const std::string& key)
{
    std::vector<std::unique_ptr<HttpConnection>> dropped;
    std::unique_ptr<HttpConnection> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = nowMs();
        // The most recent first: the one least likely to have been closed by the server.
        for (auto it = m_idle.end(); it != m_idle.begin() && !found;)
        {
            --it;
            if ((*it)->key != key)
                continue;
            std::unique_ptr<HttpConnection> candidate = std::move(*it);
            it = m_idle.erase(it);
            if (!expired(*candidate, now) && stillUsable(*candidate))
                found = std::move(candidate);
            else
                dropped.push_back(std::move(candidate));
        }
    }
    // Closed outside the lock.
    dropped.clear();
    return found;
}

void HttpConnectionPool::put(std::unique_ptr<HttpConnection> connection)
{
    if (!connection)
        return;
    std::vector<std::unique_ptr<HttpConnection>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t now = nowMs();
        connection->idleSinceMs = now;
        for (auto it = m_idle.begin(); it != m_idle.end();)
        {
            if (expired(**it, now))
            {
                dropped.push_back(std::move(*it));
                it = m_idle.erase(it);
            }
            else
                ++it;
        }
        std::size_t sameServer = 0;
        for (const auto& idle : m_idle)
            sameServer += idle->key == connection->key ? 1 : 0;
        // Over a bound, the oldest of that server (or of all) goes.
        for (auto it = m_idle.begin(); sameServer >= kIdlePerServer && it != m_idle.end();)
        {
            if ((*it)->key == connection->key)
            {
                dropped.push_back(std::move(*it));
                it = m_idle.erase(it);
                --sameServer;
            }
            else
                ++it;
        }
        while (m_idle.size() >= kIdleInAll)
        {
            dropped.push_back(std::move(m_idle.front()));
            m_idle.pop_front();
        }
        m_idle.push_back(std::move(connection));
    }
    dropped.clear();
}

void HttpConnectionPool::clear()
{
    std::deque<std::unique_ptr<HttpConnection>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_idle);
    }
}

std::size_t HttpConnectionPool::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}
