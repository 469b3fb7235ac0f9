#pragma once

#include <string>

#include <wx/string.h>

class DownloadProgress;

// What the self-update asks of the application and its windows. The application
// object implements it over the main window and its dialogs. Every call is made
// on the GUI thread. isAlive, openProgress and closeProgress mean what they mean
// in DownloadListUi.
class SelfUpdateUi
{
public:
    virtual ~SelfUpdateUi() = default;

    // False before the main window exists and after it closed: no question then.
    virtual bool isAlive() const = 0;
    // The program is closing: the update goes no further.
    virtual bool updateQuitting() const = 0;
    // An OK/Cancel question over the main window; true for OK.
    virtual bool askUpdate(const wxString& title, const wxString& text) = 0;
    // A message the user acknowledges (OK), over the main window while it is alive.
    virtual void tellUpdate(const wxString& title, const wxString& text) = 0;
    // The status line's first field.
    virtual void showUpdateStatus(const wxString& text) = 0;
    // A progress window with the label, shown until closeProgress.
    virtual DownloadProgress* openProgress(const wxString& label) = 0;
    virtual void closeProgress(DownloadProgress* progress) = 0;
    // The new version is installed: the program closes the way the user would and
    // starts executable at its very end (installed: the version just put in place,
    // restored to the previous one when it cannot start).
    virtual void closeForNewVersion(const std::string& executable) = 0;
};
