#pragma once

#include <functional>
#include <memory>

#include <wx/taskbar.h>

class DesktopNotifier;
class StatusNotifierItem;
class wxFrame;

// The program's icon in the desktop's tray: a StatusNotifier item where the session
// has a host for one (KDE Plasma, Xfce, GNOME's AppIndicator extension, Wayland
// sessions), else an icon in an XEmbed tray where one runs, else none. Its menu
// ("Restaurer", "Quitter") and a click (a double click in an XEmbed tray) bring the
// main window back; it shows short notices.
class TaskIcon : public wxTaskBarIcon
{
public:
    enum
    {
        ID_RESTORE = 5999,
        ID_QUIT = 5998
    };

    explicit TaskIcon(wxFrame& frame);
    ~TaskIcon() override;

    // Un-minimises the frame, shows it, raises it.
    void restore();
    // Quits the program in order, as its menu does (a modal dialog open ends as cancelled).
    void quit();
    // True while an icon is on the desktop to bring the window back: a hidden window
    // could not come back without one.
    bool canRestore();
    // True while the StatusNotifier item is held by the desktop.
    bool isStatusNotifierItem() const;

    wxMenu* CreatePopupMenu() override;

    // A short notice, sent to the desktop's notification service with the program's
    // icon; true once it is on its way. It stays as long as the notification server
    // decides (displayMillis -1) or for displayMillis. When no service takes it, the
    // handler of setUnshownHandler gets the text (on the GUI thread).
    bool ShowBalloon(const wxString& title, const wxString& text, int displayMillis = -1);
    void setUnshownHandler(std::function<void(const wxString&)> handler) { m_unshown = std::move(handler); }

private:
    void OnMenuRestore(wxCommandEvent& event);
    void OnMenuQuit(wxCommandEvent& event);
    // The XEmbed icon stands in while no StatusNotifier host holds the item.
    void showXEmbedIcon(bool show);
    void OnLeftButtonDClick(wxTaskBarIconEvent& event);

    wxFrame& m_frame;
    std::function<void(const wxString&)> m_unshown;
    // Lets a notice's answer find this icon only while it exists.
    std::shared_ptr<TaskIcon*> m_self;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<StatusNotifierItem> m_item;

    wxDECLARE_EVENT_TABLE();
};
