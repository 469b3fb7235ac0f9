#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <wx/uri.h>

// The connections open to each server (host and port), shared by every download:
// the files fetched at once and the extra connections of each file together stay
// within kPerServer. Any thread.
class ConnectionBound
{
public:
    static constexpr int kPerServer = 8;

    // The bound every download consults.
    static ConnectionBound& shared();

    // "host:port" of an address (the port its scheme implies when none is written).
    static std::string serverOf(const wxURI& uri);

    // A connection to the server if one is free; false when all are in use.
    bool tryTake(const std::string& server);
    // A connection counted whatever the bound (a file started without the
    // scheduler, which reserves its first connection).
    void take(const std::string& server);
    void give(const std::string& server);
    int inUse(const std::string& server) const;

    class Held;
    // A connection to the server if one is free (an empty Held when all are in use).
    Held reserve(const std::string& server);

    // Holds one connection of a server while it lives.
    class Held
    {
    public:
        Held() = default;
        Held(ConnectionBound& bound, std::string server) : m_bound(&bound), m_server(std::move(server)) {}
        ~Held() { release(); }
        Held(Held&& other) noexcept : m_bound(other.m_bound), m_server(std::move(other.m_server))
        {
            other.m_bound = nullptr;
        }
        Held& operator=(Held&& other) noexcept
        {
            if (this != &other)
            {
                release();
                m_bound = other.m_bound;
                m_server = std::move(other.m_server);
                other.m_bound = nullptr;
            }
            return *this;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return m_bound != nullptr; }
        void release()
        {
            if (m_bound)
                m_bound->give(m_server);
            m_bound = nullptr;
        }

    private:
        ConnectionBound* m_bound = nullptr;
        std::string m_server;
    };

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_inUse;
};
