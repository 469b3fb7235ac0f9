#include "app/AppServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>

#include <boost/asio.hpp>

#include "desktop/SingleInstance.h"
#include "storage/FileUtils.h"

wxDEFINE_EVENT(EVENT_HAND_OVER, wxThreadEvent);

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

namespace {

// Connections served at once. Each holds at most one frame (kMaxHandOverText)
// and one command in the GUI thread's queue, so memory stays bounded; past this
// number new peers wait in the socket's backlog (a burst of launches from a file
// manager) and are accepted as served ones end.
const size_t kMaxConnections = 128;

uint32_t readLength(const std::string& header)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(header[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(header[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(header[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(header[3]));
}

}  // namespace

bool HandOverReader::feed(const char* data, size_t size)
{
    size_t at = 0;
    while (!m_broken && at < size)
    {
        if (m_partial.size() < 4)
        {
            const size_t take = std::min(4 - m_partial.size(), size - at);
            m_partial.append(data + at, take);
            at += take;
            if (m_partial.size() == 4 && readLength(m_partial) > kMaxHandOverText)
                m_broken = true;
        }
        else
        {
            const size_t wanted = 4 + readLength(m_partial) - m_partial.size();
            const size_t take = std::min(wanted, size - at);
            m_partial.append(data + at, take);
            at += take;
        }
        if (!m_broken && m_partial.size() >= 4 && m_partial.size() == 4 + readLength(m_partial))
        {
            std::string text = m_partial.substr(4);
            m_partial.clear();
            if (!validText(text))
                m_broken = true;
            else
                m_ready.push_back(std::move(text));
        }
    }
    if (m_broken)
    {
        m_partial.clear();
        m_ready.clear();
    }
    return !m_broken;
}

bool HandOverReader::next(std::string& text)
{
    if (m_ready.empty())
        return false;
    text = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

std::string HandOverReader::frame(const std::string& text)
{
    const uint32_t n = static_cast<uint32_t>(text.size());
    std::string out;
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + text;
}

bool HandOverReader::validText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t length;
        uint32_t code, minimum;
        if ((c & 0xE0) == 0xC0)
            length = 2, code = c & 0x1F, minimum = 0x80;
        else if ((c & 0xF0) == 0xE0)
            length = 3, code = c & 0x0F, minimum = 0x800;
        else if ((c & 0xF8) == 0xF0)
            length = 4, code = c & 0x07, minimum = 0x10000;
        else
            return false;
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

namespace {

class Session;

}  // namespace

struct AppServer::Impl : std::enable_shared_from_this<AppServer::Impl>
{
    explicit Impl(wxEvtHandler& target) : handler(target) {}

    void accept();
    // A connection ended: accepting goes on if the limit had stopped it.
    void ended();
    void closeAll();

    wxEvtHandler& handler;
    asio::io_context io;
    Local::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    std::thread thread;
    std::string path;
    ino_t inode = 0;
    // Touched on the server's thread only.
    std::set<std::shared_ptr<Session>> sessions;
    bool accepting = false;
};

namespace {

// One peer's connection, driven on the server's thread.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(AppServer::Impl& server, Local::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(server.io)
    {}

    void start()
    {
        if (!sameUser())
        {
            close();
            return;
        }
        armDeadline();
        readNext();
    }

    void close()
    {
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_timer.cancel();
        if (m_server.sessions.erase(shared_from_this()) != 0)
            m_server.ended();
    }

private:
    bool sameUser()
    {
        ucred peer{};
        socklen_t size = sizeof peer;
        return getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
               size == sizeof peer && peer.uid == geteuid();
    }

    // Each frame must be complete within its own deadline, counted from the
    // moment it is awaited: a peer that drips or stays silent is dropped.
    void armDeadline()
    {
        const unsigned generation = ++m_generation;
        m_timer.expires_after(std::chrono::milliseconds(kHandOverFrameMs));
        m_timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
            if (!error && generation == self->m_generation && self->m_socket.is_open())
                self->close();
        });
    }

    void readNext()
    {
        std::string text;
        if (m_reader.next(text))
        {
            take(text);
            return;
        }
        m_socket.async_read_some(asio::buffer(m_buffer),
                                 [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
                                     if (error || !self->m_reader.feed(self->m_buffer.data(), n))
                                     {
                                         self->close();
                                         return;
                                     }
                                     self->readNext();
                                 });
    }

    void take(const std::string& text)
    {
        if (!m_topicSeen)
        {
            if (text != IPC_TOPIC)
            {
                close();
                return;
            }
            m_topicSeen = true;
            armDeadline();
            readNext();
            return;
        }
        // No deadline while the GUI thread holds the command; the next frame is read
        // once it has taken it.
        ++m_generation;
        m_timer.cancel();
        std::weak_ptr<Session> weak = shared_from_this();
        std::shared_ptr<AppServer::Impl> server = m_server.shared_from_this();
        std::function<void()> taken = [server, weak] {
            asio::post(server->io, [weak] {
                if (std::shared_ptr<Session> self = weak.lock())
                    self->acknowledge();
            });
        };
        wxThreadEvent* event = new wxThreadEvent(EVENT_HAND_OVER);
        event->SetString(wxString::FromUTF8(text.data(), text.size()));
        event->SetPayload(taken);
        wxQueueEvent(&m_server.handler, event);
    }

    void acknowledge()
    {
        if (!m_socket.is_open())
            return;
        armDeadline();
        asio::async_write(m_socket, asio::buffer(&kHandOverAck, 1),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                              if (error)
                                  self->close();
                              else
                                  self->readNext();
                          });
    }

    AppServer::Impl& m_server;
    Local::socket m_socket;
    asio::steady_timer m_timer;
    unsigned m_generation = 0;
    HandOverReader m_reader;
    bool m_topicSeen = false;
    std::array<char, 4096> m_buffer{};
};

}  // namespace

void AppServer::Impl::accept()
{
    accepting = true;
    // The handler holds no reference to the server: the server owns the context
    // that holds the handler.
    acceptor.async_accept([self = this](const boost::system::error_code& error, Local::socket socket) {
        self->accepting = false;
        if (error == asio::error::operation_aborted || !self->acceptor.is_open())
            return;
        if (error)
        {
            // Out of descriptors or memory for a moment: try again shortly, without spinning.
            self->accepting = true;
            self->acceptPause.expires_after(std::chrono::milliseconds(100));
            self->acceptPause.async_wait([self](const boost::system::error_code& waited) {
                self->accepting = false;
                if (!waited && self->acceptor.is_open())
                    self->ended();
            });
            return;
        }
        auto session = std::make_shared<Session>(*self, std::move(socket));
        self->sessions.insert(session);
        session->start();
        // Peers past the limit wait in the backlog, connected, until a session ends.
        if (!self->accepting && self->sessions.size() < kMaxConnections)
            self->accept();
    });
}

void AppServer::Impl::ended()
{
    if (!accepting && acceptor.is_open() && sessions.size() < kMaxConnections)
        accept();
}

void AppServer::Impl::closeAll()
{
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    const std::set<std::shared_ptr<Session>> open = sessions;
    for (const std::shared_ptr<Session>& session : open)
        session->close();
}

AppServer::AppServer(wxEvtHandler& handler) : m_impl(std::make_shared<Impl>(handler)) {}

AppServer::~AppServer()
{
    Disconnect();
}

bool AppServer::Create(const wxString& service)
{
    if (m_impl->thread.joinable())
        return false;
    std::string path;
    conv(path, service);
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path))
        return false;
    // Only a socket left by an earlier run is replaced; this process holds the
    // instance lock, so no live server owns it.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0)
    {
        if (!S_ISSOCK(info.st_mode) || unlink(path.c_str()) != 0)
            return false;
    }
    boost::system::error_code error;
    Local::acceptor& acceptor = m_impl->acceptor;
    acceptor.open(Local(), error);
    if (!error)
        acceptor.bind(Local::endpoint(path), error);
    if (!error)
    {
        // Read and write for this user only; the peer check covers the moment before.
        if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &info) != 0)
            error = asio::error::access_denied;
        else
            m_impl->inode = info.st_ino;
    }
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
    {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    m_impl->path = path;
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
    return true;
}

void AppServer::Disconnect()
{
    if (!m_impl->thread.joinable())
        return;
    std::shared_ptr<Impl> impl = m_impl;
    asio::post(impl->io, [impl] {
        impl->closeAll();
        impl->io.stop();
    });
    impl->thread.join();
    // The file goes only while it is still the socket this server made.
    struct stat info;
    if (lstat(impl->path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == impl->inode)
        unlink(impl->path.c_str());
}
