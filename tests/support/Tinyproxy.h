#pragma once

#include <sys/types.h>

#include <string>

// tinyproxy from the distribution, listening on a free loopback port, started for
// one test and stopped at its end.
class Tinyproxy
{
public:
    // Writes its configuration into the folder, with the extra lines given
    // (for example "ConnectPort 443\n"); check port() > 0.
    explicit Tinyproxy(const std::string& folder, const std::string& extraConfig = std::string());
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    int m_port = -1;
};
