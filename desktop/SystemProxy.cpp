#include "desktop/SystemProxy.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "desktop/ForeignFile.h"
#include "net/Proxy.h"
#include "storage/OwnedThreads.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "storage/Trim.h"

namespace {

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// kioslaverc is a small settings file: read whole when it is a regular file of at
// most a megabyte, else taken as empty.
std::string readSettingsFile(const std::string& path)
{
    std::string text;
    readForeignFile(path, text, 1024 * 1024);
    return text;
}

std::string lines(const std::string& host, int port)
{
    return "HTTPEnable : 1\nHTTPProxy : " + host + "\nHTTPPort : " + std::to_string(port) + "\n";
}

// One GIO lookup, on a thread of its own (owned by the engine, which cancels it at
// its close) so that a resolver that waits on the network (automatic
// configuration) cannot hold the caller past its deadline.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string proxy;
    GCancellable* cancellable = g_cancellable_new();
    ~Lookup() { g_object_unref(cancellable); }
};

}  // namespace

bool parseProxyAddress(const std::string& text, std::string& host, int& port)
{
    std::string rest = trim(text);
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
    {
        if (rest.compare(0, scheme, "http") != 0)
            return false;
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    const size_t at = rest.rfind('@');  // user:password@ is not ours to use
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    const size_t separator = rest.find_last_of(": ");
    if (separator == std::string::npos || separator == 0)
        return false;
    const std::string portText = rest.substr(separator + 1);
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::atoi(portText.c_str());
    if (value <= 0 || value > 65535)
        return false;
    std::string name = trim(rest.substr(0, separator));
    // An IPv6 address is written in brackets before its port; nothing else is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    {
        name = name.substr(1, name.size() - 2);
        if (name.find(':') == std::string::npos)
            return false;
    }
    if (!Proxy::validHost(name))
        return false;
    host = name;
    port = value;
    return true;
}

bool kdeProxy(const std::string& kioslaverc, std::string& host, int& port)
{
    std::istringstream in(kioslaverc);
    std::string line, type, address;
    bool inSection = false;
    while (std::getline(in, line))
    {
        line = trim(line);
        if (!line.empty() && line[0] == '[')
        {
            inSection = line == "[Proxy Settings]";
            continue;
        }
        if (!inSection)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        if (key == "ProxyType")
            type = trim(line.substr(equals + 1));
        else if (key == "httpProxy")
            address = trim(line.substr(equals + 1));
    }
    return type == "1" && parseProxyAddress(address, host, port);
}

bool gioProxy(const std::string& address, std::string& host, int& port, int timeoutMs)
{
    auto lookup = std::make_shared<Lookup>();
    const auto run = [lookup, address] {
        std::string proxy;
        GError* error = nullptr;
        gchar** proxies =
            g_proxy_resolver_lookup(g_proxy_resolver_get_default(), address.c_str(), lookup->cancellable, &error);
        if (proxies && proxies[0])
            proxy = proxies[0];
        g_strfreev(proxies);
        if (error)
            g_error_free(error);
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->proxy = proxy;
        lookup->finished = true;
        lookup->done.notify_all();
    };
    if (!OwnedThreads::start(kLookupThreadName, run, [lookup] { g_cancellable_cancel(lookup->cancellable); }))
        return false;  // the program is closing

    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; }))
    {
        g_cancellable_cancel(lookup->cancellable);
        return false;
    }
    return parseProxyAddress(lookup->proxy, host, port);
}

std::string systemProxyLines()
{
    std::string address = "http://www.varlo.com/";
    if (Preferences* preferences = Singleton<Preferences>::inst())
    {
        const wxString store = preferences->getStoreUrl();
        if (store.StartsWith("http://") || store.StartsWith("https://"))
            address = std::string(store.utf8_str());
    }

    std::string host;
    int port = 0;
    if (gioProxy(address, host, port, 5000))
        return lines(host, port);

    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string configFolder = config && *config ? config : homeFolder() + "/.config";
    if (kdeProxy(readSettingsFile(configFolder + "/kioslaverc"), host, port))
        return lines(host, port);

    const char* environment = std::getenv("http_proxy");
    if (environment && parseProxyAddress(environment, host, port))
        return lines(host, port);
    return std::string();
}
