#pragma once

#include <wx/string.h>

class Download;
class DownloadProgress;

// What the download list asks of the user interface. The application object
// implements it over the main window and dialogs; tests implement it to record
// what the user would have seen. Every call is made on the GUI thread.
class DownloadListUi
{
public:
    virtual ~DownloadListUi() = default;

    // False before the main window exists and after it closed: no dialogs then.
    virtual bool isAlive() const = 0;
    virtual void refreshAll() = 0;
    virtual void refreshItem(Download& download) = 0;
    virtual void focus(Download* download) = 0;
    virtual void showBalloon(const wxString& text) = 0;
    // The last notice is out of date (something is active again).
    virtual void clearNotice() {}
    // A message the user acknowledges (OK), shown once.
    virtual void showNotice(const wxString& /*title*/, const wxString& /*text*/) {}
    // A lasting state of the list in the status line; an empty text takes it away.
    virtual void showStatus(const wxString& /*text*/) {}
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const wxString& title, const wxString& text) = 0;
    virtual void showError(const wxString& mainText, const wxString& secondText, const wxString& url,
                           const wxString& title) = 0;
    // A progress dialog with the label, shown until closeProgress; may return null.
    virtual DownloadProgress* openProgress(const wxString& label) = 0;
    virtual void closeProgress(DownloadProgress* progress) = 0;
    // Removes a finished item when auto-clean is on (the main window's clear command).
    virtual void clearFinished(Download& download) = 0;
};
