#include "desktop/MusicLibraryQueueing.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

struct MusicLibraryQueueing::Shared
{
    Shared(wxEvtHandler& target, size_t total, OnProgress onProgress, OnDone onDone)
        : target(target), total(total), onProgress(std::move(onProgress)), onDone(std::move(onDone))
    {}

    wxEvtHandler& target;
    const size_t total;
    const OnProgress onProgress;
    const OnDone onDone;
    std::atomic<bool> cancelled{false};
    // Set when the owner lets go: the calls still queued do nothing.
    std::atomic<bool> dropped{false};
    std::atomic<bool> progressQueued{false};
    std::atomic<size_t> done{0};
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
};

MusicLibraryQueueing::MusicLibraryQueueing(wxEvtHandler& target, size_t total, QueueOne queueOne, OnProgress onProgress,
                                           OnDone onDone)
    : m_shared(std::make_shared<Shared>(target, total, std::move(onProgress), std::move(onDone)))
{
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = std::thread([shared, queueOne = std::move(queueOne)] {
        bool reported = false;
        Clock::time_point lastReport;
        size_t i = 0;
        for (; i < shared->total && !shared->cancelled; ++i)
        {
            queueOne(i);
            shared->done = i + 1;
            const Clock::time_point now = Clock::now();
            if (reported && now - lastReport < kProgressInterval)
                continue;
            if (shared->progressQueued.exchange(true))
                continue;  // the last one has not been shown yet
            reported = true;
            lastReport = now;
            shared->target.CallAfter([shared] {
                shared->progressQueued = false;
                if (!shared->dropped && shared->onProgress)
                    shared->onProgress(shared->done, shared->total);
            });
        }
        shared->target.CallAfter([shared, i] {
            if (!shared->dropped && shared->onDone)
                shared->onDone(i, shared->total);
        });
        // The last thing this thread does: stop() joins it once it sees this.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
        shared->endedChanged.notify_all();
    });
}

MusicLibraryQueueing::~MusicLibraryQueueing()
{
    stop(Clock::time_point::max());
    if (m_thread.joinable())
        m_thread.join();
}

void MusicLibraryQueueing::cancel()
{
    m_shared->cancelled = true;
}

bool MusicLibraryQueueing::stop(Clock::time_point deadline)
{
    m_shared->dropped = true;
    m_shared->cancelled = true;
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (deadline == Clock::time_point::max())
            m_shared->endedChanged.wait(lock, [this] { return m_shared->ended; });
        else if (!m_shared->endedChanged.wait_until(lock, deadline, [this] { return m_shared->ended; }))
            return false;
    }
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

bool MusicLibraryQueueing::ended() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->ended;
}

size_t MusicLibraryQueueing::done() const
{
    return m_shared->done;
}
