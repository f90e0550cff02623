// The layer passes' sprite draws go through the sprite draw operations
// (culling, nine-slice, skeleton and vector sprites, the failure lines);
// tileset regions are drawn here as one textured quad.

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
uint32_t Word(uint32_t colour, float alpha)
{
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
    const float z = Win32_GetCurrentDepth();
    const float lx[4] = {lx0, lx1, lx0, lx1}, ly[4] = {ly0, ly0, ly1, ly1};
    const float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
    static const int32_t kOrder[6] = {0, 1, 2, 2, 1, 3};
    for (int32_t i = 0; i < 6; ++i)
    {
        const int32_t k = kOrder[i];
        const float px = lx[k] * xs, py = ly[k] * ys;
        v[i] = {cu[k], cv[k], word, x + c * px + s * py, y - s * px + c * py, z};
    }
}
} // namespace

void Render_SpriteDraw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                       uint32_t colour, float alpha)
{
    if (sprite) sprite->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

void Render_SpriteDrawInstance(CSprite* sprite, CInstance* i)
{
    if (sprite) sprite->DrawInstance(i);
}

void Render_SpriteDrawInstanceSimple(CSprite* sprite, CInstance* i)
{
    if (sprite) sprite->DrawInstanceSimple(i);
}

void Render_SpriteDrawPart(CSprite* sprite, float frame, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, uint32_t colour, float alpha)
{
    if (sprite)
        sprite->DrawPart(int32_t(std::floor(frame)), left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

void Render_SpriteDrawTiled(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, bool htile,
                            bool vtile, float rx, float ry, float rw, float rh, uint32_t colour, float alpha)
{
    if (sprite)
        sprite->DrawTiled(int32_t(std::floor(frame)), x, y, xscale, yscale, htile, vtile, rx, ry, rw, rh, colour,
                          alpha);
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
    Quad(page->texture, u0, v0, u1, v1, 0, 0, width, height, x, y, xscale, yscale, angle, Word(colour, alpha));
}
