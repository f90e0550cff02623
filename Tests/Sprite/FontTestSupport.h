#pragma once
#include "SpriteTestSupport.h"

#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/TexturePage.h"

#include <string>
#include <vector>

// Data files with fonts, and the text state emptied after each test.
namespace FontTest
{
using DataFile::FontDef;
using DataFile::FontGlyphDef;

// One glyph record without kerning.
inline FontGlyphDef Glyph(uint16_t ch, int16_t x, int16_t y, int16_t width, int16_t height, int16_t shift)
{
    FontGlyphDef g;
    g.ch = ch;
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    g.shift = shift;
    return g;
}

// A monospaced font of the characters first..last: every glyph 8 x 12 with
// shift 10, laid out in rows of 16 on a 256-wide image.
inline FontDef Mono(const char* name, uint16_t first = 32, uint16_t last = 126)
{
    FontDef f;
    f.name = name;
    f.displayName = std::string(name) + " face";
    f.packedFirst = first;
    f.last = last;
    f.entry = 0;
    for (uint16_t c = first; c <= last; ++c)
    {
        FontGlyphDef g;
        g.ch = c;
        g.x = int16_t(((c - first) % 16) * 16 + 1);
        g.y = int16_t(((c - first) / 16) * 16 + 1);
        g.width = c == 32 ? 0 : 8;
        g.height = c == 32 ? 0 : 12;
        g.shift = 10;
        f.glyphs.push_back(g);
    }
    return f;
}

class Fixture : public SpriteTest::Fixture
{
protected:
    void SetUp() override
    {
        FontDevice_SetRecording(true);
        FontDevice_ClearRecord();
        Text_ResetState();
    }
    void TearDown() override
    {
        Text_Shutdown();
        Text_ResetState();
        Font_Shutdown();
        FontDevice_ClearRecord();
        FontDevice_SetRecording(false);
        FontDevice_SetDrawState(0xFFFFFFFF, 1.0f, 0.0f);
        if (pageTexture >= 0)
            Texture_Free(pageTexture);
        pageTexture = -1;
        SpriteTest::Fixture::TearDown();
    }
    // Loads fonts (on one 256 x 128 page at 32,64 of texture 0) in the
    // record layout of a format version.
    bool LoadFonts(const std::vector<std::optional<FontDef>>& fonts, uint8_t version = 17)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.version = version;
        h.projectName = "Fonts";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        w.AddTexturePages({{32, 64, 256, 128, 0, 0, 256, 128, 256, 128, 0}}, &entries);
        w.AddFonts(fonts, version, entries);
        bytes = w.Build();
        // The page's texture: slot 0, 512 x 256.
        if (pageTexture < 0 && !Texture_GetSlot(0))
            pageTexture = Texture_CreateRenderTarget(512, 256, false, 6);
        return SpriteTest::Load(bytes) && !g_WAD.damaged;
    }
    int32_t pageTexture = -1;
    static std::vector<RecordedQuad> Quads()
    {
        const FontDeviceRecord& r = FontDevice_Recorded();
        return std::vector<RecordedQuad>(r.quads, r.quads + r.count);
    }
};
} // namespace FontTest
