#include "desktop/StatusNotifierItem.h"

#include <unistd.h>

#include <gio/gio.h>

#include "desktop/DesktopNotifier.h"

const char* const StatusNotifierItem::kItemPath = "/StatusNotifierItem";
const char* const StatusNotifierItem::kMenuPath = "/StatusNotifierItem/Menu";

namespace {

const char* const kWatcherName = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
const char* const kItemInterface = "org.kde.StatusNotifierItem";
const char* const kMenuInterface = "com.canonical.dbusmenu";

const char* const kIntrospection =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='OverlayIconName' type='s' access='read'/>"
    "  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionIconName' type='s' access='read'/>"
    "  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='AttentionMovieName' type='s' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "   <arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "   <arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "  <signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    " <interface name='com.canonical.dbusmenu'>"
    "  <property name='Version' type='u' access='read'/>"
    "  <property name='TextDirection' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconThemePath' type='as' access='read'/>"
    "  <method name='GetLayout'><arg type='i' name='parentId' direction='in'/>"
    "   <arg type='i' name='recursionDepth' direction='in'/><arg type='as' name='propertyNames' direction='in'/>"
    "   <arg type='u' name='revision' direction='out'/><arg type='(ia{sv}av)' name='layout' direction='out'/></method>"
    "  <method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/>"
    "   <arg type='as' name='propertyNames' direction='in'/>"
    "   <arg type='a(ia{sv})' name='properties' direction='out'/></method>"
    "  <method name='GetProperty'><arg type='i' name='id' direction='in'/><arg type='s' name='name' direction='in'/>"
    "   <arg type='v' name='value' direction='out'/></method>"
    "  <method name='Event'><arg type='i' name='id' direction='in'/><arg type='s' name='eventId' direction='in'/>"
    "   <arg type='v' name='data' direction='in'/><arg type='u' name='timestamp' direction='in'/></method>"
    "  <method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/>"
    "   <arg type='ai' name='idErrors' direction='out'/></method>"
    "  <method name='AboutToShow'><arg type='i' name='id' direction='in'/>"
    "   <arg type='b' name='needUpdate' direction='out'/></method>"
    "  <method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/>"
    "   <arg type='ai' name='updatesNeeded' direction='out'/><arg type='ai' name='idErrors' direction='out'/></method>"
    "  <signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "  <signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "  <signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    " </interface>"
    "</node>";

bool cancelled(GError* error)
{
    const bool result = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    return result;
}

}  // namespace

struct StatusNotifierItem::Impl
{
    StatusNotifierItem* owner = nullptr;
    std::string id, title, iconName;
    std::vector<Pixmap> pixmaps;
    std::vector<MenuEntry> menu;
    std::function<void()> activated;
    std::function<void(bool)> onAvailable;

    GCancellable* cancellable = g_cancellable_new();
    GDBusNodeInfo* nodes = nullptr;
    GDBusConnection* connection = nullptr;
    std::string busName;
    guint itemObject = 0, menuObject = 0, nameOwner = 0, watcherWatch = 0, hostSignal = 0, idle = 0;
    // The menu entry whose click waits for the idle call (after the reply went).
    int pendingEntry = -1;
    bool watcherPresent = false;

    ~Impl()
    {
        g_cancellable_cancel(cancellable);
        if (idle)
            g_source_remove(idle);
        if (watcherWatch)
            g_bus_unwatch_name(watcherWatch);
        if (nameOwner)
            g_bus_unown_name(nameOwner);
        if (connection)
        {
            if (hostSignal)
                g_dbus_connection_signal_unsubscribe(connection, hostSignal);
            if (itemObject)
                g_dbus_connection_unregister_object(connection, itemObject);
            if (menuObject)
                g_dbus_connection_unregister_object(connection, menuObject);
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (nodes)
            g_dbus_node_info_unref(nodes);
        g_object_unref(cancellable);
    }

    void setRegistered(bool registered)
    {
        if (owner->m_registered == registered)
            return;
        owner->m_registered = registered;
        if (onAvailable)
            onAvailable(registered);
    }

    GVariant* pixmapArray(bool withIcon) const
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (withIcon)
            for (const Pixmap& pixmap : pixmaps)
            {
                GVariant* bytes =
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
                g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
            }
        return g_variant_builder_end(&builder);
    }

    GVariant* entryProperties(int entry) const
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (entry == 0)
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        else
        {
            g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(menu[entry - 1].label.c_str()));
            g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&builder);
    }

    // The menu: the root (0) and one entry per item (1...).
    GVariant* layout(int parent, int depth) const
    {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (parent == 0 && depth != 0)
            for (size_t i = 0; i < menu.size(); ++i)
                g_variant_builder_add(&children, "v", layout(static_cast<int>(i) + 1, 0));
        return g_variant_new("(i@a{sv}av)", parent, entryProperties(parent), &children);
    }

    bool knownEntry(int entry) const { return entry >= 0 && entry <= static_cast<int>(menu.size()); }

    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        const std::string name = method;
        if (std::string(interface) == kItemInterface)
        {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if ((name == "Activate" || name == "SecondaryActivate") && impl.activated)
                impl.activated();
            return;
        }
        if (name == "GetLayout")
        {
            gint32 parent = 0, depth = 0;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
            if (!impl.knownEntry(parent))
            {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "unknown menu entry");
                return;
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u@(ia{sv}av))", 1u, impl.layout(parent, depth)));
        }
        else if (name == "GetGroupProperties")
        {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai@as)", &ids, nullptr);
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 entry = 0;
            while (g_variant_iter_next(ids, "i", &entry))
                if (impl.knownEntry(entry))
                    g_variant_builder_add(&builder, "(i@a{sv})", entry, impl.entryProperties(entry));
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
        }
        else if (name == "GetProperty")
        {
            gint32 entry = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &entry, &property);
            GVariant* properties = impl.knownEntry(entry) ? impl.entryProperties(entry) : nullptr;
            GVariant* value = properties ? g_variant_lookup_value(properties, property, nullptr) : nullptr;
            if (properties)
                g_variant_unref(g_variant_ref_sink(properties));
            if (!value)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "unknown property");
            else
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            if (value)
                g_variant_unref(value);
        }
        else if (name == "Event")
        {
            gint32 entry = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&s@vu)", &entry, &event, nullptr, nullptr);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (std::string(event) == "clicked" && entry >= 1 && impl.knownEntry(entry))
                impl.activateLater(entry);
        }
        else if (name == "EventGroup")
        {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            gint32 entry = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&s@vu)", &entry, &event, nullptr, nullptr))
                if (std::string(event) == "clicked" && entry >= 1 && impl.knownEntry(entry))
                    impl.activateLater(entry);
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
        else if (name == "AboutToShow")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        else if (name == "AboutToShowGroup")
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "unknown method");
    }

    // A click runs once the host has its answer, outside the D-Bus dispatch.
    void activateLater(int entry)
    {
        pendingEntry = entry;
        if (!idle)
            idle = g_idle_add(&Impl::onIdle, this);
    }

    static gboolean onIdle(gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        impl.idle = 0;
        const int entry = impl.pendingEntry;
        impl.pendingEntry = -1;
        if (entry >= 1 && impl.knownEntry(entry) && impl.menu[entry - 1].activated)
            impl.menu[entry - 1].activated();  // may end the item: nothing after this
        return G_SOURCE_REMOVE;
    }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                const gchar* property, GError** error, gpointer self)
    {
        const Impl& impl = *static_cast<Impl*>(self);
        const std::string name = property;
        if (std::string(interface) == kMenuInterface)
        {
            if (name == "Version")
                return g_variant_new_uint32(3);
            if (name == "TextDirection")
                return g_variant_new_string("ltr");
            if (name == "Status")
                return g_variant_new_string("normal");
            if (name == "IconThemePath")
                return g_variant_new_strv(nullptr, 0);
        }
        else
        {
            if (name == "Category")
                return g_variant_new_string("ApplicationStatus");
            if (name == "Id")
                return g_variant_new_string(impl.id.c_str());
            if (name == "Title")
                return g_variant_new_string(impl.title.c_str());
            if (name == "Status")
                return g_variant_new_string("Active");
            if (name == "WindowId")
                return g_variant_new_int32(0);
            if (name == "IconName")
                return g_variant_new_string(impl.iconName.c_str());
            if (name == "IconPixmap")
                return impl.pixmapArray(true);
            if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
                return impl.pixmapArray(false);
            if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
                return g_variant_new_string("");
            if (name == "ToolTip")
                return g_variant_new("(s@a(iiay)ss)", impl.iconName.c_str(), impl.pixmapArray(false),
                                     impl.title.c_str(), "");
            if (name == "ItemIsMenu")
                return g_variant_new_boolean(FALSE);
            if (name == "Menu")
                return g_variant_new_object_path(kMenuPath);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown property %s", property);
        return nullptr;
    }

    static void onConnected(GObject*, GAsyncResult* result, gpointer self)
    {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
        if (cancelled(error))
        {
            g_error_free(error);
            return;  // the item is gone
        }
        g_clear_error(&error);
        Impl& impl = *static_cast<Impl*>(self);
        if (!connection)
            return;
        impl.connection = connection;
        static const GDBusInterfaceVTable vtable = {&Impl::onMethod, &Impl::onProperty, nullptr, {nullptr}};
        impl.itemObject = g_dbus_connection_register_object(
            connection, kItemPath, g_dbus_node_info_lookup_interface(impl.nodes, kItemInterface), &vtable, &impl,
            nullptr, nullptr);
        impl.menuObject = g_dbus_connection_register_object(
            connection, kMenuPath, g_dbus_node_info_lookup_interface(impl.nodes, kMenuInterface), &vtable, &impl,
            nullptr, nullptr);
        impl.busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        impl.nameOwner = g_bus_own_name_on_connection(connection, impl.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                      &Impl::onNameAcquired, nullptr, &impl, nullptr);
        impl.hostSignal =
            g_dbus_connection_signal_subscribe(connection, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onWatcherSignal, &impl, nullptr);
    }

    static void onNameAcquired(GDBusConnection* connection, const gchar*, gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        if (!impl.watcherWatch)
            impl.watcherWatch =
                g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &Impl::onWatcherAppeared, &Impl::onWatcherVanished, &impl, nullptr);
    }

    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        impl.watcherPresent = true;
        impl.registerWithWatcher();
    }

    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        impl.watcherPresent = false;
        impl.setRegistered(false);
    }

    // A host that comes or goes (a panel restarted) changes whether the item shows.
    static void onWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        const std::string name = signal;
        if (impl.watcherPresent && (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered"))
            impl.registerWithWatcher();
    }

    void registerWithWatcher()
    {
        g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                               cancellable, &Impl::onRegisterAnswered, this);
    }

    static void onRegisterAnswered(GObject* source, GAsyncResult* result, gpointer self)
    {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (cancelled(error))
        {
            g_error_free(error);
            return;
        }
        g_clear_error(&error);
        Impl& impl = *static_cast<Impl*>(self);
        if (!answer)
        {
            impl.setRegistered(false);
            return;
        }
        g_variant_unref(answer);
        // Held by a watcher, the item shows only where a host displays the watcher's items.
        g_dbus_connection_call(impl.connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, impl.cancellable,
                               &Impl::onHostAnswered, self);
    }

    static void onHostAnswered(GObject* source, GAsyncResult* result, gpointer self)
    {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (cancelled(error))
        {
            g_error_free(error);
            return;
        }
        g_clear_error(&error);
        Impl& impl = *static_cast<Impl*>(self);
        bool host = false;
        if (answer)
        {
            GVariant* value = nullptr;
            g_variant_get(answer, "(v)", &value);
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(answer);
        }
        impl.setRegistered(host && impl.watcherPresent);
    }
};

StatusNotifierItem::StatusNotifierItem(std::string id, std::string title, std::string iconName,
                                       std::vector<Pixmap> pixmaps, std::vector<MenuEntry> menu,
                                       std::function<void()> activated, std::function<void(bool)> onAvailable)
    : m_impl(new Impl)
{
    m_impl->owner = this;
    m_impl->id = std::move(id);
    m_impl->title = std::move(title);
    m_impl->iconName = std::move(iconName);
    m_impl->pixmaps = std::move(pixmaps);
    m_impl->menu = std::move(menu);
    m_impl->activated = std::move(activated);
    m_impl->onAvailable = std::move(onAvailable);
    m_impl->nodes = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
}

StatusNotifierItem::~StatusNotifierItem()
{
    delete m_impl;
}

bool StatusNotifierItem::start()
{
    const std::string address = DesktopNotifier::sessionBusAddress();
    if (address.empty() || !m_impl->nodes || m_impl->connection)
        return false;
    g_dbus_connection_new_for_address(address.c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, m_impl->cancellable, &Impl::onConnected, m_impl);
    return true;
}
