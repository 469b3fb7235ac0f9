#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

// A session bus of the test's own (dbus-daemon) with a stand-in for the desktop's
// org.kde.StatusNotifierWatcher: it records the items that register and says a
// host displays them. The test talks to the items as a panel would.
class FakeStatusNotifierWatcher
{
public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }
    // The bus name of the first item registered within timeoutMs, or empty.
    std::string waitForItem(int timeoutMs);
    // A method call on the bus, answered within 10 s; null on failure (then error says why).
    GVariant* call(const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, std::string* error = nullptr);
    // A property's value (unwrapped), or null.
    GVariant* property(const std::string& name, const std::string& path, const std::string& interface,
                       const std::string& property);

private:
    void run();

    std::string m_folder;
    std::string m_address;
    pid_t m_daemon = -1;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_nodes = nullptr;
    unsigned m_object = 0;
    unsigned m_owner = 0;
    bool m_ready = false;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_items;
    bool m_started = false;
    bool m_named = false;
    bool m_failed = false;

    friend struct FakeWatcherCallbacks;
};
