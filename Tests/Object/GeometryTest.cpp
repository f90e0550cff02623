#include "Files/Object/Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, PointInTriangleEdges)
{
    struct Case
    {
        float px, py;
        bool inside;
    };
    // Triangle (0,0), (10,0), (0,10): u runs towards the third corner, v towards the second.
    for (Case c : {Case{2, 2, true}, Case{5, 0, true} /* v = 0 */, Case{5, 5, false} /* u + v = 1 */,
                   Case{0, 0, true}, Case{-1, 1, false}, Case{11, 0, false}})
        EXPECT_EQ(Point_InTriangle(c.px, c.py, 0, 0, 10, 0, 0, 10), c.inside) << c.px << "," << c.py;
}

TEST(Geometry, RectangleInRectangle)
{
    struct Case
    {
        float s[4], d[4];
        int32_t expect;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1},       // itself
        {{10, 10, 0, 0}, {-5, -5, 20, 20}, 1},     // corner order does not matter
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 2},      // a shared edge overlaps
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 0},      // apart
        {{-5, 2, 15, 4}, {0, 0, 10, 10}, 2},       // a cross: no corner inside either
        {{0, 0, 30, 30}, {20, 20, 10, 10}, 2},     // destination inside source
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rectangle_InRectangle(c.s[0], c.s[1], c.s[2], c.s[3], c.d[0], c.d[1], c.d[2], c.d[3]), c.expect)
            << c.s[0] << "," << c.s[1] << " in " << c.d[0] << "," << c.d[1];
}

TEST(Geometry, RectangleInCircle)
{
    EXPECT_EQ(Rectangle_InCircle(-1, -1, 1, 1, 0, 0, 10), 1);
    EXPECT_EQ(Rectangle_InCircle(10, -1, 20, 1, 0, 0, 10), 2); // nearest point exactly at r
    EXPECT_EQ(Rectangle_InCircle(10.5f, -1, 20, 1, 0, 0, 10), 0);
    EXPECT_EQ(Rectangle_InCircle(-20, -20, 20, 20, 0, 0, 5), 2); // circle inside the rectangle
}

TEST(Geometry, RectangleInTriangle)
{
    EXPECT_EQ(Rectangle_InTriangle(1, 1, 2, 2, 0, 0, 10, 0, 0, 10), 1);
    EXPECT_EQ(Rectangle_InTriangle(-1, -1, 1, 1, 0, 0, 10, 0, 0, 10), 2);
    EXPECT_EQ(Rectangle_InTriangle(-100, -100, 100, 100, 0, 0, 10, 0, 0, 10), 2); // encloses the triangle
    EXPECT_EQ(Rectangle_InTriangle(8, 8, 12, 12, 0, 0, 10, 0, 0, 10), 0);          // beyond the hypotenuse
    EXPECT_EQ(Rectangle_InTriangle(20, 0, 30, 5, 0, 0, 10, 0, 0, 10), 0);
}
