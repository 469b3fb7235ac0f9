// Preferences.ini: read, saved and read again, the settings stay as they were.
// The download folder is held inside the private HOME before saving, since the
// save creates it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "storage/Preferences.h"

namespace {
bool sameSettings(const Preferences& a, const Preferences& b)
{
    bool same = a.getSaveFilePathSetting() == b.getSaveFilePathSetting() && a.number_downloads == b.number_downloads &&
                a.add_wmp == b.add_wmp && a.add_iTunes == b.add_iTunes && a.auto_clean == b.auto_clean &&
                a.main_window_x == b.main_window_x && a.main_window_y == b.main_window_y &&
                a.main_window_width == b.main_window_width && a.main_window_height == b.main_window_height &&
                a.main_window_state == b.main_window_state && a.col1_width == b.col1_width &&
                a.col2_width == b.col2_width && a.col3_width == b.col3_width && a.col4_width == b.col4_width &&
                a.col5_width == b.col5_width && a.use_proxy == b.use_proxy && a.proxy_address == b.proxy_address &&
                a.proxy_port == b.proxy_port && a.nb_retries == b.nb_retries && a.debug == b.debug &&
                a.ver_140_installed == b.ver_140_installed && a.ver_143_installed == b.ver_143_installed &&
                a.ver_144_installed == b.ver_144_installed && a.downloads_ini_crash == b.downloads_ini_crash &&
                a.preferences_ini_crash == b.preferences_ini_crash && a.waiting_delay == b.waiting_delay &&
                a.speed_limit_kbps == b.speed_limit_kbps;
    // The staging addresses are saved only in debug mode.
    if (a.debug)
        same = same && a.getUrlUpdate() == b.getUrlUpdate() && a.getUrlReport() == b.getUrlReport() &&
               a.getFlashDomain() == b.getFlashDomain() && a.getVloUrl() == b.getVloUrl() &&
               a.getStatusUrl() == b.getStatusUrl();
    return same;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeFile(".local/share/varlo/Preferences.ini", data, size);
    Preferences read;
    read.setSaveFilePath(wxString::FromUTF8(fuzz::path("music")));
    read.savePreferences();
    Preferences again;
    if (!sameSettings(read, again))
        __builtin_trap();
    // Both destructors save again: markers only, the download folder untouched.
    read.resetRequested = true;
    again.resetRequested = true;
    return 0;
}
