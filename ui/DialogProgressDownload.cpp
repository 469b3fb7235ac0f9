#include "ui/DialogProgressDownload.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "storage/Version.h"

DialogProgressDownload::DialogProgressDownload(wxWindow* parent, const wxString& label)
    : wxDialog(parent, wxID_ANY, kApplicationName, wxDefaultPosition, wxDefaultSize, wxCAPTION)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALL, 12);
    m_gauge = new wxGauge(this, wxID_ANY, 1000, wxDefaultPosition, wxSize(360, -1));
    sizer->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(sizer);
    CentreOnParent();
}

void DialogProgressDownload::refreshBar(uint64_t value, uint64_t range)
{
    // The gauge works in int: show the fraction in thousandths.
    const int position = range == 0 ? 0 : static_cast<int>(value >= range ? 1000 : value * 1000 / range);
    m_gauge->SetValue(position);
    wxTheApp->Yield(true);
}
