#pragma once

#include <wx/stattext.h>

// An empty, transparent control: a fixed gap in the toolbar.
class SpacerControl : public wxStaticText
{
public:
    SpacerControl() = default;
    SpacerControl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "spacer");

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "spacer");

private:
    void OnPaint(wxPaintEvent& event);

    wxDECLARE_DYNAMIC_CLASS(SpacerControl);
    wxDECLARE_EVENT_TABLE();
};
