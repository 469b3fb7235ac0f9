#include "ui/DialogProgressITunes.h"

#include <algorithm>

#include <wx/sizer.h>

DialogProgressITunes::DialogProgressITunes(wxWindow* parent)
    : DialogProgressITunesBase(parent, wxID_ANY, "Downloader Varlo", wxDefaultPosition, wxSize(386, 148)),
      m_closeTimer(this), m_created(std::chrono::steady_clock::now())
{
    m_cancel = new wxButton(this, wxID_CANCEL, "&Annuler");
    // Below the bar, before the bottom space.
    GetSizer()->Insert(3, m_cancel, 0, wxALL | wxALIGN_RIGHT, 5);
    SetSize(386, 148);
    Layout();
    CentreOnParent();
    Bind(wxEVT_TIMER, &DialogProgressITunes::onCloseTimer, this, m_closeTimer.GetId());
}

void DialogProgressITunes::refresh(int i, int n)
{
    m_label->SetLabel(
        wxString::Format(wxString::FromUTF8("Ajout en cours à la bibliothèque de iTunes : %d / %d"), i, n));
    m_gauge->SetRange(n);
    m_gauge->SetValue(i);
}

void DialogProgressITunes::finish(int i, int n)
{
    refresh(i, n);
    m_cancel->Disable();
    const auto shown =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_created);
    // Through the timer even when no wait is left: it fires in the modal loop.
    m_closeTimer.StartOnce(static_cast<int>(std::max<long long>(1, (kShownAtLeast - shown).count())));
}

void DialogProgressITunes::onCloseTimer(wxTimerEvent&)
{
    if (IsModal())
        EndModal(wxID_OK);
}
