#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// Whether a file is fetched over one connection or all it may have, from what
// its first connection brings. More connections pay where each one is held
// back: a server that caps each connection, a path that loses packets. They
// cost where one connection fills the line: there they overflow its queue
// together (and on fast paths they cost CPU). So a file starts on one connection
// and takes all of them once that connection's rate is steady (its slow start
// is over) below kFastEnough, with bytes left for a while; once its
// mean rate has reached kFastEnough it stays alone. A resume of several ranges
// takes all of them at once. Pure logic on the times and counts it is given:
// one owner calls it.
class ConnectionRamp
{
public:
    using Clock = std::chrono::steady_clock;

    // The rate is measured over windows of this length, kWindows at a time: a
    // server that paces its connections sends in bursts, and a slow start brings
    // its bytes once a round trip (each half of the windows spans a few of them).
    static constexpr std::chrono::milliseconds kWindow{200};
    static constexpr std::size_t kWindows = 6;
    // The second half of the windows bringing this factor more than the first:
    // still growing (a slow start doubles the rate every round trip). Bringing
    // less than kFalling times the first: falling (the loss that ends a slow
    // start on a full line), which says nothing of a cap either.
    static constexpr double kGrowing = 1.25;
    static constexpr double kFalling = 0.6;
    // A connection whose mean rate reaches this (bytes per second) is left alone.
    static constexpr double kFastEnough = 4.0 * 1024 * 1024;
    // No more connections when the bytes left take less than this at the rate now.
    static constexpr std::chrono::milliseconds kEnoughLeft{2000};

    // most: the connections the file may have (1 and more).
    ConnectionRamp(int most, bool allAtOnce, Clock::time_point now);

    // Called every few tens of milliseconds with the bytes received by all the
    // file's connections so far and the bytes not received yet. The connections
    // wanted now.
    int update(Clock::time_point now, uint64_t received, uint64_t left);

    int wanted() const { return m_wanted; }
    // Decided: the number wanted no longer changes.
    bool decided() const { return m_decided; }

private:
    const int m_most;
    int m_wanted;
    bool m_decided;
    Clock::time_point m_windowStart;
    uint64_t m_windowBytes = 0;  // received at the window's start
    bool m_sawBytes = false;     // windows count from the first bytes on
    Clock::time_point m_firstBytesAt;
    uint64_t m_firstBytes = 0;
    std::deque<double> m_rates;  // the last windows' rates, oldest first
};
