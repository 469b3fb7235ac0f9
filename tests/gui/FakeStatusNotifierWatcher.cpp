#include "FakeStatusNotifierWatcher.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>

#include <boost/filesystem.hpp>
#include <gio/gio.h>

#include "support/ProgramRunner.h"

namespace fs = boost::filesystem;

namespace {

const char* const kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

}  // namespace

struct FakeWatcherCallbacks
{
    static void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        FakeStatusNotifierWatcher& watcher = *static_cast<FakeStatusNotifierWatcher*>(self);
        if (std::string(method) == "RegisterStatusNotifierItem")
        {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // As KDE's watcher: a path alone means the item lives at the sender.
            const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
            {
                std::lock_guard<std::mutex> lock(watcher.m_mutex);
                watcher.m_items.push_back(name);
            }
            watcher.m_changed.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self)
    {
        FakeStatusNotifierWatcher& watcher = *static_cast<FakeStatusNotifierWatcher*>(self);
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion")
            return g_variant_new_int32(0);
        std::lock_guard<std::mutex> lock(watcher.m_mutex);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const std::string& item : watcher.m_items)
            g_variant_builder_add(&items, "s", item.c_str());
        return g_variant_builder_end(&items);
    }

    static void onNamed(GDBusConnection*, const gchar*, gpointer self)
    {
        FakeStatusNotifierWatcher& watcher = *static_cast<FakeStatusNotifierWatcher*>(self);
        std::lock_guard<std::mutex> lock(watcher.m_mutex);
        watcher.m_named = true;
        watcher.m_changed.notify_all();
    }
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
{
    char pattern[] = "/tmp/varlo-sni-XXXXXX";
    m_folder = mkdtemp(pattern);
    m_address = "unix:path=" + m_folder + "/bus";
    Command daemon;
    daemon.arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address};
    m_daemon = startCommand(daemon);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(m_folder + "/bus") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready = m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_named || m_failed; }) && m_named;
}

void FakeStatusNotifierWatcher::run()
{
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    m_connection = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (m_connection)
    {
        m_nodes = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeWatcherCallbacks::onMethod, &FakeWatcherCallbacks::onProperty, nullptr, {nullptr}};
        m_object = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher", m_nodes->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
        m_owner =
            g_bus_own_name_on_connection(m_connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &FakeWatcherCallbacks::onNamed, nullptr, this, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
        m_failed = !m_connection;
    }
    m_changed.notify_all();
    if (m_connection)
        g_main_loop_run(m_loop);
    if (m_owner)
        g_bus_unown_name(m_owner);
    if (m_object)
        g_dbus_connection_unregister_object(m_connection, m_object);
    if (m_connection)
    {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    if (m_nodes)
        g_dbus_node_info_unref(m_nodes);
    g_main_context_pop_thread_default(m_context);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    if (m_thread.joinable())
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_started; });
        }
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    if (m_daemon > 0)
        stopProcess(m_daemon, SIGTERM, 5);
    fs::remove_all(m_folder);
}

std::string FakeStatusNotifierWatcher::waitForItem(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_items.empty(); }))
        return std::string();
    return m_items.front();
}

GVariant* FakeStatusNotifierWatcher::call(const std::string& name, const std::string& path,
                                          const std::string& interface, const std::string& method, GVariant* parameters,
                                          std::string* error)
{
    GError* failure = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(m_connection, name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                    parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (failure)
    {
        if (error)
            *error = failure->message;
        g_error_free(failure);
    }
    return answer;
}

GVariant* FakeStatusNotifierWatcher::property(const std::string& name, const std::string& path,
                                              const std::string& interface, const std::string& property)
{
    GVariant* answer = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface.c_str(), property.c_str()));
    if (!answer)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    return value;
}
