#include "support/Tinyproxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool canConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

Tinyproxy::Tinyproxy(const std::string& folder)
{
    const int port = freePort();
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port
                          << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\nLogLevel Critical\n";
    std::vector<std::string> args{"tinyproxy", "-d", "-c", config};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0)
    {
        m_pid = -1;
        return;
    }
    for (int i = 0; i < 100 && !canConnect(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (canConnect(port))
        m_port = port;
}

Tinyproxy::~Tinyproxy()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}
