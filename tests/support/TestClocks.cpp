#include "support/TestClocks.h"

#include <memory>

#include "net/ReadTimeout.h"

FastClock::FastClock(long readDeadlineMs)
    : m_factor(kReadTimeoutSeconds * 1000.0 / static_cast<double>(readDeadlineMs > 0 ? readDeadlineMs : 1)),
      m_startMs(RealClock().nowMs()), m_start(std::chrono::steady_clock::now())
{}

int64_t FastClock::nowMs() const
{
    return steadyMs() + m_dateOffset.load();
}

int64_t FastClock::steadyMs() const
{
    const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start);
    return m_startMs + static_cast<int64_t>(real.count() * m_factor);
}

std::chrono::milliseconds FastClock::realDuration(std::chrono::milliseconds onThisClock) const
{
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(onThisClock.count()) / m_factor));
}

void setReadDeadlineMilliseconds(long readDeadlineMs)
{
    setEngineClock(readDeadlineMs > 0 ? std::make_shared<FastClock>(readDeadlineMs) : nullptr);
}
