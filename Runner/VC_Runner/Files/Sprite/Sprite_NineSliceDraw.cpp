/*
 * Turns a sprite's nine-slice settings into textured triangles. Draw wraps the frame number and
 * picks one of two paths, which share BuildAxis for the cut lines, MapFrame for texture
 * coordinates and Placement for moving and rotating points. The direct path transforms a 4 by 4
 * grid of points and emits it at once. The tiled path keeps unplaced positions in the settings
 * object, so position, angle, colour and alpha can change between draws without a rebuild;
 * BuildCache has to fill that cache before DrawCache reads it.
 */
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Nine-slice drawing: corners keep their pixel size, edges follow the target
// along their length, the centre fills the rest. With every region stretched
// the 54 vertices go straight to the batch; any other tile mode builds the
// triangles once per size, frame and sprite into the object's cache.

namespace
{
// Where a frame's pixels lie: frame coordinates (u, v) map to texture
// coordinates through the page position, crop offset and sizes.
struct FrameMap
{
    DeviceTexture* texture = nullptr;
    float px = 0, py = 0, pw = 1, ph = 1; // page rectangle
    float cx0 = 0, cy0 = 0, cw = 1, ch = 1; // crop rectangle in frame pixels
    float invTW = 1, invTH = 1;
    // Pixels are counted from the crop edge, scaled to the page and then normalised. With px 100,
    // cx0 4, pw 16, cw 32 and a 256 wide texture, u = 10 gives (100 + 6 * 16 / 32) / 256 = 103 /
    // 256.
    float U(float u) const { return (px + (u - cx0) * pw / cw) * invTW; }
    float V(float v) const { return (py + (v - cy0) * ph / ch) * invTH; }
};

// On false, out is left untouched, so callers must stop there.
bool MapFrame(const CSprite* sprite, int32_t frame, FrameMap* out)
{
    TexturePageEntry* entry;
    int32_t id;
    if (!sprite->GetFrameTexture(frame, &entry, &id)) return false;
    FrameMap m;
    if (entry)
    {
        // The cast through 16 unsigned bits keeps an id with its top bit set from turning
        // negative.
        id = int32_t(uint16_t(entry->texture));
        m.px = entry->x;
        m.py = entry->y;
        m.pw = entry->width;
        m.ph = entry->height;
        m.cx0 = entry->xOffset;
        m.cy0 = entry->yOffset;
        // U and V divide by the crop size, so it is held at 1 or more.
        m.cw = std::max<float>(entry->cropWidth, 1);
        m.ch = std::max<float>(entry->cropHeight, 1);
    }
    else
    {
        // Without a page entry the sprite fills the texture from its corner: page and crop sizes
        // are equal, which makes the scale 1.
        m.pw = m.cw = float(std::max(sprite->m_width, 1));
        m.ph = m.ch = float(std::max(sprite->m_height, 1));
    }
    const TexturePage* page = Texture_Get(id, false, false, false, true);
    if (!page || !page->texture) return false;
    m.texture = page->texture;
    m.invTW = page->invTextureWidth;
    m.invTH = page->invTextureHeight;
    *out = m;
    return true;
}

// The four source lines and four target lines of one axis, and the scaled
// origin, as both paths build them.
struct Axis
{
    // BuildAxis leaves dst unsigned, and its users apply sign later; origin already carries it.
    float sign = 1;
    float src[4] = {};
    float dst[4] = {};
    float centreScale = 0;
    float origin = 0;
};

Axis BuildAxis(float size, int32_t frameSize, int32_t lo, int32_t hi, int32_t origin, bool ignoreOrigin)
{
    Axis a;
    if (size < 0)
    {
        a.sign = -1;
        size = -size;
    }
    const float F = float(frameSize), L = float(lo), R = float(hi);
    const float srcCentre = F - L - R;
    // Borders that cover the frame leave no centre to scale: drawn at 0.
    float c = srcCentre > 0 ? (size - L - R) / srcCentre : 0.0f;
    float l = L, r = R;
    if (L > size)
    {
        // The target is narrower than the first border: size 10 with a border of 16 shows the
        // first 10 source pixels and drops the centre and the far border.
        l = size;
        r = 0;
        c = 0;
    }
    else if (L + R > size)
    {
        // The first border stays whole and the far one loses its outer end: size 24 with borders
        // of 16 leaves r = 8, taken from source pixels 48 to 56 of a 64 pixel frame.
        r = size - L;
        c = 0;
    }
    a.centreScale = c;
    a.src[0] = 0;
    a.src[1] = l;
    a.src[2] = l + srcCentre;
    a.src[3] = a.src[2] + r;
    a.dst[0] = 0;
    a.dst[1] = l;
    a.dst[2] = l + srcCentre * c;
    a.dst[3] = a.dst[2] + r;
    // The zero test guards the division by F. The sign matches the origin to positions that are
    // negated on a mirrored axis.
    a.origin = ignoreOrigin || frameSize == 0 ? 0.0f : (size / F) * float(origin) * a.sign;
    return a;
}

inline uint32_t QuadColour(uint32_t colour, float alpha)
{
    // The conversion truncates, so alpha 0.5 gives 127. Results outside 0 to 255 are clamped, and
    // the top byte of the incoming colour is replaced.
    const int32_t a = int32_t(alpha * 255.0f);
    return (colour & 0xFFFFFFu) | uint32_t(a < 0 ? 0 : a > 255 ? 255 : a) << 24;
}

struct Placement
{
    float x, y, ox, oy, c = 1, s = 0;
    bool rotate = false;
    // The origin is subtracted before rotating and the position added afterwards, so the shape
    // turns about its origin, which lands on x, y.
    void Apply(float px, float py, float* outX, float* outY) const
    {
        if (!rotate)
        {
            *outX = px + x - ox;
            *outY = py + y - oy;
            return;
        }
        const float dx = px - ox, dy = py - oy;
        *outX = dx * c + dy * s + x;
        *outY = -dx * s + dy * c + y;
    }
};

Placement MakePlacement(float x, float y, float ox, float oy, float angle)
{
    Placement p{x, y, ox, oy};
    if (angle != 0)
    {
        float m[16];
        Matrix_BuildRotationZ(m, angle);
        p.c = m[0];
        p.s = m[4];
        p.rotate = true;
    }
    return p;
}
} // namespace

void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int32_t frame, CSprite* sprite, bool ignoreOrigin)
{
    if (!sprite || sprite->m_spriteType != SPRITE_BITMAP || sprite->m_numFrames <= 0) return;
    const int32_t n = sprite->m_numFrames;
    // The remainder keeps the sign of the frame: with 4 frames, -1 stays -1 and becomes 3 after
    // the addition, while 5 becomes 1.
    frame %= n;
    if (frame < 0) frame += n;
    bool tiled = false;
    for (int32_t mode : m_tileMode) tiled |= mode != 0;
    if (tiled)
    {
        // The frame is compared after wrapping, so equivalent frame numbers share a cache. Width
        // and height are compared with their signs, since mirroring changes the stored positions
        // and vertex order.
        if (m_dirty || m_cacheWidth != width || m_cacheHeight != height || m_cacheFrame != frame ||
            m_cacheSpriteIndex != sprite->m_index)
            BuildCache(width, height, frame, sprite);
        DrawCache(x, y, angle, colour, alpha, sprite, ignoreOrigin);
        return;
    }
    FrameMap map;
    if (!MapFrame(sprite, frame, &map)) return;
    Axis ax = BuildAxis(width, sprite->m_width, m_left, m_right, sprite->m_xOrigin, ignoreOrigin);
    Axis ay = BuildAxis(height, sprite->m_height, m_top, m_bottom, sprite->m_yOrigin, ignoreOrigin);
    // Source lines stay inside the crop rectangle; frame pixels outside it
    // are empty.
    auto clampToCrop = [](Axis& a, float c0, float size, int32_t frameSize) {
        for (float& v : a.src)
        {
            if (c0 > 0 && v < c0) v = c0;
            if (c0 + size < float(frameSize) && v > c0 + size) v = c0 + size;
        }
        // Target lines are worked out again from the clamped source lines, so the trimmed margin
        // stays as an undrawn gap. At scale 5.25 the example above ends at 16 + 168 + 6 = 190
        // instead of 200.
        a.dst[0] = a.src[0] * a.sign;
        a.dst[1] = a.src[1] * a.sign;
        a.dst[2] = (a.src[1] + (a.src[2] - a.src[1]) * a.centreScale) * a.sign;
        a.dst[3] = (a.src[1] + (a.src[2] - a.src[1]) * a.centreScale + (a.src[3] - a.src[2])) * a.sign;
    };
    clampToCrop(ax, map.cx0, map.cw, sprite->m_width);
    clampToCrop(ay, map.cy0, map.ch, sprite->m_height);

    const Placement place = MakePlacement(x, y, ax.origin, ay.origin, angle);
    float gx[4][4], gy[4][4];
    // The 16 grid points are placed once here and shared by neighbouring cells, so adjoining edges
    // get identical coordinates.
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) place.Apply(ax.dst[c], ay.dst[r], &gx[r][c], &gy[r][c]);
    float u[4], v[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        u[i] = map.U(ax.src[i]);
        v[i] = map.V(ay.src[i]);
    }
    // 54 is nine cells of two triangles with three vertices.
    auto* out = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, map.texture, 24, 54));
    if (!out) return;
    const uint32_t col = QuadColour(colour, alpha);
    const float z = Win32_GetCurrentDepth();
    // Mirroring both axes amounts to a half turn and keeps the facing, so the order is reversed
    // just when one axis is mirrored.
    const bool flip = (ax.sign < 0) != (ay.sign < 0);
    auto put = [&](int32_t r, int32_t c) { *out++ = {u[c], v[r], col, gx[r][c], gy[r][c], z}; };
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
        {
            // Corners TL, TR, BR, BL; one mirrored axis reverses each triangle
            // so that it keeps its facing.
            const int32_t corner[4][2] = {{r, c}, {r, c + 1}, {r + 1, c + 1}, {r + 1, c}};
            const int32_t order[6] = {0, 1, 2, 2, 3, 0};
            const int32_t reversed[6] = {2, 1, 0, 0, 3, 2};
            const int32_t* o = flip ? reversed : order;
            for (int32_t k = 0; k < 6; ++k) put(corner[o[k]][0], corner[o[k]][1]);
        }
}

namespace
{
// Count and capacity are in vertices, and both arrays hold two floats per vertex, so they must
// grow together. Capacity doubles from 1; 54 vertices end with room for 64.
void Append(CNineSliceData* d, float x, float y, float u, float v)
{
    if (d->m_cacheCount >= d->m_cacheCapacity)
    {
        const int32_t capacity = d->m_cacheCapacity ? d->m_cacheCapacity * 2 : 1;
        auto* positions = new float[size_t(capacity) * 2];
        auto* coords = new float[size_t(capacity) * 2];
        if (d->m_cacheCount)
        {
            std::memcpy(positions, d->m_pCachePositions, sizeof(float) * 2 * size_t(d->m_cacheCount));
            std::memcpy(coords, d->m_pCacheTexCoords, sizeof(float) * 2 * size_t(d->m_cacheCount));
        }
        delete[] d->m_pCachePositions;
        delete[] d->m_pCacheTexCoords;
        d->m_pCachePositions = positions;
        d->m_pCacheTexCoords = coords;
        d->m_cacheCapacity = capacity;
    }
    const size_t i = size_t(d->m_cacheCount++) * 2;
    d->m_pCachePositions[i] = x;
    d->m_pCachePositions[i + 1] = y;
    d->m_pCacheTexCoords[i] = u;
    d->m_pCacheTexCoords[i + 1] = v;
}

// One quad: target rectangle (unsigned), texture rectangle (u0, v0)-(u1, v1).
void AppendQuad(CNineSliceData* d, float sx, float sy, float x0, float y0, float x1, float y1, float u0, float v0,
                float u1, float v1)
{
    // The signs are applied here, so BuildCache can compare and cut in positive coordinates even
    // for a mirrored target.
    const float px[4] = {x0 * sx, x1 * sx, x1 * sx, x0 * sx}, py[4] = {y0 * sy, y0 * sy, y1 * sy, y1 * sy};
    const float pu[4] = {u0, u1, u1, u0}, pv[4] = {v0, v0, v1, v1};
    static const int32_t order[6] = {0, 1, 2, 2, 3, 0};
    static const int32_t reversed[6] = {2, 1, 0, 0, 3, 2};
    const int32_t* o = (sx < 0) != (sy < 0) ? reversed : order;
    for (int32_t k = 0; k < 6; ++k) Append(d, px[o[k]], py[o[k]], pu[o[k]], pv[o[k]]);
}

// The visible part [a0, a1] of a tile's source range [s0, s1] inside the
// crop range [c0, c0 + size], as offsets from s0; false when none.
bool VisibleRange(float s0, float s1, float c0, float size, float* a0, float* a1)
{
    *a0 = std::max(s0, c0) - s0;
    *a1 = std::min(s1, c0 + size) - s0;
    // For a crop from 4 to 54, source range 0 to 16 gives offsets 4 and 16; range 54 to 64 gives 0
    // and 0, which counts as empty.
    return *a1 > *a0;
}
} // namespace

void CNineSliceData::BuildCache(float width, float height, int32_t frame, CSprite* sprite)
{
    m_cacheWidth = width;
    m_cacheHeight = height;
    m_cacheFrame = frame;
    m_cacheSpriteIndex = sprite->m_index;
    m_dirty = 0;
    // Resetting the count keeps the buffers, so a rebuild reuses their capacity.
    m_cacheCount = 0;
    // The origin is computed even if the current draw ignores it, because ignoreOrigin is not part
    // of the cache key; DrawCache decides on each call.
    Axis ax = BuildAxis(width, sprite->m_width, m_left, m_right, sprite->m_xOrigin, false);
    Axis ay = BuildAxis(height, sprite->m_height, m_top, m_bottom, sprite->m_yOrigin, false);
    m_cacheOriginX = ax.origin;
    m_cacheOriginY = ay.origin;
    FrameMap map;
    if (!MapFrame(sprite, frame, &map)) return;
    // Modes by cell, row by row: corners stretch; edges and centre follow
    // the settings (left, top, right, bottom, centre).
    const int32_t modes[3][3] = {{0, m_tileMode[1], 0}, {m_tileMode[0], m_tileMode[4], m_tileMode[2]},
                                 {0, m_tileMode[3], 0}};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
        {
            const int32_t mode = modes[r][c];
            const float sL = ax.src[c], sR = ax.src[c + 1], sT = ay.src[r], sB = ay.src[r + 1];
            const float sw = sR - sL, sh = sB - sT;
            // Mode 4 leaves the cell empty. The size tests also drop a centre whose width or
            // height is negative because the borders overlap, and they protect the divisions by sw
            // and sh below.
            if (mode == 4 || !(sw > 0) || !(sh > 0)) continue;
            if (map.cx0 > sR || sL - map.cx0 > map.cw || map.cy0 > sB || sT - map.cy0 > map.ch) continue;
            const float tL = ax.dst[c], tR = ax.dst[c + 1], tT = ay.dst[r], tB = ay.dst[r + 1];
            float a0, a1, b0, b1;
            if (!VisibleRange(sL, sR, map.cx0, map.cw, &a0, &a1) || !VisibleRange(sT, sB, map.cy0, map.ch, &b0, &b1))
                continue;
            if (mode == 0)
            {
                const float tw = tR - tL, th = tB - tT;
                // The visible part keeps its share of the stretched cell: 8 pixels trimmed from a
                // 32 pixel source become a gap of 42 in a 168 pixel target.
                const float x0 = tL + a0 / sw * tw, x1 = tL + a1 / sw * tw;
                const float y0 = tT + b0 / sh * th, y1 = tT + b1 / sh * th;
                if (!(x1 > x0) || !(y1 > y0)) continue;
                AppendQuad(this, ax.sign, ay.sign, x0, y0, x1, y1, map.U(sL + a0), map.V(sT + b0), map.U(sL + a1),
                           map.V(sT + b1));
                continue;
            }
            const float tw = tR - tL, th = tB - tT;
            if (!(tw > 0) || !(th > 0)) continue;
            // Tiles keep their source size: 168 / 32 = 5.25 gives 6 columns, the last cut to 8
            // pixels. Mode 3 places a single tile at the start of the cell.
            const int32_t cols = mode == 3 ? 1 : int32_t(std::ceil(tw / sw));
            const int32_t rows = mode == 3 ? 1 : int32_t(std::ceil(th / sh));
            for (int32_t j = 0; j < rows; ++j)
                for (int32_t i = 0; i < cols; ++i)
                {
                    // In mode 2 odd columns and rows are mirrored, so neighbouring tiles meet on
                    // the same source edge.
                    const bool mx = mode == 2 && (i & 1), my = mode == 2 && (j & 1);
                    // The piece of the tile that holds pixels, mirrored with the tile.
                    float p0 = mx ? sw - a1 : a0, p1 = mx ? sw - a0 : a1;
                    // Mirroring moves the trimmed margin to the other side: with sh 32, offsets 8
                    // to 32 become 0 to 24.
                    float q0 = my ? sh - b1 : b0, q1 = my ? sh - b0 : b1;
                    // A mirrored tile swaps its texture ends, leaving u0 greater than u1; the
                    // cutting below works with either direction.
                    float u0 = map.U(sL + (mx ? a1 : a0)), u1 = map.U(sL + (mx ? a0 : a1));
                    float v0 = map.V(sT + (my ? b1 : b0)), v1 = map.V(sT + (my ? b0 : b1));
                    float x0 = tL + float(i) * sw + p0, x1 = tL + float(i) * sw + p1;
                    float y0 = tT + float(j) * sh + q0, y1 = tT + float(j) * sh + q1;
                    if (x0 >= tR || y0 >= tB) continue;
                    if (x1 > tR)
                    {
                        // The texture end must be cut before x1 changes, as the ratio uses the
                        // full piece. A piece from 176 to 208 with tR at 184 keeps 8 / 32 of its
                        // texture span.
                        u1 = u0 + (u1 - u0) * (tR - x0) / (x1 - x0);
                        x1 = tR;
                    }
                    if (y1 > tB)
                    {
                        v1 = v0 + (v1 - v0) * (tB - y0) / (y1 - y0);
                        y1 = tB;
                    }
                    AppendQuad(this, ax.sign, ay.sign, x0, y0, x1, y1, u0, v0, u1, v1);
                }
        }
}

void CNineSliceData::DrawCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite,
                               bool ignoreOrigin)
{
    if (m_cacheCount <= 0) return;
    FrameMap map;
    // The frame is mapped again to get its texture for the batch; texture coordinates come from
    // the cache.
    if (!MapFrame(sprite, m_cacheFrame, &map)) return;
    const uint32_t col = QuadColour(colour, alpha);
    const float z = Win32_GetCurrentDepth();
    const Placement place =
        MakePlacement(x, y, ignoreOrigin ? 0.0f : m_cacheOriginX, ignoreOrigin ? 0.0f : m_cacheOriginY, angle);
    // Batches are limited to whole triangles so that none is split between two allocations: a
    // limit of 1000 vertices gives 333 triangles, or 999 vertices.
    const int32_t maxTriangles = Vertex_GetMaxBatchVerts() / 3;
    for (int32_t first = 0; first < m_cacheCount;)
    {
        const int32_t count = std::min(m_cacheCount - first, maxTriangles * 3);
        auto* out = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, map.texture, 24, count));
        // A failed allocation ends the draw, but batches already filled stay queued.
        if (!out) return;
        for (int32_t k = 0; k < count; ++k)
        {
            const size_t i = size_t(first + k) * 2;
            float px, py;
            place.Apply(m_pCachePositions[i], m_pCachePositions[i + 1], &px, &py);
            out[k] = {m_pCacheTexCoords[i], m_pCacheTexCoords[i + 1], col, px, py, z};
        }
        first += count;
    }
}
