#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

// Layout of the error dialog: the message, a link to the support, "&OK".
class DialogErrorBase : public wxDialog
{
public:
    DialogErrorBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = "Erreur",
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

    wxStaticText* message() const { return m_message; }
    wxHyperlinkCtrl* link() const { return m_link; }
    wxButton* okButton() const { return m_ok; }

protected:
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }

    wxStaticText* m_message;
    wxHyperlinkCtrl* m_link;
    wxButton* m_ok;
};
