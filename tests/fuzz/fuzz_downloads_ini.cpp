// The saved download list: read at start-up and saved again; a second round of
// reading and saving gives the same file (what is saved reads back as saved).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "app/DownloadList.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace
{
std::string readFile(const wxString& path)
{
    std::ifstream in(std::string(path.utf8_str()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string loadAndSave()
{
    fuzz::QuietUi ui;
    {
        DownloadList list(ui);
        list.loadDownloads();
        list.saveDownloads(false);
    }
    fuzz::settle();
    return readFile(Singleton<Preferences>::inst()->getDownloadsIniPath());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    prefs.downloads_ini_crash = false;
    fuzz::writeFile(".local/share/varlo/Downloads.ini", data, size);
    const std::string once = loadAndSave();
    const std::string twice = loadAndSave();
    if (once != twice)
        __builtin_trap();
    return 0;
}
