/*
 * Turns points, lines, arrows, rectangles, ellipses and their relatives into batched vertices at
 * the current depth. Plain forms start from the current draw colour, while the colour forms put
 * the current alpha on the colours they are given. Larger shapes are made from smaller ones: a
 * circle becomes an ellipse's bounding box, a button two triangles and a rectangle, a health bar
 * several rectangles. Curved shapes read the shared circle tables and precision, which must be
 * filled beforehand; a precision of 0 or less draws nothing. When a reservation returns null, that
 * piece is skipped.
 */
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"

#include <cmath>
#include <utility>

// Shapes: every routine reserves its vertices in the batch for the white
// texture and writes them in place. The drawing offset (1, 1) moves the
// pixel centres the way the original rasteriser expected.

extern int32_t g_CirclePrecision;
// With 65 entries, index n can be read for a precision n of up to 64. The curve loops use that
// entry as the end of their last segment.
extern float g_CircleCos[65];
extern float g_CircleSin[65];

namespace
{
constexpr float kOffX = 1.0f, kOffY = 1.0f;

struct CV // format 16
{
    float x, y, z;
    uint32_t colour;
};
struct TV // format 24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The sizes must equal the 16 and 24 passed to Vertex_AllocVerts. A new or reordered field would
// make the in-place writes disagree with the vertex format.
static_assert(sizeof(CV) == 16 && sizeof(TV) == 24);

// Returns null when no vertices could be reserved, so callers test it before writing. The memory
// is written directly as CV records, and a caller has to fill all n of them.
CV* AllocC(int32_t type, int32_t n)
{
    return static_cast<CV*>(Vertex_AllocVerts(type, Graphics_GetWhiteTexture(), 16, n));
}

TV* AllocT(int32_t type, int32_t n)
{
    return static_cast<TV*>(Vertex_AllocVerts(type, Graphics_GetWhiteTexture(), 24, n));
}

inline void Put(CV& v, float x, float y, float z, uint32_t c)
{
    v.x = x;
    v.y = y;
    v.z = z;
    v.colour = c;
}

// Leaves u and v as the batch memory has them: the texture is 1x1 white.
inline void Put(TV& v, float x, float y, float z, uint32_t c)
{
    v.x = x;
    v.y = y;
    v.z = z;
    v.colour = c;
}

// Replaces the top byte with the current draw alpha, dropping whatever the caller had there:
// 0x112233 with alpha byte 0x80 becomes 0x80112233.
inline uint32_t WithAlpha(uint32_t c)
{
    return (c & 0xFFFFFFu) | Draw_GetAlphaByte() << 24;
}

// A coordinate that is a whole number is pushed 0.01 past it, so the far
// edge of a filled shape covers its last pixel.
inline float NudgeWhole(float v)
{
    // (Compared as floats: a script's coordinate may lie past any integer.)
    return std::floor(v) == v ? v + 0.01f : v;
}

// Builds a thick line as two triangles by moving both ends half the width to each side. From (0,
// 0) to (10, 0) with width 4, ux is 2 and uy is 0, so the corners, offset included, are (1, 3),
// (11, 3), (11, -1) and (1, -1).
void LineWidthImpl(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line of no length has no direction to widen and would divide by zero below.
    if (len == 0.0f) return;
    const float X1 = x1 + kOffX, Y1 = y1 + kOffY, X2 = x2 + kOffX, Y2 = y2 + kOffY;
    const float h = width * 0.5f;
    const float ux = (X2 - X1) * h / len, uy = (Y2 - Y1) * h / len;
    CV* v = AllocC(kPrimTriangleList, 6);
    if (!v) return;
    const float z = Win32_GetCurrentDepth();
    Put(v[0], X1 - uy, Y1 + ux, z, c1);
    Put(v[1], X2 - uy, Y2 + ux, z, c2);
    Put(v[2], X2 + uy, Y2 - ux, z, c2);
    Put(v[3], X2 + uy, Y2 - ux, z, c2);
    Put(v[4], X1 + uy, Y1 - ux, z, c1);
    Put(v[5], X1 - uy, Y1 + ux, z, c1);
}
} // namespace

void Draw_Point(float x, float y)
{
    if (CV* v = AllocC(kPrimPointList, 1)) Put(v[0], x + kOffX, y + kOffY, Win32_GetCurrentDepth(), Draw_GetColour());
}

void Draw_PointColour(float x, float y, uint32_t colour)
{
    if (CV* v = AllocC(kPrimPointList, 1)) Put(v[0], x + kOffX, y + kOffY, Win32_GetCurrentDepth(), WithAlpha(colour));
}

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2)
{
    CV* v = AllocC(kPrimLineList, 2);
    if (!v) return;
    const float z = Win32_GetCurrentDepth();
    Put(v[0], x1 + kOffX, y1 + kOffY, z, WithAlpha(c1));
    Put(v[1], x2 + kOffX, y2 + kOffY, z, WithAlpha(c2));
}

void Draw_Line(float x1, float y1, float x2, float y2)
{
    CV* v = AllocC(kPrimLineList, 2);
    if (!v) return;
    const float z = Win32_GetCurrentDepth();
    const uint32_t c = Draw_GetColour();
    Put(v[0], x1 + kOffX, y1 + kOffY, z, c);
    Put(v[1], x2 + kOffX, y2 + kOffY, z, c);
}

void Draw_LineWidth(float x1, float y1, float x2, float y2, float width)
{
    LineWidthImpl(x1, y1, x2, y2, width, Draw_GetColour(), Draw_GetColour());
}

void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    LineWidthImpl(x1, y1, x2, y2, width, WithAlpha(c1), WithAlpha(c2));
}

// Draws the line and a filled triangular head whose tip is the end point. The head reaches s back
// along the line and s / 3 to each side: from (0, 0) to (30, 0) with size 9 its base corners are
// (21, 3) and (21, -3) before the offset.
void Draw_Arrow(float x1, float y1, float x2, float y2, float size)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len == 0.0f) return;
    // The cap keeps the head from being longer than the line itself.
    const float s = std::fmin(len, size);
    const float ux = dx * s / len, uy = dy * s / len;
    const float z = Win32_GetCurrentDepth();
    const uint32_t c = Draw_GetColour();
    if (CV* v = AllocC(kPrimLineList, 2))
    {
        Put(v[0], x1 + kOffX, y1 + kOffY, z, c);
        Put(v[1], x2 + kOffX, y2 + kOffY, z, c);
    }
    if (TV* t = AllocT(kPrimTriangleList, 3))
    {
        Put(t[0], x2 - ux - uy / 3.0f + kOffX, y2 - uy + ux / 3.0f + kOffY, z, c);
        Put(t[1], x2 + kOffX, y2 + kOffY, z, c);
        Put(t[2], x2 - ux + uy / 3.0f + kOffX, y2 - uy - ux / 3.0f + kOffY, z, c);
    }
}

// The colours belong to corners on screen: c1 top left, c2 top right, c3 bottom right, c4 bottom
// left. They are not exchanged when the coordinates are swapped into order.
void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint32_t c4, bool outline)
{
    // Here the offset goes on the second corner only, so the shape includes the pixel at x2, y2.
    // From x 10 to 19, L stays 10 and R becomes 20, then 20.01 after the nudge.
    float L = x1, T = y1, R = x2 + kOffX, B = y2 + kOffY;
    if (L > R) std::swap(L, R);
    if (T > B) std::swap(T, B);
    R = NudgeWhole(R);
    B = NudgeWhole(B);
    c1 = WithAlpha(c1);
    c2 = WithAlpha(c2);
    c3 = WithAlpha(c3);
    c4 = WithAlpha(c4);
    const float z = Win32_GetCurrentDepth();
    if (!outline)
    {
        TV* v = AllocT(kPrimTriangleList, 6);
        if (!v) return;
        Put(v[0], L, T, z, c1);
        Put(v[1], R, T, z, c2);
        Put(v[2], R, B, z, c3);
        Put(v[3], R, B, z, c3);
        Put(v[4], L, B, z, c4);
        Put(v[5], L, T, z, c1);
        return;
    }
    if (TV* v = AllocT(kPrimLineStrip, 5))
    {
        Put(v[0], L, T, z, c1);
        Put(v[1], R, T, z, c2);
        Put(v[2], R, B, z, c3);
        Put(v[3], L, B, z, c4);
        Put(v[4], L, T, z, c1);
    }
    // The strip leaves its corner pixels unlit on some rasterisers.
    if (TV* p = AllocT(kPrimPointList, 4))
    {
        Put(p[0], L, T, z, c1);
        Put(p[1], R, T, z, c2);
        Put(p[2], R, B, z, c3);
        Put(p[3], L, B, z, c4);
    }
}

// The current colour goes through WithAlpha in the colour form, so its own top byte is replaced by
// the current alpha byte.
void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline)
{
    const uint32_t c = Draw_GetColour();
    Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, outline);
}

namespace
{
void TriangleImpl(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
                  bool outline)
{
    const float z = Win32_GetCurrentDepth();
    // An outline needs a fourth vertex that repeats the first to close the strip. That vertex is
    // reserved for outlines alone, hence the test before v[3] is written.
    TV* v = AllocT(outline ? kPrimLineStrip : kPrimTriangleList, outline ? 4 : 3);
    if (!v) return;
    Put(v[0], x1 + kOffX, y1 + kOffY, z, c1);
    Put(v[1], x2 + kOffX, y2 + kOffY, z, c2);
    Put(v[2], x3 + kOffX, y3 + kOffY, z, c3);
    if (outline) Put(v[3], x1 + kOffX, y1 + kOffY, z, c1);
}
} // namespace

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline)
{
    TriangleImpl(x1, y1, x2, y2, x3, y3, WithAlpha(c1), WithAlpha(c2), WithAlpha(c3), outline);
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    const uint32_t c = Draw_GetColour();
    TriangleImpl(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

// The two points are opposite corners of the bounding box, in either order, since the radii use
// absolute values. A filled ellipse shades from c1 at the centre to c2 at the rim; an outline uses
// c2 alone. With precision 24 that is 72 vertices filled or 25 for the outline.
void Draw_EllipseGeneral(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline)
{
    const float X1 = x1 + kOffX, Y1 = y1 + kOffY, X2 = x2 + kOffX, Y2 = y2 + kOffY;
    const float rx = std::fabs((X1 - X2) * 0.5f), cx = (X1 + X2) * 0.5f;
    const float ry = std::fabs((Y1 - Y2) * 0.5f), cy = (Y1 + Y2) * 0.5f;
    const int32_t n = g_CirclePrecision;
    if (n <= 0) return;
    const float z = Win32_GetCurrentDepth();
    if (outline)
    {
        CV* v = AllocC(kPrimLineStrip, n + 1);
        if (!v) return;
        for (int32_t i = 0; i <= n; ++i) Put(v[i], rx * g_CircleCos[i] + cx, ry * g_CircleSin[i] + cy, z, c2);
        return;
    }
    CV* v = AllocC(kPrimTriangleList, 3 * n);
    if (!v) return;
    // Each step writes one separate triangle from the centre to rim points i and i + 1, so the
    // last step reads table entry n.
    for (int32_t i = 0; i < n; ++i, v += 3)
    {
        Put(v[0], cx, cy, z, c1);
        Put(v[1], rx * g_CircleCos[i] + cx, ry * g_CircleSin[i] + cy, z, c2);
        Put(v[2], rx * g_CircleCos[i + 1] + cx, ry * g_CircleSin[i + 1] + cy, z, c2);
    }
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    Draw_EllipseGeneral(x1, y1, x2, y2, Draw_GetColour(), Draw_GetColour(), outline);
}

void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline)
{
    Draw_EllipseGeneral(x1, y1, x2, y2, WithAlpha(c1), WithAlpha(c2), outline);
}

void Draw_Circle(float x, float y, float r, bool outline)
{
    Draw_Ellipse(x - r, y - r, x + r, y + r, outline);
}

void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline)
{
    Draw_EllipseColour(x - r, y - r, x + r, y + r, c1, c2, outline);
}

// rx and ry are the full width and height of the corner ellipses, not radii, and are capped at the
// size of the rectangle. With a width of 100 and rx 20, dx is 40 and the arcs have radius 10, so
// they just reach the side at 50 from the centre.
void Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline)
{
    const int32_t n = g_CirclePrecision;
    if (n <= 0) return;
    const float X1 = x1 + kOffX, Y1 = y1 + kOffY, X2 = x2 + kOffX, Y2 = y2 + kOffY;
    const float w = std::fabs(X2 - X1), h = std::fabs(Y2 - Y1);
    const float cx = (X1 + X2) * 0.5f, cy = (Y1 + Y2) * 0.5f;
    const float rxc = std::fmin(w, rx), ryc = std::fmin(h, ry);
    const float dx = w / 2 - rxc / 2, dy = h / 2 - ryc / 2;
    // The perimeter: four arcs sharing their end angles, then the first
    // point again. n is at most 64, so the points fit on the stack.
    float px[70], py[70];
    int32_t k = 0;
    const float centres[4][2] = {{cx + dx, cy + dy}, {cx - dx, cy + dy}, {cx - dx, cy - dy}, {cx + dx, cy - dy}};
    // Each quarter takes its share of the circle table with both ends included, so neighbouring
    // arcs repeat an angle around different centres, and the gap between those two points is the
    // straight side. For n 24 the quarters are 0..6, 6..12, 12..18 and 18..24, giving 28 points,
    // and 29 with the closing one.
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t i = q * n / 4; i <= (q + 1) * n / 4; ++i, ++k)
        {
            px[k] = rxc * g_CircleCos[i] * 0.5f + centres[q][0];
            py[k] = ryc * g_CircleSin[i] * 0.5f + centres[q][1];
        }
    px[k] = px[0];
    py[k] = py[0];
    const int32_t points = k + 1; // n + 5
    const float z = Win32_GetCurrentDepth();
    if (outline)
    {
        TV* v = AllocT(kPrimLineStrip, points);
        if (!v) return;
        for (int32_t i = 0; i < points; ++i)
        {
            Put(v[i], px[i], py[i], z, c2);
            // Put leaves u and v alone, so they are set by hand here.
            v[i].u = v[i].v = 0;
        }
        return;
    }
    TV* v = AllocT(kPrimTriangleList, 3 * (points - 1));
    if (!v) return;
    // Pairs each perimeter point with the next, so the loop stops one short of points. Sharing the
    // centre vertex makes a fan that fills the straight sides as well as the arcs.
    for (int32_t i = 0; i + 1 < points; ++i, v += 3)
    {
        Put(v[0], cx, cy, z, c1);
        Put(v[1], px[i], py[i], z, c2);
        Put(v[2], px[i + 1], py[i + 1], z, c2);
        v[0].u = v[0].v = v[1].u = v[1].v = v[2].u = v[2].v = 0;
    }
}

namespace
{
// Sorting first makes sure that the nudge lands on the right and bottom edges. The general routine
// accepts any order but cannot tell which edge is the far one.
void RoundRectOrdered(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                      bool outline)
{
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    Draw_RoundRectGeneral(x1, y1, NudgeWhole(x2), NudgeWhole(y2), rx, ry, c1, c2, outline);
}
} // namespace

void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline)
{
    RoundRectOrdered(x1, y1, x2, y2, rx, ry, Draw_GetColour(), Draw_GetColour(), outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                          bool outline)
{
    RoundRectOrdered(x1, y1, x2, y2, rx, ry, WithAlpha(c1), WithAlpha(c2), outline);
}

// The light triangle covers the top left half and the dark one the bottom right; a pressed button
// swaps the two shades. The face, inset by 2, is painted over them in the current draw colour and
// leaves a bevel.
void Draw_Button(float x1, float y1, float x2, float y2, bool up)
{
    const uint32_t light = up ? 0xFFFFFFu : 0x808080u, dark = up ? 0x808080u : 0xFFFFFFu;
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

// Direction picks the side the bar grows from: 1 the right, 2 the top, 3 the bottom and any other
// value the left. Amount 75 from x 0 to 200 with direction 0 fills up to 150 in a colour halfway
// between mid and high.
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t low, uint32_t mid,
                    uint32_t high, int32_t direction, bool showBack, bool showBorder)
{
    if (showBack)
    {
        Draw_RectangleColour(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    // Limits the amount to 0..100; a NaN becomes 0 because fmax returns the other operand. At 0
    // the background is all that gets drawn.
    const float a = std::fmin(std::fmax(amount, 0.0f), 100.0f);
    if (a == 0.0f) return;
    const float f = a / 100.0f;
    float L = x1, T = y1, R = x2, B = y2;
    switch (direction)
    {
    case 1: L = x2 - (x2 - x1) * f; break;
    case 2: B = y1 + (y2 - y1) * f; break;
    case 3: T = y2 - (y2 - y1) * f; break;
    default: R = x1 + (x2 - x1) * f; break;
    }
    // Two blends meet at mid: low to mid over 0..50, and mid to high over 50..100. At exactly 50
    // the lower blend has factor 1 and gives mid.
    const uint32_t c = a > 50.0f ? Colour_Merge(mid, high, (a - 50.0f) / 50.0f) : Colour_Merge(low, mid, a / 50.0f);
    Draw_RectangleColour(L, T, R, B, c, c, c, c, false);
    if (showBorder) Draw_RectangleColour(L, T, R, B, 0, 0, 0, 0, true);
}

void Draw_Clear(uint32_t colour)
{
    // Shapes still waiting in the batch were drawn before the clear, so they must be sent first or
    // they would appear on top of it.
    Vertex_FlushBatch();
    Graphics_Clear(colour, 1.0f, 0, 7);
}

void Draw_ClearAlpha(uint32_t colour, float alpha)
{
    // The OR only adds bits, so the top byte of colour has to be 0 for the alpha to arrive
    // unchanged.
    Draw_Clear(colour | Draw_AlphaToByte(alpha) << 24);
}
