#include "Files/Motion/Motion_Grid.h"
#include "Files/Path/Path.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace
{
class MotionGrid : public ::testing::Test
{
  protected:
    void TearDown() override { MotionGrid_FreeAll(); }

    static std::vector<std::pair<float, float>> Points(const CPath& p)
    {
        std::vector<std::pair<float, float>> out;
        for (int32_t i = 0; i < p.GetCount(); ++i)
            out.emplace_back(p.GetPoint(i).x, p.GetPoint(i).y);
        return out;
    }
    static bool AllClear(const CGrid& g)
    {
        return std::all_of(g.m_cells.begin(), g.m_cells.end(), [](int32_t c) { return c <= 0; });
    }
};
} // namespace

TEST_F(MotionGrid, TableReusesEmptySlotsAndRefusesBadSizes)
{
    EXPECT_EQ(MotionGrid_Create(0, 0, 4, 4, 16, 16), 0);
    EXPECT_EQ(MotionGrid_Create(0, 0, 4, 4, 16, 16), 1);
    MotionGrid_Destroy(0);
    EXPECT_EQ(MotionGrid_Create(0, 0, 4, 4, 16, 16), 0);
    struct Bad
    {
        int32_t h, v, w, hgt;
    };
    for (Bad b : {Bad{4, 4, 0, 16}, Bad{4, 4, 16, -1}, Bad{0, 4, 16, 16}, Bad{-2, 4, 16, 16}, Bad{65536, 65536, 1, 1}})
        EXPECT_EQ(MotionGrid_Create(0, 0, b.h, b.v, b.w, b.hgt), -1) << b.h << "x" << b.v << " " << b.w;
    int32_t maxIndex, size;
    EXPECT_EQ(MotionGrid_CountLive(&maxIndex, &size), 2);
    EXPECT_EQ(maxIndex, 1);
}

TEST_F(MotionGrid, RectanglesCoverWholeCells)
{
    CGrid* g = MotionGrid_Get(MotionGrid_Create(10, 10, 4, 3, 10, 10));
    g->SetRectangle(35, 5, 14, 19, -1); // corners in any order; the low end clamps to 0
    for (int32_t x = 0; x < 4; ++x)
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(g->Cell(x, y), (x <= 2 && y == 0) ? -1 : 0) << x << "," << y;
    g->SetRectangle(100, 100, 200, 200, -1); // beyond the grid: nothing
    EXPECT_EQ(g->Cell(3, 2), 0);
}

TEST_F(MotionGrid, SameCellPathIsStartThenGoal)
{
    CGrid* g = MotionGrid_Get(MotionGrid_Create(0, 0, 4, 4, 16, 16));
    CPath p;
    ASSERT_TRUE(g->FindPath(&p, 2, 3, 10, 12, false));
    EXPECT_EQ(Points(p), (std::vector<std::pair<float, float>>{{2, 3}, {10, 12}}));
    EXPECT_FALSE(p.GetClosed());
}

TEST_F(MotionGrid, RouteGoesThroughCellCentresAroundAWall)
{
    // 5 x 3 cells of 10; a wall in column 2 leaves row 2 open.
    CGrid* g = MotionGrid_Get(MotionGrid_Create(0, 0, 5, 3, 10, 10));
    g->Cell(2, 0) = -1;
    g->Cell(2, 1) = -1;
    CPath p;
    ASSERT_TRUE(g->FindPath(&p, 1, 1, 48, 2, false));
    // The walk back from the goal prefers west, then east, north, south.
    const std::vector<std::pair<float, float>> expect = {{1, 1},   {5, 15},  {5, 25},  {15, 25}, {25, 25},
                                                         {35, 25}, {35, 15}, {35, 5},  {48, 2}};
    EXPECT_EQ(Points(p), expect);
    EXPECT_TRUE(AllClear(*g));
    EXPECT_EQ(g->Cell(2, 0), -1);

    CPath d;
    ASSERT_TRUE(g->FindPath(&d, 1, 1, 48, 2, true));
    EXPECT_LT(d.GetCount(), p.GetCount());
    EXPECT_TRUE(AllClear(*g));
}

TEST_F(MotionGrid, DiagonalsNeverSqueezeBetweenCorners)
{
    // Blocked cells touching at a corner: (1,0) and (0,1). From (0,0) there is no way out.
    CGrid* g = MotionGrid_Get(MotionGrid_Create(0, 0, 3, 3, 10, 10));
    g->Cell(1, 0) = -1;
    g->Cell(0, 1) = -1;
    CPath p;
    p.AddPoint(7, 7, 100);
    EXPECT_FALSE(g->FindPath(&p, 5, 5, 25, 25, true));
    EXPECT_EQ(p.GetCount(), 1); // left unchanged
    EXPECT_TRUE(AllClear(*g));
}

TEST_F(MotionGrid, StartAndGoalCellRules)
{
    CGrid* g = MotionGrid_Get(MotionGrid_Create(100, 100, 3, 3, 16, 16));
    CPath p;
    EXPECT_TRUE(g->FindPath(&p, 97, 100, 120, 120, false)); // left - 3 truncates into column 0
    EXPECT_FALSE(g->FindPath(&p, 84, 100, 120, 120, false)); // left - 16 lies outside
    EXPECT_FALSE(g->FindPath(&p, 100, 100, 148, 120, false)); // goal past the right edge
    g->Cell(1, 1) = -1;
    EXPECT_FALSE(g->FindPath(&p, 100, 100, 120, 120, false)); // blocked goal
}

// Room coordinates anywhere in the 32-bit range give the cells they lie in:
// the distance from the grid's corner does not wrap around.
TEST_F(MotionGrid, CoordinatesAtTheEndsOfTheRangeDoNotWrap)
{
    CGrid* g = MotionGrid_Get(MotionGrid_Create(100, -2147483000, 4, 3, 16, 16));
    g->SetRectangle(INT32_MIN, INT32_MIN, INT32_MAX, -2147483000, -1); // row 0, every column
    for (int32_t x = 0; x < 4; ++x)
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(g->Cell(x, y), y == 0 ? -1 : 0) << x << "," << y;
    g->SetRectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0);
    EXPECT_TRUE(AllClear(*g));
    EXPECT_EQ(g->Cell(0, 0), 0);
    CPath p;
    EXPECT_FALSE(g->FindPath(&p, INT32_MIN, -2147482990, 110, -2147482990, false)); // far left of column 0
    EXPECT_FALSE(g->FindPath(&p, 110, INT32_MAX, 110, -2147482990, false));
    EXPECT_TRUE(g->FindPath(&p, 110, -2147482990, 150, -2147482960, true));

    // Cell centres whose column times the cell width passes the 32-bit range.
    CGrid* wide = MotionGrid_Get(MotionGrid_Create(-2100000000, 0, 4, 1, 1100000000, 10));
    ASSERT_TRUE(wide->FindPath(&p, -2100000000, 5, 2100000000, 5, false));
    ASSERT_EQ(p.GetCount(), 4);
    EXPECT_EQ(p.GetPoint(1).x, float(-450000000.0));
    EXPECT_EQ(p.GetPoint(2).x, float(650000000.0));
}
