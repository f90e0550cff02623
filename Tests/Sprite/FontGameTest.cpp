#include "FontTestSupport.h"

#include <string>

using namespace FontTest;

// Text of a game's own font: characters beyond ASCII, characters the font
// lacks, kerning, and the separators and widths draw_text_ext is given.
namespace
{
// The printable ASCII range (shift 10), e acute and the box character (shift
// 12), a Han character (shift 14), and kerning for V after A and after W.
FontDef GameFont()
{
    FontDef f = Mono("fGame");
    f.sdfSpread = 0;
    f.glyphs['V' - 32].kerning = {{'A', -3}, {'W', 2}};
    for (uint16_t ch : {uint16_t(0xE9), uint16_t(9647), uint16_t(0x4E2D)})
        f.glyphs.push_back(Glyph(ch, 1, 100, 8, 12, ch == 0x4E2D ? 14 : 12));
    return f;
}

class FontGameTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(LoadFonts({GameFont()}));
        Text_SetFont(0);
    }
    // Each glyph quad's pen position (left and top before the one-texel
    // widening and the inset).
    static std::vector<std::pair<float, float>> Pens()
    {
        std::vector<std::pair<float, float>> out;
        const FontDeviceRecord& r = FontDevice_Recorded();
        for (int32_t i = 0; i < r.count; ++i)
            out.emplace_back(r.quads[i].v[0].x + 1.5f, r.quads[i].v[0].y + 1.5f);
        return out;
    }
};

TEST_F(FontGameTest, TextIsDrawnAndMeasuredAlike)
{
    struct Case
    {
        const char* text;
        int32_t sep, wrap;
        std::vector<std::pair<float, float>> pens;
        int32_t width, height;
    };
    const Case cases[] = {
        // Kerning moves the pen but not the measured width.
        {"AV", -1, -1, {{0, 0}, {7, 0}}, 20, 12},
        {"WV", -1, -1, {{0, 0}, {12, 0}}, 20, 12},
        // Two and three bytes, and a character the font lacks (four bytes):
        // the box character stands in for it.
        {"A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", -1, -1, {{0, 0}, {10, 0}, {22, 0}, {36, 0}}, 48, 12},
        // "#" is a character like any other.
        {"a#b", -1, -1, {{0, 0}, {10, 0}, {20, 0}}, 30, 12},
        // Separations: 0 puts the lines on each other, below 0 means the
        // line height, any other value as it is.
        {"a\r\nb", 0, -1, {{0, 0}, {0, 0}}, 10, 12},
        {"a\nb", -7, -1, {{0, 0}, {0, 12}}, 10, 24},
        {"a\rb", 30, -1, {{0, 0}, {0, 30}}, 10, 42},
        // Wrapping counts the characters' shifts; a word wider than the
        // width stays whole on its line.
        {"\xC3\xA9\xC3\xA9 \xC3\xA9", -1, 30, {{0, 0}, {12, 0}, {0, 12}}, 24, 24},
        {"abcd ef", 20, 30, {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {0, 20}, {10, 20}}, 40, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        FontDevice_ClearRecord();
        Text_Draw(0, 0, c.text, c.sep, c.wrap);
        EXPECT_EQ(Pens(), c.pens);
        EXPECT_EQ(Text_StringWidth(c.text, c.sep, c.wrap), c.width);
        EXPECT_EQ(Text_StringHeight(c.text, c.sep, c.wrap), c.height);
    }
}

// A font deleted while it is the current font: text falls back to the
// default font, and a font made later takes a new index.
TEST_F(FontGameTest, DeletingTheCurrentFontFallsBackToTheDefaultFont)
{
    Text_Draw(0, 0, "ab", -1, -1);
    ASSERT_TRUE(Font_Delete(0));
    const int32_t width = Text_StringWidth("ab", -1, -1);
    CFontOV* fallback = Text_SelectFont();
    EXPECT_NE(fallback, nullptr);
    EXPECT_EQ(width, 2 * fallback->GetShift('a'));
    FontDevice_ClearRecord();
    Text_Draw(0, 0, "ab", -1, -1);
    EXPECT_EQ(FontDevice_Recorded().count, 2);
    EXPECT_EQ(Text_GetFont(), 0);
    Text_SetFont(0);
    EXPECT_EQ(Text_GetFont(), -1);
}
// Lines of turned text step by the separation times the y scale; alignment
// right and bottom move each line back by its scaled width and the block up
// by its lines' steps.
TEST_F(FontGameTest, TransformedLinesStepAndAlign)
{
    Text_SetHAlign(2);
    Text_SetVAlign(2);
    Text_DrawTransformed(0, 0, "a\r\nbc", 20, -1, 2.0f, 2.0f, 0.0f);
    const FontDeviceRecord& r = FontDevice_Recorded();
    ASSERT_EQ(r.count, 3);
    // The glyph rectangle is widened by one texel (scaled) and the inset.
    EXPECT_FLOAT_EQ(r.quads[0].v[0].x, -20 - 2 - 0.5f);
    EXPECT_FLOAT_EQ(r.quads[0].v[0].y, -80 - 2 - 0.5f);
    EXPECT_FLOAT_EQ(r.quads[1].v[0].x, -40 - 2 - 0.5f);
    EXPECT_FLOAT_EQ(r.quads[1].v[0].y, -40 - 2 - 0.5f);
    EXPECT_FLOAT_EQ(r.quads[2].v[0].x, -20 - 2 - 0.5f);
}
} // namespace
