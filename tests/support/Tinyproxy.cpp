#include "support/Tinyproxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"

namespace {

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

Tinyproxy::Tinyproxy(const std::string& folder, const std::string& extraConfig)
{
    const int port = freeLoopbackPort();
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port
                          << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\nLogLevel Critical\n"
                          << extraConfig;
    m_pid = startCommand(Command{{"tinyproxy", "-d", "-c", config}, {}, "", "", ""});
    if (m_pid <= 0)
        return;
    for (int i = 0; i < 100 && !canConnect(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (canConnect(port))
        m_port = port;
}

Tinyproxy::~Tinyproxy()
{
    stopProcess(m_pid, SIGTERM, 30);
}
