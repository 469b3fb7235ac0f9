#include "download/SpeedMeter.h"

#include <algorithm>
#include <cmath>

namespace {

// Reports closer together than this give no speed yet.
constexpr int64_t kShortestSpanMs = 400;
// Without a report for this long, the speed is counted up to now (bytes have stopped).
constexpr int64_t kStalledAfterMs = 1500;

wxString oneDecimal(double value)
{
    wxString text = wxString::FromCDouble(value, 1);
    text.Replace(".", ",");
    return text;
}

}  // namespace

void SpeedMeter::add(int64_t nowMs, uint64_t bytes)
{
    // A count that goes back is a new transfer (a restart from the beginning).
    if (!m_samples.empty() && (bytes < m_samples.back().second || nowMs < m_samples.back().first))
        m_samples.clear();
    m_samples.emplace_back(nowMs, bytes);
    while (m_samples.size() > 2 && nowMs - m_samples[1].first >= kWindowMs)
        m_samples.pop_front();
}

void SpeedMeter::reset()
{
    m_samples.clear();
}

double SpeedMeter::bytesPerSecond(int64_t nowMs) const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& last = m_samples.back();
    if (nowMs - last.first >= kWindowMs)
        return 0;
    // The oldest report still in the window at this moment.
    size_t first = 0;
    while (first + 1 < m_samples.size() && nowMs - m_samples[first].first > kWindowMs)
        ++first;
    const int64_t end = nowMs - last.first > kStalledAfterMs ? nowMs : last.first;
    const int64_t span = end - m_samples[first].first;
    if (span < kShortestSpanMs)
        return 0;
    return static_cast<double>(last.second - m_samples[first].second) * 1000.0 / static_cast<double>(span);
}

int64_t SpeedMeter::secondsLeft(int64_t nowMs, uint64_t left) const
{
    const double speed = bytesPerSecond(nowMs);
    if (speed < 1)
        return -1;
    return static_cast<int64_t>(std::ceil(static_cast<double>(left) / speed));
}

wxString speedText(double bytesPerSecond)
{
    if (bytesPerSecond < 1024)
        return wxString::Format("%d o/s", static_cast<int>(std::lround(std::max(bytesPerSecond, 0.0))));
    if (bytesPerSecond < 1024 * 1024)
        return oneDecimal(bytesPerSecond / 1024) + " Ko/s";
    return oneDecimal(bytesPerSecond / (1024 * 1024)) + " Mo/s";
}

wxString remainingText(int64_t seconds)
{
    if (seconds < 0)
        return wxString();
    if (seconds < 60)
        return wxString::Format("%lld s", static_cast<long long>(seconds));
    if (seconds < 3600)
        return wxString::Format("%lld min %02lld s", static_cast<long long>(seconds / 60),
                                static_cast<long long>(seconds % 60));
    return wxString::Format("%lld h %02lld min", static_cast<long long>(seconds / 3600),
                            static_cast<long long>((seconds % 3600) / 60));
}
