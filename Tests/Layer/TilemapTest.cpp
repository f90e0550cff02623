// Tile words, tilemap resizing, the cell under a room position, and the
// tilemap built-ins, draw_tile and draw_tilemap.
#include "LayerTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Conversions.h"

#include <cmath>

using namespace LayerTest;

namespace
{
class Tilemaps : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        LoadRooms({}, true);
        m_run = UseRoom();
        m_layer = Layer_CreateNamed(m_run, 0, "Tiles");
    }
    // A w x h tilemap on the layer; its element id.
    int32_t Map(int32_t w, int32_t h, float x = 0)
    {
        RValue r = Call("layer_tilemap_create", {Num(m_layer->m_id), Num(x), Num(0), Num(0), Num(w), Num(h)});
        EXPECT_EQ(r.Kind(), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&r), REFTYPE_BACKGROUND);
        return int32_t(r.v64 & 0xFFFFFFFF);
    }
    CLayerTilemapElement* Element(int32_t id)
    {
        return static_cast<CLayerTilemapElement*>(Layer_FindElement(m_run, id));
    }
    CRoom* m_run = nullptr;
    CLayer* m_layer = nullptr;
};

TEST_F(Tilemaps, TileWords)
{
    struct Case
    {
        const char* fn;
        uint32_t tile;
        double arg;
        bool hasArg;
        double result;
    };
    const uint32_t flags = 0x30000000u;
    const Case cases[] = {
        {"tile_set_index", flags | 5, 7, true, double(flags | 7)},
        {"tile_set_index", flags | 5, 524289, true, double(flags | 0x80001u)},
        {"tile_get_index", flags | 0x80001u, 0, false, 1},
        {"tile_set_empty", 0x20000009u, 0, false, double(0x20000000u)},
        {"tile_get_empty", 0x20000000u, 0, false, 1},
        {"tile_get_empty", 3, 0, false, 0},
        {"tile_set_flip", 0x20000001u, 0.5, true, 1},
        {"tile_set_flip", 1, 0.6, true, double(0x20000001u)},
        {"tile_set_mirror", 1, 1, true, double(0x10000001u)},
        {"tile_set_rotate", 1, 1, true, double(0x40000001u)},
        {"tile_get_rotate", 0x40000000u, 0, false, 1},
        {"tile_get_mirror", 0x40000000u, 0, false, 0},
        {"tile_get_flip", 0x20000000u, 0, false, 1},
        // A word with bit 31 comes back from the setters as a negative number.
        {"tile_set_index", 0x80000000u, 2, true, double(int32_t(0x80000002u))},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args = {Num(double(int32_t(c.tile)))};
        if (c.hasArg) args.push_back(Num(c.arg));
        EXPECT_EQ(N(c.fn, args), c.result) << c.fn << " " << std::hex << c.tile;
    }
    EXPECT_EQ(Error("tile_get_index", {}), "tilemap_tile_get_index() - wrong number of arguments");
    EXPECT_EQ(Error("tile_set_flip", {Num(1)}), "tile_set_flip() - wrong number of arguments");
}

TEST_F(Tilemaps, ResizeKeepsTheOverlap)
{
    const int32_t id = Map(2, 2);
    CLayerTilemapElement* m = Element(id);
    for (uint32_t i = 0; i < 4; ++i)
        m->m_pTiles[i] = 10 + i;
    Call("tilemap_set_width", {Num(id), Num(3)});
    Call("tilemap_set_height", {Num(id), Num(3)});
    EXPECT_EQ(std::vector<uint32_t>(m->m_pTiles, m->m_pTiles + 9),
              (std::vector<uint32_t>{10, 11, 0, 12, 13, 0, 0, 0, 0}));
    uint32_t* before = m->m_pTiles;
    Call("tilemap_set_width", {Num(id), Num(3)}); // unchanged size: nothing happens
    EXPECT_EQ(m->m_pTiles, before);
    Call("tilemap_set_width", {Num(id), Num(0)}); // one cell wide
    EXPECT_EQ(N("tilemap_get_width", {Num(id)}), 1);
    EXPECT_EQ(std::vector<uint32_t>(m->m_pTiles, m->m_pTiles + 3), (std::vector<uint32_t>{10, 12, 0}));
}

TEST_F(Tilemaps, TheCellUnderAPoint)
{
    // 16-pixel tiles, a map 4 cells wide at x 100 on a layer with x offset 4.
    const int32_t id = Map(4, 2, 100);
    m_layer->m_xoffset = 4;
    CLayerTilemapElement* m = Element(id);
    struct Case
    {
        float x, y;
        bool on;
        int32_t col, row;
    };
    const Case cases[] = {
        {135.9f, 5, true, 1, 0}, {103.9f, 5, false, 0, 0}, {104, 31.9f, true, 0, 1},
        {167.9f, 0, true, 3, 0}, {168, 0, false, 0, 0},    {120, 32, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        int32_t col = -1, row = -1;
        EXPECT_EQ(Tilemap_CellAtPixel(m, 16, 16, c.x, c.y, &col, &row), c.on) << c.x << "," << c.y;
        if (c.on)
        {
            EXPECT_EQ(col, c.col) << c.x;
            EXPECT_EQ(row, c.row) << c.y;
        }
    }
}

TEST_F(Tilemaps, TilemapBuiltins)
{
    const int32_t id = Map(3, 2);
    Call("tilemap_tileset", {Num(id), Num(5)}); // no such tileset
    EXPECT_EQ(N("tilemap_get_tileset", {Num(id)}), 5);
    EXPECT_EQ(N("tilemap_get_mask", {Num(id)}), 2147483647);
    EXPECT_EQ(N("tilemap_get_global_mask", {}), 2147483647);
    // Without a tileset there is no range check: the word is stored unmasked.
    RValue stored = Call("tilemap_set", {Num(id), Num(double(int32_t(0x90000005u))), Num(2), Num(1)});
    EXPECT_EQ(stored.Kind(), VALUE_BOOL);
    EXPECT_EQ(stored.val, 1.0);
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(2), Num(1)}), double(0x90000005u));
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(3), Num(1)}), -1); // outside, silently
    Call("tilemap_clear", {Num(id), Num(4)});
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(0), Num(0)}), 4);
    Call("tilemap_set_mask", {Num(id), Num(0)});
    EXPECT_EQ(N("tilemap_get_mask", {Num(id)}), 0);
    Call("tilemap_x", {Num(id), Num(12.5)});
    EXPECT_EQ(N("tilemap_get_x", {Num(id)}), 12.5);

    struct Case
    {
        const char* fn;
        std::vector<RValue> args;
        const char* printed;
    };
    const Case cases[] = {
        {"tilemap_get", {Num(-5), Num(0), Num(0)}, "tilemap_get() - couldn't find specified tilemap\n"},
        {"tilemap_set",
         {Num(-5), Num(1), Num(0), Num(0)},
         "tilemap_set() - couldn't find specified tilemap\n"},
        {"tilemap_get_frame", {Num(-5)}, "tilemap_get_frame() - couldn't find specified tilemap\n"},
        {"tilemap_set_mask", {Num(-5), Num(0)}, "tilemap_set_mask() - couldn't find specified tilemap\n"},
        {"tilemap_get_at_pixel",
         {Num(-5), Num(0), Num(0)},
         "tilemap_get_at_pixel() - couldn't find specified tilemap\n"},
        {"layer_tilemap_exists",
         {Num(-5), Num(id)},
         "layer_tilemap_exists() - specified tilemap not found\n"},
        {"draw_tilemap", {Num(-5), Num(0), Num(0)}, "draw_tilemap() - couldn't find specified tilemap\n"},
        {"draw_tile",
         {Num(5), Num(1), Num(0), Num(0), Num(0)},
         "draw_tile() - couldn't find specified tilemap\n"},
        {"tilemap_get_width", {Num(-5)}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printed(c.fn, c.args), c.printed) << c.fn;
    // The pixel functions need the tileset; with none it is an error.
    EXPECT_EQ(Error("tilemap_get_cell_x_at_pixel", {Num(id), Num(0), Num(0)}),
              "tilemap_get_cell_x_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(Error("tilemap_set", {Num(id)}), "tilemap_set() - wrong number of arguments\n");

    // A 0 by 0 map has no cells.
    const int32_t empty = Map(0, 0);
    EXPECT_EQ(Printed("tilemap_set", {Num(empty), Num(1), Num(0), Num(0)}),
              "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    EXPECT_EQ(Error("draw_tilemap", {Num(empty), Num(0), Num(0)}),
              "draw_tilemap() - tilemap element corrupted");
    EXPECT_EQ(Error("layer_tilemap_create", {Num(m_layer->m_id), Num(0), Num(0), Num(0), Num(-1), Num(2)}),
              "layer_tilemap_create() - invalid tilemap size");

    // The layer functions: the tilemap nearest the tail (new elements go to
    // the head, so the first made); a sprite is not a tilemap.
    const int32_t spr = int32_t(N("layer_sprite_create", {Num(m_layer->m_id), Num(0), Num(0), Num(1)}));
    RValue last = Call("layer_tilemap_get_id", {Num(m_layer->m_id)});
    EXPECT_EQ(int32_t(last.v64 & 0xFFFFFFFF), id);
    EXPECT_EQ(N("layer_tilemap_exists", {Num(m_layer->m_id), Num(spr)}), 0);
    EXPECT_EQ(N("layer_tilemap_exists", {Num(m_layer->m_id), Num(id)}), 1);
    EXPECT_EQ(N("layer_tilemap_destroy", {Num(spr)}), -1);
    EXPECT_EQ(Layer_FindElement(m_run, spr), nullptr);
    EXPECT_EQ(N("draw_tilemap", {Num(id), Num(0), Num(0)}), -1);
}
TEST_F(Tilemaps, TheTilesetBoundsTilesAndCells)
{
    // 16-pixel tiles, a map 4 cells wide at x 100 on a layer with x offset 4.
    const int32_t id = Map(4, 2, 100);
    m_layer->m_xoffset = 4;
    EXPECT_EQ(N("tilemap_get_tile_width", {Num(id)}), 16);
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {Num(id), Num(135.9), Num(5)}), 1);
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {Num(id), Num(103.9), Num(5)}), -1);
    EXPECT_EQ(N("tilemap_get_cell_y_at_pixel", {Num(id), Num(120), Num(20)}), 1);

    // The masked index must lie below the tile count.
    EXPECT_EQ(Printed("tilemap_set", {Num(id), Num(10), Num(0), Num(0)}),
              "tilemap_set() - tile index outside tile set size\n");
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(0), Num(0)}), 0);
    const double flagged = double(int32_t(0x30000009u));
    EXPECT_EQ(Call("tilemap_set", {Num(id), Num(flagged), Num(0), Num(0)}).val, 1.0);
    EXPECT_EQ(N("tilemap_get_at_pixel", {Num(id), Num(110), Num(3)}), double(0x30000009u));
    EXPECT_EQ(Printed("tilemap_set_at_pixel", {Num(id), Num(12), Num(120), Num(3)}),
              "tilemap_set_at_pixel() - tile index outside tile set count\n");
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Num(id), Num(7), Num(120), Num(3)}).val, 1.0);
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(1), Num(0)}), 7);
    Call("tilemap_set_mask", {Num(id), Num(0)}); // every index passes, stored unchanged
    EXPECT_EQ(Call("tilemap_set", {Num(id), Num(12), Num(3), Num(1)}).val, 1.0);
    EXPECT_EQ(N("tilemap_get", {Num(id), Num(3), Num(1)}), 12);

    // draw_tile compares only the index bits, and returns -1 when it draws.
    EXPECT_EQ(Printed("draw_tile", {Num(0), Num(10), Num(0), Num(0), Num(0)}),
              "draw_tile() - tile index outside tile set count\n");
    EXPECT_EQ(Printed("draw_tile", {Num(0), Num(double(int32_t(0x70000009u))), Num(0), Num(0), Num(0)}), "");
    EXPECT_EQ(N("draw_tile", {Num(0), Num(1), Num(0), Num(0), Num(0)}), -1);
}

TEST_F(Tilemaps, AnimatedTilesetsAdvanceTheFrame)
{
    const int32_t id = Map(1, 1);
    CBackground* tiles = Background_Get(0);
    ASSERT_NE(tiles, nullptr);
    LayerElement_Animate(Element(id), 60); // a still tileset
    EXPECT_EQ(N("tilemap_get_frame", {Num(id)}), 0);
    tiles->m_frameLength = 250000; // four frames a second
    tiles->m_framesPerTile = 2;
    for (int i = 0; i < 15; ++i)
        LayerElement_Animate(Element(id), 60);
    EXPECT_NEAR(N("tilemap_get_frame", {Num(id)}), 1.0, 1e-4);
    for (int i = 0; i < 15; ++i)
        LayerElement_Animate(Element(id), 60);
    EXPECT_NEAR(N("tilemap_get_frame", {Num(id)}), 0.0, 1e-4); // wrapped by the frames per tile
}

TEST_F(Tilemaps, BackgroundIndicesWrapBySpriteFrames)
{
    const int32_t bg = int32_t(N("layer_background_create", {Num(m_layer->m_id), Num(0)}));
    struct Case
    {
        double set, stored;
    };
    // A negative index too small to move off 4 in single precision still wraps inside the frames.
    for (const Case& c : {Case{7.5, 3.5}, Case{-1, 3}, Case{2, 2}, Case{-1e-8, 0}})
    {
        Call("layer_background_index", {Num(bg), Num(c.set)});
        EXPECT_EQ(N("layer_background_get_index", {Num(bg)}), c.stored) << c.set;
    }
    Call("layer_background_index", {Num(bg), Num(3)});
    Call("layer_background_change", {Num(bg), Num(55)}); // keeps the index
    EXPECT_EQ(N("layer_background_get_index", {Num(bg)}), 3);
    Call("layer_background_index", {Num(bg), Num(9)}); // no such sprite: as given
    EXPECT_EQ(N("layer_background_get_index", {Num(bg)}), 9);
}

// A sprite on a layer plays at the sprite's own speed, scaled by the
// element's speed factor, and wraps by the sprite's frames.
TEST_F(Tilemaps, LayerSpritesPlayAtTheSpritesSpeed)
{
    CSprite* four = Sprite_Get(0);
    ASSERT_NE(four, nullptr);
    const int32_t el = int32_t(N("layer_sprite_create", {Num(m_layer->m_id), Num(0), Num(0), Num(0)}));
    CLayerElement* e = Layer_FindElement(m_run, el);
    struct Case
    {
        float speed;
        int32_t type;
        double factor;
        double after; // the frame after one step at 60 steps a second
    };
    const Case cases[] = {
        {30, 0, 1, 0.5},   // 30 frames a second
        {30, 0, 2, 1.0},   // at twice the element's speed
        {1, 1, 1, 1.0},    // a frame a step
        {1, 1, -0.5, 3.5}, // backwards from 0 wraps into the last frame
        {300, 0, 1, 1.0},  // 5 frames a step: wraps past 4
    };
    for (const Case& c : cases)
    {
        four->m_playbackSpeed = c.speed;
        four->m_playbackSpeedType = c.type;
        Call("layer_sprite_index", {Num(el), Num(0)});
        Call("layer_sprite_speed", {Num(el), Num(c.factor)});
        LayerElement_Animate(e, 60);
        EXPECT_NEAR(N("layer_sprite_get_index", {Num(el)}), c.after, 1e-5) << c.speed << " x " << c.factor;
    }
}
} // namespace

namespace
{
// A room of the data file with a tilemap layer, as a game reaches it: by the
// layer's name, through the tilemap built-ins; the room's definition keeps
// the file's words while the live room is edited.
class FileTilemaps : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        DataFile::RoomDef r;
        r.name = "rGround";
        r.version = 2;
        DataFile::LayerDef l;
        l.name = "Ground";
        l.id = 900001;
        l.type = 4;
        l.x = 32;
        l.y = 16;
        l.tileset = 0;
        l.mapWidth = 4;
        l.mapHeight = 2;
        l.tileWords = {1, 2, 0, 3 | 0x10000000u, 0, 0, 5, 9};
        r.layers = {l};
        LoadRooms({r}, true);
        m_run = UseRoom();
        m_run->CopyFrom(Room_Get(0), false, true);
        Layer_SetupRoomRuntime(m_run);
    }
    CRoom* m_run = nullptr;
};

TEST_F(FileTilemaps, ARoomsTilemapIsFoundByItsLayerAndEditedInTheLiveRoomOnly)
{
    const double layer = N("layer_get_id", {Str("ground")});
    EXPECT_EQ(layer, 900001);
    RValue handle = Call("layer_tilemap_get_id", {Num(layer)});
    ASSERT_EQ(handle.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&handle), REFTYPE_BACKGROUND);
    EXPECT_EQ(N("tilemap_get_width", {handle}), 4);
    EXPECT_EQ(N("tilemap_get_tile_height", {handle}), 16);
    // Cells under room positions count the layer's offset.
    EXPECT_EQ(N("tilemap_get_at_pixel", {handle, Num(32 + 16 + 1), Num(16 + 1)}), 2);
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {handle, Num(32 + 63.9), Num(16)}), 3);
    EXPECT_EQ(N("tilemap_get_at_pixel", {handle, Num(31.9), Num(17)}), -1);
    const double mirrored = N("tilemap_get", {handle, Num(3), Num(0)});
    EXPECT_EQ(N("tile_get_index", {Num(mirrored)}), 3);
    EXPECT_EQ(N("tile_get_mirror", {Num(mirrored)}), 1);

    EXPECT_EQ(Call("tilemap_set_at_pixel", {handle, Num(7), Num(32 + 1), Num(16 + 17)}).val, 1.0);
    EXPECT_EQ(N("tilemap_get", {handle, Num(0), Num(1)}), 7);
    Call("tilemap_set_width", {handle, Num(2)});
    EXPECT_EQ(N("tilemap_get", {handle, Num(1), Num(0)}), 2);
    EXPECT_EQ(N("tilemap_get", {handle, Num(0), Num(1)}), 7);

    // The room's definition, reached through the target room, still holds
    // the file's map.
    Call("layer_set_target_room", {Num(0)});
    EXPECT_EQ(N("tilemap_get_width", {handle}), 4);
    EXPECT_EQ(N("tilemap_get", {handle, Num(0), Num(1)}), 0);
    EXPECT_EQ(N("tilemap_get", {handle, Num(3), Num(1)}), 9);
    Call("layer_reset_target_room", {});
    EXPECT_EQ(N("tilemap_get_width", {handle}), 2);
}
} // namespace

namespace
{
// Legacy tiles of a room's assets layer in the data file, as a game reaches
// them: by the layer's elements and the layer_tile built-ins.
class FileLegacyTiles : public Fixture
{
};

TEST_F(FileLegacyTiles, ARoomsTilesAnswerTheTileBuiltinsAndAreEditedInTheLiveRoomOnly)
{
    DataFile::RoomDef r;
    r.name = "rOld";
    r.version = 2;
    DataFile::LayerDef l;
    l.name = "Assets";
    l.id = 900001;
    l.type = 3;
    DataFile::RoomTileDef a;
    a.x = 10;
    a.y = 20;
    a.left = 16;
    a.top = 0;
    a.width = 8;
    a.height = 12;
    a.xscale = 2;
    a.yscale = -1;
    a.colour = 0x80FF8040u;
    DataFile::RoomTileDef b = a;
    b.x = 30;
    b.left = 32;
    b.colour = 0xFFFFFFFFu;
    l.tiles = {a, b};
    r.layers = {l};
    LoadRooms({r}, true);
    CRoom* run = UseRoom();
    run->CopyFrom(Room_Get(0), false, true);
    Layer_SetupRoomRuntime(run);

    const std::vector<double> ids = Numbers(Call("layer_get_all_elements", {Str("assets")}));
    ASSERT_EQ(ids.size(), 2u);
    struct Want
    {
        double x, left, blend, alpha;
    };
    // File order: a, then b.
    const Want want[] = {{10, 16, 0xFF8040, 128.0 / 255.0}, {30, 32, 0xFFFFFF, 1}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const RValue id = Num(ids[i]);
        EXPECT_EQ(N("layer_get_element_type", {id}), 7);
        EXPECT_EQ(N("layer_tile_exists", {Num(900001), id}), 1);
        EXPECT_EQ(N("layer_tile_get_sprite", {id}), 0);
        EXPECT_EQ(N("layer_tile_get_x", {id}), want[i].x);
        EXPECT_EQ(N("layer_tile_get_y", {id}), 20);
        EXPECT_EQ(Numbers(Call("layer_tile_get_region", {id})), (std::vector<double>{want[i].left, 0, 8, 12}));
        EXPECT_EQ(N("layer_tile_get_xscale", {id}), 2);
        EXPECT_EQ(N("layer_tile_get_yscale", {id}), -1);
        EXPECT_EQ(N("layer_tile_get_blend", {id}), want[i].blend);
        EXPECT_NEAR(N("layer_tile_get_alpha", {id}), want[i].alpha, 1e-6);
        EXPECT_EQ(N("layer_tile_get_visible", {id}), 1);
    }
    // Changes stay in the live room.
    Call("layer_tile_region", {Num(ids[0]), Num(0), Num(4), Num(2), Num(3)});
    Call("layer_tile_visible", {Num(ids[0]), Num(0)});
    Call("layer_set_target_room", {Num(0)});
    EXPECT_EQ(Numbers(Call("layer_tile_get_region", {Num(ids[0])})), (std::vector<double>{16, 0, 8, 12}));
    EXPECT_EQ(N("layer_tile_get_visible", {Num(ids[0])}), 1);
    Call("layer_reset_target_room", {});
    EXPECT_EQ(Numbers(Call("layer_tile_get_region", {Num(ids[0])})), (std::vector<double>{0, 4, 2, 3}));
}
} // namespace

namespace
{
// A data file with a tileset of odd tiles (5 x 3, separated by 1 and 2
// pixels, three to a row, three frames each, a frame a tenth of a second)
// and a still one of 16 x 16 tiles; a room's tile layer at (10, 6) holds
// flipped, mirrored and turned words and words past the tileset's range:
//   row 0: 1, 2 flipped, 3 mirrored, 4 turned
//   row 1: 12, 0x7FFFF, 6 with bit 31, bit 19 only (an empty index)
//   row 2: 5, 0, 0, 1 with all three flags
class OddTilesets : public Fixture
{
  protected:
    static constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<DataFile::ObjectDef>> o(1);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oThing";
        ASSERT_TRUE(Load(
            15,
            [&](DataFile::Writer& w)
            {
                std::vector<DataFile::Ref> entries;
                w.AddTexturePages({{0, 0, 21, 21, 0, 0, 21, 21, 21, 21, 0}}, &entries);
                DataFile::TilesetDef odd;
                odd.name = "tOdd";
                odd.entry = 0;
                odd.tileWidth = 5;
                odd.tileHeight = 3;
                odd.sepX = 1;
                odd.sepY = 2;
                odd.columns = 3;
                odd.framesPerTile = 3;
                odd.tileCount = 7;
                odd.frameLength = 100000;
                odd.frames = {0, 0, 0, 1, 2, 3, 2, 2, 2, 3, 0, 3, 4, 4, 4, 5, 6, 0, 6, 6, 6};
                DataFile::TilesetDef big;
                big.name = "tBig";
                big.entry = 0;
                big.tileWidth = big.tileHeight = 16;
                big.columns = 1;
                big.framesPerTile = 1;
                big.tileCount = 4;
                big.frames = {0, 1, 2, 3};
                w.AddTilesets({odd, big}, 2, entries);
                w.AddObjects(o, 15);
                DataFile::RoomDef r;
                r.name = "rOdd";
                r.version = 2;
                DataFile::LayerDef l;
                l.name = "Ground";
                l.id = 900001;
                l.type = 4;
                l.x = 10;
                l.y = 6;
                l.tileset = 0;
                l.mapWidth = 4;
                l.mapHeight = 3;
                l.tileWords = {1, 2 | kFlip, 3 | kMirror, 4 | kRotate, 12, 0x7FFFF, 6 | 0x80000000u, 0x80000,
                               5, 0, 0, 1 | kMirror | kFlip | kRotate};
                r.layers = {l};
                w.AddRooms({r});
            },
            {0}));
        m_run = UseRoom();
        m_run->CopyFrom(Room_Get(0), false, true);
        Layer_SetupRoomRuntime(m_run);
        m_map = Call("layer_tilemap_get_id", {Str("ground")});
        ASSERT_EQ(m_map.Kind(), VALUE_REF);
    }
    std::vector<double> Row(int32_t y)
    {
        std::vector<double> out;
        for (int32_t x = 0; x < int32_t(N("tilemap_get_width", {m_map})); ++x)
            out.push_back(N("tilemap_get", {m_map, Num(x), Num(y)}));
        return out;
    }
    CLayerTilemapElement* Element()
    {
        return static_cast<CLayerTilemapElement*>(Layer_FindElement(m_run, int32_t(m_map.v64 & 0xFFFFFFFF)));
    }
    CRoom* m_run = nullptr;
    RValue m_map;
};

TEST_F(OddTilesets, TheFilesWordsComeBackWholeAndTakeApart)
{
    EXPECT_EQ(Row(0), (std::vector<double>{1, double(2 | kFlip), double(3 | kMirror), double(4 | kRotate)}));
    EXPECT_EQ(Row(1), (std::vector<double>{12, 0x7FFFF, double(6 | 0x80000000u), 0x80000}));
    EXPECT_EQ(Row(2), (std::vector<double>{5, 0, 0, double(1 | kMirror | kFlip | kRotate)}));
    struct Case
    {
        const char* fn;
        int32_t x, y;
        double want;
    };
    const Case cases[] = {
        {"tile_get_flip", 1, 0, 1},   {"tile_get_mirror", 1, 0, 0}, {"tile_get_mirror", 2, 0, 1},
        {"tile_get_rotate", 3, 0, 1}, {"tile_get_index", 2, 1, 6},  {"tile_get_index", 3, 1, 0},
        {"tile_get_empty", 3, 1, 1},  {"tile_get_empty", 1, 1, 0},  {"tile_get_index", 1, 1, 0x7FFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(N(c.fn, {Num(N("tilemap_get", {m_map, Num(c.x), Num(c.y)}))}), c.want)
            << c.fn << " " << c.x << "," << c.y;
    // The setters on a word with bit 31 give it back as a negative number.
    const double high = N("tilemap_get", {m_map, Num(2), Num(1)});
    EXPECT_EQ(N("tile_set_flip", {Num(high), Num(1)}), double(int32_t(6 | 0x80000000u | kFlip)));
    EXPECT_EQ(N("tile_set_index", {Num(high), Num(2)}), double(int32_t(2 | 0x80000000u)));
}

TEST_F(OddTilesets, CellsUnderPointsOfOddTiles)
{
    EXPECT_EQ(N("tilemap_get_tile_width", {m_map}), 5);
    EXPECT_EQ(N("tilemap_get_tile_height", {m_map}), 3);
    struct Case
    {
        double x, y, word, col, row;
    };
    // The map covers x 10 to 30 and y 6 to 15.
    const Case cases[] = {
        {10, 6, 1, 0, 0},
        {14.99, 8.99, 1, 0, 0},
        {15, 9, 0x7FFFF, 1, 1},
        {29.99, 14.99, double(1 | kMirror | kFlip | kRotate), 3, 2},
        {20, 12, 0, 2, 2},
        {30, 6, -1, -1, -1},
        {9.99, 6, -1, -1, -1},
        {10, 15, -1, -1, -1},
        {-1e30, 6, -1, -1, -1},
        {1e30, 6, -1, -1, -1},
        {std::nan(""), 6, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(N("tilemap_get_at_pixel", {m_map, Num(c.x), Num(c.y)}), c.word);
        EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {m_map, Num(c.x), Num(c.y)}), c.col);
        EXPECT_EQ(N("tilemap_get_cell_y_at_pixel", {m_map, Num(c.x), Num(c.y)}), c.row);
    }
    // Scrolling the layer moves the map's cells with it.
    Call("layer_x", {Str("Ground"), Num(0)});
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {m_map, Num(4.99), Num(6)}), 0);
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {m_map, Num(5), Num(6)}), 1);
    EXPECT_EQ(Call("tilemap_set_at_pixel", {m_map, Num(6), Num(0), Num(14)}).val, 1.0);
    EXPECT_EQ(N("tilemap_get", {m_map, Num(0), Num(2)}), 6);
    EXPECT_EQ(Printed("tilemap_set_at_pixel", {m_map, Num(7), Num(0), Num(14)}),
              "tilemap_set_at_pixel() - tile index outside tile set count\n");
    EXPECT_EQ(Call("tilemap_set_at_pixel", {m_map, Num(1), Num(-0.01), Num(14)}).val, 0.0);
}

TEST_F(OddTilesets, ResizingSwappingAndAnimating)
{
    // The range check is the tileset's: 7 tiles, then 4.
    EXPECT_EQ(Printed("tilemap_set", {m_map, Num(7), Num(0), Num(0)}),
              "tilemap_set() - tile index outside tile set size\n");
    EXPECT_EQ(Call("tilemap_set", {m_map, Num(double(int32_t(6 | kRotate))), Num(0), Num(0)}).val, 1.0);
    // Shrink to 2 x 2, grow to 3 x 4: the overlap keeps its words.
    Call("tilemap_set_width", {m_map, Num(2)});
    Call("tilemap_set_height", {m_map, Num(2)});
    EXPECT_EQ(Row(0), (std::vector<double>{double(6 | kRotate), double(2 | kFlip)}));
    EXPECT_EQ(Row(1), (std::vector<double>{12, 0x7FFFF}));
    Call("tilemap_set_width", {m_map, Num(3)});
    Call("tilemap_set_height", {m_map, Num(4)});
    EXPECT_EQ(Row(1), (std::vector<double>{12, 0x7FFFF, 0}));
    EXPECT_EQ(Row(3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(N("tilemap_get", {m_map, Num(3), Num(0)}), -1);
    // Negative sizes make the map one cell each way.
    Call("tilemap_set_height", {m_map, Num(-5)});
    EXPECT_EQ(N("tilemap_get_height", {m_map}), 1);
    EXPECT_EQ(Row(0), (std::vector<double>{double(6 | kRotate), double(2 | kFlip), 0}));

    // A tenth of a second a frame: six steps at 60 make one frame.
    for (int i = 0; i < 6; ++i)
        LayerElement_Animate(Element(), 60);
    EXPECT_NEAR(N("tilemap_get_frame", {m_map}), 1.0, 1e-4);
    for (int i = 0; i < 9; ++i)
        LayerElement_Animate(Element(), 60);
    EXPECT_NEAR(N("tilemap_get_frame", {m_map}), 2.5, 1e-4);
    // The still tileset of 16 x 16 tiles: its sizes, its range, its one frame.
    Call("tilemap_tileset", {m_map, Num(1)});
    EXPECT_EQ(N("tilemap_get_tile_width", {m_map}), 16);
    EXPECT_LT(N("tilemap_get_frame", {m_map}), 1.0);
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {m_map, Num(10 + 47.9), Num(6)}), 2);
    EXPECT_EQ(Printed("tilemap_set", {m_map, Num(4), Num(0), Num(0)}),
              "tilemap_set() - tile index outside tile set size\n");
    LayerElement_Animate(Element(), 60);
    EXPECT_LT(N("tilemap_get_frame", {m_map}), 1.0);
    // A tileset that is not there: the tile sizes are an error, storing is unchecked.
    Call("tilemap_tileset", {m_map, Num(9)});
    EXPECT_EQ(Error("tilemap_get_tile_width", {m_map}),
              "tilemap_get_tile_width() - could not find tileset for this map");
    EXPECT_EQ(Call("tilemap_set", {m_map, Num(100), Num(0), Num(0)}).val, 1.0);
    EXPECT_EQ(Error("tilemap_get_at_pixel", {m_map, Num(10), Num(6)}),
              "tilemap_get_at_pixel() - could not find tileset for this map");
}

TEST_F(OddTilesets, TheTilesetsInfo)
{
    RValue info = Call("tileset_get_info", {Num(0)});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    RValue* frames = info.pObj->FindMember("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->Kind(), VALUE_OBJECT);
    RValue* one = frames->pObj->FindMember("1");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Numbers(*one), (std::vector<double>{1, 2, 3}));
    RValue* five = frames->pObj->FindMember("5");
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(Numbers(*five), (std::vector<double>{5, 6}));
    EXPECT_EQ(frames->pObj->FindMember("3"), nullptr); // 3 up to its first 0: not animated
    EXPECT_EQ(frames->pObj->FindMember("2"), nullptr);
    EXPECT_EQ(RValue_AsReal(info.pObj->FindMember("tile_horizontal_separator")), 1);
    EXPECT_EQ(RValue_AsReal(info.pObj->FindMember("tile_vertical_separator")), 2);
    EXPECT_EQ(RValue_AsReal(info.pObj->FindMember("frame_length_ms")), 100);
    EXPECT_EQ(Call("tileset_get_name", {Num(1)}).Kind(), VALUE_STRING);
}
} // namespace
