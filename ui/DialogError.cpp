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
    GetSizer()->Fit(this);
    CentreOnParent();
}

void DialogError::OnOK(wxCommandEvent&)
{
    EndModal(wxID_OK);
}
