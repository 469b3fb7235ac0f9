#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// The engine's time. Two readings: the date (wall clock, for what is written to
// files and shown as a date) and the monotonic time that every delay counts on
// (read and connect deadlines, retry delays, preparation waits, countdowns), so
// that a jump of the wall clock never postpones or hurries anything. A test
// installs another clock to make waits pass sooner, stand still, or to move the
// date alone; the program runs on the real clocks.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970 (UTC) on this clock: a date.
    virtual int64_t nowMs() const = 0;
    // Milliseconds on a monotonic clock (any origin): only differences mean something.
    virtual int64_t steadyMs() const = 0;
    // How much real time a wait of that length on this clock takes (timers and
    // sockets wait in real time).
    virtual std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const = 0;
};

// The system's clocks: system_clock for dates, steady_clock for delays.
class RealClock : public Clock
{
public:
    int64_t nowMs() const override;
    int64_t steadyMs() const override;
    std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const override { return onThisClock; }
};

// The clock in use: the real one unless a test installed another. Shared, so that
// a thread amid a wait keeps its clock while a test installs the next one.
std::shared_ptr<const Clock> engineClock();
// Installs a clock (null: the real one again).
void setEngineClock(std::shared_ptr<const Clock> clock);
