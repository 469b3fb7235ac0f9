#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The global speed limit: one token bucket shared by every download worker. A
// worker takes the bytes it has just received; while the bucket is in debt it
// waits until the rate has paid it back. Without a limit (rate 0) nothing waits.
// A stop request ends a wait at once (wake()).
class SpeedLimit
{
public:
    // The bucket every worker consults.
    static SpeedLimit& shared();

    // Bytes per second, 0: no limit. Any thread.
    void setRate(uint64_t bytesPerSecond);
    uint64_t rate() const { return m_rate.load(); }

    // Counts bytes received and waits as long as the limit asks; false when stop
    // was (or became) true before the wait was over.
    bool take(size_t bytes, const std::atomic<bool>& stop);

    // Wakes every waiting worker so that it looks at its stop flag again.
    void wake();

private:
    using Clock = std::chrono::steady_clock;

    // Adds what the rate earned since the last refill; m_mutex held.
    void refill(Clock::time_point now);

    std::atomic<uint64_t> m_rate{0};
    std::mutex m_mutex;
    std::condition_variable m_woken;
    double m_tokens = 0;  // bytes that may still pass; negative: a debt
    Clock::time_point m_last = Clock::now();
};
