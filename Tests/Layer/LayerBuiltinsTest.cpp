// The layer built-ins: registration, layers, background, sprite and legacy
// tile elements, and instances and elements on layers.
#include "LayerTestSupport.h"

#include "Files/Object/Object.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cstdio>

using namespace LayerTest;

namespace
{
// Calls the layer functions by name, as a script would, and then compares what they return, raise
// or print with the layer, element and instance records behind them. The first test walks the
// function table itself; the others run on fixtures that load a small data file and start a room,
// kept in m_run. Calls act on that room until layer_set_target_room points them at another, so a
// test that sets a target resets it before it looks at the running room again. Several tests build
// up state step by step, and their later expectations rest on the earlier calls.
TEST(LayerRegistration, TheFamiliesRegisterInOrder)
{
    // Registers the families only if the first name is not in the table yet, so the test works
    // alone and also after another test has registered them.
    int32_t first = -1;
    if (!Function_Find("layer_get_id", &first))
    {
        Layer_RegisterBuiltins();
        ASSERT_TRUE(Function_Find("layer_get_id", &first));
    }
    // Collects names from layer_get_id on, stopping after sequence_instance_exists or at the end
    // of the table. The count of 184 then fixes how far apart those two names stand.
    std::vector<std::string> names;
    for (int32_t i = first; i < Function_GetCount(); ++i)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        names.push_back(name);
        if (names.back() == "sequence_instance_exists") break;
    }
    ASSERT_EQ(names.size(), 184u);
    // Gives a name's place in the list, or 184 when it is absent. An absent name fails its seam
    // either way: as the left name it gives 185, beyond any place, and as the right name it gives
    // 184, which would need the left one to be the very last entry.
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // Each family starts right after the one before it.
    const std::pair<const char*, const char*> seams[] = {
        {"layer_get_forced_depth", "layer_background_get_id"},
        {"layer_background_get_speed", "layer_sprite_get_id"},
        {"layer_sprite_get_y", "instance_activate_layer"},
        {"instance_deactivate_layer", "layer_tilemap_get_id"},
        {"tilemap_set_at_pixel", "tileset_get_texture"},
        {"tilemap_clear", "draw_tilemap"},
        {"draw_tile", "tilemap_set_global_mask"},
        {"tile_get_rotate", "layer_tile_exists"},
        {"layer_tile_get_visible", "layer_instance_get_instance"},
        {"layer_instance_get_instance", "layer_sequence_create"},
    };
    // Two neighbouring seams share layer_instance_get_instance, once as the right name and once as
    // the left: that family is a single function.
    for (const auto& [before, after] : seams)
        EXPECT_EQ(at(before) + 1, at(after)) << before;
    // The number Function_Find hands back is the table index that Function_GetEntry takes, so the
    // declared argument count can be read without calling the function.
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("layer_tilemap_create", &id));
    const char* name = nullptr;
    TRoutine fn = nullptr;
    int32_t argc = 0;
    Function_GetEntry(id, &name, &fn, &argc);
    EXPECT_EQ(argc, 6);
}

// Loads two rooms: the first is empty, the second has one layer, "Far", holding one placed
// instance. The running room is a separate record, so tests can tell an edit of a definition from
// an edit of the room in play.
class LayerBuiltins : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<DataFile::RoomDef>> rooms(2);
        rooms[0] = DataFile::RoomDef{};
        rooms[0]->name = "rOne";
        rooms[1] = DataFile::RoomDef{};
        rooms[1]->name = "rTwo";
        rooms[1]->version = 2;
        DataFile::LayerDef l;
        l.name = "Far";
        l.id = 950001;
        l.type = 2;
        l.depth = 400;
        // The layer names its instance by id alone. The room's own instance list must hold the
        // same id, 100050, or there would be nothing to link when the room is built.
        l.instances = {100050};
        rooms[1]->layers = {l};
        rooms[1]->instances = {{0, 0, 0, 100050}};
        LoadRooms(rooms);
        m_run = UseRoom();
    }
    int32_t NewLayer(int32_t depth) { return int32_t(N("layer_create", {Num(depth)})); }
    // Makes an instance of object 0 with no layer chosen, so the room puts it on a dynamic layer
    // of that depth. The depth is cut to a whole number on the way.
    CInstance* Make(float depth) { return m_run->CreateInstanceAtDepth(0, 0, int32_t(depth), 0); }
    CRoom* m_run = nullptr;
};

TEST_F(LayerBuiltins, CreatingNamingAndFindingLayers)
{
    // Equal depths do not make layer_create share a layer: two records come back, with consecutive
    // ids.
    const int32_t a = NewLayer(100), b = NewLayer(100);
    EXPECT_EQ(b, a + 1);
    // A layer created without a name is called _layer_ and its id in lower-case hex, so id 255
    // would give _layer_ff. The longest such name takes 7 + 8 + 1 = 16 characters, well within the
    // 32 here.
    char name[32];
    std::snprintf(name, sizeof name, "_LAYER_%X", unsigned(b));
    EXPECT_EQ(N("layer_get_id", {Str(name)}), b); // any letter case
    RValue n = Call("layer_get_name", {Num(a)});
    std::snprintf(name, sizeof name, "_layer_%x", unsigned(a));
    EXPECT_EQ(std::string(RValue_StringOrEmpty(&n)), name);
    // A missing layer gives the number -1, while a layer that exists without a name gives an empty
    // string. The check of the value's kind below keeps the two apart.
    EXPECT_EQ(N("layer_get_name", {Num(-5)}), -1);
    // Made through the core call with a null name, because layer_create fills in a generated one.
    CLayer* unnamed = Layer_CreateNamed(m_run, 3, nullptr);
    RValue empty = Call("layer_get_name", {Num(unnamed->m_id)});
    EXPECT_EQ(empty.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_StringOrEmpty(&empty), "");

    const int32_t named = int32_t(N("layer_create", {Num(100), Str("Mid")}));
    CInstance* inst = Make(100); // a dynamic layer, left out of the lists
    Make(7);
    // The list runs by rising depth, and by creation where depths are equal: 3 first, then the
    // three layers at 100. The dynamic layers made for the two instances are missing from it.
    EXPECT_EQ(Numbers(Call("layer_get_all", {})),
              (std::vector<double>{double(unnamed->m_id), double(a), double(b), double(named)}));
    EXPECT_EQ(Numbers(Call("layer_get_id_at_depth", {Num(100)})),
              (std::vector<double>{double(a), double(b), double(named)}));
    // Depth 7 holds just a dynamic layer, so nothing is listed. The result is then an array with
    // the single entry -1, not an empty array.
    EXPECT_EQ(Numbers(Call("layer_get_id_at_depth", {Num(7)})), (std::vector<double>{-1}));
    EXPECT_TRUE(Layer_FindById(m_run, inst->m_layer)->m_dynamic);

    EXPECT_EQ(N("layer_exists", {Str("mid")}), 1);
    EXPECT_EQ(N("layer_exists", {Num(-5)}), 0);
    // Messages are compared in full because their wording differs by function: layer_x speaks of
    // arguments, layer_depth of parameters.
    EXPECT_EQ(Error("layer_create", {}), "layer_create() - must have at least 1 argument");
    EXPECT_EQ(Error("layer_x", {Num(a)}), "layer_x() - wrong number of arguments");
    EXPECT_EQ(Error("layer_depth", {Num(a)}), "layer_depth() - wrong number of parameters");
    EXPECT_EQ(Error("layer_get_all", {Num(1)}), "layer_get_all() - doesn't take any arguments");
}

TEST_F(LayerBuiltins, PropertiesAndNotFoundOutcomes)
{
    const int32_t a = NewLayer(10);
    Call("layer_x", {Num(a), Num(1.5)});
    Call("layer_vspeed", {Num(a), Num(-2)});
    EXPECT_EQ(N("layer_get_x", {Num(a)}), 1.5);
    EXPECT_EQ(N("layer_get_vspeed", {Num(a)}), -2);
    // The value for a missing layer depends on the property: the y position reads 0, whereas the
    // depth in the table below reads -1.
    EXPECT_EQ(N("layer_get_y", {Num(-5)}), 0);
    Call("layer_shader", {Num(a), Num(77)});
    EXPECT_EQ(N("layer_get_shader", {Num(a)}), 77);
    EXPECT_EQ(N("layer_get_script_begin", {Num(a)}), -1);

    // One call on an id that does not exist: the number it must return and the exact text it must
    // print, line end included.
    struct Case
    {
        const char* fn;
        std::vector<RValue> args;
        double result;
        const char* printed;
    };
    const Case cases[] = {
        {"layer_get_visible",
         {Num(-5)},
         0,
         "layer_get_visible() - could not find specified layer in current room\n"},
        {"layer_get_depth", {Num(-5)}, -1, "layer_get_depth() - layer not found in current room\n"},
        {"layer_set_visible",
         {Num(-5), Num(0)},
         -1,
         "layer_set_visible() - could not find specified layer in current room\n"},
        {"layer_destroy", {Num(-5)}, -1, "layer_destroy() - layer not found in current room\n"},
        {"layer_depth", {Num(-5), Num(3)}, -1, "layer_depth() - can't find specified layer\n"},
        {"layer_get_element_type",
         {Num(-5)},
         -1,
         "layer_get_element_type() - can't find specified element\n"},
        {"layer_get_all_elements", {Num(-5)}, -1, "layer_get_all_elements() - can't find specified layer\n"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so the text compared holds nothing printed by the case
        // before.
        ConsoleCapture capture;
        RValue r = Call(c.fn, c.args);
        EXPECT_EQ(RValue_AsReal(&r), c.result) << c.fn;
        EXPECT_EQ(capture.debug.Text(), c.printed) << c.fn;
    }

    // A forced depth is held to a limit: 20000 is stored as 16000.
    Call("layer_force_draw_depth", {Num(1), Num(20000)});
    EXPECT_EQ(N("layer_get_forced_depth", {}), 16000);
    EXPECT_EQ(N("layer_is_draw_depth_forced", {}), 1);

    // Scripts: numbers and methods only.
    EXPECT_EQ(Error("layer_script_end", {Num(a), Str("x")}), "layer_script_end :: invalid script reference");
    // -1 is a number and passes the check that "x" failed, but it stands for no script, so no
    // instance to run layer scripts is made. Setting script 2 makes it.
    Call("layer_script_begin", {Num(a), Num(-1)});
    EXPECT_EQ(g_LayerScriptInstance, nullptr);
    Call("layer_script_begin", {Num(a), Num(2)});
    EXPECT_NE(g_LayerScriptInstance, nullptr);
    EXPECT_EQ(N("layer_get_script_begin", {Num(a)}), 2);
    // g_LayerScriptInstance is a global, not part of the room. Shutting down the room's elements
    // has to put it back to null.
    Layer_ShutdownRoomElements(m_run);
    EXPECT_EQ(g_LayerScriptInstance, nullptr);
}

TEST_F(LayerBuiltins, TheTargetRoom)
{
    Call("layer_set_target_room", {Num(99)}); // names no room: the current one
    // The target is stored as given, so 99 reads back although calls fall back to the current
    // room.
    EXPECT_EQ(N("layer_get_target_room", {}), 99);
    const int32_t here = NewLayer(1);
    EXPECT_NE(Layer_FindById(m_run, here), nullptr);

    Call("layer_set_target_room", {Num(1)}); // not visited: its definition
    EXPECT_EQ(N("layer_get_id", {Str("far")}), 950001);
    // The new layer goes into the definition of room 1. Looking its id up in both rooms shows that
    // the running room did not get it too.
    const int32_t there = NewLayer(2);
    EXPECT_NE(Layer_FindById(Room_Get(1), there), nullptr);
    EXPECT_EQ(Layer_FindById(m_run, there), nullptr);

    // An instance id moved between layers of a room that is not running.
    const int32_t other = NewLayer(3);
    Call("layer_add_instance", {Num(other), Num(100050)});
    EXPECT_EQ(Layer_GetInstanceLayerId(Room_Get(1), 100050), other);
    // Adding the id to another layer also takes it off the old one, whose count falls from 1 to 0.
    EXPECT_EQ(Layer_FindById(Room_Get(1), 950001)->m_elementCount, 0);

    Call("layer_reset_target_room", {});
    EXPECT_EQ(N("layer_get_target_room", {}), -1);
}

TEST_F(LayerBuiltins, BackgroundAndSpriteElements)
{
    const int32_t a = NewLayer(10), b = NewLayer(20);
    const int32_t bg = int32_t(N("layer_background_create", {Num(a), Num(4)}));
    // What a getter returns for a newly created element of its own kind, and what it returns for
    // an element of the other kind.
    struct Getter
    {
        const char* fn;
        double fresh, missing;
    };
    // Blend reads back as an unsigned number, so the default of 32 set bits is 4294967295 and not
    // -1.
    const Getter getters[] = {
        {"layer_background_get_visible", 1, 1}, {"layer_background_get_sprite", 4, -1},
        {"layer_background_get_index", 0, -1},  {"layer_background_get_speed", 1, 0},
        {"layer_background_get_alpha", 1, 0},   {"layer_background_get_blend", 4294967295.0, 0},
        {"layer_background_get_xscale", 1, 1},  {"layer_background_get_yscale", 1, 1},
        {"layer_background_get_htiled", 0, 0},  {"layer_background_get_stretch", 0, 0},
    };
    const int32_t spr = int32_t(N("layer_sprite_create", {Num(b), Num(5), Num(6), Num(9)}));
    // Both ids belong to live elements, so the fallback values come from the check of the
    // element's type and not from a failed lookup.
    for (const Getter& g : getters)
    {
        EXPECT_EQ(N(g.fn, {Num(bg)}), g.fresh) << g.fn;
        EXPECT_EQ(N(g.fn, {Num(spr)}), g.missing) << g.fn; // not a background
    }
    const Getter spriteGetters[] = {
        {"layer_sprite_get_sprite", 9, -1}, {"layer_sprite_get_index", 0, -1},
        {"layer_sprite_get_speed", 1, 0},   {"layer_sprite_get_xscale", 1, 1},
        {"layer_sprite_get_angle", 0, 0},   {"layer_sprite_get_blend", 4294967295.0, 0},
        {"layer_sprite_get_alpha", 1, 0},   {"layer_sprite_get_x", 5, 0},
        {"layer_sprite_get_y", 6, 0},
    };
    for (const Getter& g : spriteGetters)
    {
        EXPECT_EQ(N(g.fn, {Num(spr)}), g.fresh) << g.fn;
        EXPECT_EQ(N(g.fn, {Num(bg)}), g.missing) << g.fn;
    }
    // Without a sprite table the index is stored as given.
    Call("layer_background_index", {Num(bg), Num(7.5)});
    // The fraction survives: an index is kept as a real number, not as a whole frame.
    EXPECT_EQ(N("layer_background_get_index", {Num(bg)}), 7.5);
    EXPECT_EQ(N("layer_sprite_index", {Num(spr), Num(10)}), 0);
    EXPECT_EQ(N("layer_sprite_get_index", {Num(spr)}), 10);
    // -1 is stored as 32 set bits and read back unsigned, which gives the same 4294967295 as the
    // default.
    Call("layer_sprite_blend", {Num(spr), Num(-1)});
    EXPECT_EQ(N("layer_sprite_get_blend", {Num(spr)}), 4294967295.0);

    // The element must be on the layer that is asked about: bg is on a, so asking through b gives
    // 0.
    EXPECT_EQ(N("layer_background_exists", {Num(a), Num(bg)}), 1);
    EXPECT_EQ(N("layer_background_exists", {Num(b), Num(bg)}), 0);
    EXPECT_EQ(N("layer_sprite_exists", {Num(b), Num(spr)}), 1);
    EXPECT_EQ(N("layer_background_get_id", {Num(a)}), -1); // the element has no name

    EXPECT_EQ(Error("layer_background_create", {Num(-5), Num(1)}),
              "layer_background_create() - could not find specified layer in current room");
    EXPECT_EQ(Error("layer_sprite_create", {Num(-5), Num(0), Num(0), Num(1)}),
              "layer_sprite_create() - could not find specified layer in current room\n");
    EXPECT_EQ(Error("layer_background_change", {Num(bg)}),
              "layer_background_sprite() - wrong number of arguments");

    // The destroy functions take any element.
    Call("layer_background_destroy", {Num(spr)});
    EXPECT_EQ(N("layer_sprite_exists", {Num(b), Num(spr)}), 0);
    Call("layer_sprite_destroy", {Num(bg)});
    EXPECT_EQ(N("layer_background_exists", {Num(a), Num(bg)}), 0);
}

// Each step animates a layer's elements in order; a deactivated instance's
// element ends that walk, so what lies behind it keeps its frame that step.
TEST_F(LayerBuiltins, ADeactivatedInstanceStopsItsLayersAnimation)
{
    // The pass without deactivation is the control: it shows that the background behind the
    // instance does animate when the walk reaches it.
    for (bool deactivated : {false, true})
    {
        const int32_t layer = NewLayer(10);
        CInstance* p = Make(0);
        Call("layer_add_instance", {Num(layer), Num(p->m_id)});
        const int32_t bg = int32_t(N("layer_background_create", {Num(layer), Num(4)}));
        // The walk must meet the instance before the background, or the background would advance
        // in both passes. So the order of the list is asserted before it is relied on.
        ASSERT_EQ(LayerElement_GetInstance(Layer_FindById(m_run, layer)->m_elementsHead), p);
        Call("layer_background_index", {Num(bg), Num(0.5)});
        // Setting the flag by hand leaves the element at the head. Layer_RepositionInstanceElement
        // would move a deactivated instance to the back, behind the background.
        if (deactivated) p->m_instanceFlags |= INST_DEACTIVATED;
        m_run->UpdateLayerAnimation();
        // The index must still be exactly 0.5 in the deactivated pass and must differ from 0.5 in
        // the other.
        EXPECT_EQ(N("layer_background_get_index", {Num(bg)}) == 0.5, deactivated) << deactivated;
        p->m_instanceFlags &= ~INST_DEACTIVATED;
        Call("layer_destroy", {Num(layer)});
    }
}

TEST_F(LayerBuiltins, LegacyTileElements)
{
    const int32_t a = NewLayer(10);
    {
        ConsoleCapture capture;
        // A missing layer is printed and answered with -1 here, while layer_background_create and
        // layer_sprite_create raise an error for it.
        EXPECT_EQ(N("layer_tile_create", {Num(-5), Num(0), Num(0), Num(1), Num(0), Num(0), Num(8), Num(8)}),
                  -1);
        EXPECT_EQ(capture.debug.Text(),
                  "layer_tile_create() - could not find specified layer in current room\n");
    }
    // The last four arguments are the region within the source image, 16, 32, 8 and 8, returned in
    // that order by layer_tile_get_region.
    const int32_t t =
        int32_t(N("layer_tile_create", {Num(a), Num(1), Num(2), Num(3), Num(16), Num(32), Num(8), Num(8)}));
    EXPECT_EQ(N("layer_tile_get_visible", {Num(t)}), 1);
    EXPECT_EQ(Numbers(Call("layer_tile_get_region", {Num(t)})), (std::vector<double>{16, 32, 8, 8}));
    Call("layer_tile_visible", {Num(t), Num(0)});
    EXPECT_EQ(N("layer_tile_get_visible", {Num(t)}), 0);
    // Anything that is not zero shows the tile: 0.2 is neither rounded to 0 nor measured against
    // one half.
    Call("layer_tile_visible", {Num(t), Num(0.2)});
    EXPECT_EQ(N("layer_tile_get_visible", {Num(t)}), 1);
    // The colour goes in as the negative number -16711936 and comes back as the unsigned
    // 4278255360, with the same 32 bits.
    Call("layer_tile_blend", {Num(t), Num(double(int32_t(0xFF00FF00u)))});
    EXPECT_EQ(N("layer_tile_get_blend", {Num(t)}), double(0xFF00FF00u));
    EXPECT_EQ(N("layer_tile_get_xscale", {Num(-5)}), 1);
    EXPECT_EQ(N("layer_tile_get_x", {Num(-5)}), -1);

    const int32_t spr = int32_t(N("layer_sprite_create", {Num(a), Num(0), Num(0), Num(1)}));
    // With one argument any element counts, even this sprite. With a layer as well, the element
    // must be a tile: the sprite is on that layer and still gives 0.
    EXPECT_EQ(N("layer_tile_exists", {Num(spr)}), 1);
    EXPECT_EQ(N("layer_tile_exists", {Num(a), Num(spr)}), 0);
    EXPECT_EQ(Error("layer_tile_exists", {}), "layer_tile_exists() - takes one or two parameters");
    EXPECT_EQ(Error("layer_tile_x", {Num(t)}), "\"layer_tile_x\"() - wrong number of arguments");
    Call("layer_tile_destroy", {Num(spr)});
    EXPECT_EQ(N("layer_tile_exists", {Num(spr)}), 0);
}

TEST_F(LayerBuiltins, InstancesAndElementsOnLayers)
{
    const int32_t a = NewLayer(10), b = NewLayer(20);
    CInstance* p = Make(0);
    CInstance* q = m_run->CreateInstanceAtDepth(0, 0, 0, 1); // a child object
    for (CInstance* i : {p, q})
        Call("layer_add_instance", {Num(a), Num(i->m_id)});
    EXPECT_EQ(p->m_layer, a);
    // The second argument may be an object index or an instance id; 0 is the object here, q->m_id
    // the instance.
    EXPECT_EQ(N("layer_has_instance", {Num(a), Num(0)}), 1); // parent object
    EXPECT_EQ(N("layer_has_instance", {Num(a), Num(q->m_id)}), 1);
    EXPECT_EQ(N("layer_has_instance", {Num(b), Num(q->m_id)}), 0);
    EXPECT_EQ(Printed("layer_has_instance", {Num(a), Num(199999)}),
              "layer_has_instance() - could not find specified instance\n");
    EXPECT_EQ(Error("layer_add_instance", {Num(-5), Num(p->m_id)}),
              "layer_add_instance() - could not find specified layer in current room");

    const int32_t spr = int32_t(N("layer_sprite_create", {Num(a), Num(0), Num(0), Num(1)}));
    // The built-in takes an element id, not an instance id. The room's instance map leads from p's
    // id to its element, and from there to the element's id.
    RValue ref =
        Call("layer_instance_get_instance", {Num(Layer_RoomData(m_run)->instanceMap.Find(p->m_id)->m_id)});
    // The result is a typed reference rather than a plain number: the kind and the reference type
    // are checked first, then the id in the low 32 bits.
    EXPECT_EQ(ref.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&ref), REFTYPE_INSTANCE);
    EXPECT_EQ(int32_t(ref.v64 & 0xFFFFFFFF), p->m_id);
    // An element that holds no instance gives -4, the script value noone.
    EXPECT_EQ(N("layer_instance_get_instance", {Num(spr)}), -4);
    EXPECT_EQ(N("layer_get_element_type", {Num(spr)}), LAYER_ELEMENT_SPRITE);
    EXPECT_EQ(N("layer_get_element_layer", {Num(spr)}), a);

    // Deactivation walks from the head and stops at an instance already off.
    EXPECT_EQ(Numbers(Call("layer_get_all_elements", {Num(a)})).size(), 3u);
    Call("instance_deactivate_layer", {Num(a)});
    EXPECT_TRUE(p->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_TRUE(q->m_instanceFlags & INST_DEACTIVATED);
    p->m_instanceFlags &= ~INST_DEACTIVATED;
    q->m_instanceFlags &= ~INST_DEACTIVATED;
    // The head is read from the list instead of being assumed to be p or q, since deactivation can
    // change the order.
    CInstance* head = LayerElement_GetInstance(Layer_FindById(m_run, a)->m_elementsHead);
    head->m_instanceFlags |= INST_DEACTIVATED;
    Call("instance_deactivate_layer", {Num(a)});
    // The other instance comes after the head, so it keeps its active state when the walk ends
    // there.
    EXPECT_FALSE((head == p ? q : p)->m_instanceFlags & INST_DEACTIVATED);
    head->m_instanceFlags &= ~INST_DEACTIVATED;
    Run_FlushActivation();

    // Moving: to its own layer nothing happens; to another it goes with its instance.
    EXPECT_EQ(Printed("layer_element_move", {Num(spr), Num(a)}), "");
    Call("layer_element_move", {Num(spr), Num(b)});
    EXPECT_EQ(N("layer_get_element_layer", {Num(spr)}), b);
    const int32_t pe = Layer_RoomData(m_run)->instanceMap.Find(p->m_id)->m_id;
    Call("layer_element_move", {Num(pe), Num(b)});
    EXPECT_EQ(p->m_layer, b);
    // The sprite was moved to b before p was, yet p is at the head: a moved instance goes in
    // front.
    EXPECT_EQ(LayerElement_GetInstance(Layer_FindById(m_run, b)->m_elementsHead), p);
    EXPECT_EQ(Printed("layer_element_move", {Num(spr), Num(-5)}),
              "layer_element_move() - can't find target layer\n");

    // A depth change of the layer moves its instances, each listed once.
    Call("layer_depth", {Num(b), Num(-30)});
    Call("layer_depth", {Num(b), Num(-40)});
    EXPECT_EQ(p->m_depth, -40.0f);
    EXPECT_EQ(LayerDepths(m_run).front(), -40);

    // Takes away instances alone: p is marked dead at once, and the sprite on the same layer
    // remains.
    Call("layer_destroy_instances", {Num(b)});
    EXPECT_TRUE(p->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(Numbers(Call("layer_get_all_elements", {Num(b)})), (std::vector<double>{double(spr)}));
}

// Put on the depth layer it has to itself, an instance stays there: taking it
// off first would empty the layer and give it back to be reused.
TEST_F(LayerBuiltins, AnInstanceAddedToTheDepthLayerItIsAloneOnStaysThere)
{
    CInstance* p = Make(50);
    const int32_t own = p->m_layer;
    ASSERT_TRUE(Layer_FindById(m_run, own)->m_dynamic);
    Call("layer_add_instance", {Num(own), Num(p->m_id)});
    // Looked up again by id, because a pointer from before the call could refer to a record that
    // had been given back.
    CLayer* l = Layer_FindById(m_run, own);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(p->m_layer, own);
    EXPECT_EQ(N("layer_has_instance", {Num(own), Num(p->m_id)}), 1);
    ASSERT_EQ(l->m_elementCount, 1);
    EXPECT_EQ(LayerElement_GetInstance(l->m_elementsHead), p);
    // A new layer must start empty. If the old record had been released while still in use, its
    // element could turn up here.
    EXPECT_EQ(Layer_FindById(m_run, NewLayer(60))->m_elementCount, 0);
}

// The target room set to the room being played edits its definition, for the
// next visit: the instances now in the room keep their lives and layers.
TEST_F(LayerBuiltins, EditingTheDefinitionOfTheRoomBeingPlayedLeavesItsInstances)
{
    // CopyFrom brings over the definition's layers and instances, and the set-up call then links
    // the two. With that done, 100050 is a live instance on "Far".
    m_run->CopyFrom(Room_Get(1), false, true);
    Layer_SetupRoomRuntime(m_run);
    CInstance* placed = Instance_FindById(100050);
    ASSERT_NE(placed, nullptr);
    ASSERT_EQ(placed->m_layer, 950001);
    // Created in the definition alone; the running room was copied before this and has no such
    // layer.
    const int32_t other = int32_t(Layer_CreateNamed(Room_Get(1), 5, "Other")->m_id);
    struct Edit
    {
        const char* what;
        const char* fn;
        std::vector<RValue> args;
    };
    // The edits build on each other: the second finds the id where the first put it, and the third
    // returns it to "Far" before the fourth destroys that layer.
    const Edit edits[] = {
        {"move the id to another layer", "layer_add_instance", {Num(other), Num(100050)}},
        {"destroy the instances of that layer", "layer_destroy_instances", {Num(other)}},
        {"put the id back", "layer_add_instance", {Str("Far"), Num(100050)}},
        {"destroy the layer", "layer_destroy", {Str("Far")}},
    };
    for (const Edit& e : edits)
    {
        // The target is set just for the edit. After the reset, layer_has_instance asks the
        // running room again.
        Call("layer_set_target_room", {Num(1)});
        Call(e.fn, e.args);
        Call("layer_reset_target_room", {});
        EXPECT_FALSE(placed->m_instanceFlags & (INST_DEAD | INST_DESTROY_STARTED)) << e.what;
        EXPECT_EQ(placed->m_layer, 950001) << e.what;
        EXPECT_EQ(N("layer_has_instance", {Str("Far"), Num(100050)}), 1) << e.what;
    }
    // Shows that the edits did take effect: the definition has lost "Far", though the running room
    // still has its own.
    EXPECT_EQ(Layer_FindByName(Room_Get(1), "Far"), nullptr);
}

// An object whose Destroy event runs the hook of code 1.
class LayerDestroyEvents : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<DataFile::ObjectDef>> o(1);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oEnemy";
        // Event, sub-event and code number: code 1 is the entry in g_Hooks that the test fills in.
        o[0]->events = {{EV_DESTROY, 0, 1}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        m_run = UseRoom();
    }
    CRoom* m_run = nullptr;
};

// The last enemy of a layer, destroyed with it, takes the layer away and
// leaves an explosion behind: the explosion, and what comes after it, each
// keep an element of their own.
TEST_F(LayerDestroyEvents, ADestroyEventThatDestroysItsLayerLeavesNewInstancesTheirElements)
{
    const int32_t layer = int32_t(N("layer_create", {Num(5), Str("Enemies")}));
    CInstance* enemy = m_run->CreateInstanceAtDepth(0, 0, 0, 0);
    Call("layer_add_instance", {Num(layer), Num(enemy->m_id)});
    CInstance* explosion = nullptr;
    // The hook captures the test's locals by reference, so it may run only while this test's body
    // does.
    ObjectTest::g_Hooks[1] = [&](CInstance* self, CInstance*)
    {
        // The explosion is of the same object and would run this hook too if destroyed; only the
        // enemy's own end may start the chain.
        if (self != enemy) return;
        // Destroys the layer while layer_destroy_instances is still at work on it further up the
        // call stack.
        Call("layer_destroy", {Str("Enemies")});
        // Created in the middle of that work, so it may be handed records the destroyed layer has
        // just given up.
        explosion = m_run->CreateInstanceAtDepth(0, 0, 77, 0);
    };
    Call("layer_destroy_instances", {Str("Enemies")});
    EXPECT_TRUE(enemy->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(N("layer_exists", {Str("Enemies")}), 0);
    ASSERT_NE(explosion, nullptr);
    // Created after the outer call has returned. An element given back twice, or too late, could
    // be shared by these two instances.
    CInstance* next = m_run->CreateInstanceAtDepth(0, 0, 78, 0);
    // Goes round in a circle: from the instance to its element id, to the element's layer, and
    // from the element back to the same instance.
    for (CInstance* i : {explosion, next})
    {
        const int32_t element = Layer_GetInstanceElementId(m_run, i->m_id);
        ASSERT_NE(element, -1);
        EXPECT_EQ(N("layer_get_element_layer", {Num(element)}), i->m_layer);
        EXPECT_EQ(Layer_FindById(m_run, i->m_layer)->m_elementCount, 1);
        EXPECT_EQ(LayerElement_GetInstance(Layer_FindElement(m_run, element)), i);
    }
}
} // namespace
