#include "storage/Preferences.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <glib.h>

#include <boost/filesystem.hpp>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "storage/FileUtils.h"
#include "storage/IniWriter.h"
#include "storage/ServiceHosts.h"
#include "storage/Singleton.h"

wxMutex Preferences::s_mkdirMutex;

namespace {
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

// The valid range of an integer setting and the value an out-of-range one takes
// (the value in memory is what the next save writes back).
struct IntRange
{
    int min;
    int max;
    int fallback;
};

// A setting read in range: a value that does not parse leaves the member as it
// is; a value outside [min, max] gives the fallback. True when the file's value was taken.
bool readInRange(const wxString& text, int& member, const IntRange& range)
{
    int value;
    if (!parseInt(text, value))
        return false;
    const bool inRange = value >= range.min && value <= range.max;
    member = inRange ? value : range.fallback;
    return inRange;
}

// Window geometry: positions may be negative (a screen left of the first one),
// sizes at least what the window needs and at most a very large screen.
const IntRange kWindowX = {-30000, 30000, 100};
const IntRange kWindowY = {-30000, 30000, 50};
const IntRange kWindowWidth = {300, 30000, 900};
const IntRange kWindowHeight = {200, 30000, 700};
const IntRange kWindowState = {0, 1, 0};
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
        IntRange range;
        if (key == "save_file_path")
            p.setSaveFilePath(value);
        else if (key == "number_downloads")
        {
            // At least one download at a time: 0 or less would never start any.
            if (parseInt(value, number))
                p.setNumberOfSimultaneousDownloads(number < 1 ? 2 : number);
        }
        else if (key == "main_window_x")
            readInRange(value, m_x, kWindowX);
        else if (key == "main_window_y")
            readInRange(value, m_y, kWindowY);
        else if (key == "main_window_width")
            readInRange(value, m_width, kWindowWidth);
        else if (key == "main_window_height")
            readInRange(value, m_height, kWindowHeight);
        else if (key == "main_window_state")
            readInRange(value, m_state, kWindowState);
        else if (key == "proxy_address")
            p.proxy_address = value;
        else if (key.StartsWith("debug_"))
            readStagingAddress(key, value);
        else if (int* member = intMember(key, range))
        {
            const bool taken = readInRange(value, *member, range);
            if (key == "col1_width")
                m_nameWidthRead = taken;
            else if (key == "col4_width" || key == "col5_width")
                m_speedColumnsKnown = true;
        }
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
        // A file of the list with three columns: its name column gives the speed
        // columns their room, so that "État" keeps the width it had.
        Preferences& p = m_preferences;
        if (m_nameWidthRead && !m_speedColumnsKnown)
            p.col1_width = std::max(p.col1_width - p.col4_width - p.col5_width, std::min(p.col1_width, 100));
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

    // The member of an integer key and its valid range.
    int* intMember(const wxString& key, IntRange& range) const
    {
        Preferences& p = m_preferences;
        struct Entry
        {
            const char* key;
            int Preferences::*member;
            IntRange range;
        };
        static const Entry entries[] = {
            {"col1_width", &Preferences::col1_width, {10, 5000, Preferences::kDefaultNameWidth}},
            {"col2_width", &Preferences::col2_width, {10, 5000, 130}},
            {"col3_width", &Preferences::col3_width, {10, 5000, 143}},
            {"col4_width", &Preferences::col4_width, {10, 5000, 75}},
            {"col5_width", &Preferences::col5_width, {10, 5000, 95}},
            {"use_proxy", &Preferences::use_proxy, {0, 2, 0}},
            {"proxy_port", &Preferences::proxy_port, {1, 65535, 8080}},
            {"nb_retries", &Preferences::nb_retries, {0, 100, 3}},
            // Seconds the next start waits: the relaunch paths store 1 or 2.
            {"waiting_delay", &Preferences::waiting_delay, {0, 2, 0}},
            // Kio/s shared by every download; 0: no limit.
            {"speed_limit_kbps", &Preferences::speed_limit_kbps, {0, 1000000, 0}},
            {"connections_per_file", &Preferences::connections_per_file, {1, kMaxConnectionsPerFile, 4}},
        };
        for (const Entry& entry : entries)
        {
            if (key == entry.key)
            {
                range = entry.range;
                return &(p.*entry.member);
            }
        }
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
    bool m_nameWidthRead = false;
    bool m_speedColumnsKnown = false;
};

Preferences::Preferences()
    : debug_url_update(stagingAddress(kUpdatePath)), debug_url_report(stagingAddress(kReportPath)),
      debug_flash_domain(VARLO_STAGING_HOST), debug_vlo_url(stagingAddress(kVloPath)),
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
        if (!resetRequested)
        {
            ini.parameter("speed_limit_kbps", speed_limit_kbps);
            ini.parameter("col4_width", col4_width);
            ini.parameter("col5_width", col5_width);
            ini.parameter("connections_per_file", connections_per_file);
        }
    }

    // Written beside the file, flushed, then renamed over it: a crash while
    // writing leaves the previous settings whole. Failures are silent.
    const wxString temporary = path + "~";
    const size_t length = bytes.size();
    if (length > INT_MAX || !filePutContents(temporary, bytes.data(), static_cast<int>(length)) || !fileSync(temporary))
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
    copy.speedLimitKbps = speed_limit_kbps;
    copy.connectionsPerFile = connections_per_file;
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
    speed_limit_kbps = std::max(options.speedLimitKbps, 0);
    connections_per_file = std::min(std::max(options.connectionsPerFile, 1), kMaxConnectionsPerFile);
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

wxString Preferences::defaultDownloadFolder(const char* desktopMusicFolder, const wxString& home)
{
    // xdg-user-dirs turns a folder off by setting it to the home folder itself.
    wxString music = desktopMusicFolder ? wxString::FromUTF8(desktopMusicFolder) : wxString();
    while (music.length() > 1 && music.EndsWith("/"))
        music.RemoveLast();
    wxString plainHome = home;
    while (plainHome.length() > 1 && plainHome.EndsWith("/"))
        plainHome.RemoveLast();
    if (music.empty() || music[0] != '/' || music == plainHome)
        music = home + "/Music";
    return music + "/Varlo";
}

wxString Preferences::defaultDownloadFolder()
{
    // GLib reads ~/.config/user-dirs.dirs once per process (XDG_MUSIC_DIR).
    return defaultDownloadFolder(g_get_user_special_dir(G_USER_DIRECTORY_MUSIC), homeFolder());
}

wxString Preferences::getSaveFilePath() const
{
    // Called by getSaveFilePath(orderName, fileName) under s_mkdirMutex: must not take it.
    const wxString chosen = getSaveFilePathSetting();
    const wxString folder = chosen.empty() ? defaultDownloadFolder() : chosen;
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
    static const wxString url = storeAddress(
        "/suivi/aide/premiere_utilisation?version=%d&auto=%d&utm_source=interface_dlm&utm_medium=downloader");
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
