#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include <wx/string.h>

// The speed of a transfer smoothed over the last few seconds, from the byte
// counts its progress reports give, with the time each was seen (the engine's
// clock, in milliseconds). Not locked: one thread feeds and reads it.
class SpeedMeter
{
public:
    // The window the speed is smoothed over.
    static constexpr int64_t kWindowMs = 4000;

    // A progress report: the transfer has this many bytes in all at nowMs.
    void add(int64_t nowMs, uint64_t bytes);
    // Forgets every report (a new transfer begins, or it stopped).
    void reset();
    // Bytes per second over the window; 0 before two reports a moment apart,
    // falling towards 0 while no bytes arrive.
    double bytesPerSecond(int64_t nowMs) const;
    // Seconds until `left` bytes are in at that speed; -1 when unknown.
    int64_t secondsLeft(int64_t nowMs, uint64_t left) const;

private:
    std::deque<std::pair<int64_t, uint64_t>> m_samples;  // (time, bytes), oldest first
};

// "850 o/s", "12,5 Ko/s", "3,2 Mo/s" (1 Ko = 1024 bytes).
wxString speedText(double bytesPerSecond);
// "45 s", "3 min 05 s", "2 h 07 min"; empty for a negative time.
wxString remainingText(int64_t seconds);
