#pragma once

#include <wx/dialog.h>

class wxButton;
class wxStaticBitmap;

// The about box: the program's icon, name, version and copyright line, and a
// close button. A dialog of our own (the native one runs a loop of its own that
// the program's modal path could not end).
class DialogAbout : public wxDialog
{
public:
    DialogAbout(wxWindow* parent, const wxString& name, const wxString& version, const wxString& copyright);

    wxButton* closeButton() const { return m_close; }
    wxStaticBitmap* icon() const { return m_icon; }

private:
    wxButton* m_close;
    wxStaticBitmap* m_icon;
};
