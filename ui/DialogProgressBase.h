#pragma once

#include <wx/dialog.h>
#include <wx/stattext.h>

// Layout of a progress window with one centred text; no buttons, no close box.
class DialogProgressBase : public wxDialog
{
public:
    DialogProgressBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxCAPTION);

    wxStaticText* label() const { return m_label; }

protected:
    wxStaticText* m_label;
};
