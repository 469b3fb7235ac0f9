#include "download/ReadTimeout.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>

namespace {

std::atomic<long> g_timeoutMilliseconds{0};

std::chrono::milliseconds readDeadline()
{
    const long shortened = g_timeoutMilliseconds.load();
    if (shortened > 0)
        return std::chrono::milliseconds(shortened);
    return std::chrono::seconds(kReadTimeoutSeconds);
}

// Largest single receive. A read takes what the socket holds, up to the room left
// in the buffer: with the buffers of the worker and of the fetch one receive can fill them.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// Reads until at least minBytes were added, the buffer is full, or an error
// (end of file included) ends it. Completes through setResult on the socket's
// executor; the object must outlive the run loop that drives it.
class ReadAtLeast
{
public:
    ReadAtLeast(boost::asio::ip::tcp::socket& socket, boost::asio::streambuf& buffer, std::size_t minBytes,
                std::size_t transferred, boost::optional<boost::system::error_code>* result)
        : m_socket(socket), m_buffer(buffer), m_minBytes(minBytes), m_transferred(transferred), m_result(result)
    {
    }

    void next()
    {
        const std::size_t room = m_buffer.max_size() - m_buffer.size();
        if (m_transferred >= m_minBytes || room == 0)
        {
            boost::optional<boost::system::error_code>* result = m_result;
            boost::asio::post(m_socket.get_executor(),
                              [result]() { read_timeout_set_result(result, boost::system::error_code()); });
            return;
        }
        m_socket.async_read_some(m_buffer.prepare(std::min(kReadPieceBytes, room)),
                                 [this](const boost::system::error_code& error, std::size_t bytes) {
                                     m_buffer.commit(bytes);
                                     m_transferred += bytes;
                                     if (error)
                                         read_timeout_set_result(m_result, error);
                                     else
                                         next();
                                 });
    }

private:
    boost::asio::ip::tcp::socket& m_socket;
    boost::asio::streambuf& m_buffer;
    std::size_t m_minBytes;
    std::size_t m_transferred;
    boost::optional<boost::system::error_code>* m_result;
};

// Takes what the socket already holds, without waiting, until minBytes were
// added or the buffer is full. Spares the timer and the run loop when the data is
// there, which is most of the time during a transfer. False when nothing more can
// be taken now; error is set when the read ended (end of file included).
bool readWaiting(boost::asio::ip::tcp::socket& socket, boost::asio::streambuf& buffer, std::size_t& transferred,
                 std::size_t minBytes, boost::system::error_code& error)
{
    for (;;)
    {
        const std::size_t room = buffer.max_size() - buffer.size();
        if (transferred >= minBytes || room == 0)
            return true;
        const auto space = buffer.prepare(std::min(kReadPieceBytes, room));
        const ssize_t n = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0)
        {
            buffer.commit(static_cast<std::size_t>(n));
            transferred += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            error = boost::asio::error::eof;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            error = boost::system::error_code(errno, boost::system::system_category());
        return false;
    }
}

// Progress markers written into the caller's step marker.
enum ReadStep
{
    STEP_TIMER_ARMED = 901,
    STEP_READ_STARTED = 902,
    STEP_TIMED_OUT = 903,
    STEP_READ_FAILED = 904,
    STEP_READ_DONE = 905,
};

}  // namespace

void read_timeout_set_result(boost::optional<boost::system::error_code>* result, boost::system::error_code code)
{
    if (!*result)
        result->reset(code);
}

bool read_timeout(boost::asio::ip::tcp::socket& socket, boost::asio::streambuf& buffer, int minBytes,
                  const std::string& delimiter, boost::system::error_code& error, int& step)
{
    const std::size_t minimum = static_cast<std::size_t>(std::max(minBytes, 0));
    std::size_t transferred = 0;
    if (delimiter.empty() && socket.is_open())
    {
        boost::system::error_code readError;
        if (readWaiting(socket, buffer, transferred, minimum, readError))
        {
            step = STEP_READ_DONE;
            return true;
        }
        if (readError)
        {
            error = readError;
            step = STEP_READ_FAILED;
            return false;
        }
    }

    // The socket is built on an io_context owned by the calling thread.
    auto& io = static_cast<boost::asio::io_context&>(socket.get_executor().context());

    boost::optional<boost::system::error_code> timerResult;
    boost::optional<boost::system::error_code> readResult;

    boost::asio::steady_timer timer(io);
    timer.expires_after(readDeadline());
    timer.async_wait([&timerResult](const boost::system::error_code& code) {
        read_timeout_set_result(&timerResult, code);
    });
    step = STEP_TIMER_ARMED;

    ReadAtLeast reader(socket, buffer, minimum, transferred, &readResult);
    if (!delimiter.empty())
        boost::asio::async_read_until(socket, buffer, delimiter,
                                      [&readResult](const boost::system::error_code& code, std::size_t) {
                                          read_timeout_set_result(&readResult, code);
                                      });
    else
        reader.next();
    step = STEP_READ_STARTED;

    // Handlers refer to this frame: the loop always runs until none is left, and a
    // failed cancel is thrown only afterwards.
    bool timedOut = false;
    boost::system::error_code cancelError;
    io.restart();
    while (io.run_one())
    {
        if (readResult)
        {
            timer.cancel();
        }
        else if (timerResult && !timedOut)
        {
            timedOut = true;
            step = STEP_TIMED_OUT;
            socket.cancel(cancelError);
        }
    }
    timer.cancel();
    if (cancelError)
        throw boost::system::system_error(cancelError, "read_timeout cancel");

    if (readResult && *readResult)
    {
        if (timedOut)
            error = boost::system::error_code(ECANCELED, boost::system::system_category());
        else
            error = *readResult;
        step = STEP_READ_FAILED;
        return false;
    }
    step = STEP_READ_DONE;
    return true;
}

bool isReadTimeout(const boost::system::error_code& error)
{
    return error == boost::system::error_code(ECANCELED, boost::system::system_category());
}

namespace test_hooks {
void setReadTimeoutMilliseconds(long milliseconds)
{
    g_timeoutMilliseconds.store(milliseconds > 0 ? milliseconds : 0);
}
}  // namespace test_hooks
