#pragma once

#include <cstdint>

#include <wx/datetime.h>
#include <wx/hashmap.h>
#include <wx/string.h>

// Turns the occasional "time still needed" reports of a file the store is
// preparing into a remaining time that counts down between reports and a
// percentage that never goes back. Not locked: the preparation tracker holds
// its data mutex around every call.
class TimeCounter
{
public:
    // Time is the engine's clock (storage/Clock.h).
    TimeCounter();

    void reset();
    // Records a report; a duration of 0 finishes the counter for good.
    void update(const wxTimeSpan& remaining);
    // 0 before any report, never negative.
    wxTimeSpan getRemainingTime() const;
    // The remaining time, but never more than a value handed out before.
    wxTimeSpan getProgressTime();
    // 0 to 100, never lower than a value returned before.
    int getProgressPercentage();

    bool hasUpdate() const { return m_hasUpdate; }
    bool isFinished() const { return m_finished; }
    // Size announced by the status service: -1 error, 0 none yet.
    int64_t getFileSize() const { return m_fileSize; }
    void setFileSize(int64_t size) { m_fileSize = size; }

private:
    wxDateTime now() const;

    bool m_hasUpdate = false;
    bool m_finished = false;
    int64_t m_fileSize = 0;
    wxDateTime m_firstUpdate;
    wxDateTime m_lastUpdate;
    wxTimeSpan m_lastRemaining;
    wxTimeSpan m_minRemaining;
    int m_maxPercentage = 0;
};

// Preparation id -> its counter (owned by the preparation tracker).
WX_DECLARE_STRING_HASH_MAP(TimeCounter*, TimeCounterHashMapType);
