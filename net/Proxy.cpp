#include "net/Proxy.h"

#include <cstring>
#include <mutex>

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
    char lines[512];
    if (!source || source(lines, sizeof lines) != 0 || !lines[0])
        return false;
    return readSystemLines(wxString::FromUTF8(lines), address, port);
}

bool Proxy::readSystemLines(const wxString& lines, wxString& address, int& port)
{
    wxString text = lines;
    text.Replace(" ", "");
    text.Replace("\r", "");
    text.Replace("\"", "");
    text += "\n";

    bool result = false;
    for (const wxString& line : wxSplit(text, '\n', '\0'))
    {
        const wxString value = line.AfterFirst(':');
        long number = 0;
        if (line.StartsWith("HTTPEnable:"))
            result = value == "1";
        else if (line.StartsWith("HTTPProxy:"))
            address = value;
        else if (line.StartsWith("HTTPPort:") && value.ToLong(&number))
            port = static_cast<int>(number);
    }
    return result;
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
    wxTextFile prefs;
    if (!fileExist(wxString::FromUTF8((profile / "prefs.js").string())) || !prefs.Open(wxString::FromUTF8((profile / "prefs.js").string())))
        return false;

    bool result = false;
    const wxString start = "user_pref(\"";
    for (size_t i = 0; i < prefs.GetLineCount(); ++i)
    {
        const wxString& line = prefs[i];
        if (!line.StartsWith(start))
            continue;
        const wxString rest = line.Mid(start.length());
        if (rest.StartsWith("network.proxy.type\""))
            result = rest.Mid(strlen("network.proxy.type\"") + 2).BeforeFirst(')') == "1";
        else if (rest.StartsWith("network.proxy.http\""))
            address = rest.Mid(strlen("network.proxy.http\"") + 3).BeforeFirst('"');
        else if (rest.StartsWith("network.proxy.http_port\""))
        {
            long number = 0;
            if (rest.Mid(strlen("network.proxy.http_port\"") + 2).BeforeFirst(')').ToLong(&number))
                port = static_cast<int>(number);
        }
    }
    return result;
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
