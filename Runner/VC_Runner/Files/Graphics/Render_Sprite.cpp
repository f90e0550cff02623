// Stand-in: the sprite-drawing work replaces this file with the real sprite
// draws (culling, nine-slice, skeleton and vector sprites, the failure
// lines); until then each draw is one plain textured quad per frame.

#include "Files/Graphics/Render_Sprite.h"

#include "Files/Background/Background.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

namespace
{
// A frame resolved to a texture. The drawn part can be smaller than the sprite when its page entry
// is trimmed, so it has to be placed by x and y, not assumed to start at 0.
struct Source
{
    DeviceTexture* texture = nullptr;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0; // of the drawn part
    float x = 0, y = 0, w = 0, h = 0;     // the drawn part in frame pixels
};

// The texture and rectangle of a sprite frame (floor(frame) modulo count).
bool FrameSource(const CSprite* s, float frame, Source* out)
{
    if (!s || s->m_numFrames <= 0) return false;
    // The floor comes before the remainder so that frames below 0 wrap to the end: with 4 frames,
    // -0.5 floors to -1 and the next line makes it 3.
    int32_t f = int32_t(std::floor(frame)) % s->m_numFrames;
    if (f < 0) f += s->m_numFrames;
    const intptr_t t = s->GetTexture(f);
    if (t < 0) return false;
    // One integer carries two kinds of value: below the slot count it is a texture id whose whole
    // surface is the frame, otherwise it is the address of a page entry. Negative values must be
    // gone before this test.
    if (t < Texture_GetSlotCount())
    {
        TexturePage* page = Texture_Get(int32_t(t), false, false, false, false);
        if (!page || !page->texture) return false;
        *out = {page->texture, 0, 0, 1, 1, 0, 0, float(s->m_width), float(s->m_height)};
        return true;
    }
    const auto* e = reinterpret_cast<const TexturePageEntry*>(t);
    TexturePage* page = Texture_Get(e->texture, false, false, false, false);
    if (!page || !page->texture) return false;
    out->texture = page->texture;
    out->u0 = float(e->x) * page->invTextureWidth;
    out->v0 = float(e->y) * page->invTextureHeight;
    out->u1 = float(e->x + e->width) * page->invTextureWidth;
    out->v1 = float(e->y + e->height) * page->invTextureHeight;
    out->x = float(e->xOffset);
    out->y = float(e->yOffset);
    // Placement uses the crop size while the texture rectangle uses the stored size, so an image
    // stored smaller on its page is stretched back to frame size.
    out->w = float(e->cropWidth);
    out->h = float(e->cropHeight);
    return true;
}

uint32_t Word(uint32_t colour, float alpha)
{
    // The fraction is cut off, so 0.5 gives 127. The clamp keeps an alpha of 2, which is 510, from
    // losing its high bit in the shift.
    const int32_t a = std::clamp(int32_t(alpha * 255.0f), 0, 255);
    return (colour & 0xFFFFFF) | uint32_t(a) << 24;
}

// One quad: local corners (lx0, ly0)-(lx1, ly1) scaled, rotated by angle
// (degrees, counter-clockwise on screen) and moved to (x, y).
void Quad(DeviceTexture* texture, float u0, float v0, float u1, float v1, float lx0, float ly0, float lx1, float ly1,
          float x, float y, float xs, float ys, float angle, uint32_t word)
{
    auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, texture, 24, 6));
    if (!v) return;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    // Depth is not a parameter: it is whatever the graphics state holds at the time of the call.
    const float z = Win32_GetCurrentDepth();
    const float lx[4] = {lx0, lx1, lx0, lx1}, ly[4] = {ly0, ly0, ly1, ly1};
    const float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
    // Corners 0 to 3 are top-left, top-right, bottom-left and bottom-right before turning; the two
    // triangles share the edge from 1 to 2.
    static const int32_t kOrder[6] = {0, 1, 2, 2, 1, 3};
    for (int32_t i = 0; i < 6; ++i)
    {
        const int32_t k = kOrder[i];
        const float px = lx[k] * xs, py = ly[k] * ys;
        // Screen y grows downwards, hence the minus on s * px: at 90 degrees the scaled point (10,
        // 0) lands at (x, y - 10).
        v[i] = {cu[k], cv[k], word, x + c * px + s * py, y - s * px + c * py, z};
    }
}
} // namespace

void Render_SpriteDraw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, float alpha)
{
    Source src;
    if (!FrameSource(sprite, frame, &src)) return;
    // Corners relative to the origin make Quad scale and turn about it. An origin of 16 and a trim
    // offset of 4 put the left corner at -12.
    const float ox = src.x - float(sprite->m_xOrigin), oy = src.y - float(sprite->m_yOrigin);
    Quad(src.texture, src.u0, src.v0, src.u1, src.v1, ox, oy, ox + src.w, oy + src.h, x, y, xscale, yscale, angle,
         Word(colour, alpha));
}

void Render_SpriteDrawInstance(CSprite* sprite, CInstance* i)
{
    // The instance is read before any test, so it must not be null; a null sprite draws nothing.
    Render_SpriteDraw(sprite, i->m_imageIndex, i->m_x, i->m_y, i->m_imageXScale, i->m_imageYScale, i->m_imageAngle,
                      i->m_imageBlend, i->m_imageAlpha);
}

void Render_SpriteDrawInstanceSimple(CSprite* sprite, CInstance* i)
{
    Render_SpriteDraw(sprite, i->m_imageIndex, i->m_x, i->m_y, 1, 1, 0, i->m_imageBlend, i->m_imageAlpha);
}

void Render_SpriteDrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, uint32_t colour, float alpha)
{
    Source src;
    if (!FrameSource(sprite, frame, &src) || src.w <= 0 || src.h <= 0) return;
    // The request is cut to the pixels the page really holds. For a drawn part from 4 to 28, a
    // request from 0 to 16 becomes 4 to 16.
    const float l = std::max(left, src.x), t = std::max(top, src.y);
    const float r = std::min(left + width, src.x + src.w), b = std::min(top + height, src.y + src.h);
    if (r <= l || b <= t) return;
    const float du = (src.u1 - src.u0) / src.w, dv = (src.v1 - src.v0) / src.h;
    // Subtracting left and top puts the requested corner at (x, y), whatever the sprite's origin.
    // Pixels cut away leave a gap there instead of shifting the rest.
    Quad(src.texture, src.u0 + (l - src.x) * du, src.v0 + (t - src.y) * dv, src.u0 + (r - src.x) * du,
         src.v0 + (b - src.y) * dv, l - left, t - top, r - left, b - top, x, y, xscale, yscale, 0, Word(colour, alpha));
}

void Render_SpriteDrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htile,
                            bool vtile, float rx, float ry, float rw, float rh, uint32_t colour, float alpha)
{
    if (!sprite) return;
    const float w = float(sprite->m_width) * xscale, h = float(sprite->m_height) * yscale;
    // Written as a negated comparison so that NaN is refused too; it also keeps the divisions
    // below off zero.
    if (!(std::fabs(w) >= 1) || !(std::fabs(h) >= 1)) return;
    float x0 = x, y0 = y;
    int32_t nx = 1, ny = 1;
    if (htile)
    {
        // Steps whole tiles from x to the last grid position not past rx. With x 10, rx 0 and a
        // width of 32, x0 is -22.
        x0 = x - std::ceil((x - rx) / std::fabs(w)) * std::fabs(w);
        // With rw 100 that gives 4 + 1 columns. A negative scale makes each tile extend left of
        // its grid position, so the extra column is needed to reach the far edge.
        nx = int32_t(std::ceil((rx + rw - x0) / std::fabs(w))) + 1;
    }
    if (vtile)
    {
        y0 = y - std::ceil((y - ry) / std::fabs(h)) * std::fabs(h);
        ny = int32_t(std::ceil((ry + rh - y0) / std::fabs(h))) + 1;
    }
    // A tiny scale over a large region would ask for millions of quads.
    if (int64_t(nx) * ny > 1000000) return;
    // Adding the scaled origin cancels the one Render_SpriteDraw takes off, so the frame's own
    // corner sits on the grid position.
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i)
            Render_SpriteDraw(sprite, frame, x0 + float(i) * std::fabs(w) + float(sprite->m_xOrigin) * xscale,
                              y0 + float(j) * std::fabs(h) + float(sprite->m_yOrigin) * yscale, xscale, yscale, 0,
                              colour, alpha);
}

void Render_DrawTileRegion(const CBackground* b, float left, float top, float width, float height, float x, float y,
                           float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    if (!b) return;
    float u0, v0, u1, v1;
    TexturePage* page;
    if (b->m_pTPE)
    {
        const TexturePageEntry* e = b->m_pTPE;
        page = Texture_Get(e->texture, false, false, false, false);
        if (!page || !page->texture) return;
        // Image pixels become page pixels by taking off the trim: with e->x 100 and xOffset 2,
        // left 34 is page pixel 132.
        u0 = (float(e->x) + left - float(e->xOffset)) * page->invTextureWidth;
        v0 = (float(e->y) + top - float(e->yOffset)) * page->invTextureHeight;
        u1 = u0 + width * page->invTextureWidth;
        v1 = v0 + height * page->invTextureHeight;
    }
    else
    {
        page = Texture_Get(b->m_textureId, false, false, false, false);
        if (!page || !page->texture || b->m_width <= 0 || b->m_height <= 0) return;
        u0 = left / float(b->m_width);
        v0 = top / float(b->m_height);
        u1 = (left + width) / float(b->m_width);
        v1 = (top + height) / float(b->m_height);
    }
    // The local rectangle starts at (0, 0), so scale and angle pivot on the region's top-left
    // corner.
    Quad(page->texture, u0, v0, u1, v1, 0, 0, width, height, x, y, xscale, yscale, angle, Word(colour, alpha));
}
