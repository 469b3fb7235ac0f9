#include "support/ScreenWindows.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "support/ProgramRunner.h"
#include "support/SettingsSandbox.h"

namespace fs = boost::filesystem;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string commandOutput(const std::vector<std::string>& arguments, int timeoutSeconds)
{
    char pattern[] = "/tmp/varlo-output-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
        return "";
    close(fd);
    const pid_t pid = startCommand(Command{arguments, {}, "", pattern, "/dev/null"});
    const int status = pid > 0 ? ProgramRunner::waitForProcess(pid, timeoutSeconds) : -1;
    const std::string text = status == 0 ? readWholeFile(pattern) : "";
    unlink(pattern);
    return text;
}

pid_t processRunning(const std::string& executable)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        boost::system::error_code linkError;
        if (fs::read_symlink(it->path() / "exe", linkError).string() == executable && !linkError)
            return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return 0;
}

namespace screen {
std::set<std::string> visibleWindows(const std::string& title)
{
    std::set<std::string> ids;
    std::istringstream in(commandOutput({"xdotool", "search", "--onlyvisible", "--name", title}, 10));
    for (std::string id; in >> id;)
        ids.insert(id);
    return ids;
}

bool hasRole(const std::string& window, Role role)
{
    if (role == Role::Any)
        return true;
    // GTK marks its dialogs with the dialog window type and, when they have a
    // parent, with WM_TRANSIENT_FOR; the main window has neither.
    // parent, with WM_TRANSIENT_FOR; the main window has neither. A modal dialog
    // also carries the modal state.
    const std::string properties =
        commandOutput({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE"}, 10);
    if (properties.empty())
        return false;  // gone meanwhile
    const bool dialog = properties.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos ||
                        properties.find("WM_TRANSIENT_FOR(WINDOW)") != std::string::npos;
    const bool normal = properties.find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos;
    switch (role)
    {
    case Role::Main:
        return normal && !dialog;
    case Role::Dialog:
        return dialog;
    case Role::Modal:
        return dialog && properties.find("_NET_WM_STATE_MODAL") != std::string::npos;
    case Role::Any:
        break;
    }
    return true;
}

std::string waitForWindow(const std::string& title, Role role, std::chrono::milliseconds timeout,
                          const std::set<std::string>& excluding)
{
    std::string found;
    eventually(
        [&] {
            for (const std::string& window : visibleWindows(title))
                if (!excluding.count(window) && hasRole(window, role))
                {
                    found = window;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

bool waitForFrame(const std::string& window, std::chrono::milliseconds timeout)
{
    return eventually(
        [&] {
            return commandOutput({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}, 10).find(" = ") != std::string::npos;
        },
        timeout);
}

std::string hexId(const std::string& decimal)
{
    std::ostringstream hex;
    hex << "0x" << std::hex << std::stoul(decimal);
    return hex.str();
}

void activate(const std::string& window)
{
    runCommand({"xdotool", "windowactivate", "--sync", window}, 10);
    runCommand({"xdotool", "windowfocus", "--sync", window}, 10);
}
}  // namespace screen

ManagedScreen::ManagedScreen(bool withWindowManager)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("varlo-screen-%%%%-%%%%");
    fs::create_directories(folder);
    m_folder = folder.string();
    // Xvfb writes the number of the display it took once it accepts connections.
    const std::string numberFile = m_folder + "/display";
    m_xvfb = startCommand(Command{{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                  {},
                                  "",
                                  numberFile,
                                  m_folder + "/xvfb.log"});
    std::string number;
    if (m_xvfb <= 0 || !eventually(
                           [&] {
                               const std::string text = readWholeFile(numberFile);
                               if (text.empty() || text.back() != '\n')
                                   return false;
                               number = text.substr(0, text.size() - 1);
                               return true;
                           },
                           std::chrono::seconds(30)))
        return;
    m_display = ":" + number;
    m_hadDisplay = std::getenv("DISPLAY") != nullptr;
    if (m_hadDisplay)
        m_savedDisplay = std::getenv("DISPLAY");
    setenv("DISPLAY", m_display.c_str(), 1);
    if (!withWindowManager)
    {
        m_ready = true;
        return;
    }
    m_openbox = startCommand(Command{{"openbox", "--sm-disable"}, {}, "", "", m_folder + "/openbox.log"});
    // openbox owns the screen once it sets its supporting window.
    m_ready = eventually(
        [] {
            return commandOutput({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5).find("window id") !=
                   std::string::npos;
        },
        std::chrono::seconds(30));
}

ManagedScreen::~ManagedScreen()
{
    if (m_openbox > 0)
        stopProcess(m_openbox, SIGTERM, 5);
    if (m_xvfb > 0)
        stopProcess(m_xvfb, SIGTERM, 5);
    if (m_hadDisplay)
        setenv("DISPLAY", m_savedDisplay.c_str(), 1);
    else if (!m_display.empty())
        unsetenv("DISPLAY");
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
}
