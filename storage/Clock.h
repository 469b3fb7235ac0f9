#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// The engine's time. The read deadline, the retry delays and the preparation
// tracker's waits all read it, so that a test can make them pass sooner (or
// stand still) without waiting for them; the program runs on the real clock.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970 (UTC) on this clock.
    virtual int64_t nowMs() const = 0;
    // How much real time a wait of that length on this clock takes (timers and
    // sockets wait in real time).
    virtual std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const = 0;
};

// The system's clock.
class RealClock : public Clock
{
public:
    int64_t nowMs() const override;
    std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const override
    {
        return onThisClock;
    }
};

// The clock in use: the real one unless a test installed another. Shared, so that
// a thread amid a wait keeps its clock while a test installs the next one.
std::shared_ptr<const Clock> engineClock();
// Installs a clock (null: the real one again).
void setEngineClock(std::shared_ptr<const Clock> clock);
