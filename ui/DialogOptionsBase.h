#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include "ui/wxDirPickerCtrl2.h"

// Layout of the "Préférences" dialog.
class DialogOptionsBase : public wxDialog
{
public:
    DialogOptionsBase(wxWindow* parent, wxWindowID id = wxID_ANY,
                      const wxString& title = wxString::FromUTF8("Préférences"), const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize,
                      long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    wxDirPickerCtrl2* folder() const { return m_folder; }
    wxSpinCtrl* downloads() const { return m_downloads; }
    wxSpinCtrl* retries() const { return m_retries; }
    wxSpinCtrl* speedLimit() const { return m_speedLimit; }
    wxSpinCtrl* connections() const { return m_connections; }
    // The highest speed limit the dialog takes, in Ko/s (about 1 Go/s).
    static constexpr int kMaxSpeedLimitKbps = 1000000;
    wxCheckBox* wmp() const { return m_wmp; }
    wxCheckBox* iTunes() const { return m_iTunes; }
    wxCheckBox* autoClean() const { return m_autoClean; }
    wxButton* advancedButton() const { return m_advanced; }
    wxButton* resetButton() const { return m_reset; }
    wxButton* okButton() const { return m_ok; }
    wxButton* applyButton() const { return m_apply; }
    wxButton* cancelButton() const { return m_cancel; }

protected:
    virtual void OnDirChanged(wxFileDirPickerEvent& event) { event.Skip(); }
    virtual void OnSpinCtrl(wxSpinEvent& event) { event.Skip(); }
    virtual void OnWMP(wxCommandEvent& event) { event.Skip(); }
    virtual void OniTunes(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAutoClean(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAvance(wxCommandEvent& event) { event.Skip(); }
    virtual void OnReset(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
    virtual void OnApply(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }

    wxDirPickerCtrl2* m_folder;
    wxSpinCtrl* m_downloads;
    wxSpinCtrl* m_retries;
    wxSpinCtrl* m_speedLimit;
    wxSpinCtrl* m_connections;
    wxCheckBox* m_wmp;
    wxCheckBox* m_iTunes;
    wxCheckBox* m_autoClean;
    wxButton* m_advanced;
    wxButton* m_reset;
    wxButton* m_ok;
    wxButton* m_apply;
    wxButton* m_cancel;
};
