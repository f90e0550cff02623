/*
 * Checks how text is split into lines, measured, laid out and drawn, using a font whose glyphs all
 * advance 10 and stand 12 high, so expected positions can be worked out by hand. SetUp loads that
 * font and selects it; Text_ calls then read the current font and alignment, and the recording
 * device keeps the quads they draw. Quads() returns what has been recorded since the last clear,
 * so tests that draw several times either clear in between or index into the joined list. Later
 * tests cover distance-field passes, effect structs, colour blending and the high-score table.
 */
#include "FontTestSupport.h"

#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/IO/IO_Init.h"
#include "Files/Run/Run_Score.h"

#include <cmath>

using namespace FontTest;

namespace
{
class FontTextTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        FontDef f = Mono("mono");
        f.sdfSpread = 0;
        ASSERT_TRUE(LoadFonts({f}));
        Text_SetFont(0);
    }

    std::vector<std::u32string> Lines(const char* text, int32_t wrap)
    {
        TStringList list;
        Text_SplitLines(text, wrap, list);
        // The list owns the line buffer, so the texts, each ending at a zero character, are copied
        // out before it goes out of scope.
        std::vector<std::u32string> out;
        for (const TextLine* l = list.head; l; l = l->next)
            out.emplace_back(reinterpret_cast<const char32_t*>(l->text));
        return out;
    }
};

// The odd byte rows follow from plain UTF-8 arithmetic. C0 8A decodes to 0 << 6 | 0x0A, a line
// feed. The cut-off E2 82 takes the terminator as its third byte: 0x2000 + 0x80 + 0 = U+2080, and
// reading must stop there and not step over the end.
TEST_F(FontTextTest, LineBreaking)
{
    struct Case
    {
        const char* text;
        // Greatest line width in pixels; -1 turns wrapping off.
        int32_t wrap;
        std::vector<std::u32string> lines;
    };
    // CR LF and LF CR count as one break, a doubled LF leaves an empty line, and a break at the
    // very end opens no further line. A word wider than the limit stays whole: eight characters
    // take 80 of 50. Leading spaces are kept, as in "  ab".
    const Case cases[] = {
        {"A\r\nB", -1, {U"A", U"B"}},
        {"A\n\rB", -1, {U"A", U"B"}},
        {"A\n\nB", -1, {U"A", U"", U"B"}},
        {"A\n", -1, {U"A"}},
        {"", -1, {}},
        {"A\r\n\r\nB", -1, {U"A", U"", U"B"}},
        // Shifts are 10: a width of 50 holds five characters.
        {"aaa bbb", 50, {U"aaa", U"bbb"}},
        {"aaaaaaaa b", 50, {U"aaaaaaaa", U"b"}},
        {"  ab", 100, {U"  ab"}},
        {"ab\n\ncd", 100, {U"ab", U"", U"cd"}},
        {"aa bb cc", 10000000, {U"aa bb cc"}},
        // A wrapped line ending at a break loses its trailing spaces too;
        // without wrapping they stay.
        {"ab  \ncd", 100, {U"ab", U"cd"}},
        {"ab \r\n cd \n", 100, {U"ab", U" cd"}},
        {"   \nx", 100, {U"", U"x"}},
        {"ab  \ncd", -1, {U"ab  ", U"cd"}},
        // Long plain runs with a break inside them, or followed by wider characters.
        {"abcdefghij\nklmnopqrstu\r\nv", -1, {U"abcdefghij", U"klmnopqrstu", U"v"}},
        {"abcdefgh\xC3\xA9ijklmnop\xE2\x82\xAC", -1, {U"abcdefgh\u00E9ijklmnop\u20AC"}},
        // A break spelt in two bytes still ends the line.
        {"abcdefg\xC0\x8Az", -1, {U"abcdefg", U"z"}},
        {"abcdefgh\xE2\x82", -1, {U"abcdefgh\u2080"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lines(c.text, c.wrap), c.lines);
    }
    // So they no longer widen the text.
    EXPECT_EQ(Text_StringWidth("ab  \ncd", 0, 100), 20);
}

TEST_F(FontTextTest, AWidthNarrowerThanOneCharacterStopsBreaking)
{
    // Zero cannot hold even one shift of 10, so splitting gives up with no lines and reports the
    // text and the width on the release console.
    EXPECT_TRUE(Lines("ab", 0).empty());
    EXPECT_EQ(consoles.release.Text(), "string \"ab\" with width 0 - unable to fit\ncallstack - \n");
}

TEST_F(FontTextTest, StringWidthAndHeight)
{
    EXPECT_EQ(Text_StringHeight("", -1, -1), 0);
    EXPECT_EQ(Text_StringWidth("", -1, -1), 0);
    EXPECT_EQ(Text_StringHeight("x", -1, -1), 12);
    // One separation plus the height of the last line: 20 + 12 = 32. A separation of -1 takes the
    // line height, giving 12 + 12 = 24.
    EXPECT_EQ(Text_StringHeight("x\ny", 20, -1), 32);
    EXPECT_EQ(Text_StringHeight("x\ny", -1, -1), 24);
    EXPECT_EQ(Text_StringWidth("abc\nabcdefg", -1, -1), 70);
    EXPECT_EQ(Text_StringWidth("aaa bbb", -1, 50), 30);
    // The x scale applies, truncated per glyph.
    Font_Get(0)->m_xScale = 0.55f;
    // 10 x 0.55 = 5.5 becomes 5 for each glyph, so 15; truncating the sum would give 16.
    EXPECT_EQ(Text_StringWidth("abc", -1, -1), 15);
}

TEST_F(FontTextTest, DrawTextQuadsPlaceGlyphsWithTheInset)
{
    FontDevice_SetDrawState(0x00123456, 0.5f, 7.0f);
    Text_Draw(100, 50, "A B", -1, -1);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 2u); // the space draws nothing
    // left0 = pen - 1, widened by the inset 0.5; 8 + 2 texels wide.
    const TexturedVertex& tl = q[0].v[0];
    // A one-texel margin and the half-texel inset surround the 8 x 12 glyph, so it runs from 98.5
    // to 109.5 across and from 48.5 to 63.5 down.
    EXPECT_FLOAT_EQ(tl.x, 100 - 1 - 0.5f);
    EXPECT_FLOAT_EQ(tl.y, 50 - 1 - 0.5f);
    EXPECT_FLOAT_EQ(q[0].v[2].x, 100 - 1 + 10 + 0.5f);
    EXPECT_FLOAT_EQ(q[0].v[2].y, 50 - 1 + 14 + 0.5f);
    EXPECT_FLOAT_EQ(q[1].v[0].x, 120 - 1.5f);
    EXPECT_EQ(tl.z, 7.0f);
    // Alpha 0.5 gives 127.5, truncated to 0x7F, and goes above the colour's 24 bits.
    EXPECT_EQ(tl.colour, 0x7F123456u);
    // Texture coordinates: page position 32,64 on a 512 x 256 texture.
    const int a = 'A' - 32;
    // Glyph 33 sits in column 1, row 2 of the image, so u is 47.5 / 512 and v, below, 95.5 / 256.
    // The margin and inset move the texture corner along with the screen corner.
    EXPECT_FLOAT_EQ(tl.u, (32 + (a % 16) * 16 + 1 - 1 - 0.5f) / 512.0f);
    EXPECT_FLOAT_EQ(tl.v, (64 + (a / 16) * 16 + 1 - 1 - 0.5f) / 256.0f);
    // Triangle order: TL TR BR, BR BL TL.
    EXPECT_EQ(q[0].v[3].x, q[0].v[2].x);
    EXPECT_EQ(q[0].v[5].x, q[0].v[0].x);
    EXPECT_EQ(q[0].v[4].y, q[0].v[2].y);
}

TEST_F(FontTextTest, AlignmentMovesLines)
{
    struct Case
    {
        int32_t halign, valign;
        // The block is 20 + 12 = 32 high, so valign 1 lifts it by 16 and valign 2 by 32. The first
        // line is 20 wide, so halign 1 moves it left by 10 and halign 2 by 20.
        float firstLeft, firstTop;
    };
    // Two lines "ab" (20 wide) and "abcd" (40 wide), separation 20, height 12.
    for (const Case& c : {Case{0, 0, 100, 50}, Case{1, 0, 90, 50}, Case{2, 0, 80, 50}, Case{0, 1, 100, 50 - (6 + 10)},
                          Case{0, 2, 100, 50 - (12 + 20)}})
    {
        SCOPED_TRACE(c.halign * 10 + c.valign);
        FontDevice_ClearRecord();
        Text_SetHAlign(c.halign);
        Text_SetVAlign(c.valign);
        Text_Draw(100, 50, "ab\nabcd", 20, -1);
        const std::vector<RecordedQuad> q = Quads();
        ASSERT_EQ(q.size(), 6u);
        EXPECT_FLOAT_EQ(q[0].v[0].x, c.firstLeft - 1.5f);
        EXPECT_FLOAT_EQ(q[0].v[0].y, c.firstTop - 1.5f);
        if (c.halign == 2) // right-aligned lines end at x
        {
            // The last glyph of "abcd" begins one shift of 10 before x.
            EXPECT_FLOAT_EQ(q[5].v[0].x + 10, 100 - 1.5f);
        }
    }
    // The colour form centres on n x sep instead.
    FontDevice_ClearRecord();
    Text_SetHAlign(0);
    Text_SetVAlign(1);
    Text_DrawColour(100, 50, "ab\nabcd", 20, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
    // Two lines x 20 / 2 = 20 up, against 16 for Text_Draw. Only the margin of 1 is taken off,
    // without the inset.
    EXPECT_FLOAT_EQ(Quads()[0].v[0].y, 50 - 20 - 1);
    EXPECT_EQ(Text_GetVAlign(), 1);
    // A value outside the known alignments falls back to 0 and does not leave the old setting in
    // place.
    Text_SetVAlign(9);
    EXPECT_EQ(Text_GetVAlign(), 0);
}

TEST_F(FontTextTest, DistanceFieldGlyphsStartTheSpreadFurtherOut)
{
    CFontOV* font = Font_Get(0);
    // Drawn before the distance field is switched on, as the plain glyph to measure the second one
    // against.
    Text_Draw(100, 50, "A", -1, -1);
    font->m_sdfEnabled = 1;
    font->m_sdfSpread = 4;
    Text_Draw(100, 50, "A", -1, -1);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].v[0].x - q[1].v[0].x, 4.0f);
    EXPECT_FLOAT_EQ(q[0].v[0].y - q[1].v[0].y, 4.0f);
}

TEST_F(FontTextTest, ShadowPassesAndEffectUniforms)
{
    CFontOV* font = Font_Get(0);
    font->m_sdfEnabled = 1;
    font->m_sdfSpread = 8;
    font->m_effects.enabled = 1;
    font->m_effects.dropShadowEnable = 1;
    font->m_effects.dropShadowAlpha = 0.0f;
    font->m_effects.dropShadowOffsetX = 3;
    Text_Draw(100, 50, "A", -1, -1);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 2u); // alpha 0 still draws the shadow pass
    EXPECT_FLOAT_EQ(q[0].v[0].x - q[1].v[0].x, 3.0f);
    // The shadow quad comes first and the glyph second, so drawing leaves the state of the glyph
    // pass, program 1. Beginning a pass by hand with true selects program 2.
    EXPECT_EQ(g_FontSdfPass.program, 1);
    EXPECT_FLOAT_EQ(g_FontSdfPass.coreThreshold, 0.5f);
    Font_BeginSdf(font, true, nullptr);
    EXPECT_EQ(g_FontSdfPass.program, 2);
    Font_EndSdf();
    EXPECT_NE(std::string(Font_SdfShaderSource("__kx_sdf_effect_shader", true)).find("ov_SDF_Core_Col"),
              std::string::npos);
    EXPECT_EQ(Font_SdfShaderSource("other", true), nullptr);
}

TEST_F(FontTextTest, KerningAndMissingGlyphsOnALine)
{
    // SetUp has already loaded a file, so its fonts and data go before the next load; the new font
    // must then be selected again.
    Font_Shutdown();
    WAD_Free();
    FontDef f = Mono("k", 65, 90);
    f.glyphs[1].kerning = {{65, -3}}; // B after A
    ASSERT_TRUE(LoadFonts({f}));
    Text_SetFont(0);
    Text_Draw(0, 0, "AB", -1, -1);
    Text_Draw(0, 0, "A~B", -1, -1); // ~ is missing: kerning is cancelled, no advance
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 4u);
    // Pen at 10 after A, 3 back for the pair, 1.5 for margin and inset: 5.5. With ~ in between the
    // pair no longer counts, and B lands at 8.5.
    EXPECT_FLOAT_EQ(q[1].v[0].x, 10 - 3 - 1.5f);
    EXPECT_FLOAT_EQ(q[3].v[0].x, 10 - 1.5f);
}

TEST_F(FontTextTest, TransformedTextTurnsAboutTheOrigin)
{
    Text_DrawTransformed(100, 50, "AA", -1, -1, 2.0f, 2.0f, 90.0f);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    // At 90 degrees the pen runs up the screen: the second glyph lies 20 above.
    EXPECT_NEAR(q[1].v[0].x, q[0].v[0].x, 1e-3);
    // Shift 10 x scale 2 = 20, with y growing downwards. The rotation runs in floating point,
    // hence the tolerance.
    EXPECT_NEAR(q[0].v[0].y - q[1].v[0].y, 20.0f, 1e-3);
}

TEST_F(FontTextTest, TextBlockLayout)
{
    struct Case
    {
        const char* text;
        // Low byte: 0 left, 1 centre, 2 right, 3 justified. The next byte is vertical, where 2
        // puts the block at the bottom: 100 - 12 = 88.
        int32_t alignment;
        bool wrap;
        std::vector<std::u32string> lines;
        std::vector<float> x, y, wordSpacing;
    };
    // Space shift 10, glyph shift 10, line height 12; frame 100 x 100.
    const Case cases[] = {
        {"aa bb cc dd ee", 3, true, {U"aa bb cc dd", U"ee"}, {0, 0}, {0, 12}, {(100 - 110) / 3.0f, 0}},
        {"aa  bb", 0, true, {U"aa bb"}, {0}, {0}, {0}},
        {"aaaaaaaaaaaa b", 2, true, {U"aaaaaaaaaaaa", U"b"}, {-20, 90}, {0, 12}, {0, 0}},
        {"ab\n\ncd", 0, true, {U"ab", U"cd"}, {0, 0}, {0, 12 + 12 + 5 + 5}, {0, 0}},
        {"ab\n\ncdef", 1 | 1 << 8, false, {U"ab", U"", U"cdef"}, {10, 20, 0}, {0, 12, 24}, {0, 0, 0}},
        {"ab", 2 << 8, true, {U"ab"}, {0}, {88}, {0}},
    };
    // Justifying may shrink gaps: 110 in a frame of 100 over 3 gaps gives -10 / 3 each, and the
    // last line stays unspaced. Wrapping merges double spaces and drops the empty line's record
    // but keeps its room, so y is 12 + 12 + 5 + 5 = 34. Without wrapping, lines centre on the
    // widest one: (40 - 20) / 2 = 10.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        TStringList list;
        float w = -1, h = -1;
        Text_LayoutBlock(c.text, list, 100, 100, c.alignment, c.wrap, 0.0f, 0.0f, 5.0f, &w, &h);
        size_t i = 0;
        for (const TextLine* l = list.head; l; l = l->next, ++i)
        {
            // Stops before the expected arrays are indexed past their end; the check after the
            // loop catches too few lines.
            ASSERT_LT(i, c.lines.size());
            EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(l->text)), c.lines[i]);
            EXPECT_FLOAT_EQ(l->x, c.x[i]);
            EXPECT_FLOAT_EQ(l->y, c.y[i]);
            EXPECT_FLOAT_EQ(l->wordSpacing, c.wordSpacing[i]);
        }
        EXPECT_EQ(i, c.lines.size());
    }
}

// A list keeps its buffer and line records across texts: a reused list gives
// the lines of a fresh one, with nothing left over from the text before.
TEST_F(FontTextTest, AReusedListStartsClean)
{
    const struct
    {
        const char* text;
        int32_t wrap;
    } texts[] = {{"aa bb cc", 10000000}, {"A\n\nB", -1}, {"", -1}, {"aaaaaaaa b c d e f g", 50}, {"A", -1}};
    TStringList list;
    // Leaves word spacing and a second line at y 12 in the records, so a later split that failed
    // to reset them would show it below.
    Text_LayoutBlock("aa bb cc dd ee", list, 100, 100, 3, true, 0.0f, 0.0f, 5.0f, nullptr, nullptr);
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        Text_SplitLines(t.text, t.wrap, list);
        std::vector<std::u32string> got;
        int32_t n = 0;
        for (const TextLine* l = list.head; l; l = l->next, ++n)
        {
            got.emplace_back(reinterpret_cast<const char32_t*>(l->text));
            EXPECT_FLOAT_EQ(l->x, 0);
            EXPECT_FLOAT_EQ(l->y, 0);
            EXPECT_FLOAT_EQ(l->wordSpacing, 0);
            EXPECT_EQ(l->wordCount, 0);
        }
        EXPECT_EQ(n, list.count);
        EXPECT_EQ(got, Lines(t.text, t.wrap));
    }
    // Drawing and measuring between uses of the kept list change nothing.
    EXPECT_EQ(Text_StringWidth("ab\nabcd", 0, -1), 40);
    // One line of 10 straight after a text 40 wide: the earlier maximum must not linger.
    EXPECT_EQ(Text_StringWidth("a", 0, -1), 10);
    EXPECT_EQ(Text_StringHeight("a\nb\nc", 12, -1), Text_StringHeight("x\ny\nz", 12, -1));
}

TEST_F(FontTextTest, JustifiedBlockDrawsWithWordSpacing)
{
    TStringList list;
    Text_LayoutBlock("aa bb cc dd ee", list, 120, 100, 3, true, 0.0f, 0.0f, 0.0f, nullptr, nullptr);
    Text_DrawBlock(0, 0, &list, 0.0f, nullptr);
    const std::vector<RecordedQuad> q = Quads();
    // Five words of two letters; the spaces draw no quads.
    ASSERT_EQ(q.size(), 10u);
    // Line one: 110 wide in 120, 3 gaps: each space adds 10/3.
    EXPECT_NEAR(q[2].v[0].x - q[0].v[0].x, 30 + 10 / 3.0f, 1e-4);
}
} // namespace

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Variable/Variable.h"

namespace
{
TEST_F(FontTextTest, EffectSettingsFromAndToStructs)
{
    RValue settings;
    settings.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    settings.flags = 0;
    settings.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&settings);
    // Only a local variable refers to the struct, so it is made a root to keep the collector from
    // freeing it while it is in use.
    GC_AddToRootContainer(settings.pObj);
    KXObjectBase* s = settings.pObj;
    // The upper limit brings 40 down to 32, and the lower limit raises the glowEnd of -5 to 0. The
    // shadow offset of -100 further down stays, as offsets may be negative.
    s->SetMemberReal("thickness", 40, 0);
    s->SetMemberReal("glowEnd", -5, 0);
    s->SetMemberReal("glowColor", 0x00FF00, 0);
    s->SetMemberReal("outlineColor", 0x0000FF, 0); // the "Colour" spelling wins
    s->SetMemberReal("outlineColour", 0x123456, 0);
    s->SetMemberString("coreAlpha", "much", 0); // not a number: the upper limit
    s->SetMemberBool("dropShadowEnable", true, 0);
    s->SetMemberReal("dropShadowOffsetX", -100, 0);
    CFontOV* font = Font_Get(0);
    font->SetEffectParams(&settings);
    const FontEffects& e = font->m_effects;
    EXPECT_EQ(e.thickness, 32.0f);
    EXPECT_EQ(e.glowEnd, 0.0f);
    EXPECT_EQ(e.glowColour, 0x00FF00u);
    EXPECT_EQ(e.outlineColour, 0x123456u);
    EXPECT_EQ(e.coreAlpha, 1.0f);
    EXPECT_EQ(e.dropShadowEnable, 1);
    EXPECT_EQ(e.dropShadowOffsetX, -100.0f);
    EXPECT_EQ(e.glowStart, 0.0f); // absent: unchanged
    GC_RemoveFromRootContainer(settings.pObj);

    RValue out;
    font->GetEffectParams(&out);
    ASSERT_EQ(out.kind & KIND_MASK, uint32_t(VALUE_OBJECT));
    GC_AddToRootContainer(out.pObj);
    const RValue* thickness = out.pObj->FindSlot(Variable_FindSlot("thickness"));
    ASSERT_NE(thickness, nullptr);
    // The struct handed out carries the limited value and not the 40 that was passed in.
    EXPECT_EQ(thickness->val, 32.0);
    const RValue* shadow = out.pObj->FindSlot(Variable_FindSlot("dropShadowEnable"));
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->kind & KIND_MASK, uint32_t(VALUE_BOOL));
    GC_RemoveFromRootContainer(out.pObj);
}
} // namespace

namespace
{
TEST_F(FontTextTest, ColourTextBlendsAcrossTheLine)
{
    // Black to white across "ab" (20 wide): glyph a covers 0..0.5, b 0.5..1.
    Text_DrawColour(0, 0, "ab", -1, -1, 0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000, 1.0f);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].v[0].colour, 0xFF000000u);                    // top-left of a
    EXPECT_EQ(q[0].v[1].colour & 0xFF, 0x80u);                    // top-right of a, half way (127.5 to even)
    EXPECT_EQ(q[1].v[1].colour, 0xFFFFFFFFu);                     // top-right of b
    // Vertex 4 is bottom-left. It has the half-way shade that a ends with, so neighbouring glyphs
    // meet without a step in colour.
    EXPECT_EQ(q[1].v[4].colour & 0xFF, 0x80u);                    // bottom-left of b
    EXPECT_FLOAT_EQ(q[0].v[0].x, -1.0f);                          // no inset in the texture-part form
}
} // namespace

namespace
{
TEST_F(FontTextTest, CornerIdsMarkEveryGlyphCorner)
{
    FontDevice_SetCornerIds(true);
    // White has bits 0 and 16 set, while the colour call passes black with both clear, so the ids
    // must be able to clear these bits as well as set them.
    FontDevice_SetDrawState(0xFFFFFFFF, 1.0f, 0.0f);
    Text_Draw(0, 0, "a", -1, -1);
    Text_DrawColour(0, 0, "a", -1, -1, 0, 0, 0, 0, 1.0f);
    Text_DrawTransformed(0, 0, "a", -1, -1, 1, 1, 30);
    // Turned off before the assertion, which could leave the test early; the fixture's teardown
    // does not reset this switch.
    FontDevice_SetCornerIds(false);
    const std::vector<RecordedQuad> q = Quads();
    ASSERT_EQ(q.size(), 3u);
    for (const RecordedQuad& quad : q)
    {
        EXPECT_EQ(quad.v[0].colour & 0x10001, 0u);
        EXPECT_EQ(quad.v[1].colour & 0x10001, 0x1u);
        EXPECT_EQ(quad.v[2].colour & 0x10001, 0x10000u);
        EXPECT_EQ(quad.v[4].colour & 0x10001, 0x10001u);
    }
}

TEST_F(FontTextTest, EachDistanceFieldFontFromAFileSetsItsSpread)
{
    Font_Init();
    const int32_t a = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
    const int32_t b = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
    ASSERT_GE(b, 0);
    Font_Get(a)->SetSdfEnabled(true);
    Font_Get(a)->SetSdfSpread(6);
    Font_Get(b)->SetSdfEnabled(true);
    Font_Get(b)->SetSdfSpread(10);
    // Returning to a shows that the spread is set when a font is drawn again and not only on its
    // first use.
    for (const int32_t font : {a, b, a})
    {
        Text_SetFont(font);
        Text_Draw(0, 0, "x", -1, -1);
        EXPECT_EQ(g_FontStartupSpread, Font_Get(font)->GetSdfSpread());
    }
}
} // namespace

// draw_highscore: each place's name at x1 and its value right-aligned at x2,
// rows (y2 - y1) / 10 apart, in the current font.
TEST_F(FontTextTest, DrawHighscoreLaysOutTheTable)
{
    int32_t id = -1;
    if (!Function_Find("draw_highscore", &id)) Function_Interaction_Register();
    ASSERT_TRUE(Function_Find("draw_highscore", &id));
    // The score table is global, so it is emptied before the test and again after drawing.
    Score_Clear();
    Score_Add("Al", 500);
    // Rows are 95 / 10 = 9.5 apart, which is truncated to 9 as the checks below expect.
    RValue args[4] = {RValue(0.0), RValue(0.0), RValue(200.0), RValue(95.0)};
    RValue result;
    Function_CallByIndex(id, result, nullptr, nullptr, 4, args);
    Score_Clear();

    // "Al" and "500", then nine "<nobody>" and "0".
    const std::vector<RecordedQuad> quads = Quads();
    ASSERT_EQ(quads.size(), size_t(2 + 3 + 9 * (8 + 1)));
    const float left = quads[0].v[0].x, top = quads[0].v[0].y;
    // "500" is 30 wide and so starts 170 right of the name.
    EXPECT_FLOAT_EQ(quads[2].v[0].x - left, float(200 - Text_StringWidth("500", -1, -1)));
    EXPECT_FLOAT_EQ(quads[2].v[0].y, top);
    EXPECT_FLOAT_EQ(quads[5].v[0].x, left);
    EXPECT_FLOAT_EQ(quads[5].v[0].y - top, 9.0f);
    EXPECT_FLOAT_EQ(quads[13].v[0].x - left, float(200 - Text_StringWidth("0", -1, -1)));
    // Rows after the first take 9 quads, eight for the name and one for the value. The tenth row
    // therefore starts at 5 + 9 x 8 = 77 and lies nine steps down, at 81.
    EXPECT_FLOAT_EQ(quads[5 + 9 * 8].v[0].y - top, 9.0f * 9);
}
