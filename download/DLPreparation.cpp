#include "download/DLPreparation.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/mstream.h>
#include <wx/uri.h>

#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "net/LimitedReply.h"
#include "storage/Clock.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

wxMutex DLPreparation::s_dataMutex;
wxMutex DLPreparation::s_statusMutex;

namespace {

constexpr long kNoInterval = 2147483647L;
constexpr long kDefaultInterval = 12500;
constexpr long kMinimumInterval = 500;
constexpr unsigned long kTickMilliseconds = 200;
// Ids per status request, so that the address stays of bounded length.
constexpr size_t kGroupSize = 1000;

}  // namespace

DLPreparation::DLPreparation() : wxThread(wxTHREAD_JOINABLE) {}

DLPreparation::~DLPreparation()
{
    stop();
    wxMutexLocker lock(s_dataMutex);
    for (auto& entry : m_counters)
        delete entry.second;
    m_counters.clear();
}

bool DLPreparation::start()
{
    if (m_started)
        return true;
    m_stopRequested = false;
    m_cancel = std::make_unique<HttpCancel>();
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR)
        return false;
    m_started = true;
    return true;
}

void DLPreparation::stop()
{
    m_stopRequested = true;
    if (m_started)
    {
        m_cancel->cancel();
        Wait();
        m_started = false;
    }
}

void DLPreparation::addDownload(const wxString& id)
{
    LOG_DEBUG(wxString::Format("Try to add #%s to time counter list", id));
    {
        wxMutexLocker lock(s_dataMutex);
        TimeCounterHashMapType::iterator it = m_counters.find(id);
        if (it != m_counters.end())
            delete it->second;
        m_counters[id] = new TimeCounter();
    }
    requestRefresh();
}

void DLPreparation::removeDownload(const wxString& id)
{
    LOG_DEBUG(wxString::Format("Try to remove #%s from time counter list", id));
    wxMutexLocker lock(s_dataMutex);
    TimeCounterHashMapType::iterator it = m_counters.find(id);
    if (it == m_counters.end())
        return;
    delete it->second;
    m_counters.erase(it);
}

void DLPreparation::setDownloadStatus(const wxString& id, int milliseconds)
{
    wxMutexLocker lock(s_dataMutex);
    TimeCounterHashMapType::iterator it = m_counters.find(id);
    if (it != m_counters.end())
        it->second->update(wxTimeSpan::Milliseconds(milliseconds));
}

int DLPreparation::getDownloadStatus(const wxString& id) const
{
    wxMutexLocker lock(s_dataMutex);
    TimeCounterHashMapType::const_iterator it = m_counters.find(id);
    return it == m_counters.end() ? 0 : it->second->getProgressPercentage();
}

int DLPreparation::isDownloadReady(const wxString& id) const
{
    wxMutexLocker lock(s_dataMutex);
    TimeCounterHashMapType::const_iterator it = m_counters.find(id);
    if (it == m_counters.end())
        return 0;
    if (it->second->isFinished())
        return 1;
    return m_failures > 0 ? -1 : 0;
}

int64_t DLPreparation::getDownloadSize(const wxString& id) const
{
    wxMutexLocker lock(s_dataMutex);
    TimeCounterHashMapType::const_iterator it = m_counters.find(id);
    return it == m_counters.end() ? 0 : it->second->getFileSize();
}

void DLPreparation::requestRefresh()
{
    wxMutexLocker lock(s_statusMutex);
    m_refreshRequested = true;
}

bool DLPreparation::takeRefreshRequest()
{
    wxMutexLocker lock(s_statusMutex);
    bool requested = m_refreshRequested;
    m_refreshRequested = false;
    return requested;
}

wxThread::ExitCode DLPreparation::Entry()
{
    // m_stopRequested is left as it is: a stop asked before the thread got here must hold.
    m_failures = 0;
    // The interval between polls is engine time (a test's clock may run faster); the tick is real time.
    int64_t lastPoll = engineClock()->steadyMs();
    requestRefresh();
    m_interval = kNoInterval;
    while (!m_stopRequested)
    {
        if (takeRefreshRequest() || engineClock()->steadyMs() - lastPoll > m_interval)
        {
            poll();
            lastPoll = engineClock()->steadyMs();
        }
        wxThread::Sleep(kTickMilliseconds);
    }
    return 0;
}

void DLPreparation::poll()
{
    std::vector<wxString> groups;
    {
        wxMutexLocker lock(s_dataMutex);
        size_t inGroup = 0;
        for (const auto& entry : m_counters)
        {
            if (inGroup == 0 || inGroup == kGroupSize)
            {
                groups.push_back(entry.first);
                inGroup = 1;
            }
            else
            {
                groups.back() << "+" << entry.first;
                ++inGroup;
            }
        }
    }

    long smallestRefresh = kNoInterval;
    if (!groups.empty() && !m_stopRequested)
    {
        for (const wxString& group : groups)
        {
            if (m_stopRequested)
                break;
            wxString address = Singleton<Preferences>::inst()->getStatusUrl();
            // Filled by replacement rather than as a printf format: the address comes from the settings.
            address.Replace("%s", group, false);
            LOG_DEBUG(wxString::Format("Get encoding status from '%s'", address));

            LimitedReply reply;
            if (!httpGet(reply, wxURI(address), m_failures == 0, nullptr, nullptr, m_cancel.get()))
            {
                ++m_failures;
                continue;
            }
            m_failures = 0;

            const long refresh = applyStatusReply(reply.str());
            if (refresh != -1 && refresh < smallestRefresh)
                smallestRefresh = refresh;
        }
    }

    m_interval = smallestRefresh != kNoInterval ? smallestRefresh : intervalFromCounters();
}

long DLPreparation::applyStatusReply(const std::string& reply)
{
    wxMemoryInputStream in(reply.data(), reply.size());
    StatusIniListener listener;
    IniReader(in).read(&listener);

    wxMutexLocker lock(s_dataMutex);
    for (const auto& entry : listener.m_preparationTimes)
    {
        const wxString& id = entry.first;
        long time = entry.second;
        LOG_DEBUG(wxString::Format("File #%s will be ready in %ld ms", id, time));
        TimeCounterHashMapType::iterator it = m_counters.find(id);
        if (it == m_counters.end())
            continue;
        IntHashMapType::const_iterator size = listener.m_sizes.find(id);
        if (size != listener.m_sizes.end())
            it->second->setFileSize(time < 0 || size->second < 1 ? -1 : size->second);
        it->second->update(wxTimeSpan::Milliseconds(time < 0 ? 0 : time));
    }
    return listener.m_refreshTime;
}

long DLPreparation::intervalFromCounters()
{
    long interval = kDefaultInterval;
    wxMutexLocker lock(s_dataMutex);
    for (const auto& entry : m_counters)
    {
        long r = static_cast<long>(entry.second->getRemainingTime().GetMilliseconds().GetValue() * 2 / 3);
        if (r != 0 && r < interval)
            interval = r < kMinimumInterval ? kMinimumInterval : r;
    }
    return interval;
}

void DLPreparation::StatusIniListener::section(const wxString& name)
{
    m_inParams = name == "params";
    if (!m_inParams)
        m_currentId.clear();
}

void DLPreparation::StatusIniListener::parameter(const wxString& key, const wxString& value)
{
    if (m_inParams)
    {
        if (key == "refresh_time")
        {
            long refresh;
            if (value.ToLong(&refresh))
                m_refreshTime = refresh;
            else
                m_error = true;
        }
        return;
    }
    if (key == "id" && !value.empty())
    {
        m_currentId = value;
        return;
    }
    if (!m_currentId.empty())
    {
        wxLongLong_t number;
        if (key == "preparation_time" && value.ToLongLong(&number))
        {
            // Held to a 32-bit count of milliseconds (24 days), as a stored estimate
            // is: a longer wait means the same to the scheduler, and the counters
            // compute with these times.
            m_preparationTimes[m_currentId] =
                static_cast<long>(std::min<wxLongLong_t>(std::max<wxLongLong_t>(number, INT32_MIN), INT32_MAX));
            return;
        }
        if (key == "size" && value.ToLongLong(&number))
        {
            m_sizes[m_currentId] = static_cast<int64_t>(number);
            return;
        }
    }
    m_error = true;
}

void DLPreparation::StatusIniListener::end(int) {}
