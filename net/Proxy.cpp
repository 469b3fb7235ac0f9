#include "net/Proxy.h"

#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

enum ProxyMode
{
    MODE_AUTOMATIC = 1,
    MODE_MANUAL = 2,
};

}  // namespace

// Runs under Singleton<Proxy>::s_mutex (held by Singleton::inst during creation):
// the fields are set without taking it again.
Proxy::Proxy()
{
    const Settings fields = compute(Settings{m_active, m_address, m_port});
    m_active = fields.active;
    m_address = fields.address;
    m_port = fields.port;
}

bool Proxy::update()
{
    // The sources are asked outside the lock; only the assignment is guarded.
    const Settings fields = compute(settings());
    wxMutexLocker lock(Singleton<Proxy>::s_mutex);
    m_active = fields.active;
    m_address = fields.address;
    m_port = fields.port;
    return m_active;
}

Proxy::Settings Proxy::compute(const Settings& current)
{
    const Preferences::Options options = Singleton<Preferences>::inst()->options();
    const int mode = options.useProxy;
    const wxString manualAddress = options.proxyAddress;
    const int manualPort = options.proxyPort;

    Settings fields = current;
    switch (mode)
    {
    case MODE_AUTOMATIC:
        fields.active = discover(fields.address, fields.port);
        break;
    case MODE_MANUAL:
        fields.active = true;
        fields.address = manualAddress;
        fields.port = manualPort;
        break;
    default:
        fields.active = false;
        fields.address.clear();
        fields.port = 8080;
        break;
    }
    return fields;
}

bool Proxy::discover(wxString& /*address*/, int& /*port*/)
{
    return false;
}

void Proxy::goToReachablePoint(std::string& host, std::string& service)
{
    const Settings fields = settings();
    if (!fields.active)
        return;
    host = std::string(fields.address.mb_str(wxConvLibc));
    service = std::to_string(fields.port);
}

bool Proxy::checkProxy(const wxString& address, int port) const
{
    return port > 0 && !address.empty();
}

Proxy::Settings Proxy::settings() const
{
    wxMutexLocker lock(Singleton<Proxy>::s_mutex);
    return Settings{m_active, m_address, m_port};
}
