#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Layout of the "Avancé" dialog: how the program reaches the Internet.
class DialogProxyBase : public wxDialog
{
public:
    DialogProxyBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxString::FromUTF8("Avancé"),
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    wxRadioButton* noProxy() const { return m_noProxy; }
    wxRadioButton* automatic() const { return m_automatic; }
    wxRadioButton* manual() const { return m_manual; }
    wxTextCtrl* address() const { return m_address; }
    wxTextCtrl* port() const { return m_port; }
    wxStaticText* addressLabel() const { return m_addressLabel; }
    wxStaticText* portLabel() const { return m_portLabel; }

protected:
    virtual void OnRadioButtonClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }

    wxRadioButton* m_noProxy;
    wxRadioButton* m_automatic;
    wxRadioButton* m_manual;
    wxStaticText* m_addressLabel;
    wxTextCtrl* m_address;
    wxStaticText* m_portLabel;
    wxTextCtrl* m_port;
};
