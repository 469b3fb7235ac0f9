#include "storage/Clock.h"

#include <mutex>

namespace {

std::mutex g_clockMutex;
std::shared_ptr<const Clock> g_clock;  // null: the real clock

}  // namespace

int64_t RealClock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t RealClock::steadyMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const Clock> engineClock()
{
    static const std::shared_ptr<const Clock> realClock = std::make_shared<RealClock>();
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clock ? g_clock : realClock;
}

void setEngineClock(std::shared_ptr<const Clock> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}
