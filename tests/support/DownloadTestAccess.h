#pragma once

#include <wx/longlong.h>

#include "download/Download.h"
#include "storage/Clock.h"

// Reaches the start of an item's last try, so that tests can move it into the
// past instead of waiting for the retry delays.
class DownloadTestAccess
{
public:
    static void setLastTryStart(Download& item, wxLongLong millis)
    {
        wxMutexLocker lock(item.m_retryMutex);
        item.m_lastTryStart = millis;
    }
    // Now, on the clock the retry delays count on.
    static wxLongLong now() { return engineClock()->steadyMs(); }
};
