#include "ui/SpacerControl.h"

#include <wx/dcclient.h>

wxIMPLEMENT_DYNAMIC_CLASS(SpacerControl, wxStaticText);

wxBEGIN_EVENT_TABLE(SpacerControl, wxStaticText) EVT_PAINT(SpacerControl::OnPaint) wxEND_EVENT_TABLE()

    SpacerControl::SpacerControl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name)
{
    Create(parent, id, pos, size, style, name);
}

bool SpacerControl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                           const wxString& name)
{
    return wxStaticText::Create(parent, id, wxEmptyString, pos, size, style | wxTRANSPARENT_WINDOW, name);
}

void SpacerControl::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
}
