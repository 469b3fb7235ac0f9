#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <wx/event.h>

#include "net/HttpCancel.h"
#include "net/http.h"

// A long step started from the GUI thread (a store link's order, the new version's
// download and installation) run on a thread of its own, so that the GUI thread
// stays in its ordinary event loop. Progress and the end come back as calls queued
// on `target` (coalesced: at most one progress call waits at a time); a call that
// arrives after the step was dropped does nothing. cancel() ends the step's network
// waits at once.
class BackgroundStep
{
public:
    using Work = std::function<bool(const HttpCancel& cancel, DownloadProgress& progress)>;
    using OnProgress = std::function<void(uint64_t value, uint64_t range)>;
    using OnDone = std::function<void(bool succeeded)>;

    // Starts the thread at once. target must outlive this object.
    BackgroundStep(wxEvtHandler& target, Work work, OnProgress onProgress, OnDone onDone);
    // Cancels the step and waits for its thread; no callback runs afterwards. May be
    // called from within onDone.
    ~BackgroundStep();
    BackgroundStep(const BackgroundStep&) = delete;
    BackgroundStep& operator=(const BackgroundStep&) = delete;

    void cancel();
    bool cancelled() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
