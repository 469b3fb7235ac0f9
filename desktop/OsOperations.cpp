#include "desktop/OsOperations.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "desktop/ChildReaper.h"
#include "desktop/Scripts.h"
#include "desktop/SystemProxy.h"
#include "storage/FileUtils.h"

extern char** environ;

bool spawnDetached(const std::vector<std::string>& argv, std::function<void()> ended)
{
    if (argv.empty())
        return false;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The program gets the standard three descriptors only: none of ours (the
    // instance lock, sockets, files being written) lives on in a browser.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    pid_t pid = 0;
    const bool started = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                         posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    // xdg-open may wait for the program it opens: reaped without blocking the caller.
    ChildReaper::watch(pid, std::move(ended));
    return true;
}

namespace {

bool xdgOpen(const std::string& target)
{
    // "--" is not understood by xdg-open; a target starting with "-" would be an option.
    if (target.empty() || target[0] == '-')
        return false;
    return spawnDetached({"xdg-open", target});
}

std::mutex s_focusMutex;
std::function<bool()> s_raiseOwnWindow;

const char* const kBrowsers[] = {"firefox-bin", "Opera", "Google Chrome", "Safari"};

// The kernel's short command name of a process (at most 15 bytes).
bool processName(const std::string& pidText, std::string& name)
{
    std::ifstream in("/proc/" + pidText + "/comm");
    if (!in || !std::getline(in, name))
        return false;
    return true;
}

}  // namespace

bool openFinder(const wxString& folder)
{
    std::string path;
    conv(path, folder);
    std::string script;
    if (!openFinderScript(path.c_str(), script))
        return false;
    return xdgOpen(path);
}

void setFocusHandler(std::function<bool()> raiseOwnWindow)
{
    std::lock_guard<std::mutex> lock(s_focusMutex);
    s_raiseOwnWindow = std::move(raiseOwnWindow);
}

bool setFocusToPid(int pid)
{
    std::string script;
    if (!setFocusToPidScript(pid, script))
        return false;
    // Another program's window cannot be raised from here on this desktop.
    if (pid != static_cast<int>(getpid()))
        return false;
    std::lock_guard<std::mutex> lock(s_focusMutex);
    return s_raiseOwnWindow && s_raiseOwnWindow();
}

bool openLocation(const char* application, const char* address)
{
    std::string script;
    if (!application || !address || !openLocationScript(application, address, script))
        return false;
    // The address is one argument and never an option of the browser.
    if (!*application || !*address || address[0] == '-')
        return false;
    return spawnDetached({application, address});
}

int getProxySettings(char* out, int size)
{
    std::string script;
    if (!out || size <= 0 || !getProxySettingsScript(script))
        return -1;
    out[0] = '\0';
    const std::string lines = systemProxyLines();
    if (lines.empty())
        return -1;
    const size_t n = std::min(lines.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, lines.data(), n);
    out[n] = '\0';
    return 0;
}

bool isProcessLaunched(const wxString& name, bool& found, int& pid)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const wxString wanted = name.Lower();
    bool any = false;
    bool match = false;
    int matchPid = 0;
    // /proc lists processes in ascending id order.
    while (dirent* entry = readdir(proc))
    {
        const char* id = entry->d_name;
        if (!*id || std::strspn(id, "0123456789") != std::strlen(id))
            continue;
        std::string comm;
        if (!processName(id, comm))
            continue;
        any = true;
        if (wxString::FromUTF8(comm).Lower().EndsWith(wanted))
        {
            match = true;
            matchPid = std::atoi(id);
            break;
        }
    }
    closedir(proc);
    if (!any)
        return false;
    found = match;
    if (match)
        pid = matchPid;
    return true;
}

bool findProcessFullpath(int pid, wxString& path)
{
    if (pid <= 0)
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first, '\0') || first.empty())
        return false;
    path = wxString::FromUTF8(first);
    return true;
}

bool findLaunchedBrowser(wxString& path)
{
    bool running[4] = {};
    int pids[4] = {};
    int count = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (!isProcessLaunched(kBrowsers[i], running[i], pids[i]))
            return false;
        count += running[i] ? 1 : 0;
    }
    // Two or four browsers running: no choice can be made.
    if (count % 2 == 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (running[i] && pids[i] > 0)
            return findProcessFullpath(pids[i], path);
    return false;
}

bool isWebAddress(const wxString& address)
{
    const wxString lower = address.Lower();
    const size_t prefix = lower.StartsWith("https://") ? 8 : lower.StartsWith("http://") ? 7 : 0;
    if (prefix == 0 || address.length() == prefix)
        return false;
    for (wxUniChar c : address)
        if (c.GetValue() <= 0x20 || c.GetValue() == 0x7F)
            return false;
    return true;
}

bool launchDefaultBrowser(const wxString& address)
{
    wxString browser;
    if (findLaunchedBrowser(browser))
    {
        // The application name is the path component ending in ".app".
        wxString rest = "/" + browser;
        wxString application;
        while (rest.Find('/') != wxNOT_FOUND)
        {
            const wxString leaf = rest.AfterLast('/');
            if (leaf.EndsWith(".app"))
            {
                application = leaf;
                break;
            }
            rest = rest.BeforeLast('/');
        }
        if (!application.empty())
        {
            std::string name, url;
            conv(name, application);
            conv(url, address);
            if (openLocation(name.c_str(), url.c_str()))
                return true;
        }
    }
    std::string url;
    conv(url, address);
    return xdgOpen(url);
}
