// Tilemaps of a data file's rooms as a game meets them from room to room:
// through the target room before a room is visited, at the room build, and
// by the layer tilemap functions and draw_tilemap.
#include "LayerTestSupport.h"

#include "Files/Background/Background.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Variable/Conversions.h"

using namespace LayerTest;

namespace
{
// Two rooms alike: a tile layer "Ground" (3 x 2 cells, words 1 to 6) at
// depth 0, a tile layer "Nothing" whose tileset index is -1 at depth 10 and
// an assets layer "Things" at depth 20 with two legacy tiles (at x 10 and 30)
// and two sprites (at x 50 and 70), in that order.
class RoomTilemaps : public Fixture
{
  protected:
    static DataFile::RoomDef Room(const char* name)
    {
        DataFile::RoomDef r;
        r.name = name;
        r.version = 2;
        DataFile::LayerDef ground;
        ground.name = "Ground";
        ground.id = 910001;
        ground.type = 4;
        ground.tileset = 0;
        ground.mapWidth = 3;
        ground.mapHeight = 2;
        ground.tileWords = {1, 2, 3, 4, 5, 6};
        DataFile::LayerDef nothing;
        nothing.name = "Nothing";
        nothing.id = 910002;
        nothing.type = 4;
        nothing.depth = 10;
        nothing.tileset = -1;
        nothing.mapWidth = 1;
        nothing.mapHeight = 1;
        nothing.tileWords = {1};
        DataFile::LayerDef things;
        things.name = "Things";
        things.id = 910003;
        things.type = 3;
        things.depth = 20;
        things.sprites = {DataFile::LayerSpriteDef{}, DataFile::LayerSpriteDef{}};
        things.sprites[0].x = 50;
        things.sprites[1].x = 70;
        things.tiles = {DataFile::RoomTileDef{}, DataFile::RoomTileDef{}};
        things.tiles[0].x = 10;
        things.tiles[1].x = 30;
        r.layers = {ground, nothing, things};
        return r;
    }
    void SetUp() override
    {
        Fixture::SetUp();
        LoadRooms({Room("rOne"), Room("rTwo")}, true);
        m_run = UseRoom();
        m_run->CopyFrom(Room_Get(0), false, true);
        Layer_SetupRoomRuntime(m_run);
    }
    static int32_t Index(const RValue& ref) { return int32_t(ref.v64 & 0xFFFFFFFF); }
    // The x of each element of "Things", head to tail.
    std::vector<double> ThingsInOrder()
    {
        std::vector<double> xs;
        for (double id : Numbers(Call("layer_get_all_elements", {Str("Things")})))
            xs.push_back(N("layer_get_element_type", {Num(id)}) == 7 ? N("layer_tile_get_x", {Num(id)})
                                                                     : N("layer_sprite_get_x", {Num(id)}));
        return xs;
    }
    CRoom* m_run = nullptr;
};

TEST_F(RoomTilemaps, AnUnvisitedRoomIsEditedInItsDefinitionAndBuiltFromIt)
{
    Call("layer_set_target_room", {Num(1)});
    const RValue map = Call("layer_tilemap_get_id", {Str("ground")});
    ASSERT_EQ(map.Kind(), VALUE_REF);
    ASSERT_NE(Index(map), -1);
    EXPECT_EQ(Call("tilemap_set", {map, Num(9), Num(2), Num(1)}).val, 1.0);
    Call("tilemap_set_mask", {map, Num(0)});
    EXPECT_EQ(Printed("draw_tilemap", {map, Num(0), Num(0)}), "");
    const RValue made = Call("layer_tilemap_create", {Str("Things"), Num(4), Num(8), Num(0), Num(2), Num(2)});
    ASSERT_NE(Index(made), -1);
    Call("tilemap_set", {made, Num(7), Num(1), Num(1)});
    Call("layer_reset_target_room", {});
    // Not in the current room.
    EXPECT_EQ(Printed("tilemap_get", {made, Num(1), Num(1)}),
              "tilemap_get() - couldn't find specified tilemap\n");

    // The room's build: the words come from the definition, the mask starts afresh.
    CRoom two;
    two.CopyFrom(Room_Get(1), false, true);
    Room_SetCurrent(&two);
    Layer_SetupRoomRuntime(&two);
    EXPECT_EQ(N("tilemap_get", {map, Num(2), Num(1)}), 9);
    EXPECT_EQ(N("tilemap_get", {map, Num(0), Num(0)}), 1);
    EXPECT_EQ(N("tilemap_get_mask", {map}), 2147483647);
    EXPECT_EQ(N("tilemap_get", {made, Num(1), Num(1)}), 7);
    EXPECT_EQ(N("tilemap_get_x", {made}), 4);
    EXPECT_EQ(N("layer_tilemap_exists", {Str("things"), made}), 1);
    Room_SetCurrent(m_run);
    // The first room was not touched.
    const RValue first = Call("layer_tilemap_get_id", {Str("ground")});
    EXPECT_EQ(N("tilemap_get", {first, Num(2), Num(1)}), 6);
    EXPECT_EQ(N("tilemap_get_mask", {first}), 2147483647);
}

TEST_F(RoomTilemaps, LayersWithoutATilemapAndElementsOfOtherKinds)
{
    EXPECT_EQ(Printed("layer_tilemap_get_id", {Str("Nothing")}), "");
    const RValue none = Call("layer_tilemap_get_id", {Str("Nothing")});
    EXPECT_EQ(none.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&none), REFTYPE_BACKGROUND);
    EXPECT_EQ(Index(none), -1);
    EXPECT_TRUE(Numbers(Call("layer_get_all_elements", {Str("Nothing")})).empty());

    const std::vector<double> things = Numbers(Call("layer_get_all_elements", {Str("Things")}));
    ASSERT_EQ(things.size(), 4u);
    const RValue sprite = Num(things[2]);
    EXPECT_EQ(Printed("draw_tilemap", {sprite, Num(0), Num(0)}),
              "draw_tilemap() - couldn't find specified tilemap\n");
    EXPECT_EQ(N("layer_tilemap_exists", {Str("Things"), sprite}), 0);

    // Two tilemaps on a layer: the one nearer the tail.
    const RValue a = Call("layer_tilemap_create", {Str("Things"), Num(0), Num(0), Num(0), Num(1), Num(1)});
    const RValue b = Call("layer_tilemap_create", {Str("Things"), Num(0), Num(0), Num(0), Num(1), Num(1)});
    EXPECT_EQ(Index(Call("layer_tilemap_get_id", {Str("Things")})), Index(a));
    EXPECT_EQ(N("layer_tilemap_destroy", {a}), -1);
    EXPECT_EQ(Index(Call("layer_tilemap_get_id", {Str("Things")})), Index(b));
    // Destroying the last element of a layer made for instance depth takes
    // the layer too; a layer of the room stays when emptied.
    for (const char* fn : {"layer_tilemap_destroy", "layer_tile_destroy"})
    {
        SCOPED_TRACE(fn);
        const double depthLayer = Layer_Create(m_run, 55)->m_id;
        const RValue last =
            Call("layer_tilemap_create", {Num(depthLayer), Num(0), Num(0), Num(0), Num(1), Num(1)});
        Call(fn, {last});
        EXPECT_EQ(N("layer_exists", {Num(depthLayer)}), 0);
    }
    Call("layer_tilemap_destroy", {b});
    for (double id : things)
        Call("layer_tilemap_destroy", {Num(id)});
    EXPECT_TRUE(Numbers(Call("layer_get_all_elements", {Str("Things")})).empty());
    EXPECT_EQ(N("layer_exists", {Str("Things")}), 1);
    EXPECT_EQ(Error("layer_tilemap_create", {Str("None"), Num(0), Num(0), Num(0), Num(1), Num(1)}),
              "layer_tilemap_create() - could not find specified layer in current room\n");
}

// The room saved and read back as a loaded game reads it, made the current room.
class SavedRoomTilemaps : public RoomTilemaps
{
  protected:
    void Reload()
    {
        Buffer_Standard b(256, BUFFER_GROW, 1);
        m_run->Serialise(&b);
        b.Seek(0, 0);
        Room_SetCurrent(&m_loaded);
        ASSERT_TRUE(m_loaded.Deserialise(&b, true));
    }
    void TearDown() override
    {
        Room_SetCurrent(m_run);
        RoomTilemaps::TearDown();
    }
    CRoom m_loaded;
};

// A saved room brings its tilemaps back as they were edited: words, mask,
// position and size.
TEST_F(SavedRoomTilemaps, EditedTilemapsComeBackAsTheyWere)
{
    const RValue map = Call("layer_tilemap_get_id", {Str("Ground")});
    Call("tilemap_set", {map, Num(double(int32_t(0x30000008u))), Num(1), Num(1)});
    Call("tilemap_set_mask", {map, Num(double(0x0FFFFFFFu))});
    Call("tilemap_x", {map, Num(-12.5)});
    Call("tilemap_set_width", {map, Num(4)});
    Reload();
    const RValue back = Call("layer_tilemap_get_id", {Str("Ground")});
    ASSERT_NE(Index(back), -1);
    EXPECT_EQ(N("tilemap_get_width", {back}), 4);
    EXPECT_EQ(N("tilemap_get_height", {back}), 2);
    EXPECT_EQ(N("tilemap_get_x", {back}), -12.5);
    EXPECT_EQ(N("tilemap_get_mask", {back}), double(0x0FFFFFFFu));
    std::vector<double> words;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            words.push_back(N("tilemap_get", {back, Num(x), Num(y)}));
    EXPECT_EQ(words, (std::vector<double>{1, 2, 3, 0, 4, double(0x30000008u), 6, 0}));
    EXPECT_EQ(N("tilemap_get_tile_width", {back}), 16);
    EXPECT_EQ(N("tilemap_get_at_pixel", {back, Num(-12.5 + 16), Num(16)}), double(0x30000008u));
}

// The elements of a layer come back in their order: the tilemap a layer
// gives is the same one, and the tiles and sprites are drawn as before.
TEST_F(SavedRoomTilemaps, EachLayersElementsComeBackInTheirOrder)
{
    // Two tilemaps of a layer: the one made first lies nearer the tail.
    const RValue first =
        Call("layer_tilemap_create", {Str("Nothing"), Num(0), Num(0), Num(0), Num(1), Num(1)});
    Call("layer_tilemap_create", {Str("Nothing"), Num(0), Num(0), Num(0), Num(2), Num(2)});
    ASSERT_EQ(Index(Call("layer_tilemap_get_id", {Str("Nothing")})), Index(first));
    ASSERT_EQ(ThingsInOrder(), (std::vector<double>{10, 30, 50, 70}));
    Reload();
    EXPECT_EQ(N("tilemap_get_width", {Call("layer_tilemap_get_id", {Str("Nothing")})}), 1);
    EXPECT_EQ(ThingsInOrder(), (std::vector<double>{10, 30, 50, 70}));
}

// A tilemap made with no cells (one side 0) comes back with its size, and
// grows from it as before the save.
TEST_F(SavedRoomTilemaps, ATilemapWithNoCellsKeepsItsSize)
{
    struct Case
    {
        double width, height;
    };
    const Case cases[] = {{10, 0}, {0, 4}, {0, 0}};
    for (const Case& c : cases)
        Call("layer_tilemap_create", {Str("Nothing"), Num(0), Num(0), Num(0), Num(c.width), Num(c.height)});
    Reload();
    // Made at the head of the layer, one after another: the last made first.
    std::vector<double> ids = Numbers(Call("layer_get_all_elements", {Str("Nothing")}));
    ASSERT_EQ(ids.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Case& c = cases[2 - i];
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(N("tilemap_get_width", {Num(ids[i])}), c.width);
        EXPECT_EQ(N("tilemap_get_height", {Num(ids[i])}), c.height);
    }
    Call("tilemap_set_height", {Num(ids[2]), Num(2)});
    EXPECT_EQ(N("tilemap_get_width", {Num(ids[2])}), 10);
    EXPECT_EQ(N("tilemap_get", {Num(ids[2]), Num(9), Num(1)}), 0);
}
} // namespace
