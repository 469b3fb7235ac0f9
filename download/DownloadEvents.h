#pragma once

#include <cstdint>

#include <wx/event.h>

class Download;

// Event posted by a download worker (and by Download::begin when the worker
// cannot start) to the application object. Counts are 64-bit. Derived from
// wxEvent: wxCommandEvent belongs to the GUI library, and the engine links wxBase only.
class DownloadEvent : public wxEvent
{
public:
    DownloadEvent(wxEventType type, Download* download, int64_t value, int64_t extra);

    Download* getDownload() const { return m_download; }
    int64_t getValue() const { return m_value; }
    int64_t getExtra() const { return m_extra; }

    wxEvent* Clone() const override { return new DownloadEvent(*this); }

private:
    Download* m_download;
    int64_t m_value;
    int64_t m_extra;
};

// Allocated at program start in this order.
wxDECLARE_EVENT(EVENT_THREAD_INITIALIZING, DownloadEvent);
wxDECLARE_EVENT(EVENT_THREAD_DOWNLOADING, DownloadEvent);
wxDECLARE_EVENT(EVENT_THREAD_STOPPING, DownloadEvent);
wxDECLARE_EVENT(EVENT_THREAD_STOPPED, DownloadEvent);
wxDECLARE_EVENT(EVENT_THREAD_LINK_EXPIRED, DownloadEvent);
wxDECLARE_EVENT(EVENT_THREAD_PAUSING, DownloadEvent);

// Where worker events go: the application object registers itself; with none
// registered (shutdown, or no application) events are dropped. The update check
// (app/Update.h) posts its own events through the same target.
void setDownloadEventTarget(wxEvtHandler* target);
// Thread-safe: queues the event on the target (takes ownership).
void queueDownloadEvent(wxEvent* event);
