#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/RangePlan.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::string text(const RangePlan& plan)
{
    return RangePlan::format(plan.done());
}

}  // namespace

TEST(RangePlanTest, FourConnectionsSplitAFreshFileInQuarters)
{
    RangePlan plan(16 * MiB);
    const RangePlan::PieceId first = plan.takeAt(0);
    ASSERT_NE(first, RangePlan::kNoPiece);
    EXPECT_EQ(plan.endOf(first), 16 * MiB);
    std::vector<RangePlan::PieceId> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(plan.take());
    EXPECT_EQ(plan.endOf(first), 4 * MiB);
    std::vector<ByteRange> pieces;
    for (RangePlan::PieceId id : {first, others[0], others[1], others[2]})
        pieces.push_back({plan.nextOf(id), plan.endOf(id)});
    std::sort(pieces.begin(), pieces.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    const std::vector<ByteRange> quarters = {
        {0, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 12 * MiB}, {12 * MiB, 16 * MiB}};
    EXPECT_EQ(pieces, quarters);
}

TEST(RangePlanTest, AdvanceStopsAtThePieceEndAndMergesWhatIsDone)
{
    RangePlan plan(8 * MiB);
    const RangePlan::PieceId a = plan.takeAt(0);
    const RangePlan::PieceId b = plan.take();
    EXPECT_EQ(plan.advance(b, 1000), 1000u);
    EXPECT_EQ(text(plan), "4194304-4195304");
    // More than the piece holds: only up to its end counts.
    EXPECT_EQ(plan.advance(a, 5 * MiB), 4 * MiB);
    EXPECT_EQ(text(plan), "0-4195304");
    EXPECT_EQ(plan.firstMissing(), 4195304u);
    EXPECT_EQ(plan.doneBytes(), 4 * MiB + 1000);
    EXPECT_FALSE(plan.complete());
    plan.advance(b, 4 * MiB);
    EXPECT_TRUE(plan.complete());
    EXPECT_EQ(text(plan), "0-8388608");
}

TEST(RangePlanTest, ACutPieceIsTakenOverFromWhereItStopped)
{
    RangePlan plan(8 * MiB);
    const RangePlan::PieceId a = plan.takeAt(0);
    const RangePlan::PieceId b = plan.take();
    plan.advance(b, 123456);
    plan.release(b);
    const RangePlan::PieceId c = plan.take();
    EXPECT_EQ(plan.nextOf(c), 4 * MiB + 123456);
    EXPECT_EQ(plan.endOf(c), 8 * MiB);
    EXPECT_EQ(plan.endOf(a), 4 * MiB);
}

TEST(RangePlanTest, AFreeConnectionSplitsTheLargestPieceLeftDownToTheMinimum)
{
    RangePlan plan(8 * MiB);
    const RangePlan::PieceId a = plan.takeAt(0);
    const RangePlan::PieceId b = plan.take();
    plan.advance(a, 4 * MiB);  // done: a's connection is free
    plan.release(a);
    plan.advance(b, 1 * MiB);
    const RangePlan::PieceId c = plan.take();
    ASSERT_NE(c, RangePlan::kNoPiece);
    EXPECT_EQ(plan.endOf(b), 6 * MiB + MiB / 2);
    EXPECT_EQ(plan.nextOf(c), 6 * MiB + MiB / 2);
    EXPECT_EQ(plan.endOf(c), 8 * MiB);
    // 1.5 MiB left in each: below twice the minimum, nothing more to give.
    EXPECT_EQ(plan.take(), RangePlan::kNoPiece);
}

TEST(RangePlanTest, AResumeTakesTheHolesBeforeSplitting)
{
    RangePlan plan(10 * MiB, {{0, 2 * MiB}, {5 * MiB, 6 * MiB}});
    EXPECT_EQ(plan.firstMissing(), 2 * MiB);
    const RangePlan::PieceId first = plan.takeAt(2 * MiB);
    EXPECT_EQ(plan.endOf(first), 5 * MiB);
    const RangePlan::PieceId second = plan.take();
    EXPECT_EQ(plan.nextOf(second), 6 * MiB);
    EXPECT_EQ(plan.endOf(second), 10 * MiB);
    // Not free there: already on disk.
    EXPECT_EQ(plan.takeAt(MiB), RangePlan::kNoPiece);
}

TEST(RangePlanTest, MissingSpansCountTheHoles)
{
    struct Row
    {
        std::vector<ByteRange> done;
        std::size_t spans;
    };
    const Row rows[] = {
        {{}, 1},
        {{{0, 2 * MiB}}, 1},
        {{{0, 10 * MiB}}, 0},
        {{{0, 2 * MiB}, {5 * MiB, 6 * MiB}}, 2},
        {{{MiB, 2 * MiB}, {5 * MiB, 10 * MiB}}, 2},
        {{{MiB, 2 * MiB}, {5 * MiB, 6 * MiB}}, 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RangePlan(10 * MiB, row.done).missingSpans(), row.spans) << RangePlan::format(row.done);
    EXPECT_EQ(RangePlan(0).missingSpans(), 0u);
}

TEST(RangePlanTest, SavedFormReadBackExactly)
{
    struct Row
    {
        const char* text;
        uint64_t size;
        bool ok;
    };
    const Row rows[] = {
        {"0-100", 100, true},
        {"0-10,20-30,99-100", 100, true},
        {"5-6", 100, true},
        {"", 100, false},            // nothing on disk is no key at all
        {"0-101", 100, false},       // beyond the file
        {"10-10", 100, false},       // empty
        {"20-10", 100, false},       // backwards
        {"0-10,10-20", 100, false},  // touching: written merged
        {"0-20,10-30", 100, false},  // overlapping
        {"20-30,0-10", 100, false},  // not sorted
        {"0-10,", 100, false},
        {",0-10", 100, false},
        {"0-10 ", 100, false},
        {" 0-10", 100, false},
        {"+0-10", 100, false},
        {"00-10", 100, false},
        {"0x0-10", 100, false},
        {"0-10;20-30", 100, false},
        {"0--10", 100, false},
        {"0-", 100, false},
        {"-10", 100, false},
        {"0-18446744073709551616", UINT64_MAX, false},  // beyond 64 bits
        {"0-18446744073709551615", UINT64_MAX, true},
    };
    for (const Row& row : rows)
    {
        std::vector<ByteRange> done;
        EXPECT_EQ(RangePlan::parse(row.text, row.size, done), row.ok) << row.text;
        if (row.ok)
            EXPECT_EQ(RangePlan::format(done), row.text);
        else
            EXPECT_TRUE(done.empty()) << row.text;
    }
}

TEST(RangePlanTest, SavedFormIsBoundedInCountAndLength)
{
    std::string many;
    for (uint64_t i = 0; i <= RangePlan::kMaxRanges; ++i)
        many += (many.empty() ? "" : ",") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 5);
    std::vector<ByteRange> done;
    EXPECT_FALSE(RangePlan::parse(many, 100000, done));
    EXPECT_FALSE(RangePlan::parse(std::string(RangePlan::kMaxTextLength + 1, '1'), UINT64_MAX, done));
    const std::string limit = many.substr(0, many.rfind(','));
    EXPECT_TRUE(RangePlan::parse(limit, 100000, done));
    EXPECT_EQ(done.size(), RangePlan::kMaxRanges);
}
