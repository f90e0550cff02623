/*
 * Checks path geometry on local CPath objects and the global path table through slot numbers. The
 * geometry tests add points, change settings such as closing, kind and precision, then compare
 * computed points, interpolated positions or draw vertices with values worked out by hand. Tests
 * of the table run in a fixture that resets it before each test and frees it afterwards, so slot
 * numbers start from 0 again. The chunk test assembles its input in memory, loads it through a
 * DataReader, then corrupts a copy to see the load refused.
 */
#include "Files/Base/ScriptError.h"
#include "Files/IO/DataReader.h"
#include "Files/Path/Path.h"
#include "Files/Runner/LoadGame.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
class PathTable : public ::testing::Test
{
protected:
    void SetUp() override { Path_Reset(); }
    void TearDown() override
    {
        // The table and g_WAD are global: whatever stays set here would reach the next test in the
        // process.
        Path_FreeAll();
        g_WAD.damaged = false;
    }
};

// Returns its own vector, so a test can hold a result while it goes on changing the path.
std::vector<CPath::ComputedPoint> Computed(const CPath& p)
{
    return p.GetComputed();
}

// A file holding a PATH chunk at offset 0 and its records behind it.
struct ChunkBuilder
{
    // Offsets stored in the chunk are indices into this vector, so bytes may be appended or
    // patched but not inserted or removed.
    std::vector<uint8_t> bytes;
    void U32(uint32_t v)
    {
        // Lowest byte first, by shifts, so the result is little-endian whatever the host's byte
        // order.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f)
    {
        uint32_t v;
        // Copies the float's bit pattern; a cast to uint32_t would convert the value instead.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    // Overwrites four bytes that must already exist. It fills in an offset that was unknown when
    // its place was reserved.
    void Patch(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
};
} // namespace

TEST(Path, StraightClosedPathReturnsToItsStart)
{
    CPath p;
    EXPECT_TRUE(p.GetClosed()); // new paths are closed
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 50);
    const auto c = Computed(p);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[2].x, 0);
    // The closing segment counts: 100 out and 100 back.
    EXPECT_EQ(c[2].length, 200);
    EXPECT_FLOAT_EQ(p.GetLength(), 200);
    float x, y, s;
    // 0.75 of 200 is 150, halfway along the way back, so x is 50 and the speed lies midway between
    // 50 and 100.
    p.GetPosition(0.75f, &x, &y, &s);
    EXPECT_FLOAT_EQ(x, 50);
    EXPECT_FLOAT_EQ(y, 0);
    EXPECT_FLOAT_EQ(s, 75);
    p.SetClosed(false);
    EXPECT_FLOAT_EQ(p.GetLength(), 100);
    EXPECT_FLOAT_EQ(p.GetXAt(0.25f), 25);
    EXPECT_FLOAT_EQ(p.GetSpeedAt(0.5f), 75);
}

TEST(Path, PositionClampsAndHandlesDegeneratePaths)
{
    CPath empty;
    // Starts at values other than the expected ones, so an output left unwritten shows up.
    float x = 1, y = 1, s = 1;
    empty.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(s, 100);

    CPath one;
    one.AddPoint(7, 8, 30);
    one.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(s, 30);

    CPath line;
    line.SetClosed(false);
    line.AddPoint(0, 0, 100);
    line.AddPoint(0, 10, 100);
    line.AddPoint(0, 30, 100);
    EXPECT_EQ(line.GetYAt(-3), 0);
    EXPECT_EQ(line.GetYAt(7), 30);
    // Positions are fractions of length, not of point count: half of 30 is 15, which is 5 into the
    // second segment.
    EXPECT_FLOAT_EQ(line.GetYAt(0.5f), 15);
}

TEST(Path, SmoothOpenPathKeepsItsEnds)
{
    CPath p;
    p.SetClosed(false);
    p.SetKind(1);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 100);
    p.AddPoint(100, 100, 100);
    p.SetPrecision(0);
    auto c = Computed(p);
    ASSERT_EQ(c.size(), 2u); // depth 0 emits no curve points
    EXPECT_EQ(c[0].x, 0);
    EXPECT_EQ(c[1].y, 100);

    p.SetPrecision(2);
    c = Computed(p);
    // P0, the three points of one section of depth 2, P2.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].x, 0);
    // With Q0 = (50, 0) and Q2 = (100, 50), the midpoints of the two sides, and Q1 = (100, 0): x =
    // (50 + 200 + 100) / 4 and y = 50 / 4.
    EXPECT_FLOAT_EQ(c[2].x, 87.5f); // the curve's midpoint (Q0 + 2 Q1 + Q2) / 4
    EXPECT_FLOAT_EQ(c[2].y, 12.5f);
    EXPECT_EQ(c[4].x, 100);
    EXPECT_EQ(c[4].y, 100);
    for (size_t i = 1; i < c.size(); ++i)
        EXPECT_GT(c[i].length, c[i - 1].length);
}

TEST(Path, SmoothClosedPathEndsOnItsFirstComputedPoint)
{
    CPath p;
    p.SetKind(1);
    for (auto [x, y] : {std::pair{0.f, 0.f}, {100.f, 0.f}, {100.f, 100.f}, {0.f, 100.f}})
        p.AddPoint(x, y, 100);
    const auto c = Computed(p);
    ASSERT_GT(c.size(), 4u);
    EXPECT_EQ(c.front().x, c.back().x);
    EXPECT_EQ(c.front().y, c.back().y);
}

TEST(Path, SettingsAreClampedOrReset)
{
    CPath p;
    struct Case
    {
        int32_t kind, expectKind, precision, expectPrecision;
    };
    // A kind other than 0 or 1 falls back to 0, whereas precision is clamped to 0..8.
    for (Case c : {Case{5, 0, 20, 8}, Case{-1, 0, -3, 0}, Case{1, 1, 8, 8}, Case{0, 0, 3, 3}})
    {
        p.SetKind(c.kind);
        p.SetPrecision(c.precision);
        EXPECT_EQ(p.GetKind(), c.expectKind) << c.kind;
        EXPECT_EQ(p.GetPrecision(), c.expectPrecision) << c.precision;
    }
}

TEST(Path, PointEditsIgnoreBadIndices)
{
    CPath p;
    p.AddPoint(1, 1, 100);
    p.InsertPoint(5, 9, 9, 9);
    p.InsertPoint(-1, 9, 9, 9);
    p.ChangePoint(1, 9, 9, 9);
    p.DeletePoint(1);
    ASSERT_EQ(p.GetCount(), 1);
    p.Reverse(); // one point: untouched
    EXPECT_EQ(p.GetPoint(0).x, 1);
    EXPECT_EQ(p.GetPoint(3).x, 0); // out of range: zeros
    EXPECT_EQ(p.GetPoint(3).speed, 0);

    p.InsertPoint(0, 5, 6, 7);
    p.AddPoint(2, 2, 100);
    p.Reverse();
    EXPECT_EQ(p.GetPoint(0).x, 2);
    EXPECT_EQ(p.GetPoint(2).x, 5);
    // Appending a path to itself must add just the points it had at the start, here 3 more, and
    // not chase its own growing end.
    p.Append(&p);
    EXPECT_EQ(p.GetCount(), 6);
    EXPECT_EQ(p.GetPoint(3).x, 2);
}

TEST(Path, TransformsWorkAboutTheBoundingBoxCentre)
{
    CPath p;
    p.AddPoint(0, 0, 100);
    p.AddPoint(20, 10, 100);
    p.Mirror();
    EXPECT_FLOAT_EQ(p.GetPoint(0).x, 20);
    p.Flip();
    EXPECT_FLOAT_EQ(p.GetPoint(0).y, 10);
    // Mirror and Flip have left (20, 10) and (0, 0). About the centre (10, 5), the first becomes
    // 10 + 10 * 2 = 30 and 5 + 5 * 3 = 20.
    p.Rescale(2, 3);
    EXPECT_FLOAT_EQ(p.GetPoint(0).x, 30);
    EXPECT_FLOAT_EQ(p.GetPoint(0).y, 20);
    EXPECT_FLOAT_EQ(p.GetPoint(1).x, -10);
    p.Shift(10, 0);
    EXPECT_FLOAT_EQ(p.GetPoint(1).x, 0);
    p.Rotate(90); // about (20, 5): (40, 20) -> (35, -15)
    EXPECT_NEAR(p.GetPoint(0).x, 35, 1e-4);
    EXPECT_NEAR(p.GetPoint(0).y, -15, 1e-4);
}

TEST(Path, DrawVerticesFollowTheLength)
{
    CPath p;
    p.SetClosed(false);
    p.AddPoint(10, 10, 100);
    p.AddPoint(50, 10, 100);
    // Length 40 gives one vertex per 4 units, at x = 0, 4, ... 36, so the last one stops short of
    // the end at 40.
    auto v = p.DrawVertices(0, 0, false); // start drawn at (0, 0)
    ASSERT_EQ(v.size(), 10u);
    EXPECT_FLOAT_EQ(v[0].x, 0);
    EXPECT_FLOAT_EQ(v[9].x, 36);
    p.SetClosed(true);
    // Closing doubles the length to 80: 20 steps and one further vertex.
    EXPECT_EQ(p.DrawVertices(0, 0, true).size(), 21u);
    CPath tiny;
    tiny.AddPoint(0, 0, 100);
    tiny.AddPoint(0.5f, 0, 100);
    tiny.SetClosed(false);
    EXPECT_TRUE(tiny.DrawVertices(0, 0, true).empty()); // 0.125 rounds to 0
}

TEST_F(PathTable, SlotsAreNeverReused)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Path_Add(), i);
    EXPECT_STREQ(Path_GetName(2), "__newpath2");
    EXPECT_TRUE(Path_Delete(2));
    EXPECT_FALSE(Path_Delete(2));
    // The deleted slot 2 stays empty, so an old id cannot come to mean a new path. Path_Count
    // still includes it, Path_CountLive does not.
    EXPECT_EQ(Path_Add(), 5);
    EXPECT_STREQ(Path_GetName(2), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath2"), -1);
    EXPECT_EQ(Path_Find("__newpath3"), 3);
    EXPECT_EQ(Path_Count(), 6);
    EXPECT_EQ(Path_CountLive(), 5);
    std::vector<int32_t> ids;
    Path_GetAssetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3, 4, 5}));
}

TEST_F(PathTable, AssignAndDuplicate)
{
    const int32_t a = Path_Add();
    Path_Get(a)->AddPoint(3, 4, 100);
    EXPECT_EQ(Path_Duplicate(7), -1);
    const int32_t b = Path_Duplicate(a);
    // The failed duplication of slot 7 used up no slot. The copy takes the points but gets a name
    // from its own slot.
    EXPECT_EQ(b, 1);
    EXPECT_STREQ(Path_GetName(b), "__newpath1");
    EXPECT_EQ(Path_Get(b)->GetPoint(0).y, 4);
    Path_Delete(b);
    EXPECT_TRUE(Path_Assign(b, a)); // an empty slot gets a new path
    EXPECT_EQ(Path_Get(b)->GetCount(), 1);
    // A target outside the table or a missing source returns false; only self-assignment raises a
    // script error.
    EXPECT_FALSE(Path_Assign(5, a));
    EXPECT_FALSE(Path_Assign(a, 9));
    try
    {
        Path_Assign(a, a);
        ADD_FAILURE() << "no error";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_NE(std::string(e.what()).find("ERROR: Can not assign a path to itself!"), std::string::npos);
    }
}

TEST_F(PathTable, ChunkLoadsSlotsAndRefusesDamage)
{
    ChunkBuilder b;
    // Layout: the slot count, one offset per slot (0 means empty), the name at 16, padded to 24,
    // then the records at 24 and 68.
    b.U32(3);
    b.U32(0); // slot 0 offset, patched
    b.U32(0); // slot 1 stays empty
    b.U32(0); // slot 2 offset, patched
    const size_t name = b.bytes.size();
    for (char ch : std::string("track"))
        b.bytes.push_back(uint8_t(ch));
    b.bytes.push_back(0);
    while (b.bytes.size() % 4)
        b.bytes.push_back(0);
    // Appends a record of five 32-bit fields (name offset, kind, closed, precision, point count)
    // and 12 bytes per point, and returns its offset for Patch.
    auto record = [&](int32_t kind, uint32_t closed, std::vector<float> xy)
    {
        const size_t at = b.bytes.size();
        b.U32(uint32_t(name));
        b.U32(uint32_t(kind));
        b.U32(closed);
        b.U32(4);
        b.U32(uint32_t(xy.size() / 2));
        for (size_t i = 0; i < xy.size(); i += 2)
        {
            b.F32(xy[i]);
            b.F32(xy[i + 1]);
            b.F32(100);
        }
        return at;
    };
    b.Patch(4, uint32_t(record(0, 0, {0, 0, 30, 40})));
    // Closed is stored as 7 to show that any nonzero value reads as true.
    b.Patch(12, uint32_t(record(0, 7, {1, 1})));
    // Made after the last append, because a later push_back could move the buffer that data()
    // points to.
    DataReader r(b.bytes.data(), b.bytes.size());
    ASSERT_TRUE(Path_LoadChunkFrom(r));
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_GetName(0), "track");
    EXPECT_FLOAT_EQ(Path_Get(0)->GetLength(), 50);
    EXPECT_TRUE(Path_Get(2)->GetClosed());
    EXPECT_EQ(Path_Find("track"), 0);

    // A point count that runs past the file: refused, the table kept.
    std::vector<uint8_t> damaged = b.bytes;
    // Slot 2's record, at 68; its point count lies 16 bytes in. 1000 points would need 12000
    // bytes, but only 12 follow.
    const size_t second = DataReader::LoadU32(&damaged[12]);
    DataReader::StoreU32(&damaged[second + 16], 1000);
    DataReader bad(damaged.data(), damaged.size());
    EXPECT_FALSE(Path_LoadChunkFrom(bad));
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_STREQ(Path_GetName(0), "track");
}
