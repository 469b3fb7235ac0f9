#pragma once

#include <string>

#include <wx/string.h>

class Download;
class DownloadList;

// What the windows ask of the application object, which implements it: the
// download list and its steps, the music-library hand-off, the relaunch and the
// quit. The windows know nothing else of the application.
class AppUi
{
public:
    virtual ~AppUi() = default;

    virtual DownloadList& downloadList() = 0;
    // Runs the scheduler after a change of states.
    virtual void updateDownloads() = 0;
    virtual void saveDownloads() = 0;
    // Removes one item (download), one order (orderNumber), or every item (null, -1).
    virtual void clearDownloads(Download* download, int orderNumber) = 0;
    // Shows the whole list again.
    virtual void refreshUI() = 0;
    // A command as a second launch hands it over: an order file, a store link, or
    // empty to bring the window forward.
    virtual void executeHandOver(const wxString& command) = 0;
    // Starts the music-library hand-off when it is not running yet.
    virtual void startMusicLibrary() = 0;
    // Starts the program again once the shutdown has saved everything.
    virtual void relaunchAtExit(const std::string& executable) = 0;

    // The main window closes: the program ends (the window destroys itself after).
    virtual void mainWindowClose() = 0;
    // A quit request: an open modal dialog ends as cancelled and the program quits.
    virtual void requestQuit() = 0;
    // The program is closing: a window that has shown a dialog closes instead of
    // going on.
    virtual bool quitting() const = 0;
    // The program quits as soon as the open modal dialog closes.
    virtual void quitAfterDialog() = 0;

    // The modal path's questions (ui/Modal.h): no dialog is shown any more (a quit
    // from the system), and what follows the end of each dialog.
    virtual bool dialogsRefused() const = 0;
    virtual void afterModal() = 0;
};

// The application object the windows' class-wide paths reach (the modal path, the
// tray's quit): registered by the application for its lifetime; null otherwise.
void setAppUi(AppUi* app);
AppUi* appUi();
