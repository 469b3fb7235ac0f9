#pragma once

#include <memory>

#include "net/NetworkWatch.h"

// The desktop's network monitor (GIO's GNetworkMonitor, "network-changed"): onBack
// runs when the network becomes available after it was not. The signal comes
// through the GLib main context of the thread that starts the watch, which the
// toolkit's loop runs on the GUI thread.
class DesktopNetworkWatch : public NetworkWatch
{
public:
    DesktopNetworkWatch();
    ~DesktopNetworkWatch() override;
    DesktopNetworkWatch(const DesktopNetworkWatch&) = delete;
    DesktopNetworkWatch& operator=(const DesktopNetworkWatch&) = delete;

    void start(Back onBack) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
