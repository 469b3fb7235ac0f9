#include "ui/TaskIcon.h"

#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/menu.h>

#include <wx/filefn.h>
#include <wx/image.h>

#include "desktop/DesktopNotifier.h"
#include "desktop/StatusNotifierItem.h"
#include "storage/Version.h"
#include "ui/AppUi.h"
#include "ui/Modal.h"
#include "ui/AppIcon.h"

wxBEGIN_EVENT_TABLE(TaskIcon, wxTaskBarIcon) EVT_MENU(TaskIcon::ID_RESTORE, TaskIcon::OnMenuRestore)
    EVT_MENU(TaskIcon::ID_QUIT, TaskIcon::OnMenuQuit) EVT_TASKBAR_LEFT_DCLICK(TaskIcon::OnLeftButtonDClick)
        wxEND_EVENT_TABLE()

            namespace
{
    // The program's icon in the pixels a StatusNotifier host takes: ARGB32, big-endian.
    std::vector<StatusNotifierItem::Pixmap> iconPixmaps()
    {
        std::vector<StatusNotifierItem::Pixmap> pixmaps;
        for (int size : {16, 32, 48, 64})
        {
            wxImage image;
            if (!wxFileExists(appIconPath(size)) || !image.LoadFile(appIconPath(size), wxBITMAP_TYPE_PNG))
                continue;
            StatusNotifierItem::Pixmap pixmap;
            pixmap.width = image.GetWidth();
            pixmap.height = image.GetHeight();
            const unsigned char* rgb = image.GetData();
            const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
            for (int i = 0; i < pixmap.width * pixmap.height; ++i)
            {
                pixmap.argb.push_back(alpha ? alpha[i] : 255);
                pixmap.argb.insert(pixmap.argb.end(), rgb + 3 * i, rgb + 3 * i + 3);
            }
            pixmaps.push_back(std::move(pixmap));
        }
        return pixmaps;
    }

}  // namespace

TaskIcon::TaskIcon(wxFrame& frame)
    : m_frame(frame), m_self(std::make_shared<TaskIcon*>(this)),
      m_notifier(std::make_unique<DesktopNotifier>("Downloader Varlo", appIconPath(128).ToStdString(wxConvUTF8)))
{
    showXEmbedIcon(true);
    // GLib's main context is the toolkit's: the item's calls arrive on this thread.
    m_item = std::make_unique<StatusNotifierItem>(
        "varlo", "Downloader Varlo", "varlo", iconPixmaps(),
        std::vector<StatusNotifierItem::MenuEntry>{{"_Restaurer", [this] { restore(); }},
                                                   {"_Quitter", [this] { quit(); }}},
        [this] { restore(); },
        [this](bool registered) {
            showXEmbedIcon(!registered);
            // A window hidden into the item that went comes back to the task list.
            if (!canRestore() && !m_frame.IsShown())
            {
                m_frame.Show(true);
                m_frame.Iconize(true);
            }
        });
    m_item->start();
}

void TaskIcon::showXEmbedIcon(bool show)
{
    if (show && IsAvailable() && !IsIconInstalled())
    {
        wxIcon icon;
        icon.LoadFile(appIconPath(32), wxBITMAP_TYPE_PNG);
        if (icon.IsOk())
            SetIcon(icon, kApplicationName);
    }
    else if (!show && IsIconInstalled())
        RemoveIcon();
}

bool TaskIcon::isStatusNotifierItem() const
{
    return m_item && m_item->registered();
}

bool TaskIcon::canRestore()
{
    return isStatusNotifierItem() || (IsAvailable() && IsIconInstalled());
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
    menu->Append(ID_QUIT, "&Quitter", wxEmptyString);
    return menu;
}

TaskIcon::~TaskIcon()
{
    m_item.reset();
    // Answers still on their way find no icon; the notices under way are cancelled.
    m_self.reset();
    m_notifier.reset();
}

bool TaskIcon::ShowBalloon(const wxString& title, const wxString& text, int displayMillis)
{
    std::weak_ptr<TaskIcon*> self = m_self;
    const std::string utf8 = text.ToStdString(wxConvUTF8);
    m_notifier->notify(title.ToStdString(wxConvUTF8), utf8, displayMillis, [self, utf8](bool shown) {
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

void TaskIcon::OnMenuQuit(wxCommandEvent&)
{
    quit();
}

void TaskIcon::quit()
{
    AppUi* app = appUi();
    if (Modal::s_subWindow > 0 && app)
        app->requestQuit();  // ends the open dialog first
    else
        m_frame.Close(true);
}

void TaskIcon::OnLeftButtonDClick(wxTaskBarIconEvent&)
{
    restore();
}
