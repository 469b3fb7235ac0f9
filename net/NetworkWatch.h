#pragma once

#include <functional>

// What the desktop says of the network: the download list hears when it comes
// back, so that the items waiting for it try again at once. The program's watch
// is the desktop's network monitor (desktop/DesktopNetworkWatch); tests give one of their own.
class NetworkWatch
{
public:
    using Back = std::function<void()>;
    virtual ~NetworkWatch() = default;
    // From now on, onBack is called on the GUI thread each time the network
    // becomes available again.
    virtual void start(Back onBack) = 0;
};
