// The resource registrar's order and the asset, object, room, script and
// path built-ins over a small data file.
#include "DataFile/Writer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Background/Background.h"
#include "Files/Script/Script.h"
#include "Files/Runner/Asset.h"
#include "Files/Room/Room_Layers.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Variable/Conversions.h"
#include "Object/ObjectTestSupport.h"

#include <algorithm>
#include "Runner/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"

using namespace ResourceTest;

namespace
{
// One expected row of the registration table: the name, the argument count it must be registered
// with, and whether it belongs to the newer generation. The struct has to stand before the include
// of ResourceOrder.inc, because kOrder is walked below as a list of Name.
struct Name
{
    const char* name;
    int32_t count;
    // True for a name that must be absent when the data file's major version is 1 and present from
    // major 2 on.
    bool newGeneration;
};
#include "ResourceOrder.inc"

// ---------------------------------------------------------------------------

bool BuiltHere(const char* name)
{
    // The test holds only names with one of these prefixes to being present or absent. A name such
    // as "room_exists" matches "room_", since strncmp compares no further than the length of the
    // prefix. A name outside the families may be missing without failing the test, but once found,
    // its place and count are checked too.
    static const char* const kPrefixes[] = {"sprite_", "font_", "script_", "path_", "object_", "room_", "asset_", "tag_", "fx_", "layer_"};
    for (const char* p : kPrefixes)
        if (std::strncmp(name, p, std::strlen(p)) == 0)
            return true;
    return false;
}

// Walks kOrder from top to bottom for each major version and asks for strictly rising ids. Names
// that are not registered are skipped, so the order is tested as a subsequence: gaps are fine, a
// swap is not.
TEST_F(ResourceBuiltins, RegistrationFollowsTheOrderAndTheVersionGate)
{
    for (int32_t major : {1, 2})
    {
        SCOPED_TRACE(major);
        ASSERT_TRUE(LoadGame(major)) << consoles.debug.Text();
        // Starts below any valid id, so that a first entry with id 0 still counts as rising.
        int32_t last = -1;
        for (const Name& n : kOrder)
        {
            int32_t id = -1;
            const bool found = Function_Find(n.name, &id);
            if (BuiltHere(n.name))
            {
                // With major 1 a row marked newGeneration must not be found, while one without the
                // mark must be. With major 2 both must be found, so a gate that is missing and one
                // that is too strict both show up here.
                EXPECT_EQ(found, !n.newGeneration || major >= 2) << n.name;
            }
            if (!found)
                continue;
            const char* name = nullptr;
            TRoutine handler = nullptr;
            int32_t count = -2;
            Function_GetEntry(id, &name, &handler, &count);
            // The comparison is strict, so two names that resolve to the same id fail as well as
            // two in the wrong order.
            EXPECT_GT(id, last) << n.name << " out of order";
            EXPECT_EQ(count, n.count) << n.name;
            last = id;
        }
        // The two colour spellings share one handler.
        int32_t a = -1, b = -1;
        ASSERT_TRUE(Function_Find("room_set_background_color", &a));
        ASSERT_TRUE(Function_Find("room_set_background_colour", &b));
        // The second spelling must sit directly after the first, with no other function between
        // the two ids.
        EXPECT_EQ(a + 1, b);
        EXPECT_EQ(g_BuiltinFunctions[a].handler, g_BuiltinFunctions[b].handler);
        // The framework sets the fixture up once per test, but this body loads two games. Tearing
        // down and setting up by hand gives major 2 a fresh state, and the SetUp after the last
        // pass leaves the framework's own TearDown something to take down.
        TearDown();
        SetUp();
    }
}

// Looks assets up by name, by reference and by kind. The plain numbers are the kinds scripts see:
// 0 object, 1 sprite, 3 room, 5 path, 6 script and 9 tileset. A failed look-up gives -1 and raises
// nothing.
TEST_F(ResourceBuiltins, AssetLookupsFollowTheTableOrder)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    // A name that is an object and a sprite is the object.
    EXPECT_EQ(Real("asset_get_type", {Str("shared")}), 0);
    RValue sprite = Call("asset_get_index", {Str("sOnly")});
    ASSERT_EQ(sprite.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&sprite), REFTYPE_SPRITE);
    EXPECT_EQ(sprite.v32, 1);
    EXPECT_EQ(Real("asset_get_type", {Str("tiles")}), 9);
    EXPECT_EQ(Real("asset_get_type", {Str("pth")}), 5);
    EXPECT_EQ(Real("asset_get_type", {Str("rmBare")}), 3);
    RValue script = Call("asset_get_index", {Str("scr_b")});
    EXPECT_EQ(RValue_RefType(&script), REFTYPE_SCRIPT);
    // Script indices start at 100000, so scr_a is 100000 and scr_b, the second script, is 100001.
    EXPECT_EQ(script.v32, 100001);
    EXPECT_EQ(Real("asset_get_index", {Str("nothing")}), -1);
    EXPECT_EQ(Real("asset_get_type", {Str("nothing")}), -1);
    // The number 5 is looked up as the text "5".
    EXPECT_EQ(Real("asset_get_index", {Num(5)}), -1);
    // References answer by their type alone.
    EXPECT_EQ(Real("asset_get_type", {Ref(99, REFTYPE_SPRITE)}), 1);
    // A map is no asset, so its reference has no asset kind and gives -1. The sprite reference
    // before it gives 1 although there is no sprite 99, because the index is not looked at.
    EXPECT_EQ(Real("asset_get_type", {Ref(0, REFTYPE_DS_MAP)}), -1);

    struct Case
    {
        int32_t kind;
        std::vector<int32_t> indices;
    };
    // Each row holds a kind and the indices expected for it, in order. Empty slots are left out:
    // room slot 2 and path slot 1 of the data file have no definition and do not appear. A kind
    // without assets and the invalid kind -1 both give an empty array, not an error.
    const Case cases[] = {
        {0, {0, 1, 2, 3}}, {1, {0, 1}}, {3, {0, 1}}, {4, {0}}, {9, {0}}, {5, {0}}, {6, {100000, 100001}}, {14, {}},
        {-1, {}},
    };
    for (const Case& c : cases)
    {
        RValue ids = Call("asset_get_ids", {Num(c.kind)});
        // Must be an ASSERT: the lines below read pArray, which means nothing unless the value is
        // an array.
        ASSERT_EQ(ids.Kind(), VALUE_ARRAY) << c.kind;
        ASSERT_EQ(RValueArray_Length(ids.pArray), int32_t(c.indices.size())) << c.kind;
        for (size_t i = 0; i < c.indices.size(); ++i)
        {
            const RValue* e = RValueArray_Item(ids.pArray, int32_t(i));
            // The reference type is the asset kind added to 0x1000000, so kind 1 must come back as
            // 0x1000001. Rows without indices never reach this line, so -1 is not put through the
            // sum.
            EXPECT_EQ(RValue_RefType(e), 0x1000000 + c.kind) << c.kind;
            EXPECT_EQ(e->v32, c.indices[i]) << c.kind;
        }
    }
}

// A game of more objects than the object map has slots: asset_get_ids still
// answers them in index order, one reference each, the engine's own left out.
TEST_F(ResourceBuiltins, ObjectIdsComeInIndexOrderInALargeGame)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.major = 2;
    h.projectName = "Large";
    w.AddHeader(h);
    // Enough objects that buckets of the map have to be shared, so an answer in plain map order
    // would not come out as 0, 1, 2 and so on.
    constexpr int32_t kObjects = 600;
    std::vector<std::optional<DataFile::ObjectDef>> objects(kObjects);
    for (int32_t i = 0; i < kObjects; ++i)
    {
        // The slots are optional and start out empty. Assigning a default definition fills the
        // slot, which must happen before the name is written through it.
        objects[size_t(i)] = DataFile::ObjectDef{};
        objects[size_t(i)]->name = "o" + std::to_string(i);
    }
    w.AddObjects(objects, 9);
    // The built file goes into the fixture's m_bytes and not into a local, so the buffer outlives
    // this body. The scan and then the chunk pass read the same buffer in that order.
    m_bytes = w.Build();
    WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
    ASSERT_TRUE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())) && !g_WAD.damaged)
        << consoles.debug.Text();
    RValue ids = Call("asset_get_ids", {Num(0)});
    ASSERT_EQ(ids.Kind(), VALUE_ARRAY);
    // The exact length shows both that no object is lost and that no engine object is added.
    ASSERT_EQ(RValueArray_Length(ids.pArray), kObjects);
    for (int32_t i = 0; i < kObjects; ++i)
    {
        const RValue* e = RValueArray_Item(ids.pArray, i);
        // ASSERT and not EXPECT, so a wrong order stops at the first bad index and does not report
        // up to 600 failures.
        ASSERT_EQ(RValue_RefType(e), REFTYPE_OBJECT) << i;
        ASSERT_EQ(e->v32, i) << i;
    }
}

// The asset that answers 9 in a major 2 file answers 4, the background kind, when the same game is
// loaded with major 1.
TEST_F(ResourceBuiltins, TilesetsAreBackgroundsInOlderFiles)
{
    ASSERT_TRUE(LoadGame(1)) << consoles.debug.Text();
    EXPECT_EQ(Real("asset_get_type", {Str("tiles")}), 4);
}

// Covers the two ways object built-ins treat a bad index: object_exists and object_get_name answer
// quietly, while object_get_solid raises. The setters come after the getters that read the loaded
// values, since both work on the same definitions.
TEST_F(ResourceBuiltins, ObjectBuiltins)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    RValue exists = Call("object_exists", {Num(1)});
    EXPECT_EQ(exists.Kind(), VALUE_BOOL);
    EXPECT_EQ(exists.val, 1.0);
    EXPECT_EQ(Call("object_exists", {Num(99)}).val, 0.0);
    // Object 1 exists, so the false answer comes from the reference's type: a sprite reference
    // never names an object, whatever its index.
    EXPECT_EQ(Call("object_exists", {Ref(1, REFTYPE_SPRITE)}).val, 0.0);
    EXPECT_EQ(Text(Call("object_get_name", {Num(1)})), "oChild");
    EXPECT_EQ(Text(Call("object_get_name", {Num(99)})), "<undefined>");
    EXPECT_EQ(Real("object_get_parent", {Num(1)}), 0);
    EXPECT_EQ(Real("object_get_solid", {Num(1)}), 1);
    EXPECT_EQ(Real("object_get_sprite", {Num(1)}), 1);
    struct Ancestor
    {
        // One question: is ancestor found on the parent chain of object? Object 1 has parent 0, so
        // {1, 0} is true. {1, 1} and {0, 0} are false because the walk starts at the parent and an
        // object is not its own ancestor.
        int32_t object, ancestor;
        double expected;
    };
    // Object 3's parent chain ends at a parent without a definition.
    for (const Ancestor& a : {Ancestor{1, 0, 1}, Ancestor{1, 1, 0}, Ancestor{0, 0, 0}, Ancestor{3, 0, 0}})
        EXPECT_EQ(Real("object_is_ancestor", {Num(a.object), Num(a.ancestor)}), a.expected)
            << a.object << " " << a.ancestor;
    Call("object_set_sprite", {Num(0), Num(12345)}); // any integer is kept
    EXPECT_EQ(Real("object_get_sprite", {Num(0)}), 12345);
    Call("object_set_solid", {Num(1), Bool(false)});
    EXPECT_EQ(Real("object_get_solid", {Num(1)}), 0);
    // The message counts arguments from 1, so the first one is "argument 1".
    EXPECT_EQ(Raised("object_get_solid", {Num(9)}),
              "object_get_solid argument 1 invalid reference to (object) - requested 9 max is 5");
    // Object 0 exists, so only the type of the reference can be at fault, and the message names
    // both types instead of a range.
    EXPECT_EQ(Raised("object_get_solid", {Ref(0, REFTYPE_SPRITE)}),
              "object_get_solid argument 1 incorrect type (sprite) expecting a object");
}

// Parents that name each other in a ring (a damaged object table): the link
// that would close the ring is not made, so every walk up a chain ends and an
// instance of any of them can be made and counted under its ancestors.
TEST_F(ResourceBuiltins, AParentRingInTheDataFileIsCutWhereItWouldClose)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.major = 2;
    h.projectName = "Ring";
    w.AddHeader(h);
    // o0 -> o1 -> o2 -> o0
    std::vector<std::optional<DataFile::ObjectDef>> objects(3);
    for (int32_t i = 0; i < 3; ++i)
    {
        objects[size_t(i)] = DataFile::ObjectDef{};
        objects[size_t(i)]->name = "o" + std::to_string(i);
        // The remainder closes the ring: 0 gets parent 1, 1 gets parent 2, and 2 gets (2 + 1) % 3
        // = 0.
        objects[size_t(i)]->parent = (i + 1) % 3;
    }
    w.AddObjects(objects, 9);
    m_bytes = w.Build();
    WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
    ASSERT_TRUE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())) && !g_WAD.damaged)
        << consoles.debug.Text();
    // The first object in table order closes the ring: it loses its parent.
    const double parents[] = {-1, 2, 0};
    // What is left is the chain o1 -> o2 -> o0, with o0 as its root and -1 standing for no parent.
    // The other two links stay as the file has them.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(Real("object_get_parent", {Num(i)}), parents[i]) << i;
    // Takes two steps up, from o1 to o2 and on to o0. The reverse question is false because o0 now
    // has no parent to walk to.
    EXPECT_EQ(Real("object_is_ancestor", {Num(1), Num(0)}), 1);
    EXPECT_EQ(Real("object_is_ancestor", {Num(0), Num(1)}), 0);
    // The instance needs a current room to be created in, so this comes before
    // instance_create_depth.
    UseRoom();
    RValue made = Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)});
    EXPECT_EQ(RValue_RefType(&made), REFTYPE_INSTANCE);
    // The instance made is an o1, the last argument of the call. Objects 0 and 2 have no instance
    // of their own, so each count of 1 comes from the descendant being counted under its
    // ancestors.
    EXPECT_EQ(Real("instance_number", {Num(0)}), 1);
    EXPECT_EQ(Real("instance_number", {Num(2)}), 1);
}

// What the existence tests answer is read as a condition by scripts: an asset
// that exists reads true, a missing one false, and a bool holds 1.0 or 0.0.
TEST_F(ResourceBuiltins, ExistenceTestsReadAsTrueAndFalse)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    struct Case
    {
        const char* function;
        double present, missing;
    } const cases[] = {
        {"object_exists", 1, 99}, {"sprite_exists", 1, 99}, {"room_exists", 0, 99}, {"path_exists", 0, 99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        // Each answer is tested twice: through RValue_ToBool, as a condition would read it, and
        // through the raw val, which must hold exactly 1.0 or 0.0 for code that reads the field
        // directly.
        RValue yes = Call(c.function, {Num(c.present)});
        RValue no = Call(c.function, {Num(c.missing)});
        EXPECT_TRUE(RValue_ToBool(&yes));
        EXPECT_FALSE(RValue_ToBool(&no));
        EXPECT_EQ(yes.val, 1.0);
        EXPECT_EQ(no.val, 0.0);
    }
}

// Room 0 has views, layers and instances, room 1 has neither layers nor instances, and slot 2 is
// empty. The checks go down to the kind of each value, because a list may be an array, the real 0
// or not there at all.
TEST_F(ResourceBuiltins, RoomInfoDescribesTheDefinition)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    // Gives null both when the value is no struct and when it lacks the member, so a caller can
    // tell an absent member from one that holds 0. Where a check follows the pointer without an
    // ASSERT, the member is taken to be there.
    auto member = [](const RValue& s, const char* name) -> const RValue* {
        return s.Kind() == VALUE_OBJECT && s.pObj->HasMember(name) ? s.pObj->FindMember(name) : nullptr;
    };
    auto count = [&](const RValue& s) { return Real("variable_struct_names_count", {s}); };

    RValue top = Call("room_get_info", {Num(0), Bool(false), Bool(false), Bool(false)});
    ASSERT_EQ(top.Kind(), VALUE_OBJECT);
    // With views, instances and layers switched off, 12 plain members are left. A member added to
    // the description changes this number.
    EXPECT_EQ(count(top), 12);
    ASSERT_NE(member(top, "width"), nullptr);
    EXPECT_EQ(member(top, "width")->kind, VALUE_INT32);
    EXPECT_EQ(member(top, "width")->v32, 320);
    EXPECT_EQ(member(top, "persistent")->kind, VALUE_BOOL);
    EXPECT_EQ(member(top, "colour")->v32, 0x112233);
    EXPECT_EQ(member(top, "creationCode")->v32, -1);

    // Leaving the flags out includes the optional lists, so they default to on.
    RValue all = Call("room_get_info", {Num(0)});
    const RValue* views = member(all, "views");
    ASSERT_TRUE(views && views->Kind() == VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(views->pArray), 8);
    // The same viewport is read through room_get_viewport in RoomBuiltins, where view 1 also has
    // its left edge at 5.
    EXPECT_EQ(member(*RValueArray_Item(views->pArray, 1), "xport")->v32, 5);
    const RValue* layers = member(all, "layers");
    ASSERT_TRUE(layers && layers->Kind() == VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(layers->pArray), 3);
    const RValue& first = *RValueArray_Item(layers->pArray, 0);
    EXPECT_EQ(Text(*member(first, "name")), "Instances");
    EXPECT_EQ(member(first, "beginScript")->v32, -1);
    const RValue* elements = member(first, "elements");
    ASSERT_TRUE(elements && elements->Kind() == VALUE_ARRAY);
    EXPECT_EQ(member(*RValueArray_Item(elements->pArray, 0), "type")->v32, 2);
    // The element of the layer and the record in the instances list below carry the same id,
    // 100001, which ties the two together.
    EXPECT_EQ(member(*RValueArray_Item(elements->pArray, 0), "inst_id")->v32, 100001);
    // The tilemap's words as 64-bit integers.
    const RValue* mapElements = member(*RValueArray_Item(layers->pArray, 1), "elements");
    const RValue& map = *RValueArray_Item(mapElements->pArray, 0);
    EXPECT_EQ(member(map, "width")->v32, 2);
    const RValue* tiles = member(map, "tiles");
    ASSERT_TRUE(tiles && tiles->Kind() == VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(tiles->pArray), 2);
    EXPECT_EQ(RValueArray_Item(tiles->pArray, 0)->kind, VALUE_INT64);
    // The word has its top bit set. Read as unsigned it is 2147483649; taken through a signed
    // 32-bit integer it would become -2147483647, so this checks that the widening does not extend
    // the sign.
    EXPECT_EQ(RValueArray_Item(tiles->pArray, 0)->v64, int64_t(0x80000001u));
    // A layer without elements stores 0.
    const RValue* none = member(*RValueArray_Item(layers->pArray, 2), "elements");
    ASSERT_NE(none, nullptr);
    // The value is the real 0 and not an empty array, so code that reads this description must
    // test the kind before it asks for a length.
    EXPECT_EQ(none->kind, VALUE_REAL);
    EXPECT_EQ(none->val, 0);
    const RValue* instances = member(all, "instances");
    ASSERT_TRUE(instances && instances->Kind() == VALUE_ARRAY);
    const RValue& rec = *RValueArray_Item(instances->pArray, 0);
    // The record holds the object's name as text, not its index.
    EXPECT_EQ(Text(*member(rec, "object_index")), "oChild");
    EXPECT_EQ(member(rec, "id")->v32, 100001);
    // Code is given as an index in the script range, 100003 here, while the field beside it holds
    // -1.
    EXPECT_EQ(member(rec, "creation_code")->v32, 100003);
    EXPECT_EQ(member(rec, "pre_creation_code")->v32, -1);

    // With layers but not their elements there is no "elements" member.
    RValue noElements = Call("room_get_info", {Num(0), Bool(false), Bool(false), Bool(true), Bool(false)});
    // The fourth argument asks for layers and the fifth for their elements. A list that was not
    // asked for is absent, which differs from the 0 stored when it was asked for and there is
    // nothing in it.
    EXPECT_EQ(member(*RValueArray_Item(member(noElements, "layers")->pArray, 0), "elements"), nullptr);
    // A room without layers or instances stores 0 for both lists.
    RValue bare = Call("room_get_info", {Num(1)});
    EXPECT_EQ(member(bare, "layers")->kind, VALUE_REAL);
    EXPECT_EQ(member(bare, "instances")->kind, VALUE_REAL);
    // An empty slot answers nothing.
    EXPECT_EQ(Call("room_get_info", {Num(2)}).Kind(), VALUE_UNDEFINED);
}

// Puts room indices and view numbers on and past their limits. View numbers outside 0 to 7 give
// neutral values, an empty room slot gives quiet answers from some functions, and only room_assign
// raises.
TEST_F(ResourceBuiltins, RoomBuiltins)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    EXPECT_EQ(Real("room_exists", {Num(1)}), 1);
    EXPECT_EQ(Real("room_exists", {Num(2)}), 0);
    EXPECT_EQ(Text(Call("room_get_name", {Num(7)})), "<undefined>");
    struct Viewport
    {
        // A view number and the five values expected for it: visible, x, y, width and height.
        // Views 8 and -1 lie just outside the range and give five zeros, still in an array of full
        // length.
        int32_t view;
        std::vector<double> expected;
    };
    for (const Viewport& v : {Viewport{1, {1, 5, 0, 640, 480}}, Viewport{8, {0, 0, 0, 0, 0}},
                              Viewport{-1, {0, 0, 0, 0, 0}}})
    {
        RValue port = Call("room_get_viewport", {Num(0), Num(v.view)});
        ASSERT_EQ(RValueArray_Length(port.pArray), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(RValueArray_Item(port.pArray, i)->val, v.expected[size_t(i)]) << v.view << " " << i;
    }
    EXPECT_EQ(Real("room_get_camera", {Num(0), Num(8)}), -1);
    Call("room_set_camera", {Num(0), Num(2), Num(17)});
    EXPECT_EQ(Real("room_get_camera", {Num(0), Num(2)}), 17);
    RValue added = Call("room_instance_add", {Num(2), Num(0), Num(0), Num(1)});
    EXPECT_EQ(RValue_RefType(&added), REFTYPE_INSTANCE);
    // Slot 2 has no room to add to. The answer keeps the reference type of an instance but carries
    // index -1, so the failure shows in the index and not in the kind.
    EXPECT_EQ(added.v32, -1);
    EXPECT_EQ(Raised("room_assign", {Num(1), Num(2)}), "Error assigning a room.");
}

// A game that builds rooms while it runs: what the setters, room_add,
// room_duplicate, room_assign and the instance records change is what
// room_get_info and the asset look-ups report.
TEST_F(ResourceBuiltins, RoomEditsShowInTheRoomsDescription)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    auto member = [](const RValue& s, const char* name) -> const RValue* {
        return s.Kind() == VALUE_OBJECT && s.pObj->HasMember(name) ? s.pObj->FindMember(name) : nullptr;
    };
    // Room 1 is the one without layers or instances, which is why its instances entry can later
    // serve as proof that nothing leaked back into it.
    Call("room_set_width", {Num(1), Num(123)});
    Call("room_set_height", {Num(1), Num(77)});
    Call("room_set_persistent", {Num(1), Bool(true)});
    Call("room_set_background_colour", {Num(1), Num(0x445566), Bool(true)});
    Call("room_set_view_enabled", {Num(1), Bool(true)});
    Call("room_set_viewport", {Num(1), Num(3), Bool(true), Num(1), Num(2), Num(30), Num(40)});
    RValue info = Call("room_get_info", {Num(1)});
    EXPECT_EQ(member(info, "width")->v32, 123);
    EXPECT_EQ(member(info, "height")->v32, 77);
    EXPECT_EQ(member(info, "persistent")->val, 1);
    EXPECT_EQ(member(info, "colour")->v32, 0x445566);
    EXPECT_EQ(member(info, "enableViews")->val, 1);
    RValue port = Call("room_get_viewport", {Num(1), Num(3)});
    const double expected[] = {1, 1, 2, 30, 40};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(RValueArray_Item(port.pArray, i)->val, expected[i]) << i;

    // Slot 2 of the file is empty: the new rooms come after it.
    const double added = Real("room_add", {});
    // The file's room table has slots 0 to 2. The empty slot 2 is not reused, so indices scripts
    // already hold keep their meaning.
    EXPECT_EQ(added, 3);
    EXPECT_EQ(Text(Call("room_get_name", {Num(added)})), "__newroom3");
    RValue found = Call("asset_get_index", {Str("__newroom3")});
    EXPECT_EQ(RValue_RefType(&found), REFTYPE_ROOM);
    EXPECT_EQ(found.v32, 3);
    const double copy = Real("room_duplicate", {Num(0)});
    EXPECT_EQ(copy, 4);
    EXPECT_EQ(member(Call("room_get_info", {Num(copy)}), "width")->v32, 320);
    // The target comes first and the source second. Room 1 was widened to 123 above, so reading
    // 123 from the new room shows that the edited state is copied and not the one from the file.
    Call("room_assign", {Num(added), Num(1)});
    EXPECT_EQ(member(Call("room_get_info", {Num(added)}), "width")->v32, 123);
    // Rooms 0, 1, 3 and 4 exist now. Kind 3 is rooms, and the empty slot 2 is still left out.
    EXPECT_EQ(RValueArray_Length(Call("asset_get_ids", {Num(3)}).pArray), 4);

    RValue made = Call("room_instance_add", {Num(added), Num(5.7), Num(-3.2), Num(2)});
    ASSERT_EQ(RValue_RefType(&made), REFTYPE_INSTANCE);
    const RValue* records = member(Call("room_get_info", {Num(added)}), "instances");
    ASSERT_TRUE(records && records->Kind() == VALUE_ARRAY);
    const RValue& rec = *RValueArray_Item(records->pArray, 0);
    // Positions are cut toward zero: 5.7 becomes 5 and -3.2 becomes -3. Rounding down would give
    // -4, which is why the test uses a negative value.
    EXPECT_EQ(member(rec, "x")->v32, 5);
    EXPECT_EQ(member(rec, "y")->v32, -3);
    EXPECT_EQ(Text(*member(rec, "object_index")), "shared");
    // The reference returned by room_instance_add and the id in the record are the same number, so
    // a script can find its record again.
    EXPECT_EQ(member(rec, "id")->v32, made.v32);
    // The source of the assignment keeps its own records.
    EXPECT_EQ(member(Call("room_get_info", {Num(1)}), "instances")->kind, VALUE_REAL);
    Call("room_instance_clear", {Num(added)});
    // Clearing brings back the real 0 of a room without instances, not an array of length zero.
    EXPECT_EQ(member(Call("room_get_info", {Num(added)}), "instances")->kind, VALUE_REAL);
}

// A camera marked by m_roomView belongs to the running room and goes away when that room ends. The
// test follows such a camera and its clone through CameraManager_EndRoom.
TEST_F(ResourceBuiltins, RoomDuplicateKeepsTheCamerasOfItsViews)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    // The manager is global, so it is emptied first and again at the end, and cameras do not pass
    // from one test to another.
    CameraManager_Reset(g_CameraManager);
    CCamera* viewCamera = Camera_Create(g_CameraManager);
    // Marks the camera as one of the running room's temporary cameras, the state that the clone
    // must not inherit.
    viewCamera->m_roomView = 1;
    Call("room_set_camera", {Num(0), Num(2), Num(viewCamera->m_id)});
    // The copy's view takes a clone of the camera, which is no temporary
    // camera of the running room and so outlives its end.
    const double copy = Real("room_duplicate", {Num(0)});
    EXPECT_GE(copy, 2);
    const int32_t cloneId = int32_t(Real("room_get_camera", {Num(copy), Num(2)}));
    CCamera* clone = Camera_Find(g_CameraManager, cloneId);
    // Stops here if the clone is not found, as the checks below read through the pointer.
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, viewCamera);
    EXPECT_EQ(clone->m_roomView, 0);
    EXPECT_EQ(viewCamera->m_roomView, 1);
    // The id is taken before the room ends, because the camera is gone afterwards and its m_id can
    // no longer be read.
    const int32_t viewCameraId = viewCamera->m_id;
    CameraManager_EndRoom(g_CameraManager);
    EXPECT_EQ(Camera_Find(g_CameraManager, cloneId), clone);
    EXPECT_EQ(Camera_Find(g_CameraManager, viewCameraId), nullptr);
    CameraManager_Reset(g_CameraManager);
}

// script_execute_ext takes a function, an array, an offset and a count. The called test function
// records its arguments in g_Seen, so each case can compare what arrived.
TEST_F(ResourceBuiltins, ScriptExecuteExtTakesItsRange)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    int32_t fn = -1;
    ASSERT_TRUE(Function_Find("test_args", &fn));
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RValueArray_Resize(array.pArray, 2);
    *RValueArray_Item(array.pArray, 0) = RValue(7.0);
    *RValueArray_Item(array.pArray, 1) = RValue(8.0);
    Keep(array);
    struct Case
    {
        // args is the whole call, seen the values that must reach the function, and error the
        // expected message or "". With the array {7, 8}, offset 1 passes only 8. Offset 2 equals
        // the length and passes nothing, while 3 and -1 raise. Without a count the rest of the
        // array is passed, and a negative count passes nothing.
        std::vector<RValue> args;
        std::vector<double> seen;
        const char* error;
    };
    const Case cases[] = {
        {{Num(fn)}, {}, ""},
        {{Num(fn), array}, {7, 8}, ""},
        {{Num(fn), array, Num(1)}, {8}, ""},
        {{Num(fn), array, Num(2)}, {}, ""},
        {{Num(fn), array, Num(0), Num(1)}, {7}, ""},
        {{Num(fn), array, Num(0), Num(-3)}, {}, ""},
        {{Num(fn), array, Num(3)}, {}, "array base offset 3 is out of range 0..2"},
        {{Num(fn), array, Num(-1)}, {}, "array base offset -1 is out of range 0..2"},
        {{Num(fn), Num(4)}, {}, "script_execute_ext : argument 2 is not an array"},
        {{Num(99999)}, {}, "Trying to execute non-existing script."},
    };
    for (const Case& c : cases)
    {
        // The record is shared between cases. Without the reset, a call that never reached the
        // function would be judged by the values of the case before.
        g_Seen.clear();
        g_SeenCount = -1;
        std::string error;
        Call("script_execute_ext", c.args, &error);
        EXPECT_EQ(error, c.error) << c.args.size();
        // For a case that must raise, only the message counts, so the recorded arguments are not
        // compared.
        if (!*c.error)
        {
            EXPECT_EQ(g_Seen, c.seen) << c.args.size();
        }
    }
    // script_execute passes the arguments after the first.
    Call("script_execute", {Num(fn), Num(1), Num(2), Num(3)});
    EXPECT_EQ(g_Seen, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(Real("script_exists", {Num(100001)}), 1);
    // 100002 is the first index past the two scripts of the file.
    EXPECT_EQ(Real("script_exists", {Num(100002)}), 0);
    EXPECT_EQ(Text(Call("script_get_name", {Num(-1)})), "<undefined>");
    // Two different texts for a bad index: -1 gives "<undefined>", while 99999, just below where
    // scripts begin, gives "<unknown>".
    EXPECT_EQ(Text(Call("script_get_name", {Num(99999)})), "<unknown>");
    // Numbers below the script range are ids of registered functions, so the name of test_args is
    // found through its function id.
    EXPECT_EQ(Text(Call("script_get_name", {Num(fn)})), "test_args");
    EXPECT_EQ(Text(Call("script_get_name", {Num(100000)})), "scr_a");
}

// The loaded path runs from (0, 0) over (100, 0) to (100, 100), open and with straight lines, so
// its length is 200. Slot 1 is empty. The order matters: the edits work on a copy, and the error
// texts further down depend on it having been made.
TEST_F(ResourceBuiltins, PathBuiltinsOverTheLoadedPath)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    struct Getter
    {
        const char* name;
        std::vector<RValue> args;
        double expected;
    };
    // Positions are fractions of the length. 0.25 is 50 units along, halfway over the first line,
    // so x is 50. 0.75 is 150 units along, halfway up the second, so y is 50. A point number past
    // the end of a real path gives 0, while a point of the empty slot gives -1.
    const Getter getters[] = {
        {"path_exists", {Num(0)}, 1},
        {"path_exists", {Num(1)}, 0},
        {"path_exists", {Num(-1)}, 0},
        {"path_exists", {Ref(0, REFTYPE_SPRITE)}, 0},
        {"path_get_number", {Num(0)}, 3},
        {"path_get_length", {Num(0)}, 200},
        {"path_get_kind", {Num(0)}, 0},
        {"path_get_closed", {Num(0)}, 0},
        {"path_get_precision", {Num(0)}, 4},
        {"path_get_point_x", {Num(0), Num(1)}, 100},
        {"path_get_point_speed", {Num(0), Num(2)}, 100},
        {"path_get_point_x", {Num(0), Num(1000)}, 0},
        {"path_get_x", {Num(0), Num(0.25)}, 50},
        {"path_get_y", {Num(0), Num(0.75)}, 50},
        {"path_get_speed", {Num(0), Num(0.25)}, 75},
        // The empty slot: getters' defaults.
        {"path_get_kind", {Num(1)}, -1},
        {"path_get_closed", {Num(1)}, 0},
        {"path_get_point_x", {Num(1), Num(0)}, -1},
        {"path_get_length", {Num(1)}, -1},
    };
    for (const Getter& g : getters)
        EXPECT_EQ(Real(g.name, g.args), g.expected) << g.name;
    EXPECT_EQ(Text(Call("path_get_name", {Num(0)})), "pth");
    EXPECT_EQ(Text(Call("path_get_name", {Num(50)})), "<undefined>");

    const double copy = Real("path_duplicate", {Num(0)});
    // The copy is appended after the empty slot 1 and does not fill it.
    EXPECT_EQ(copy, 2);
    Call("path_reverse", {Num(copy)});
    // The last point, (100, 100), is now the first.
    EXPECT_EQ(Real("path_get_point_y", {Num(copy), Num(0)}), 100);
    Call("path_append", {Num(copy), Num(0)});
    // The copy's 3 points are followed by the 3 of path 0. The original is only read.
    EXPECT_EQ(Real("path_get_number", {Num(copy)}), 6);
    Call("path_shift", {Num(copy), Num(1), Num(2)});
    // The first point was (100, 100) after the reversal and the append did not move it, so
    // shifting by 1 in x gives 101.
    EXPECT_EQ(Real("path_get_point_x", {Num(copy), Num(0)}), 101);
    Call("path_clear_points", {Num(copy)});
    EXPECT_EQ(Real("path_get_number", {Num(copy)}), 0);
    EXPECT_EQ(Real("path_delete", {Num(copy)}), 1);

    struct Error
    {
        const char* name;
        std::vector<RValue> args;
        const char* text;
    };
    // "max is 3" counts slots 0, 1 and 2. Slot 2 comes from the copy above and still counts after
    // path_delete, so this table must run after that part.
    const Error errors[] = {
        {"path_get_kind", {Num(-1)}, "path_get_kind argument 1 invalid reference to (path) - requested -1 max is 3"},
        {"path_get_kind", {Ref(0, REFTYPE_SPRITE)}, "path_get_kind argument 1 incorrect type (sprite) expecting a path"},
        {"path_assign", {Num(0), Num(0)}, "ERROR: Can not assign a path to itself!"},
        {"path_assign", {Num(0), Num(1)}, "Error assigning a path."},
        {"path_append", {Num(1), Num(0)}, "Appending to non-existing path."},
        {"path_append", {Num(0), Num(1)}, "Appending a non-existing path."},
        {"path_delete", {Num(1)}, "Trying to delete non-existing path."},
        {"path_duplicate", {Num(1)}, "Trying to duplicate non-existing path."},
    };
    for (const Error& e : errors)
        EXPECT_EQ(Raised(e.name, e.args), e.text) << e.name;
    // Editors on the empty slot change nothing and raise nothing.
    Call("path_add_point", {Num(1), Num(0), Num(0), Num(100)});
    // Adding a point to the empty slot must not bring a path into being there.
    EXPECT_EQ(Real("path_exists", {Num(1)}), 0);
}
// No effect is ever made here, so the calls either fail on their arguments or act on a layer
// without one. The second half checks the enabled flag and the list of effect layers directly on
// the room.
TEST_F(ResourceBuiltins, EffectBuiltinsCheckTheirArguments)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    CRoom* room = UseRoom();
    // The layer exists so that a call naming "Glow" with too few arguments can fail for nothing
    // but the count.
    CLayer* layer = Layer_CreateNamed(room, 10, "Glow");
    ASSERT_NE(layer, nullptr);
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // The count is tested before the type: fx_get_parameter with a single number reports the
    // count, although the number is no FX object either.
    const Case cases[] = {
        {"fx_create", {}, "fx_create() - wrong number of arguments"},
        {"fx_get_name", {Num(1)}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter_names", {Num(1)}, "fx_get_parameter_names() - parameter should be an FX object"},
        {"fx_get_parameter", {Num(1), Str("p")}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_get_parameter", {Num(1)}, "fx_get_parameter() - wrong number of arguments"},
        {"fx_get_parameters", {Num(1)}, "fx_get_parameters() - parameter should be an FX object"},
        {"fx_get_single_layer", {Num(1)}, "fx_get_single_layer() - parameter should be an FX object"},
        {"fx_set_parameter", {Num(1), Str("p")}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_set_parameter", {Num(1), Str("p"), Num(2)}, "fx_set_parameter() - first parameter should be an FX object"},
        {"fx_set_parameters", {Num(1), Num(2)}, "fx_set_parameters() - first parameter should be an FX object"},
        {"fx_set_single_layer", {Num(1), Bool(true)}, "fx_set_single_layer() - first parameter should be an FX object"},
        // The effect is tested before the layer is looked up.
        {"layer_set_fx", {Str("nothing"), Num(3)}, "layer_set_fx() - second parameter should be an FX object"},
        {"layer_set_fx", {Str("Glow")}, "layer_set_fx() - wrong number of arguments"},
        {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
        {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
        {"layer_enable_fx", {Str("Glow")}, "layer_enable_fx() - wrong number of arguments"},
        {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, c.args), c.error) << c.name;
    // fx_get_single_layer's preset is 0, the others' -1.
    std::string error;
    EXPECT_EQ(Call("fx_get_single_layer", {Num(1)}, &error).val, 0);
    // The result stays readable after a raised error because it is preset before the arguments are
    // checked.
    EXPECT_EQ(Call("fx_get_name", {Num(1)}, &error).val, -1);

    EXPECT_EQ(Real("layer_get_fx", {Str("Glow")}), -1);
    // A layer that is not found reads as enabled, the same answer as a layer that was never
    // switched off.
    EXPECT_EQ(Real("layer_fx_is_enabled", {Str("nothing")}), 1);
    EXPECT_EQ(Real("layer_fx_is_enabled", {Str("glow")}), 1); // names ignore case
    Call("layer_enable_fx", {Num(layer->m_id), Bool(false)});
    EXPECT_EQ(layer->m_effectEnabledPending, 0);
    EXPECT_EQ(layer->m_effectEnabled, 1); // the effects step copies it over
    // The built-in answers from the pending flag, so a script sees its own change at once even
    // though m_effectEnabled is still 1.
    EXPECT_EQ(Real("layer_fx_is_enabled", {Str("Glow")}), 0);
    // Enters the layer in the room's list by hand, as no effect was set on it. Otherwise the empty
    // list checked below would prove nothing about layer_clear_fx.
    room->AddEffectLayer(layer->m_id);
    Call("layer_clear_fx", {Str("Glow")});
    EXPECT_TRUE(room->m_effectLayers.empty());
    EXPECT_EQ(layer->m_effect.Kind(), VALUE_UNDEFINED);
}
// Calls the conversion functions directly with an argument array and a position in it. A number or
// reference that is out of range or of the wrong type raises for sequences and curves, while an
// unknown name or a struct of another kind gives null.
TEST_F(ResourceBuiltins, SequenceValuesAreStructsOrCheckedIndices)
{
    ASSERT_TRUE(LoadGame(2)) << consoles.debug.Text();
    // Runs the callable and returns the text of the script error, or an empty string if it ends
    // normally.
    auto raised = [](auto f) {
        try
        {
            f();
        }
        catch (const ScriptErrorRaised& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    RValue args[2] = {Num(0), Str("nothing")};
    // Position 0 in the array is "argument 1" in the text. The game has no curves, so even index 0
    // is out of range and the bound is 0.
    EXPECT_EQ(raised([&] { AnimCurve_FromValue(args, 0); }),
              "Unknown Function argument 1 invalid reference to (animcurve) - requested 0 max is 0");
    RValue wrong = Ref(0, REFTYPE_SPRITE);
    EXPECT_EQ(raised([&] { Sequence_FromValue(&wrong, 0); }),
              "Unknown Function argument 1 incorrect type (sprite) expecting a sequence");
    EXPECT_EQ(Sequence_FromValue(args, 1), nullptr); // no sequence of that name
    // A struct of another kind is no sequence, no curve and no track.
    RValue plain;
    Struct_Create(&plain);
    Keep(plain);
    EXPECT_EQ(Sequence_FromValue(&plain, 0), nullptr);
    EXPECT_EQ(AnimCurve_FromValue(&plain, 0), nullptr);
    EXPECT_EQ(SequenceTrack_FromValue(&plain, 0), nullptr);
    // The same number 0 that raised for the curve gives null for a track.
    EXPECT_EQ(SequenceTrack_FromValue(args, 0), nullptr); // no track of id 0
}
// Follows one effect from its creation through parameter changes to a layer. The values set are
// read back through the built-ins, so each step builds on the one before.
TEST_F(ResourceBuiltins, EffectParametersAndLayers)
{
    ASSERT_TRUE(LoadGame(2, true, nullptr, true)) << consoles.debug.Text();
    RValue fx = Call("fx_create", {Str("_filter_tint")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT) << consoles.debug.Text();
    EXPECT_EQ(Real("fx_create", {Str("_filter_missing")}), -1); // no shader of that name
    EXPECT_EQ(Text(Call("fx_get_name", {fx})), "_filter_tint");
    RValue names = Call("fx_get_parameter_names", {fx});
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(names.pArray), 3);
    // The names come as an array, with g_Colour second of three.
    EXPECT_EQ(Text(*RValueArray_Item(names.pArray, 1)), "g_Colour");
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Amount")}), 0.5);
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("nothing")}), -1);

    // Several values become an array, one stays a value; undeclared names change nothing.
    Call("fx_set_parameter", {fx, Str("g_Colour"), Num(1), Num(0), Num(0), Num(1)});
    RValue colour = Call("fx_get_parameter", {fx, Str("g_Colour")});
    ASSERT_EQ(colour.Kind(), VALUE_ARRAY);
    // The four values after the name were gathered into one array of length 4, whereas the single
    // value set next comes back as a plain number.
    EXPECT_EQ(RValueArray_Length(colour.pArray), 4);
    Call("fx_set_parameter", {fx, Str("g_Amount"), Num(5)});
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Amount")}), 5);
    Call("fx_set_parameter", {fx, Str("g_Other"), Num(5)});
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Other")}), -1);

    RValue params = Call("fx_get_parameters", {fx});
    ASSERT_EQ(params.Kind(), VALUE_OBJECT);
    EXPECT_TRUE(params.pObj->HasMember("g_Amount"));
    RValue update;
    Struct_Create(&update);
    Keep(update);
    update.pObj->SetMemberReal("g_Amount", 2, 0);
    // g_Other is not declared by the effect. It is there to show that an unknown member does not
    // keep g_Amount from being taken over.
    update.pObj->SetMemberReal("g_Other", 3, 0);
    Call("fx_set_parameters", {fx, update});
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Amount")}), 2);
    EXPECT_EQ(Raised("fx_set_parameters", {fx, Num(1)}),
              "fx_set_parameters() - second parameter should be a parameter struct");

    EXPECT_EQ(Real("fx_get_single_layer", {fx}), 0);
    Call("fx_set_single_layer", {fx, Bool(true)});
    EXPECT_EQ(Real("fx_get_single_layer", {fx}), 1);

    // On a layer of the target room.
    CRoom* room = UseRoom();
    CLayer* layer = Layer_CreateNamed(room, 10, "Glow");
    Call("layer_set_fx", {Str("nothing"), fx}); // no such layer: nothing, no error
    EXPECT_TRUE(room->m_effectLayers.empty());
    Call("layer_set_fx", {Str("Glow"), fx});
    Call("layer_set_fx", {Num(layer->m_id), fx});
    // The effect was set twice, once by the layer's name and once by its id, and the layer is
    // listed a single time.
    EXPECT_EQ(room->m_effectLayers, std::vector<int32_t>{layer->m_id}); // once
    RValue got = Call("layer_get_fx", {Str("Glow")});
    ASSERT_EQ(got.Kind(), VALUE_OBJECT);
    // The layer hands back the very object that was set and not a copy, so later parameter changes
    // through either one reach the same effect.
    EXPECT_EQ(got.pObj, fx.pObj);
    Call("layer_clear_fx", {Str("Glow")});
    EXPECT_EQ(Real("layer_get_fx", {Str("Glow")}), -1);
    EXPECT_TRUE(room->m_effectLayers.empty());
}
// A name no definition has is looked up in the global "<name>_info", whose
// value is read as the JSON text of the definition; one that is no JSON
// object leaves the definition empty, and nothing can be made of it.
TEST_F(ResourceBuiltins, AnEffectDefinitionIsFoundInAnInfoGlobal)
{
    ASSERT_TRUE(LoadGame(2, true, nullptr, true)) << consoles.debug.Text();
    const std::string json = R"({"name": "_filter_tint", "type": "filter", "parameters": [)"
                             R"({"name": "g_Glow", "type": "float", "elements": 1, "default": 2}]})";
    struct Case
    {
        const char* name;
        // value goes into the global, text is how the console must show it, and made tells whether
        // an effect results. The number 5 is shown as "5", and "[1, 2]" is valid JSON but an array
        // and no object, so both fail without raising.
        RValue value;
        std::string text;
        bool made;
    };
    const Case cases[] = {
        {"glow_fx", Str(json.c_str()), json, true},
        {"number_fx", Num(5), "5", false},
        {"list_fx", Str("[1, 2]"), "[1, 2]", false},
    };
    for (const Case& c : cases)
    {
        const std::string global = std::string(c.name) + "_info";
        g_pGlobal->SetMemberRValue(global.c_str(), &c.value, 0);
        // The console text is compared as a whole, so output from loading or from the case before
        // has to be cleared first.
        consoles.debug.Clear();
        std::string error;
        RValue fx = Call("fx_create", {Str(c.name)}, &error);
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(consoles.debug.Text(),
                  std::string("Info string found for filter/effect \"") + c.name + "\":\n" + c.text + "\n")
            << c.name;
        EXPECT_EQ(fx.Kind() == VALUE_OBJECT, c.made) << c.name;
        if (c.made)
        {
            // The name comes from the JSON text and not from the name passed to fx_create. It is
            // that of an existing filter, as a filter without a shader of its name cannot be made.
            EXPECT_EQ(Text(Call("fx_get_name", {fx})), "_filter_tint");
            EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Glow")}), 2);
        }
        const RValue none;
        // Overwrites the global so that the definition is not left behind for later look-ups.
        g_pGlobal->SetMemberRValue(global.c_str(), &none, 0);
    }
}
// A room of the data file whose layers carry an effect: game start gives
// each its filter with the stored parameters over the definition's defaults,
// the room built from the definition lists them, and the effects step and
// layer_enable_fx act on them as on effects set at run time.
TEST_F(ResourceBuiltins, EffectLayersOfTheDataFileGetTheirFiltersAndParameters)
{
    ASSERT_TRUE(LoadGame(2, true, nullptr, true)) << consoles.debug.Text();
    // The manager is initialised before the room is built and stepped, and shut down only after
    // the room is deleted.
    g_EffectsManager.Init();
    CRoom* live = new CRoom();
    live->CopyFrom(Room_Get(1), false, true);
    Room_SetCurrent(live);
    CLayer* tint = Layer_FindByName(live, "Tint");
    CLayer* grade = Layer_FindByName(live, "Grade");
    ASSERT_NE(tint, nullptr);
    ASSERT_NE(grade, nullptr);
    std::vector<int32_t> listed = live->m_effectLayers;
    // Sorted because only membership matters here, not the order in which the layers were listed.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int32_t>{20, 21})); // not the plain layer

    RValue fx = Call("layer_get_fx", {Str("Tint")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT);
    EXPECT_EQ(Text(Call("fx_get_name", {fx})), "_filter_tint");
    EXPECT_EQ(Real("fx_get_parameter", {fx, Str("g_Amount")}), 0.25); // stored over the default 0.5
    RValue colour = Call("fx_get_parameter", {fx, Str("g_Colour")});
    ASSERT_EQ(colour.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(colour.pArray), 4);
    // The stored colour is 0, 1, 0, 1, so odd positions must read 1.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(RValue_AsReal(RValueArray_Item(colour.pArray, i)), i % 2 ? 1.0 : 0.0) << i;
    // A stored text names a sprite; one naming an image file is dropped.
    EffectInstance* e = static_cast<EffectInstance*>(fx.pObj);
    ASSERT_NE(e->m_pStruct->FindMember("g_Sprite"), nullptr);
    EXPECT_EQ(RValue_AsReal(e->m_pStruct->FindMember("g_Sprite")), 1);
    // No member is made for the dropped text, so it is absent and not an empty value.
    EXPECT_EQ(e->m_pStruct->FindMember("g_Noise"), nullptr);
    // A stored number stays the real the room keeps, also for an int parameter.
    const RValue steps = Call("fx_get_parameter", {fx, Str("g_Steps")});
    EXPECT_EQ(steps.Kind(), VALUE_REAL);
    // 2.5 would become 2 if the value were turned into an integer, so it shows that the fraction
    // is kept both in the answer and in the host's member.
    EXPECT_EQ(RValue_AsReal(&steps), 2.5);
    EXPECT_EQ(RValue_AsReal(e->m_pStruct->FindMember("g_Steps")), 2.5);
    EXPECT_EQ(Real("fx_get_single_layer", {fx}), 1);
    RValue below = Call("layer_get_fx", {Str("Grade")});
    ASSERT_EQ(below.Kind(), VALUE_OBJECT);
    EXPECT_NE(below.pObj, fx.pObj);
    EXPECT_EQ(Real("fx_get_single_layer", {below}), 0); // an effect layer filters what lies below it
    // The second layer has its own instance with the default 0.5, so the 0.25 stored for the first
    // did not reach it.
    EXPECT_EQ(Real("fx_get_parameter", {below, Str("g_Amount")}), 0.5);

    // Stepped once per step while enabled; layer_enable_fx takes hold at the next step.
    auto* host = static_cast<FilterHost*>(e->m_pStruct);
    g_EffectsManager.Step(live);
    // The start time is -1 until the first step, so a value from 0 up shows that the filter was
    // stepped.
    EXPECT_GE(host->m_startTime, 0);
    const int32_t stepped = e->m_lastStepFrame;
    Call("layer_enable_fx", {Str("Tint"), Num(0)});
    EXPECT_EQ(tint->m_effectEnabled, 1);
    g_EffectsManager.Step(live);
    EXPECT_EQ(tint->m_effectEnabled, 0);
    // The step takes over the pending flag before it drives the effects. The layer is therefore
    // off within that same step, and the frame of the last step stays as it was.
    EXPECT_EQ(e->m_lastStepFrame, stepped);

    // The current room is cleared before the delete, so no global pointer to the freed room
    // remains.
    Room_SetCurrent(nullptr);
    delete live;
    g_EffectsManager.Shutdown();
    // Looks at the room definition's own layers, not at those of the deleted copy: none of them
    // may still hold an effect after the shutdown.
    for (CLayer* l = Layer_RoomData(Room_Get(1))->head; l; l = l->m_pNext)
        EXPECT_EQ(l->m_effect.Kind(), VALUE_UNDEFINED) << l->m_pName;
}
// A script effect: its constructor makes the struct (self is the new struct),
// which gets the definition's defaults, a dispose member for its "cleanup",
// and is driven like a filter: "step" once per effects step however many
// layers share it, "room_start" at room start, the layer methods with the
// layer's id.
std::vector<std::pair<std::string, double>> g_EffectCalls;
// One function is generated per N because a routine is not told the name it was called by. Each
// call is logged as a name with its first argument, or -1 if it got none.
template <int N> void EffectMethod(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Must keep the order of the names array in the constructor hook below, since N is an index
    // into it.
    static const char* const kNames[] = {"step", "room_start", "layer_begin", "cleanup"};
    KXObjectBase* o = AsObject(self);
    // The constructor puts "made" on the struct. If a method runs with another self, the logged
    // name gets a suffix and the comparison with the expected list fails.
    const RValue* made = o ? o->FindMember("made") : nullptr;
    g_EffectCalls.push_back({std::string(kNames[N]) + (made ? "" : " (not the struct)"),
                             argc > 0 ? RValue_AsReal(&args[0]) : -1.0});
}

TEST_F(ResourceBuiltins, AScriptEffectIsMadeByItsConstructorAndDrivenLikeAFilter)
{
    ASSERT_TRUE(LoadGame(2, true, nullptr, true)) << consoles.debug.Text();
    ASSERT_TRUE(Script_Prepare());
    // The log is a global, so entries from an earlier run must go first.
    g_EffectCalls.clear();
    ObjectTest::g_Hooks[2] = [](CInstance* self, CInstance*) {
        KXObjectBase* o = AsObject(self);
        // Leaves the mark that EffectMethod looks for on self.
        o->SetMemberReal("made", 1, 0);
        const TRoutine methods[] = {EffectMethod<0>, EffectMethod<1>, EffectMethod<2>, EffectMethod<3>};
        const char* const names[] = {"step", "room_start", "layer_begin", "cleanup"};
        // The method and its name share the index i, so "step" gets EffectMethod<0>, and so on to
        // "cleanup" with EffectMethod<3>.
        for (int i = 0; i < 4; ++i) o->SetMemberObject(names[i], JS_CreateFunctionObject(methods[i], 0, false), 0);
    };
    g_EffectsManager.Init();
    RValue fx = Call("fx_create", {Str("effect_wave")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT) << consoles.debug.Text();
    KXObjectBase* made = static_cast<EffectInstance*>(fx.pObj)->m_pStruct;
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->FindMember("made"), nullptr);
    // The constructor sets no such member, so finding it shows that it was added after the
    // constructor ran.
    EXPECT_NE(made->FindMember("@@Dispose@@"), nullptr);
    const RValue speed = Call("fx_get_parameter", {fx, Str("g_Speed")});
    EXPECT_EQ(speed.Kind(), VALUE_INT32); // an int parameter's default is an int32
    EXPECT_EQ(RValue_AsReal(&speed), 3);
    EXPECT_EQ(Real("fx_get_single_layer", {fx}), 0);

    CRoom* room = UseRoom();
    CLayer* a = Layer_CreateNamed(room, 10, "WaveA");
    CLayer* b = Layer_CreateNamed(room, 20, "WaveB");
    Call("layer_set_fx", {Str("WaveA"), fx});
    // Both layers hold the same effect object, which is what the count of calls below depends on.
    Call("layer_set_fx", {Str("WaveB"), fx});
    g_EffectsManager.Step(room);
    g_EffectsManager.Step(room);
    Effects_CallRoomMethod("room_start");
    Layer_CallEffectMethod(b, "layer_begin", 8, 0);
    const std::vector<std::pair<std::string, double>> want = {
        {"step", -1}, {"step", -1}, {"room_start", -1}, {"room_start", -1}, {"layer_begin", double(b->m_id)}};
    // Two steps over two layers give two "step" entries and not four, but the room method runs
    // once for each layer and so appears twice. The list is compared before the shutdown, so a
    // "cleanup" call made there is not part of it.
    EXPECT_EQ(g_EffectCalls, want);
    (void)a;
    Room_SetCurrent(nullptr);
    g_EffectsManager.Shutdown();
}
// A layer destroyed with its effect set leaves its id in the room's list of
// effect layers; the step and the room methods pass over it.
TEST_F(ResourceBuiltins, AnEffectOnADestroyedLayerIsNeitherSteppedNorCalled)
{
    ASSERT_TRUE(LoadGame(2, true, nullptr, true)) << consoles.debug.Text();
    CRoom* room = UseRoom();
    // Only the id is kept, because the layer is destroyed below and a pointer to it would not stay
    // valid.
    const int32_t id = Layer_CreateNamed(room, 10, "Glow")->m_id;
    RValue fx = Call("fx_create", {Str("_filter_tint")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT);
    Call("layer_set_fx", {Num(id), fx});
    Layer_Destroy(room, id);
    // Collects before the step, so that whatever only the layer kept alive is gone when the room's
    // list is walked.
    GC_CollectAll();
    g_EffectsManager.Step(room);
    Effects_CallRoomMethod("room_end");
    auto* host = static_cast<FilterHost*>(static_cast<EffectInstance*>(fx.pObj)->m_pStruct);
    // Still at its starting value, so the step never reached the filter although the layer's id
    // was listed.
    EXPECT_EQ(host->m_startTime, -1);
    EXPECT_EQ(Real("layer_get_fx", {Num(id)}), -1);
    Call("layer_set_fx", {Num(id), fx}); // no such layer: nothing
    Room_SetCurrent(nullptr);
}
} // namespace
