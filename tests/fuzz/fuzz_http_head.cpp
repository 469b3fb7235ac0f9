// HTTP answers as the whole-resource fetch reads them: a loopback peer answers
// each request with the input bytes and closes. The target only hands bytes to
// httpGet, so it follows the fetch wherever its head reading lives.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <wx/uri.h>

#include "FuzzSupport.h"
#include "diag/HttpGet.h"

namespace {
using boost::asio::ip::tcp;

// Answers every connection with the current answer, then closes it.
class Peer
{
public:
    Peer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        m_thread = std::thread([this] { serve(); });
    }

    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    void setAnswer(std::string answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }

private:
    void serve()
    {
        for (;;)
        {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec)
                continue;
            boost::asio::streambuf request(64 * 1024);
            boost::asio::read_until(socket, request, "\r\n\r\n", ec);
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                answer = m_answer;
            }
            boost::asio::write(socket, boost::asio::buffer(answer), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
        }
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::mutex m_mutex;
    std::string m_answer;
    std::thread m_thread;
};

Peer* g_peer = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    g_peer = new Peer();  // lives as long as the process
    fuzz::recordThreads();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_peer->setAnswer(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream body;
    int status = 0;
    const wxURI uri(wxString::Format("http://127.0.0.1:%u/fuzz", static_cast<unsigned>(g_peer->port())));
    const bool fetched = httpGet(body, uri, false, nullptr, &status);
    // A fetch that succeeds had a 2xx answer, and its body is part of the input.
    if (fetched && (status < 200 || status > 299 || body.str().size() > size))
        __builtin_trap();
    fuzz::settle();
    return 0;
}
