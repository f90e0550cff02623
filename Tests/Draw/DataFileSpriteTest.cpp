// The sprite built-ins of the graphics family on a data file's sprites: what
// sprite_get_info says of a skeleton sprite (atlas pages, animation and skin
// names, bones and slots), and what drawing a deleted sprite raises.
#include "Sprite/SkeletonFixtures.h"
#include "Sprite/SpriteTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Graphics/Draw.h"
#include "Files/Variable/Conversions.h"

#include <string>
#include <vector>

using namespace SpriteTest;

namespace
{
// Loads a small game of three sprites, the first of them a skeleton, and checks what the sprite
// built-ins answer about it and what they raise for a deleted one. SetUp calls sprite_get_info for
// sprite 0 and keeps the struct in info, rooted against the collector until TearDown. The tests
// reach into that struct through Member and Item, which give null for what is not there, and
// through Show, which turns a member into text so that strings, numbers and undefined can stand in
// one table of expected values.
class DataFileSprites : public Fixture
{
  protected:
    void SetUp() override
    {
        GameSpec spec;
        // One 8 x 8 page entry is enough: all three sprites below name it as their frame 0.
        spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}};
        DataFile::SpriteDef skeleton = Bitmap("sHero", 8, 8, {0});
        skeleton.type = 2;
        skeleton.payload = SkeletonFixture::ChunkPayload(SkeletonFixture::kJson, SkeletonFixture::kAtlas, 64, 32);
        // The order here fixes the sprite indices the tests use: the skeleton is 0, sGone is 1 and
        // sLast is 2.
        spec.sprites = {skeleton, Bitmap("sGone", 8, 8, {0}), Bitmap("sLast", 8, 8, {0})};
        ASSERT_TRUE(LoadSpec(spec)) << consoles.debug.Text() << consoles.release.Text();
        RValue sprite;
        RValue_SetRef(&sprite, 0, REFTYPE_SPRITE);
        info = CallBuiltin("sprite_get_info", {sprite});
        // When this fails, SetUp returns before the struct is rooted. TearDown asks for the same
        // kind, so it unroots only what was rooted.
        ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
        // The struct is held by a C++ member, not by a script variable, so it is rooted to outlive
        // the calls a test makes after SetUp.
        GC_AddToRootContainer(info.pObj);
    }
    void TearDown() override
    {
        if (info.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(info.pObj);
        Fixture::TearDown();
    }
    static const RValue* Member(const RValue& o, const char* name)
    {
        return o.Kind() == VALUE_OBJECT && o.pObj ? o.pObj->FindMember(name) : nullptr;
    }
    // Gives null for a null pointer, a value that is no array and an index at or past the end. The
    // lower bound is the caller's to keep: i must be 0 or more.
    static const RValue* Item(const RValue* array, int32_t i)
    {
        return array && array->Kind() == VALUE_ARRAY && i < Array_GetLength(*array) ? RValueArray_Item(array->pArray, i)
                                                                                 : nullptr;
    }
    // The strings of an array member, in order.
    static std::vector<std::string> Names(const RValue* array)
    {
        std::vector<std::string> out;
        // A null array gives an empty list, so a missing member fails the comparison of names
        // instead of being dereferenced.
        for (int32_t i = 0; array && i < Array_GetLength(*array); ++i) out.push_back(RValue_StringOrEmpty(Item(array, i)));
        return out;
    }
    // A member as text: a string in quotes, undefined as "undefined", else the number.
    static std::string Show(const RValue& o, const char* name)
    {
        const RValue* v = Member(o, name);
        if (!v) return "missing";
        if (v->Kind() == VALUE_STRING) return "\"" + std::string(RValue_StringOrEmpty(v)) + "\"";
        if (v->Kind() == VALUE_UNDEFINED) return "undefined";
        char text[32];
        // %g drops a zero fraction, so 10.0 reads "10". A bool prints like a number, which is why
        // a test that cares about the kind has to check it separately.
        std::snprintf(text, sizeof text, "%g", v->val);
        return text;
    }
    RValue info;
};

TEST_F(DataFileSprites, SkeletonInfoHasAtlasPagesAndNames)
{
    EXPECT_EQ(Show(info, "type"), "2");
    EXPECT_EQ(Show(info, "num_atlas"), "2");
    ASSERT_NE(Member(info, "atlas_textures"), nullptr);
    EXPECT_EQ(Array_GetLength(*Member(info, "atlas_textures")), 2);
    ASSERT_NE(Member(info, "premultiplied"), nullptr);
    // Show would give "1" for a real as well as for a bool, so the kind is checked on its own.
    EXPECT_EQ(Member(info, "premultiplied")->Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(Member(info, "premultiplied")->val, 1.0);
    EXPECT_EQ(Names(Member(info, "animation_names")), (std::vector<std::string>{"walk", "pose", "lift"}));
    EXPECT_EQ(Names(Member(info, "skin_names")), (std::vector<std::string>{"default", "alt"}));
    // A skeleton sprite has no frames array.
    EXPECT_FALSE(info.pObj->HasMember("frames"));
}

TEST_F(DataFileSprites, SkeletonInfoHasBonesAndSlots)
{
    const RValue* bones = Member(info, "bones");
    ASSERT_NE(bones, nullptr);
    // Stops the test unless there are four bones, since the loop below dereferences Item for
    // indices 0 to 3.
    ASSERT_EQ(Array_GetLength(*bones), 4);
    // name, parent, index, length, x, y, rotation, scale_x, scale_y, shear_x, shear_y, transform_mode
    const char* const boneFields[] = {"name",    "parent",  "index",   "length",  "x",       "y",
                                      "rotation", "scale_x", "scale_y", "shear_x", "shear_y", "transform_mode"};
    // One row for each bone, in the order of boneFields. For bone 2, field 1 is "parent", and Show
    // gives "hip" with its quotes. The quotes keep a string "0" apart from the number 0, and the
    // root's parent has to be undefined, not an empty string.
    const std::vector<std::vector<std::string>> expectedBones = {
        {"\"root\"", "undefined", "0", "0", "0", "0", "0", "1", "1", "0", "0", "0"},
        {"\"hip\"", "\"root\"", "1", "0", "0", "10", "0", "1", "1", "0", "0", "0"},
        {"\"arm\"", "\"hip\"", "2", "10", "5", "0", "0", "1", "1", "0", "0", "0"},
        {"\"target\"", "\"root\"", "3", "0", "0", "30", "0", "1", "1", "0", "0", "0"},
    };
    for (int32_t b = 0; b < 4; ++b)
        for (size_t f = 0; f < std::size(boneFields); ++f)
            EXPECT_EQ(Show(*Item(bones, b), boneFields[f]), expectedBones[size_t(b)][f]) << b << " " << boneFields[f];

    const RValue* slots = Member(info, "slots");
    ASSERT_NE(slots, nullptr);
    ASSERT_EQ(Array_GetLength(*slots), 5);
    const char* const slotFields[] = {"name", "index", "bone", "attachment", "blend_mode"};
    const std::vector<std::vector<std::string>> expectedSlots = {
        {"\"body\"", "0", "\"hip\"", "\"body\"", "0"},
        {"\"head\"", "1", "\"hip\"", "\"head\"", "1"},
        {"\"clip\"", "2", "\"root\"", "\"clipper\"", "0"},
        {"\"box\"", "3", "\"root\"", "\"hitbox\"", "0"},
        {"\"arm\"", "4", "\"arm\"", "\"arm\"", "0"},
    };
    for (int32_t s = 0; s < 5; ++s)
        for (size_t f = 0; f < std::size(slotFields); ++f)
            EXPECT_EQ(Show(*Item(slots, s), slotFields[f]), expectedSlots[size_t(s)][f]) << s << " " << slotFields[f];
    // The slot's colour as the skeleton gives it (0 to 1), a dark colour
    // only where the slot has one, and every attachment the slot can show.
    const RValue& head = *Item(slots, 1);
    EXPECT_EQ(Show(head, "red"), "1");
    // 128 of 255 is about 0.50196, which %g would round to six digits, so the channels that are
    // neither 0 nor 1 are compared as numbers with a tolerance.
    EXPECT_NEAR(Member(head, "green")->val, 128 / 255.0, 1e-6);
    EXPECT_EQ(Show(head, "blue"), "0");
    EXPECT_NEAR(Member(head, "alpha")->val, 128 / 255.0, 1e-6);
    EXPECT_NEAR(Member(head, "dark_red")->val, 0x10 / 255.0, 1e-6);
    EXPECT_NEAR(Member(head, "dark_blue")->val, 0x30 / 255.0, 1e-6);
    EXPECT_TRUE(head.pObj->HasMember("dark_alpha"));
    EXPECT_EQ(Names(Member(head, "attachments")), (std::vector<std::string>{"head", "head2"}));
    const RValue& body = *Item(slots, 0);
    EXPECT_FALSE(body.pObj->HasMember("dark_red"));
    EXPECT_EQ(Show(body, "alpha"), "1");
    EXPECT_EQ(Names(Member(body, "attachments")), (std::vector<std::string>{"body"}));
}
// The handlers that take a checked sprite reference refuse a deleted sprite
// with the reference error, as one past the table; draw_sprite and
// draw_sprite_ext, which take a number, say the sprite does not exist.
TEST_F(DataFileSprites, DrawingADeletedSpriteRaisesTheReferenceError)
{
    // Index 1 lies between two sprites that stay, so the slot is empty while the table still
    // counts three.
    Sprite_Delete(1);
    ASSERT_FALSE(Sprite_Exists(1));
    RValue gone, past;
    RValue_SetRef(&gone, 1, REFTYPE_SPRITE);
    // Index 3 equals the table's size and is the first one past its end. The "max is 3" in the
    // message is thus that size, not the last index, 2.
    RValue_SetRef(&past, 3, REFTYPE_SPRITE);
    const RValue n = RValue(0.0);
    const std::vector<std::pair<const char*, std::vector<RValue>>> calls = {
        {"draw_sprite_general", {gone, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n}},
        {"draw_sprite_part", {gone, n, n, n, n, n, n, n}},
        {"draw_sprite_part_ext", {gone, n, n, n, n, n, n, n, n, n, n, n}},
        {"draw_sprite_pos", {gone, n, n, n, n, n, n, n, n, n, n}},
        {"draw_sprite_stretched", {gone, n, n, n, n, n}},
        {"draw_sprite_stretched_ext", {gone, n, n, n, n, n, n, n}},
    };
    for (const auto& [name, args] : calls)
    {
        std::string error, beyond;
        CallBuiltin(name, args, &error);
        // The list is copied and only its first argument replaced, so the two calls differ in
        // nothing but the reference.
        std::vector<RValue> pastArgs = args;
        pastArgs[0] = past;
        CallBuiltin(name, pastArgs, &beyond);
        EXPECT_EQ(error, std::string(name) + " argument 1 invalid reference to (sprite) - requested 1 max is 3");
        EXPECT_EQ(beyond, std::string(name) + " argument 1 invalid reference to (sprite) - requested 3 max is 3");
    }
    // Both names get the same nine arguments, and the sprite reference is the one that matters for
    // the message.
    for (const char* name : {"draw_sprite", "draw_sprite_ext"})
    {
        std::string error;
        CallBuiltin(name, {gone, n, n, n, n, n, n, n, n}, &error);
        EXPECT_EQ(error, "Trying to draw non-existing sprite.") << name;
    }
}
} // namespace
