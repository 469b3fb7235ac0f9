#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/Tls.h"

// One connection to a server (or to the proxy, or through its tunnel), with the
// I/O context its operations run on: a connection moves between threads with its
// context, one thread at a time.
struct HttpConnection
{
    HttpConnection() : socket(io) {}
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
    // Scheme, host and port asked, and the proxy's: which requests the connection can carry.
    // Declared before the TLS session, which refers to it for the session it resumes.
    std::string key;
    std::unique_ptr<TlsStream> tls;  // over socket
    // When it was put back (the engine's monotonic clock, milliseconds).
    int64_t idleSinceMs = 0;
};

// Idle connections kept for the next request to the same server, shared by every
// thread of the program. A connection is given back only after an answer read
// exactly to its end from a server that keeps it open; it is taken again only
// while it is younger than kIdleLimit and still open (a server that closed it,
// or sent anything unasked, makes it useless).
class HttpConnectionPool
{
public:
    static constexpr std::chrono::seconds kIdleLimit{30};
    static constexpr std::size_t kIdlePerServer = 4;
    static constexpr std::size_t kIdleInAll = 32;

    static HttpConnectionPool& shared();

    // An idle connection for key, or null.
    std::unique_ptr<HttpConnection> take(const std::string& key);
    void put(std::unique_ptr<HttpConnection> connection);
    // Closes every idle connection.
    void clear();
    std::size_t idleCount() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<HttpConnection>> m_idle;  // oldest first
};
