// The proxy readers (an address as GIO and http_proxy give it, KDE's kioslaverc,
// the system's three lines), chosen by the first byte: a proxy they accept has a
// host that is a host name or an address and a port from 1 to 65535; a source
// that names anything else leaves the fields as they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "desktop/SystemProxy.h"
#include "net/Proxy.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string host = "unchanged";
    int port = -7;
    bool found = false;
    switch (data[0] % 3)
    {
    case 0:
        found = parseProxyAddress(in, host, port);
        break;
    case 1:
        found = kdeProxy(in, host, port);
        break;
    default:
    {
        wxString address = "unchanged";
        Proxy::readSystemLines(fuzz::text(data + 1, size - 1), address, port);
        if (address != "unchanged" && !Proxy::validHost(std::string(address.utf8_str())))
            __builtin_trap();
        if (port != -7 && !Proxy::validPort(port))
            __builtin_trap();
        return 0;
    }
    }
    if (found && (!Proxy::validHost(host) || !Proxy::validPort(port)))
        __builtin_trap();
    if (!found && (host != "unchanged" || port != -7))
        __builtin_trap();
    return 0;
}
