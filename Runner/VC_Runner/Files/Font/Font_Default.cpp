/*
 * Fills a caller's font with one of two built-in glyph sets and describes its image in a page
 * entry. The glyph records are gathered in a local list, then copied into the font, which measures
 * its line height from them.
 */
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics/EmbeddedImage.h"

#include <cstring>
#include <vector>

// The built-in default font that text uses when no font is set. Both images
// and their glyph tables are made at build time.

extern const int32_t g_DefaultFontGlyphCount;
// The seven columns fill the first seven fields of FontGlyph in order, so the two layouts must
// agree.
extern const int16_t g_DefaultFontGlyphs[96][7];
extern const uint32_t g_DefaultFontPNGSize;
extern const uint8_t g_DefaultFontPNG[];

namespace
{
// Uses new[] because Reset releases the name with delete[]. An earlier name is not freed, so the
// font must not have one yet.
void SetName(CFontOV* font, const char* name)
{
    const size_t n = std::strlen(name);
    font->m_name = new char[n + 1];
    std::memcpy(font->m_name, name, n + 1);
}
} // namespace

// The font keeps a pointer to entry, which must outlive it. Without glyphs for the new generation
// the old set is used, and the texture choice below repeats the same test so that glyphs and image
// match.
void Font_BuildDefault(CFontOV* font, TexturePageEntry* entry, bool newGeneration)
{
    std::vector<FontGlyph> records;
    if (newGeneration && g_DefaultFontGlyphCount > 0)
    {
        SetName(font, "DejaVu Sans Mono Bold");
        font->m_size = 11.0f;
        font->m_bold = 1;
        font->m_first = 32;
        font->m_last = 127;
        font->m_charset = 1;
        font->m_antialias = 2;
        for (int32_t i = 0; i < g_DefaultFontGlyphCount; ++i)
        {
            const int16_t* r = g_DefaultFontGlyphs[i];
            // The final 0 is the kerning count. BuildFromGlyphTable steps by it, so these tightly
            // packed records are read correctly only while it is zero.
            records.push_back(FontGlyph{uint16_t(r[0]), r[1], r[2], r[3], r[4], r[5], r[6], 0});
        }
    }
    else
    {
        SetName(font, "debug");
        font->m_size = 10.0f;
        font->m_first = 32;
        font->m_last = 136;
        font->m_antialias = 3;
        for (int32_t i = 0; i < kBuiltInFontCount; ++i)
        {
            const uint8_t* g = g_BuiltInFontGlyphs[i];
            records.push_back(FontGlyph{uint16_t(kBuiltInFontFirst + i), int16_t(g[0]), int16_t(g[1]), int16_t(g[2]),
                                        int16_t(g[3]), int16_t(g[2]), 0, 0});
        }
    }
    // The whole 256 x 128 image is the page entry: our DejaVu rendering for
    // the new generation, built-in image 15 for the old one.
    const int32_t texture = newGeneration && g_DefaultFontGlyphCount > 0
                                ? FontDevice_CreateImageTexture(g_DefaultFontPNG, g_DefaultFontPNGSize)
                                : FontDevice_CreateBuiltInTexture(15);
    *entry = TexturePageEntry{0, 0, 256, 128, 0, 0, 256, 128, 256, 128, int16_t(texture)};
    font->m_pTPE = entry;
    font->m_imageWidth = 256;
    font->m_imageHeight = 128;
    // The texture is reached through the page entry. Leaving the font's own id at -1 keeps Reset
    // from freeing it.
    font->m_texture = -1;
    // The copy is needed because records ends with this function, and it has to precede the line
    // height, which is measured from the copied glyphs.
    font->BuildFromGlyphTable(reinterpret_cast<const uint8_t*>(records.data()), int32_t(records.size()));
    font->TallestGlyphLineHeight();
}

const uint8_t* Font_DefaultFontPNG(uint32_t* size)
{
    *size = g_DefaultFontPNGSize;
    return g_DefaultFontPNG;
}
