#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include <wx/event.h>

// Queues many files for the music library at once on a thread of its own, so that
// the GUI thread stays in its event loop: queueOne(i) runs there for i = 0 to
// total - 1, in order, and must only use what the caller copied for it (it finds
// the file's place on disk, a few file-system calls, and queues it).
//
// Progress and the end come back as calls queued on `target`, on its thread:
// onProgress(done, total) at most every kProgressInterval and never more than one
// waiting at a time (the first item is reported at once), then onDone(done, total)
// once, where done < total means the walk was cancelled. Nothing is called once
// stop() was called or the object is gone.
class MusicLibraryQueueing
{
public:
    using QueueOne = std::function<void(size_t index)>;
    using OnProgress = std::function<void(size_t done, size_t total)>;
    using OnDone = std::function<void(size_t done, size_t total)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kProgressInterval{50};

    // Starts the thread at once. target must outlive this object.
    MusicLibraryQueueing(wxEvtHandler& target, size_t total, QueueOne queueOne, OnProgress onProgress, OnDone onDone);
    // stop() without a deadline: returns once the thread has ended.
    ~MusicLibraryQueueing();
    MusicLibraryQueueing(const MusicLibraryQueueing&) = delete;
    MusicLibraryQueueing& operator=(const MusicLibraryQueueing&) = delete;

    // Any thread: the walk ends before its next item; onDone still comes.
    void cancel();
    // Cancels, drops the calls still to come, and joins the thread if it ends by
    // the deadline (the item in hand is finished first). False when it has not
    // ended by then: the destructor joins it.
    bool stop(Clock::time_point deadline);
    // The walk has ended (all items, or cancelled).
    bool ended() const;
    // How many items were queued so far.
    size_t done() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
