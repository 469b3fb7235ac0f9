#include "WindowTestEnv.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

namespace fs = boost::filesystem;

namespace window_test {
namespace {
std::string s_home;
DLApp* s_app = nullptr;

std::string openedLog()
{
    return s_home + "/opened.txt";
}

void prepareHome()
{
    char pattern[] = "/tmp/varlo-window-XXXXXX";
    s_home = mkdtemp(pattern);
    setenv("HOME", s_home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    fs::create_directories(s_home + "/.local/share/varlo");
    std::ofstream(s_home + "/.local/share/varlo/Preferences.ini") << "[preferences]\nver_140_installed=1\n";
    // Pages and folders are recorded, never opened.
    fs::create_directories(s_home + "/bin");
    const std::string script = s_home + "/bin/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << openedLog() << "'\n";
    fs::permissions(script, fs::owner_all);
    setenv("PATH", (s_home + "/bin:" + getenv("PATH")).c_str(), 1);
}
}  // namespace

DLApp& app()
{
    if (s_app)
        return *s_app;
    prepareHome();
    s_app = new DLApp;
    wxApp::SetInstance(s_app);
    static int argc = 1;
    static char name[] = "varlo_gui_tests";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv))
        abort();
    // A failed toolkit assertion is a test failure, never a dialog waiting for a click.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& function, const wxString& condition,
                          const wxString& message) {
        ADD_FAILURE() << "wx assertion " << condition << " in " << function << " (" << file << ":" << line
                      << "): " << message;
    });
    wxInitAllImageHandlers();
    return *s_app;
}

const std::string& home()
{
    app();
    return s_home;
}

std::vector<std::string> takeOpened(int waitMillis)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
    std::vector<std::string> lines;
    do
    {
        std::ifstream in(openedLog());
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        if (!lines.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    fs::remove(openedLog());
    return lines;
}

Download* addDownload(const Item& item)
{
    Download* download =
        new Download(item.order, wxString::Format("order-%u", item.order), wxString::FromUTF8(item.orderTitle),
                     wxString::FromUTF8(item.name), item.size, "FLAC", false, 0, 0, wxURI("http://127.0.0.1:9/file"),
                     wxURI(), wxURI(wxString::FromUTF8(item.metadataUrl)), wxDateTime::Now(), item.downloaded,
                     item.state, nullptr, item.preparationId != nullptr,
                     wxString::FromUTF8(item.preparationId ? item.preparationId : ""), item.preparationMs, wxString());
    app().downloadList().append(std::unique_ptr<Download>(download));
    return download;
}

void clearList()
{
    DownloadList& list = app().downloadList();
    list.clearDownloads(nullptr, -1);
    list.cleanGC(true);
}

void pump(int millis)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    do
    {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
}
}  // namespace window_test
