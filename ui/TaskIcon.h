#pragma once

#include <functional>
#include <memory>

#include <wx/taskbar.h>

class DesktopNotifier;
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
    ~TaskIcon() override;

    // Un-minimises the frame, shows it, raises it.
    void restore();

    wxMenu* CreatePopupMenu() override;

    // A short notice, sent to the desktop's notification service with the program's
    // icon; true once it is on its way. When no service takes it, the handler of
    // setUnshownHandler gets the text (on the GUI thread).
    bool ShowBalloon(const wxString& title, const wxString& text, unsigned msec);
    void setUnshownHandler(std::function<void(const wxString&)> handler) { m_unshown = std::move(handler); }

private:
    void OnMenuRestore(wxCommandEvent& event);
    void OnLeftButtonDClick(wxTaskBarIconEvent& event);

    wxFrame& m_frame;
    std::function<void(const wxString&)> m_unshown;
    // Lets a notice's answer find this icon only while it exists.
    std::shared_ptr<TaskIcon*> m_self;
    std::unique_ptr<DesktopNotifier> m_notifier;

    wxDECLARE_EVENT_TABLE();
};
