#include "FontTestSupport.h"

#include "Files/Variable/Variable_Builtins.h"

#include <fstream>
#include <iterator>
#include <set>

using namespace FontTest;

// Fonts added from the DejaVu files of the system font folders.
namespace
{
class FontFileTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Font_Init();
        m_pageSize = g_FontTexturePageSize;
    }
    void TearDown() override
    {
        g_FontTexturePageSize = m_pageSize;
        Fixture::TearDown();
    }
    int32_t m_pageSize = 0;
};

TEST_F(FontFileTest, SystemFontsAreFoundByExactThenCaseBlindName)
{
    for (const char* name : {"DejaVuSans.ttf", "dejavusans.TTF", "DejaVuSans"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SystemFont_Exists(name));
    }
    for (const char* name : {"NoSuchFont.ttf", "", "../dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SystemFont_Exists(name));
    }
}

TEST_F(FontFileTest, FontAddReadsMetricsAndKerningInsideFirstToLast)
{
    const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 16.0f, false, false, 65, 90);
    ASSERT_EQ(index, 0);
    EXPECT_STREQ(Font_GetName(index), "__newfont0");
    CFontOV* font = Font_Get(index);
    EXPECT_TRUE(font->IsFreeTypeFont());
    EXPECT_EQ(font->m_texelInset, 0.0f);
    EXPECT_EQ(font->m_antialias, 3);
    EXPECT_GT(font->m_lineHeight, 16);
    EXPECT_GT(font->GetShift('W'), font->GetShift('i'));
    // Pairs exist only between characters of A..Z.
    int32_t pairs = 0;
    for (int32_t i = 0; i < font->m_glyphCount; ++i)
    {
        const FontGlyph* g = font->m_glyphs[i];
        if (g->kerningCount > 0)
        {
            EXPECT_TRUE(g->ch >= 65 && g->ch <= 90) << g->ch;
            for (int32_t k = 0; k < g->kerningCount; ++k)
            {
                EXPECT_TRUE(g->Kerning()[k].other >= 65 && g->Kerning()[k].other <= 90);
                EXPECT_TRUE(k == 0 || g->Kerning()[k - 1].other < g->Kerning()[k].other);
            }
        }
        pairs += g->kerningCount;
    }
    EXPECT_GT(pairs, 0);
    // Glyphs are cached on first lookup, once.
    const int32_t uploads = FontDevice_Recorded().uploads;
    const FontGlyph* a = font->FindGlyph('A');
    EXPECT_GE(a->x, 0);
    EXPECT_GT(a->width, 0);
    EXPECT_EQ(FontDevice_Recorded().uploads, uploads + 1);
    font->FindGlyph('A');
    EXPECT_EQ(FontDevice_Recorded().uploads, uploads + 1);
}

TEST_F(FontFileTest, MissingOrDamagedFilesAddNothing)
{
    EXPECT_EQ(Font_AddFromFile("NoSuchFont.ttf", 12, false, false, 32, 127), -1);
    EXPECT_NE(consoles.debug.Text().find("FreeType :: unable to find font file NoSuchFont.ttf\n"), std::string::npos);
    EXPECT_EQ(Font_Count(), 0);
}

TEST_F(FontFileTest, CacheEvictsOldestCellsAndFlushesOnSameFrameReuse)
{
    g_FontTexturePageSize = 64; // a few cells only
    const int32_t index = Font_AddFromFile("DejaVuSansMono.ttf", 12.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFontOV* font = Font_Get(index);
    Text_SetFont(index);
    Text_Draw(0, 0, "M", -1, -1); // sets the cell size
    const int32_t cells = font->m_cache.cellCount;
    ASSERT_GT(cells, 1);
    ASSERT_LT(cells, 40);
    std::string many;
    for (int32_t i = 0; i < cells + 5; ++i)
        many += char('A' + i % 26);
    FontDevice_AdvanceFrame();
    FontDevice_ClearRecord();
    Text_Draw(0, 0, many.c_str(), -1, -1);
    // Every reuse of a cell stamped this frame flushed first.
    EXPECT_GE(FontDevice_Recorded().flushes, 5);
    EXPECT_EQ(FontDevice_Recorded().count, int32_t(many.size()));
    // Over frames, the oldest cell goes without a flush.
    FontDevice_AdvanceFrame();
    FontDevice_ClearRecord();
    Text_Draw(0, 0, "0", -1, -1);
    EXPECT_EQ(FontDevice_Recorded().flushes, 0);
    // Each cached glyph lies inside its texture.
    std::set<std::pair<int, int>> seen;
    for (int32_t i = 0; i < font->m_glyphCount; ++i)
    {
        const FontGlyph* g = font->m_glyphs[i];
        if (g->x < 0)
            continue;
        EXPECT_TRUE(seen.insert({g->x, g->y}).second);
        EXPECT_LE(g->x + g->width, font->m_cache.textureWidth);
        EXPECT_LE(g->y + g->height, font->m_cache.textureHeight);
    }
    EXPECT_LE(int32_t(seen.size()), cells);
}

// Until a game sets font_texture_page_size its fonts from files cut their
// glyph cache from a page of 1024.
TEST_F(FontFileTest, TheGlyphCachePageStartsAt1024)
{
    EXPECT_EQ(g_FontTexturePageSize, 1024);
    const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Font_Get(index)->m_cache.textureWidth, 1024);
    EXPECT_EQ(Font_Get(index)->m_cache.textureHeight, 1024);
}

TEST_F(FontFileTest, AGlyphLargerThanTheCacheIsClipped)
{
    g_FontTexturePageSize = 16;
    const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 60.0f, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFontOV* font = Font_Get(index);
    const FontGlyph* g = font->FindGlyph('W');
    ASSERT_NE(g, nullptr);
    EXPECT_LE(g->x + g->width, font->m_cache.textureWidth);
    EXPECT_LE(g->y + g->height, font->m_cache.textureHeight);
}

TEST_F(FontFileTest, TallerGlyphGrowsCellsAndDropsTheCache)
{
    const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 14.0f, false, false, 32, 127);
    CFontOV* font = Font_Get(index);
    const FontGlyph* dot = font->FindGlyph('.');
    const int32_t h = font->m_cache.cellHeight;
    font->FindGlyph('g'); // reaches below the baseline
    EXPECT_GT(font->m_cache.cellHeight, h);
    EXPECT_EQ(dot->x, -1); // dropped, cached again on its next lookup
    font->FindGlyph('.');
    EXPECT_GE(dot->x, 0);
}

TEST_F(FontFileTest, DistanceFieldSwitchesRebuildTheCache)
{
    const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 14.0f, false, false, 32, 127);
    CFontOV* font = Font_Get(index);
    const FontGlyph* a = font->FindGlyph('a');
    font->SetSdfEnabled(true);
    EXPECT_TRUE(font->IsSdfEnabled());
    EXPECT_EQ(a->x, -1);
    font->FindGlyph('a');
    font->SetSdfSpread(12);
    EXPECT_EQ(a->x, -1);
    EXPECT_EQ(font->GetSdfSpread(), 12);
    // Fonts not from files ignore the switches.
    Text_SetFont(-1);
    CFontOV* builtin = Text_SelectFont();
    builtin->SetSdfEnabled(true);
    EXPECT_FALSE(builtin->IsSdfEnabled());
}
// A distance-field glyph reaches its font's spread beyond the outline on
// every side, also when the text is measured before it is first drawn and
// another font set a different spread last.
TEST_F(FontFileTest, GlyphsMeasuredFirstTakeTheirFontsSpread)
{
    const int32_t a = Font_AddFromFile("DejaVuSans.ttf", 14.0f, false, false, 32, 127);
    const int32_t b = Font_AddFromFile("DejaVuSans.ttf", 14.0f, false, false, 32, 127);
    ASSERT_GE(b, 0);
    const int16_t plain = Font_Get(b)->FindGlyph('H')->width;
    for (const int32_t font : {a, b})
        Font_Get(font)->SetSdfEnabled(true);
    Font_Get(a)->SetSdfSpread(4);
    Font_Get(b)->SetSdfSpread(12);
    Text_SetFont(a);
    Text_Draw(0, 0, "H", -1, -1);
    for (const bool wrapped : {false, true})
    {
        SCOPED_TRACE(wrapped);
        Font_Get(b)->SetSdfSpread(wrapped ? 13 : 12);
        Text_SetFont(b);
        EXPECT_GT(Text_StringWidth("H H", -1, wrapped ? 1000 : -1), 0);
        const int32_t spread = Font_Get(b)->GetSdfSpread();
        EXPECT_EQ(Font_Get(b)->FindGlyph('H')->width, plain + 2 * spread);
        Text_SetFont(a);
        Text_Draw(0, 0, "H", -1, -1);
        EXPECT_EQ(Font_Get(a)->FindGlyph('H')->width, plain + 2 * 4);
    }
}
// Fonts are added from a file the game ships, or one it saved (which wins), before
// the system font folders; a file that is no font adds nothing.
TEST_F(FontFileTest, FontAddFindsFilesInTheSaveAreaThenTheBundle)
{
    SpriteTest::SaveAreaFolder save;
    save.Enter();
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string mono((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream in2("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
    const std::string serif((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(serif.empty());
    save.root.Write("Shipped.ttf", mono);
    save.root.Write("Both.ttf", mono);
    save.root.Write("NotAFont.ttf", std::string("plain text, not a face"));
    ASSERT_EQ(system(("mkdir -p " + (save.root / "save/Sprites")).c_str()), 0);
    save.root.Write("save/Sprites/Both.ttf", serif);
    auto add = [](const char* name) { return Font_AddFromFile(name, 12.0f, false, false, 32, 127); };
    const int32_t a = add("Shipped.ttf"), b = add("Both.ttf");
    ASSERT_GE(a, 0) << consoles.debug.Text();
    ASSERT_GE(b, 0);
    EXPECT_EQ(add("NotAFont.ttf"), -1);
    EXPECT_NE(consoles.debug.Text().find("Unable to open font file NotAFont.ttf"), std::string::npos);
    EXPECT_EQ(Font_Count(), 2);
    EXPECT_EQ(Font_Get(a)->m_fileSize, int32_t(mono.size()));
    EXPECT_EQ(Font_Get(b)->m_fileSize, int32_t(serif.size()));
    EXPECT_STREQ(Font_Get(a)->GetName(), "Shipped.ttf");
    // A monospaced face: every printable character advances alike.
    Text_SetFont(a);
    EXPECT_EQ(Text_StringWidth("iiii", -1, -1), Text_StringWidth("WWWW", -1, -1));
    Text_SetFont(-1);
    Font_Shutdown();
    save.Leave();
}
// A font_texture_page_size too small for one padded cell still gives a
// cache of one cell: glyphs are clipped to the texture, never written past
// it (the sanitizer build catches a write past the pixel store).
TEST_F(FontFileTest, ACacheTextureSmallerThanOneCellClipsItsGlyphs)
{
    for (const int32_t page : {1, 2, 3, 6})
    {
        SCOPED_TRACE(page);
        g_FontTexturePageSize = page;
        const int32_t index = Font_AddFromFile("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
        ASSERT_GE(index, 0);
        CFontOV* font = Font_Get(index);
        ASSERT_LE(font->m_cache.textureWidth, page);
        Text_SetFont(index);
        Text_Draw(0, 0, "AbgW\xC3\x89\xC3\x85|()[]{}", -1, -1);
        EXPECT_NE(font->FindGlyph('W'), nullptr);
        for (int32_t i = 0; i < font->m_cache.textureWidth * font->m_cache.textureHeight; ++i)
            EXPECT_EQ(font->m_cache.pixels[i] & 0x00FFFFFFu, 0x00FFFFFFu);
        Text_SetFont(-1);
        Font_Delete(index);
    }
}
} // namespace
