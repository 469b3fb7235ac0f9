#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/event.h>

#include "download/DownloadEvents.h"

// Stands for the application object in tests and tools: the events that worker
// threads post (setDownloadEventTarget) wait here until the caller's thread takes them.
class EventQueue : public wxEvtHandler
{
public:
    void QueueEvent(wxEvent* event) override;

    // Everything queued, waiting up to waitMs for a first event.
    std::deque<std::unique_ptr<wxEvent>> takeAll(int waitMs);
    // The first queued event of that type (the others stay queued); null when none
    // came within timeoutMs.
    std::unique_ptr<DownloadEvent> waitFor(wxEventType type, int timeoutMs);
    // Applies every worker event to its item (Download::applyEvent, as the program
    // does) until an item's worker has ended; false when none ended within timeoutMs.
    bool applyUntilEnded(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::unique_ptr<wxEvent>> m_events;
};

// Stands for the application object in worker tests: takes the workers' five
// event types and, at each pump, hands what was queued to onEvent in order.
class WorkerEventSink : public EventQueue
{
public:
    WorkerEventSink();
    // Handles what was queued, waiting up to waitMs for a first event.
    void pump(int waitMs);

protected:
    virtual void onEvent(DownloadEvent& event) = 0;

private:
    void handle(DownloadEvent& event) { onEvent(event); }
};

// Stands for the application object where the toolkit's pending-event loop runs
// (wxTheApp->ProcessPendingEvents): hands every worker event to the handler, for
// example the download list's messageThread. Registered as the event target while it lives.
class EventPump : public wxEvtHandler
{
public:
    explicit EventPump(std::function<void(DownloadEvent&)> handler);
    ~EventPump() override;

private:
    std::function<void(DownloadEvent&)> m_handler;
};
