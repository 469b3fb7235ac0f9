#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

// Layout of a progress window with a text and a bar; no buttons, no close box.
class DialogProgressITunesBase : public wxDialog
{
public:
    DialogProgressITunesBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = wxCAPTION);

    wxStaticText* label() const { return m_label; }
    wxGauge* gauge() const { return m_gauge; }

protected:
    wxStaticText* m_label;
    wxGauge* m_gauge;
};
