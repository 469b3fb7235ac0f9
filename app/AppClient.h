#pragma once

#include <wx/sckipc.h>

class ClientConnection;

// A second launch's end of the single-instance channel (used during start-up only).
class AppClient : public wxTCPClient
{
public:
    AppClient() = default;
    ~AppClient() override;

    // True when the running instance accepted a connection for the topic.
    bool Connect(const wxString& host, const wxString& service, const wxString& topic);
    wxConnectionBase* OnMakeConnection() override;
    void Disconnect();

    ClientConnection* connection() const { return m_connection; }

private:
    ClientConnection* m_connection = nullptr;
};

class ClientConnection : public wxTCPConnection
{
public:
    bool Execute(const wxString& text) { return wxTCPConnection::Execute(text); }
    // The client side keeps its object: AppClient deletes it.
    bool OnDisconnect() override { return true; }
};
