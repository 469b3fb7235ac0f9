#include "FuzzSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>

#include <boost/filesystem.hpp>
#include <wx/init.h>

#include "diag/ReportError.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace fs = boost::filesystem;

namespace {
std::string g_home;
size_t g_threads = 0;

size_t threadCount()
{
    boost::system::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

void removeHome()
{
    boost::system::error_code ignored;
    fs::remove_all(g_home, ignored);
}
}  // namespace

namespace fuzz {
void setUp()
{
    // Never cleaned up: a detached report thread may still be on its way out of
    // wx when the process exits, and must find wx whole.
    static wxInitializer* initializer = new wxInitializer;
    if (!initializer->IsOk())
        std::abort();
    const fs::path home = fs::temp_directory_path() / fs::unique_path("varlo-fuzz-%%%%-%%%%-%%%%");
    fs::create_directories(home / "tmp");
    g_home = home.string();
    std::atexit(removeHome);
    setenv("HOME", g_home.c_str(), 1);
    setenv("TMPDIR", (home / "tmp").string().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ReportError::setLogDirectory(wxString::FromUTF8(g_home));

    // Port 1 on loopback: nothing listens there, a report fails at once.
    Preferences& prefs = *Singleton<Preferences>::inst();
    const wxString nowhere = "http://127.0.0.1:1/%s/%s";
    prefs.debug = true;
    prefs.debug_url_report = "http://127.0.0.1:1/report";
    prefs.debug_url_update = nowhere;
    prefs.debug_vlo_url = nowhere;
    prefs.debug_status_url = "http://127.0.0.1:1/status?id=%s&format=ini";
    prefs.setSaveFilePath(wxString::FromUTF8(path("music")));
    prefs.ver_144_installed = true;
    prefs.add_iTunes = false;
    recordThreads();
}

void recordThreads()
{
    g_threads = threadCount();
}

std::string path(const std::string& relative)
{
    return (fs::path(g_home) / relative).string();
}

wxString writeFile(const std::string& relative, const uint8_t* data, size_t size)
{
    const std::string name = path(relative);
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return wxString::FromUTF8(name);
}

void settle()
{
    ReportError::waitForReports(60000);
    // A detached report thread is still on its way out of wx after the wait: the
    // next input, or the end of the process, must not meet it there.
    // It leaves within microseconds; a thread still there after 200 ms is not a
    // report's (libFuzzer's own watchers start after setUp) and counts from then on.
    for (int i = 0; i < 200 && threadCount() > g_threads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_threads = std::max(g_threads, threadCount());
}

wxString text(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const wxString utf8 = wxString::FromUTF8(bytes, size);
    if (size == 0 || !utf8.empty())
        return utf8;
    return wxString(bytes, wxConvISO8859_1, size);
}
}  // namespace fuzz
