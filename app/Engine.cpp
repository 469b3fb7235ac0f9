#include "app/Engine.h"

#include <chrono>

#include "desktop/OsOperations.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

void Engine::open()
{
    m_closed = false;
    Singleton<Preferences>::inst();
    Proxy::setSystemSource(getProxySettings);
    Singleton<Proxy>::inst();
}

void Engine::startPreparation()
{
    if (DLPreparation* tracker = Singleton<DLPreparation>::inst())
        tracker->start();
}

bool Engine::close(int timeoutMs)
{
    if (m_closed)
        return true;
    m_closed = true;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // The tracker polls with the preferences: it goes first.
    Singleton<DLPreparation>::close(true);

    const long long spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int left = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
    const bool reportsEnded = ReportError::closeReports(left);

    // A report still being sent reads the proxy and the preferences: they may
    // only go once the report thread has ended.
    if (!reportsEnded)
    {
        if (Preferences* preferences = Singleton<Preferences>::existing())
            preferences->savePreferences();
    }
    Singleton<Proxy>::close(reportsEnded);
    Singleton<Preferences>::close(reportsEnded);
    return reportsEnded;
}

void Engine::reopen()
{
    Singleton<DLPreparation>::reopen();
    Singleton<Proxy>::reopen();
    Singleton<Preferences>::reopen();
    ReportError::reopenReports();
}
