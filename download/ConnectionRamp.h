#pragma once

#include <chrono>
#include <cstdint>

// How many connections fetch one file, from what the ones running bring. A file
// starts on one connection: on a clean path one connection fills the line, and
// more of them only compete for it (and cost CPU on fast paths). One more is
// tried once the rate has stopped growing, unless the path is already fast or the
// file about to end. When the try adds to the rate nearly what one connection
// brings (a server that caps each connection, a path that loses packets), the
// file takes all its connections; when it adds some, one more is tried; when it
// adds nothing, no connection replaces the ones that end, and another try comes
// later. Pure logic on the times and counts it is given: one owner calls it.
class ConnectionRamp
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Stage
    {
        Alone,   // the connections wanted run; their rate is watched
        Trying,  // one more was wanted: what it adds is measured
        Held,    // the last try added nothing: no try before a while
        All,     // every connection the file may have
    };

    // The rate is measured over windows of this length.
    static constexpr std::chrono::milliseconds kWindow{250};
    // A rate that grew by this factor over one window is still growing (a new
    // connection's slow start doubles it every round trip).
    static constexpr double kGrowing = 1.25;
    // Connections that bring this much (bytes per second) are left alone.
    static constexpr double kFastEnough = 48.0 * 1024 * 1024;
    // No try when the bytes left take less than this at the rate now.
    static constexpr std::chrono::milliseconds kEnoughLeft{2000};
    // A try is measured from its connection's first bytes until the rate stops
    // growing (at most kMostTryWindows windows): kWorthAll times the rate before
    // it (at any window) takes all connections, kWorthMore tries one more, less
    // gives up.
    static constexpr int kMostTryWindows = 8;
    static constexpr double kWorthAll = 1.6;
    static constexpr double kWorthMore = 1.2;
    // A try whose connection brought no byte in this time gives up.
    static constexpr std::chrono::seconds kTryGivesUpAfter{5};
    // After a try that gave up, the next one comes no sooner than this.
    static constexpr std::chrono::seconds kRetryAfter{5};

    // most: the connections the file may have (1 and more); allAtOnce: start with
    // all of them (a resume of several ranges at once).
    ConnectionRamp(int most, bool allAtOnce, Clock::time_point now);

    // Called every few tens of milliseconds with the bytes received by all the
    // file's connections so far, the connections running, how many of them have
    // received bytes, and the bytes not received yet. The connections wanted now.
    int update(Clock::time_point now, uint64_t received, int running, int flowing, uint64_t left);

    int wanted() const { return m_wanted; }
    Stage stage() const { return m_stage; }

private:
    void restartWindow(Clock::time_point now, uint64_t received);
    void onWindow(double rate, Clock::time_point now, int running, uint64_t left);
    void startTry(Clock::time_point now, double before);

    const int m_most;
    int m_wanted;
    Stage m_stage;

    Clock::time_point m_windowStart;
    uint64_t m_windowBytes = 0;  // received at the window's start
    double m_lastRate = -1;      // the window before, -1 when none

    double m_rateBefore = 0;  // the rate a try is measured against
    Clock::time_point m_tryStart;
    bool m_tryFlowing = false;
    int m_tryWindows = 0;
    Clock::time_point m_retryAt;
};
