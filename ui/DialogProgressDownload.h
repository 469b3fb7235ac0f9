#pragma once

#include "net/http.h"
#include "ui/DialogProgressITunesBase.h"

class wxAppConsole;

// Shown while a file is fetched from the store (an order file, a new version).
class DialogProgressDownload : public DialogProgressITunesBase, public DownloadProgress
{
public:
    DialogProgressDownload(wxWindow* parent, wxAppConsole& app);

    // Each update lets pending events run, so that the window repaints.
    void setLabel(const wxString& text);
    void refreshBar(uint64_t value, uint64_t range) override;

private:
    wxAppConsole& m_app;
};
