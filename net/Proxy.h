#pragma once

#include <string>

#include <wx/string.h>

// Decides whether connections go straight to the server or to an HTTP proxy.
// Reached through Singleton<Proxy>::inst(); the fields are read and written
// under Singleton<Proxy>::s_mutex.
class Proxy
{
public:
    Proxy();

    // Re-reads the proxy mode from the preferences and recomputes the fields.
    bool update();
    // When a proxy is in use, host and service become the proxy's host and port.
    void goToReachablePoint(std::string& host, std::string& service);

    bool checkProxy(const wxString& address, int port) const;

    // A consistent copy of the fields.
    struct Settings
    {
        bool active;
        wxString address;
        int port;
    };
    Settings settings() const;

private:
    bool m_active = false;
    wxString m_address;
    int m_port = 8080;
};
