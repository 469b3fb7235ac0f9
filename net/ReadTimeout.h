#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio.hpp>
#include <boost/optional.hpp>

#include "net/Tls.h"

class HttpCancel;

// The byte stream of an exchange: the socket, or the TLS session over it. Every
// wait ends by cancelling the socket's operations, which ends a TLS read too.
struct HttpStream
{
    HttpStream(boost::asio::ip::tcp::socket& socket, TlsStream* tls = nullptr) : socket(socket), tls(tls) {}
    boost::asio::ip::tcp::socket& socket;
    TlsStream* tls;
};

// A read on a connected socket raced against a deadline on the socket's own I/O
// context. With a delimiter: read until the buffer holds it. Without: read at
// least minBytes (or until the peer closes). False with the error set on failure;
// a time-out gives ECANCELED (system category). Bytes read stay in the buffer.
// The buffer's max_size bounds every read. step is overwritten with markers of
// the read's own progress (901 timer armed, 902 read started, 903 timed out,
// 904 failed, 905 done).
// A cancel request (another thread) ends the read at once with operation_aborted
// (the same value as a time-out: callers ask the HttpCancel which one it was).
// With partialAfter > 0, a read without delimiter that received some bytes but
// fewer than minBytes completes successfully once that time has passed (a slow
// server's bytes are handed over regularly). With it, `idle` (when given) is
// called each time that much time passed without a single byte; it returns true
// to be called again after the same time. Reads that get bytes never call it.
using ReadIdle = std::function<bool()>;
bool read_timeout(const HttpStream& stream, boost::asio::streambuf& buffer, int minBytes, const std::string& delimiter,
                  boost::system::error_code& error, int& step, const HttpCancel* cancel = nullptr,
                  std::chrono::milliseconds partialAfter = std::chrono::milliseconds(0),
                  const ReadIdle* idle = nullptr);

void read_timeout_set_result(boost::optional<boost::system::error_code>* result, boost::system::error_code code);

// The read deadline in seconds (25).
constexpr int kReadTimeoutSeconds = 25;

// True when the error is the time-out of read_timeout.
bool isReadTimeout(const boost::system::error_code& error);

// The deadline of one read, connection or name resolution: 25 s on the engine's
// clock (storage/Clock.h), in real time.
std::chrono::milliseconds readDeadline();

// Takes what the socket already holds, without waiting, until minBytes were
// added or the buffer is full. False when nothing more can be taken now; error
// is set when the stream ended (end of file included).
bool readWaiting(const HttpStream& stream, boost::asio::streambuf& buffer, std::size_t& transferred,
                 std::size_t minBytes, boost::system::error_code& error);
