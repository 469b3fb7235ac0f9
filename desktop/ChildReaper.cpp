#include "desktop/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/OwnedThreads.h"

namespace {

// Without process descriptors (a kernel before 5.3) the children are looked at this often.
const int kPollWithoutDescriptorMs = 100;

struct Child
{
    int descriptor = -1;  // -1: none, looked at every kPollWithoutDescriptorMs
    std::function<void()> ended;
};

struct Reaper
{
    std::mutex mutex;
    std::map<pid_t, Child> children;
    bool threadRunning = false;
    bool stopping = false;
    // Wakes the thread: a child added, or the close.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    void signal()
    {
        const uint64_t one = 1;
        ssize_t written;
        do
            written = ::write(wake, &one, sizeof one);
        while (written < 0 && errno == EINTR);
    }

    void serve();
};

Reaper& reaper()
{
    // Never deleted: the thread may still be ending when statics go.
    static Reaper* const instance = new Reaper;
    return *instance;
}

int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void Reaper::serve()
{
    for (;;)
    {
        std::vector<pollfd> descriptors{{wake, POLLIN, 0}};
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
            {
                threadRunning = false;
                return;
            }
            for (const auto& child : children)
            {
                if (child.second.descriptor >= 0)
                    descriptors.push_back({child.second.descriptor, POLLIN, 0});
                else
                    timeout = kPollWithoutDescriptorMs;
            }
        }
        if (::poll(descriptors.data(), descriptors.size(), timeout) < 0 && errno != EINTR)
            timeout = kPollWithoutDescriptorMs;  // never seen; the loop below still reaps
        uint64_t count;
        while (::read(wake, &count, sizeof count) > 0)
        {}

        std::vector<std::function<void()>> endings;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = children.begin(); it != children.end();)
            {
                int status = 0;
                if (::waitpid(it->first, &status, WNOHANG) == 0)
                {
                    ++it;
                    continue;
                }
                // Ended (or reaped by someone else: nothing more to wait for).
                if (it->second.descriptor >= 0)
                    ::close(it->second.descriptor);
                if (it->second.ended)
                    endings.push_back(std::move(it->second.ended));
                it = children.erase(it);
            }
        }
        // Outside the lock: an ending may start and watch the next program.
        for (const std::function<void()>& ended : endings)
            ended();
    }
}

}  // namespace

bool ChildReaper::watch(pid_t pid, std::function<void()> ended)
{
    Reaper& state = reaper();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.threadRunning && state.stopping)
        return false;  // the thread is ending with the close
    if (!state.threadRunning)
    {
        state.stopping = false;
        const bool started = OwnedThreads::start(
            kThreadName, [&state] { state.serve(); },
            [&state] {
                {
                    std::lock_guard<std::mutex> stopLock(state.mutex);
                    state.stopping = true;
                }
                state.signal();
            });
        if (!started)
            return false;
        state.threadRunning = true;
    }
    Child child;
    child.descriptor = openProcessDescriptor(pid);
    child.ended = std::move(ended);
    state.children[pid] = std::move(child);
    state.signal();
    return true;
}

size_t ChildReaper::watched()
{
    Reaper& state = reaper();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.children.size();
}
