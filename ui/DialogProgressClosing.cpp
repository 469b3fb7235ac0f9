#include "ui/DialogProgressClosing.h"

DialogProgressClosing::DialogProgressClosing(wxWindow* parent)
    : DialogProgressBase(parent, wxID_ANY, "Downloader Varlo", wxDefaultPosition, wxSize(312, 106))
{
    m_label->SetLabel("Fermeture de l'application en cours ...");
    SetSize(312, 106);
    Layout();
    CentreOnScreen();
}
