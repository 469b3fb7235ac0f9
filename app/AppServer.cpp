#include "app/AppServer.h"

#include "gui/DLApp.h"
#include "desktop/SingleInstance.h"
#include "storage/FileUtils.h"

AppServer::~AppServer()
{
    Disconnect();
}

wxConnectionBase* AppServer::OnAcceptConnection(const wxString& topic)
{
    if (topic != IPC_TOPIC)
        return nullptr;
    // One second launch at a time is the normal case; an older connection that is
    // still open keeps working, only the pointer follows the newest.
    ServerConnection* connection = new ServerConnection(*this);
    if (m_connection)
        m_connection->m_server = nullptr;
    m_connection = connection;
    return connection;
}

void AppServer::Disconnect()
{
    if (!m_connection)
        return;
    ServerConnection* connection = m_connection;
    m_connection = nullptr;
    connection->m_server = nullptr;
    connection->Disconnect();
    delete connection;
}

ServerConnection::~ServerConnection()
{
    if (m_server && m_server->m_connection == this)
        m_server->m_connection = nullptr;
}

bool ServerConnection::OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format)
{
    if (topic != IPC_TOPIC || !data || size == 0)
        return true;
    DLApp* app = dynamic_cast<DLApp*>(wxTheApp);
    if (!app)
        return true;

    app->executeHandOver(GetTextFromData(data, size, format));
    return true;
}

bool ServerConnection::OnDisconnect()
{
    // The second launch has closed its end: this connection is finished.
    delete this;
    return true;
}
