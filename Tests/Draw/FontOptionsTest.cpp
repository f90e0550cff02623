// The font option built-ins on a font added from a font file: distance-field
// rendering and its spread, and what font_get_info and font_cache_glyph say
// of such a font.
#include "Sprite/FontTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw.h"
#include "Files/Variable/Conversions.h"

#include <string>

namespace
{
RValue N(double d)
{
    return RValue(d);
}

RValue FontRef(int32_t i)
{
    RValue v;
    RValue_SetRef(&v, i, REFTYPE_FONT);
    return v;
}

class FontOptions : public FontTest::Fixture
{
  protected:
    void SetUp() override
    {
        FontTest::Fixture::SetUp();
        Font_Init();
        Function_Free();
        Graphics_RegisterFunctions();
        font = Font_AddFromFile("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
        ASSERT_GE(font, 0);
    }
    void TearDown() override
    {
        for (KXObjectBase* o : rooted) GC_RemoveFromRootContainer(o);
        FontTest::Fixture::TearDown();
    }
    RValue Call(const char* name, std::vector<RValue> args)
    {
        RValue r = CallBuiltin(name, std::move(args));
        if (r.Kind() == VALUE_OBJECT && r.pObj)
        {
            GC_AddToRootContainer(r.pObj);
            rooted.push_back(r.pObj);
        }
        return r;
    }
    static const RValue* Member(const RValue& o, const char* name)
    {
        return o.Kind() == VALUE_OBJECT && o.pObj ? o.pObj->FindMember(name) : nullptr;
    }
    int32_t font = -1;
    std::vector<KXObjectBase*> rooted;
};

TEST_F(FontOptions, SpreadOutsideTwoToThirtyTwoIsOnlyReported)
{
    Call("font_enable_sdf", {FontRef(font), N(1)});
    EXPECT_EQ(Call("font_get_sdf_enabled", {FontRef(font)}).val, 1.0);
    const double before = Call("font_get_sdf_spread", {FontRef(font)}).val;
    for (int32_t spread : {1, 33, -4})
    {
        consoles.debug.Clear();
        Call("font_sdf_spread", {FontRef(font), N(spread)});
        EXPECT_EQ(consoles.debug.Text(), "font_sdf_spread() - specified spread value " + std::to_string(spread) +
                                             " out of range (must be between 2 and 32)\n");
        EXPECT_EQ(Call("font_get_sdf_spread", {FontRef(font)}).val, before) << spread;
    }
    for (int32_t spread : {2, 32})
    {
        Call("font_sdf_spread", {FontRef(font), N(spread)});
        EXPECT_EQ(Call("font_get_sdf_spread", {FontRef(font)}).val, spread);
    }
    Call("font_enable_sdf", {FontRef(font), N(0)});
    EXPECT_EQ(Call("font_get_sdf_enabled", {FontRef(font)}).val, 0.0);
}

TEST_F(FontOptions, InfoAndCachedGlyphsOfAFontFromAFile)
{
    const RValue info = Call("font_get_info", {FontRef(font)});
    ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
    ASSERT_NE(Member(info, "freetype"), nullptr);
    EXPECT_EQ(Member(info, "freetype")->val, 1.0);
    EXPECT_EQ(Member(info, "spriteIndex")->val, -1.0);
    // Built at run time: the whole texture.
    const RValue uvs = Call("font_get_uvs", {FontRef(font)});
    ASSERT_EQ(Array_GetLength(uvs), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(RValueArray_Item(uvs.pArray, i)->val, i < 2 ? 0.0 : 1.0) << i;
    // A glyph is made on first use; its place in the font's cache comes back.
    const RValue glyph = Call("font_cache_glyph", {FontRef(font), N('W')});
    ASSERT_EQ(glyph.Kind(), uint32_t(VALUE_OBJECT));
    CFontOV* f = Font_Get(font);
    const FontGlyph* w = f->FindGlyph('W');
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Member(glyph, "x")->val, w->x);
    EXPECT_EQ(Member(glyph, "y")->val, w->y);
}
} // namespace

namespace
{
// A data-file font on its texture page: glyph places count from the page,
// kerning comes as pairs of numbers and characters beyond ASCII are members
// named by their UTF-8 text.
TEST_F(FontOptions, InfoOfADataFileFont)
{
    FontTest::FontDef f = FontTest::Mono("fGame", 32, 126);
    f.glyphs['V' - 32].kerning = {{'A', -3}, {'W', 2}};
    f.glyphs.push_back(FontTest::Glyph(0x4E2D, 3, 100, 12, 12, 14));
    // The page texture in slot 0, which the font from a file held until now.
    Font_Shutdown();
    pageTexture = Texture_CreateRenderTarget(512, 256, false, 6);
    ASSERT_EQ(pageTexture, 0);
    ASSERT_TRUE(LoadFonts({f}));
    const RValue info = Call("font_get_info", {FontRef(0)});
    ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Member(info, "freetype")->val, 0.0);
    EXPECT_EQ(Member(info, "spriteIndex")->val, -1.0);
    EXPECT_EQ(Member(info, "texture")->val, 0.0);
    const RValue* glyphs = Member(info, "glyphs");
    ASSERT_NE(glyphs, nullptr);
    const RValue* han = Member(*glyphs, "\xE4\xB8\xAD");
    ASSERT_NE(han, nullptr);
    EXPECT_EQ(Member(*han, "char")->val, double(0x4E2D));
    EXPECT_EQ(Member(*han, "x")->val, 32 + 3);
    EXPECT_EQ(Member(*han, "y")->val, 64 + 100);
    EXPECT_EQ(Member(*han, "shift")->val, 14);
    EXPECT_FALSE(han->pObj->HasMember("kerning"));
    const RValue* v = Member(*glyphs, "V");
    ASSERT_NE(v, nullptr);
    const RValue* kerning = Member(*v, "kerning");
    ASSERT_NE(kerning, nullptr);
    ASSERT_EQ(Array_GetLength(*kerning), 4);
    const double pairs[4] = {'A', -3, 'W', 2};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(RValueArray_Item(kerning->pArray, i)->val, pairs[i]) << i;
    // The glyphs' rectangle on the page's 512 x 256 texture.
    const RValue uvs = Call("font_get_uvs", {FontRef(0)});
    const double want[4] = {32.0 / 512, 64.0 / 256, 288.0 / 512, 192.0 / 256};
    ASSERT_EQ(Array_GetLength(uvs), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(RValueArray_Item(uvs.pArray, i)->val, want[i]) << i;
    const RValue cached = Call("font_cache_glyph", {FontRef(0), N(0x4E2D)});
    EXPECT_EQ(Member(cached, "x")->val, 32 + 3);
    // A character the font lacks, without the box character: nothing.
    EXPECT_EQ(Call("font_cache_glyph", {FontRef(0), N(0x1F600)}).Kind(), uint32_t(VALUE_UNDEFINED));
}
} // namespace
