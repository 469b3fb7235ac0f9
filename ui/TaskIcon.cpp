#include "ui/TaskIcon.h"

#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/menu.h>

#include "desktop/DesktopNotifier.h"
#include "ui/AppIcon.h"

wxBEGIN_EVENT_TABLE(TaskIcon, wxTaskBarIcon)
    EVT_MENU(TaskIcon::ID_RESTORE, TaskIcon::OnMenuRestore)
    EVT_TASKBAR_LEFT_DCLICK(TaskIcon::OnLeftButtonDClick)
wxEND_EVENT_TABLE()

TaskIcon::TaskIcon(wxFrame& frame)
    : m_frame(frame), m_self(std::make_shared<TaskIcon*>(this)),
      m_notifier(std::make_unique<DesktopNotifier>("Downloader Varlo", appIconPath(128).ToStdString(wxConvUTF8)))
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

TaskIcon::~TaskIcon()
{
    // Answers still on their way find no icon; the notices under way are cancelled.
    m_self.reset();
    m_notifier.reset();
}

bool TaskIcon::ShowBalloon(const wxString& title, const wxString& text, unsigned msec)
{
    std::weak_ptr<TaskIcon*> self = m_self;
    const std::string utf8 = text.ToStdString(wxConvUTF8);
    m_notifier->notify(title.ToStdString(wxConvUTF8), utf8, static_cast<int>(msec), [self, utf8](bool shown) {
        if (shown || !wxTheApp)
            return;
        wxTheApp->CallAfter([self, utf8] {
            if (std::shared_ptr<TaskIcon*> icon = self.lock())
                if ((*icon)->m_unshown)
                    (*icon)->m_unshown(wxString::FromUTF8(utf8));
        });
    });
    return true;
}

void TaskIcon::OnMenuRestore(wxCommandEvent&)
{
    restore();
}

void TaskIcon::OnLeftButtonDClick(wxTaskBarIconEvent&)
{
    restore();
}
