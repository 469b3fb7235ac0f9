#include "storage/Clock.h"

#include <atomic>

namespace {

const RealClock g_realClock;
std::atomic<const Clock*> g_clock{nullptr};

}  // namespace

int64_t RealClock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const Clock& engineClock()
{
    const Clock* clock = g_clock.load();
    return clock ? *clock : g_realClock;
}

void setEngineClock(const Clock* clock)
{
    g_clock.store(clock);
}
