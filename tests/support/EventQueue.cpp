#include "support/EventQueue.h"

#include <chrono>

#include "download/Download.h"

void EventQueue::QueueEvent(wxEvent* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.emplace_back(event);
    m_arrived.notify_one();
}

std::deque<std::unique_ptr<wxEvent>> EventQueue::takeAll(int waitMs)
{
    std::deque<std::unique_ptr<wxEvent>> taken;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_events.empty(); });
    taken.swap(m_events);
    return taken;
}

std::unique_ptr<DownloadEvent> EventQueue::waitFor(wxEventType type, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        for (auto it = m_events.begin(); it != m_events.end(); ++it)
            if ((*it)->GetEventType() == type)
            {
                std::unique_ptr<DownloadEvent> found(static_cast<DownloadEvent*>(it->release()));
                m_events.erase(it);
                return found;
            }
        if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            return nullptr;
    }
}

bool EventQueue::applyUntilEnded(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        std::unique_ptr<wxEvent> event;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_arrived.wait_until(lock, deadline, [this] { return !m_events.empty(); }))
                return false;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        DownloadEvent* workerEvent = dynamic_cast<DownloadEvent*>(event.get());
        if (workerEvent && workerEvent->getDownload()->applyEvent(*workerEvent) == Download::EventOutcome::Ended)
            return true;
    }
}

EventPump::EventPump(std::function<void(DownloadEvent&)> handler) : m_handler(std::move(handler))
{
    for (const wxEventTypeTag<DownloadEvent>& type :
         {EVENT_THREAD_INITIALIZING, EVENT_THREAD_DOWNLOADING, EVENT_THREAD_STOPPING, EVENT_THREAD_STOPPED,
          EVENT_THREAD_LINK_EXPIRED, EVENT_THREAD_PAUSING})
        Bind(type, [this](DownloadEvent& event) { m_handler(event); });
    setDownloadEventTarget(this);
}

EventPump::~EventPump()
{
    setDownloadEventTarget(nullptr);
}

WorkerEventSink::WorkerEventSink()
{
    for (const auto* type : {&EVENT_THREAD_INITIALIZING, &EVENT_THREAD_DOWNLOADING, &EVENT_THREAD_STOPPING,
                             &EVENT_THREAD_STOPPED, &EVENT_THREAD_LINK_EXPIRED})
        Bind(*type, &WorkerEventSink::handle, this);
}

void WorkerEventSink::pump(int waitMs)
{
    for (auto& event : takeAll(waitMs))
        ProcessEvent(*event);
}
