#include "download/ConnectionRamp.h"

#include <algorithm>

namespace {

double seconds(ConnectionRamp::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

ConnectionRamp::ConnectionRamp(int most, bool allAtOnce, Clock::time_point now)
    : m_most(std::max(most, 1)), m_wanted(allAtOnce ? m_most : 1), m_stage(allAtOnce ? Stage::All : Stage::Alone),
      m_windowStart(now)
{
    if (m_most == 1)
        m_stage = Stage::All;
}

void ConnectionRamp::restartWindow(Clock::time_point now, uint64_t received)
{
    m_windowStart = now;
    m_windowBytes = received;
}

int ConnectionRamp::update(Clock::time_point now, uint64_t received, int running, int flowing, uint64_t left)
{
    if (m_stage == Stage::All)
        return m_wanted;
    if (m_stage == Stage::Trying && !m_tryFlowing)
    {
        // The try is measured from its connection's first bytes on.
        if (flowing >= m_wanted)
        {
            m_tryFlowing = true;
            restartWindow(now, received);
        }
        else if (now - m_tryStart >= kTryGivesUpAfter)
        {
            m_wanted = std::max(m_wanted - 1, 1);
            m_stage = Stage::Held;
            m_retryAt = now + kRetryAfter;
            m_lastRate = -1;
            restartWindow(now, received);
        }
        else
            restartWindow(now, received);
        return m_wanted;
    }
    const auto elapsed = now - m_windowStart;
    if (elapsed < kWindow)
        return m_wanted;
    const double rate = static_cast<double>(received - m_windowBytes) / seconds(elapsed);
    restartWindow(now, received);
    onWindow(rate, now, running, left);
    return m_wanted;
}

void ConnectionRamp::onWindow(double rate, Clock::time_point now, int running, uint64_t left)
{
    const double before = m_lastRate;
    m_lastRate = rate;
    switch (m_stage)
    {
    case Stage::Held:
        if (now < m_retryAt)
            return;
        m_stage = Stage::Alone;
        m_lastRate = -1;
        return;
    case Stage::Alone:
    {
        // Two windows with bytes, the same connections all through, a rate that
        // no longer grows, a path that is not fast and bytes left for a while.
        if (before <= 0 || rate <= 0 || running != m_wanted || m_wanted >= m_most)
            return;
        const bool growing = rate >= kGrowing * before;
        const bool enoughLeft = static_cast<double>(left) > rate * seconds(kEnoughLeft);
        if (!growing && rate < kFastEnough && enoughLeft)
            startTry(now, (rate + before) / 2);
        return;
    }
    case Stage::Trying:
    {
        // Measured until the rate stops growing (the new connection's slow start)
        // or reaches what all connections are worth.
        ++m_tryWindows;
        if (rate >= kWorthAll * m_rateBefore)
        {
            m_wanted = m_most;
            m_stage = Stage::All;
            return;
        }
        // What the try adds still grows (against the total, the part of the
        // connections there before would hide it).
        const double added = rate - m_rateBefore;
        const double addedBefore = before - m_rateBefore;
        const bool growing = added > 0 && (addedBefore <= 0 || added >= kGrowing * addedBefore);
        if (m_tryWindows < 2 || (growing && m_tryWindows < kMostTryWindows))
            return;
        const double measured = (rate + before) / 2;
        if (measured >= kWorthMore * m_rateBefore)
        {
            if (m_wanted + 1 >= m_most)
            {
                m_wanted = m_most;
                m_stage = Stage::All;
            }
            else
                startTry(now, measured);
            return;
        }
        // Nothing gained: the connection tried ends with its piece, nothing replaces it.
        m_wanted = std::max(m_wanted - 1, 1);
        m_stage = Stage::Held;
        m_retryAt = now + kRetryAfter;
        m_lastRate = -1;
        return;
    }
    case Stage::All:
        return;
    }
}

void ConnectionRamp::startTry(Clock::time_point now, double before)
{
    ++m_wanted;
    m_stage = Stage::Trying;
    m_rateBefore = before;
    m_tryStart = now;
    m_tryFlowing = false;
    m_tryWindows = 0;
}
