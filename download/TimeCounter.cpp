#include "download/TimeCounter.h"

#include <algorithm>

#include "storage/Clock.h"

TimeCounter::TimeCounter() : m_lastRemaining(0)
{
    reset();
}

void TimeCounter::reset()
{
    m_hasUpdate = false;
    m_finished = false;
    m_fileSize = 0;
    m_minRemaining = wxTimeSpan::Hours(2147483647L);
    m_maxPercentage = 0;
}

wxDateTime TimeCounter::now() const
{
    return wxDateTime(wxLongLong(engineClock()->steadyMs()));
}

void TimeCounter::update(const wxTimeSpan& remaining)
{
    wxDateTime current = now();
    m_lastUpdate = current;
    m_lastRemaining = remaining;
    if (!m_hasUpdate)
    {
        m_firstUpdate = current;
        m_hasUpdate = true;
    }
    if (remaining.GetValue() == 0)
        m_finished = true;
}

wxTimeSpan TimeCounter::getRemainingTime() const
{
    if (!m_hasUpdate)
        return wxTimeSpan(0);
    wxTimeSpan left = m_lastRemaining - (now() - m_lastUpdate);
    return left.IsNegative() ? wxTimeSpan(0) : left;
}

wxTimeSpan TimeCounter::getProgressTime()
{
    if (!m_hasUpdate)
        return wxTimeSpan(0);
    wxTimeSpan left = getRemainingTime();
    if (left < m_minRemaining)
        m_minRemaining = left;
    return m_minRemaining;
}

int TimeCounter::getProgressPercentage()
{
    if (!m_hasUpdate)
        return 0;
    wxDateTime current = now();
    // Whole seconds; 64-bit so that long preparations cannot overflow.
    int64_t left = getProgressTime().GetMilliseconds().GetValue() / 1000;
    int64_t p = 100;
    if (left != 0)
    {
        int64_t elapsed = (current - m_firstUpdate).GetMilliseconds().GetValue() / 1000;
        // A clock set back before the first report gives no progress rather than a bogus one.
        p = elapsed + left > 0 ? 100 - (left * 100) / (elapsed + left) : 0;
        p = std::min<int64_t>(std::max<int64_t>(p, 0), 100);
    }
    m_maxPercentage = std::max(m_maxPercentage, static_cast<int>(p));
    return m_maxPercentage;
}
