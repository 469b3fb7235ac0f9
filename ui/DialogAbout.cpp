#include "ui/DialogAbout.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/AppIcon.h"

DialogAbout::DialogAbout(wxWindow* parent, const wxString& name, const wxString& version, const wxString& copyright)
    : wxDialog(parent, wxID_ANY, wxString::Format(_("About %s"), name))
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    m_icon = new wxStaticBitmap(this, wxID_ANY, appIconBitmap(64));
    sizer->Add(m_icon, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    wxStaticText* title = new wxStaticText(this, wxID_ANY, name + " " + version);
    wxFont bold = title->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetPointSize(bold.GetPointSize() + 2);
    title->SetFont(bold);
    sizer->Add(title, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_HORIZONTAL, 20);
    sizer->Add(new wxStaticText(this, wxID_ANY, copyright), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);

    m_close = new wxButton(this, wxID_CLOSE);
    m_close->SetDefault();
    SetEscapeId(wxID_CLOSE);
    SetAffirmativeId(wxID_CLOSE);
    sizer->Add(m_close, 0, wxALL | wxALIGN_RIGHT, 10);
    sizer->SetMinSize(wxSize(360, -1));  // room for the whole title
    SetSizerAndFit(sizer);
    Centre(wxBOTH);
}
