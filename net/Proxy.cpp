#include "net/Proxy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include <wx/textfile.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

enum ProxyMode
{
    MODE_AUTOMATIC = 1,
    MODE_MANUAL = 2,
};

std::mutex g_systemSourceMutex;
Proxy::SystemSource g_systemSource;

// The system's three lines are short; a source that fills this is cut, and unread.
const int kSystemLinesBytes = 16 * 1024;
// prefs.js is read whole; a bigger file is not Firefox's.
const size_t kMaxPrefsJs = 16 * 1024 * 1024;

// A port as a source writes it: false when the text is no number at all (the
// source names no port); valid only for 1 to 65535 in plain digits.
bool readPort(const wxString& text, long& port, bool& valid)
{
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == wxString::npos;
    long number = 0;
    if (!text.ToLong(&number) && !digits)
        return false;  // a failed parse may leave a partial number: nothing of it is kept
    port = number;
    valid = digits && text.length() <= 5 && Proxy::validPort(number);
    return true;
}

}  // namespace

// Runs under Singleton<Proxy>::s_mutex (held by Singleton::inst during creation):
// the fields are set without taking it again.
Proxy::Proxy()
{
    const Settings fields = compute(Settings{m_active, m_address, m_port});
    m_active = fields.active;
    m_address = fields.address;
    m_port = fields.port;
}

bool Proxy::update()
{
    // The sources are asked outside the lock; only the assignment is guarded.
    const Settings fields = compute(settings());
    wxMutexLocker lock(Singleton<Proxy>::s_mutex);
    m_active = fields.active;
    m_address = fields.address;
    m_port = fields.port;
    return m_active;
}

Proxy::Settings Proxy::compute(const Settings& current)
{
    const Preferences::Options options = Singleton<Preferences>::inst()->options();
    const int mode = options.useProxy;
    const wxString manualAddress = options.proxyAddress;
    const int manualPort = options.proxyPort;

    Settings fields = current;
    switch (mode)
    {
    case MODE_AUTOMATIC:
        fields.active = discover(fields.address, fields.port);
        break;
    case MODE_MANUAL:
        fields.active = true;
        fields.address = manualAddress;
        fields.port = manualPort;
        break;
    default:
        fields.active = false;
        fields.address.clear();
        fields.port = 8080;
        break;
    }
    return fields;
}

bool Proxy::discover(wxString& address, int& port)
{
    if (getOSProxy(address, port) && checkProxy(address, port))
        return true;
    if (getIEProxy(address, port) && checkProxy(address, port))
        return true;
    return getFFProxy(address, port) && checkProxy(address, port);
}

void Proxy::setSystemSource(SystemSource source)
{
    std::lock_guard<std::mutex> lock(g_systemSourceMutex);
    g_systemSource = std::move(source);
}

bool Proxy::getOSProxy(wxString& address, int& port)
{
    SystemSource source;
    {
        std::lock_guard<std::mutex> lock(g_systemSourceMutex);
        source = g_systemSource;
    }
    std::vector<char> lines(kSystemLinesBytes, '\0');
    if (!source || source(lines.data(), kSystemLinesBytes) != 0 || !lines[0] ||
        std::strlen(lines.data()) >= static_cast<size_t>(kSystemLinesBytes) - 1)
        return false;
    return readSystemLines(wxString::FromUTF8(lines.data()), address, port);
}

bool Proxy::validHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1)
        return true;
    size_t label = 0;
    for (char c : host)
    {
        if (c == '.')
        {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
        if (++label > 63)
            return false;
    }
    return label > 0 || host.size() > 1;  // "host." (a rooted name) is a name too
}

namespace {

// What one source named, taken only when its host and port are valid: anything
// else means no proxy from that source (the caller then asks the next one).
bool takeFound(bool enabled, bool hasAddress, const wxString& foundAddress, bool hasPort, long foundPort,
               bool portValid, wxString& address, int& port)
{
    if ((hasAddress && !Proxy::validHost(std::string(foundAddress.utf8_str()))) || (hasPort && !portValid))
        return false;
    if (hasAddress)
        address = foundAddress;
    if (hasPort)
        port = static_cast<int>(foundPort);
    return enabled;
}

}  // namespace

bool Proxy::readSystemLines(const wxString& lines, wxString& address, int& port)
{
    wxString text = lines;
    text.Replace(" ", "");
    text.Replace("\r", "");
    text.Replace("\"", "");
    text += "\n";

    bool result = false, hasAddress = false, hasPort = false, portValid = true;
    wxString foundAddress;
    long foundPort = 0;
    for (const wxString& line : wxSplit(text, '\n', '\0'))
    {
        const wxString value = line.AfterFirst(':');
        if (line.StartsWith("HTTPEnable:"))
            result = value == "1";
        else if (line.StartsWith("HTTPProxy:"))
        {
            foundAddress = value;
            hasAddress = true;
        }
        else if (line.StartsWith("HTTPPort:") && readPort(value, foundPort, portValid))
            hasPort = true;
    }
    return takeFound(result, hasAddress, foundAddress, hasPort, foundPort, portValid, address, port);
}

bool Proxy::getIEProxy(wxString&, int&)
{
    return false;
}

bool Proxy::getFFProxy(wxString& address, int& port)
{
    boost::filesystem::path profile;
    if (!getFirefoxProfilePath(profile))
        return false;
    // Read whole and bounded, never waiting on a FIFO.
    const int fd = openRegularFile(wxString::FromUTF8((profile / "prefs.js").string()));
    if (fd < 0)
        return false;
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= kMaxPrefsJs)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0 || bytes.size() > kMaxPrefsJs)
        return false;
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());

    bool result = false, hasAddress = false, hasPort = false;
    wxString foundAddress;
    long foundPort = 0;
    bool portValid = true;
    const wxString start = "user_pref(\"";
    for (wxString line : wxSplit(text, '\n', '\0'))
    {
        if (line.EndsWith("\r"))
            line.RemoveLast();
        if (!line.StartsWith(start))
            continue;
        const wxString rest = line.Mid(start.length());
        if (rest.StartsWith("network.proxy.type\""))
            result = rest.Mid(strlen("network.proxy.type\"") + 2).BeforeFirst(')') == "1";
        else if (rest.StartsWith("network.proxy.http\""))
        {
            foundAddress = rest.Mid(strlen("network.proxy.http\"") + 3).BeforeFirst('"');
            hasAddress = true;
        }
        else if (rest.StartsWith("network.proxy.http_port\""))
        {
            if (readPort(rest.Mid(strlen("network.proxy.http_port\"") + 2).BeforeFirst(')'), foundPort, portValid))
                hasPort = true;
        }
    }
    return takeFound(result, hasAddress, foundAddress, hasPort, foundPort, portValid, address, port);
}

// Reads Firefox's profiles.ini: the profile marked Default=1 (in any section), else
// the first section's profile when it is named "default".
class Proxy::ProfilesIniListener : public IniListener
{
public:
    explicit ProfilesIniListener(Proxy& proxy) : m_proxy(proxy) {}

    void section(const wxString& name) override { m_section = name; }

    void parameter(const wxString& key, const wxString& value) override
    {
        if (m_section == "Profile0")
        {
            if (key == "Name")
                m_firstIsDefault = m_firstIsDefault || value == "default";
            else if (key == "Default")
                m_firstIsDefault = m_firstIsDefault || value == "1";
            else if (key == "IsRelative")
                m_firstIsRelative = value == "1";
            else if (key == "Path")
                m_firstPath = value;
        }
        else if (m_section.StartsWith("Profile") && !m_otherIsDefault)
        {
            if (key == "Default")
                m_otherIsDefault = value == "1";
            else if (key == "IsRelative")
                m_otherIsRelative = value == "1";
            else if (key == "Path")
                m_otherPath = value;
        }
    }

    void end(int) override {}

    wxString m_section;
    Proxy& m_proxy;
    bool m_firstIsDefault = false;
    bool m_firstIsRelative = true;
    wxString m_firstPath;
    bool m_otherIsDefault = false;
    bool m_otherIsRelative = true;
    wxString m_otherPath;
};

wxString Proxy::firefoxFolder()
{
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty())
        home = wxGetHomeDir();
    if (dirExist(home + "/.mozilla"))
        return home + "/.mozilla/firefox";
    wxString config;
    if (!wxGetEnv("XDG_CONFIG_HOME", &config) || config.empty())
        config = home + "/.config";
    return config + "/mozilla/firefox";
}

bool Proxy::getFirefoxProfilePath(boost::filesystem::path& folder)
{
    const wxString base = firefoxFolder();
    const wxString profiles = convFileName(base + "/profiles.ini");
    if (!fileExist(profiles))
        return false;
    wxFileInputStream in(profiles);
    if (!in.IsOk())
        return false;
    ProfilesIniListener listener(*this);
    IniReader(in).read(&listener);

    wxString path;
    bool relative;
    if (listener.m_otherIsDefault)
    {
        path = listener.m_otherPath;
        relative = listener.m_otherIsRelative;
    }
    else if (listener.m_firstIsDefault)
    {
        path = listener.m_firstPath;
        relative = listener.m_firstIsRelative;
    }
    else
        return false;
    const boost::filesystem::path profile(std::string(path.utf8_str()));
    folder = relative ? boost::filesystem::path(std::string(base.utf8_str())) / profile : profile;
    return true;
}

bool Proxy::goToReachablePoint(std::string& host, std::string& service)
{
    const Settings fields = settings();
    if (!fields.active)
        return false;
    host = std::string(fields.address.mb_str(wxConvLibc));
    service = std::to_string(fields.port);
    return true;
}

bool Proxy::checkProxy(const wxString& address, int port) const
{
    return port > 0 && !address.empty();
}

Proxy::Settings Proxy::settings() const
{
    wxMutexLocker lock(Singleton<Proxy>::s_mutex);
    return Settings{m_active, m_address, m_port};
}
