#pragma once

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <wx/string.h>

#include "storage/IniReader.h"

// Decides whether connections go straight to the server or to an HTTP proxy.
// Reached through Singleton<Proxy>::inst(); the fields are read and written
// under Singleton<Proxy>::s_mutex.
class Proxy
{
public:
    Proxy();

    // Re-reads the proxy mode from the preferences and recomputes the fields.
    bool update();
    // When a proxy is in use, host and service become the proxy's host and port
    // (true then).
    bool goToReachablePoint(std::string& host, std::string& service);

    bool checkProxy(const wxString& address, int port) const;

    // What a source may name as its proxy: a host name (letters, digits, "-", "_"
    // and dots, labels of at most 63 bytes, 253 in all) or an IPv4 or IPv6
    // address; a port from 1 to 65535. A source naming anything else names no proxy.
    static bool validHost(const std::string& host);
    static bool validPort(long port) { return port >= 1 && port <= 65535; }

    // Where getOSProxy reads the system's proxy lines: the desktop's proxy-settings
    // operation (getProxySettings), handed in by the engine, which fills out (at
    // most size bytes) and returns 0 on success. None: the system names no proxy.
    using SystemSource = std::function<int(char* out, int size)>;
    static void setSystemSource(SystemSource source);

    // The sources of the automatic mode. Each writes only the fields it finds and
    // returns true when it says a proxy is in use; a source with a host or port
    // that is not valid writes nothing and returns false (the next one is asked).
    bool getOSProxy(wxString& address, int& port);
    // The system's lines (HTTPEnable, HTTPProxy, HTTPPort) read into the fields.
    static bool readSystemLines(const wxString& lines, wxString& address, int& port);
    bool getIEProxy(wxString& address, int& port);
    bool getFFProxy(wxString& address, int& port);
    // The default Firefox profile folder (profiles.ini in the Firefox folder).
    bool getFirefoxProfilePath(boost::filesystem::path& folder);
    // The Firefox folder: ~/.mozilla/firefox, or $XDG_CONFIG_HOME/mozilla/firefox
    // (newer Firefox) when ~/.mozilla does not exist.
    static wxString firefoxFolder();

    class ProfilesIniListener;

    // A consistent copy of the fields.
    struct Settings
    {
        bool active;
        wxString address;
        int port;
    };
    Settings settings() const;

private:
    // Mode 1: asks the known sources in turn; they write into address and port,
    // which keep what an earlier source left. True when one found a usable proxy.
    bool discover(wxString& address, int& port);
    // The fields for the current preferences, starting from the given ones.
    Settings compute(const Settings& current);

    bool m_active = false;
    wxString m_address;
    int m_port = 8080;
};
