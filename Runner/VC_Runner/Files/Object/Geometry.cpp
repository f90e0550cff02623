/*
 * Tests how points and rectangles lie against rectangles, circles and triangles. The point tests
 * answer yes or no and serve as building blocks for two of the rectangle tests, which return 1
 * when the first shape is wholly inside the second, 2 when they only overlap and 0 when they are
 * apart.
 */
#include "Files/Object/Geometry.h"


#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Minimum and maximum of the points' projections on the axis.
void Project(const float (*points)[2], int n, float ax, float ay, float* lo, float* hi)
{
    *lo = *hi = points[0][0] * ax + points[0][1] * ay;
    // The range starts from the first point, so n must be at least 1.
    for (int i = 1; i < n; ++i)
    {
        const float d = points[i][0] * ax + points[i][1] * ay;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
}
} // namespace

// All four edges count as inside. The corners must come low first, as a swapped pair contains
// nothing.
bool Point_InRectangle(float px, float py, float x1, float y1, float x2, float y2)
{
    return x1 <= px && px <= x2 && y1 <= py && py <= y2;
}

bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float p0 = x3 - x1, p1 = y3 - y1, q0 = x2 - x1, q1 = y2 - y1, w0 = px - x1, w1 = py - y1;
    const float pp = p0 * p0 + p1 * p1, pq = p0 * q0 + p1 * q1, pw = p0 * w0 + p1 * w1;
    const float qq = q0 * q0 + q1 * q1, qw = q0 * w0 + q1 * w1;
    // u and v weigh the third and second corner. For (0,0), (10,0), (0,10) and the point (2,3), u
    // is 0.3 and v is 0.2, so it is inside. A divisor of exactly zero makes them infinite or NaN,
    // and the test fails.
    const float inv = 1.0f / (pp * qq - pq * pq);
    const float u = (qq * pw - pq * qw) * inv;
    const float v = (pp * qw - pq * pw) * inv;
    // The two edges at the first corner count as inside, the edge opposite it does not.
    return u >= 0 && v >= 0 && u + v < 1;
}

int32_t Rectangle_InRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2)
{
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    const float source[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    int inside = 0;
    for (const auto& c : source)
        inside += Point_InRectangle(c[0], c[1], dx1, dy1, dx2, dy2);
    if (inside == 4) return 1;
    // Every pairing of the four x values with the four y values. The corners of a common area are
    // always among them, so crossing rectangles are found even when neither holds a corner of the
    // other.
    const float points[16][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}, {dx1, dy1}, {dx2, dy1},
                                 {dx2, dy2}, {dx1, dy2}, {dx1, sy1}, {dx2, sy1}, {dx2, sy2}, {dx1, sy2},
                                 {sx1, dy1}, {sx2, dy1}, {sx2, dy2}, {sx1, dy2}};
    for (const auto& p : points)
        if (Point_InRectangle(p[0], p[1], sx1, sy1, sx2, sy2) && Point_InRectangle(p[0], p[1], dx1, dy1, dx2, dy2)) return 2;
    return 0;
}

int32_t Rectangle_InCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r)
{
    // The rectangle's nearest point to the centre: for x from 0 to 10 and cx = 15 it is 10. The
    // clamp needs sx1 <= sx2 and sy1 <= sy2.
    const float nx = std::min(sx2, std::max(sx1, cx)), ny = std::min(sy2, std::max(sy1, cy));
    const float r2 = r * r;
    auto d2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    if (d2(nx, ny) > r2) return 0;
    // A circle is convex, so four corners inside mean the whole rectangle is.
    const bool all = d2(sx1, sy1) <= r2 && d2(sx2, sy1) <= r2 && d2(sx2, sy2) <= r2 && d2(sx1, sy2) <= r2;
    return all ? 1 : 2;
}

int32_t Rectangle_InTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                             float x3, float y3)
{
    const float rect[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    const float tri[3][2] = {{x1, y1}, {x2, y2}, {x3, y3}};
    int inside = 0;
    for (const auto& c : rect)
        inside += Point_InTriangle(c[0], c[1], x1, y1, x2, y2, x3, y3);
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    // With no corner inside, the shapes may still overlap, as when the rectangle surrounds the
    // triangle. These are the normals of the rectangle's sides and the triangle's three edges; a
    // gap along one of them proves the shapes apart.
    const float axes[5][2] = {{0, 1}, {1, 0}, {-(y2 - y1), x2 - x1}, {-(y3 - y2), x3 - x2}, {-(y1 - y3), x1 - x3}};
    for (const auto& a : axes)
    {
        float rlo, rhi, tlo, thi;
        Project(rect, 4, a[0], a[1], &rlo, &rhi);
        Project(tri, 3, a[0], a[1], &tlo, &thi);
        // Ranges that merely touch count as apart.
        if (rlo >= thi || tlo >= rhi) return 0;
    }
    return 2;
}
