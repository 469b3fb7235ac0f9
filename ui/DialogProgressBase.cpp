#include "ui/DialogProgressBase.h"

#include <wx/sizer.h>

DialogProgressBase::DialogProgressBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    m_label = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    sizer->Add(m_label, 0, wxALL | wxEXPAND, 5);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
    Layout();
    CentreOnParent();
}
