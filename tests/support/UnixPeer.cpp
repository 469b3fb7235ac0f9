#include "support/UnixPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

UnixPeer::UnixPeer(const std::string& path)
{
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

UnixPeer::~UnixPeer()
{
    close(m_fd);
}

bool UnixPeer::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n =
            ::send(m_fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 20), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int UnixPeer::answer(int timeoutMs)
{
    pollfd wanted{m_fd, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&wanted, 1, timeoutMs) != 1 || ::recv(m_fd, &byte, 1, 0) != 1)
        return -1;
    return byte;
}

bool UnixPeer::closedWithin(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[256];
    while (Clock::now() < end)
    {
        pollfd wanted{m_fd, POLLIN, 0};
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(&wanted, 1, std::max(left, 1)) <= 0)
            continue;
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

std::string handOverFrame(const std::string& text, uint32_t announced)
{
    return std::string{static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
                       static_cast<char>(announced >> 8), static_cast<char>(announced)} +
           text;
}

std::string handOverFrame(const std::string& text)
{
    return handOverFrame(text, static_cast<uint32_t>(text.size()));
}
