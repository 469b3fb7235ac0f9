#include "ui/DialogProgressITunes.h"

DialogProgressITunes::DialogProgressITunes(wxWindow* parent)
    : DialogProgressITunesBase(parent, wxID_ANY, "Downloader Varlo", wxDefaultPosition, wxSize(386, 148))
{
    SetSize(386, 148);
    Layout();
    CentreOnParent();
}

void DialogProgressITunes::refresh(int i, int n)
{
    m_label->SetLabel(wxString::Format(wxString::FromUTF8("Ajout en cours à la bibliothèque de iTunes : %d / %d"), i, n));
    m_gauge->SetRange(n);
    m_gauge->SetValue(i);
}
