#pragma once

#include <mutex>

#include <wx/string.h>
#include <wx/thread.h>

#include "storage/IniReader.h"

// The user's settings, the start-up markers, every file location and every
// service address. Reached through Singleton<Preferences>::inst(); members are
// read from any thread and written on the GUI thread only.
class Preferences
{
public:
    Preferences();
    ~Preferences();  // saves

    // Writes Preferences.ini~, flushes it to disk and renames it over
    // Preferences.ini; on any failure the previous file stays as it was.
    // False when the file could not be written (the previous one stays whole);
    // savePending then stays set until a later save succeeds.
    bool savePreferences();
    bool savePending = false;

    // The download folder the user chose (empty: the default folder). Written by
    // the options dialog while download workers and the music-library hand-off
    // read it: both sides go through these two, under the folder's own lock.
    void setSaveFilePath(const wxString& path);
    wxString getSaveFilePathSetting() const;
    void setNumberOfSimultaneousDownloads(int n);  // values above 3 become 3

    // Download folder (created when missing). Does not take s_mkdirMutex.
    wxString getSaveFilePath() const;
    // The download folder when the user chose none: "Varlo" in the desktop's music
    // folder (XDG_MUSIC_DIR of user-dirs.dirs, "~/Musique" on a French desktop), in
    // ~/Music where the desktop names none (or names the home folder itself).
    static wxString defaultDownloadFolder();
    static wxString defaultDownloadFolder(const char* desktopMusicFolder, const wxString& home);
    // Path of an item's file: download folder / order name / file name (folder
    // created, under s_mkdirMutex). An order or file name that is empty, "." or
    // ".." or holds a "/" is replaced by "_": no path leaves the download folder.
    wxString getSaveFilePath(const wxString& orderName, const wxString& fileName) const;
    wxString getPreferenceIniPath() const;
    wxString getDownloadsIniPath() const;
    // The settings folder: $XDG_DATA_HOME/varlo, else ~/.local/share/varlo.
    wxString getOldIniPath() const;
    // The same folder, without an instance (the log needs it before the settings are read).
    static wxString settingsFolderPath();
    int getThreadMessageInterval() const { return 500; }

    // The settings the options dialog edits. The dialog applies them in one step
    // and worker threads read them as one snapshot, both under
    // Singleton<Preferences>::s_mutex, so a worker never sees half an edit.
    struct Options
    {
        wxString saveFilePath;
        int numberDownloads = 2;
        int nbRetries = 3;
        bool addWmp = false;
        bool addITunes = true;
        bool autoClean = false;
        int useProxy = 0;
        wxString proxyAddress;
        int proxyPort = 8080;
        bool debug = false;
        // The speed limit of all downloads together, in Ko/s (1024 bytes); 0: none.
        int speedLimitKbps = 0;
        // Connections one large file is fetched over (1 to kMaxConnectionsPerFile).
        int connectionsPerFile = 4;
    };
    static constexpr int kMaxConnectionsPerFile = 8;
    Options options() const;
    void applyOptions(const Options& options);

    // Service addresses: staging values when debug is set.
    wxString getUrlUpdate() const;
    wxString getUrlReport() const;
    wxString getFlashDomain() const;
    wxString getVloUrl() const;
    wxString getStatusUrl() const;
    wxString getFirstLaunchUrl() const;
    wxString getStoreUrl() const;
    wxString getMyAccountUrl() const;
    wxString getHelpUrl() const;
    wxString getSupportUrl() const;
    wxString getSearchUrl() const;

    // Settings and markers, named as their keys in Preferences.ini (save_file_path
    // is private: see getSaveFilePathSetting).
    int number_downloads = 2;
    bool add_wmp = false;
    bool add_iTunes = true;
    bool iconify = false;
    bool auto_clean = false;
    int main_window_x = 100;
    int main_window_y = 50;
    int main_window_width = 900;
    int main_window_height = 700;
    int main_window_state = 0;
    // The list's columns: Nom, Avancement, État (which takes what is left), then
    // Vitesse and Temps restant (col4_width, col5_width, saved after the other keys).
    int col1_width = kDefaultNameWidth;
    int col2_width = 130;
    int col3_width = 143;
    int col4_width = 75;
    int col5_width = 95;
    static constexpr int kDefaultNameWidth = 245;
    int use_proxy = 0;
    wxString proxy_address;
    int proxy_port = 8080;
    int nb_retries = 3;
    int speed_limit_kbps = 0;      // see Options::speedLimitKbps
    int connections_per_file = 4;  // see Options::connectionsPerFile
    bool debug = false;
    wxString debug_url_update;
    wxString debug_url_report;
    wxString debug_flash_domain;
    wxString debug_vlo_url;
    wxString debug_status_url;
    bool ver_140_installed = false;
    bool ver_143_installed = false;
    bool ver_144_installed = false;
    bool downloads_ini_crash = false;
    bool preferences_ini_crash = false;
    int waiting_delay = 0;

    // Set by the reset command just before the relaunch: only the markers are saved.
    bool resetRequested = false;

    static wxMutex s_mkdirMutex;

    class PreferencesIniListener;

private:
    // A leaf lock: nothing else is taken while it is held, so it may be taken
    // under any other (the singleton's mutex, s_mkdirMutex).
    mutable std::mutex m_saveFilePathMutex;
    wxString save_file_path;
};
