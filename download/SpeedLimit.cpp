#include "download/SpeedLimit.h"

#include <algorithm>

namespace {

// The bucket holds at most this much of a second's worth of bytes: after a pause
// the workers may not burst above the limit for long.
constexpr double kBurstSeconds = 0.1;

}  // namespace

SpeedLimit& SpeedLimit::shared()
{
    static SpeedLimit limit;
    return limit;
}

void SpeedLimit::setRate(uint64_t bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rate.load() == bytesPerSecond)
        return;
    refill(Clock::now());
    m_rate = bytesPerSecond;
    // A new rate starts with an empty bucket: a debt made at a lower rate is
    // forgiven, and a higher one does not begin with a burst.
    m_tokens = 0;
    m_woken.notify_all();
}

void SpeedLimit::refill(Clock::time_point now)
{
    const uint64_t rate = m_rate.load();
    const double elapsed = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    if (rate == 0 || elapsed <= 0)
        return;
    m_tokens = std::min(m_tokens + elapsed * static_cast<double>(rate), kBurstSeconds * static_cast<double>(rate));
}

bool SpeedLimit::take(size_t bytes, const std::atomic<bool>& stop)
{
    if (m_rate.load() == 0)
        return !stop.load();
    std::unique_lock<std::mutex> lock(m_mutex);
    refill(Clock::now());
    m_tokens -= static_cast<double>(bytes);
    while (!stop.load())
    {
        const uint64_t rate = m_rate.load();
        if (rate == 0)
            return true;
        refill(Clock::now());
        if (m_tokens >= 0)
            return true;
        // The time the debt takes to be paid back, at least a millisecond.
        const auto wait = std::chrono::microseconds(
            std::max<int64_t>(1000, static_cast<int64_t>(-m_tokens * 1e6 / static_cast<double>(rate))));
        m_woken.wait_for(lock, wait);
    }
    return false;
}

void SpeedLimit::wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken.notify_all();
}
