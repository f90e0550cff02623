// Shapes and instances against the tiles of a tilemap: empty and animated-away
// tiles, the map's edges, precise and box answers, mirrored tiles, missing
// tilesets and handles, the tile quad.
#include "ObjectTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <limits>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
constexpr uint32_t kMirror = 0x10000000;

// One mask of the 40 x 8 tileset sprite, five 8 x 8 tiles side by side: tile
// 0 (never shown) and tile 1 solid, tile 2 solid in its left half, tile 3
// solid but animated away (its table entry is 0), tile 4 solid in its
// top-left quarter. Tile 5 is damaged: its table entry names a tile far
// past the picture.
std::vector<uint8_t> TileMask()
{
    std::vector<uint8_t> bits(5 * 8, 0);
    for (int row = 0; row < 8; ++row)
    {
        bits[row * 5 + 0] = bits[row * 5 + 1] = bits[row * 5 + 3] = 0xFF;
        bits[row * 5 + 2] = 0xF0;
        bits[row * 5 + 4] = row < 4 ? 0xF0 : 0x00;
    }
    return bits;
}

// Everything comes from the data file: the tileset names sprite 0, whose
// file mask its tiles collide by; sprite 1 is a 2 x 2 box sprite with a mask
// of its own in the file; room 0 holds the tilemap of 4 x 2 cells on a layer
// at (100, 50):
//   row 0: 1, 2, 0, 3
//   row 1: 2 mirrored, 1, 0, 0
class TilemapCollision : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oProbe";
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             std::vector<DataFile::Ref> entries;
                             w.AddTexturePages({{0, 0, 40, 8, 0, 0, 40, 8, 40, 8, 0}}, &entries);
                             DataFile::SpriteDef tiles;
                             tiles.name = "sTiles";
                             tiles.width = 40;
                             tiles.height = 8;
                             tiles.bboxRight = 39;
                             tiles.bboxBottom = 7;
                             tiles.frames = {0};
                             tiles.masks = {TileMask()};
                             DataFile::SpriteDef dot;
                             dot.name = "sDot";
                             dot.width = dot.height = 2;
                             dot.bboxRight = dot.bboxBottom = 1;
                             dot.collisionKind = 0;
                             dot.frames = {0};
                             dot.masks = {{0xC0, 0xC0}};
                             w.AddSprites({tiles, dot}, 2, entries);
                             DataFile::TilesetDef t;
                             t.name = "tTiles";
                             t.entry = 0;
                             t.tileWidth = t.tileHeight = 8;
                             t.columns = 5;
                             t.framesPerTile = 1;
                             t.tileCount = 6;
                             t.frames = {0, 1, 2, 0, 4, 0x7FFFF};
                             t.collisionSprite = 0;
                             // Tileset 1 animates tile 1 over two frames, a
                             // frame a quarter second: solid, then tile 4.
                             DataFile::TilesetDef a = t;
                             a.name = "tAnimated";
                             a.framesPerTile = 2;
                             a.tileCount = 2;
                             a.frameLength = 250000;
                             a.frames = {0, 0, 1, 4};
                             w.AddTilesets({t, a}, 2, entries);
                             w.AddObjects(o, 15);
                             DataFile::RoomDef r;
                             r.name = "rTiles";
                             r.version = 2;
                             DataFile::LayerDef l;
                             l.name = "Tiles";
                             l.id = 900001;
                             l.type = 4;
                             l.x = 100;
                             l.y = 50;
                             l.tileset = 0;
                             l.mapWidth = 4;
                             l.mapHeight = 2;
                             l.tileWords = {1, 2, 0, 3, 2 | kMirror, 1, 0, 0};
                             r.layers = {l};
                             w.AddRooms({r});
                         },
                         {0}));
        m_sprite = 0;
        CRoom* room = UseRoom();
        room->CopyFrom(Room_Get(0), false, true);
        m_layer = Layer_FindByName(room, "Tiles");
        ASSERT_NE(m_layer, nullptr);
        ASSERT_NE(m_layer->m_elementsHead, nullptr);
        m_handle = m_layer->m_elementsHead->m_id;
    }
    void TearDown() override
    {
        Fixture::TearDown();
        Sprite_Shutdown();
        Background_Shutdown();
    }
    // A tilemap made at run time on the tiles' layer.
    int32_t AddMap(int32_t tileset, std::vector<uint32_t> cells)
    {
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
        map->m_tilesetIndex = tileset;
        map->m_mapWidth = 4;
        map->m_mapHeight = 2;
        map->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(cells.size() * 4, __FILE__, __LINE__, true));
        std::memcpy(map->m_pTiles, cells.data(), cells.size() * 4);
        return Layer_AddElement(Room_GetCurrent(), m_layer, map, false);
    }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        if (!Function_Find(name, &id))
        {
            Layer_RegisterBuiltins();
            Function_Find(name, &id);
        }
        EXPECT_GE(id, 0) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        return result;
    }
    int32_t m_sprite = -1; // the tileset's sprite
    CLayer* m_layer = nullptr;
    int32_t m_handle = -1;
};
} // namespace

TEST_F(TilemapCollision, PointsAreTestedAgainstTheTilesMasks)
{
    struct Case
    {
        const char* what;
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        {"solid tile", 101, 51, true},
        {"left of the map beside a solid edge cell", 99, 51, false},
        {"above the map", 101, 49, false},
        {"below the map", 101, 66, false},
        {"left half of a half tile", 109, 51, true},
        {"right half of a half tile", 113, 51, false},
        {"empty cell", 117, 51, false},
        {"tile animated to nothing", 125, 51, false},
        {"mirrored half tile, left", 101, 59, false},
        {"mirrored half tile, right", 105, 59, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, m_handle, nullptr, true), c.hit);
    }
}

TEST_F(TilemapCollision, ShapesCountNonEmptyCellsOrMaskPixels)
{
    // Inside the clear half of tile 2: only a box test counts the cell.
    EXPECT_TRUE(Tilemap_CollisionRect(113, 51, 115, 53, m_handle, nullptr, false));
    EXPECT_FALSE(Tilemap_CollisionRect(113, 51, 115, 53, m_handle, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 50, 40, m_handle, nullptr, false)); // wholly outside
    EXPECT_FALSE(Tilemap_CollisionRect(117, 51, 131, 57, m_handle, nullptr, false)); // empty and animated away
    EXPECT_TRUE(Tilemap_CollisionEllipse(100, 50, 104, 54, m_handle, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionEllipse(113, 51, 115, 53, m_handle, nullptr, true));
    EXPECT_TRUE(Tilemap_CollisionLine(90, 52, 104, 52, m_handle, nullptr, false));
    EXPECT_TRUE(Tilemap_CollisionLine(104, 52, 90, 52, m_handle, nullptr, true)); // ends in any order
    EXPECT_FALSE(Tilemap_CollisionLine(113, 50, 113, 57, m_handle, nullptr, true));

    // A hit with a list appends the tilemap's handle.
    CDS_List list;
    EXPECT_TRUE(Tilemap_CollisionRect(100, 50, 101, 51, m_handle, &list, false));
    EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 1, 1, m_handle, &list, false));
    ASSERT_EQ(list.Size(), 1);
    EXPECT_EQ(list.GetValue(0)->Kind(), VALUE_REF);
    EXPECT_EQ(list.GetValue(0)->v32, m_handle);
}

TEST_F(TilemapCollision, AnInstanceIsPlacedForTheTestAndPutBack)
{
    CInstance* probe = m_room->AddNewInstance(0, 0, 0);
    const int32_t box = Sprite_CreateNew();
    CSprite* s = Sprite_Get(box);
    s->m_width = s->m_height = 4;
    s->m_numFrames = 1;
    s->m_bboxRight = s->m_bboxBottom = 3;
    s->m_collisionKind = COLLISION_BOX;
    s->m_numMasks = 1;
    s->m_pMasks = new SpriteMask[1];
    s->m_pMasks[0].size = 4;
    s->m_pMasks[0].bits = new uint8_t[4]{0xF0, 0xF0, 0xF0, 0xF0};
    s->m_masksBuilt = 1;
    probe->SetSpriteIndex(box);
    probe->ComputeBoundingBox(true);
    const float l = probe->m_bboxLeft, r = probe->m_bboxRight;
    EXPECT_TRUE(Tilemap_InstancePlace(probe, 101, 51, m_handle, nullptr, false));
    EXPECT_FALSE(Tilemap_InstancePlace(probe, 118, 51, m_handle, nullptr, false)); // empty cells only
    EXPECT_FALSE(Tilemap_InstancePlace(probe, 60, 20, m_handle, nullptr, false)); // outside the map
    EXPECT_EQ(probe->m_x, 0);
    EXPECT_EQ(probe->m_y, 0);
    EXPECT_EQ(probe->m_bboxLeft, l);
    EXPECT_EQ(probe->m_bboxRight, r);
    // Touching a solid cell only along its edge is no hit.
    EXPECT_FALSE(Tilemap_InstancePlace(probe, 96, 51, m_handle, nullptr, false));
}

TEST_F(TilemapCollision, MissingTilesetsAndHandles)
{
    const int32_t orphan = AddMap(7, {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_THROW(Tilemap_PointPlace(101, 51, orphan, nullptr, true), ScriptErrorRaised);
    EXPECT_THROW(Tilemap_CollisionEllipse(100, 50, 104, 54, orphan, nullptr, true), ScriptErrorRaised);
    // An element that is not a tilemap, or none at all: a quiet miss.
    EXPECT_FALSE(Tilemap_CollisionRect(100, 50, 110, 60, 999999, nullptr, false));
    // A tileset without a collision sprite collides with nothing.
    Background_Get(0)->m_collisionSprite = -1;
    EXPECT_FALSE(Tilemap_PointPlace(101, 51, m_handle, nullptr, true));
}

TEST(TileQuad, MirrorFlipAndTurns)
{
    struct Case
    {
        uint32_t word;
        float x0, y0, x1, y1; // the first two corners
    };
    // Tile in row 1, column 2 of 8 x 8 tiles: x 16..24, y 8..16.
    const Case cases[] = {
        {0, 16, 8, 24, 8},
        {0x10000000, 24, 8, 16, 8},        // mirrored
        {0x20000000, 16, 16, 24, 16},      // flipped
        {0x40000000, 16, 16, 16, 8},       // one turn: the old bottom-left comes first
        {0xC0000000, 24, 8, 24, 16},       // three turns
        {0x80000000, 16, 8, 24, 8},        // two turns alone: bits 28-30 clear, taken as is
        {0x30000000, 24, 16, 16, 16},      // mirrored and flipped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        const TileCorners q = Tile_GetQuad(1, 2, 8, 8, c.word);
        EXPECT_EQ(q.x[0], c.x0);
        EXPECT_EQ(q.y[0], c.y0);
        EXPECT_EQ(q.x[1], c.x1);
        EXPECT_EQ(q.y[1], c.y1);
    }
}

TEST_F(TilemapCollision, QueriesTakeTilemapHandlesAndArraysOfTargets)
{
    auto call = [](const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        return result;
    };
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    CInstance* probe = m_room->AddNewInstance(101, 51, 0);
    probe->SetSpriteIndex(m_sprite);
    probe->ComputeBoundingBox(true);
    RValue both;
    RValue_SetArray(&both, Array_Create());
    GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(both.pArray->m_pHolder));
    RValueArray_Resize(both.pArray, 2);
    *RValueArray_Item(both.pArray, 0) = tilemap;
    *RValueArray_Item(both.pArray, 1) = RValue(0.0); // the probe's object

    // The tilemap comes first in the array, so it is the answer.
    RValue r = call("collision_point", {RValue(101.0), RValue(51.0), both, RValue(0.0), RValue(0.0)});
    EXPECT_EQ(r.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&r), REFTYPE_BACKGROUND);
    EXPECT_EQ(r.v32, m_handle);
    // A single handle answers noone off the tiles.
    r = call("instance_position", {RValue(117.0), RValue(51.0), tilemap});
    EXPECT_EQ(r.Kind(), VALUE_REAL);
    EXPECT_EQ(r.val, -4);

    // The list form gathers both, nearest first.
    const int32_t list = DS_ListCreate();
    r = call("collision_rectangle_list",
             {RValue(100.0), RValue(50.0), RValue(102.0), RValue(52.0), both, RValue(0.0), RValue(0.0),
              RValue(double(list)), RValue(1.0)});
    EXPECT_EQ(r.val, 2);
    CDS_List* l = DS_GetList(list);
    ASSERT_EQ(l->Size(), 2);
    EXPECT_EQ(l->GetValue(0)->v32, probe->m_id); // at the rectangle's centre
    EXPECT_EQ(l->GetValue(1)->v32, m_handle);     // its element's corner, farther
    GC_RemoveFromRootContainer(reinterpret_cast<KXObjectBase*>(both.pArray->m_pHolder));
}

TEST_F(TilemapCollision, PlaceTestsAndMoveAndCollideStopAtTiles)
{
    CInstance* probe = m_room->AddNewInstance(80, 51, 0);
    const int32_t box = Sprite_CreateNew();
    CSprite* s = Sprite_Get(box);
    s->m_width = s->m_height = 4;
    s->m_numFrames = 1;
    s->m_bboxRight = s->m_bboxBottom = 3;
    s->m_collisionKind = COLLISION_BOX;
    s->m_numMasks = 1;
    s->m_pMasks = new SpriteMask[1];
    s->m_pMasks[0].size = 4;
    s->m_pMasks[0].bits = new uint8_t[4]{0xF0, 0xF0, 0xF0, 0xF0};
    s->m_masksBuilt = 1;
    probe->SetSpriteIndex(box);
    probe->ComputeBoundingBox(true);
    auto call = [&](const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, probe, probe, int(args.size()), args.data());
        return result;
    };
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    EXPECT_EQ(call("place_meeting", {RValue(101.0), RValue(51.0), tilemap}).val, 1);
    EXPECT_EQ(call("place_meeting", {RValue(80.0), RValue(51.0), tilemap}).val, 0);
    EXPECT_EQ(call("place_empty", {RValue(101.0), RValue(51.0), tilemap}).val, 0);
    // A handle of another kind is refused with the shared message.
    RValue sprite;
    RValue_SetRef(&sprite, 0, REFTYPE_SPRITE);
    try
    {
        call("place_meeting", {RValue(101.0), RValue(51.0), sprite});
        ADD_FAILURE() << "no error raised";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_NE(std::string(e.what()).find(
                      "Collision test being called with handle that isn't a tilemap, instance or object 16777217"),
                  std::string::npos)
            << e.what();
    }

    RValue hits = call("move_and_collide", {RValue(30.0), RValue(0.0), tilemap});
    ASSERT_EQ(hits.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(hits.pArray), 1);
    const RValue* first = RValueArray_Item(hits.pArray, 0);
    EXPECT_EQ(RValue_RefType(first), REFTYPE_BACKGROUND);
    EXPECT_EQ(first->v32, m_handle);
    // It slid past the tiles' corner instead of entering them.
    EXPECT_GT(probe->m_x, 80);
    EXPECT_EQ(call("place_meeting", {RValue(probe->m_x), RValue(probe->m_y), tilemap}).val, 0);
    RValue_Free(&hits);
}

// The top-left quarter of tile 4 in the empty cell (2, 0) moves with the
// tile word's mirror, flip and turn bits, for every built-in a game reaches
// it by; without precise testing the whole cell counts.
TEST_F(TilemapCollision, FlipAndTurnBitsMoveTheMaskForEveryQuery)
{
    enum Quarter
    {
        TL,
        TR,
        BL,
        BR
    };
    struct Case
    {
        const char* what;
        uint32_t word;
        Quarter solid;
    };
    const Case cases[] = {
        {"as drawn", 4, TL},
        {"mirrored", 4 | kMirror, TR},
        {"flipped", 4 | 0x20000000, BL},
        {"mirrored and flipped", 4 | 0x30000000, BR},
        {"one turn", 4 | 0x40000000, TR},
        // The default tile mask clears bit 31: three turns become one, two none.
        {"three turns", 4 | 0xC0000000, TR},
        {"two turns", 4 | 0x80000000, TL},
        {"mirrored, one turn", 4 | 0x50000000, BR},
        {"flipped, one turn", 4 | 0x60000000, TL},
    };
    CInstance* probe = m_room->AddNewInstance(0, 0, 0);
    probe->SetSpriteIndex(1); // the 2 x 2 box sprite with its file mask
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    auto hit = [](const RValue& r) { return r.Kind() == VALUE_REF && r.v32 != -4; };
    auto num = [](double d) { return RValue(d); };
    // collision_rectangle, _ellipse and _line over the box (x1, y1)-(x2, y2).
    auto shape = [&](const char* name, double x1, double y1, double x2, double y2, double prec) {
        return hit(Call(name, {num(x1), num(y1), num(x2), num(y2), tilemap, num(prec), num(0)}));
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Call("tilemap_set", {num(m_handle), num(double(c.word)), num(2), num(0)});
        for (int q = TL; q <= BR; ++q)
        {
            SCOPED_TRACE(q);
            const bool want = q == c.solid;
            // One to three pixels into the quarter, clear of its edges.
            const double x = 117 + 4 * (q & 1), y = 51 + 4 * (q >> 1);
            EXPECT_EQ(hit(Call("collision_point", {num(x), num(y), tilemap, num(1), num(0)})), want);
            EXPECT_EQ(shape("collision_rectangle", x, y, x + 1, y + 1, 1), want);
            EXPECT_EQ(shape("collision_ellipse", x, y, x + 2, y + 2, 1), want);
            EXPECT_EQ(shape("collision_line", x, y + 1, x + 2, y + 1, 1), want);
            EXPECT_EQ(hit(Call("instance_place", {num(x), num(y), tilemap}, probe)), want);
            EXPECT_EQ(Call("place_meeting", {num(x), num(y), tilemap}, probe).val, want ? 1 : 0);
            // Not precise: the cell's tile counts wherever the shape is.
            EXPECT_TRUE(shape("collision_rectangle", x, y, x + 1, y + 1, 0));
            EXPECT_TRUE(shape("collision_line", x, y + 1, x + 2, y + 1, 0));
        }
    }
    EXPECT_EQ(probe->m_x, 0);

    // A tileset sprite that collides by its box makes every tile solid, for
    // points and instances too.
    Sprite_Get(m_sprite)->m_collisionKind = COLLISION_BOX;
    for (int q = TL; q <= BR; ++q)
    {
        SCOPED_TRACE(q);
        const double x = 117 + 4 * (q & 1), y = 51 + 4 * (q >> 1);
        EXPECT_TRUE(hit(Call("collision_point", {num(x), num(y), tilemap, num(1), num(0)})));
        EXPECT_TRUE(shape("collision_ellipse", x, y, x + 2, y + 2, 1));
        EXPECT_EQ(Call("place_meeting", {num(x), num(y), tilemap}, probe).val, 1);
    }
    // move_and_collide stops the dot at the mask's edge: it runs right along
    // row 51 towards the mirrored quarter (x 120 to 124).
    Call("tilemap_set", {num(m_handle), num(double(4 | kMirror)), num(2), num(0)});
    Sprite_Get(m_sprite)->m_collisionKind = COLLISION_MASK;
    probe->SetPosition(116, 51);
    RValue hits = Call("move_and_collide", {num(6), num(0), tilemap}, probe);
    ASSERT_EQ(hits.Kind(), VALUE_ARRAY);
    EXPECT_EQ(RValueArray_Length(hits.pArray), 1);
    EXPECT_GT(probe->m_x, 117);
    EXPECT_LT(probe->m_x, 120);
    RValue_Free(&hits);
}

// A tile past the tileset's picture has no mask pixels to hit: precise tests
// miss it without reading outside the mask, box tests still count the cell.
TEST_F(TilemapCollision, TilesPastThePictureHaveNoPixels)
{
    CInstance* probe = m_room->AddNewInstance(0, 0, 0);
    probe->SetSpriteIndex(1);
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    auto num = [](double d) { return RValue(d); };
    Call("tilemap_set", {num(m_handle), num(5), num(2), num(0)});
    auto hit = [&](const char* name, std::vector<RValue> args)
    {
        const RValue r = Call(name, std::move(args), probe);
        return r.Kind() == VALUE_REF || r.val == 1;
    };
    EXPECT_FALSE(hit("collision_point", {num(117), num(51), tilemap, num(1), num(0)}));
    for (const char* name : {"collision_rectangle", "collision_ellipse", "collision_line"})
        for (double prec : {1, 0})
            EXPECT_EQ(hit(name, {num(116), num(50), num(123), num(57), tilemap, num(prec), num(0)}),
                      prec == 0)
                << name << " prec " << prec;
    EXPECT_FALSE(hit("place_meeting", {num(118), num(52), tilemap}));
}

// Shapes and instances far past the map, at infinity or at NaN miss it
// without walking cells that are not there.
TEST_F(TilemapCollision, FarOffAndUndefinedPositionsMiss)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float x1, y1, x2, y2;
    };
    const Case cases[] = {
        {"far right", 1e12f, 51, 1e12f + 10, 53},
        {"far below", 101, 1e12f, 103, 1e12f + 10},
        {"far left", -1e12f, 51, -1e12f + 10, 53},
        {"at infinity", inf, 51, inf, 53},
        {"from minus to plus infinity", -inf, 51, inf, 53},
        {"a NaN start", nan, 51, 104, 53},
        {"a NaN top", 101, nan, 104, 53},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only the line from minus to plus infinity truly crosses the tiles.
        const bool across = c.x1 == -inf;
        for (bool prec : {false, true})
        {
            const bool rect = Tilemap_CollisionRect(c.x1, c.y1, c.x2, c.y2, m_handle, nullptr, prec);
            const bool ellipse = Tilemap_CollisionEllipse(c.x1, c.y1, c.x2, c.y2, m_handle, nullptr, prec);
            const bool line = Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, m_handle, nullptr, prec);
            if (across)
            {
                if (!prec)
                {
                    EXPECT_TRUE(rect);
                }
                continue;
            }
            EXPECT_FALSE(rect);
            EXPECT_FALSE(ellipse);
            EXPECT_FALSE(line);
        }
        EXPECT_FALSE(Tilemap_PointPlace(c.x1, c.y1, m_handle, nullptr, true));
    }
    CInstance* probe = m_room->AddNewInstance(0, 0, 0);
    probe->SetSpriteIndex(1);
    for (float x : {1e12f, -1e12f, inf, -inf, nan})
    {
        SCOPED_TRACE(x);
        EXPECT_FALSE(Tilemap_InstancePlace(probe, x, 51, m_handle, nullptr, true));
        EXPECT_FALSE(Tilemap_InstancePlace(probe, 101, x, m_handle, nullptr, false));
        RValue tilemap;
        RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
        EXPECT_EQ(Call("place_meeting", {RValue(double(x)), RValue(51.0), tilemap}, probe).val, 0);
    }
    EXPECT_EQ(probe->m_x, 0);
}

// A map moved to another tileset at run time shows and collides by that
// tileset's tiles at once: an animation frame left over from an animated
// tileset would read the next tile's row of a still one.
TEST_F(TilemapCollision, ATilesetChangedAtRunTimeTakesItsOwnFrames)
{
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    auto num = [](double d) { return RValue(d); };
    auto solid = [&](double x, double y)
    { return Call("collision_point", {num(x), num(y), tilemap, num(1), num(0)}).Kind() == VALUE_REF; };
    const double fps = g_GameClock.GetFPS();
    g_GameClock.SetFPS(4); // one animation frame a step
    Call("tilemap_tileset", {num(m_handle), num(1)});
    m_room->UpdateLayerAnimation();
    EXPECT_EQ(Call("tilemap_get_frame", {num(m_handle)}).val, 1);
    // Cell (0, 0) holds tile 1, now at its second frame: tile 4's top-left quarter.
    EXPECT_TRUE(solid(101, 51));
    EXPECT_FALSE(solid(105, 51));

    // Back on the still tileset, tile 1 is solid across its cell again, at
    // once and after the next step.
    Call("tilemap_tileset", {num(m_handle), num(0)});
    for (int step = 0; step < 2; ++step)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(Call("tilemap_get_frame", {num(m_handle)}).val, 0);
        EXPECT_TRUE(solid(101, 51));
        EXPECT_TRUE(solid(105, 51));
        EXPECT_TRUE(solid(105, 55));
        m_room->UpdateLayerAnimation();
    }
    g_GameClock.SetFPS(fps);
}

namespace
{
// The tilemap built-ins' edits are what the next query meets: the layer
// scrolled, the map moved, cells set and cleared, the map narrowed, masks.
TEST_F(TilemapCollision, EditsByTheTilemapBuiltinsAreMetByTheNextQuery)
{
    RValue tilemap;
    RValue_SetRef(&tilemap, m_handle, REFTYPE_BACKGROUND);
    auto num = [](double d) { return RValue(d); };
    auto solid = [&](double x, double y)
    { return Call("collision_point", {num(x), num(y), tilemap, num(1), num(0)}).Kind() == VALUE_REF; };
    auto box = [&](double x1, double y1, double x2, double y2)
    {
        return Call("collision_rectangle", {num(x1), num(y1), num(x2), num(y2), tilemap, num(0), num(0)}).Kind() ==
               VALUE_REF;
    };
    EXPECT_TRUE(solid(101, 51));
    Call("layer_x", {num(900001), num(110)});
    EXPECT_FALSE(solid(101, 51));
    EXPECT_TRUE(solid(111, 51));
    Call("layer_x", {num(900001), num(100)});
    Call("tilemap_x", {num(m_handle), num(-100)}); // the map's own place adds to the layer's
    EXPECT_TRUE(solid(1, 51));
    EXPECT_FALSE(solid(101, 51));
    Call("tilemap_x", {num(m_handle), num(0)});

    // Cell (2, 0) was empty.
    EXPECT_FALSE(box(116, 50, 123, 57));
    EXPECT_EQ(Call("tilemap_set", {num(m_handle), num(1), num(2), num(0)}).val, 1);
    EXPECT_TRUE(box(116, 50, 123, 57));
    EXPECT_TRUE(solid(117, 51));
    // Narrowed to two columns, the cell is gone.
    Call("tilemap_set_width", {num(m_handle), num(2)});
    EXPECT_FALSE(box(116, 50, 123, 57));
    EXPECT_FALSE(solid(117, 51));
    EXPECT_TRUE(solid(101, 51));
    // Masks that clear the index leave nothing to meet.
    Call("tilemap_set_mask", {num(m_handle), num(0x70000000)});
    EXPECT_FALSE(solid(101, 51));
    EXPECT_FALSE(box(90, 40, 130, 70));
    Call("tilemap_set_mask", {num(m_handle), num(0x7FFFFFFF)});
    Call("tilemap_set_global_mask", {num(0)});
    EXPECT_FALSE(solid(101, 51));
    Call("tilemap_set_global_mask", {num(0x7FFFFFFF)});
    EXPECT_TRUE(solid(101, 51));
    Call("tilemap_clear", {num(m_handle), num(0)});
    EXPECT_FALSE(box(90, 40, 130, 70));
    // A destroyed map is met by nothing, without an error.
    Call("tilemap_clear", {num(m_handle), num(1)});
    EXPECT_TRUE(solid(101, 51));
    Call("layer_tilemap_destroy", {num(m_handle)});
    EXPECT_FALSE(solid(101, 51));
    EXPECT_FALSE(box(90, 40, 130, 70));
}
} // namespace
