#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

// Desktop operations. Each one's script text is built first (see Scripts.h): a
// value that would make it too long refuses the operation. The effect is then
// carried out natively, without a shell: folders and pages with xdg-open, the
// process table from /proc, our own window through the toolkit.

// Shows the folder in the file manager; false when it could not be asked.
bool openFinder(const wxString& folder);
// Brings the process to the front: only our own process can be, through the
// handler the application installs (setFocusHandler).
bool setFocusToPid(int pid);
void setFocusHandler(std::function<bool()> raiseOwnWindow);
// Starts the application (a program name or path) with the address.
bool openLocation(const char* application, const char* address);
// Fills out (at most size - 1 bytes, zero-terminated) with the system proxy's
// lines "HTTPEnable : n", "HTTPProxy : host", "HTTPPort : n"; 0 on success, -1
// when no source answered.
int getProxySettings(char* out, int size);

// Process table.
// found/pid: the first process whose name (at most 15 bytes, lower-cased) ends
// with the lower-cased name. False when the table could not be read.
bool isProcessLaunched(const wxString& name, bool& found, int& pid);
// The process's first argument (argv[0]); false when it cannot be read or is absent.
bool findProcessFullpath(int pid, wxString& path);
// The path of the one browser running (of "firefox-bin", "Opera", "Google Chrome",
// "Safari"); false when none, or an even number of them, run.
bool findLaunchedBrowser(wxString& path);
// Opens the address in the running browser when it can be named, else in the
// desktop's default browser. True when the address was handed to a browser.
bool launchDefaultBrowser(const wxString& address);
// The one rule for addresses a store page may send to the browser: http:// or
// https:// (any case) followed by an address without spaces or control characters.
bool isWebAddress(const wxString& address);

// Starts a program (searched in PATH) with the arguments, without waiting for it.
// ended, when given, runs on the reaping thread once the program has ended (never
// when the engine closes first: see ChildReaper).
bool spawnDetached(const std::vector<std::string>& argv, std::function<void()> ended = nullptr);
