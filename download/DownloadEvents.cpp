#include "download/DownloadEvents.h"

#include <wx/thread.h>

DownloadEvent::DownloadEvent(wxEventType type, Download* download, int64_t value, int64_t extra)
    : wxEvent(0, type), m_download(download), m_value(value), m_extra(extra)
{}

// The order of these definitions is the order in which the types are allocated.
wxDEFINE_EVENT(EVENT_THREAD_INITIALIZING, DownloadEvent);
wxDEFINE_EVENT(EVENT_THREAD_DOWNLOADING, DownloadEvent);
wxDEFINE_EVENT(EVENT_THREAD_STOPPING, DownloadEvent);
wxDEFINE_EVENT(EVENT_THREAD_STOPPED, DownloadEvent);
wxDEFINE_EVENT(EVENT_THREAD_LINK_EXPIRED, DownloadEvent);
wxDEFINE_EVENT(EVENT_THREAD_PAUSING, DownloadEvent);

namespace {

wxMutex& targetMutex()
{
    static wxMutex mutex;
    return mutex;
}

wxEvtHandler* s_target = nullptr;

}  // namespace

void setDownloadEventTarget(wxEvtHandler* target)
{
    wxMutexLocker lock(targetMutex());
    s_target = target;
}

void queueDownloadEvent(wxEvent* event)
{
    wxMutexLocker lock(targetMutex());
    if (s_target)
        wxQueueEvent(s_target, event);
    else
        delete event;
}
