#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>

#include "net/http.h"

// The progress dialog shown while an order file is fetched.
class DialogProgressDownload : public wxDialog, public DownloadProgress
{
public:
    DialogProgressDownload(wxWindow* parent, const wxString& label);

    // Moves the bar and lets pending events run so that the window stays responsive.
    void refreshBar(uint64_t value, uint64_t range) override;

private:
    wxGauge* m_gauge;
};
