// A desktop notification service for the tests: owns org.freedesktop.Notifications
// on the session bus (DBUS_SESSION_BUS_ADDRESS) and appends every Notify call to a
// file, one line a call: app name, icon, title, text, display time, tab-separated.
// Creates <file>.ready once the name is owned; ends on SIGTERM or SIGINT.
//   varlo-notification-recorder <file>
#include <fstream>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

const char* const kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

std::string s_file;
guint32 s_lastId = 0;

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer)
{
    const std::string name = method;
    if (name == "Notify")
    {
        const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *text = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        gint32 timeout = 0;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &title, &text, &actions, &hints,
                      &timeout);
        std::ofstream(s_file, std::ios::app)
            << app << '\t' << icon << '\t' << title << '\t' << text << '\t' << timeout << '\n';
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++s_lastId));
    }
    else if (name == "GetCapabilities")
    {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    }
    else if (name == "GetServerInformation")
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "recorder", "varlo tests", "1.0", "1.2"));
    else
        g_dbus_method_invocation_return_value(invocation, nullptr);
}

void onBus(GDBusConnection* connection, const gchar*, gpointer)
{
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void onName(GDBusConnection*, const gchar*, gpointer)
{
    std::ofstream(s_file + ".ready") << "ready\n";
}

void onNameLost(GDBusConnection*, const gchar*, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean onSignal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    s_file = argv[1];
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, onSignal, loop);
    g_unix_signal_add(SIGINT, onSignal, loop);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                       onBus, onName, onNameLost, loop, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    return 0;
}
