// The saved download list: read at start-up and saved again; a second round of
// reading and saving gives the same file (what is saved reads back as saved).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "app/DownloadList.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/RecordingUi.h"

namespace {
std::string readFile(const wxString& path)
{
    std::ifstream in(std::string(path.utf8_str()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string loadAndSave()
{
    RecordingUi ui;
    {
        DownloadList list(ui);
        list.loadDownloads();
        list.saveDownloads();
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
    {
        // Shows where the second save departs from the first.
        size_t at = 0;
        while (at < once.size() && at < twice.size() && once[at] == twice[at])
            ++at;
        const size_t from = once.rfind("\n[", at);
        std::fprintf(stderr, "first save:\n%s\n---\nsecond save:\n%s\n",
                     once.substr(from == std::string::npos ? 0 : from, 600).c_str(),
                     twice.substr(from == std::string::npos ? 0 : from, 600).c_str());
        __builtin_trap();
    }
    return 0;
}
