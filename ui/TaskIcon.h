#pragma once

#include <wx/taskbar.h>

class wxFrame;

// The program's icon in the system tray: its menu and a double click bring the
// main window back; it shows short notices.
class TaskIcon : public wxTaskBarIcon
{
public:
    enum
    {
        ID_RESTORE = 5999
    };

    explicit TaskIcon(wxFrame& frame);

    // Un-minimises the frame, shows it, raises it.
    void restore();

    wxMenu* CreatePopupMenu() override;

    // A short notice. Desktop trays have no balloons: the main window shows the
    // text in its status bar instead, and this answers false.
    bool ShowBalloon(const wxString& title, const wxString& text, unsigned msec);

private:
    void OnMenuRestore(wxCommandEvent& event);
    void OnLeftButtonDClick(wxTaskBarIconEvent& event);

    wxFrame& m_frame;

    wxDECLARE_EVENT_TABLE();
};
