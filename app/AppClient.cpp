#include "app/AppClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio.hpp>

#include "app/AppServer.h"
#include "desktop/SingleInstance.h"
#include "diag/ReportError.h"
#include "storage/FileUtils.h"

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

namespace {

// Connecting and sending the topic take moments on one machine.
const int kConnectMs = 2000;
// The pause before a new try after a command was not taken.
const int kRetryPauseMs = 200;

}  // namespace

struct AppClient::Impl
{
    // Runs one asynchronous step to its end or its deadline; a step past its
    // deadline is cancelled by closing the socket, and the channel is then unusable.
    template <class Step>
    bool run(Step step, int timeoutMs)
    {
        bool done = false;
        boost::system::error_code result;
        io.restart();
        step([&](const boost::system::error_code& error) {
            done = true;
            result = error;
        });
        io.run_for(std::chrono::milliseconds(timeoutMs));
        if (!done)
        {
            boost::system::error_code ignored;
            socket.close(ignored);
            io.restart();
            io.run();  // the cancelled step completes
            return false;
        }
        return !result;
    }

    bool send(const std::string& text, int timeoutMs)
    {
        const std::string frame = HandOverReader::frame(text);
        return run(
            [&](auto finish) {
                asio::async_write(socket, asio::buffer(frame),
                                  [finish](const boost::system::error_code& error, size_t) { finish(error); });
            },
            timeoutMs);
    }

    asio::io_context io;
    Local::socket socket{io};
};

AppClient::AppClient() : m_impl(new Impl) {}

AppClient::~AppClient()
{
    Disconnect();
}

bool AppClient::Connect(const wxString& host, const wxString& service, const wxString& topic)
{
    Disconnect();
    std::string path, topicText;
    conv(path, service);
    conv(topicText, topic);
    if (host != "localhost" || path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path) ||
        topicText.size() > kMaxHandOverText)
        return false;
    const Local::endpoint endpoint(path);
    const bool connected =
        m_impl->run([&](auto finish) { m_impl->socket.async_connect(endpoint, finish); }, kConnectMs);
    // Only a server of this user is handed anything.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!connected || getsockopt(m_impl->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != geteuid() || !m_impl->send(topicText, kConnectMs))
    {
        Disconnect();
        return false;
    }
    return true;
}

bool AppClient::Execute(const wxString& command, int timeoutMs)
{
    std::string text;
    conv(text, command);
    if (!connected() || text.size() > kMaxHandOverText || !HandOverReader::validText(text) ||
        !m_impl->send(text, timeoutMs))
        return false;
    unsigned char answer = 0;
    const bool answered = m_impl->run(
        [&](auto finish) {
            asio::async_read(m_impl->socket, asio::buffer(&answer, 1),
                             [finish](const boost::system::error_code& error, size_t) { finish(error); });
        },
        timeoutMs);
    return answered && answer == kHandOverAck;
}

void AppClient::Disconnect()
{
    boost::system::error_code ignored;
    m_impl->socket.close(ignored);
}

bool AppClient::connected() const
{
    return m_impl->socket.is_open();
}

AppClient::Delivery AppClient::deliver(const wxString& service, const std::vector<wxString>& commands, int budgetMs,
                                       std::vector<wxString>* undelivered)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    const auto remainingMs = [deadline] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    AppClient client;
    if (commands.empty())
    {
        if (!client.Connect("localhost", service, IPC_TOPIC))
            return Delivery::NoInstance;
        LOG_DEBUG("Retrieve client connection");
        LOG_DEBUG("Disconnect from server");
        return Delivery::Delivered;
    }
    size_t next = 0;
    while (next < commands.size())
    {
        // Nobody listens (any more): the instance is gone or was never there, and
        // this launch may become it, with all its commands (those already taken
        // come back as duplicates, which an order's intake merges).
        if (!client.connected())
        {
            if (!client.Connect("localhost", service, IPC_TOPIC))
                return Delivery::NoInstance;
            LOG_DEBUG("Retrieve client connection");
        }
        LOG_DEBUG(commands[next].empty() ? "Send focus message to server" : "Send VLO order to server");
        // A busy instance answers late, not never: the whole remaining time is the deadline.
        if (client.Execute(commands[next], std::max(1, remainingMs())))
        {
            ++next;
            continue;
        }
        client.Disconnect();
        if (remainingMs() == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kRetryPauseMs, remainingMs())));
    }
    LOG_DEBUG("Disconnect from server");
    client.Disconnect();
    if (next == commands.size())
        return Delivery::Delivered;
    if (undelivered)
        undelivered->assign(commands.begin() + static_cast<std::ptrdiff_t>(next), commands.end());
    return Delivery::Failed;
}
