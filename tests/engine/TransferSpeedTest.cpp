// The speed of a transfer, its remaining time, and the global speed limit the
// workers share, against the loopback test server.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "download/SpeedLimit.h"
#include "download/SpeedMeter.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

using Response = TestHttpServer::Response;
using SteadyClock = std::chrono::steady_clock;

namespace {

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

// --- The meter and its texts -------------------------------------------------

TEST(SpeedMeterTest, SmoothsOverTheWindowAndFallsWhenBytesStop)
{
    SpeedMeter meter;
    EXPECT_EQ(meter.bytesPerSecond(0), 0);
    meter.add(0, 0);
    EXPECT_EQ(meter.bytesPerSecond(0), 0);
    // 100 000 bytes a second, reported every half second, with one uneven report.
    for (int i = 1; i <= 12; ++i)
        meter.add(i * 500, static_cast<uint64_t>(i) * 50000 + (i == 7 ? 30000 : 0));
    EXPECT_NEAR(meter.bytesPerSecond(6000), 100000, 1);
    EXPECT_EQ(meter.secondsLeft(6000, 450000), 5);
    // No report for three seconds: the speed counts the silence.
    // 100 000 bytes from 5 s to 6 s, none since.
    EXPECT_NEAR(meter.bytesPerSecond(9000), 25000, 1);
    EXPECT_EQ(meter.bytesPerSecond(10000), 0);
    EXPECT_EQ(meter.secondsLeft(10000, 1000), -1);
}

TEST(SpeedMeterTest, ACountThatGoesBackStartsAgain)
{
    SpeedMeter meter;
    meter.add(0, 500000);
    meter.add(1000, 600000);
    meter.add(1500, 1000);  // the transfer started again from the beginning
    EXPECT_EQ(meter.bytesPerSecond(1500), 0);
    meter.add(2000, 51000);
    EXPECT_NEAR(meter.bytesPerSecond(2000), 100000, 1);
    meter.reset();
    EXPECT_EQ(meter.bytesPerSecond(2000), 0);
}

TEST(SpeedMeterTest, FrenchUnits)
{
    const struct
    {
        double speed;
        const char* text;
    } speeds[] = {
        {0, "0 o/s"},
        {850, "850 o/s"},
        {1024, "1,0 Ko/s"},
        {12.5 * 1024, "12,5 Ko/s"},
        {1023.9 * 1024, "1023,9 Ko/s"},
        {3.2 * 1024 * 1024, "3,2 Mo/s"},
    };
    for (const auto& row : speeds)
        EXPECT_EQ(speedText(row.speed), wxString::FromUTF8(row.text)) << row.speed;
    const struct
    {
        int64_t seconds;
        const char* text;
    } times[] = {{-1, ""}, {0, "0 s"}, {45, "45 s"}, {185, "3 min 05 s"}, {7620, "2 h 07 min"}};
    for (const auto& row : times)
        EXPECT_EQ(remainingText(row.seconds), wxString::FromUTF8(row.text)) << row.seconds;
}

// --- The shared bucket -------------------------------------------------------

TEST(SpeedLimitTest, AStopEndsAWaitAtOnce)
{
    SpeedLimit limit;
    limit.setRate(1000);
    std::atomic<bool> stop{false};
    std::atomic<bool> result{true};
    SteadyClock::time_point stoppedAt;
    std::thread worker([&] {
        // A debt of 100 s at this rate.
        result = limit.take(100000, stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stoppedAt = SteadyClock::now();
    stop = true;
    limit.wake();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_LT(secondsSince(stoppedAt), 2.0);
}

TEST(SpeedLimitTest, NoLimitNeverWaitsAndLiftingTheLimitEndsAWait)
{
    SpeedLimit limit;
    std::atomic<bool> stop{false};
    const auto start = SteadyClock::now();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limit.take(1 << 20, stop));
    EXPECT_LT(secondsSince(start), 2.0);

    limit.setRate(1000);
    std::atomic<bool> result{false};
    std::thread worker([&] { result = limit.take(100000, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto lifted = SteadyClock::now();
    limit.setRate(0);
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_LT(secondsSince(lifted), 2.0);
}

// --- Workers -----------------------------------------------------------------

namespace {

// Applies the workers' events to their items as the application does.
class Sink : public WorkerEventSink
{
public:
    int ended = 0;

private:
    void onEvent(DownloadEvent& event) override
    {
        if (event.getDownload()->applyEvent(event) == Download::EventOutcome::Ended)
            ++ended;
    }
};

}  // namespace

class TransferSpeedFixture : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Singleton<Preferences>::inst()->setSaveFilePath(wxPath("music"));
        m_tracking.respond(Response::text("ok"));
        setDownloadEventTarget(&m_sink);
    }

    void TearDown() override
    {
        for (auto& item : m_items)
            if (item->isThreadRunning())
                item->stop(Download::PAUSED);
        m_items.clear();
        setDownloadEventTarget(nullptr);
        SpeedLimit::shared().setRate(0);
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    Download& makeItem(const std::string& name, uint64_t size)
    {
        m_items.emplace_back(new Download(7, "Order", "", wxString::FromUTF8(name), size, "mp3", false, 0, 1,
                                          wxURI(wxString::FromUTF8(m_server.url("/" + name))),
                                          wxURI(wxString::FromUTF8(m_tracking.url("/t"))), wxURI(), wxDateTime(), 0,
                                          Download::WAITING, nullptr, false, "", -1, ""));
        return *m_items.back();
    }

    void setLimit(int kbps)
    {
        Preferences::Options options = Singleton<Preferences>::inst()->options();
        options.speedLimitKbps = kbps;
        Singleton<Preferences>::inst()->applyOptions(options);
    }

    // Handles events until `count` workers ended.
    void pumpUntilEnded(int count, int timeoutMs)
    {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_sink.ended < count)
        {
            ASSERT_LT(SteadyClock::now(), deadline) << "the workers did not end";
            m_sink.pump(50);
        }
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    Sink m_sink;
    std::vector<std::unique_ptr<Download>> m_items;
};

TEST_F(TransferSpeedFixture, SpeedAndRemainingTimeOfARateLimitedServer)
{
    // 100 000 bytes a second: 5 000 bytes every 50 ms, 1 000 000 bytes in all.
    constexpr double kRate = 100000;
    constexpr uint64_t kSize = 1000000;
    Response slow = Response::generatedBody(kSize);
    slow.dripBytes = 5000;
    slow.dripMs = 50;
    m_server.respond(slow);
    Download& item = makeItem("slow.bin", kSize);
    item.begin();

    // Three seconds after the first bytes arrived.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (item.getDownloadedSize() == 0)
    {
        ASSERT_LT(SteadyClock::now(), deadline);
        m_sink.pump(20);
    }
    const auto firstBytes = SteadyClock::now();
    while (secondsSince(firstBytes) < 3.0)
        m_sink.pump(20);

    const double speed = item.getSpeed();
    EXPECT_NEAR(speed, kRate, 0.2 * kRate);
    const double trueLeft = static_cast<double>(kSize - item.getDownloadedSize()) / kRate;
    const int64_t shownLeft = item.getSecondsLeft();
    EXPECT_NEAR(static_cast<double>(shownLeft), trueLeft, 0.2 * trueLeft + 1.0);

    item.stop(Download::PAUSED);
    pumpUntilEnded(1, 30000);
    EXPECT_EQ(item.getSpeed(), 0);
    EXPECT_EQ(item.getSecondsLeft(), -1);
}

TEST_F(TransferSpeedFixture, TwoDownloadsFromAFastServerShareTheLimit)
{
    // 512 Ko/s for the two together: 3 MiB take about 6 s, long enough for the
    // connections and the ends of the transfers to count for little.
    constexpr int kLimitKbps = 512;
    constexpr uint64_t kSize = 3 << 19;  // 1.5 MiB each
    m_server.respond(Response::generatedBody(kSize));
    setLimit(kLimitKbps);
    Download& first = makeItem("a.bin", kSize);
    Download& second = makeItem("b.bin", kSize);
    const auto start = SteadyClock::now();
    first.begin();
    second.begin();
    pumpUntilEnded(2, 120000);
    const double elapsed = secondsSince(start);

    EXPECT_EQ(first.getUserState(), Download::FINISHED);
    EXPECT_EQ(second.getUserState(), Download::FINISHED);
    const double rate = 2.0 * kSize / elapsed;
    EXPECT_NEAR(rate, kLimitKbps * 1024.0, 0.1 * kLimitKbps * 1024.0) << "in " << elapsed << " s";
}

TEST_F(TransferSpeedFixture, AStopDuringALimitedTransferEndsItAtOnce)
{
    m_server.respond(Response::generatedBody(10 << 20));
    setLimit(1);  // 1 Ko/s: every read makes a debt of many seconds
    Download& item = makeItem("big.bin", 10 << 20);
    item.begin();
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (item.getDownloadedSize() == 0 && item.getThreadPhase() != Download::ThreadPhase::Transferring)
    {
        ASSERT_LT(SteadyClock::now(), deadline);
        m_sink.pump(20);
    }
    // Let the worker take its first bytes and wait for the bucket.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopAt = SteadyClock::now();
    item.stop(Download::PAUSED);
    // The worker ends long before the debt of its bytes at 1 Ko/s is paid.
    pumpUntilEnded(1, 30000);
    EXPECT_LT(secondsSince(stopAt), 3.0);
    EXPECT_EQ(item.getUserState(), Download::PAUSED);
    EXPECT_FALSE(item.isThreadRunning());
    EXPECT_LT(item.getDownloadedSize(), 10u << 20);
}

TEST_F(TransferSpeedFixture, TheLimitIsOffByDefaultAndKeptInThePreferences)
{
    EXPECT_EQ(Singleton<Preferences>::inst()->options().speedLimitKbps, 0);
    setLimit(250);
    Singleton<Preferences>::inst()->savePreferences();
    const std::string saved =
        readWholeFile(Singleton<Preferences>::inst()->getPreferenceIniPath().ToStdString(wxConvUTF8));
    EXPECT_NE(saved.find("speed_limit_kbps=250"), std::string::npos) << saved;
    Singleton<Preferences>::destroy();
    EXPECT_EQ(Singleton<Preferences>::inst()->options().speedLimitKbps, 250);
}
