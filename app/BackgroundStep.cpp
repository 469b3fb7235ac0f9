#include "app/BackgroundStep.h"

#include <utility>

struct BackgroundStep::Shared : DownloadProgress
{
    Shared(wxEvtHandler& target, OnProgress onProgress, OnDone onDone)
        : target(target), onProgress(std::move(onProgress)), onDone(std::move(onDone))
    {}

    // The step's thread.
    void refreshBar(uint64_t v, uint64_t r) override
    {
        value = v;
        range = r;
        if (progressQueued.exchange(true))
            return;
        std::shared_ptr<Shared> self = weakSelf.lock();
        target.CallAfter([self] {
            self->progressQueued = false;
            if (!self->dropped && self->onProgress)
                self->onProgress(self->value, self->range);
        });
    }

    wxEvtHandler& target;
    const OnProgress onProgress;
    const OnDone onDone;
    HttpCancel cancel;
    std::atomic<uint64_t> value{0};
    std::atomic<uint64_t> range{1};
    std::atomic<bool> progressQueued{false};
    // Set on the GUI thread when the owner lets go of the step.
    std::atomic<bool> dropped{false};
    std::weak_ptr<Shared> weakSelf;
};

BackgroundStep::BackgroundStep(wxEvtHandler& target, Work work, OnProgress onProgress, OnDone onDone)
    : m_shared(std::make_shared<Shared>(target, std::move(onProgress), std::move(onDone)))
{
    m_shared->weakSelf = m_shared;
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = std::thread([shared, work = std::move(work)] {
        const bool succeeded = work(shared->cancel, *shared);
        // The last thing this thread does: the owner may join it from the call.
        shared->target.CallAfter([shared, succeeded] {
            if (!shared->dropped && shared->onDone)
                shared->onDone(succeeded);
        });
    });
}

BackgroundStep::~BackgroundStep()
{
    m_shared->dropped = true;
    m_shared->cancel.cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundStep::cancel()
{
    m_shared->cancel.cancel();
}

bool BackgroundStep::cancelled() const
{
    return m_shared->cancel.cancelled();
}
