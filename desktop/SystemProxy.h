#pragma once

#include <string>

// The desktop's HTTP proxy for the store, as the three lines the proxy discovery
// reads ("HTTPEnable : 0|1", "HTTPProxy : host", "HTTPPort : n", each ended by a
// line feed). Sources in order: GIO's proxy resolver (GNOME's settings, the
// environment, through whatever GIO module the desktop has), else KDE's
// kioslaverc, else the http_proxy variable. Empty when none of them names a proxy.
std::string systemProxyLines();

// The pieces, for tests.
// "http://host:port/", "host:port", "http://host port" → host and port; false when
// no host or no valid port.
bool parseProxyAddress(const std::string& text, std::string& host, int& port);
// kioslaverc's [Proxy Settings] with ProxyType=1 (manual): its httpProxy.
bool kdeProxy(const std::string& kioslaverc, std::string& host, int& port);
// GIO's answer for the address; false when it says direct or has no HTTP proxy,
// when it has not answered within timeoutMs (the lookup is then cancelled) and
// once the engine is closing.
bool gioProxy(const std::string& address, std::string& host, int& port, int timeoutMs);
// The lookup's thread, as the close names it when it does not end.
constexpr const char* kLookupThreadName = "varlo-proxy";
