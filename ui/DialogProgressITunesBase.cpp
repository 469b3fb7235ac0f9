#include "ui/DialogProgressITunesBase.h"

#include <wx/sizer.h>

#include "ui/AccessibleName.h"

DialogProgressITunesBase::DialogProgressITunesBase(wxWindow* parent, wxWindowID id, const wxString& title,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    m_label = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    sizer->Add(m_label, 0, wxALL | wxEXPAND, 5);
    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    setAccessibleName(m_gauge, wxString::FromUTF8("Avancement de l'ajout à la bibliothèque"));
    m_gauge->SetValue(20);
    sizer->Add(m_gauge, 0, wxALL | wxEXPAND, 5);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
    Layout();
    CentreOnParent();
}
