#include "app/Engine.h"

#include "desktop/OsOperations.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "net/Proxy.h"
#include "storage/OwnedThreads.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

std::atomic<int> Engine::s_closing{Engine::Open};

namespace {

long long millisecondsLeft(Engine::SteadyClock::time_point deadline)
{
    const auto left = deadline - Engine::SteadyClock::now();
    return left.count() <= 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
}

}  // namespace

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

void Engine::beginClose(bool unattended)
{
    int expected = Open;
    if (!s_closing.compare_exchange_strong(expected, unattended ? Unattended : Attended) && unattended)
        s_closing.store(Unattended);
}

bool Engine::close(std::chrono::milliseconds budget, const OwnerSteps& owner)
{
    if (m_closed)
        return m_leftRunning.empty();
    m_closed = true;
    beginClose(false);
    SteadyClock::time_point deadline = SteadyClock::now() + budget;

    // 1. The workers first: they post reports, read the preferences and the proxy.
    if (owner.endWorkers)
        owner.endWorkers(deadline);

    // 2. The music library's hand-off, which the workers fed.
    if (owner.stopMusicLibrary)
    {
        const SteadyClock::time_point asked = SteadyClock::now();
        if (owner.stopMusicLibrary(deadline))
            deadline += SteadyClock::now() - asked;
    }

    // 3. The tracker polls with the preferences.
    Singleton<DLPreparation>::close(true);

    // 4. The other threads: each told to stop, all joined together.
    m_leftRunning = OwnedThreads::close(deadline - std::chrono::milliseconds(kReportsMs));

    // 5. The report thread serves what the threads above reported.
    const bool reportsEnded = ReportError::closeReports(static_cast<int>(millisecondsLeft(deadline)));
    if (!reportsEnded)
        m_leftRunning.push_back(ReportError::kReportThreadName);
    for (const std::string& name : m_leftRunning)
        LOG_INFO("Thread " + wxString::FromUTF8(name) + " still running at the close");

    // 6. A thread left running may still read the proxy and the preferences: they
    // are then saved but kept.
    const bool ended = m_leftRunning.empty();
    if (!ended)
    {
        if (Preferences* preferences = Singleton<Preferences>::existing())
            preferences->savePreferences();
    }
    Singleton<Proxy>::close(ended);
    Singleton<Preferences>::close(ended);
    return ended;
}

void Engine::reopen()
{
    s_closing.store(Open);
    Singleton<DLPreparation>::reopen();
    Singleton<Proxy>::reopen();
    Singleton<Preferences>::reopen();
    ReportError::reopenReports();
    OwnedThreads::reopen();
}
