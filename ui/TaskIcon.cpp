#include "ui/TaskIcon.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/menu.h>

wxBEGIN_EVENT_TABLE(TaskIcon, wxTaskBarIcon)
    EVT_MENU(TaskIcon::ID_RESTORE, TaskIcon::OnMenuRestore)
    EVT_TASKBAR_LEFT_DCLICK(TaskIcon::OnLeftButtonDClick)
wxEND_EVENT_TABLE()

TaskIcon::TaskIcon(wxFrame& frame) : m_frame(frame)
{
    if (IsAvailable())
    {
        wxIcon icon;
        icon.LoadFile("ressources/varlo.png", wxBITMAP_TYPE_PNG);
        if (icon.IsOk())
            SetIcon(icon);
    }
}

void TaskIcon::restore()
{
    m_frame.Iconize(false);
    m_frame.Show(true);
    m_frame.Raise();
}

wxMenu* TaskIcon::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu();
    menu->Append(ID_RESTORE, "&Restaurer", wxEmptyString);
    return menu;
}

bool TaskIcon::ShowBalloon(const wxString&, const wxString&, unsigned)
{
    return false;
}

void TaskIcon::OnMenuRestore(wxCommandEvent&)
{
    restore();
}

void TaskIcon::OnLeftButtonDClick(wxTaskBarIconEvent&)
{
    restore();
}
