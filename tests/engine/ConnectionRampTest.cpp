// Whether a file takes several connections, on simulated paths: connections that
// each bring a capped rate (evenly or in bursts), a lossy path, clean lines that
// one connection fills, a fast path, a file about to end.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "download/ConnectionRamp.h"

namespace {

using Clock = ConnectionRamp::Clock;
constexpr double MiB = 1024 * 1024;

// A connection's own rate after `age` seconds of bytes: a slow start from ten
// segments per round trip, doubling every round trip, up to `cap`.
double slowStart(double age, double rtt, double cap)
{
    return std::min(cap, 14480.0 / rtt * std::pow(2.0, age / rtt));
}

struct Path
{
    double rtt;
    double perConnection;  // what one connection can bring at most
    double line;           // what all of them together can bring at most
    // A factor on the rate of each 250 ms (bursts, losses); 1 when absent.
    std::function<double(int quarter)> unevenness;
};

struct Outcome
{
    int most = 0;        // the most connections wanted
    double allAt = -1;   // when every connection was wanted (-1: never)
    double seconds = 0;  // to receive the file
};

// Runs the ramp over the path in steps of 50 ms; a connection starts when more
// are wanted than run (its first bytes two round trips later) and runs until
// the file is in.
Outcome simulate(const Path& path, double fileBytes, int connections, bool allAtOnce = false)
{
    const Clock::time_point start{};
    ConnectionRamp ramp(connections, allAtOnce, start);
    std::vector<double> started;
    double received = 0;
    Outcome outcome;
    const double step = 0.05;
    for (double t = 0; t < 600 && received < fileBytes; t += step)
    {
        const auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
        const int wanted =
            ramp.update(now, static_cast<uint64_t>(received), static_cast<uint64_t>(fileBytes - received));
        outcome.most = std::max(outcome.most, wanted);
        if (wanted == connections && outcome.allAt < 0)
            outcome.allAt = t;
        while (static_cast<int>(started.size()) < wanted)
            started.push_back(t);
        double rate = 0;
        for (double at : started)
        {
            const double age = t - at - 2 * path.rtt;
            if (age >= 0)
                rate += slowStart(age, path.rtt, path.perConnection);
        }
        rate = std::min(rate, path.line);
        if (path.unevenness)
            rate *= path.unevenness(static_cast<int>(t / 0.25));
        received += rate * step;
        outcome.seconds = t + step;
    }
    return outcome;
}

}  // namespace

TEST(ConnectionRampTest, ConnectionsThatEachBringACappedRateAreAllTakenSoon)
{
    // nginx's limit_rate 2m behind 80 ms and 200 ms, 40 MB; sent evenly, or in
    // bursts (a quarter second with much more, the next with nothing).
    const double bursts[] = {2.2, 0.0, 1.5, 0.3};
    for (bool bursty : {false, true})
        for (double rtt : {0.08, 0.2})
        {
            SCOPED_TRACE(testing::Message() << "RTT " << rtt << (bursty ? ", bursts" : ""));
            std::function<double(int)> uneven;
            if (bursty)
                uneven = [&](int quarter) { return bursts[quarter % 4]; };
            const Outcome outcome = simulate({rtt, 2 * MiB, 1e12, uneven}, 40e6, 4);
            EXPECT_EQ(outcome.most, 4);
            // A slow start, then six windows.
            EXPECT_GE(outcome.allAt, 0);
            EXPECT_LE(outcome.allAt, 2.0 + 6 * rtt);
            // Four capped connections all through would take 4.8 s, one 19 s.
            EXPECT_LT(outcome.seconds, 4.8 + 2.5 + 6 * rtt);
        }
}

TEST(ConnectionRampTest, ALossyPathTakesAllConnectionsDespiteItsUnevenRate)
{
    // About 0.2 MB/s a connection at 1 % loss, its rate halved or raised from one
    // quarter second to the next.
    const double factors[] = {1.0, 0.6, 1.4, 0.8, 1.2, 0.5, 1.5, 0.9};
    const Outcome outcome = simulate({0.08, 0.2e6, 1e12, [&](int q) { return factors[q % 8]; }}, 40e6, 4);
    EXPECT_EQ(outcome.most, 4);
    EXPECT_LE(outcome.allAt, 3.0);
}

TEST(ConnectionRampTest, AFastLineAFastPathOrAFileAboutToEndKeepsOne)
{
    struct Row
    {
        const char* name;
        Path path;
        double bytes;
    };
    // The loss that ends a slow start on a full line: half a second without
    // bytes, then 70 % of the rate for a while.
    auto overshoot = [](int quarter) { return quarter == 8 || quarter == 9 ? 0.03 : quarter < 16 ? 1.0 : 0.7; };
    const Row rows[] = {
        // One connection fills these lines, its slow start passes the bound while it grows.
        {"clean line, 10 MB/s, RTT 80 ms", {0.08, 1e12, 10e6, nullptr}, 40e6},
        {"clean line, 7 MB/s, RTT 200 ms", {0.2, 1e12, 7e6, nullptr}, 40e6},
        {"clean line, 7 MB/s, RTT 200 ms, a loss after the slow start", {0.2, 1e12, 7e6, overshoot}, 40e6},
        {"loopback over TLS, 300 MB/s, 1 GiB", {0.0001, 300e6, 300e6, nullptr}, 1024 * MiB},
        {"gigabit line, 110 MB/s, 1 GiB", {0.01, 110e6, 110e6, nullptr}, 1024 * MiB},
        {"capped at 2 MiB/s, 4 MB", {0.08, 2 * MiB, 1e12, nullptr}, 4e6},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(simulate(row.path, row.bytes, 4).most, 1);
    }
}

TEST(ConnectionRampTest, AResumeOfSeveralRangesOrASingleConnectionFileIsDecidedAtOnce)
{
    const Path capped{0.08, 2 * MiB, 1e12, nullptr};
    EXPECT_EQ(simulate(capped, 40e6, 4, true).allAt, 0);
    EXPECT_EQ(simulate(capped, 40e6, 1).most, 1);
    ConnectionRamp resumed(4, true, Clock::time_point{});
    EXPECT_TRUE(resumed.decided());
}

TEST(ConnectionRampTest, NothingReceivedYetDecidesNothing)
{
    // A server that answered its head and then pauses: no window counts yet.
    ConnectionRamp ramp(4, false, Clock::time_point{});
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(ramp.update(Clock::time_point{} + std::chrono::milliseconds(50 * i), 0, 40000000), 1);
    EXPECT_FALSE(ramp.decided());
}
