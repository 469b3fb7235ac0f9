#include "net/ReadTimeout.h"

#include "net/HttpCancel.h"
#include "storage/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>

namespace {

// Largest single receive. A read takes what the socket holds, up to the room left
// in the buffer: with the buffers of the worker and of the fetch one receive can fill them.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// Reads until at least minBytes were added, the buffer is full, or an error
// (end of file included) ends it. Completes through setResult on the socket's
// executor; the object must outlive the run loop that drives it.
class ReadAtLeast
{
public:
    ReadAtLeast(const HttpStream& stream, boost::asio::streambuf& buffer, std::size_t minBytes, std::size_t transferred,
                boost::optional<boost::system::error_code>* result)
        : m_stream(stream), m_buffer(buffer), m_minBytes(minBytes), m_transferred(transferred), m_result(result)
    {}

    void next()
    {
        const std::size_t room = m_buffer.max_size() - m_buffer.size();
        if (m_transferred >= m_minBytes || room == 0)
        {
            boost::optional<boost::system::error_code>* result = m_result;
            boost::asio::post(m_stream.socket.get_executor(),
                              [result]() { read_timeout_set_result(result, boost::system::error_code()); });
            return;
        }
        m_reading = true;
        auto done = [this](const boost::system::error_code& error, std::size_t bytes) {
            m_reading = false;
            m_buffer.commit(bytes);
            m_transferred += bytes;
            if (error)
                read_timeout_set_result(m_result, error);
            else
                next();
        };
        const auto space = m_buffer.prepare(std::min(kReadPieceBytes, room));
        if (m_stream.tls)
            m_stream.tls->async_read_some(space, done);
        else
            m_stream.socket.async_read_some(space, done);
    }

    std::size_t transferred() const { return m_transferred; }
    bool reading() const { return m_reading; }

private:
    HttpStream m_stream;
    boost::asio::streambuf& m_buffer;
    std::size_t m_minBytes;
    std::size_t m_transferred;
    bool m_reading = false;
    boost::optional<boost::system::error_code>* m_result;
};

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

namespace {

// The TLS form of readWaiting: records already received are decrypted without
// waiting (the socket is switched to non-blocking mode; the waits of
// read_timeout do not depend on it).
bool readWaitingTls(TlsStream& tls, boost::asio::streambuf& buffer, std::size_t& transferred, std::size_t minBytes,
                    boost::system::error_code& error)
{
    if (!tls.next_layer().non_blocking())
    {
        tls.next_layer().non_blocking(true, error);
        if (error)
            return false;
    }
    for (;;)
    {
        const std::size_t room = buffer.max_size() - buffer.size();
        if (transferred >= minBytes || room == 0)
            return true;
        boost::system::error_code readError;
        const std::size_t n = tls.read_some(buffer.prepare(std::min(kReadPieceBytes, room)), readError);
        buffer.commit(n);
        transferred += n;
        if (readError == boost::asio::error::would_block)
            return false;
        if (readError)
        {
            error = readError;
            return false;
        }
    }
}

}  // namespace

bool readWaiting(const HttpStream& stream, boost::asio::streambuf& buffer, std::size_t& transferred,
                 std::size_t minBytes, boost::system::error_code& error)
{
    if (stream.tls)
        return readWaitingTls(*stream.tls, buffer, transferred, minBytes, error);
    boost::asio::ip::tcp::socket& socket = stream.socket;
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

std::chrono::milliseconds readDeadline()
{
    return engineClock()->realDuration(std::chrono::seconds(kReadTimeoutSeconds));
}

void read_timeout_set_result(boost::optional<boost::system::error_code>* result, boost::system::error_code code)
{
    if (!*result)
        result->reset(code);
}

bool read_timeout(const HttpStream& stream, boost::asio::streambuf& buffer, int minBytes, const std::string& delimiter,
                  boost::system::error_code& error, int& step, const HttpCancel* cancel,
                  std::chrono::milliseconds partialAfter, const ReadIdle* idle)
{
    if (cancel && cancel->cancelled())
    {
        error = boost::asio::error::operation_aborted;
        step = STEP_READ_FAILED;
        return false;
    }
    const std::size_t minimum = static_cast<std::size_t>(std::max(minBytes, 0));
    std::size_t transferred = 0;
    boost::asio::ip::tcp::socket& socket = stream.socket;
    if (delimiter.empty() && socket.is_open())
    {
        boost::system::error_code readError;
        if (readWaiting(stream, buffer, transferred, minimum, readError))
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
    HttpCancel::Attach attach(cancel, io);

    boost::optional<boost::system::error_code> timerResult;
    boost::optional<boost::system::error_code> partialResult;
    boost::optional<boost::system::error_code> readResult;

    boost::asio::steady_timer timer(io);
    timer.expires_after(readDeadline());
    timer.async_wait(
        [&timerResult](const boost::system::error_code& code) { read_timeout_set_result(&timerResult, code); });
    boost::asio::steady_timer partialTimer(io);
    const bool partialAllowed = delimiter.empty() && partialAfter.count() > 0;
    auto armPartial = [&] {
        partialResult.reset();
        partialTimer.expires_after(partialAfter);
        partialTimer.async_wait(
            [&partialResult](const boost::system::error_code& code) { read_timeout_set_result(&partialResult, code); });
    };
    if (partialAllowed)
        armPartial();
    // The idle callback was asked about the partial period that has just passed.
    bool idleAsked = false;
    step = STEP_TIMER_ARMED;

    ReadAtLeast reader(stream, buffer, minimum, transferred, &readResult);
    if (!delimiter.empty())
    {
        auto done = [&readResult](const boost::system::error_code& code, std::size_t) {
            read_timeout_set_result(&readResult, code);
        };
        if (stream.tls)
            boost::asio::async_read_until(*stream.tls, buffer, delimiter, done);
        else
            boost::asio::async_read_until(socket, buffer, delimiter, done);
    }
    else
        reader.next();
    step = STEP_READ_STARTED;

    // Handlers refer to this frame: the loop always runs until none is left, and a
    // failed cancel is thrown only afterwards. The read is ended at most once, by
    // the first of: the deadline, a cancel request, enough time with some bytes.
    enum class Ended
    {
        No,
        TimedOut,
        Cancelled,
        Partial
    } ended = Ended::No;
    boost::system::error_code cancelError;
    // A request made before this thread's context was attached woke nothing: look now.
    if (cancel && cancel->cancelled())
    {
        ended = Ended::Cancelled;
        socket.cancel(cancelError);
    }
    io.restart();
    while (io.run_one())
    {
        if (readResult)
        {
            timer.cancel();
            partialTimer.cancel();
            continue;
        }
        if (ended != Ended::No)
            continue;
        if (cancel && cancel->cancelled())
            ended = Ended::Cancelled;
        else if (timerResult)
        {
            ended = Ended::TimedOut;
            step = STEP_TIMED_OUT;
        }
        else if (partialResult && !*partialResult)
        {
            if (reader.transferred() > 0)
                ended = Ended::Partial;
            else if (idle && !idleAsked)
            {
                // Silence since the read began: the caller may report what it has.
                idleAsked = true;
                if ((*idle)())
                {
                    idleAsked = false;
                    armPartial();
                }
            }
        }
        if (ended != Ended::No)
            socket.cancel(cancelError);
    }
    timer.cancel();
    partialTimer.cancel();
    if (cancelError)
        throw boost::system::system_error(cancelError, "read_timeout cancel");

    if (readResult && *readResult && !(ended == Ended::Partial && *readResult == boost::asio::error::operation_aborted))
    {
        if (ended == Ended::Cancelled)
            error = boost::asio::error::operation_aborted;
        else if (ended == Ended::TimedOut)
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
