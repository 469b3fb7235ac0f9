#include "download/ConnectionRamp.h"

#include <algorithm>
#include <numeric>

ConnectionRamp::ConnectionRamp(int most, bool allAtOnce, Clock::time_point now)
    : m_most(std::max(most, 1)), m_wanted(allAtOnce ? m_most : 1), m_decided(allAtOnce || m_most == 1),
      m_windowStart(now)
{}

int ConnectionRamp::update(Clock::time_point now, uint64_t received, uint64_t left)
{
    if (m_decided)
        return m_wanted;
    if (!m_sawBytes)
    {
        // The answer's first bytes start the first window.
        if (received == 0)
            return m_wanted;
        m_sawBytes = true;
        m_windowStart = m_firstBytesAt = now;
        m_windowBytes = m_firstBytes = received;
        return m_wanted;
    }
    const auto elapsed = now - m_windowStart;
    if (elapsed < kWindow)
        return m_wanted;
    m_rates.push_back(static_cast<double>(received - m_windowBytes) / std::chrono::duration<double>(elapsed).count());
    m_windowStart = now;
    m_windowBytes = received;
    if (m_rates.size() > kWindows)
        m_rates.pop_front();
    if (m_rates.size() < kWindows)
        return m_wanted;

    const double mean =
        static_cast<double>(received - m_firstBytes) / std::chrono::duration<double>(now - m_firstBytesAt).count();
    if (mean >= kFastEnough)
    {
        // One connection is fast: so it stays (a burst or a dip later says nothing new).
        m_decided = true;
        return m_wanted;
    }
    const auto half = m_rates.begin() + kWindows / 2;
    const double earlier = std::accumulate(m_rates.begin(), half, 0.0);
    const double later = std::accumulate(half, m_rates.end(), 0.0);
    const double rate = (earlier + later) / kWindows;
    const bool steady = later < kGrowing * earlier && later > kFalling * earlier;
    const bool enoughLeft = static_cast<double>(left) > rate * std::chrono::duration<double>(kEnoughLeft).count();
    if (steady && enoughLeft && rate < kFastEnough)
    {
        m_wanted = m_most;
        m_decided = true;
    }
    return m_wanted;
}
