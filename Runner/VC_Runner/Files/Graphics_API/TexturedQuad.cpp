// Textured quads through the vertex batch: the shared corner and colour
// rules, the crop rule for parts of page entries and the two tilings.
#include "Files/Graphics_API/TexturedQuad.h"

#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Runner/Header.h"

#include <algorithm>
#include <cmath>

namespace
{
// Alpha byte: truncated then clamped (texture-id primitives).
uint32_t AlphaTruncated(uint32_t colour, float alpha)
{
    // An alpha of 0.5 gives 127.5 and is cut to 127, where AlphaRounded gives 128, so the two
    // helpers are not interchangeable. An alpha above 1 ends at 255 and a negative one at 0.
    const int32_t a = std::clamp(int32_t(alpha * 255.0f), 0, 255);
    // The top byte of the incoming colour is discarded, so callers may pass a colour with anything
    // there.
    return (colour & 0xFFFFFF) | uint32_t(a) << 24;
}

// Alpha byte: clamped then rounded, halves to even.
uint32_t AlphaRounded(uint32_t colour, float alpha)
{
    // Clamping first keeps the value within 0 to 255 before it becomes an integer. In the default
    // rounding mode 127.5 goes to 128 and 126.5 to 126.
    const float a = std::nearbyint(std::clamp(alpha * 255.0f, 0.0f, 255.0f));
    return (colour & 0xFFFFFF) | uint32_t(a) << 24;
}

// A slot that holds its own texture outside a dynamic group is ready:
// preparing it would answer true without doing anything, so the hot path
// skips the call.
[[gnu::always_inline]] inline bool KnownReady(const TexturePage* p)
{
    if (!p->texture || p->borrowed) return false;
    // A negative group index means the slot belongs to no group, so there is nothing to load on
    // demand.
    if (p->groupIndex < 0) return true;
    const TextureGroup* g = TextureGroup_Get(p->groupIndex);
    // Only groups of type 1 need the full prepare call; an index that finds no group counts as
    // ready too.
    return !g || g->type != 1;
}

// The texture of an id-addressed primitive: ready, or nothing is drawn.
[[gnu::always_inline]] inline TexturePage* ReadySlot(int32_t id)
{
    TexturePage* p = Texture_GetSlot(id);
    if (!p) return nullptr;
    if (KnownReady(p)) return p;
    // The slot pointer is handed out only when preparing succeeds, so callers can use its texture
    // and inverse sizes after a single null test.
    return Texture_Prepare(id, false, false, false, true) ? p : nullptr;
}

// The texture of an entry-addressed primitive: may be the fallback's.
TexturePage* EntrySlot(const TexturePageEntry* entry)
{
    if (!entry) return nullptr;
    // The id is taken as an unsigned 16-bit number, so a stored -1 looks up slot 65535 instead of
    // a negative index.
    const int32_t id = int32_t(uint16_t(entry->texture));
    if (TexturePage* p = Texture_GetSlot(id); p && KnownReady(p)) return p;
    // The slot returned here need not be the one numbered id, so texture coordinates must use the
    // inverse sizes of the returned slot.
    return Texture_Get(id, false, false, false, true);
}

// The two triangles of a quad, kept inline in the primitives: the quad is
// the hot path of every sprite, glyph and tile.
[[gnu::always_inline]] inline void WriteQuad(DeviceTexture* texture, float x1, float y1, float x2, float y2, float x3,
                                             float y3, float x4, float y4, float ul, float vt, float ur, float vb,
                                             uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4)
{
    // A triangle list shares no corners between triangles, so a quad needs six vertices, and all
    // six must be written below.
    auto* v = static_cast<TexturedVertex*>(Vertex_AllocVertsInline(kPrimTriangleList, texture, 24, 6));
    // All corners share the current depth, so the quad is flat in z.
    const float z = Win32_GetCurrentDepth();
    // Every vertex is written from registers: copying a vertex just written
    // would read it back before its stores complete and stall.
    v[0] = {ul, vt, c1, x1, y1, z};
    v[1] = {ur, vt, c2, x2, y2, z};
    v[2] = {ur, vb, c3, x3, y3, z};
    // The second triangle starts again at corner 3 and closes at corner 1, so the split runs along
    // the diagonal from corner 1 to corner 3. Corners are expected in the order top left, top
    // right, bottom right, bottom left.
    v[3] = {ur, vb, c3, x3, y3, z};
    v[4] = {ul, vb, c4, x4, y4, z};
    v[5] = {ul, vt, c1, x1, y1, z};
}

// A rectangle (l, t)..(r, b) in its own frame, turned by angle (when at or
// above the threshold) about (x, y), emitted with one colour per corner.
[[gnu::always_inline]] inline void EmitTurned(DeviceTexture* texture, float x, float y, float l, float t, float r, float b, float angle,
                float threshold, float ul, float vt, float ur, float vb, const uint32_t c[4])
{
    // Below the threshold the turn is ignored, which saves the sine and cosine and leaves the
    // edges exactly parallel to the axes.
    if (std::fabs(angle) < threshold)
    {
        WriteQuad(texture, x + l, y + t, x + r, y + t, x + r, y + b, x + l, y + b, ul, vt, ur, vb, c[0], c[1],
                         c[2], c[3]);
        return;
    }
    // The angle is in radians. With y growing downwards a positive angle turns anticlockwise: at a
    // quarter turn the offset (10, 0) lands at (x, y - 10) and (0, 10) at (x + 10, y).
    const float s = std::sin(angle), co = std::cos(angle);
    auto px = [&](float dx, float dy) { return x + dx * co + dy * s; };
    auto py = [&](float dx, float dy) { return y - dx * s + dy * co; };
    WriteQuad(texture, px(l, t), py(l, t), px(r, t), py(r, t), px(r, b), py(r, b), px(l, b), py(l, b), ul, vt,
                     ur, vb, c[0], c[1], c[2], c[3]);
}

// The crop rule of the part-of-entry primitives.
bool DrawEntryCropped(TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                      float xscale, float yscale, float angle, float threshold, const uint32_t c[4])
{
    TexturePage* slot = EntrySlot(entry);
    // False means there was no texture; a part that is cropped away completely still answers true
    // further down.
    if (!slot) return false;
    // These start values stand for no turn, so the position arithmetic below serves both cases.
    float s = 0.0f, co = 1.0f;
    if (std::fabs(angle) >= threshold)
    {
        s = std::sin(angle);
        co = std::cos(angle);
    }
    float px = x, py = y, w = width, h = height, lx, ly;
    const float xoff = float(entry->xOffset), yoff = float(entry->yOffset);
    // The part is given in coordinates of the untrimmed frame, while the page holds only the
    // trimmed rectangle, which begins at the entry's offset. A part starting left of it loses the
    // empty strip.
    if (xoff > left)
    {
        // With an offset of 4, left 0, width 10 and xscale 2, d is 4: the width drops to 6 and the
        // start moves 8 units along the turned x axis, so the remaining pixels stay where the full
        // frame would put them.
        const float d = xoff - left;
        lx = 0;
        w -= d;
        px += d * xscale * co;
        py -= d * xscale * s;
    }
    else
        lx = left - xoff;
    if (yoff > top)
    {
        const float d = yoff - top;
        ly = 0;
        h -= d;
        // The downward axis of the turned rectangle is (s, co), so cutting the top moves the start
        // in both x and y once an angle is set.
        px += d * yscale * s;
        py += d * yscale * co;
    }
    else
        ly = top - yoff;
    const float cw = float(entry->cropWidth), ch = float(entry->cropHeight);
    // Cutting the far side only shortens the part; its start stays put. With a crop width of 16,
    // lx 10 and width 10, 6 remain.
    if (lx + w > cw) w = cw - lx;
    if (ly + h > ch) h = ch - ly;
    // A part lying wholly in the trimmed border counts as drawn, with no vertices allocated. An
    // entry with a zero crop size also ends here.
    if (w <= 0 || h <= 0) return true;
    // The image may be stored on the page at another size than its crop size. A crop width of 64
    // stored in 32 texels gives 0.5, so lx 10 moves the source by 5 texels.
    const float rx = cw > 0 ? float(entry->width) / cw : 0.0f;
    const float ry = ch > 0 ? float(entry->height) / ch : 0.0f;
    const float su = float(entry->x) + lx * rx, sv = float(entry->y) + ly * ry;
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    // This is corner 2; adding (hx, hy), the turned height, to corners 2 and 1 gives corners 3 and
    // 4. Negative scales mirror the quad about its first corner.
    const float x2 = px + w * xscale * co, y2 = py - w * xscale * s;
    const float hx = h * yscale * s, hy = h * yscale * co;
    WriteQuad(slot->texture, px, py, x2, y2, x2 + hx, y2 + hy, px + hx, py + hy, su * iw, sv * ih,
                     (su + w * rx) * iw, (sv + h * ry) * ih, c[0], c[1], c[2], c[3]);
    return true;
}

// The start of the first tile column (or row) that reaches the region.
float TileStart(float i, int32_t step, float regionStart)
{
    // The step must be above zero, which Texture_DrawTiled checks before calling.
    const float m = std::fmod(i, float(step)); // the sign of i
    // This brings the start into the range above -step up to 0, and the loop then walks towards
    // the region. With i 70, step 32 and a region start of 100, m is 6, c starts at -26 and stops
    // at 70, whose tile reaches to 102.
    float c = m > 0 ? m - float(step) : m;
    while (regionStart > c + float(step)) c += float(step);
    return c;
}
} // namespace

// Takes the texture and the four colours as they are, alpha included; no slot is looked up or
// prepared, so the texture must already be usable.
void Texture_EmitQuad(DeviceTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, float ul, float vt, float ur, float vb, uint32_t c1, uint32_t c2, uint32_t c3,
                      uint32_t c4)
{
    WriteQuad(texture, x1, y1, x2, y2, x3, y3, x4, y4, ul, vt, ur, vb, c1, c2, c3, c4);
}

bool Texture_Draw(int32_t id, float x, float y)
{
    TexturePage* slot = ReadySlot(id);
    if (!slot) return false;
    // The plain draw has no colour or alpha parameter: it uses white and the current global alpha.
    const uint32_t c = AlphaTruncated(0xFFFFFF, Draw_GetAlpha());
    const float w = float(slot->width), h = float(slot->height);
    // The used size may be smaller than the texture, so the far coordinate can be below 1: a width
    // of 100 in a texture 128 wide gives 0.78125.
    WriteQuad(slot->texture, x, y, x + w, y, x + w, y + h, x, y + h, 0, 0, w * slot->invTextureWidth,
                     h * slot->invTextureHeight, c, c, c, c);
    return true;
}

bool Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha)
{
    TexturePage* slot = ReadySlot(id);
    if (!slot) return false;
    if (slot->width == 0 || slot->height == 0)
    {
        slot->width = slot->height = slot->textureWidth = slot->textureHeight = 8;
        slot->invTextureWidth = slot->invTextureHeight = 0.125f;
    }
    const uint32_t c = AlphaTruncated(colour, alpha);
    const uint32_t cs[4] = {c, c, c, c};
    const float w = float(slot->width), h = float(slot->height);
    // The corner is measured from (x, y) and scaled with the image, so the origin stays on (x, y)
    // and is the pivot of the turn. An origin of 16 at xscale 2 puts the left edge at -32.
    const float l = -xorigin * xscale, t = -yorigin * yscale;
    EmitTurned(slot->texture, x, y, l, t, l + w * xscale, t + h * yscale, angle, 0.001f, 0, 0,
               w * slot->invTextureWidth, h * slot->invTextureHeight, cs);
    return true;
}

bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, float angle, uint32_t colour, float alpha)
{
    TexturePage* slot = ReadySlot(id);
    if (!slot) return false;
    const uint32_t c = AlphaTruncated(colour, alpha);
    const uint32_t cs[4] = {c, c, c, c};
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    // There is no origin here: the part's top left corner sits at (x, y) and is the pivot. The
    // source rectangle is not clipped to the slot.
    EmitTurned(slot->texture, x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f, left * iw, top * ih,
               (left + width) * iw, (top + height) * ih, cs);
    return true;
}

bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4, float alpha)
{
    TexturePage* slot = ReadySlot(id);
    if (!slot) return false;
    const uint32_t cs[4] = {AlphaTruncated(c1, alpha), AlphaTruncated(c2, alpha), AlphaTruncated(c3, alpha),
                            AlphaTruncated(c4, alpha)};
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    // The finer threshold matters for tiny angles: 0.0005 turns this quad but is ignored by
    // Texture_DrawPart.
    EmitTurned(slot->texture, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f, left * iw, top * ih,
               (left + width) * iw, (top + height) * ih, cs);
    return true;
}

bool Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                       bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                       float regionHeight, uint32_t colour, float alpha)
{
    TexturePage* slot = ReadySlot(id);
    if (!slot) return false;
    const float w = float(slot->width), h = float(slot->height);
    // Tiles advance by whole units but are drawn at their full size: a width of 10 at scale 1.25
    // steps by 12 and draws 12.5, so neighbours overlap slightly instead of leaving a gap.
    const int32_t tw = int32_t(w * xscale), th = int32_t(h * yscale);
    // Negative scales and tiles smaller than one unit are refused. This also guarantees that the
    // loops below and in TileStart advance.
    if (tw < 1 || th < 1) return false;
    const float sw = w * xscale, sh = h * yscale;
    const uint32_t c = AlphaRounded(colour, alpha);
    const float ox = -xscale * xorigin, oy = -yscale * yorigin;
    // The tiling position is rounded to whole units, while the origin offset added per tile keeps
    // its fraction.
    const float ix = std::nearbyint(x), iy = std::nearbyint(y);
    const float ur = w * slot->invTextureWidth, vb = h * slot->invTextureHeight;
    const float z = Win32_GetCurrentDepth();
    float cx = htiled ? TileStart(ix, tw, regionLeft) : ix;
    // Nothing of the region is reached, which still counts as success.
    if (regionLeft + regionWidth <= cx) return true;
    for (;;)
    {
        // Each column restarts from the same first row.
        float cy = vtiled ? TileStart(iy, th, regionTop) : iy;
        while (regionTop + regionHeight > cy)
        {
            // Each tile is its own fan of four vertices, written in corner order around the quad.
            auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleFan, slot->texture, 24, 4));
            const float l = cx + ox, t = cy + oy;
            v[0] = {0, 0, c, l, t, z};
            v[1] = {ur, 0, c, l + sw, t, z};
            v[2] = {ur, vb, c, l + sw, t + sh, z};
            v[3] = {0, vb, c, l, t + sh, z};
            if (!vtiled) break;
            cy += float(th);
        }
        cx += float(tw);
        // Testing after the advance means an axis that is not tiled gets exactly one column.
        if (!htiled || !(regionLeft + regionWidth > cx)) break;
    }
    return true;
}

bool Texture_DrawEntry(TexturePageEntry* entry, float x, float y)
{
    TexturePage* slot = EntrySlot(entry);
    if (!slot) return false;
    // The correction is stored in the entry, so an empty crop size stays 1 for later draws too.
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    uint32_t c[4];
    Draw_QuadColours(0xFFFFFF, Draw_GetAlpha(), c);
    // The offset puts the trimmed rectangle back where it stood in the full frame.
    const float l = x + float(entry->xOffset), t = y + float(entry->yOffset);
    const float r = l + float(entry->cropWidth), b = t + float(entry->cropHeight);
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    // Screen size comes from the crop size but the source from the stored size, so an image stored
    // at reduced size is stretched back.
    WriteQuad(slot->texture, l, t, r, t, r, b, l, b, float(entry->x) * iw, float(entry->y) * ih,
                     float(entry->x + entry->width) * iw, float(entry->y + entry->height) * ih, c[0], c[1], c[2],
                     c[3]);
    return true;
}

bool Texture_DrawEntryExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha)
{
    TexturePage* slot = EntrySlot(entry);
    if (!slot) return false;
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    uint32_t c[4];
    Draw_QuadColours(colour, alpha, c);
    // The origin refers to the untrimmed frame, so the offset is subtracted from it before
    // scaling: offset 4, origin 16 and xscale 2 give a left edge of -24.
    const float l = (float(entry->xOffset) - xorigin) * xscale, t = (float(entry->yOffset) - yorigin) * yscale;
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    EmitTurned(slot->texture, x, y, l, t, l + float(entry->cropWidth) * xscale, t + float(entry->cropHeight) * yscale,
               angle, 0.001f, float(entry->x) * iw, float(entry->y) * ih, float(entry->x + entry->width) * iw,
               float(entry->y + entry->height) * ih, c);
    return true;
}

bool Texture_DrawEntryPart(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    uint32_t c[4];
    Draw_QuadColours(colour, alpha, c);
    // The result is false only when no texture could be had.
    return DrawEntryCropped(entry, left, top, width, height, x, y, xscale, yscale, angle, 0.001f, c);
}

bool Texture_DrawEntryGeneral(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                              float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                              uint32_t c3, uint32_t c4, float alpha)
{
    uint32_t c[4] = {AlphaRounded(c1, alpha), AlphaRounded(c2, alpha), AlphaRounded(c3, alpha),
                     AlphaRounded(c4, alpha)};
    if (Draw_CornerIdsEnabled())
    {
        // Bits 0 and 16 of each colour are replaced by the corner's number: 0, 1, 2 and 3 in
        // corner order, with bit 0 as the low digit and bit 16 as the high one. This must come
        // after the alpha step and changes those two colour bytes by at most one.
        c[0] &= ~0x10001u;
        c[1] = (c[1] & ~0x10000u) | 0x1u;
        c[2] = (c[2] & ~0x1u) | 0x10000u;
        c[3] |= 0x10001u;
    }
    return DrawEntryCropped(entry, left, top, width, height, x, y, xscale, yscale, angle, 0.0001f, c);
}

bool Texture_DrawEntryPos(TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3,
                          float x4, float y4, uint32_t colour, float alpha)
{
    TexturePage* slot = EntrySlot(entry);
    if (!slot) return false;
    uint32_t c[4];
    Draw_QuadColours(colour, alpha, c);
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    // The whole stored image is stretched over the four given corners; offset and crop size play
    // no part. Each triangle is mapped on its own, so corners that form no parallelogram show a
    // bend along the line from corner 1 to corner 3.
    WriteQuad(slot->texture, x1, y1, x2, y2, x3, y3, x4, y4, float(entry->x) * iw, float(entry->y) * ih,
                     float(entry->x + entry->width) * iw, float(entry->y + entry->height) * ih, c[0], c[1], c[2],
                     c[3]);
    return true;
}

bool Texture_DrawEntryTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                            float yscale, bool htiled, bool vtiled, uint32_t colour, float alpha)
{
    // A scale near zero would make the steps tiny and the tile counts enormous.
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    // Tiling fills a flat view rectangle, so with a camera that is not 2D a single copy is drawn
    // instead. The result of that draw is not passed on.
    if ((!htiled && !vtiled) || (g_Header.newGeneration && Camera_ActiveIsNot2D()))
    {
        Texture_DrawEntryExt(entry, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
        return true;
    }
    TexturePage* slot = EntrySlot(entry);
    if (!slot) return false;
    float view[4];
    Draw_GetViewRect(view);
    // Steps use the full frame size, so the trimmed borders remain as gaps between tiles, and the
    // absolute scale, so a mirrored tiling still advances to the right and down.
    const float stepx = float(entry->frameWidth) * std::fabs(xscale);
    const float stepy = float(entry->frameHeight) * std::fabs(yscale);
    // A zero frame size cannot tile: one step would never advance.
    if (stepx <= 0 || stepy <= 0) return true;
    int32_t nx = 1, ny = 1;
    float x0 = x, y0 = y;
    if (htiled)
    {
        // The two extra columns make up for starting before the view. A view 640 wide with a step
        // of 64 gives 12 columns; with x 10 and the view at 0 they start at -54 and run to 714.
        nx = int32_t((view[2] - view[0] + stepx - 1) / stepx + 2);
        // fmod keeps the sign of its first operand, so the remainder can be negative; subtracting
        // a step puts the first column left of the view edge in either case.
        x0 = std::fmod(x - view[0], stepx) + view[0] - stepx;
    }
    if (vtiled)
    {
        ny = int32_t((view[3] - view[1] + stepy - 1) / stepy + 2);
        y0 = std::fmod(y - view[1], stepy) + view[1] - stepy;
    }
    if (nx < 1 || ny < 1) return true;
    uint32_t c[4];
    Draw_QuadColours(colour, alpha, c);
    const float iw = slot->invTextureWidth, ih = slot->invTextureHeight;
    const float ul = float(entry->x) * iw, vt = float(entry->y) * ih;
    const float ur = float(entry->x + entry->width) * iw, vb = float(entry->y + entry->height) * ih;
    // Unlike the steps, the quad's size keeps the sign of the scale, which is what mirrors each
    // tile.
    const float qw = float(entry->cropWidth) * xscale, qh = float(entry->cropHeight) * yscale;
    // The trimmed rectangle's offset runs with the scale's sign: a mirrored
    // tile mirrors the whole frame, so a trimmed frame's pixels stand where
    // they stand in a tile of the untrimmed frame (the quad below is
    // mirrored about its first corner).
    const float ox = x0 + float(entry->xOffset) * xscale;
    const float oy = y0 + float(entry->yOffset) * yscale;
    const float z = Win32_GetCurrentDepth();
    // The count is kept in 64 bits because columns times rows times six can exceed 32 bits when
    // tiles are very small.
    int64_t remaining = int64_t(nx) * ny * 6;
    TexturedVertex* v = nullptr;
    int64_t room = 0;
    for (int32_t r = 0; r < ny; ++r)
    {
        const float ty = oy + float(r) * stepy;
        for (int32_t k = 0; k < nx; ++k)
        {
            if (room == 0)
            {
                // A large tiling is split over several allocations, since one may not exceed the
                // batch limit.
                int64_t piece = std::min<int64_t>(remaining, Vertex_GetMaxBatchVerts());
                // Rounding down to a multiple of six keeps a tile from being split between two
                // allocations: a limit of 1000 gives pieces of 996. It also makes room reach
                // exactly zero at a tile boundary, which the test above relies on.
                if (piece > 6) piece -= piece % 6;
                v = static_cast<TexturedVertex*>(
                    Vertex_AllocVerts(kPrimTriangleList, slot->texture, 24, int32_t(piece)));
                room = piece;
                remaining -= piece;
            }
            // Positions are computed from the column number, not summed up, so rounding errors do
            // not build up across a wide view.
            const float tx = ox + float(k) * stepx;
            v[0] = {ul, vt, c[0], tx, ty, z};
            v[1] = {ur, vt, c[1], tx + qw, ty, z};
            v[2] = {ur, vb, c[2], tx + qw, ty + qh, z};
            v[3] = {ur, vb, c[2], tx + qw, ty + qh, z};
            v[4] = {ul, vb, c[3], tx, ty + qh, z};
            v[5] = {ul, vt, c[0], tx, ty, z};
            // The write pointer and room must move together, because room alone decides when a new
            // piece is fetched.
            v += 6;
            room -= 6;
        }
    }
    return true;
}
