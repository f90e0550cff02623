/*
 * Makes fonts from sprite frames and checks their glyph metrics, replacement and drawing, and the
 * script built-ins for fonts. SetUp loads one file with a ten-frame and a one-frame sprite; the
 * tests then build a font on one of them, through the Font_ functions directly or by built-in name
 * through Call. Raised and Text wrap Call to hand back the error message or the returned string.
 * Where a space glyph is added to the frames, the counts and ranges below include it.
 */
#include "FontTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Variable/Conversions.h"

#include <string>

using namespace FontTest;
using DataFile::SpriteDef;

// Fonts made from sprites, and the font built-ins.
namespace
{
RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

int32_t RefIndex(const RValue& v)
{
    // The index is the low 32 bits of the value; the cast to uint32_t drops the upper half, and
    // int32_t turns 0xFFFFFFFF back into -1.
    return int32_t(uint32_t(v.v64));
}

RValue Ref(int32_t index, RefType type)
{
    RValue v;
    RValue_SetRef(&v, index, type);
    return v;
}

// Sprite 0: ten frames whose visible parts are 1 + i wide (frame i starts
// at x offset i); sprite 1: one frame.
class FontSpriteTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        SpriteTest::GameSpec spec;
        // Frame 3 is 4 wide, lies at x 48 on the texture and sits 3 in from the sprite's left
        // edge. The differing widths tell proportional shifts from fixed ones.
        for (int16_t i = 0; i < 10; ++i)
            spec.pages.push_back({uint16_t(i * 16), 0, uint16_t(1 + i), 12, i, 0, uint16_t(1 + i), 12, 16, 12, 0});
        SpriteDef digits = SpriteTest::Bitmap("sDigits", 16, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        spec.sprites = {digits, SpriteTest::Bitmap("sOne", 16, 12, {0})};
        ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    }
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        return SpriteTest::CallBuiltin(name, std::move(args), error);
    }
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    std::string Text(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        // Copied before RValue_Free lets go of the string. A result of another kind gives a marker
        // that differs from the texts expected below, so the comparison fails and does not crash.
        std::string text = (r.kind & KIND_MASK) == VALUE_STRING && r.pString ? r.pString->Text() : "<not a string>";
        RValue_Free(&r);
        return text;
    }
};

TEST_F(FontSpriteTest, ProportionalDigitsGetAWidestSpace)
{
    const int32_t index = Font_AddSprite(0, 48, true, 2);
    ASSERT_EQ(index, 0);
    CFontOV* font = Font_Get(index);
    EXPECT_EQ(font->m_glyphCount, 11);
    EXPECT_EQ(font->GetFirst(), 32);
    // Last is first plus the glyph count, 32 + 11 = 43, and not the code of '9', which is 57.
    EXPECT_EQ(font->GetLast(), 32 + 11);
    EXPECT_STREQ(font->GetName(), "sDigits");
    EXPECT_EQ(font->m_lineHeight, 12);
    for (int32_t i = 0; i < 10; ++i)
    {
        const FontGlyph* g = font->FindGlyph(uint32_t('0' + i));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->width, i); // the frame
        // Visible width plus separation: frame 4 gives 5 + 2 = 7.
        EXPECT_EQ(g->shift, 1 + i + 2);
        EXPECT_EQ(g->offset, -i);
    }
    EXPECT_EQ(font->GetShift(32), 12); // the widest digit
}

TEST_F(FontSpriteTest, MapsLongerThanTheFramesAndFixedWidths)
{
    // Only ten characters are used: the space of the map lies beyond them,
    // so none is added and the font has no space glyph.
    ASSERT_EQ(Font_AddSpriteExt(0, "abcdefghij k", false, 1), 0);
    CFontOV* font = Font_Get(0);
    EXPECT_EQ(font->FindGlyph('k'), nullptr);
    // Not proportional: the full sprite width 16 plus separation 1, though frame 0 shows only one
    // texel column.
    EXPECT_EQ(font->GetShift('a'), 17);
    EXPECT_EQ(font->GetShift('j'), 17);
    EXPECT_EQ(font->FindGlyph(32), nullptr);
    EXPECT_EQ(font->m_glyphCount, 10);
    EXPECT_EQ(Font_AddSpriteExt(7, "ab", false, 0), -1); // no such sprite
    EXPECT_EQ(Font_Count(), 1);
}

TEST_F(FontSpriteTest, ReplacingKeepsTheSlotName)
{
    ASSERT_EQ(Font_AddSprite(1, 65, false, 0), 0);
    ASSERT_TRUE(Font_ReplaceSprite(0, 0, 48, false, 0));
    EXPECT_STREQ(Font_GetName(0), "__newfont0");
    // Ten digits and the added space: the contents come from the new sprite although the name
    // stays.
    EXPECT_EQ(Font_Get(0)->m_glyphCount, 11);
    EXPECT_FALSE(Font_ReplaceSprite(3, 0, 48, false, 0));
    EXPECT_FALSE(Font_ReplaceSpriteExt(0, 9, "a", false, 0));
    // Neither refused call, one for a missing font and one for a missing sprite, touched the font.
    EXPECT_EQ(Font_Get(0)->m_glyphCount, 11);
}

TEST_F(FontSpriteTest, SpriteFontGlyphsDrawAsFrames)
{
    ASSERT_EQ(Font_AddSprite(0, 48, true, 0), 0);
    Text_SetFont(0);
    const int32_t before = FontDevice_SpriteFramesDrawn();
    Text_Draw(0, 0, "1 2", -1, -1);
    // The two digits draw and the space does not. Frames bypass the quad recorder, whose count
    // stays 0.
    EXPECT_EQ(FontDevice_SpriteFramesDrawn() - before, 2);
    EXPECT_EQ(FontDevice_Recorded().count, 0);
}

TEST_F(FontSpriteTest, Builtins)
{
    // A sprite reference is accepted here, while the calls below pass plain numbers as font and
    // sprite indices.
    const RValue added = Call("font_add_sprite", {Ref(0, REFTYPE_SPRITE), RValue(48.0), RValue(1.0), RValue(0.0)});
    EXPECT_EQ(RValue_RefType(&added), REFTYPE_FONT);
    EXPECT_EQ(RefIndex(added), 0);
    EXPECT_EQ(Call("font_exists", {RValue(0.0)}).val, 1.0);
    EXPECT_EQ(Call("font_exists", {RValue(5.0)}).val, 0.0);
    EXPECT_EQ(Call("font_get_size", {RValue(0.0)}).val, 12.0);
    EXPECT_EQ(Call("font_get_first", {RValue(0.0)}).val, 32.0);
    EXPECT_EQ(Call("font_get_last", {RValue(0.0)}).val, 43.0);
    EXPECT_EQ(Call("font_get_bold", {RValue(0.0)}).val, 0.0);
    EXPECT_EQ(Text("font_get_name", {RValue(0.0)}), "__newfont0");
    EXPECT_EQ(Text("font_get_name", {RValue(9.0)}), "<undefined>");
    EXPECT_EQ(Text("font_get_fontname", {RValue(0.0)}), "sDigits");
    EXPECT_EQ(Call("font_set_cache_size", {RValue(64.0), RValue(0.0)}).val, 0.0);
    EXPECT_EQ(Call("font_add_get_enable_aa", {}).val, 1.0);
    Call("font_add_enable_aa", {RValue(0.0)});
    EXPECT_EQ(Call("font_add_get_enable_aa", {}).val, 0.0);
    // Switched back on, because the setting stays until another call changes it.
    Call("font_add_enable_aa", {RValue(1.0)});
    const RValue failed = Call("font_add", {Str("NoSuchFont.ttf"), RValue(12.0), RValue(0.0), RValue(0.0),
                                            RValue(32.0), RValue(127.0)});
    EXPECT_EQ(RefIndex(failed), -1);

    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    const Case errors[] = {
        {"font_add_sprite", {RValue(7.0), RValue(48.0), RValue(0.0), RValue(0.0)},
         "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {RValue(7.0), Str("ab"), RValue(0.0), RValue(0.0)},
         "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {RValue(0.0), RValue(7.0), RValue(48.0), RValue(0.0), RValue(0.0)},
         "Trying to replace font from non-existing sprite."},
    };
    // Font 0 still exists here, so the replace error can only come from sprite 7. The delete below
    // has to stay after this loop.
    for (const Case& c : errors)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Raised(c.name, c.args).find(c.error), std::string::npos);
    }
    EXPECT_EQ(Call("font_delete", {RValue(0.0)}).val, 1.0);
    EXPECT_NE(Raised("font_delete", {RValue(0.0)}).find("Trying to delete non-existing font."), std::string::npos);
    EXPECT_NE(Raised("font_replace_sprite", {RValue(0.0), RValue(0.0), RValue(48.0), RValue(0.0), RValue(0.0)})
                  .find("Trying to replace non-existing font."),
              std::string::npos);
    // Slot 0 is empty now, and the getter answers -1 for it.
    EXPECT_EQ(Call("font_get_first", {RValue(0.0)}).val, -1.0);
    EXPECT_EQ(Text("font_get_fontname", {RValue(0.0)}), "");
}
} // namespace
