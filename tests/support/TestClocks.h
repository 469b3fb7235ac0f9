#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "storage/Clock.h"

// A clock that only moves when the test says so; waits on it take their length in real time.
// advance and set move the date and the monotonic time together; shiftDate moves
// the date alone (the wall clock set back or forward).
class ManualClock : public Clock
{
public:
    explicit ManualClock(int64_t startMs) : m_steady(startMs) {}
    int64_t nowMs() const override { return m_steady.load() + m_dateOffset.load(); }
    int64_t steadyMs() const override { return m_steady.load(); }
    std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const override { return onThisClock; }
    void advance(int64_t milliseconds) { m_steady += milliseconds; }
    void set(int64_t milliseconds) { m_steady = milliseconds - m_dateOffset.load(); }
    void shiftDate(int64_t milliseconds) { m_dateOffset += milliseconds; }

private:
    std::atomic<int64_t> m_steady;
    std::atomic<int64_t> m_dateOffset{0};
};

// A clock on which the read deadline (25 s) lasts the given real time: every
// engine time (retry delays, preparation waits) passes faster by the same factor.
class FastClock : public Clock
{
public:
    explicit FastClock(long readDeadlineMs);
    int64_t nowMs() const override;
    int64_t steadyMs() const override;
    std::chrono::milliseconds realDuration(std::chrono::milliseconds onThisClock) const override;
    // The date alone moves (the wall clock set back or forward); delays go on as they were.
    void shiftDate(int64_t milliseconds) { m_dateOffset += milliseconds; }

private:
    std::atomic<int64_t> m_dateOffset{0};
    const double m_factor;
    const int64_t m_startMs;
    const std::chrono::steady_clock::time_point m_start;
};

// Installs a clock for as long as it lives (the real clock again at its end).
template <class C>
class InstalledClock
{
public:
    template <class... Args>
    explicit InstalledClock(Args... args) : m_clock(std::make_shared<C>(args...))
    {
        setEngineClock(m_clock);
    }
    ~InstalledClock() { setEngineClock(nullptr); }
    InstalledClock(const InstalledClock&) = delete;
    InstalledClock& operator=(const InstalledClock&) = delete;

    C* operator->() const { return m_clock.get(); }

private:
    std::shared_ptr<C> m_clock;
};

// The read deadline of the engine tests: 25 s of engine time made to last readDeadlineMs
// (a FastClock installed until the next call); 0 restores the real clock.
void setReadDeadlineMilliseconds(long readDeadlineMs);
