// Shapes and instances against the tiles of a tilemap: empty and animated-away
// tiles, the map's edges, precise and box answers, mirrored tiles, missing
// tilesets and handles, the tile quad.
#include "ObjectTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <cstring>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
constexpr uint32_t kMirror = 0x10000000;

// Four 8 x 8 tiles side by side in a 32 x 8 collision sprite: tile 1 solid,
// tile 2 solid in its left half only, tile 3 animated away (its table entry
// is 0). The map of 4 x 2 cells lies at (100, 50):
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
                             w.AddTexturePages({{0, 0, 32, 8, 0, 0, 32, 8, 32, 8, 0}}, &entries);
                             DataFile::TilesetDef t;
                             t.name = "tTiles";
                             t.entry = 0;
                             t.tileWidth = t.tileHeight = 8;
                             t.columns = 4;
                             t.framesPerTile = 1;
                             t.tileCount = 4;
                             t.frames = {0, 1, 2, 0};
                             w.AddTilesets({t}, 2, entries);
                             w.AddObjects(o, 15);
                         }));
        Sprite_Shutdown();
        m_sprite = Sprite_CreateNew();
        CSprite* s = Sprite_Get(m_sprite);
        s->m_width = 32;
        s->m_height = 8;
        s->m_numFrames = 1;
        s->m_collisionKind = COLLISION_MASK;
        s->m_numMasks = 1;
        s->m_pMasks = new SpriteMask[1];
        s->m_pMasks[0].size = 4 * 8;
        s->m_pMasks[0].bits = new uint8_t[4 * 8]();
        for (int row = 0; row < 8; ++row)
        {
            s->m_pMasks[0].bits[row * 4 + 0] = 0xFF; // tile 0 (never shown)
            s->m_pMasks[0].bits[row * 4 + 1] = 0xFF; // tile 1
            s->m_pMasks[0].bits[row * 4 + 2] = 0xF0; // tile 2: left half
        }
        s->m_masksBuilt = 1;
        Background_Get(0)->m_collisionSprite = m_sprite;

        CRoom* room = UseRoom();
        m_layer = Layer_CreateNamed(room, 0, "Tiles");
        m_handle = AddMap(0, {1, 2, 0, 3, 2 | kMirror, 1, 0, 0});
    }
    void TearDown() override
    {
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    int32_t AddMap(int32_t tileset, std::vector<uint32_t> cells)
    {
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
        map->m_tilesetIndex = tileset;
        map->m_x = 100;
        map->m_y = 50;
        map->m_mapWidth = 4;
        map->m_mapHeight = 2;
        map->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(cells.size() * 4, __FILE__, __LINE__, true));
        std::memcpy(map->m_pTiles, cells.data(), cells.size() * 4);
        return Layer_AddElement(Room_GetCurrent(), m_layer, map, false);
    }
    int32_t m_sprite = -1;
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
