#include "app/AppServer.h"

#include "app/DLApp.h"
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

    const wxString command = GetTextFromData(data, size, format);
    if (command.empty())
    {
        app->focusMainWindow(nullptr);
        return true;
    }

    Download* download = nullptr;
    if (command.StartsWith("varlo:"))
        download = app->executeVarloUri(command);
    else if (fileExist(command))
        download = app->loadVlo(command, false);

    if (download)
    {
        app->updateDownloads();
        app->refreshUI();
        app->focusMainWindow(download);
    }
    return true;
}

bool ServerConnection::OnDisconnect()
{
    // The second launch has closed its end: this connection is finished.
    delete this;
    return true;
}
