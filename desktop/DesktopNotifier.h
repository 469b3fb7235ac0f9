#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Short notices for the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Each notice is sent from a thread of its own, so a bus that
// does not answer never holds up the caller; every step of it has a deadline, and
// the notifier's end cancels what is still under way.
class DesktopNotifier
{
public:
    // Told on the notice's own thread whether the service took the notice.
    using Result = std::function<void(bool shown)>;

    // appName and iconPath (an absolute path, or an icon name) go with every notice.
    DesktopNotifier(std::string appName, std::string iconPath, int deadlineMillis = 3000);
    ~DesktopNotifier();  // cancels the notices under way and waits for their threads
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends one notice shown for about displayMillis (the service may choose its own time).
    void notify(const std::string& title, const std::string& text, int displayMillis, Result done);

    // The session bus: DBUS_SESSION_BUS_ADDRESS, else the per-user bus in
    // XDG_RUNTIME_DIR; empty when there is none (no bus is ever started for us).
    static std::string sessionBusAddress();

private:
    struct Job;
    void reapFinished();

    std::string m_appName;
    std::string m_iconPath;
    int m_deadlineMillis;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Job>> m_jobs;
};
