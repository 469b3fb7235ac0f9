#pragma once

#include <atomic>
#include <mutex>

#include <boost/asio/io_context.hpp>

// Lets another thread end a network exchange at once, whatever it waits for
// (name resolution, connection, head or body). The exchange's thread attaches
// its I/O context while it waits; cancel() marks the request and wakes it.
class HttpCancel
{
public:
    HttpCancel() = default;
    HttpCancel(const HttpCancel&) = delete;
    HttpCancel& operator=(const HttpCancel&) = delete;

    // Any thread; stays set.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

    // While it lives, cancel() wakes the waits run on io.
    class Attach
    {
    public:
        Attach(const HttpCancel* cancel, boost::asio::io_context& io);
        ~Attach();
        Attach(const Attach&) = delete;
        Attach& operator=(const Attach&) = delete;

    private:
        HttpCancel* m_cancel;
    };

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    boost::asio::io_context* m_io = nullptr;
};
