// Font queries and options, sprite information and texture coordinates, and
// the texture-group built-ins, on data files made by our writer.
#include "FontTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Variable/Conversions.h"

#include <string>

using namespace SpriteTest;

// Declared at global scope because SetUp calls it directly; inside the unnamed namespace below,
// the same line would declare a different function with internal linkage.
void Texture_RegisterGroupBuiltins();

namespace
{
RValue N(double d)
{
    return RValue(d);
}

// Runs built-ins by name on top of the font fixture, and keeps the structs they return rooted
// until TearDown, so a test can walk nested members through raw pointers.
class GraphicsQueries : public FontTest::Fixture
{
  protected:
    void SetUp() override
    {
        FontTest::Fixture::SetUp();
        // The function table is emptied before the two registrations that follow; emptying it
        // after them would drop the names Call looks up.
        Function_Free();
        Graphics_RegisterFunctions();
        Texture_RegisterGroupBuiltins();
        TextureLoadManager_Startup();
    }
    void TearDown() override
    {
        // The roots go before the base TearDown, while the objects they name have not yet been
        // through its clean-up.
        for (KXObjectBase* o : rooted) GC_RemoveFromRootContainer(o);
        rooted.clear();
        FontTest::Fixture::TearDown();
    }
    // With error left null the caller asks for no message; Raised passes a string to collect it.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        RValue result = CallBuiltin(name, std::move(args), error);
        // Only struct results are rooted. Arrays, numbers and undefined are handed back as they
        // came.
        if (result.Kind() == VALUE_OBJECT && result.pObj)
        {
            GC_AddToRootContainer(result.pObj);
            rooted.push_back(result.pObj);
        }
        return result;
    }
    // The string starts empty, so a built-in that raises nothing gives "" and fails a comparison
    // with an expected message.
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    // Gives null for a value that is not a struct as well as when FindMember finds nothing, so a
    // test asserts the result before going deeper where a member may be absent.
    static RValue* Member(const RValue& o, const char* name)
    {
        return o.Kind() == VALUE_OBJECT && o.pObj ? o.pObj->FindMember(name) : nullptr;
    }
    std::vector<KXObjectBase*> rooted;
};

RValue FontRef(int32_t i)
{
    RValue v;
    RValue_SetRef(&v, i, REFTYPE_FONT);
    return v;
}

TEST_F(GraphicsQueries, FontInfoAndTextureQueries)
{
    FontTest::FontDef f = FontTest::Mono("fnt", 65, 67);
    // Code 90 lies outside the 65 to 67 passed to Mono, yet its pair is expected in the result
    // below.
    f.glyphs[0].kerning = {{66, -1}, {67, -2}, {90, 3}};
    ASSERT_TRUE(LoadFonts({f})) << consoles.debug.Text();
    const RValue info = Call("font_get_info", {FontRef(0)});
    ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Member(info, "spriteIndex")->val, -1.0);
    EXPECT_EQ(Member(info, "freetype")->Kind(), uint32_t(VALUE_BOOL));
    const RValue* glyphs = Member(info, "glyphs");
    ASSERT_NE(glyphs, nullptr);
    const RValue* a = Member(*glyphs, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Member(*a, "char")->val, 65.0);
    EXPECT_EQ(Member(*a, "x")->val, 1.0 + 32); // plus the page origin
    EXPECT_EQ(Member(*a, "shift")->val, 10.0);
    const RValue* kerning = Member(*a, "kerning");
    ASSERT_NE(kerning, nullptr);
    // Pairs are flattened into one array, character then amount: 66, -1, 67, -2, 90, 3. Three
    // pairs make six items, and the last pair sits at 4 and 5.
    ASSERT_EQ(Array_GetLength(*kerning), 6);
    EXPECT_EQ(RValueArray_Item(kerning->pArray, 4)->val, 90.0);
    EXPECT_EQ(RValueArray_Item(kerning->pArray, 5)->val, 3.0);
    // A glyph with no pairs has no kerning member at all, rather than an empty array.
    EXPECT_FALSE(Member(*glyphs, "B")->pObj->HasMember("kerning"));
    ASSERT_NE(Member(info, "effectParams"), nullptr);

    const RValue uvs = Call("font_get_uvs", {FontRef(0)});
    ASSERT_EQ(Array_GetLength(uvs), 4);
    // The left edge is the page origin over the texture width: 32 / 512 = 0.0625.
    EXPECT_DOUBLE_EQ(RValueArray_Item(uvs.pArray, 0)->val, 32.0 / 512.0);
    const RValue cached = Call("font_cache_glyph", {FontRef(0), N(66)});
    EXPECT_EQ(Member(cached, "y")->val, 1.0 + 64);

    // A typed reference to a font that is not there fails as a reference, while the plain number 7
    // further down gets the built-in's own "font not found".
    EXPECT_EQ(Raised("font_get_texture", {FontRef(5)}).find("invalid reference") != std::string::npos, true);
    EXPECT_EQ(Raised("font_enable_sdf", {FontRef(0), N(1)}),
              "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
              "added using font_add()");
    EXPECT_EQ(Raised("font_sdf_spread", {FontRef(0), N(4)}),
              "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    EXPECT_EQ(Raised("font_enable_effects", {N(7), N(1)}), "font_enable_effects() - font not found");
    // A third argument that is no struct is ignored.
    Call("font_enable_effects", {N(0), N(1), N(5)});
    // The struct is fetched again, so the check does not rest on the one built before effects were
    // enabled.
    EXPECT_EQ(Member(Call("font_get_info", {FontRef(0)}), "effectsEnabled")->val, 1.0);
}

TEST_F(GraphicsQueries, SpriteInfoAndUVs)
{
    GameSpec spec;
    // The second entry is trimmed: 6 x 6 pixels at offset (1, 2) within an 8 x 8 frame. Those
    // numbers give the offset and ratio checked below.
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {8, 0, 8, 8, 1, 2, 6, 6, 8, 8, 0}};
    spec.sprites = {Bitmap("sA", 8, 8, {0, 1})};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    // Texture coordinates are divided by the texture's size, so slot 0 needs a texture; its width
    // of 64 is the divisor in the checks below.
    if (!Texture_GetSlot(0)) pageTexture = Texture_CreateRenderTarget(64, 32, false, 6);
    RValue sprite;
    RValue_SetRef(&sprite, 0, REFTYPE_SPRITE);
    const RValue info = Call("sprite_get_info", {sprite});
    ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Member(info, "num_subimages")->val, 2.0);
    EXPECT_EQ(Member(info, "type")->val, 0.0);
    const RValue* frames = Member(info, "frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(Array_GetLength(*frames), 2);
    EXPECT_EQ(Member(*RValueArray_Item(frames->pArray, 1), "x_offset")->val, 1.0);
    EXPECT_FALSE(info.pObj->HasMember("bones"));

    // Frame n + 1 of an n-frame sprite is frame 1.
    const RValue uvs = Call("sprite_get_uvs", {sprite, N(3)});
    // Four edges are followed by the trim offsets and the trimmed size as a share of the full one.
    // Frame 3 wraps to 3 % 2 = 1, so item 0 is 8 / 64, item 4 the x offset 1 and item 6 is 6 / 8 =
    // 0.75.
    ASSERT_EQ(Array_GetLength(uvs), 8);
    EXPECT_DOUBLE_EQ(RValueArray_Item(uvs.pArray, 0)->val, 8.0 / 64.0);
    EXPECT_DOUBLE_EQ(RValueArray_Item(uvs.pArray, 4)->val, 1.0);
    EXPECT_DOUBLE_EQ(RValueArray_Item(uvs.pArray, 6)->val, 6.0 / 8.0);
    // The entry a sprite hands out is accepted back as a texture.
    const RValue texture = Call("sprite_get_texture", {sprite, N(1)});
    const RValue again = Call("texture_get_uvs", {texture});
    EXPECT_DOUBLE_EQ(RValueArray_Item(again.pArray, 0)->val, 8.0 / 64.0);
    RValue missing;
    RValue_SetRef(&missing, 0, REFTYPE_SPRITE);
    // The reference still carries index 0 after the deletion. One built-in raises an error for it,
    // the other quietly returns undefined.
    Sprite_Delete(0);
    EXPECT_EQ(Raised("sprite_get_uvs", {missing, N(0)}), "Trying to get texture from non-existing sprite.");
    EXPECT_EQ(Call("sprite_get_info", {missing}).Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(GraphicsQueries, TextureGroupsWithoutTheNamedGroup)
{
    EXPECT_EQ(Call("texture_is_ready", {Text("nope")}).val, 0.0);
    EXPECT_NE(consoles.debug.Text().find("texture_is_ready(): Texture group nope not found\n"), std::string::npos);
    const RValue sprites = Call("texturegroup_get_sprites", {Text("nope")});
    EXPECT_EQ(Array_GetLength(sprites), 0);
    // No argument and two arguments raise the same message: exactly one is accepted.
    EXPECT_EQ(Raised("texturegroup_get_sprites", {}), "texturegroup_get_sprites() - needs the name of the texture group");
    EXPECT_EQ(Raised("texturegroup_get_fonts", {Text("a"), Text("b")}),
              "texturegroup_get_fonts() - needs the name of the texture group");
    consoles.debug.Clear();
    // A name that is not a string gives -1 without a message; an unknown string gives -1 and a
    // console line. The console is cleared first because the whole text is compared.
    EXPECT_EQ(Call("texturegroup_load", {N(5)}).val, -1.0);
    EXPECT_EQ(consoles.debug.Text(), "");
    EXPECT_EQ(Call("texturegroup_load", {Text("nope")}).val, -1.0);
    EXPECT_EQ(consoles.debug.Text(), "texturegroup_load(): Texture group \"nope\" not found\n");
    consoles.debug.Clear();
    Call("texturegroup_set_mode", {N(1), N(0), N(99999)});
    EXPECT_EQ(consoles.debug.Text(), "texturegroup_mode: Specified sprite 99999 does not exist, switching back to default\n");
    // The rejected index is not kept: the fallback is -1, meaning no sprite.
    EXPECT_EQ(TextureLoadManager_GetFallbackSprite(), -1);
    Call("texturegroup_set_mode", {N(0)});
    EXPECT_EQ(Call("texture_is_ready", {N(12345)}).val, 0.0);
    EXPECT_EQ(Call("texture_debug_messages", {N(1)}).val, -1.0);
    Call("texture_debug_messages", {N(0)});
}

// The debug argument opens the overlay with the texture-group panel; turning
// it off hides only the panel and leaves the overlay and its other windows.
TEST_F(GraphicsQueries, TextureGroupModeDebugShowsTheOverlayPanel)
{
    // The flags are global, so they are put back at the end. The checks are EXPECT, not ASSERT, so
    // a mismatch does not skip that.
    const uint32_t saved = g_DebugOverlayVisible;
    const struct
    {
        uint32_t before;
        bool debug;
        uint32_t after;
    } cases[] = {
        {0, true, kOverlayOpenBit | kOverlayTextureGroupBit},
        {kOverlayFPSBit, true, kOverlayOpenBit | kOverlayFPSBit | kOverlayTextureGroupBit},
        {kOverlayOpenBit | kOverlayFPSBit | kOverlayTextureGroupBit, false, kOverlayOpenBit | kOverlayFPSBit},
        {kOverlayTextureGroupBit, false, 0},
    };
    for (const auto& c : cases)
    {
        g_DebugOverlayVisible = c.before;
        // The mode argument stays 0 throughout, so the panel must follow the second argument
        // alone.
        Call("texturegroup_set_mode", {N(0), N(c.debug ? 1 : 0)});
        EXPECT_EQ(g_DebugOverlayVisible, c.after) << std::hex << c.before << " debug " << c.debug;
    }
    // Without the debug argument the overlay is left alone.
    g_DebugOverlayVisible = kOverlayTextureGroupBit;
    Call("texturegroup_set_mode", {N(0)});
    EXPECT_EQ(g_DebugOverlayVisible, kOverlayTextureGroupBit);
    g_DebugOverlayVisible = saved;
}
} // namespace

// The sprite texturegroup_set_mode names stands in for textures whose pixels
// are not there yet; a sprite of the data file (entries, no texture ids of
// its own) lends its first frame's page.
TEST_F(GraphicsQueries, ADataFileSpriteStandsInForTexturesNotReady)
{
    GameSpec spec;
    spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
    spec.sprites = {Bitmap("sLoading", 8, 8, {0})};
    ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xFF);
    const int32_t page = Texture_CreateFromData(8, 8, pixels.data(), uint32_t(pixels.size()), 6);
    Sprite_Get(0)->m_ppTPE[0]->texture = int16_t(page);
    // A slot made from no data has no pixels, which makes it the texture that is not ready.
    const int32_t pending = Texture_CreateFromChunk(nullptr, 0, false);
    Call("texturegroup_set_mode", {N(1), N(0), N(0)});
    const TexturePage* p = Texture_Get(pending, false, false, false, true);
    // The caller still gets the pending slot itself, not the page's; only the texture inside it is
    // borrowed.
    ASSERT_EQ(p, Texture_GetSlot(pending));
    EXPECT_TRUE(p->borrowed);
    EXPECT_EQ(p->texture, Texture_GetSlot(page)->texture);
    // The fallback is cleared first, then the borrowing slot is freed before the page that owns
    // the texture, so nothing is left pointing at a freed one.
    Call("texturegroup_set_mode", {N(0), N(0), N(-1)});
    Texture_Free(pending);
    Texture_Free(page);
}
