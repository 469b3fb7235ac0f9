// How many connections a file takes, on simulated paths: connections that each
// bring a capped rate, a line that all of them share, a fast path, a lossy one.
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
    double handshake;      // seconds before a new connection's first byte (< 0: never)
    // A factor on each window's rate (losses make it uneven); 1 when absent.
    std::function<double(int window)> unevenness;
};

struct Outcome
{
    int most = 0;       // the most connections wanted at once
    double allAt = -1;  // when every connection was wanted (-1: never)
    int wantedAtEnd = 0;
    ConnectionRamp::Stage stageAtEnd = ConnectionRamp::Stage::Alone;
    double seconds = 0;  // to receive the file
};

// Runs the ramp over the path in steps of 50 ms: a connection starts when more
// are wanted than run, and runs until the file is in.
Outcome simulate(const Path& path, double fileBytes, int connections, double until = 600, bool allAtOnce = false)
{
    const Clock::time_point start{};
    ConnectionRamp ramp(connections, allAtOnce, start);
    std::vector<double> started;  // when each connection started
    double received = 0;
    Outcome outcome;
    const double step = 0.05;
    for (double t = 0; t < until && received < fileBytes; t += step)
    {
        const auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
        int flowing = 0;
        double rate = 0;
        for (double at : started)
        {
            const double age = t - at - path.handshake;
            if (path.handshake < 0 || age < 0)
                continue;
            ++flowing;
            rate += slowStart(age, path.rtt, path.perConnection);
        }
        rate = std::min(rate, path.line);
        if (path.unevenness)
            rate *= path.unevenness(static_cast<int>(t / 0.25));
        const int wanted = ramp.update(now, static_cast<uint64_t>(received), static_cast<int>(started.size()), flowing,
                                       static_cast<uint64_t>(fileBytes - received));
        outcome.most = std::max(outcome.most, wanted);
        if (wanted == connections && outcome.allAt < 0)
            outcome.allAt = t;
        while (static_cast<int>(started.size()) < wanted)
            started.push_back(t);
        received += rate * step;
        outcome.seconds = t + step;
    }
    outcome.wantedAtEnd = ramp.wanted();
    outcome.stageAtEnd = ramp.stage();
    return outcome;
}

}  // namespace

TEST(ConnectionRampTest, ConnectionsThatEachBringACappedRateAreAllTakenSoon)
{
    // nginx's limit_rate 2m behind 80 ms and 200 ms, 40 MB.
    for (double rtt : {0.08, 0.2})
    {
        SCOPED_TRACE(rtt);
        const Path path{rtt, 2 * MiB, 1e12, 2 * rtt, nullptr};
        const Outcome outcome = simulate(path, 40e6, 4);
        EXPECT_EQ(outcome.most, 4);
        EXPECT_GE(outcome.allAt, 0);
        // Two slow starts, a handshake and the windows measured.
        EXPECT_LE(outcome.allAt, 2.0 + 8 * rtt);
        // Four capped connections all through would take 4.8 s, one 19 s.
        EXPECT_LT(outcome.seconds, 4.8 + 2.0 + 8 * rtt);
    }
}

TEST(ConnectionRampTest, ALineThatOneConnectionFillsKeepsOne)
{
    // A clean line of 10 MB/s behind 80 and 200 ms: a second connection only
    // shares it. One try at most, then none replaces it.
    for (double rtt : {0.08, 0.2})
    {
        SCOPED_TRACE(rtt);
        const Path path{rtt, 1e12, 10e6, 2 * rtt, nullptr};
        const Outcome outcome = simulate(path, 40e6, 4);
        EXPECT_LE(outcome.most, 2);
        EXPECT_EQ(outcome.wantedAtEnd, 1);
    }
}

TEST(ConnectionRampTest, AFastPathOrAFileAboutToEndKeepsOne)
{
    struct Row
    {
        const char* name;
        Path path;
        double bytes;
    };
    const Row rows[] = {
        {"loopback over TLS, 300 MB/s, 1 GiB", {0.0001, 300e6, 300e6, 0.001, nullptr}, 1024 * MiB},
        {"gigabit line, 110 MB/s, 1 GiB", {0.01, 110e6, 110e6, 0.02, nullptr}, 1024 * MiB},
        {"capped at 2 MiB/s, 3 MB", {0.08, 2 * MiB, 1e12, 0.16, nullptr}, 3e6},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(simulate(row.path, row.bytes, 4).most, 1);
    }
}

TEST(ConnectionRampTest, ALossyPathTakesAllConnectionsDespiteItsUnevenRate)
{
    // About 0.2 MB/s a connection at 1 % loss, its rate halved or raised from one
    // window to the next.
    const double factors[] = {1.0, 0.6, 1.4, 0.8, 1.2, 0.5, 1.5, 0.9};
    const Path path{0.08, 0.2e6, 1e12, 0.16, [&](int window) { return factors[window % 8]; }};
    const Outcome outcome = simulate(path, 40e6, 4, 60);
    EXPECT_EQ(outcome.most, 4);
    EXPECT_GE(outcome.allAt, 0);
    EXPECT_LE(outcome.allAt, 6.0);
}

TEST(ConnectionRampTest, ATryWhoseConnectionBringsNothingGivesUpAndComesBackLater)
{
    // Capped connections, but the extra ones never get a byte (a server that
    // refuses more): back to one after the give-up time, another try after a while.
    const Path path{0.08, 2 * MiB, 1e12, -1, nullptr};
    ConnectionRamp ramp(4, false, Clock::time_point{});
    Clock::time_point now{};
    uint64_t received = 0;
    const auto step = std::chrono::milliseconds(50);
    std::vector<std::pair<double, int>> changes;  // (seconds, wanted) at each change
    int wanted = 1;
    for (int i = 0; i < 400; ++i, now += step)
    {
        received += static_cast<uint64_t>(path.perConnection * 0.05);
        const int running = std::max(wanted, 1);
        const int now_wanted = ramp.update(now, received, running, 1, 1000 * 1000 * 1000);
        if (now_wanted != wanted)
            changes.emplace_back(std::chrono::duration<double>(now - Clock::time_point{}).count(), now_wanted);
        wanted = now_wanted;
    }
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0].second, 2);
    EXPECT_LE(changes[0].first, 1.0);
    EXPECT_EQ(changes[1].second, 1);
    EXPECT_NEAR(changes[1].first - changes[0].first, 5.0, 0.1);
    EXPECT_EQ(changes[2].second, 2);
    EXPECT_GE(changes[2].first - changes[1].first, 5.0);
}

TEST(ConnectionRampTest, AResumeOfSeveralRangesOrASingleConnectionFileIsDecidedAtOnce)
{
    const Path capped{0.08, 2 * MiB, 1e12, 0.16, nullptr};
    const Outcome resumed = simulate(capped, 40e6, 4, 600, true);
    EXPECT_EQ(resumed.allAt, 0);
    EXPECT_EQ(simulate(capped, 40e6, 1).most, 1);
}
