#include "app/AppClient.h"

AppClient::~AppClient()
{
    Disconnect();
}

bool AppClient::Connect(const wxString& host, const wxString& service, const wxString& topic)
{
    Disconnect();
    if (service.empty())
        return false;
    m_connection = static_cast<ClientConnection*>(MakeConnection(host, service, topic));
    return m_connection != nullptr;
}

wxConnectionBase* AppClient::OnMakeConnection()
{
    return new ClientConnection;
}

void AppClient::Disconnect()
{
    if (!m_connection)
        return;
    m_connection->Disconnect();
    delete m_connection;
    m_connection = nullptr;
}
