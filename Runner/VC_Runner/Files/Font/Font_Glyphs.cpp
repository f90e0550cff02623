/*
 * Turns a line of zero-terminated 32-bit text into textured quads, or into sprite frames when the
 * font is made from a sprite, and measures such lines. The drawing methods share one pattern: look
 * up the glyph, add kerning against the previous one, emit a quad if the glyph has an area, then
 * advance the pen. Looking up a glyph may place it in the font's cache and flush the batch, so its
 * texture position is read only after the lookup. Plain lines go through ImageLine, which has a
 * faster path for fonts without a cache, and turned lines through DrawTurned.
 */
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

// Glyph quads: one line of 32-bit text becomes six vertices per visible glyph.

namespace
{
// Alpha is clamped before the conversion, since a float outside the integer's range has no defined
// result. 0.5 gives 127, or 0x7F in the top byte. The colour's own top byte must be zero, because
// alpha is ORed into it.
uint32_t VertexColour(uint32_t colour, float alpha)
{
    const float a = alpha * 255.0f;
    const uint32_t byte = a > 255.0f ? 255u : a < 0.0f ? 0u : uint32_t(a);
    return colour | byte << 24;
}

// With corner ids on, the lowest bits of red and blue tell the corners apart:
// top-left none, top-right red, bottom-right blue, bottom-left both.
void CornerIds(uint32_t c[4])
{
    // The mask covers bit 0 and bit 16. From 0x808080 the four corners become 0x808080, 0x808081,
    // 0x818080 and 0x818081.
    c[0] &= ~0x10001u;
    c[1] = (c[1] & ~0x10001u) | 0x1u;
    c[2] = (c[2] & ~0x10001u) | 0x10000u;
    c[3] |= 0x10001u;
}

// Corners top-left, top-right, bottom-right, bottom-left (positions and
// texture coordinates), as two triangles.
void Emit(const FontDrawTexture& texture, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
          const uint32_t colour[4])
{
    const float z = FontDevice_DrawDepth();
    // Works on a copy, so the ids do not leak into the caller's colours, which may be used again
    // for the next glyph.
    uint32_t c[4] = {colour[0], colour[1], colour[2], colour[3]};
    if (FontDevice_CornerIdsEnabled())
        CornerIds(c);
    const TexturedVertex tl{u0, v0, c[0], px[0], py[0], z}, br{u1, v1, c[2], px[2], py[2], z};
    TexturedVertex* v = FontDevice_ReserveQuad(texture);
    v[0] = tl;
    v[1] = {u1, v0, c[1], px[1], py[1], z};
    v[2] = br;
    v[3] = br;
    v[4] = {u0, v1, c[3], px[3], py[3], z};
    v[5] = tl;
}

// An unturned quad of one colour at depth z, written at v.
inline void WriteRect(TexturedVertex* v, float left, float top, float right, float bottom, float u0, float v0,
                      float u1, float v1, uint32_t colour, float z)
{
    // Built in registers and stored once each: copying a vertex back out of
    // the batch would stall on the stores just made.
    const TexturedVertex tl{u0, v0, colour, left, top, z}, br{u1, v1, colour, right, bottom, z};
    v[0] = tl;
    v[1] = {u1, v0, colour, right, top, z};
    v[2] = br;
    v[3] = br;
    v[4] = {u0, v1, colour, left, bottom, z};
    v[5] = tl;
}

// Lists the corners clockwise from the top left, the order that Emit and CornerIds expect.
void EmitRect(const FontDrawTexture& texture, float left, float top, float right, float bottom, float u0, float v0, float u1,
              float v1, const uint32_t colour[4])
{
    const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
    Emit(texture, px, py, u0, v0, u1, v1, colour);
}

// What a line needs to know of its texture, fetched once before the first glyph. invW and invH
// turn texels into texture coordinates; ex and ey are where the font's area starts on a texture
// page, and stay zero when the font has no page entry.
struct TextureInfo
{
    FontDrawTexture draw;
    float invW = 0, invH = 0;
    float ex = 0, ey = 0;
    bool entry = false;
};

// On false nothing has been drawn and the callers give up the line.
bool FetchTexture(const CFontOV& font, TextureInfo& info)
{
    if (!FontDevice_FetchTexture(font.DrawTexture(), &info.draw))
        return false;
    info.invW = info.draw.invW;
    info.invH = info.draw.invH;
    if (font.m_pTPE)
    {
        info.entry = true;
        info.ex = font.m_pTPE->x;
        info.ey = font.m_pTPE->y;
    }
    return true;
}

// Texture rectangle of a glyph widened by one texel and the inset.
inline __attribute__((always_inline)) void GlyphUV(const TextureInfo& t, const FontGlyph* g, float inset, float& u0, float& v0, float& u1, float& v1)
{
    // The inset counts only for a font on a texture page. Without it, a glyph at x 10 and 8 wide
    // covers texels 9 to 19: ten texels, matching quads built from width + 2. Changing one side
    // alone would stretch the glyph.
    const float i = t.entry ? inset : 0.0f;
    const float gx = float(g->x), gy = float(g->y), gw = float(g->width), gh = float(g->height);
    u0 = (t.ex + gx - 1.0f - i) * t.invW;
    u1 = (t.ex + gx - 1.0f + gw + 2.0f + i) * t.invW;
    v0 = (t.ey + gy - 1.0f - i) * t.invH;
    v1 = (t.ey + gy - 1.0f + gh + 2.0f + i) * t.invH;
}

// Drops the fraction after each glyph: two advances of 10.5 give 10, then 20. Kerning is not
// counted, and a missing glyph adds nothing.
float LineWidth(CFontOV* font, const uint32_t* text, float xscale)
{
    float w = 0.0f;
    for (const uint32_t* p = text; *p; ++p)
    {
        const FontGlyph* g = font->FindGlyph(*p);
        w = std::trunc(float(g ? g->shift : 0) * xscale + w);
    }
    return w;
}

// The four corner colours of a glyph from its place on the line
// (top-left, top-right, bottom-right, bottom-left), without alpha.
void CornerColours(float d, float advance, float width, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                   uint32_t out[4])
{
    // The glyph's left and right edges as fractions of the line. With width 100, distance 20 and
    // advance 10 they are 0.2 and 0.3. c1 to c2 runs along the top and c4 to c3 along the bottom.
    // A line of zero width takes the left-hand colours throughout.
    const float t0 = width != 0.0f ? d / width : 0.0f, t1 = width != 0.0f ? (d + advance) / width : 0.0f;
    out[0] = Colour_Merge(c1, c2, t0);
    out[1] = Colour_Merge(c1, c2, t1);
    out[2] = Colour_Merge(c4, c3, t1);
    out[3] = Colour_Merge(c4, c3, t0);
}

// The same as vertex colours with the alpha byte.
void GradientColours(float d, float advance, float width, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha, uint32_t out[4])
{
    CornerColours(d, advance, width, c1, c2, c3, c4, out);
    for (int i = 0; i < 4; ++i)
        out[i] = VertexColour(out[i], alpha);
}
// The glyph loop of DrawLine for image fonts; corner ids are a separate
// instance so the common loop stays small.
// The glyph quads of a font for the current scales, spread, inset and
// texture, made again when any of them changed.
const CFontOV::GlyphQuad* GlyphQuads(CFontOV& font, const TextureInfo& t, float s, float inset, float xs, float ys)
{
    // The key must hold each value that the quads below are computed from; a new input left out of
    // it would keep stale quads in use. It compares the table's address and count, not the records
    // themselves.
    CFontOV::GlyphQuadKey key;
    key.glyphs = font.m_glyphs;
    key.count = font.m_glyphCount;
    key.xs = xs;
    key.ys = ys;
    key.spread = s;
    key.inset = inset;
    key.invW = t.invW;
    key.invH = t.invH;
    key.ex = t.ex;
    key.ey = t.ey;
    key.entry = t.entry;
    if (!(key == font.m_quadKey) || font.m_quads.size() != size_t(font.m_glyphCount))
    {
        font.m_quads.assign(size_t(font.m_glyphCount), CFontOV::GlyphQuad{});
        for (int32_t i = 0; i < font.m_glyphCount; ++i)
        {
            const FontGlyph* g = font.m_glyphs[i];
            CFontOV::GlyphQuad& q = font.m_quads[size_t(i)];
            // A value that no 16-bit record can hold, so a slot without a record is not mistaken
            // for a character.
            q.ch = ~0u;
            if (!g)
                continue;
            q.ch = g->ch;
            q.drawn = int32_t(g->width) * int32_t(g->height) > 0;
            q.kerning = g->kerningCount > 0;
            // Relative to the pen. ImageLine adds the pen, the one-texel border and the inset.
            q.left = (float(g->offset) - s) * xs;
            q.width = float(g->width + 2) * xs;
            q.height = float(g->height + 2) * ys;
            q.advance = float(g->shift) * xs;
            GlyphUV(t, g, inset, q.u0, q.v0, q.u1, q.v1);
        }
        font.m_quadKey = key;
    }
    return font.m_quads.data();
}

// Draws one line in a single colour. Characters found in the quad table take the short path; the
// rest, and all characters of a cached font, go through FindGlyph. Both paths must compute the
// same geometry, or glyphs of one line would sit differently depending on how they were found.
template <bool kCornerIds>
void ImageLine(CFontOV& font, const TextureInfo& t, float pen, float y0, const uint32_t* text, uint32_t c)
{
    // Locals: the vertex stores could otherwise alias the font's fields.
    const float s = font.m_sdfEnabled ? float(font.m_sdfSpread) : 0.0f, inset = font.m_texelInset;
    const float z = FontDevice_DrawDepth(), xs = font.m_xScale, ys = font.m_yScale;
    const float top0 = y0 - 1.0f - s, top = top0 - inset;
    const FontDrawTexture texture = t.draw;
    // A font without a glyph cache never flushes the batch while a line is
    // laid out, so its quads are reserved in runs (the same vertices in the
    // same order, without a call per glyph) from glyph quads worked out once;
    // a cached font may flush on a lookup and goes glyph by glyph.
    const bool runs = !kCornerIds && font.m_cache.textureId < 0 && !g_FontDeviceRecord.recording;
    // The length is only needed to limit reservations, so it is counted for runs alone.
    int32_t length = 0;
    const CFontOV::GlyphQuad* quads = nullptr;
    uint32_t firstCh = 0;
    if (runs)
    {
        while (text[length])
            ++length;
        quads = GlyphQuads(font, t, s, inset, xs, ys);
        if (font.m_glyphCount > 0 && font.m_glyphs[0])
            firstCh = font.m_glyphs[0]->ch;
    }
    FontGlyph* const* glyphs = font.m_glyphs;
    // Zero without runs, which makes the slot test fail before the null quad table is read.
    const uint32_t glyphCount = runs ? uint32_t(font.m_glyphCount) : 0;
    TexturedVertex* run = nullptr;
    int32_t room = 0;
    // The previous glyph's character, for kerning; none after a missing glyph.
    bool hasPrev = false;
    uint32_t prevCh = 0;
    for (const uint32_t* p = text; *p; ++p)
    {
        const uint32_t ch = *p;
        // The glyph at the character's slot, read from the quad table alone.
        const uint32_t slot = ch - firstCh;
        // The slot is a guess that holds while the characters are consecutive, so the stored
        // character is checked too. A character below the first wraps round to a huge number: 10 -
        // 32 becomes 4294967274 and fails the first test.
        if (slot < glyphCount && quads[slot].ch == ch)
        {
            const CFontOV::GlyphQuad& q = quads[slot];
            if (hasPrev && q.kerning)
                if (const FontKerning* k = CFontOV::FindKerning(prevCh, glyphs[slot]))
                    pen += float(k->amount) * xs;
            if (q.drawn)
            {
                const float left0 = q.left + pen - 1.0f;
                // Each remaining character needs at most one quad, so this reservation cannot run
                // short. A line of 300 visible glyphs reserves 256 quads, then 44.
                if (room == 0)
                {
                    room = std::min<int32_t>(length - int32_t(p - text), 256);
                    run = static_cast<TexturedVertex*>(
                        Vertex_AllocVerts(kPrimTriangleList, texture.device, 24, 6 * room));
                }
                WriteRect(run, left0 - inset, top, q.width + left0 + inset, q.height + top0 + inset, q.u0, q.v0,
                          q.u1, q.v1, c, z);
                run += 6;
                --room;
            }
            pen += q.advance;
            hasPrev = true;
            prevCh = ch;
            continue;
        }
        const FontGlyph* g = font.FindGlyph(ch);
        if (!g)
        {
            // A missing glyph leaves the pen where it is and breaks the kerning chain.
            hasPrev = false;
            continue;
        }
        if (hasPrev && g->kerningCount > 0)
            if (const FontKerning* k = CFontOV::FindKerning(prevCh, g))
                pen += float(k->amount) * xs;
        // Glyphs without an area, such as spaces, only move the pen.
        if (int32_t(g->width) * int32_t(g->height) > 0)
        {
            const float left0 = (float(g->offset) - s) * xs + pen - 1.0f;
            const float left = left0 - inset;
            const float right = float(g->width + 2) * xs + left0 + inset;
            const float bottom = float(g->height + 2) * ys + top0 + inset;
            float u0, v0, u1, v1;
            GlyphUV(t, g, inset, u0, v0, u1, v1);
            if constexpr (kCornerIds)
            {
                // Goes through Emit, which marks the corners; WriteRect gives all of them the same
                // colour.
                const uint32_t colours[4] = {c, c, c, c};
                EmitRect(texture, left, top, right, bottom, u0, v0, u1, v1, colours);
            }
            else if (runs)
            {
                // Shares run and room with the short path above, so the vertices stay in text
                // order whichever path a glyph takes.
                if (room == 0)
                {
                    room = std::min<int32_t>(length - int32_t(p - text), 256);
                    run = static_cast<TexturedVertex*>(
                        Vertex_AllocVerts(kPrimTriangleList, texture.device, 24, 6 * room));
                }
                WriteRect(run, left, top, right, bottom, u0, v0, u1, v1, c, z);
                run += 6;
                --room;
            }
            else
                WriteRect(FontDevice_ReserveQuad(texture), left, top, right, bottom, u0, v0, u1, v1, c, z);
        }
        pen += float(g->shift) * xs;
        hasPrev = true;
        prevCh = g->ch;
    }
    // Gives back the quads that undrawn characters left over. "A B" reserves three and writes two,
    // so six vertices are returned. This has to happen before anything else allocates from the
    // batch.
    if (room > 0)
        Vertex_ReturnVerts(6 * room);
}
} // namespace

void CFontOV::DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha)
{
    // The ascender offset is in font units, so it is scaled before it lifts the line.
    const float y0 = y - float(m_ascenderOffset) * m_yScale;
    float pen = x;
    const uint32_t c = VertexColour(colour, alpha);
    if (m_sprite >= 0)
    {
        if (!Sprite_Exists(m_sprite))
            return;
        for (const uint32_t* p = text; *p; ++p)
        {
            const FontGlyph* g = FindGlyph(*p);
            if (!g)
                continue;
            // For a sprite font the width field is passed as the frame to draw, not used as a
            // size. A space draws no frame but still advances.
            if (*p != 32)
                FontDevice_DrawSpriteFrame(m_sprite, g->width, float(g->offset) * m_xScale + pen, y0, m_xScale,
                                           m_yScale, 0.0f, colour, alpha);
            pen += float(g->shift) * m_xScale;
        }
        return;
    }
    TextureInfo t;
    if (!FetchTexture(*this, t))
        return;
    // The choice is made once per line, so the common loop carries no test for corner ids.
    if (FontDevice_CornerIdsEnabled())
        ImageLine<true>(*this, t, x, y0, text, c);
    else
        ImageLine<false>(*this, t, x, y0, text, c);
}

// Spreads four corner colours over the whole line rather than over each glyph. The line is
// therefore measured first, and each glyph takes its colours from the part of the width it covers.
void CFontOV::DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha)
{
    const float width = LineWidth(this, text, m_xScale);
    const float y0 = y - float(m_ascenderOffset) * m_yScale;
    // Distance along the line for the gradient. It is kept apart from the pen, which also holds
    // the start position and kerning.
    float d = 0.0f;
    uint32_t colours[4];
    if (m_sprite >= 0)
    {
        const CSprite* sprite = Sprite_Get(m_sprite);
        if (!sprite)
            return;
        float pen = x - float(sprite->m_xOrigin) * m_xScale;
        const float top = y0 - float(sprite->m_yOrigin) * m_yScale;
        for (const uint32_t* p = text; *p; ++p)
        {
            const FontGlyph* g = FindGlyph(*p);
            if (!g)
                continue;
            // Serves both the gradient, as the glyph's share of the line, and the pen.
            const float advance = float(g->shift) * m_xScale;
            // The whole frame from its corner: the pen already starts the
            // origin back, so the frame lands where DrawLine puts it.
            CornerColours(d, advance, width, c1, c2, c3, c4, colours);
            // The colours carry no alpha byte here; alpha is passed beside them.
            if (*p != 32)
                FontDevice_DrawSpriteFrameCorners(m_sprite, g->width, float(g->offset) * m_xScale + pen, top,
                                                  m_xScale, m_yScale, 0.0f, colours, alpha);
            pen += advance;
            d += advance;
        }
        return;
    }
    TextureInfo t;
    if (!FetchTexture(*this, t))
        return;
    const float s = m_sdfEnabled ? float(m_sdfSpread) : 0.0f;
    float pen = x;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p; ++p)
    {
        const FontGlyph* g = FindGlyph(*p);
        if (!g)
        {
            prev = nullptr;
            continue;
        }
        if (prev && g->kerningCount > 0)
            if (const FontKerning* k = FindKerning(prev->ch, g))
                pen += float(k->amount) * m_xScale;
        const float advance = float(g->shift) * m_xScale;
        if (int32_t(g->width) * int32_t(g->height) > 0)
        {
            GradientColours(d, advance, width, c1, c2, c3, c4, alpha, colours);
            // The texture-part drawing: the widened glyph rectangle at scale.
            const float left = float(g->offset) - s - 1.0f + pen, top = y0 - 1.0f - s;
            const float right = left + float(g->width + 2) * m_xScale, bottom = top + float(g->height + 2) * m_yScale;
            float u0, v0, u1, v1;
            // No inset is applied to the texture rectangle, in keeping with the quad above, which
            // has none either.
            GlyphUV(t, g, 0.0f, u0, v0, u1, v1);
            EmitRect(t.draw, left, top, right, bottom, u0, v0, u1, v1, colours);
        }
        pen += advance;
        d += advance;
        prev = g;
    }
}

// Draws with extra space between characters and words. Both spacings are in final pixels and are
// not multiplied by the font's scale.
void CFontOV::DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                             float wordSpacing)
{
    // Unlike DrawLine, this moves the line down by what the line height leaves beyond the
    // ascender. With line height 20, ascender 15, no offset and scale 1, y 100 becomes 105.
    const float y0 = y + float(m_lineHeight - m_ascender - m_ascenderOffset) * m_yScale;
    const uint32_t c = VertexColour(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    if (m_sprite >= 0)
    {
        const CSprite* sprite = Sprite_Get(m_sprite);
        if (!sprite)
            return;
        // The frame is drawn about the sprite's origin, so adding the scaled origin puts its top
        // left corner at the pen.
        float pen = x + float(sprite->m_xOrigin) * m_xScale;
        const float top = y0 + float(sprite->m_yOrigin) * m_yScale;
        for (const uint32_t* p = text; *p; ++p)
        {
            const FontGlyph* g = FindGlyph(*p);
            if (g)
            {
                if (*p != 32)
                    FontDevice_DrawSpriteFrame(m_sprite, g->width, float(g->offset) * m_xScale + pen, top, m_xScale,
                                               m_yScale, 0.0f, colour, alpha);
                pen += float(g->shift) * m_xScale;
            }
            // Added for each character, even one without a glyph.
            pen += charSpacing;
        }
        return;
    }
    TextureInfo t;
    if (!FetchTexture(*this, t))
        return;
    const float s = m_sdfEnabled ? float(m_sdfSpread) : 0.0f, inset = m_texelInset;
    float pen = x;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p; ++p)
    {
        const FontGlyph* g = FindGlyph(*p);
        if (g)
        {
            if (prev && g->kerningCount > 0)
                if (const FontKerning* k = FindKerning(prev->ch, g))
                    pen += float(k->amount) * m_xScale;
            if (int32_t(g->width) * int32_t(g->height) > 0)
            {
                const float left0 = (float(g->offset) - s) * m_xScale + pen - 1.0f, top0 = y0 - 1.0f - s;
                float u0, v0, u1, v1;
                GlyphUV(t, g, inset, u0, v0, u1, v1);
                EmitRect(t.draw, left0 - inset, top0 - inset, float(g->width + 2) * m_xScale + left0 + inset,
                         float(g->height + 2) * m_yScale + top0 + inset, u0, v0, u1, v1, colours);
            }
            pen += float(g->shift) * m_xScale;
        }
        // Null after a missing glyph, so the next one gets no kerning.
        prev = g;
        pen += charSpacing;
        // A space gets both spacings: with an advance of 8, character spacing 2 and word spacing 5
        // the pen moves 15.
        if (*p == 32)
            pen += wordSpacing;
    }
}

namespace
{
// Turned line: pen along (ax, ay), down along (dx, dy).
void DrawTurned(CFontOV& font, float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                const uint32_t* single, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    // The angle comes in degrees, while the cosine and sine take radians.
    const float a = angle * 0.017453292f;
    // A tiny angle uses exactly 1 and 0, so an upright line picks up no rounding from the
    // trigonometry.
    const bool turn = std::fabs(angle) >= 0.001f;
    const float cs = turn ? std::cos(a) : 1.0f, sn = turn ? std::sin(a) : 0.0f;
    // The axes carry the scale. y grows downwards, so the minus sign makes positive angles turn
    // anticlockwise: at 90 degrees the pen runs up the screen and "down" points right.
    const float ax = cs * xscale, ay = -sn * xscale, dx = sn * yscale, dy = cs * yscale;
    // Only the gradient needs the width, so a single colour saves this pass over the text.
    const float width = single ? 0.0f : LineWidth(&font, text, xscale);
    uint32_t colours[4];
    if (single)
        colours[0] = colours[1] = colours[2] = colours[3] = single[0];
    if (font.m_sprite >= 0)
    {
        const CSprite* sprite = Sprite_Get(font.m_sprite);
        if (!sprite)
            return;
        const float xo = float(sprite->m_xOrigin), yo = float(sprite->m_yOrigin);
        // A single-colour frame is drawn about its origin and needs the origin added. The
        // four-colour frame starts from its corner, so the pen starts the origin back instead. The
        // origin is turned with the line.
        const float sign = single ? 1.0f : -1.0f;
        float px = x + sign * (xo * cs + yo * sn) * xscale, py = y + sign * (yo * cs - xo * sn) * xscale;
        float d = 0.0f;
        for (const uint32_t* p = text; *p; ++p)
        {
            const FontGlyph* g = font.FindGlyph(*p);
            if (!g)
                continue;
            if (*p != 32)
            {
                // The glyph's offset runs along the turned line, so it moves both coordinates.
                const float gx = px + float(g->offset) * ax, gy = py + float(g->offset) * ay;
                if (single)
                    FontDevice_DrawSpriteFrame(font.m_sprite, g->width, gx, gy, xscale, yscale, angle, colours[0],
                                               alpha);
                else
                {
                    // The whole frame from its corner, as DrawLineColour.
                    CornerColours(d, float(g->shift) * xscale, width, c1, c2, c3, c4, colours);
                    FontDevice_DrawSpriteFrameCorners(font.m_sprite, g->width, gx, gy, xscale, yscale, angle,
                                                      colours, alpha);
                }
            }
            px += float(g->shift) * ax;
            py += float(g->shift) * ay;
            // Scaled like the measured width, so that their ratio is a fraction of the line.
            d += float(g->shift) * xscale;
        }
        return;
    }
    TextureInfo t;
    if (!FetchTexture(font, t))
        return;
    const float s = font.m_sdfEnabled ? float(font.m_sdfSpread) : 0.0f, inset = font.m_texelInset;
    // The ascender offset moves the origin along the down axis.
    float ox = x - float(font.m_ascenderOffset) * dx, oy = y - float(font.m_ascenderOffset) * dy;
    // The pen stays in unscaled glyph units here, because the axes already hold the scale; kerning
    // is added unscaled for the same reason. d is scaled, to match the width.
    float pen = 0.0f, d = 0.0f;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p; ++p)
    {
        const FontGlyph* g = font.FindGlyph(*p);
        if (!g)
        {
            prev = nullptr;
            continue;
        }
        if (prev && g->kerningCount > 0)
            if (const FontKerning* k = CFontOV::FindKerning(prev->ch, g))
                pen += float(k->amount);
        if (int32_t(g->width) * int32_t(g->height) > 0)
        {
            if (!single)
                GradientColours(d, float(g->shift) * xscale, width, c1, c2, c3, c4, alpha, colours);
            // Corners in glyph units, placed along the axes, then widened.
            const float l = pen + float(g->offset) - (s + 1.0f), tp = -(s + 1.0f);
            const float r = l + float(g->width + 2), b = tp + float(g->height + 2);
            // Corners in the order Emit expects: top left, top right, bottom right, bottom left.
            const float lx[4] = {l, r, r, l}, ty[4] = {tp, tp, b, b};
            // The outward direction of each corner along the two axes, used for the inset.
            const float wx[4] = {-1, 1, 1, -1}, wy[4] = {-1, -1, 1, 1};
            // Axis lengths, used to bring the directions to length one so that the inset is in
            // pixels whatever the scale. A zero scale gives length zero, which the divisions below
            // avoid.
            const float alen = std::hypot(ax, ay), dlen = std::hypot(dx, dy);
            float px[4], py[4];
            for (int i = 0; i < 4; ++i)
            {
                // At 90 degrees and scale 1 the corner (5, 2) lands 2 to the right of the origin
                // and 5 above it.
                px[i] = ox + lx[i] * ax + ty[i] * dx;
                py[i] = oy + lx[i] * ay + ty[i] * dy;
                if (inset != 0.0f)
                {
                    // At angle 0 an inset of 0.5 moves the top left corner by -0.5 in both
                    // directions and the bottom right by +0.5, the same widening that ImageLine
                    // makes.
                    px[i] += inset * (wx[i] * (alen > 0 ? ax / alen : 0) + wy[i] * (dlen > 0 ? dx / dlen : 0));
                    py[i] += inset * (wx[i] * (alen > 0 ? ay / alen : 0) + wy[i] * (dlen > 0 ? dy / dlen : 0));
                }
            }
            float u0, v0, u1, v1;
            GlyphUV(t, g, inset, u0, v0, u1, v1);
            Emit(t.draw, px, py, u0, v0, u1, v1, colours);
        }
        pen += float(g->shift);
        d += float(g->shift) * xscale;
        prev = g;
    }
}
} // namespace

// The pointer to the colour is what selects single-colour drawing, so the four zero colours are
// never read. The scales come from the arguments, not from the font's own fields.
void CFontOV::DrawLineTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                  uint32_t colour, float alpha)
{
    const uint32_t c = VertexColour(colour, alpha);
    DrawTurned(*this, x, y, text, xscale, yscale, angle, &c, 0, 0, 0, 0, alpha);
}

// The null pointer selects the gradient, and alpha is then applied for each glyph.
void CFontOV::DrawLineTransformedColour(float x, float y, const uint32_t* text, float xscale, float yscale,
                                        float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    DrawTurned(*this, x, y, text, xscale, yscale, angle, nullptr, c1, c2, c3, c4, alpha);
}

// Measures in whole pixels, dropping the fraction after each step. Two advances of 10.5 with
// spacing 2 give 10, 12 and then 22. Spacing goes between characters, not after the last. Kerning
// is left out, and null text measures 0.
int32_t CFontOV::TextWidth(const uint32_t* text, float spacing)
{
    float w = 0.0f;
    for (const uint32_t* p = text; p && *p; ++p)
    {
        const FontGlyph* g = FindGlyph(*p);
        w = std::trunc(float(g ? g->shift : 0) * m_xScale + w);
        if (p[1])
            w = std::trunc(w + spacing);
    }
    return int32_t(w);
}

// Measures the first n characters and keeps fractions, so the line that gives 22 in TextWidth
// gives 23 here. It stops early at the end of the text.
float CFontOV::MeasureChars(const uint32_t* text, int32_t n, float spacing)
{
    float w = 0.0f;
    for (int32_t i = 0; i < n && text && text[i]; ++i)
    {
        const FontGlyph* g = FindGlyph(text[i]);
        w += float(g ? g->shift : 0) * m_xScale;
        // Tests the text, not n, so a part that ends inside the line includes the spacing after
        // it. For n = 1 of two characters, an advance of 10.5 and spacing 2 give 12.5, where the
        // second one starts.
        if (text[i + 1])
            w += spacing;
    }
    return w;
}
