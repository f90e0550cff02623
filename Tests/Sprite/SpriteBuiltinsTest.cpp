/*
 * Calls the sprite and tileset built-ins as a script would and checks their results, error texts
 * and effects on the loaded sprites. SetUp builds a small game in which the index alone decides
 * the case: 0 and 3 are bitmaps, 1 is a vector sprite and 2 is a skeleton sprite. Most calls go
 * through Call, which looks the function up by name and roots any object it returns, while Get and
 * Set use the accessors on an object's prototype. Tests that are about collection drop those roots
 * first, so that only the sprites still hold the objects.
 */
#include "SpriteTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Method.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Platform/Bitmap.h"
#include "Support/GraphicsFixture.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <string>

using namespace SpriteTest;
using DataFile::SpriteDef;

namespace
{
// Wraps the index as a typed sprite reference, the other form besides a plain number in which a
// built-in can receive a sprite.
RValue SpriteRef(int32_t index)
{
    RValue v;
    RValue_SetRef(&v, index, REFTYPE_SPRITE);
    return v;
}

// Sprites: 0 bitmap (2 frames), 1 vector, 2 skeleton, 3 bitmap; tileset 0
// with an animation table.
class SpriteBuiltins : public Fixture
{
protected:
    void SetUp() override
    {
        GameSpec spec;
        spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {8, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
        SpriteDef bitmap = Bitmap("sA", 8, 8, {0, 1});
        // The box is inset unevenly, 1 to 6 across and 2 to 5 down, so that each edge has its own
        // value and mixed-up getters are noticed.
        bitmap.bboxLeft = 1;
        bitmap.bboxRight = 6;
        bitmap.bboxTop = 2;
        bitmap.bboxBottom = 5;
        // One frame of 8 x 8 pixels at one bit each is 8 bytes, here with every bit set.
        bitmap.masks = {std::vector<uint8_t>(8, 0xFF)};
        SpriteDef vector = Bitmap("sVec", 8, 8, {0});
        vector.type = 1;
        vector.payload = OneFrameVector();
        SpriteDef skeleton = Bitmap("sSkel", 8, 8, {0});
        // Typed as a skeleton but given no payload, so the sprite has no skeleton behind it. The
        // flush test relies on this for its message.
        skeleton.type = 2;
        spec.sprites = {bitmap, vector, skeleton, Bitmap("sB", 8, 8, {1})};
        DataFile::TilesetDef t;
        t.name = "tiles";
        t.entry = 0;
        t.tileWidth = t.tileHeight = 4;
        t.columns = 2;
        t.framesPerTile = 8;
        t.tileCount = 6;
        t.frameLength = 250000;
        // Six tiles with eight frames each make 48 entries, and tile i owns the eight that start
        // at i * 8.
        t.frames.assign(48, 0);
        for (uint32_t i = 0; i < 6; ++i)
            t.frames[i * 8] = i;
        // Tile 5 runs through 5, 6 and 7 and then zeros. Tile 4 only repeats itself, as 4, 4 and
        // zeros, which the info built-in must not report as an animation.
        t.frames[5 * 8 + 1] = 6;
        t.frames[5 * 8 + 2] = 7;
        t.frames[4 * 8 + 1] = 4;
        spec.tilesets = {t};
        ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text();
    }
    // The roots are removed while the game is still loaded, and Fixture tears it down only
    // afterwards. No rooted object is left for the next test.
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        Fixture::TearDown();
    }
    // Roots object results at once, because a later call may allocate and trigger a collection
    // while the test still holds a bare pointer. Strings are not covered by this, so tests free
    // those themselves.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        RValue result = CallBuiltin(name, std::move(args), error);
        if (result.Kind() == VALUE_OBJECT && result.pObj)
            Root(result.pObj);
        return result;
    }
    // Returns an empty string when the call raises nothing, so comparing with a message fails in
    // that case as well.
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    // Reads the number field without looking at the kind, so it suits only built-ins that answer
    // with a number. Results that are references are read through v32 instead.
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    // Every root added gets an entry in the list, even when the same object comes back twice, so
    // TearDown makes as many removals as there were additions.
    void Root(KXObjectBase* o)
    {
        GC_AddToRootContainer(o);
        m_rooted.push_back(o);
    }
    // The member id the native class set-up gives a name.
    static int32_t Id(const char* name)
    {
        // Built-in variable names have ids of their own and are tried first. Only a name that is
        // not built in falls back to the general slot table.
        const int32_t id = Variable_FindBuiltin(name);
        return id >= 0 ? id : Variable_GetSlot(name);
    }
    // A property read or write through the object's accessors.
    RValue Get(KXObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE, std::string* error = nullptr)
    {
        RValue result;
        try
        {
            // The prototype holds the property and the object is passed along as the one to read
            // from. The name must exist there, since the result of the lookup is used unchecked.
            Property_Get(o->m_prototype->FindSlot(Id(name))->pObj, o, &result, index);
        }
        catch (const ScriptErrorRaised& e)
        {
            // With no error string given, a raised error is dropped and the caller gets an unset
            // value.
            if (error)
                *error = e.what();
        }
        return result;
    }
    std::string Set(KXObjectBase* o, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE)
    {
        // Turns a raised error into its text, so an empty string means that the write went
        // through.
        try
        {
            Property_Set(o->m_prototype->FindSlot(Id(name))->pObj, o, &value, index);
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    RValue Array(std::vector<double> items)
    {
        RValueArray* array = Array_Create();
        // Rooted through its holder before it is filled, so the array lives until TearDown however
        // many calls the test makes with it.
        Root(array->m_pHolder);
        RValueArray_Resize(array, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            RValueArray_Item(array, int32_t(i))->val = items[i];
        RValue v;
        RValue_SetArray(&v, array);
        return v;
    }
    std::vector<KXObjectBase*> m_rooted;
};
} // namespace

TEST_F(SpriteBuiltins, Queries)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double expected;
    };
    // Out-of-range sprites are treated mildly by these queries: the number for 42 and the width
    // for -5 are both -1 with no error, while sprite_get_height raises one for the same -5. The
    // skeleton sprite reports 2147483647 frames.
    const Case cases[] = {
        {"sprite_exists", {Num(0)}, 1},
        {"sprite_exists", {Num(99)}, 0},
        {"sprite_exists", {Num(-1)}, 0},
        {"sprite_exists", {SpriteRef(3)}, 1},
        {"sprite_get_number", {Num(0)}, 2},
        {"sprite_get_number", {Num(2)}, 2147483647},
        {"sprite_get_number", {Num(42)}, -1},
        {"sprite_get_width", {Num(-5)}, -1},
        {"sprite_get_height", {Num(0)}, 8},
        {"sprite_get_bbox_left", {Num(0)}, 1},
        {"sprite_get_bbox_top", {Num(0)}, 2},
        {"sprite_get_bbox_right", {Num(0)}, 6},
        {"sprite_get_bbox_bottom", {Num(0)}, 5},
        {"sprite_get_tpe", {Num(0), Num(0)}, 0},
        {"sprite_set_cache_size", {Num(0), Num(9)}, 0},
        {"sprite_get_speed", {Num(0)}, 30},
        {"sprite_get_speed_type", {Num(0)}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real(c.name, c.args), c.expected) << c.name << " " << c.args[0].val;
    RValue name = Call("sprite_get_name", {Num(3)});
    EXPECT_STREQ(name.pString->m_thing, "sB");
    RValue_Free(&name);
    // Another kind of reference is no sprite to sprite_exists, without an error.
    RValue object;
    // Index 0 does exist as a sprite, so the answer 0 shows that the reference type is checked and
    // not only the number.
    RValue_SetRef(&object, 0, REFTYPE_SPRITE + 1);
    EXPECT_EQ(Real("sprite_exists", {object}), 0.0);
}

// A copy of a data-file sprite answers the queries as its source does; its
// origin and box are its own to change.
TEST_F(SpriteBuiltins, QueriesOfACopy)
{
    // The origin is moved before the copy is made, so the comparison below shows that 3 and 4 are
    // carried over and not reset.
    Call("sprite_set_offset", {Num(0), Num(3), Num(4)});
    const int32_t copy = Call("sprite_duplicate", {Num(0)}).v32;
    for (const char* name : {"sprite_get_number", "sprite_get_width", "sprite_get_height", "sprite_get_xoffset",
                             "sprite_get_yoffset", "sprite_get_bbox_mode", "sprite_get_bbox_left",
                             "sprite_get_bbox_top", "sprite_get_bbox_right", "sprite_get_bbox_bottom"})
        EXPECT_EQ(Real(name, {Num(copy)}), Real(name, {Num(0)})) << name;
    // The name is the one thing not copied. It is made from the new index, which gives
    // "__newsprite4" when the copy lands in slot 4.
    RValue name = Call("sprite_get_name", {Num(copy)});
    EXPECT_EQ(std::string(name.pString->m_thing), "__newsprite" + std::to_string(copy));
    RValue_Free(&name);
    Call("sprite_set_offset", {Num(copy), Num(1), Num(2)});
    // Manual mode has to come first, because in another mode sprite_set_bbox leaves the box alone.
    // The checks that follow show the source still in automatic mode with its right edge at 6.
    Call("sprite_set_bbox_mode", {Num(copy), Num(BBOX_MANUAL)});
    Call("sprite_set_bbox", {Num(copy), Num(0), Num(0), Num(7), Num(7)});
    EXPECT_EQ(Real("sprite_get_xoffset", {Num(0)}), 3);
    EXPECT_EQ(Real("sprite_get_bbox_mode", {Num(0)}), BBOX_AUTOMATIC);
    EXPECT_EQ(Real("sprite_get_bbox_right", {Num(0)}), 6);
    EXPECT_EQ(Real("sprite_get_bbox_right", {Num(copy)}), 7);
}

// A copy plays at its source's speed, whether made by sprite_duplicate or
// by sprite_assign over another sprite.
TEST_F(SpriteBuiltins, ACopyPlaysAtItsSourcesSpeed)
{
    Call("sprite_set_speed", {Num(0), Num(12), Num(1)});
    const int32_t copy = Call("sprite_duplicate", {Num(0)}).v32;
    // The destination comes first: sprite 3 is overwritten with sprite 0, and its own speed goes
    // with the rest.
    Call("sprite_assign", {Num(3), Num(0)});
    for (int32_t s : {copy, 3})
    {
        EXPECT_EQ(Real("sprite_get_speed", {Num(s)}), 12) << s;
        EXPECT_EQ(Real("sprite_get_speed_type", {Num(s)}), 1) << s;
    }
    // Each keeps its own speed afterwards.
    Call("sprite_set_speed", {Num(copy), Num(5), Num(0)});
    // Changing the duplicate must reach neither its source nor the sprite assigned from the same
    // source.
    EXPECT_EQ(Real("sprite_get_speed", {Num(0)}), 12);
    EXPECT_EQ(Real("sprite_get_speed", {Num(3)}), 12);
}

TEST_F(SpriteBuiltins, ErrorMessages)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // The "max" in a reference error is the number of sprite slots, so 4 is already out of range
    // with sprites 0 to 3. Several cases break two rules at once and fix which is reported:
    // merging 2 with 1 names the vector source, not the skeleton destination, and merging 0 with 2
    // names the source before asking for a duplicated destination.
    const Case cases[] = {
        {"sprite_get_height", {Num(-5)}, "sprite_get_height argument 1 invalid reference to (sprite) - requested -5 max is 4"},
        {"sprite_get_xoffset", {Num(4)}, "sprite_get_xoffset argument 1 invalid reference to (sprite) - requested 4 max is 4"},
        {"sprite_collision_mask", {Num(2), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)},
         "sprite_collision_mask: not supported for vector sprites"},
        {"sprite_duplicate", {Num(1)}, "sprite_duplicate: not supported for vector sprites"},
        {"sprite_duplicate", {Num(2)}, "sprite_duplicate: not supported for skeleton based sprites"},
        {"sprite_assign", {Num(1), Num(0)}, "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
        {"sprite_assign", {Num(0), Num(1)}, "sprite_assign: not supported for vector sprites - source sprite is a vector sprite"},
        {"sprite_assign", {Num(2), Num(0)}, "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {"sprite_merge", {Num(0), Num(2)}, "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
        {"sprite_merge", {Num(2), Num(1)}, "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"},
        {"sprite_merge", {Num(0), Num(3)}, "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"},
        {"sprite_save", {Num(1), Num(0), Num(0)}, "sprite_save: not supported for vector sprites"},
        {"sprite_set_alpha_from_sprite", {Num(1), Num(0)}, "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite"},
        {"sprite_set_alpha_from_sprite", {Num(0), Num(3)}, "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {"sprite_add_from_surface", {Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0)}, "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
        {"sprite_get_nineslice", {Num(0), Num(1)}, "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"},
        {"sprite_set_nineslice", {Num(0)}, "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"},
        // The nine-slice built-ins read their sprite strictly, as the other sprite built-ins do.
        {"sprite_get_nineslice", {Num(9)}, "sprite_get_nineslice argument 1 invalid reference to (sprite) - requested 9 max is 4"},
        {"sprite_set_nineslice", {Num(-1), Num(-1)}, "sprite_set_nineslice argument 1 invalid reference to (sprite) - requested -1 max is 4"},
    };
    // The whole text is compared, as scripts and their authors see it, so rewording a message
    // means changing the table too.
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, c.args), c.message) << c.name;
}

TEST_F(SpriteBuiltins, CollisionMaskOnADataFileSpriteOnlySwitchesTheKind)
{
    // Everything but the shape stays the same. The box passed is 0 to 7, different from the
    // sprite's own 1 to 6, so a box taken from the arguments would be seen.
    const auto mask = [&](double shape) {
        Call("sprite_collision_mask", {Num(0), Num(1), Num(1), Num(0), Num(0), Num(7), Num(7), Num(shape), Num(0)});
    };
    mask(1);
    EXPECT_EQ(Sprite_Get(0)->m_collisionKind, COLLISION_BOX);
    // The left edge is still 1 and not the 0 that was passed, because a sprite from the data file
    // keeps its box.
    EXPECT_EQ(Sprite_Get(0)->m_bboxLeft, 1.0f);
    mask(0);
    EXPECT_EQ(Sprite_Get(0)->m_collisionKind, COLLISION_MASK);
    // Switching back to the mask kind needs the mask data still to be there, so choosing the box
    // kind must not have dropped it.
    EXPECT_NE(Sprite_Get(0)->GetMaskData(0), nullptr);
    EXPECT_EQ(Sprite_Get(0)->m_bboxRight, 6.0f);
}

TEST_F(SpriteBuiltins, SettersOfOriginBoxAndSpeed)
{
    Call("sprite_set_bbox", {Num(0), Num(0), Num(0), Num(1), Num(1)});
    EXPECT_EQ(Sprite_Get(0)->m_bboxLeft, 1.0f); // not manual: unchanged
    Call("sprite_set_bbox_mode", {Num(0), Num(2)});
    Call("sprite_set_bbox", {Num(0), Num(0), Num(0), Num(1), Num(1)});
    EXPECT_EQ(Sprite_Get(0)->m_bboxRight, 1.0f);
    Call("sprite_set_offset", {Num(0), Num(8), Num(0)});
    EXPECT_EQ(Real("sprite_get_xoffset", {Num(0)}), 8.0);
    // With the origin at the top right corner, the farthest corner of the 8 x 8 sprite is 8 away
    // on both axes. The distance is about 11.31, and the radius has to be a whole number no
    // smaller than that.
    EXPECT_EQ(Sprite_Get(0)->m_cullRadius, 12);
    Call("sprite_set_speed", {Num(3), Num(15), Num(1)});
    EXPECT_EQ(Real("sprite_get_speed", {Num(3)}), 15.0);
    EXPECT_EQ(Real("sprite_get_speed_type", {Num(3)}), 1.0);
}

TEST_F(SpriteBuiltins, PrefetchAndFlush)
{
    EXPECT_EQ(Real("sprite_prefetch", {Num(0)}), 0.0);
    // A sprite that cannot be flushed gives -1 and a line in the debug console. No script error is
    // raised.
    EXPECT_EQ(Real("sprite_flush", {Num(1)}), -1.0);
    EXPECT_NE(consoles.debug.Text().find("sprite_flush: not supported for vector sprites (sprite id 1)\n"),
              std::string::npos);
    // One unsuitable sprite in the array is enough to make the result -1. The message carries the
    // id, so the script can tell which one it was.
    EXPECT_EQ(Real("sprite_flush_multi", {Array({0, 2, 3})}), -1.0);
    EXPECT_NE(consoles.debug.Text().find("sprite_flush_multi: spine sprite does not have skeleton (sprite id 2)\n"),
              std::string::npos);
    EXPECT_EQ(Real("sprite_prefetch_multi", {Array({0, 3})}), 0.0);
    // A single number is not accepted in place of an array, even when it is a valid sprite index.
    EXPECT_EQ(Real("sprite_prefetch_multi", {Num(0)}), -1.0);
    EXPECT_NE(consoles.debug.Text().find("sprite_prefetch_multi: parameter should be array of sprite indices\n"),
              std::string::npos);
}

TEST_F(SpriteBuiltins, PrefetchMakesAndFlushReleasesTheFramesDeviceTextures)
{
    // Every page entry of the fixture names texture 0: give it a slot.
    auto* device = new HostRecordingDevice;
    g_pGraphicsDevice = device;
    const std::vector<uint32_t> pixels(64, 0xFFFFFFFFu);
    const CBitmap32 bitmap = CBitmap32::FromPixels(8, 8, pixels.data());
    // The bitmap must land in slot 0, because that is the texture the page entries name. In any
    // other slot the calls below would act on something else.
    ASSERT_EQ(Texture_CreateFromBitmap(&bitmap), 0);
    // Looks the slot up afresh on each call, so it reports the current state and keeps no pointer
    // to a texture between steps.
    const auto created = [] { return (Texture_GetSlot(0)->texture->flags & kTexCreated) != 0; };
    // Putting a bitmap in a slot does not yet create the device texture, so the first prefetch has
    // something to do.
    ASSERT_FALSE(created());
    struct Step
    {
        const char* name;
        RValue arg;
        bool createdAfter;
    };
    // Sprites 0 and 3 share texture 0, which is why each flush may name a different sprite from
    // the prefetch before it. The order matters, since each step starts from the state the last
    // one left.
    const Step steps[] = {
        {"sprite_prefetch", Num(0), true},
        {"sprite_flush", Num(3), false},
        {"sprite_prefetch_multi", Array({3}), true},
        {"sprite_flush_multi", Array({0}), false},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(Real(step.name, {step.arg}), 0.0) << step.name;
        EXPECT_EQ(created(), step.createdAfter) << step.name;
    }
    // Textures and state objects are released while the device still exists. Only then is the
    // global pointer cleared and the device deleted.
    Texture_FreeAllSlots();
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
    delete device;
}

TEST_F(SpriteBuiltins, DeleteDuplicateAndSurfaces)
{
    const RValue copy = Call("sprite_duplicate", {Num(0)});
    EXPECT_EQ(copy.Kind(), uint32_t(VALUE_REF));
    // The copy takes the first index after the four loaded sprites.
    EXPECT_EQ(copy.v32, 4);
    EXPECT_EQ(Real("sprite_delete", {Num(4)}), 1.0);
    // The maximum is now 5 although only four sprites are left: deleting one empties its slot and
    // does not shorten the table.
    EXPECT_EQ(Raised("sprite_delete", {Num(4)}),
              "sprite_delete argument 1 invalid reference to (sprite) - requested 4 max is 5");
    // Until surfaces exist the read fails: the new slot is removed again.
    EXPECT_EQ(Real("sprite_create_from_surface",
                   {Num(0), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(0), Num(0)}),
              -1.0);
    // A failed creation leaves neither an extra sprite nor a usable index behind.
    EXPECT_EQ(Sprite_Count(), 4);
    EXPECT_FALSE(Sprite_Exists(5));
    EXPECT_EQ(Call("sprite_add_ext", {Num(0), Num(1), Num(0), Num(0), Num(0)}).v32, -1);
    // The file found nowhere also queued its event (status -3); it goes here.
    while (HTTP_REQ_CONTEXT* entry = g_pHttpRequests)
    {
        // The entry's own cleanup runs first, while the entry is still valid, and then it is taken
        // off the list. The list is global, so anything left on it would be met by a later test.
        entry->cleanup(entry);
        HTTP_RemoveRequest(entry);
    }
}

TEST_F(SpriteBuiltins, NineSliceSettings)
{
    // Asking for the settings of a sprite that has none makes them and stores them on the sprite,
    // as the comparison below confirms.
    const RValue made = Call("sprite_get_nineslice", {Num(0)});
    ASSERT_EQ(made.Kind(), uint32_t(VALUE_OBJECT));
    auto* n = static_cast<CNineSliceData*>(made.pObj);
    EXPECT_EQ(Sprite_Get(0)->m_pNineSlice, n);
    EXPECT_STREQ(n->m_class, "NineSlice");

    // Cleared by hand so that the next two writes show which properties set it. Switching
    // "enabled" does not, while changing an edge does.
    n->m_dirty = 0;
    EXPECT_EQ(Set(n, "enabled", Num(1)), "");
    EXPECT_TRUE(n->m_enabled);
    EXPECT_FALSE(n->m_dirty);
    EXPECT_EQ(Set(n, "left", Num(3.7)), "");
    // Edges are whole pixels, so 3.7 is cut to 3 and reads back as 3.
    EXPECT_EQ(n->m_left, 3);
    EXPECT_TRUE(n->m_dirty);
    EXPECT_EQ(Get(n, "left").val, 3.0);
    std::string error;
    Get(n, "left", 0, &error);
    EXPECT_EQ(error, "trying to index a property which is not an array");

    EXPECT_EQ(Set(n, "tilemode", Array({0, 1, 2, 3, 7})), "");
    // A mode outside the known range is replaced by 0 and the remaining elements are kept. The
    // message appears exactly once, which the matching first and last positions show.
    EXPECT_EQ(n->m_tileMode[3], 3);
    EXPECT_EQ(n->m_tileMode[4], 0);
    const std::string message = "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n";
    EXPECT_EQ(consoles.debug.Text().find(message), consoles.debug.Text().rfind(message));
    EXPECT_NE(consoles.debug.Text().find(message), std::string::npos);
    EXPECT_EQ(Set(n, "tilemode", Array({1, 1, 1})), "Array passed to tilemode property is too small - should have 5 elements");
    // The short array is refused before anything is written: element 0 is still 0 and not the 1
    // that was passed.
    EXPECT_EQ(n->m_tileMode[0], 0);
    EXPECT_EQ(Set(n, "tilemode", Num(9), 2), "");
    EXPECT_EQ(n->m_tileMode[2], 9);
    EXPECT_EQ(Set(n, "tilemode", Num(1), 5), "trying to access index 5 from an array with 5 elements");
    EXPECT_EQ(Get(n, "tilemode", 2).val, 9.0);
    // Read without an index, the property gives all five modes as an array that the caller has to
    // free.
    RValue modes = Get(n, "tilemode");
    ASSERT_EQ(modes.Kind(), uint32_t(VALUE_ARRAY));
    EXPECT_EQ(RValueArray_Length(modes.pArray), 5);
    RValue_Free(&modes);

    // The settings survive a collection while the sprite holds them.
    for (KXObjectBase* o : m_rooted)
        GC_RemoveFromRootContainer(o);
    // Emptied along with the removal, otherwise TearDown would take the same objects out of the
    // root container a second time.
    m_rooted.clear();
    GC_CollectAll();
    EXPECT_EQ(Sprite_Get(0)->m_pNineSlice->m_left, 3);

    // Shared with a second sprite, removed from the first.
    RValue settings;
    // Built by hand so that the test passes on the same object without rooting it. Only the
    // sprites keep the settings alive from here on.
    settings.pObj = Sprite_Get(0)->m_pNineSlice;
    settings.kind = VALUE_OBJECT;
    EXPECT_EQ(Real("sprite_set_nineslice", {Num(3), settings}), -1.0);
    EXPECT_EQ(Sprite_Get(3)->m_pNineSlice, settings.pObj);
    // Passing -1 takes the settings away from this sprite only. The collection that follows must
    // spare them, as sprite 3 still holds them.
    Call("sprite_set_nineslice", {Num(0), Num(-1)});
    EXPECT_EQ(Sprite_Get(0)->m_pNineSlice, nullptr);
    GC_CollectAll();
    EXPECT_EQ(Sprite_Get(3)->m_pNineSlice->m_left, 3);

    RValue plain;
    Struct_Create(&plain);
    Root(plain.pObj);
    Call("sprite_set_nineslice", {Num(3), plain});
    EXPECT_NE(consoles.debug.Text().find(
                  "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"),
              std::string::npos);
    // An object of another kind is refused with a message, and the settings already in place
    // remain.
    EXPECT_EQ(Sprite_Get(3)->m_pNineSlice, settings.pObj);

    const RValue fresh = Call("sprite_nineslice_create", {});
    ASSERT_EQ(fresh.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(fresh.pObj->m_kind, OBJECT_KIND_NINESLICE);
}

// A copy takes settings of its own, equal to its source's: changing one
// leaves the other, and either outlives the other's deletion.
TEST_F(SpriteBuiltins, ACopyTakesNineSliceSettingsOfItsOwn)
{
    // The settings must exist and be changed before the copy is made, since the test is about
    // values carried over by sprite_duplicate.
    auto* original = static_cast<CNineSliceData*>(Call("sprite_get_nineslice", {Num(0)}).pObj);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(Set(original, "left", Num(3)), "");
    EXPECT_EQ(Set(original, "enabled", Num(1)), "");
    const int32_t copy = Call("sprite_duplicate", {Num(0)}).v32;
    auto* own = static_cast<CNineSliceData*>(Call("sprite_get_nineslice", {Num(copy)}).pObj);
    ASSERT_NE(own, nullptr);
    // A different object with equal values. If the two sprites shared one, the later write of 5
    // would show up in the original as well.
    EXPECT_NE(own, original);
    EXPECT_EQ(Get(own, "left").val, 3.0);
    EXPECT_EQ(Get(own, "enabled").val, 1.0);
    EXPECT_EQ(Set(own, "left", Num(5)), "");
    EXPECT_EQ(Get(original, "left").val, 3.0);
    // Held by their sprites alone, through a collection and a deletion.
    for (KXObjectBase* o : m_rooted)
        GC_RemoveFromRootContainer(o);
    m_rooted.clear();
    // Deletes the source and then collects, so the copy's settings survive only if the copy itself
    // keeps them reachable.
    EXPECT_EQ(Real("sprite_delete", {Num(0)}), 1.0);
    GC_CollectAll();
    EXPECT_EQ(Sprite_Get(copy)->m_pNineSlice, own);
    EXPECT_EQ(own->m_left, 5);
}

// Settings given to a sprite whose holder is as young as they are, and held
// by nothing else, are promoted with the holder: once it is old, the young
// collections (which do not read it) still find them.
TEST_F(SpriteBuiltins, NineSliceSettingsHeldOnlyByTheirSpriteOutliveYoungCollections)
{
    Call("sprite_set_nineslice", {Num(1), Call("sprite_nineslice_create", {})}); // makes the sprite's holder
    int32_t create = -1;
    // The function is looked up and called by index because Call would root the result, and a
    // rooted object would outlive any collection.
    ASSERT_TRUE(Function_Find("sprite_nineslice_create", &create));
    RValue made; // not rooted: the sprite alone will hold it
    Function_CallByIndex(create, made, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(made.Kind(), uint32_t(VALUE_OBJECT));
    auto* n = static_cast<CNineSliceData*>(made.pObj);
    Call("sprite_set_nineslice", {Num(1), made});
    ASSERT_EQ(Sprite_Get(1)->m_pNineSlice, n);
    // A weak reference does not keep its target alive, so it can watch the settings without
    // affecting the outcome. Only the watcher itself is rooted.
    auto* watch = new CWeakRef();
    Root(watch);
    watch->SetTarget(n);
    // The link is made in both directions: the reference knows its target, and the target knows
    // which reference to tell when it goes.
    n->AddWeakRef(watch);
    // Several young collections in a row, so that the holder can grow old partway through. The
    // later rounds are the ones that need the settings to have been promoted with it.
    for (int i = 0; i < 3; ++i)
    {
        GC_Collect(0);
        // Fatal, so the test stops before reading settings that a collection has already taken.
        ASSERT_EQ(watch->m_pWeakRef, n) << "young collection " << i;
    }
    EXPECT_EQ(Sprite_Get(1)->m_pNineSlice, n);
    Call("sprite_set_nineslice", {Num(1), Num(-1)});
}

TEST_F(SpriteBuiltins, TilesetInfo)
{
    RValue result;
    // Called directly and not by name, so the result has to be rooted here by hand. The temporary
    // argument vector lives until the call has returned.
    F_TilesetGetInfo(result, nullptr, nullptr, 1, std::vector<RValue>{Num(0)}.data());
    ASSERT_EQ(result.Kind(), uint32_t(VALUE_OBJECT));
    Root(result.pObj);
    KXObjectBase* info = result.pObj;
    struct Member
    {
        const char* name;
        double value;
    };
    // The width and height are those of the tileset's page entry. The frame length is given in the
    // game file as 250000 and reported in milliseconds as 250.
    for (const Member& m : {Member{"width", 8}, Member{"height", 8}, Member{"texture", 0}, Member{"tile_width", 4},
                            Member{"tile_columns", 2}, Member{"tile_count", 6}, Member{"frame_count", 8},
                            Member{"frame_length_ms", 250}})
        EXPECT_EQ(info->FindMember(m.name)->val, m.value) << m.name;
    KXObjectBase* frames = info->FindMember("frames")->pObj;
    ASSERT_NE(frames, nullptr);
    // Only tiles that really change are listed, under their number as text. Tile 4 repeats itself
    // and tile 0 stays at 0, so neither has an entry.
    EXPECT_FALSE(frames->HasMember("4"));
    EXPECT_FALSE(frames->HasMember("0"));
    RValue* five = frames->FindMember("5");
    ASSERT_NE(five, nullptr);
    ASSERT_EQ(five->Kind(), uint32_t(VALUE_ARRAY));
    // Tile 5 has eight table entries, but the trailing zeros are left out, which gives 5, 6 and 7.
    ASSERT_EQ(RValueArray_Length(five->pArray), 3);
    EXPECT_EQ(RValueArray_Item(five->pArray, 2)->val, 7.0);

    RValue none;
    F_TilesetGetInfo(none, nullptr, nullptr, 1, std::vector<RValue>{Num(1)}.data());
    EXPECT_EQ(none.Kind(), uint32_t(VALUE_UNDEFINED));
    // The indices on either side of the only tileset. The name built-in answers with a text for
    // them, where the info built-in gives an undefined value.
    for (double i : {-1.0, 1.0})
    {
        RValue name;
        F_TilesetGetName(name, nullptr, nullptr, 1, std::vector<RValue>{Num(i)}.data());
        EXPECT_STREQ(name.pString->m_thing, "<undefined>");
        RValue_Free(&name);
    }
}
