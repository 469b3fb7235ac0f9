#include "desktop/DesktopNotifier.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gio/gio.h>

struct DesktopNotifier::Job
{
    GCancellable* cancellable = g_cancellable_new();
    std::atomic<bool> finished{false};
    std::thread thread;
    ~Job()
    {
        g_cancellable_cancel(cancellable);
        if (thread.joinable())
            thread.join();
        g_object_unref(cancellable);
    }
};

namespace {

// One notice, start to end, on the calling thread: its own main context runs the
// connection and the call, and a time-out source cancels whatever is still waiting.
// A cancel from another thread (the notifier's end) ends the pending step the same way.
class Delivery
{
public:
    Delivery(GCancellable* cancellable, int deadlineMillis)
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)), m_cancellable(cancellable)
    {
        g_main_context_push_thread_default(m_context);
        m_deadline = g_timeout_source_new(static_cast<guint>(deadlineMillis));
        g_source_set_callback(m_deadline, &Delivery::onDeadline, this, nullptr);
        g_source_attach(m_deadline, m_context);
    }

    ~Delivery()
    {
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
        if (m_connection)
        {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        g_main_context_pop_thread_default(m_context);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    bool send(const std::string& address, GVariant* parameters)
    {
        m_parameters = g_variant_ref_sink(parameters);
        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, m_cancellable, &Delivery::onConnected, this);
        g_main_loop_run(m_loop);
        g_variant_unref(m_parameters);
        return m_shown;
    }

private:
    static void onConnected(GObject*, GAsyncResult* result, gpointer self)
    {
        Delivery& delivery = *static_cast<Delivery*>(self);
        delivery.m_connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        if (!delivery.m_connection)
        {
            g_main_loop_quit(delivery.m_loop);
            return;
        }
        g_dbus_connection_call(delivery.m_connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify", delivery.m_parameters, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, delivery.m_cancellable, &Delivery::onAnswered,
                               self);
    }

    static void onAnswered(GObject* connection, GAsyncResult* result, gpointer self)
    {
        Delivery& delivery = *static_cast<Delivery*>(self);
        if (GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr))
        {
            delivery.m_shown = true;
            g_variant_unref(answer);
        }
        g_main_loop_quit(delivery.m_loop);
    }

    static gboolean onDeadline(gpointer self)
    {
        g_cancellable_cancel(static_cast<Delivery*>(self)->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    GMainLoop* m_loop;
    GCancellable* m_cancellable;
    GSource* m_deadline = nullptr;
    GDBusConnection* m_connection = nullptr;
    GVariant* m_parameters = nullptr;
    bool m_shown = false;
};

}  // namespace

DesktopNotifier::DesktopNotifier(std::string appName, std::string iconPath, int deadlineMillis)
    : m_appName(std::move(appName)), m_iconPath(std::move(iconPath)), m_deadlineMillis(deadlineMillis)
{}

DesktopNotifier::~DesktopNotifier()
{
    std::list<std::unique_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        jobs.swap(m_jobs);
    }
    jobs.clear();  // each job cancels and joins its thread
}

std::string DesktopNotifier::sessionBusAddress()
{
    if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"))
        return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::string();
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info;
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::string();
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    const std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

void DesktopNotifier::reapFinished()
{
    m_jobs.remove_if([](const std::unique_ptr<Job>& job) { return job->finished.load(); });
}

void DesktopNotifier::notify(const std::string& title, const std::string& text, int displayMillis, Result done)
{
    const std::string address = sessionBusAddress();
    std::lock_guard<std::mutex> lock(m_mutex);
    reapFinished();
    m_jobs.push_back(std::make_unique<Job>());
    Job& job = *m_jobs.back();
    const std::string appName = m_appName;
    const std::string icon = m_iconPath;
    const int deadline = m_deadlineMillis;
    job.thread = std::thread([&job, address, appName, icon, title, text, displayMillis, deadline, done] {
        bool shown = false;
        if (!address.empty() && !g_cancellable_is_cancelled(job.cancellable))
        {
            GVariantBuilder hints;
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("varlo"));
            if (!icon.empty() && icon[0] == '/')
                g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon.c_str()));
            GVariant* parameters =
                g_variant_new("(susss@asa{sv}i)", appName.c_str(), 0u, icon.c_str(), title.c_str(), text.c_str(),
                              g_variant_new_strv(nullptr, 0), &hints, static_cast<gint32>(displayMillis));
            Delivery delivery(job.cancellable, deadline);
            shown = delivery.send(address, parameters);
        }
        if (done)
            done(shown);
        job.finished = true;
    });
}
