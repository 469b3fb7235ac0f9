#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/hashmap.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "download/TimeCounter.h"
#include "net/HttpCancel.h"
#include "storage/IniReader.h"

WX_DECLARE_STRING_HASH_MAP(long, LongHashMapType);
WX_DECLARE_STRING_HASH_MAP(int64_t, IntHashMapType);

// Tracks the files the store still has to prepare: one TimeCounter per id, fed by
// polling the store's preparation-status service. Reached through
// Singleton<DLPreparation>; the application starts it with start() and ends it
// with stop() (the destructor stops it too). The queries may be called from any
// thread; an item's state mutex may be held while calling them.
class DLPreparation : public wxThread
{
public:
    DLPreparation();
    ~DLPreparation() override;

    // Creates and runs the thread; false when it cannot be started.
    bool start();
    // Asks the thread to end and joins it; nothing when it never started.
    void stop();

    void addDownload(const wxString& id);
    void removeDownload(const wxString& id);
    // Feeds a stored estimate (milliseconds) to a tracked id's counter.
    void setDownloadStatus(const wxString& id, int milliseconds);
    // 0 to 100; 0 for an id that is not tracked.
    int getDownloadStatus(const wxString& id) const;
    // 1 prepared, 0 still preparing or unknown id, -1 the status service is failing.
    int isDownloadReady(const wxString& id) const;
    // Announced size in bytes: -1 the file cannot be prepared, 0 not known yet.
    int64_t getDownloadSize(const wxString& id) const;

    // Milliseconds between two polls as last computed (for diagnostics and tests).
    long getPollInterval() const { return m_interval; }

    // One step of a poll, without the network: reads a status reply and feeds its
    // times and sizes to the tracked ids; returns its refresh time, -1 when none.
    long applyStatusReply(const std::string& reply);
    // The interval to the next poll when no reply gave a refresh time: two thirds
    // of the shortest remaining time, between 500 and 12500 ms.
    long intervalFromCounters();

    // Guards m_counters and every counter in it.
    static wxMutex s_dataMutex;
    // Guards m_refreshRequested.
    static wxMutex s_statusMutex;

    // Collects one status reply.
    class StatusIniListener : public IniListener
    {
    public:
        void section(const wxString& name) override;
        void parameter(const wxString& key, const wxString& value) override;
        void end(int lines) override;

        wxString m_currentId;
        bool m_error = false;
        LongHashMapType m_preparationTimes;
        IntHashMapType m_sizes;
        long m_refreshTime = -1;
        bool m_inParams = false;
    };

protected:
    ExitCode Entry() override;

private:
    void poll();
    void requestRefresh();
    bool takeRefreshRequest();

    TimeCounterHashMapType m_counters;
    bool m_refreshRequested = false;
    std::atomic<bool> m_stopRequested{false};
    // Ends a status fetch under way at once when the tracker stops (one per run).
    std::unique_ptr<HttpCancel> m_cancel;
    std::atomic<int> m_failures{0};
    std::atomic<long> m_interval{2147483647L};
    bool m_started = false;
};
