#include "storage/OwnedThreads.h"

#include <pthread.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Owned
{
    std::string name;
    OwnedThreads::Stop stop;
    bool ended = false;
    std::thread thread;
};

struct Registry
{
    std::mutex mutex;
    std::condition_variable ended;
    bool closed = false;
    std::list<std::shared_ptr<Owned>> threads;

    // Joins the threads that have ended; mutex held. Their last step after
    // setting `ended` is to return, so each join is immediate.
    void joinEnded()
    {
        for (auto it = threads.begin(); it != threads.end();)
        {
            if ((*it)->ended)
            {
                (*it)->thread.join();
                it = threads.erase(it);
            }
            else
                ++it;
        }
    }
};

Registry& registry()
{
    // Never deleted: a thread left running at the process's end still finds it.
    static Registry* const instance = new Registry;
    return *instance;
}

// A program that never closed its engine (the tests) still joins, at its end, the
// threads that have ended: none is left unjoined to the process's exit.
struct EndedThreadsJoiner
{
    ~EndedThreadsJoiner()
    {
        Registry& owner = registry();
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.joinEnded();
    }
} s_endedThreadsJoiner;

}  // namespace

bool OwnedThreads::start(const std::string& name, Run run, Stop stop)
{
    Registry& owner = registry();
    std::lock_guard<std::mutex> lock(owner.mutex);
    if (owner.closed)
        return false;
    owner.joinEnded();
    auto owned = std::make_shared<Owned>();
    owned->name = name;
    owned->stop = std::move(stop);
    // The thread reads its entry only through this pointer, so that the list may
    // change meanwhile.
    Owned* const self = owned.get();
    owned->thread = std::thread([self, run = std::move(run)]() mutable {
        pthread_setname_np(pthread_self(), self->name.substr(0, 15).c_str());
        run();
        // What the work held goes before the close may count it as ended.
        run = nullptr;
        Registry& threads = registry();
        std::lock_guard<std::mutex> ending(threads.mutex);
        self->ended = true;
        threads.ended.notify_all();
    });
    owner.threads.push_back(std::move(owned));
    return true;
}

std::vector<std::string> OwnedThreads::close(std::chrono::steady_clock::time_point deadline)
{
    Registry& owner = registry();
    std::vector<std::shared_ptr<Owned>> toStop;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.closed = true;
        toStop.assign(owner.threads.begin(), owner.threads.end());
    }
    // Outside the lock: a stop may take a lock that its thread holds while it
    // starts another thread.
    for (const std::shared_ptr<Owned>& owned : toStop)
        if (owned->stop)
            owned->stop();

    std::unique_lock<std::mutex> lock(owner.mutex);
    owner.ended.wait_until(lock, deadline, [&owner] {
        for (const std::shared_ptr<Owned>& owned : owner.threads)
            if (!owned->ended)
                return false;
        return true;
    });
    owner.joinEnded();
    std::vector<std::string> left;
    for (const std::shared_ptr<Owned>& owned : owner.threads)
        left.push_back(owned->name);
    return left;
}

size_t OwnedThreads::running()
{
    Registry& owner = registry();
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.joinEnded();
    return owner.threads.size();
}

void OwnedThreads::reopen()
{
    Registry& owner = registry();
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.closed = false;
}
