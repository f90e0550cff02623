// Room id maps, layer and element records, ROOM layer lists, instances on
// layers, the room build and teardown, and the saved-game layer stream.
#include "LayerTestSupport.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Run/Run_Main.h"

#include <cmath>

using namespace LayerTest;
using DataFile::LayerDef;
using DataFile::RoomDef;

namespace
{
// ---------------------------------------------------------------------------
// Id maps

// The key whose hash, before remapping, is the empty mark 0.
int32_t KeyWithHashZero()
{
    // The key wanted is the negative inverse of a: multiplied by a it gives 0xFFFFFFFF, and adding
    // 1 wraps to 0. That fits the test's other fixed point, a hash of 1 for key 0.
    uint32_t a = 2654435761u, x = a;
    // Newton's method for an inverse modulo a power of two. An odd a is its own inverse in the
    // lowest 3 bits, and each round doubles the correct bits: 6, 12, 24, 48. Four rounds cover 32
    // bits, so five are enough.
    for (int i = 0; i < 5; ++i)
        x *= 2u - a * x; // x = a^-1 mod 2^32
    // Multiplying by 0xFFFFFFFF negates modulo 2^32.
    return int32_t(0xFFFFFFFFu * x);
}

TEST(RoomIdMap, GrowthReplacementRemovalAndAwkwardKeys)
{
    int dummy[16];
    RoomIdMap<int> map(8);
    EXPECT_EQ(map.GetGrowThreshold(), 4);
    // Multiples of 8 agree in their low three bits after multiplication by an odd number, so in
    // eight slots they crowd into one run. That makes the lookups and the removal below work
    // through collisions.
    for (int i = 0; i < 5; ++i)
        map.Insert(i * 8, &dummy[i]);
    EXPECT_EQ(map.GetSize(), 8); // five keys, no growth
    // The sixth key is the one that grows the table: five keys are above the threshold of 4, while
    // the four present before the fifth were not.
    map.Insert(99, &dummy[5]);
    EXPECT_EQ(map.GetSize(), 16);
    // Both thresholds fit 0.6 of the size, cut to a whole number: 4.8 gives 4 and 9.6 gives 9.
    EXPECT_EQ(map.GetGrowThreshold(), 9);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(map.Find(i * 8), &dummy[i]);

    // A key already present has its value replaced, so the count stays at 6.
    map.Insert(16, &dummy[9]);
    EXPECT_EQ(map.GetCount(), 6);
    EXPECT_EQ(map.Find(16), &dummy[9]);

    map.Remove(8); // from the middle of a run
    // Removing a key must leave no gap that ends the search early for keys stored further along
    // the run.
    for (int k : {0, 16, 24, 32, 99})
        EXPECT_NE(map.Find(k), nullptr) << k;
    EXPECT_EQ(map.Find(8), nullptr);

    // Keys are compared, not only their hashes; a key whose hash would be the
    // empty mark is still stored.
    const int32_t zero = KeyWithHashZero();
    EXPECT_EQ(Hash_Int(zero), 0u);
    EXPECT_TRUE(map.Insert(zero, &dummy[10]));
    EXPECT_EQ(map.Find(zero), &dummy[10]);
    map.Insert(5, &dummy[11]);
    // The two keys differ in the top bit alone, and an odd multiplier carries that difference into
    // just the top bit of the hash. A table that ignores this bit sees equal hashes and must
    // compare the keys.
    map.Insert(int32_t(5u | 0x80000000u), &dummy[12]);
    EXPECT_EQ(map.Find(5), &dummy[11]);
    EXPECT_EQ(map.Find(int32_t(5u | 0x80000000u)), &dummy[12]);
    EXPECT_EQ(Hash_Int(0), 1u);
}

// ---------------------------------------------------------------------------
// ROOM layer lists

LayerDef Layer(const char* name, int32_t id, int32_t type, int32_t depth)
{
    LayerDef l;
    // A null name leaves the field unset, so a test can load a layer without a name.
    if (name) l.name = name;
    l.id = id;
    l.type = type;
    l.depth = depth;
    return l;
}

// Loads one room definition with six layers that cover instances, a background, assets, tilemaps
// and an effect. No room is started here; the test that needs one does so itself and copies m_def
// into it.
class LayerLoad : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        RoomDef r;
        r.name = "rLayers";
        r.version = 2;
        r.instances = {{16, 16, 0, 100010}, {32, 16, 0, 100011}, {48, 16, 0, 100012}};

        LayerDef a = Layer("Above", 900001, 2, 0);
        // 100099 is in the layer's list but not among the room's instances. The definition keeps
        // an element for it, and starting the room drops that element.
        a.instances = {100010, 100011, 100012, 100099};
        LayerDef b = Layer("Back", 900002, 1, -100);
        b.bgSprite = 3;
        // The top byte is the alpha, 0x80, and the lower three are the colour; loading separates
        // them.
        b.bgColour = 0x80FF0000u;
        b.effectType = "_filter_tint";
        // Ten entries become six parameters: the image and the entry without a value drop out, and
        // the three called g_Spread join into one with three values.
        b.effectProperties = {
            {0, "g_Amount", std::string("0.5")},
            {1, "g_Colour", std::string("#FF0000FF")},
            {2, "g_Image", std::string("noise.png")},
            {0, "g_Spread", std::string("1")},
            {0, "g_Spread", std::string("2")},
            {0, "g_Spread", std::string("3")},
            {1, "g_Plain", std::string("FF0000FF")},
            {1, "g_Long", std::string("#0000FFFF99")}, // eight digits count
            {0, "g_None", std::nullopt},
            {0, "g_Damaged", std::string("not a number")}, // a damaged file loads as 0
        };
        LayerDef c = Layer(nullptr, 900003, 3, 0);
        c.tiles = {{1, 2, 0, 0, 0, 16, 16, 0, 1}, {3, 4, 0, 16, 0, 16, 16, 0, 2}};
        c.sprites = {{"Spr", 5, 10, 20, 2.0f, 1.0f, 0x40FFFFFFu, 0.5f, 1, 2.0f, 90.0f}};
        LayerDef t = Layer("Map", 900004, 4, 10);
        t.tileset = 1;
        t.mapWidth = 3;
        t.mapHeight = 2;
        // Six words for 3 x 2 cells. The last has a high bit set, to show that whole words survive
        // and not just the low tile number.
        t.tileWords = {1, 2, 3, 4, 5, 0x10000006u};
        LayerDef none = Layer("NoMap", 900005, 4, 20);
        none.tileset = -1;
        LayerDef fx = Layer("Fx", 900006, 6, 30);
        fx.effectType = "_filter_blur";
        // The file order differs from the depth order: "Back" at -100 comes second here and must
        // load first.
        r.layers = {a, b, c, t, none, fx};
        LoadRooms({r});
        m_def = Room_Get(0);
        ASSERT_NE(m_def, nullptr);
    }
    CRoom* m_def = nullptr;
};

TEST_F(LayerLoad, LayersLoadInDepthOrderWithTheirElements)
{
    EXPECT_EQ(LayerDepths(m_def), (std::vector<int32_t>{-100, 0, 0, 10, 20, 30}));
    CLayer* back = Layer_FindByName(m_def, "back");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_id, 900002);
    EXPECT_EQ(back->m_pNext, Layer_FindById(m_def, 900001)); // equal depths keep file order
    EXPECT_EQ(back->m_pNext->m_pNext, Layer_FindById(m_def, 900003));

    auto* bg = static_cast<CLayerBackgroundElement*>(back->m_elementsHead);
    // The cast above checks nothing at run time, so the type is asserted before any background
    // field is read.
    ASSERT_EQ(bg->m_type, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(bg->m_pBackground->index, 3);
    EXPECT_EQ(bg->m_pBackground->blend, 0xFF0000u);
    // 0x80 is 128 of 255, about 0.502.
    EXPECT_NEAR(bg->m_pBackground->alpha, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(bg->m_pBackground->xscale, 1.0f);
    EXPECT_STREQ(bg->m_pName, "Back");

    // Assets go to the head one by one: sprite, tile 2, tile 1.
    CLayer* assets = Layer_FindById(m_def, 900003);
    EXPECT_EQ(ElementTypes(assets), (std::vector<int32_t>{4, 7, 7}));
    auto* spr = static_cast<CLayerSpriteElement*>(assets->m_elementsHead);
    EXPECT_EQ(spr->m_x, 10.0f);
    // The starting frame, 2, is set both as the image index and as the sequence position.
    EXPECT_EQ(spr->m_imageIndex, 2.0f);
    EXPECT_EQ(spr->m_sequencePos, 2.0f);
    EXPECT_EQ(spr->m_blend, 0xFFFFFFu);
    EXPECT_EQ(static_cast<CLayerTileElement*>(spr->m_pNext)->m_x, 3.0f);

    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByName(m_def, "Map")->m_elementsHead);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_mapWidth, 3);
    EXPECT_EQ(map->m_mapHeight, 2);
    EXPECT_EQ(map->m_pTiles[5], 0x10000006u);
    EXPECT_EQ(Layer_FindByName(m_def, "NoMap")->m_elementCount, 0); // a negative tileset makes none

    // Four, with 100099 included: the definition stores the ids without checking that such
    // instances exist.
    EXPECT_EQ(Layer_FindById(m_def, 900001)->m_elementCount, 4);
    // Ids come after the largest loaded layer id.
    CLayer* made = Layer_CreateNamed(m_def, 0, "Made");
    EXPECT_GE(made->m_id, 900007);
}

TEST_F(LayerLoad, EffectParametersAreCountedAndParsedByTheWalk)
{
    LayerEffectInfo* info = Layer_FindByName(m_def, "Back")->m_pEffectInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->m_pEffectType, "_filter_tint");
    EXPECT_EQ(info->m_singleLayerOnly, 1);
    // The tests below index m_pParams up to 5, so a wrong count must end the test here.
    ASSERT_EQ(info->m_numParams, 6);
    struct Want
    {
        const char* name;
        std::vector<float> values;
    };
    // The hex digits are read as one number and its bytes are taken lowest first: 0000FFFF gives
    // FF, FF, 00, 00, hence 1, 1, 0, 0. Without the leading # the colour stays at zero, and a
    // number that cannot be parsed gives one 0.
    const Want want[] = {{"g_Amount", {0.5f}},
                         {"g_Colour", {1, 0, 0, 1}},
                         {"g_Spread", {1, 2, 3}},
                         {"g_Plain", {0, 0, 0, 0}},
                         {"g_Long", {1, 1, 0, 0}},
                         {"g_Damaged", {0}}};
    for (int i = 0; i < 6; ++i)
    {
        const LayerEffectParam& p = info->m_pParams[i];
        EXPECT_STREQ(p.m_pName, want[i].name);
        EXPECT_EQ(p.m_type, 1);
        // Asserted before the inner loop, which reads as many floats as are wanted and would run
        // past a shorter array.
        ASSERT_EQ(p.m_count, int32_t(want[i].values.size())) << want[i].name;
        for (size_t k = 0; k < want[i].values.size(); ++k)
            EXPECT_FLOAT_EQ(p.m_pFloats[k], want[i].values[k]) << want[i].name << k;
    }
    EXPECT_EQ(Layer_FindByName(m_def, "Fx")->m_pEffectInfo->m_singleLayerOnly, 0);
}

TEST_F(LayerLoad, RoomStartCopiesTheDefinitionAndLinksInstances)
{
    // A script change to the definition's tilemap mask does not reach the build.
    auto* defMap = static_cast<CLayerTilemapElement*>(Layer_FindByName(m_def, "Map")->m_elementsHead);
    defMap->m_mask = 0xFF;

    // The order matters: a running room first, then the copy of the definition, then the set-up
    // that links elements to the instances now in the room.
    CRoom* run = UseRoom();
    run->CopyFrom(m_def, false, true);
    Layer_SetupRoomRuntime(run);
    CLayer* above = Layer_FindById(run, 900001);
    ASSERT_NE(above, nullptr);
    // File order, each linked; the element of the id no instance has is gone,
    // the layer stays (built layers are never dynamic).
    ASSERT_EQ(above->m_elementCount, 3);
    std::vector<int32_t> ids;
    for (CLayerElement* e = above->m_elementsHead; e; e = e->m_pNext)
    {
        CInstance* inst = LayerElement_GetInstance(e);
        ASSERT_NE(inst, nullptr);
        ids.push_back(inst->m_id);
        EXPECT_TRUE(inst->m_instanceFlags & INST_ON_LAYER);
        EXPECT_EQ(inst->m_layer, 900001);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{100010, 100011, 100012}));
    EXPECT_EQ(Layer_GetInstanceLayerId(run, 100011), 900001);
    // Element ids are kept; the assets come back in file order.
    EXPECT_EQ(ElementIds(Layer_FindById(run, 900003)).size(), 3u);
    // The definition held these in reverse, 4, 7, 7; the copy turns them round again.
    EXPECT_EQ(ElementTypes(Layer_FindById(run, 900003)), (std::vector<int32_t>{7, 7, 4}));
    // The definition's first element is the sprite. Finding a sprite in the running room under the
    // same id shows that the ids were copied and not given out anew.
    CLayerElement* defFirst = Layer_FindById(m_def, 900003)->m_elementsHead;
    EXPECT_EQ(Layer_FindElement(run, defFirst->m_id)->m_type, LAYER_ELEMENT_SPRITE);

    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByName(run, "Map")->m_elementsHead);
    // The default mask, not the 0xFF written to the definition above.
    EXPECT_EQ(map->m_mask, 0x7FFFFFFFu);
    EXPECT_NE(map->m_pTiles, defMap->m_pTiles); // an owned copy
    EXPECT_EQ(map->m_pTiles[5], 0x10000006u);

    // Room end releases the run-time parts; the records stay.
    CInstance* inst = Instance_FindById(100010);
    Layer_ShutdownRoomElements(run);
    EXPECT_FALSE(inst->m_instanceFlags & INST_ON_LAYER);
    EXPECT_EQ(inst->m_layer, -1);
    // The three elements are still in the list, but they no longer point to instances.
    EXPECT_EQ(above->m_elementCount, 3);
    EXPECT_EQ(LayerElement_GetInstance(above->m_elementsHead), nullptr);
}

class LayerRecords : public Fixture
{
};

TEST_F(LayerRecords, DamagedLayerRecordsLoadWithoutTheirElements)
{
    RoomDef r;
    r.name = "rDamaged";
    r.version = 2;
    LayerDef big = Layer("Big", 910001, 4, 0);
    // A valid tileset index, so the size is what keeps the map from loading: 100000 x 100000 is
    // 10,000,000,000 cells, beyond 32 bits, against two words in the file.
    big.tileset = 0;
    big.mapWidth = 100000;
    big.mapHeight = 100000; // far more cells than the file holds
    big.tileWords = {1, 2};
    LayerDef negative = Layer("Neg", 910002, 2, 0);
    LayerDef many = Layer("Many", 910003, 0, 0);
    many.effectType = "fx";
    r.layers = {big, negative, many};
    LoadRooms({r});
    CRoom* def = Room_Get(0);
    ASSERT_NE(def, nullptr);
    // The layer itself must still be there: a bad map costs the layer its element, not its place
    // in the room.
    ASSERT_NE(Layer_FindById(def, 910001), nullptr);
    EXPECT_EQ(Layer_FindById(def, 910001)->m_elementCount, 0);
    EXPECT_EQ(Layer_FindById(def, 910002)->m_elementCount, 0);
    EXPECT_EQ(Layer_FindById(def, 910003)->m_pEffectInfo->m_numParams, 0);
}

// ---------------------------------------------------------------------------
// Elements and instances on layers

class LayerRoom : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        LoadRooms({});
        m_run = UseRoom();
    }
    CInstance* Make(float depth) { return m_run->CreateInstanceAtDepth(0, 0, int32_t(depth), 0); }
    // Follows m_layer at the moment of the call, so it gives a different record once the instance
    // has moved.
    CLayer* LayerOf(CInstance* inst) { return Layer_FindById(m_run, inst->m_layer); }
    CRoom* m_run = nullptr;
};

TEST_F(LayerRoom, ElementsLinkBetweenActiveAndDeactivatedInstances)
{
    CLayer* l = Layer_CreateNamed(m_run, 5, "L");
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* off = Make(0);
    // Each one goes to the head, so adding off, b, a gives the order a, b, off.
    for (CInstance* i : {off, b, a})
    {
        // Make has already put the instance on a dynamic layer; it is taken off there before it is
        // added to l.
        Layer_RemoveInstance(m_run, i);
        Layer_AddInstanceToLayer(m_run, l, i);
    }
    off->m_instanceFlags |= INST_DEACTIVATED;
    // The flag alone moves nothing. This call reads it and puts the element with the active
    // instances or with the deactivated ones.
    Layer_RepositionInstanceElement(m_run, off);
    auto* spr = Layer_NewElement(LAYER_ELEMENT_SPRITE);
    Layer_AddElement(m_run, l, spr, true);
    // The sprite holds no instance and shows up as nullptr. It must land behind the active
    // instances and in front of the deactivated one.
    std::vector<CInstance*> order;
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        order.push_back(LayerElement_GetInstance(e));
    EXPECT_EQ(order, (std::vector<CInstance*>{a, b, nullptr, off}));

    // Reactivated: back to the head.
    off->m_instanceFlags &= ~INST_DEACTIVATED;
    Layer_RepositionInstanceElement(m_run, off);
    EXPECT_EQ(LayerElement_GetInstance(l->m_elementsHead), off);

    // A pool record comes back with its defaults.
    auto* s = static_cast<CLayerSpriteElement*>(spr);
    // Leaves a value other than the default in the record, so a reused record that was not reset
    // would show 5.
    s->m_xscale = 5;
    // Kept in a variable because the record is given back by the delete and must not be read for
    // its id afterwards.
    const int32_t id = s->m_id;
    Layer_DeleteElement(m_run, id, true, false);
    EXPECT_EQ(Layer_FindElement(m_run, id), nullptr);
    auto* again = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    EXPECT_EQ(again->m_xscale, 1.0f);
    EXPECT_EQ(again->m_blend, 0xFFFFFFFFu);
    EXPECT_EQ(again->m_id, -1);
    EXPECT_GT(Layer_AddElement(m_run, l, again, true), id); // ids are never reused
}

TEST_F(LayerRoom, InstancesShareDepthLayersAndFollowDepthChanges)
{
    // A named layer of depth 0: an instance of depth 0 gets a dynamic layer after it.
    CLayer* named = Layer_CreateNamed(m_run, 0, "Named");
    // The named layer has the right depth but is not dynamic, so the instance does not join it.
    CInstance* zero = Make(0);
    EXPECT_NE(LayerOf(zero), named);
    EXPECT_TRUE(LayerOf(zero)->m_dynamic);
    EXPECT_EQ(named->m_pNext, LayerOf(zero));

    // Two at 50 share; one going to 40 moves to a layer of its own.
    CInstance* p = Make(50);
    CInstance* q = Make(50);
    CLayer* shared = LayerOf(p);
    EXPECT_EQ(LayerOf(q), shared);
    // Writing the depth changes only the number; the update call then finds or makes the layer
    // that fits it.
    p->m_depth = 40;
    Layer_UpdateInstanceDepth(m_run, p);
    EXPECT_EQ(LayerOf(p)->m_depth, 40);
    EXPECT_EQ(LayerOf(q), shared);
    EXPECT_EQ(shared->m_elementCount, 1);

    // From 100, the moves to 110 and 99.9 are 10 and about 0.1, under 20, and keep the layer. The
    // moves to 130 and -0.5 are 30 and 100.5 and leave it.
    struct Case
    {
        float to;
        bool sameLayer;
    };
    // A lone instance under 20 moves its layer; at 20 and above it changes layer.
    for (const Case& c : {Case{110, true}, Case{130, false}, Case{-0.5f, false}, Case{99.9f, true}})
    {
        // Nothing else is at depth 100 at this point, so the instance has a layer to itself. The
        // removal at the end of the loop keeps that true for the next case.
        CInstance* lone = Make(100);
        CLayer* own = LayerOf(lone);
        const int32_t ownId = own->m_id;
        lone->m_depth = c.to;
        Layer_UpdateInstanceDepth(m_run, lone);
        // A layer's depth is whole and cut towards zero: 99.9 gives 99, and -0.5 gives 0.
        EXPECT_EQ(LayerOf(lone)->m_depth, int32_t(std::trunc(c.to))) << c.to;
        EXPECT_EQ(lone->m_layer == ownId, c.sameLayer) << c.to;
        if (!c.sameLayer)
        {
            EXPECT_EQ(Layer_FindById(m_run, ownId), nullptr) << c.to; // emptied and gone
        }
        Layer_RemoveInstance(m_run, lone);
    }

    // Moving a lone layer onto a dynamic layer of that depth merges them.
    CInstance* there = Make(105);
    // A move of 5 would normally take the layer along, but a dynamic layer already waits at 105,
    // and joining it wins.
    CInstance* mover = Make(100);
    const int32_t moverLayer = mover->m_layer;
    mover->m_depth = 105;
    Layer_UpdateInstanceDepth(m_run, mover);
    EXPECT_EQ(mover->m_layer, there->m_layer);
    EXPECT_EQ(LayerElement_GetInstance(LayerOf(there)->m_elementsHead), mover);
    EXPECT_EQ(Layer_FindById(m_run, moverLayer), nullptr);

    // Adding twice changes nothing.
    Layer_AddInstance(m_run, mover);
    EXPECT_EQ(LayerOf(there)->m_elementCount, 2);
}

TEST_F(LayerRoom, DepthChangesFollowAtTheFlushOfDeferredWork)
{
    CInstance* inst = Make(10);
    inst->m_depth = 140;
    // Queues the instance. Its layer stays at 10 until the pending work is processed, which lets
    // depths change while layers are being walked.
    Run_AddDepthChange(inst);
    EXPECT_EQ(LayerOf(inst)->m_depth, 10); // not yet
    Run_ProcessPending();
    EXPECT_EQ(LayerOf(inst)->m_depth, 140);
}

TEST_F(LayerRoom, DestroyingALayerDestroysItsInstancesAndHidesIt)
{
    CLayer* l = Layer_CreateNamed(m_run, 7, "Doomed");
    CInstance* a = Make(0);
    Layer_RemoveInstance(m_run, a);
    Layer_AddInstanceToLayer(m_run, l, a);
    CInstance* kept = Make(0);
    // Deletes the element by itself: the instance leaves its layer but lives on, unlike one whose
    // layer is destroyed.
    Layer_DeleteElement(m_run, Layer_RoomData(m_run)->instanceMap.Find(kept->m_id)->m_id, false, false);
    EXPECT_FALSE(kept->m_instanceFlags & (INST_ON_LAYER | INST_DEAD));
    EXPECT_EQ(kept->m_layer, -1);

    // The id is copied first, since l must not be read once the layer is destroyed.
    const int32_t id = l->m_id;
    Layer_Destroy(m_run, id);
    EXPECT_TRUE(a->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(Layer_FindById(m_run, id), nullptr);
    EXPECT_EQ(Layer_FindByName(m_run, "Doomed"), nullptr);
    Layer_Destroy(m_run, id); // a second destroy does nothing
}

// ---------------------------------------------------------------------------
// Saved-game layer stream

struct StreamWriter
{
    IBuffer b;
    void S32(int32_t v) { Put(BUFFER_S32, double(v)); }
    void U32(uint32_t v) { Put(BUFFER_U32, double(v)); }
    void F32(float v) { Put(BUFFER_F32, double(v)); }
    void Text(const char* s) { b.WriteString(s); }
    void Put(int32_t type, double d)
    {
        // Numbers pass through a double, which holds any 32-bit integer exactly; the type given to
        // Write decides the bytes stored.
        RValue v(d);
        b.Write(type, &v);
    }
    // One layer: a background, a tilemap, a sprite and a tile.
    void Layer(int32_t id, int32_t depth, int32_t mapW, int32_t mapH, int32_t cellsWritten = -1)
    {
        S32(id);
        Text("Saved");
        S32(depth);
        // The fourth of these, 4, is read back as the vertical speed.
        for (float f : {1.0f, 2.0f, 3.0f, 4.0f})
            F32(f);
        S32(1);
        S32(0);
        S32(-1);
        S32(-1);
        S32(0);
        S32(-1);
        // Every kind of element starts with a count of its records, here 1, and the kinds follow
        // in a fixed order.
        S32(1); // background
        S32(1), S32(0), S32(4), S32(1), S32(0), F32(2), F32(3), S32(0), S32(0xFFFFFF), F32(0.5f), F32(1),
            F32(1), S32(0);
        S32(1); // tilemap
        S32(2), Text("Tiles"), F32(8), F32(16), S32(mapW), S32(mapH), F32(0);
        // By default as many cells are written as the map claims. The damaged cases pass a smaller
        // number, so that the size and the data disagree.
        if (cellsWritten < 0) cellsWritten = mapW * mapH;
        for (int32_t i = 0; i < cellsWritten; ++i)
            U32(0x20000000u + uint32_t(i));
        U32(0x7FFFFFFF);
        S32(1); // sprite
        S32(6), F32(1), S32(0), F32(1), F32(1), F32(45), S32(0xFFFFFF), F32(1), F32(5), F32(6);
        S32(1); // tile
        S32(1), S32(3), F32(1), F32(2), S32(16), S32(16), F32(1), F32(1), F32(0), U32(0xFFFFFFFF), F32(1),
            S32(0), S32(16);
        // Back to the start, or the reader would begin at the end of what was just written.
        b.Seek(0, 0);
    }
};

TEST_F(LayerRoom, SavedLayersRoundTripThroughTheStream)
{
    StreamWriter w;
    w.Layer(777001, 15, 2, 2);
    ASSERT_TRUE(Layer_DeserialiseRoomLayers(m_run, &w.b));
    CLayer* l = Layer_FindById(m_run, 777001);
    ASSERT_NE(l, nullptr);
    // Loading must raise the id counter past the ids it brings in, or a later layer could share
    // 777001.
    EXPECT_GT(Layer_Create(m_run, 0)->m_id, 777001) << "a new layer reused a loaded id";
    EXPECT_STREQ(l->m_pName, "Saved");
    EXPECT_EQ(l->m_depth, 15);
    EXPECT_EQ(l->m_vspeed, 4.0f);
    EXPECT_EQ(l->m_beginScript.val, -1.0);
    // The reverse of the order written: tile, sprite, tilemap, background, as each element is put
    // at the head.
    EXPECT_EQ(ElementTypes(l), (std::vector<int32_t>{7, 4, 5, 1}));
    auto* tile = static_cast<CLayerTileElement*>(l->m_elementsHead);
    EXPECT_EQ(tile->m_yo, 16);
    auto* spr = static_cast<CLayerSpriteElement*>(tile->m_pNext);
    EXPECT_EQ(spr->m_angle, 45.0f);
    EXPECT_EQ(spr->m_imageIndex, 0.0f);
    EXPECT_EQ(spr->m_pName, nullptr);
    auto* map = static_cast<CLayerTilemapElement*>(spr->m_pNext);
    EXPECT_STREQ(map->m_pName, "Tiles");
    EXPECT_EQ(map->m_pTiles[3], 0x20000003u);
    auto* bg = static_cast<CLayerBackgroundElement*>(map->m_pNext);
    EXPECT_EQ(bg->m_pBackground->xscale, 2.0f);
}

TEST_F(LayerRoom, DamagedOrRoomlessStreamsKeepNothing)
{
    struct Case
    {
        const char* what;
        int32_t w, h, written;
        bool room;
        bool ok;
    };
    // 4000 x 4000 needs 64,000,000 bytes where 16 are given. 0x40000000 squared is 2^60, which
    // wraps to 0 in 32 bits and would pass a narrow check. Reading into no room succeeds, but what
    // was read is dropped.
    const Case cases[] = {
        {"negative width", -1, 2, 0, true, false},
        {"more cells than bytes", 4000, 4000, 4, true, false},
        {"overflowing product", 0x40000000, 0x40000000, 4, true, false},
        {"into no room", 2, 2, 4, false, true},
    };
    for (const Case& c : cases)
    {
        StreamWriter w;
        w.Layer(778001, 1, c.w, c.h, c.written);
        EXPECT_EQ(Layer_DeserialiseRoomLayers(c.room ? m_run : nullptr, &w.b), c.ok) << c.what;
        // Asked of the running room in every case: a failed read must not leave a half-filled
        // layer behind.
        EXPECT_EQ(Layer_FindById(m_run, 778001), nullptr) << c.what;
    }
}
} // namespace
