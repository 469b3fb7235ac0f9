#pragma once

#include "desktop/PreloadiTunes.h"
#include "ui/DialogOptionsBase.h"

class AppUi;

// The "Préférences" dialog: edits the download folder, downloads at once, retries,
// music-library options, auto-clean and (through "Avancé...") the proxy; applies
// them to the preferences, or resets everything and relaunches the program.
class DialogOptions : public DialogOptionsBase
{
public:
    DialogOptions(wxWindow* parent, AppUi& app);

    void setChanged(bool changed);
    bool isChanged() const { return changed; }
    void applyChanges();

    // Working copies of the proxy settings, written back by an apply.
    int proxyMode = 0;
    wxString proxyAddress;
    int proxyPort = 8080;

    void OnDirChanged(wxFileDirPickerEvent& event) override;
    void OnSpinCtrl(wxSpinEvent& event) override;
    void OnWMP(wxCommandEvent& event) override;
    void OniTunes(wxCommandEvent& event) override;
    void OnAutoClean(wxCommandEvent& event) override;
    void OnAvance(wxCommandEvent& event) override;
    void OnReset(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;
    void OnApply(wxCommandEvent& event) override;
    void OnCancel(wxCommandEvent& event) override;

private:
    void queueFinishedForMusicLibrary();

    AppUi& m_app;
    bool changed = false;
};
