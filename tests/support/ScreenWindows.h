#pragma once

// Windows on an X screen found the way a person tells them apart: by title and by
// role (the program's main window or one of its dialogs), never by how many have
// appeared so far. The X tools run with the DISPLAY of this process.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Polls the condition until it holds or the time runs out; whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The standard output of a command run with a deadline (empty when it failed).
std::string commandOutput(const std::vector<std::string>& arguments, int timeoutSeconds = 20);

// The process running that executable, or 0.
pid_t processRunning(const std::string& executable);

namespace screen {
enum class Role
{
    Main,    // a top-level window of the normal kind (the main window)
    Dialog,  // a dialog, a message box or a progress window
    Modal,   // a dialog shown modally (a question, a message box)
    Any,
};

// Visible windows whose title contains the text, as xdotool names them (decimal).
std::set<std::string> visibleWindows(const std::string& title);
bool hasRole(const std::string& window, Role role);
// Waits for a visible window with that title and role that is not among `excluding`; its id, or empty.
std::string waitForWindow(const std::string& title, Role role, std::chrono::milliseconds timeout,
                          const std::set<std::string>& excluding = {});
// Waits until the window manager framed the window (it set the frame's extents); whether it did.
bool waitForFrame(const std::string& window, std::chrono::milliseconds timeout);
// wmctrl names windows in hexadecimal, xdotool in decimal.
std::string hexId(const std::string& decimal);
// Activates and focuses the window and waits until the window manager (if any) did so.
void activate(const std::string& window);
}  // namespace screen

// An Xvfb screen of its own, optionally with openbox on it, for the life of the
// object: DISPLAY names it meanwhile. The server picks a free display number
// itself, so screens started side by side never share one.
class ManagedScreen
{
public:
    explicit ManagedScreen(bool withWindowManager = true);
    ~ManagedScreen();
    ManagedScreen(const ManagedScreen&) = delete;
    ManagedScreen& operator=(const ManagedScreen&) = delete;

    bool ready() const { return m_ready; }
    const std::string& display() const { return m_display; }

private:
    std::string m_folder;
    std::string m_display;
    std::string m_savedDisplay;
    bool m_hadDisplay = false;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    bool m_ready = false;
};
