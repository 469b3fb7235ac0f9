#include "storage/Preferences.h"

#include <climits>
#include <cstdlib>

#include <boost/filesystem.hpp>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "storage/FileUtils.h"
#include "storage/IniWriter.h"
#include "storage/ServiceHosts.h"
#include "storage/Singleton.h"

wxMutex Preferences::s_mkdirMutex;

namespace
{
// The built-in service addresses; an address read from Preferences.ini keeps its own scheme.
const char* const kScheme = "https://";

const char* const kUpdatePath = "/suivi/maj_gestionnaire_telechargements/num_version=%u/os_version=%s";
const char* const kReportPath = "/suivi/telechargement/generique/";
const char* const kVloPath = "/commande/telechargement/get-vlo-file/%s/%s";
const char* const kStatusPath = "/current/download/get_status.aspx?id=%s&format=ini";
const char* const kStagingStatusPath = "/dvl/download/get_status.aspx?id=%s&format=ini";

wxString storeAddress(const char* path)
{
    return wxString(kScheme) + VARLO_STORE_HOST + path;
}

wxString stagingAddress(const char* path)
{
    return wxString(kScheme) + VARLO_STAGING_HOST + path;
}

// The staging value in use: the one from Preferences.ini when there is one.
wxString staging(const wxString& configured, const wxString& builtIn)
{
    return configured.empty() ? builtIn : configured;
}

wxString homeFolder()
{
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty())
        home = wxGetHomeDir();
    return home;
}

// A name that would leave its folder ("", ".", "..", anything with "/") becomes "_".
wxString safeLeaf(const wxString& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != wxString::npos)
        return "_";
    return name;
}

bool parseInt(const wxString& text, int& out)
{
    long value;
    if (!text.ToLong(&value, 10) || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}
}  // namespace

class Preferences::PreferencesIniListener : public IniListener
{
public:
    explicit PreferencesIniListener(Preferences& preferences) : m_preferences(preferences) {}

    void section(const wxString& name) override { m_section = name; }

    void parameter(const wxString& key, const wxString& value) override
    {
        if (m_section != "preferences")
            return;
        Preferences& p = m_preferences;
        int number;
        if (key == "save_file_path")
            p.setSaveFilePath(value);
        else if (key == "number_downloads")
        {
            if (parseInt(value, number))
                p.setNumberOfSimultaneousDownloads(number);
        }
        else if (key == "main_window_x")
            parseInt(value, m_x);
        else if (key == "main_window_y")
            parseInt(value, m_y);
        else if (key == "main_window_width")
            parseInt(value, m_width);
        else if (key == "main_window_height")
            parseInt(value, m_height);
        else if (key == "main_window_state")
            parseInt(value, m_state);
        else if (key == "proxy_address")
            p.proxy_address = value;
        else if (key.StartsWith("debug_"))
            readStagingAddress(key, value);
        else if (int* member = intMember(key))
            parseInt(value, *member);
        else if (bool* member = boolMember(key))
            *member = value == "1";
    }

    void end(int) override
    {
        m_preferences.main_window_x = m_x;
        m_preferences.main_window_y = m_y;
        m_preferences.main_window_width = m_width;
        m_preferences.main_window_height = m_height;
        m_preferences.main_window_state = m_state;
    }

private:
    // An empty debug_* value keeps the built-in staging address.
    void readStagingAddress(const wxString& key, const wxString& value)
    {
        Preferences& p = m_preferences;
        wxString* member = key == "debug_url_update"     ? &p.debug_url_update
                           : key == "debug_url_report"   ? &p.debug_url_report
                           : key == "debug_flash_domain" ? &p.debug_flash_domain
                           : key == "debug_vlo_url"      ? &p.debug_vlo_url
                           : key == "debug_status_url"   ? &p.debug_status_url
                                                         : nullptr;
        if (member && !value.empty())
            *member = value;
    }

    int* intMember(const wxString& key) const
    {
        Preferences& p = m_preferences;
        if (key == "col1_width")
            return &p.col1_width;
        if (key == "col2_width")
            return &p.col2_width;
        if (key == "col3_width")
            return &p.col3_width;
        if (key == "use_proxy")
            return &p.use_proxy;
        if (key == "proxy_port")
            return &p.proxy_port;
        if (key == "nb_retries")
            return &p.nb_retries;
        if (key == "waiting_delay")
            return &p.waiting_delay;
        return nullptr;
    }

    bool* boolMember(const wxString& key) const
    {
        Preferences& p = m_preferences;
        if (key == "add_wmp")
            return &p.add_wmp;
        if (key == "add_iTunes")
            return &p.add_iTunes;
        if (key == "iconify")
            return &p.iconify;
        if (key == "auto_clean")
            return &p.auto_clean;
        if (key == "debug")
            return &p.debug;
        if (key == "ver_140_installed")
            return &p.ver_140_installed;
        if (key == "ver_143_installed")
            return &p.ver_143_installed;
        if (key == "ver_144_installed")
            return &p.ver_144_installed;
        if (key == "downloads_ini_crash")
            return &p.downloads_ini_crash;
        if (key == "preferences_ini_crash")
            return &p.preferences_ini_crash;
        return nullptr;
    }

    Preferences& m_preferences;
    wxString m_section;
    int m_x = 100;
    int m_y = 50;
    int m_width = 900;
    int m_height = 700;
    int m_state = 0;
};

Preferences::Preferences()
    : debug_url_update(stagingAddress(kUpdatePath)),
      debug_url_report(stagingAddress(kReportPath)),
      debug_flash_domain(VARLO_STAGING_HOST),
      debug_vlo_url(stagingAddress(kVloPath)),
      debug_status_url(wxString(kScheme) + VARLO_STAGING_STATUS_HOST + kStagingStatusPath)
{
    const wxString path = getPreferenceIniPath();
    if (fileExist(path))
    {
        wxLogNull quiet;  // an unreadable file simply gives the defaults
        wxFileInputStream in(path);
        if (in.IsOk())
        {
            PreferencesIniListener listener(*this);
            IniReader(in).read(&listener);
        }
    }
    if (!ver_143_installed)
    {
        nb_retries = 3;
        ver_143_installed = true;
    }
}

Preferences::~Preferences()
{
    savePreferences();
}

bool Preferences::savePreferences()
{
    savePending = true;
    const wxString path = getPreferenceIniPath();

    std::string bytes;
    {
        IniWriter ini(bytes);
        ini.section("preferences");
        if (!resetRequested)
        {
            ini.parameter("save_file_path", getSaveFilePath());
            ini.parameter("number_downloads", number_downloads);
            ini.parameter("add_wmp", add_wmp);
            ini.parameter("add_iTunes", add_iTunes);
            ini.parameter("iconify", true);
            ini.parameter("auto_clean", auto_clean);
            ini.parameter("nb_retries", nb_retries);
            ini.parameter("main_window_x", main_window_x);
            ini.parameter("main_window_y", main_window_y);
            ini.parameter("main_window_width", main_window_width);
            ini.parameter("main_window_height", main_window_height);
            ini.parameter("main_window_state", main_window_state);
            ini.parameter("col1_width", col1_width);
            ini.parameter("col2_width", col2_width);
            ini.parameter("col3_width", col3_width);
            ini.parameter("downloads_ini_crash", downloads_ini_crash);
            ini.parameter("preferences_ini_crash", preferences_ini_crash);
            ini.parameter("use_proxy", use_proxy);
            ini.parameter("proxy_address", proxy_address);
            ini.parameter("proxy_port", proxy_port);
        }
        ini.parameter("ver_140_installed", ver_140_installed);
        ini.parameter("ver_143_installed", ver_143_installed);
        ini.parameter("ver_144_installed", ver_144_installed);
        ini.parameter("waiting_delay", waiting_delay);
        if (debug)
        {
            ini.parameter("debug", true);
            ini.parameter("debug_url_update", getUrlUpdate());
            ini.parameter("debug_url_report", getUrlReport());
            ini.parameter("debug_flash_domain", getFlashDomain());
            ini.parameter("debug_vlo_url", getVloUrl());
            ini.parameter("debug_status_url", getStatusUrl());
        }
    }

    // Written beside the file, flushed, then renamed over it: a crash while
    // writing leaves the previous settings whole. Failures are silent.
    const wxString temporary = path + "~";
    const size_t length = bytes.size();
    if (length > INT_MAX || !filePutContents(temporary, bytes.data(), static_cast<int>(length)) ||
        !fileSync(temporary))
    {
        std::string name;
        conv(name, temporary);
        boost::system::error_code ec;
        if (boost::filesystem::is_regular_file(name, ec))
            fileRemove(temporary);
        return false;
    }
    std::string from;
    std::string to;
    conv(from, temporary);
    conv(to, path);
    boost::system::error_code ec;
    boost::filesystem::rename(from, to, ec);
    if (ec)
    {
        fileRemove(temporary);
        return false;
    }
    fileSync(getOldIniPath());
    savePending = false;
    return true;
}

void Preferences::setSaveFilePath(const wxString& path)
{
    std::lock_guard<std::mutex> lock(m_saveFilePathMutex);
    save_file_path = path.Clone();
}

wxString Preferences::getSaveFilePathSetting() const
{
    std::lock_guard<std::mutex> lock(m_saveFilePathMutex);
    return save_file_path.Clone();
}

Preferences::Options Preferences::options() const
{
    wxMutexLocker lock(Singleton<Preferences>::s_mutex);
    Options copy;
    copy.saveFilePath = getSaveFilePathSetting();
    copy.numberDownloads = number_downloads;
    copy.nbRetries = nb_retries;
    copy.addWmp = add_wmp;
    copy.addITunes = add_iTunes;
    copy.autoClean = auto_clean;
    copy.useProxy = use_proxy;
    copy.proxyAddress = proxy_address.Clone();
    copy.proxyPort = proxy_port;
    copy.debug = debug;
    return copy;
}

void Preferences::applyOptions(const Options& options)
{
    wxMutexLocker lock(Singleton<Preferences>::s_mutex);
    setSaveFilePath(options.saveFilePath);
    setNumberOfSimultaneousDownloads(options.numberDownloads);
    nb_retries = options.nbRetries;
    add_wmp = options.addWmp;
    add_iTunes = options.addITunes;
    auto_clean = options.autoClean;
    use_proxy = options.useProxy;
    proxy_address = options.proxyAddress;
    proxy_port = options.proxyPort;
}

void Preferences::setNumberOfSimultaneousDownloads(int n)
{
    number_downloads = n > 3 ? 3 : n;
}

wxString Preferences::settingsFolderPath()
{
    wxString dataHome;
    if (wxGetEnv("XDG_DATA_HOME", &dataHome) && !dataHome.empty())
        return dataHome + "/varlo";
    return homeFolder() + "/.local/share/varlo";
}

wxString Preferences::getSaveFilePath() const
{
    // Called by getSaveFilePath(orderName, fileName) under s_mkdirMutex: must not take it.
    const wxString chosen = getSaveFilePathSetting();
    const wxString folder = chosen.empty() ? homeFolder() + "/Music/Varlo" : chosen;
    if (!dirExist(folder))
        createDirectory(folder);
    return folder;
}

wxString Preferences::getSaveFilePath(const wxString& orderName, const wxString& fileName) const
{
    wxMutexLocker lock(s_mkdirMutex);
    const wxString folder = getSaveFilePath() + "/" + safeLeaf(orderName);
    if (!dirExist(folder))
        createDirectory(folder);
    return folder + "/" + safeLeaf(fileName);
}

wxString Preferences::getPreferenceIniPath() const
{
    wxMutexLocker lock(s_mkdirMutex);
    const wxString folder = settingsFolderPath();
    createDirectory(folder);
    return folder + "/Preferences.ini";
}

wxString Preferences::getDownloadsIniPath() const
{
    wxMutexLocker lock(s_mkdirMutex);
    const wxString folder = settingsFolderPath();
    createDirectory(folder);
    return folder + "/Downloads.ini";
}

wxString Preferences::getOldIniPath() const
{
    return settingsFolderPath();
}

wxString Preferences::getUrlUpdate() const
{
    return debug ? staging(debug_url_update, stagingAddress(kUpdatePath)) : storeAddress(kUpdatePath);
}

wxString Preferences::getUrlReport() const
{
    return debug ? staging(debug_url_report, stagingAddress(kReportPath)) : storeAddress(kReportPath);
}

wxString Preferences::getFlashDomain() const
{
    return debug ? staging(debug_flash_domain, VARLO_STAGING_HOST) : wxString(VARLO_STORE_HOST);
}

wxString Preferences::getVloUrl() const
{
    return debug ? staging(debug_vlo_url, stagingAddress(kVloPath)) : storeAddress(kVloPath);
}

wxString Preferences::getStatusUrl() const
{
    if (debug)
        return staging(debug_status_url, wxString(kScheme) + VARLO_STAGING_STATUS_HOST + kStagingStatusPath);
    return wxString(kScheme) + VARLO_STATUS_HOST + kStatusPath;
}

wxString Preferences::getFirstLaunchUrl() const
{
    static const wxString url =
        storeAddress("/suivi/aide/premiere_utilisation?version=%d&auto=%d&utm_source=interface_dlm&utm_medium=downloader");
    return url;
}

wxString Preferences::getStoreUrl() const
{
    static const wxString url = storeAddress("/?utm_source=interface_dlm&utm_medium=downloader");
    return url;
}

wxString Preferences::getMyAccountUrl() const
{
    static const wxString url =
        storeAddress("/mon-compte/mes-telechargements?utm_source=interface_dlm&utm_medium=downloader");
    return url;
}

wxString Preferences::getHelpUrl() const
{
    static const wxString url = storeAddress("/aide?utm_source=interface_dlm&utm_medium=downloader#utilisation_gdt");
    return url;
}

wxString Preferences::getSupportUrl() const
{
    static const wxString url = storeAddress("/support-client/contact?utm_source=interface_dlm&utm_medium=downloader");
    return url;
}

wxString Preferences::getSearchUrl() const
{
    static const wxString url = storeAddress("/recherche?q=%s&utm_source=interface_dlm&utm_medium=downloader");
    return url;
}
