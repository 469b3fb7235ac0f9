#pragma once

#include <wx/sckipc.h>

class ServerConnection;

// The running instance's end of the single-instance channel: accepts connections
// for IPC_TOPIC only; each one carries the hand-over commands of a second launch.
class AppServer : public wxTCPServer
{
public:
    AppServer() = default;
    ~AppServer() override;

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
    // Disconnects and deletes the current connection, if any.
    void Disconnect();

private:
    friend class ServerConnection;
    ServerConnection* m_connection = nullptr;
};

// One second launch's connection. Commands: empty text (bring the window to the
// front), a store link ("varlo:..."), or the absolute path of an order file.
class ServerConnection : public wxTCPConnection
{
public:
    explicit ServerConnection(AppServer& server) : m_server(&server) {}
    ~ServerConnection() override;

    bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
    bool OnDisconnect() override;

private:
    friend class AppServer;
    AppServer* m_server;
};
