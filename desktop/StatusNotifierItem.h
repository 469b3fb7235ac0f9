#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

// The program's icon as a StatusNotifier item (org.kde.StatusNotifierItem), the
// tray of KDE Plasma, Xfce, GNOME's AppIndicator extension and Wayland sessions:
// a D-Bus object on the session bus registered with the desktop's
// org.kde.StatusNotifierWatcher, with a menu of its own (com.canonical.dbusmenu).
//
// Everything runs on the thread of GLib's default main context (the GUI thread of
// the toolkit), callbacks included. The item follows the watcher: registered when
// one appears (at start or later), and onAvailable(false) when it goes.
class StatusNotifierItem
{
public:
    struct Pixmap
    {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> argb;  // ARGB32, network byte order, width * height * 4
    };
    struct MenuEntry
    {
        std::string label;  // "_" marks the mnemonic
        std::function<void()> activated;
    };

    // id: the item's application id; iconName: the icon theme's name for it,
    // pixmaps the same icon in pixels for hosts without it.
    StatusNotifierItem(std::string id, std::string title, std::string iconName, std::vector<Pixmap> pixmaps,
                       std::vector<MenuEntry> menu, std::function<void()> activated,
                       std::function<void(bool registered)> onAvailable);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Connects to the session bus (DesktopNotifier::sessionBusAddress) and waits for
    // a watcher, without blocking; false when there is no session bus.
    bool start();
    // True while a watcher holds the item.
    bool registered() const { return m_registered; }

    // The D-Bus names and paths, for the tests.
    static const char* const kItemPath;
    static const char* const kMenuPath;

private:
    struct Impl;
    Impl* m_impl;
    bool m_registered = false;
};
