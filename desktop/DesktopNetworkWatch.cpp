#include "desktop/DesktopNetworkWatch.h"

#include <gio/gio.h>

struct DesktopNetworkWatch::State
{
    GNetworkMonitor* monitor = nullptr;  // GIO's default monitor, not owned
    gulong handler = 0;
    Back onBack;

    // Also a change while the network stays available (another network, a VPN): the way out moved.
    static void changed(GNetworkMonitor*, gboolean available, gpointer data)
    {
        State& state = *static_cast<State*>(data);
        if (available && state.onBack)
            state.onBack();
    }
};

DesktopNetworkWatch::DesktopNetworkWatch() : m_state(new State) {}

DesktopNetworkWatch::~DesktopNetworkWatch()
{
    if (m_state->monitor && m_state->handler != 0)
        g_signal_handler_disconnect(m_state->monitor, m_state->handler);
}

void DesktopNetworkWatch::start(Back onBack)
{
    m_state->onBack = std::move(onBack);
    if (m_state->monitor)
        return;
    m_state->monitor = g_network_monitor_get_default();
    if (!m_state->monitor)
        return;
    m_state->handler =
        g_signal_connect(m_state->monitor, "network-changed", G_CALLBACK(&State::changed), m_state.get());
}
