#include "ui/DialogProgressDownload.h"

#include <algorithm>

#include <wx/accel.h>

DialogProgressDownload::DialogProgressDownload(wxWindow* parent, std::function<void()> onQuit)
    : DialogProgressITunesBase(parent, wxID_ANY, "Downloader Varlo", wxDefaultPosition, wxSize(386, 148)),
      m_onQuit(std::move(onQuit))
{
    SetSize(386, 148);
    m_gauge->SetRange(1);
    m_gauge->SetValue(0);
    Layout();
    CentreOnParent();
    wxAcceleratorEntry quit(wxACCEL_CTRL, 'Q', wxID_EXIT);
    SetAcceleratorTable(wxAcceleratorTable(1, &quit));
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (m_onQuit)
                m_onQuit();
        },
        wxID_EXIT);
}

void DialogProgressDownload::setLabel(const wxString& text)
{
    m_label->SetLabel(text);
}

void DialogProgressDownload::refreshBar(uint64_t value, uint64_t range)
{
    // The bar counts in int: sizes above 2 GiB are shown in scaled steps.
    while (range > 0x7fffffff)
    {
        range >>= 1;
        value >>= 1;
    }
    m_gauge->SetRange(static_cast<int>(range));
    m_gauge->SetValue(static_cast<int>(std::min(value, range)));
}
