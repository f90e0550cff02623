/*
 * Builds small data files with font records, loads them and checks the resulting font table, the
 * glyph and kerning lookups and the built-in default fonts. LoadFonts from the fixture writes the
 * file for a chosen format version, and Font_Get then gives the font behind an index. The font
 * table, the loaded file and g_Header are global, so a test that loads a second file shuts the
 * first one down before it.
 */
#include "FontTestSupport.h"

#include "Files/Graphics/EmbeddedImage.h"
#include "Files/IO/DataReader.h"

#include <algorithm>

using namespace FontTest;

namespace
{
class FontRecordTest : public Fixture
{
};

// Payload position of the FONT chunk.
size_t FindChunk(const std::vector<uint8_t>& b)
{
    const char tag[] = "FONT";
    // Skips the four tag bytes and the four after them. The tag has to be in the data: otherwise
    // search returns end() and the position lies past the buffer.
    return size_t(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin()) + 8;
}

TEST_F(FontRecordTest, BothRecordLayoutsRead)
{
    struct Case
    {
        uint8_t version;
        float size;
        // First character in bits 0-15, charset from bit 16 and antialias level from bit 24; a
        // stored level of 3 is expected back as 2, and 1 as 0.
        uint32_t packed;
        int32_t spread, lineHeight;
        float wantSize;
        int32_t wantCharset, wantAntialias, wantLineHeight, wantSpread;
        bool wantSdf;
    };
    const Case cases[] = {
        // Below 17: whole-number size, no ascender or SDF, tallest glyph.
        {16, 14.0f, 40 | 2u << 16 | 3u << 24, 0, 30, 14.0f, 2, 2, 12, g_FontStartupSpread, false},
        // Negative size keeps its size, spread 0 leaves SDF off, height 0 = tallest.
        {17, -9.5f, 40, 0, 0, 9.5f, 0, 0, 12, 0, false},
        {17, 9.5f, 40 | 1u << 24, 6, 20, 9.5f, 0, 0, 20, 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.version));
        FontDef f = Mono("fnt", 40, 50);
        f.size = c.size;
        f.packedFirst = c.packed;
        f.sdfSpread = c.spread;
        f.lineHeight = c.lineHeight;
        f.ascenderOffset = 3;
        f.bold = 1;
        f.xScale = 2.0f;
        ASSERT_TRUE(LoadFonts({f}, c.version));
        const CFontOV* font = Font_Get(0);
        ASSERT_NE(font, nullptr);
        EXPECT_STREQ(font->GetName(), "fnt face");
        EXPECT_STREQ(Font_GetName(0), "fnt");
        EXPECT_EQ(font->GetSize(), c.wantSize);
        EXPECT_EQ(font->GetFirst(), 40);
        EXPECT_EQ(font->GetLast(), 50);
        EXPECT_EQ(font->m_charset, c.wantCharset);
        EXPECT_EQ(font->m_antialias, c.wantAntialias);
        EXPECT_EQ(font->m_lineHeight, c.wantLineHeight);
        EXPECT_EQ(font->GetSdfSpread(), c.wantSpread);
        EXPECT_EQ(font->IsSdfEnabled(), c.wantSdf);
        EXPECT_EQ(font->m_ascenderOffset, c.version >= 17 ? 3 : 0);
        EXPECT_TRUE(font->IsBold());
        EXPECT_EQ(font->m_xScale, 2.0f);
        EXPECT_EQ(font->m_imageWidth, 256);
        EXPECT_EQ(font->m_glyphCount, 11);
        // The next round loads another file, and the fixture's teardown comes only after the last
        // round.
        Font_Shutdown();
        WAD_Free();
    }
}

TEST_F(FontRecordTest, EmptySlotsAndTheTable)
{
    ASSERT_TRUE(LoadFonts({Mono("a"), std::nullopt, Mono("c")}));
    EXPECT_EQ(Font_Count(), 3);
    EXPECT_FALSE(Font_Exists(1));
    // An empty slot and an index past the end give the same placeholder, which Font_Find does not
    // match as a name.
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_STREQ(Font_GetName(7), "<undefined>");
    EXPECT_EQ(Font_Find("c"), 2);
    EXPECT_EQ(Font_Find("C"), -1);
    EXPECT_EQ(Font_Find("<undefined>"), -1);
    // Deleting keeps the count; a new font goes to the end.
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_EQ(Font_Count(), 3);
}

TEST_F(FontRecordTest, DamagedRecordsAreRefused)
{
    FontDef f = Mono("a", 32, 34);
    ASSERT_TRUE(LoadFonts({f}));
    // A glyph count running past the file.
    std::vector<uint8_t> b = bytes;
    // One word precedes the table of record offsets, so + 4 reads the offset of record 0, counted
    // from the start of the file.
    const uint32_t record = DataReader::LoadU32(b.data() + (FindChunk(b) + 4));
    DataReader::StoreU32(b.data() + record + 56, 0x7FFFFFF0);
    Font_Shutdown();
    WAD_Free();
    // Goes straight to Load, since LoadFonts would build a fresh file in place of the damaged
    // copy.
    EXPECT_FALSE(SpriteTest::Load(b));
    EXPECT_NE(consoles.debug.Text().find("FONT"), std::string::npos);
}

TEST_F(FontRecordTest, GlyphLookupFallsBackToTheBoxCharacter)
{
    FontDef with = Mono("with", 65, 70), without = Mono("without", 65, 70);
    FontGlyphDef box;
    box.ch = 9647;
    box.width = 5;
    box.height = 5;
    box.shift = 7;
    with.glyphs.push_back(box);
    ASSERT_TRUE(LoadFonts({with, without}));
    CFontOV* a = Font_Get(0);
    CFontOV* b = Font_Get(1);
    EXPECT_EQ(a->FindGlyph(66)->ch, 66);
    EXPECT_EQ(a->FindGlyph(100)->ch, 9647);
    EXPECT_EQ(a->FindGlyph(65536 + 66)->ch, 9647); // never matched on the low 16 bits
    EXPECT_EQ(b->FindGlyph(100), nullptr);
    EXPECT_EQ(b->FindGlyph(9647), nullptr);
    // Without a box glyph a missing character has no glyph at all and does not advance the pen.
    EXPECT_EQ(b->GetShift(100), 0);
}

TEST_F(FontRecordTest, KerningPairsAreFoundByPrecedingCharacter)
{
    FontDef f = Mono("k", 65, 90);
    f.glyphs[1].kerning = {{65, -2}, {70, 3}, {86, -1}}; // B after A, F, V
    ASSERT_TRUE(LoadFonts({f}));
    CFontOV* font = Font_Get(0);
    const FontGlyph* b = font->FindGlyph('B');
    for (auto [preceding, amount] : std::vector<std::pair<uint32_t, int>>{{65, -2}, {70, 3}, {86, -1}})
    {
        const FontKerning* k = CFontOV::FindKerning(preceding, b);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->amount, amount);
    }
    // C (67) lies between the listed 65 and 70, so the search must reject a gap inside the list
    // and not just values outside it.
    EXPECT_EQ(CFontOV::FindKerning('C', b), nullptr);
    EXPECT_EQ(CFontOV::FindKerning('A', font->FindGlyph('C')), nullptr);
}

TEST_F(FontRecordTest, DefaultFontOfEachGeneration)
{
    struct Case
    {
        bool newGeneration;
        const char* name;
        float size;
        int32_t last, glyphs, shiftOfA;
    };
    // The glyph counts follow from a first character of 32: 127 - 32 + 1 = 96 and 136 - 32 + 1 =
    // 105.
    for (const Case& c : {Case{true, "DejaVu Sans Mono Bold", 11.0f, 127, 96, 9},
                          Case{false, "debug", 10.0f, 136, 105, g_BuiltInFontGlyphs['A' - 32][2]}})
    {
        g_Header.newGeneration = c.newGeneration;
        CFontOV* font = Text_SelectFont();
        EXPECT_STREQ(font->GetName(), c.name);
        EXPECT_EQ(font->GetSize(), c.size);
        EXPECT_EQ(font->GetLast(), c.last);
        EXPECT_EQ(font->m_glyphCount, c.glyphs);
        EXPECT_EQ(font->GetShift('A'), c.shiftOfA);
        EXPECT_GT(font->m_lineHeight, 0);
        EXPECT_EQ(font->m_imageWidth, 256);
        EXPECT_EQ(font->m_imageHeight, 128);
        // Drops the default font, so the next round picks one by the changed flag.
        Text_Shutdown();
    }
    g_Header.newGeneration = false;
}
} // namespace
