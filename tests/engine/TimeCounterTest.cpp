#include "download/TimeCounter.h"

#include <gtest/gtest.h>

#include "support/TestClocks.h"

namespace {

// A counter on a clock that only moves when the test says so.
class TimeCounterTest : public ::testing::Test
{
protected:
    TimeCounterTest() : m_clock(wxDateTime(1, wxDateTime::Mar, 2024, 12, 0, 0).GetValue().GetValue()) {}

    void advance(long seconds) { m_clock->advance(seconds * 1000LL); }
    void report(long seconds) { m_counter.update(wxTimeSpan::Seconds(seconds)); }
    long progressSeconds() { return m_counter.getProgressTime().GetSeconds().ToLong(); }

    InstalledClock<ManualClock> m_clock;
    TimeCounter m_counter;
};

TEST_F(TimeCounterTest, NewCounterReportsNothing)
{
    EXPECT_EQ(m_counter.getRemainingTime().GetValue(), 0);
    EXPECT_EQ(m_counter.getProgressTime().GetValue(), 0);
    EXPECT_EQ(m_counter.getProgressPercentage(), 0);
    EXPECT_FALSE(m_counter.isFinished());
    EXPECT_EQ(m_counter.getFileSize(), 0);
}

TEST_F(TimeCounterTest, CountsDownBetweenReportsAndNeverBelowZero)
{
    report(60);
    advance(30);
    EXPECT_EQ(m_counter.getRemainingTime().GetSeconds().ToLong(), 30);
    EXPECT_EQ(m_counter.getProgressPercentage(), 50);
    advance(45);
    EXPECT_EQ(m_counter.getRemainingTime().GetValue(), 0);
    EXPECT_EQ(m_counter.getProgressPercentage(), 100);
    // Time ran out, but no report said "ready".
    EXPECT_FALSE(m_counter.isFinished());
}

TEST_F(TimeCounterTest, LongerNewEstimateLowersNeitherProgressTimeNorPercentage)
{
    report(60);
    advance(10);
    EXPECT_EQ(progressSeconds(), 50);
    const int before = m_counter.getProgressPercentage();
    EXPECT_EQ(before, 100 - 50 * 100 / 60);
    report(120);
    EXPECT_EQ(m_counter.getRemainingTime().GetSeconds().ToLong(), 120);
    EXPECT_EQ(progressSeconds(), 50);
    EXPECT_GE(m_counter.getProgressPercentage(), before);
    advance(5);
    EXPECT_LE(progressSeconds(), 50);
    EXPECT_GE(m_counter.getProgressPercentage(), before);
}

TEST_F(TimeCounterTest, ZeroReportFinishesForGood)
{
    report(40);
    advance(10);
    report(0);
    EXPECT_TRUE(m_counter.isFinished());
    EXPECT_EQ(m_counter.getProgressPercentage(), 100);
    report(30);
    EXPECT_TRUE(m_counter.isFinished());
    EXPECT_EQ(m_counter.getProgressPercentage(), 100);
}

TEST_F(TimeCounterTest, LessThanOneSecondLeftIsHundredPercent)
{
    m_counter.update(wxTimeSpan::Milliseconds(999));
    EXPECT_EQ(m_counter.getProgressPercentage(), 100);
    EXPECT_FALSE(m_counter.isFinished());
}

TEST_F(TimeCounterTest, ResetStartsOver)
{
    report(0);
    m_counter.setFileSize(1234);
    EXPECT_EQ(m_counter.getProgressPercentage(), 100);
    m_counter.reset();
    EXPECT_FALSE(m_counter.hasUpdate());
    EXPECT_FALSE(m_counter.isFinished());
    EXPECT_EQ(m_counter.getFileSize(), 0);
    EXPECT_EQ(m_counter.getProgressPercentage(), 0);
    report(100);
    EXPECT_EQ(m_counter.getProgressPercentage(), 0);
}

TEST_F(TimeCounterTest, ClockSetBackKeepsThePercentageReached)
{
    report(10);
    advance(5);
    EXPECT_EQ(m_counter.getProgressPercentage(), 50);
    // Now elapsed + left is negative: no division fault, no step back.
    m_clock->advance(-3600 * 1000LL);
    EXPECT_EQ(m_counter.getProgressPercentage(), 50);
}

TEST_F(TimeCounterTest, HugeEstimatesDoNotOverflow)
{
    report(2000000000L);  // about 63 years
    advance(1000000000L);
    const int p = m_counter.getProgressPercentage();
    EXPECT_GE(p, 49);
    EXPECT_LE(p, 51);
}

}  // namespace
