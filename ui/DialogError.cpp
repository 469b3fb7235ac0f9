#include "ui/DialogError.h"

#include <wx/sizer.h>

#include "desktop/OsOperations.h"

DialogError::DialogError(wxWindow* parent, const wxString& message, const wxString& linkText, const wxString& linkUrl,
                         const wxString& title)
    : DialogErrorBase(parent, wxID_ANY, "Erreur")
{
    m_message->SetLabel(message);
    m_link->SetLabel(linkText);
    m_link->SetURL(linkUrl);
    SetTitle(title);
    // The page opens in the user's browser; the dialog stays.
    m_link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) { launchDefaultBrowser(event.GetURL()); });
    // Return means OK wherever the focus is (the link would open the page instead).
    m_ok->SetFocus();
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER)
            EndModal(wxID_OK);
        else
            event.Skip();
    });
    GetSizer()->Fit(this);
    CentreOnParent();
}

void DialogError::OnOK(wxCommandEvent&)
{
    EndModal(wxID_OK);
}
