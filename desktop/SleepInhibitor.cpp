#include "desktop/SleepInhibitor.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "diag/ReportError.h"

namespace {

const char* const kWho = "Downloader Varlo";
const char* const kWhy = "Téléchargements en cours";  // UTF-8, as D-Bus strings are
const int kCallTimeoutMs = 10000;

}  // namespace

struct SleepInhibitor::State
{
    bool wanted = false;
    bool asking = false;  // a call is on its way
    int fd = -1;
    GCancellable* cancellable = g_cancellable_new();

    ~State()
    {
        release();
        g_object_unref(cancellable);
    }

    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The user data of a call: the state stays alive until its callback ran.
    static std::shared_ptr<State>* keep(const std::shared_ptr<State>& state)
    {
        return new std::shared_ptr<State>(state);
    }

    static void busReady(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<State>> kept(static_cast<std::shared_ptr<State>*>(data));
        State& state = **kept;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus)
        {
            state.asking = false;
            LOG_INFO(wxString::Format("Sleep inhibition: no system bus (%s)", error ? error->message : "?"));
            g_clear_error(&error);
            return;
        }
        if (!state.wanted || g_cancellable_is_cancelled(state.cancellable))
        {
            state.asking = false;
            g_object_unref(bus);
            return;
        }
        g_dbus_connection_call_with_unix_fd_list(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, state.cancellable, &State::inhibited, kept.release());
        g_object_unref(bus);
    }

    static void inhibited(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<State>> kept(static_cast<std::shared_ptr<State>*>(data));
        State& state = **kept;
        state.asking = false;
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
        if (!reply)
        {
            LOG_INFO(wxString::Format("Sleep inhibition refused (%s)", error ? error->message : "?"));
            g_clear_error(&error);
            return;
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;  // a copy of its own
        g_clear_error(&error);
        if (fds)
            g_object_unref(fds);
        if (fd < 0)
            return;
        state.release();
        state.fd = fd;
        // Nothing downloads any more: let go at once.
        if (!state.wanted)
            state.release();
    }
};

SleepInhibitor::SleepInhibitor() : m_state(std::make_shared<State>()) {}

SleepInhibitor::~SleepInhibitor()
{
    g_cancellable_cancel(m_state->cancellable);
    m_state->wanted = false;
    m_state->release();
}

void SleepInhibitor::setHeld(bool held)
{
    State& state = *m_state;
    state.wanted = held;
    if (!held)
    {
        state.release();
        return;
    }
    if (state.fd >= 0 || state.asking)
        return;
    state.asking = true;
    g_bus_get(G_BUS_TYPE_SYSTEM, state.cancellable, &State::busReady, State::keep(m_state));
}

bool SleepInhibitor::holding() const
{
    return m_state->fd >= 0;
}
