#include "ui/DialogErrorBase.h"

#include <wx/sizer.h>

DialogErrorBase::DialogErrorBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    m_message =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    sizer->Add(m_message, 1, wxALL | wxEXPAND, 5);
    // The caller gives the link its text and address.
    m_link = new wxHyperlinkCtrl(this, wxID_ANY, "-", wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU);
    sizer->Add(m_link, 0, wxALL | wxEXPAND, 5);
    m_ok = new wxButton(this, wxID_OK, "&OK");
    m_ok->SetDefault();
    sizer->Add(m_ok, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    Centre(wxBOTH);
    m_ok->Bind(wxEVT_BUTTON, &DialogErrorBase::OnOK, this);
}
