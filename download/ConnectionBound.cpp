#include "download/ConnectionBound.h"

#include <cctype>

#include "net/http.h"

ConnectionBound& ConnectionBound::shared()
{
    static ConnectionBound bound;
    return bound;
}

std::string ConnectionBound::serverOf(const wxURI& uri)
{
    // As written, without asking the proxy: the server the bytes come from.
    std::string host(uri.GetServer().ToAscii());
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string port = uri.HasPort() && !uri.GetPort().empty() ? std::string(uri.GetPort().ToAscii()) : std::string();
    if (port.empty())
        port = isSecureAddress(uri) ? "443" : "80";
    return host + ":" + port;
}

bool ConnectionBound::tryTake(const std::string& server)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int& count = m_inUse[server];
    if (count >= kPerServer)
        return false;
    ++count;
    return true;
}

ConnectionBound::Held ConnectionBound::reserve(const std::string& server)
{
    return tryTake(server) ? Held(*this, server) : Held();
}

void ConnectionBound::take(const std::string& server)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_inUse[server];
}

void ConnectionBound::give(const std::string& server)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_inUse.find(server);
    if (found == m_inUse.end())
        return;
    if (--found->second <= 0)
        m_inUse.erase(found);
}

int ConnectionBound::inUse(const std::string& server) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_inUse.find(server);
    return found == m_inUse.end() ? 0 : found->second;
}
