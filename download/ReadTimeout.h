#pragma once

#include <string>

#include <boost/asio.hpp>
#include <boost/optional.hpp>

// A read on a connected socket raced against a deadline on the socket's own I/O
// context. With a delimiter: read until the buffer holds it. Without: read at
// least minBytes (or until the peer closes). False with the error set on failure;
// a time-out gives ECANCELED (system category). Bytes read stay in the buffer.
// The buffer's max_size bounds every read. step is overwritten with markers of
// the read's own progress (901 timer armed, 902 read started, 903 timed out,
// 904 failed, 905 done).
bool read_timeout(boost::asio::ip::tcp::socket& socket, boost::asio::streambuf& buffer, int minBytes,
                  const std::string& delimiter, boost::system::error_code& error, int& step);

void read_timeout_set_result(boost::optional<boost::system::error_code>* result, boost::system::error_code code);

// The read deadline in seconds (25).
constexpr int kReadTimeoutSeconds = 25;

// True when the error is the time-out of read_timeout.
bool isReadTimeout(const boost::system::error_code& error);

namespace test_hooks {
// Shortens the read deadline for the test suite; 0 restores the 25 s.
void setReadTimeoutMilliseconds(long milliseconds);
}
