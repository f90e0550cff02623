/*
 * Tests sprites for pixel-level contact with other sprites, tiles, rectangles, ellipses, lines and
 * points. The area tests clip the two shapes' world boxes against each other, step through the
 * overlap one unit at a time and stop at the first point that both sides accept. A sprite point is
 * mapped back through position, rotation, scale and origin to a frame pixel, and a tile point is
 * mapped linearly into the tileset's mask; the mask bit there then decides. A null mask stands for
 * solid, so bounds have to be settled before a bit is read. Nothing is kept between calls.
 */
#include "Files/Sprite/Sprite_Collision.h"

#include "Files/Base/RValue.h"
#include "Files/Debug/Profiler.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kPi = 3.1415927f;

// Sampling ranges are limited to where a float still steps by 1 (and NaN
// samples nothing), so damaged coordinates can neither overflow a conversion
// nor make a loop that never ends.
float Lim(float v)
{
    // NaN is the one value that differs from itself, so it is caught here and becomes 0.
    // std::clamp alone would hand it on to the integer conversions.
    return v == v ? std::clamp(v, -4194304.0f, 4194304.0f) : 0.0f;
}
// Rounds toward zero, so -0.5 gives 0 where FloorW gives -1. The clamp keeps the conversion within
// int32_t.
int32_t TruncW(float v)
{
    return int32_t(Lim(v));
}

// Floor and ceiling of world coordinates, exact between -32768 and 32768.
float FloorW(float v)
{
    // The offset makes the value positive, where truncation equals floor: -2.5 becomes 32765.5,
    // then 32765, then -3.
    return float(int32_t(Lim(v) + 32768.0f)) - 32768.0f;
}
float CeilW(float v)
{
    // Truncating the mirrored value rounds the original up: 2.25 becomes 32765.75, then 32765,
    // then 3.
    return 32768.0f - float(int32_t(32768.0f - Lim(v)));
}

// Reads one mask bit without any bounds check, so x and y must already lie inside the mask and
// width must be the one its rows were packed with.
bool Bit(const uint8_t* bits, int32_t width, int32_t x, int32_t y)
{
    // Rows are padded to whole bytes: a width of 10 gives a stride of 2, and x = 9 is then found
    // in byte 1 of its row, shifted down by 6.
    const int64_t stride = (int64_t(width) + 7) >> 3;
    return (bits[size_t(y) * size_t(stride) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

// The mask a test reads: only sprites that collide by mask bits have one.
const uint8_t* MaskOf(const CSprite* s, int32_t frame)
{
    // A box sprite and a mask sprite without bits both give null here, which the pixel tests read
    // as solid.
    return s->m_collisionKind == COLLISION_MASK ? s->GetMaskData(frame) : nullptr;
}

// Frame pixel solid: inside the frame and (no mask, or its bit set).
bool Solid(const CSprite* s, const uint8_t* mask, int32_t fx, int32_t fy)
{
    // This has to come before the bit lookup, which would otherwise read outside the mask.
    if (fx < 0 || fy < 0 || fx >= s->m_width || fy >= s->m_height)
        return false;
    return !mask || Bit(mask, s->m_width, fx, fy);
}

// Sine and cosine of the negated angle, used to turn a world offset back into the unrotated frame.
// At 90 degrees sin is -1 and cos is 0, so the offset (0, -1), one unit above the position,
// becomes (1, 0): the sprite's right side points up.
struct Rotation
{
    float sin, cos;
    explicit Rotation(float angle)
    {
        const float a = -angle * kPi / 180.0f;
        sin = std::sin(a);
        cos = std::cos(a);
    }
};

// The rotated back-transform with floor, shared by the shape tests.
bool RotatedSolid(const CSprite* s, const uint8_t* mask, const Rotation& r, float dx, float dy, float xs, float ys)
{
    // Floor rather than truncation keeps points just outside the frame out: -0.4 becomes -1 and is
    // refused, where truncation would turn it into pixel 0.
    const float fx = std::floor((dy * r.sin + dx * r.cos) / xs + float(s->m_xOrigin));
    const float fy = std::floor((dy * r.cos - dx * r.sin) / ys + float(s->m_yOrigin));
    // Compared as floats, so that only values within the frame reach the integer conversion.
    if (fx < 0 || fy < 0 || fx >= float(s->m_width) || fy >= float(s->m_height))
        return false;
    return Solid(s, mask, int32_t(fx), int32_t(fy));
}

// Tests a point against the ellipse inscribed in the rectangle, with the edge counted as inside.
// For the rectangle (0, 0, 10, 4) the centre is (5, 2) and the radii are 5 and 2, so the point (8,
// 3) gives 0.36 + 0.25 = 0.61 and is inside.
bool InEllipse(float x, float y, const CollisionRect& e)
{
    const float cx = (e.left + e.right) * 0.5f, cy = (e.top + e.bottom) * 0.5f;
    const float rx = (e.right - e.left) * 0.5f, ry = (e.bottom - e.top) * 0.5f;
    // A flat ellipse holds only the points on its axis.
    const float dx = rx != 0 ? (x - cx) / rx : (x == cx ? 0.0f : 2.0f);
    // The value 2 stands for "off the axis": its square of 4 already exceeds the limit of 1, and
    // the division by a zero radius is avoided.
    const float dy = ry != 0 ? (y - cy) / ry : (y == cy ? 0.0f : 2.0f);
    return dx * dx + dy * dy <= 1.0f;
}

// The smallest upright box around the four corners. The corners may come in any order, as for a
// mirrored or turned tile.
CollisionRect QuadBox(const TileQuad& q)
{
    CollisionRect r{q.x[0], q.y[0], q.x[0], q.y[0]};
    for (int i = 1; i < 4; ++i)
    {
        r.left = std::min(r.left, q.x[i]);
        r.right = std::max(r.right, q.x[i]);
        r.top = std::min(r.top, q.y[i]);
        r.bottom = std::max(r.bottom, q.y[i]);
    }
    return r;
}

// World point to the tileset's mask, as increments per x and per y.
struct TileMapping
{
    // Corner 0 is the anchor in both spaces: (x0, y0) in the world corresponds to (s0, t0) in the
    // mask.
    float s0, t0, x0, y0, dsdx, dsdy, dtdx, dtdy;
    float sMin, sMax, tMin, tMax;
    TileMapping(const TileQuad& q, const TileMaskPoints& p)
    {
        s0 = p.s[0];
        t0 = p.t[0];
        x0 = q.x[0];
        y0 = q.y[0];
        // Corner 1 has to lie along x from corner 0, and corner 3 along y. With corners 0 and 1 at
        // x 100 and 132 and s running from 0 to 16, dsdx is 0.5, so x = 110 maps to s = 5. The
        // cross terms dsdy and dtdx serve tiles whose mask axes are swapped against the world's. A
        // side of zero length gets increments of 0 instead of a division by zero.
        const float wx = q.x[1] - q.x[0], hy = q.y[3] - q.y[0];
        dsdx = wx != 0 ? (p.s[1] - p.s[0]) / wx : 0.0f;
        dtdx = wx != 0 ? (p.t[1] - p.t[0]) / wx : 0.0f;
        dsdy = hy != 0 ? (p.s[3] - p.s[0]) / hy : 0.0f;
        dtdy = hy != 0 ? (p.t[3] - p.t[0]) / hy : 0.0f;
        // Three corners are enough for a rectangular range, since corners 0 and 2 are opposite
        // each other. Taking minimum and maximum covers mirrored tiles, whose coordinates run
        // backwards.
        sMin = std::min({p.s[0], p.s[1], p.s[2]});
        sMax = std::max({p.s[0], p.s[1], p.s[2]});
        tMin = std::min({p.t[0], p.t[1], p.t[2]});
        tMax = std::max({p.t[0], p.t[1], p.t[2]});
    }
    // Inside the tile's mask range and (no bits, or the bit set).
    bool Hit(float x, float y, const uint8_t* bits, int32_t width) const
    {
        const float s = s0 + (x - x0) * dsdx + (y - y0) * dsdy;
        const float t = t0 + (x - x0) * dtdx + (y - y0) * dtdy;
        // The upper ends are excluded, so a point on the border shared by two neighbouring mask
        // cells belongs to just one of them. Written as a negated condition, the test also refuses
        // NaN.
        if (!(s >= sMin && s < sMax && t >= tMin && t < tMax))
            return false;
        if (!bits)
            return true;
        if (s < 0 || t < 0 || width <= 0 || s >= float(width))
            return false;
        return Bit(bits, width, int32_t(s), int32_t(t));
    }
};

// The instance side of the pixel-centre tests: the sprite's box range in
// frame coordinates (limited to the frame for mask sprites), its mask and
// whether it is rotated.
struct InstanceSide
{
    // A reference, not a copy: the collider must outlive this object.
    const SpriteCollider& c;
    const uint8_t* mask;
    float minX, maxX, minY, maxY;
    bool rotated;
    Rotation rot;
    // Inverse scales, so the pixel loops multiply instead of divide. The functions that build this
    // object return early on a zero scale or a null sprite, and a new user has to do the same.
    float invX, invY;
    explicit InstanceSide(const SpriteCollider& col)
        : c(col), mask(MaskOf(col.sprite, col.frame)), rotated(std::fabs(col.angle) > float(g_GMLMathEpsilon)),
          rot(col.angle), invX(1.0f / col.xscale), invY(1.0f / col.yscale)
    {
        const CSprite* s = col.sprite;
        minX = s->m_bboxLeft;
        // The box's right and bottom name the last pixel included, so 1 is added to get a
        // half-open range: a box from 0 to 15 accepts frame positions from 0 up to, but not
        // including, 16.
        maxX = s->m_bboxRight + 1.0f;
        minY = s->m_bboxTop;
        maxY = s->m_bboxBottom + 1.0f;
        // The mask covers only the frame, while the box may reach past it. This limit is what lets
        // InX and InY stand in for the bounds check before a bit is read.
        if (s->m_collisionKind == COLLISION_MASK)
        {
            minX = std::max(0.0f, minX);
            maxX = std::min(float(s->m_width), maxX);
            minY = std::max(0.0f, minY);
            maxY = std::min(float(s->m_height), maxY);
        }
    }
    // Maps a world point to unrounded frame coordinates: the offset from the position is rotated
    // back, then unscaled, then moved by the origin. The order matters, because scaling was
    // applied along the sprite's own axes.
    void Frame(float x, float y, float& fx, float& fy) const
    {
        const float dx = x - c.x, dy = y - c.y;
        if (rotated)
        {
            fx = (dy * rot.sin + dx * rot.cos) * invX + float(c.sprite->m_xOrigin);
            fy = (dy * rot.cos - dx * rot.sin) * invY + float(c.sprite->m_yOrigin);
        }
        else
        {
            fx = dx * invX + float(c.sprite->m_xOrigin);
            fy = dy * invY + float(c.sprite->m_yOrigin);
        }
    }
    bool InX(float fx) const { return fx >= minX && fx < maxX; }
    bool InY(float fy) const { return fy >= minY && fy < maxY; }
    bool Accepts(float x, float y) const
    {
        float fx, fy;
        Frame(x, y, fx, fy);
        if (!InX(fx) || !InY(fy))
            return false;
        // With a mask the range starts at 0 or above, so the conversion to int rounds down as
        // needed.
        return !mask || Bit(mask, c.sprite->m_width, int32_t(fx), int32_t(fy));
    }
};
} // namespace

// Tests two instances at whole world coordinates, both ends of the box overlap included, in
// contrast to SpriteCollision_Instances, which samples pixel centres. It takes one of three paths:
// integer arithmetic for unscaled and unrotated pairs, division by the scale when only scaling is
// present, and the full back-transform as soon as either instance is rotated.
bool SpriteCollision_InstancesCompat(const SpriteCollider& a, const SpriteCollider& b)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    if (!a.sprite || !b.sprite || a.sprite->m_numFrames <= 0 || b.sprite->m_numFrames <= 0)
        return false;
    if (a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0)
        return false;
    // When the boxes lie well apart the start exceeds the end, and the loops below do not run.
    const int32_t x0 = TruncW(std::max(a.box.left, b.box.left)), x1 = TruncW(std::min(a.box.right, b.box.right));
    const int32_t y0 = TruncW(std::max(a.box.top, b.box.top)), y1 = TruncW(std::min(a.box.bottom, b.box.bottom));
    const CSprite* sa = a.sprite;
    const CSprite* sb = b.sprite;
    const uint8_t* ma = MaskOf(sa, a.frame);
    const uint8_t* mb = MaskOf(sb, b.frame);
    const float eps = float(g_GMLMathEpsilon);
    auto near1 = [eps](float s) { return std::fabs(s - 1.0f) <= eps; };
    const bool rotated = std::fabs(a.angle) > eps || std::fabs(b.angle) > eps;
    if (near1(a.xscale) && near1(a.yscale) && near1(b.xscale) && near1(b.yscale) && !rotated)
    {
        // Positions to the nearest integer, ties to even.
        const int32_t ax = TruncW(std::nearbyint(Lim(a.x))), ay = TruncW(std::nearbyint(Lim(a.y)));
        // Both positions are rounded by the same rule before they are compared: instances at 10.5
        // and 11.5 are placed at 10 and 12.
        const int32_t bx = TruncW(std::nearbyint(Lim(b.x))), by = TruncW(std::nearbyint(Lim(b.y)));
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                if (Solid(sa, ma, x - ax + sa->m_xOrigin, y - ay + sa->m_yOrigin) &&
                    Solid(sb, mb, x - bx + sb->m_xOrigin, y - by + sb->m_yOrigin))
                    return true;
        return false;
    }
    // A mirrored sprite extends to the left of its position, so its first column covers the pixel
    // before it. At x = 100 with scale -1 and origin 0, the shifted position is 99: world pixel 99
    // maps to column 0 and 98 to column 1.
    const float axp = a.xscale < 0 ? a.x - 1 : a.x, ayp = a.yscale < 0 ? a.y - 1 : a.y;
    const float bxp = b.xscale < 0 ? b.x - 1 : b.x, byp = b.yscale < 0 ? b.y - 1 : b.y;
    if (!rotated)
    {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                if (Solid(sa, ma, TruncW((float(x) - axp) / a.xscale + float(sa->m_xOrigin)),
                          TruncW((float(y) - ayp) / a.yscale + float(sa->m_yOrigin))) &&
                    Solid(sb, mb, TruncW((float(x) - bxp) / b.xscale + float(sb->m_xOrigin)),
                          TruncW((float(y) - byp) / b.yscale + float(sb->m_yOrigin))))
                    return true;
        return false;
    }
    const Rotation ra(a.angle), rb(b.angle);
    // Differs from RotatedSolid in that it refuses negative coordinates first and then truncates;
    // for values of 0 and above both pick the same pixel.
    auto solid = [](const CSprite* s, const uint8_t* m, const Rotation& r, float dx, float dy, float xs, float ys) {
        const float fx = (dy * r.sin + dx * r.cos) / xs + float(s->m_xOrigin);
        const float fy = (dy * r.cos - dx * r.sin) / ys + float(s->m_yOrigin);
        if (fx < 0 || fy < 0 || fx >= float(s->m_width) || fy >= float(s->m_height))
            return false;
        return Solid(s, m, int32_t(fx), int32_t(fy));
    };
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (solid(sa, ma, ra, float(x) - axp, float(y) - ayp, a.xscale, a.yscale) &&
                solid(sb, mb, rb, float(x) - bxp, float(y) - byp, b.xscale, b.yscale))
                return true;
    return false;
}

// Tests two instances at the centres of world pixels. A side without mask bits counts as solid
// within its bounding box, not its whole frame.
bool SpriteCollision_Instances(const SpriteCollider& a, const SpriteCollider& b)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    if (!a.sprite || !b.sprite || a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0)
        return false;
    const InstanceSide A(a), B(b);
    // Sampling starts at the centre of the first pixel touched and stops before the rounded-up
    // end. An overlap from 10.2 to 12.6 samples 10.5, 11.5 and 12.5.
    const float xs = FloorW(std::max(a.box.left, b.box.left)) + 0.5f;
    const float xe = CeilW(std::min(a.box.right, b.box.right));
    const float ys = FloorW(std::max(a.box.top, b.box.top)) + 0.5f;
    const float ye = CeilW(std::min(a.box.bottom, b.box.bottom));
    const bool plain = !A.rotated && !B.rotated;
    for (float y = ys; y < ye; y += 1.0f)
        for (float x = xs; x < xe; x += 1.0f)
        {
            if (plain)
            {
                // The world boxes already keep unrotated points inside the
                // boxes: only the mask sides need their full ranges.
                float fx, fy;
                A.Frame(x, y, fx, fy);
                if (!A.InX(fx))
                    continue;
                if (A.mask && (!A.InY(fy) || !Bit(A.mask, a.sprite->m_width, int32_t(fx), int32_t(fy))))
                    continue;
                B.Frame(x, y, fx, fy);
                if (!B.InX(fx))
                    continue;
                // Side A has accepted the point by now, so a side B without a mask settles the
                // test.
                if (!B.mask)
                    return true;
                if (B.InY(fy) && Bit(B.mask, b.sprite->m_width, int32_t(fx), int32_t(fy)))
                    return true;
                continue;
            }
            // The upright world box of a rotated sprite also holds points outside the sprite, so
            // both sides need their full range check here.
            if (A.Accepts(x, y) && B.Accepts(x, y))
                return true;
        }
    return false;
}

bool SpriteCollision_Ellipse(const CSprite* s, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                             float xscale, float yscale, float angle, const CollisionRect& e)
{
    if (!s)
        return false;
    const uint8_t* mask = MaskOf(s, frame);
    // Without mask bits the answer is true before the ellipse or the box is looked at, so the
    // caller must already have established that they overlap. This comes ahead of the frame count
    // and scale checks, which therefore apply to mask sprites only.
    if (!mask)
        return true;
    if (s->m_numFrames <= 0 || xscale == 0 || yscale == 0)
        return false;
    const int32_t x0 = TruncW(std::max(box.left, e.left)), x1 = TruncW(std::min(box.right, e.right));
    const int32_t y0 = TruncW(std::max(box.top, e.top)), y1 = TruncW(std::min(box.bottom, e.bottom));
    // An unscaled, unrotated sprite maps whole pixels to whole pixels, so the loop can use integer
    // offsets and skip the back-transform.
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const Rotation r(angle);
    for (int32_t py = y0; py <= y1; ++py)
        for (int32_t px = x0; px <= x1; ++px)
        {
            if (!InEllipse(float(px), float(py), e))
                continue;
            // Taking 0.5 off the position samples pixel centres, which makes mirroring work
            // without a special case. With x = 10, scale -1 and origin 0, pixel 9 has the offset
            // -0.5 and lands in column 0, while pixel 10 has 0.5 and floors to -1, outside.
            const bool hit = plain ? Solid(s, mask, px - x + s->m_xOrigin, py - y + s->m_yOrigin)
                                   : RotatedSolid(s, mask, r, float(px) - (float(x) - 0.5f),
                                                  float(py) - (float(y) - 0.5f), xscale, yscale);
            if (hit)
                return true;
        }
    return false;
}

// Looks for a set mask bit at the whole coordinates shared by the sprite's box and the rectangle,
// both ends included. As in the ellipse test, a sprite without mask bits gives true at once.
bool SpriteCollision_Rectangle(const CSprite* s, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                               float xscale, float yscale, float angle, const CollisionRect& rect)
{
    if (!s)
        return false;
    const uint8_t* mask = MaskOf(s, frame);
    if (!mask)
        return true;
    if (s->m_numFrames <= 0 || xscale == 0 || yscale == 0)
        return false;
    const int32_t x0 = TruncW(std::max(box.left, rect.left)), x1 = TruncW(std::min(box.right, rect.right));
    const int32_t y0 = TruncW(std::max(box.top, rect.top)), y1 = TruncW(std::min(box.bottom, rect.bottom));
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const Rotation r(angle);
    for (int32_t py = y0; py <= y1; ++py)
        for (int32_t px = x0; px <= x1; ++px)
        {
            const float dx = float(px) - (float(x) - 0.5f), dy = float(py) - (float(y) - 0.5f);
            const bool hit = plain ? Solid(s, mask, TruncW(dx + float(s->m_xOrigin)), TruncW(dy + float(s->m_yOrigin)))
                                   : RotatedSolid(s, mask, r, dx, dy, xscale, yscale);
            if (hit)
                return true;
        }
    return false;
}

// Follows the line along its longer axis and takes one sample per row or column, so neighbouring
// samples are never more than one pixel apart on the other axis. Sprites without mask bits give
// true at once.
bool SpriteCollision_Line(const CSprite* s, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                          float xscale, float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!s)
        return false;
    const uint8_t* mask = MaskOf(s, frame);
    if (!mask)
        return true;
    if (s->m_numFrames <= 0 || xscale == 0 || yscale == 0)
        return false;
    // An upright or level line is a rectangle one sample thick. Only the y values are sorted here,
    // so a level line has to be passed with x1 <= x2.
    if (x1 == x2 || y1 == y2)
        return SpriteCollision_Rectangle(
            s, frame, box, x, y, xscale, yscale, angle,
            {float(x1), float(std::min(y1, y2)), float(x2), float(std::max(y1, y2))});
    const Rotation r(angle);
    const float px = float(x) - 0.5f, py = float(y) - 0.5f;
    if (std::abs(x2 - x1) < std::abs(y2 - y1))
    {
        const int32_t lowY = std::min(y1, y2), highY = std::max(y1, y2);
        // The walk goes downward from the end with the smaller y. From (10, 20) to (4, 32) lowX is
        // 10 and step is -6 / 12 = -0.5, so row 24 is sampled at x = 8.
        const int32_t lowX = y1 < y2 ? x1 : x2;
        const float step = float(y1 < y2 ? x2 - x1 : x1 - x2) / float(highY - lowY);
        const int32_t from = TruncW(std::max(box.top, float(lowY))), to = TruncW(std::min(box.bottom, float(highY)));
        for (int32_t wy = from; wy <= to; ++wy)
        {
            const float wx = float(lowX) + float(wy - lowY) * step;
            if (RotatedSolid(s, mask, r, wx - px, float(wy) - py, xscale, yscale))
                return true;
        }
        return false;
    }
    // The divisor cannot be 0, since equal x values were handled above. The walk runs from x1 up
    // to x2, so the ends must be ordered by x.
    const float step = float(y2 - y1) / float(x2 - x1);
    const int32_t from = TruncW(std::max(box.left, float(x1))), to = TruncW(std::min(box.right, float(x2)));
    for (int32_t wx = from; wx <= to; ++wx)
    {
        const float wy = float(y1) + float(wx - x1) * step;
        if (RotatedSolid(s, mask, r, float(wx) - px, wy - py, xscale, yscale))
            return true;
    }
    return false;
}

// Tests a single pixel at its centre. Unlike the area tests it takes no world box, so a sprite
// without mask bits is still checked against its frame: the point has to fall inside the width and
// height.
bool SpriteCollision_Point(const CSprite* s, int32_t frame, int32_t x, int32_t y, float xscale, float yscale,
                           float angle, int32_t px, int32_t py)
{
    if (!s || s->m_numFrames <= 0 || xscale == 0 || yscale == 0)
        return false;
    float dx = float(px) - (float(x) - 0.5f), dy = float(py) - (float(y) - 0.5f);
    // For a negligible angle the rotation, with its sine and cosine, is skipped.
    if (std::fabs(angle) >= 0.0001f)
    {
        const Rotation r(angle);
        const float rx = dy * r.sin + dx * r.cos, ry = dy * r.cos - dx * r.sin;
        dx = rx;
        dy = ry;
    }
    const float fx = std::floor(dx / xscale + float(s->m_xOrigin));
    const float fy = std::floor(dy / yscale + float(s->m_yOrigin));
    if (fx < 0 || fy < 0 || fx >= float(s->m_width) || fy >= float(s->m_height))
        return false;
    const uint8_t* mask = MaskOf(s, frame);
    return !mask || Bit(mask, s->m_width, int32_t(fx), int32_t(fy));
}

// Tests an instance against one tile at pixel centres. Null bits mean a solid tile: the quad's
// bounding box, which already limits the loops, is then the tile's whole shape.
bool SpriteCollision_InstanceTile(const SpriteCollider& a, const TileQuad& quad, const TileMaskPoints& points,
                                  const uint8_t* bits, int32_t maskWidth)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    if (!a.sprite || a.xscale == 0 || a.yscale == 0)
        return false;
    const InstanceSide A(a);
    const TileMapping map(quad, points);
    const CollisionRect q = QuadBox(quad);
    const float xs = FloorW(std::max(a.box.left, q.left)) + 0.5f, xe = CeilW(std::min(a.box.right, q.right));
    const float ys = FloorW(std::max(a.box.top, q.top)) + 0.5f, ye = CeilW(std::min(a.box.bottom, q.bottom));
    for (float y = ys; y < ye; y += 1.0f)
        for (float x = xs; x < xe; x += 1.0f)
            if (A.Accepts(x, y) && (!bits || map.Hit(x, y, bits, maskWidth)))
                return true;
    return false;
}

// Tests a rectangle against one tile at pixel centres. The sprite argument is not used; the row
// width of the bits comes from maskWidth. For a solid tile the first centre in the overlap is
// enough.
bool SpriteCollision_TileRectangle(const CSprite*, const uint8_t* bits, int32_t maskWidth, const TileQuad& quad,
                                   const TileMaskPoints& points, const CollisionRect& rect)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    const TileMapping map(quad, points);
    const CollisionRect q = QuadBox(quad);
    const float xs = FloorW(std::max(rect.left, q.left)) + 0.5f, xe = CeilW(std::min(rect.right, q.right));
    const float ys = FloorW(std::max(rect.top, q.top)) + 0.5f, ye = CeilW(std::min(rect.bottom, q.bottom));
    for (float y = ys; y < ye; y += 1.0f)
        for (float x = xs; x < xe; x += 1.0f)
            if (!bits || map.Hit(x, y, bits, maskWidth))
                return true;
    return false;
}

// Samples whole coordinates, both ends included, instead of pixel centres. The ellipse is tested
// at the point itself, the mask half a unit further down.
bool SpriteCollision_TileEllipse(const CSprite* tileset, const uint8_t* bits, const TileQuad& quad,
                                 const TileMaskPoints& points, const CollisionRect& e)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    const TileMapping map(quad, points);
    const CollisionRect q = QuadBox(quad);
    // Without a tileset the width is 0, which makes Hit refuse points whenever bits are given;
    // with null bits only the tile's mask range counts.
    const int32_t width = tileset ? tileset->m_width : 0;
    const float xs = FloorW(std::max(e.left, q.left)), xe = CeilW(std::min(e.right, q.right));
    const float ys = FloorW(std::max(e.top, q.top)), ye = CeilW(std::min(e.bottom, q.bottom));
    for (float y = ys; y <= ye; y += 1.0f)
        for (float x = xs; x <= xe; x += 1.0f)
            if (InEllipse(x, y, e) && map.Hit(x, y + 0.5f, bits, width))
                return true;
    return false;
}

// Walks the line along its longer axis and looks up the mask at each step, limited to the part
// beside the tile's box. Points that stray outside on the other axis are refused by the range
// check in Hit.
bool SpriteCollision_TileLine(const CSprite* tileset, const uint8_t* bits, const TileQuad& quad,
                              const TileMaskPoints& points, float x1, float y1, float x2, float y2)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_PRECISE_COLLISION);
    const TileMapping map(quad, points);
    const CollisionRect q = QuadBox(quad);
    const int32_t width = tileset ? tileset->m_width : 0;
    // A line of no length is tested as a point, as the slope below would be 0 / 0.
    if (x1 == x2 && y1 == y2)
        return map.Hit(x1, y1, bits, width);
    if (std::fabs(x2 - x1) < std::fabs(y2 - y1))
    {
        // The loop only counts upward, so the end with the smaller y has to come first.
        if (y1 > y2)
        {
            std::swap(x1, x2);
            std::swap(y1, y2);
            x1 = std::trunc(x1);
            y1 = std::trunc(y1);
        }
        const float step = (x2 - x1) / (y2 - y1);
        for (float y = std::max(Lim(y1), FloorW(q.top)); y <= std::min(Lim(y2), Lim(q.bottom)); y += 1.0f)
            if (map.Hit(x1 + (y - y1) * step, y, bits, width))
                return true;
        return false;
    }
    const float step = (y2 - y1) / (x2 - x1);
    // The ends are not swapped on this path, so the line has to be passed with x1 <= x2.
    for (float x = std::max(Lim(x1), FloorW(q.left)); x <= std::min(Lim(x2), Lim(q.right)); x += 1.0f)
        if (map.Hit(x, y1 + (x - x1) * step, bits, width))
            return true;
    return false;
}

// Looks up one pixel given directly in mask coordinates. Null bits are answered first, so they
// count as solid even without a tileset or with coordinates outside it.
bool SpriteCollision_MaskBit(const CSprite* tileset, int32_t s, int32_t t, const uint8_t* bits)
{
    if (!bits)
        return true;
    if (!tileset || s < 0 || t < 0 || s >= tileset->m_width || t >= tileset->m_height)
        return false;
    return Bit(bits, tileset->m_width, s, t);
}

// The ellipse test for a tile without regard to mask bits: it is true when a whole coordinate in
// the overlap of the two boxes, both ends included, lies in the ellipse.
bool SpriteCollision_EllipseArea(const TileQuad& quad, const CollisionRect& e)
{
    const CollisionRect q = QuadBox(quad);
    const float xs = FloorW(std::max(e.left, q.left)), xe = CeilW(std::min(e.right, q.right));
    const float ys = FloorW(std::max(e.top, q.top)), ye = CeilW(std::min(e.bottom, q.bottom));
    for (float y = ys; y <= ye; y += 1.0f)
        for (float x = xs; x <= xe; x += 1.0f)
            if (InEllipse(x, y, e))
                return true;
    return false;
}

// The line test for a tile without regard to mask bits, walking the same way as
// SpriteCollision_TileLine but checking each point against the quad's bounding box.
bool SpriteCollision_LineArea(const TileQuad& quad, float x1, float y1, float x2, float y2)
{
    const CollisionRect q = QuadBox(quad);
    // The right and bottom edges are excluded, so a point on the border between two adjacent tiles
    // counts for only one.
    if (x1 == x2 && y1 == y2)
        return x1 >= q.left && x1 < q.right && y1 >= q.top && y1 < q.bottom;
    if (std::fabs(x2 - x1) < std::fabs(y2 - y1))
    {
        if (y1 > y2)
        {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const float step = (x2 - x1) / (y2 - y1);
        for (float y = std::max(Lim(y1), FloorW(q.top)); y <= std::min(Lim(y2), Lim(q.bottom)); y += 1.0f)
        {
            const float x = x1 + (y - y1) * step;
            // The y range is checked again because the loop is wider than the box: it may start at
            // the floored top and may reach the bottom edge itself. With a top of 10.4, a walk
            // starting at 10 has its first point refused.
            if (x >= q.left && x < q.right && y >= q.top && y < q.bottom)
                return true;
        }
        return false;
    }
    const float step = (y2 - y1) / (x2 - x1);
    // As in the tile mask version, this walk needs x1 <= x2.
    for (float x = std::max(Lim(x1), FloorW(q.left)); x <= std::min(Lim(x2), Lim(q.right)); x += 1.0f)
    {
        const float y = y1 + (x - x1) * step;
        if (y >= q.top && y < q.bottom && x >= q.left && x < q.right)
            return true;
    }
    return false;
}
