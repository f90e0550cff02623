// Tile layers of a data file in a running game: the maps a game edits and
// resizes, what they hold when their room is entered again (persistent or
// not), tiles made by scripts, and the tile animation of the room update.
#include "LayerTestSupport.h"

#include "DataFile/Writer.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/GameSave.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Conversions.h"
#include "Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"
#include "Support/Harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using LayerTest::Num;
using LayerTest::Numbers;
using LayerTest::Str;
using DataFile::LayerDef;
using DataFile::RoomDef;

namespace
{
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

double Real(const char* name, std::vector<RValue> args)
{
    RValue r = CallBuiltin(name, std::move(args));
    return RValue_AsReal(&r);
}

// The file's words of every room's "Ground" layer (3 x 2 cells at 8, 4).
const std::vector<uint32_t> kWords = {1, 2 | kFlip, 3, 4 | kMirror, 0, 5 | kRotate};

LayerDef Ground()
{
    LayerDef l;
    l.name = "Ground";
    l.id = 920001;
    l.type = 4;
    l.depth = 100;
    l.x = 8;
    l.y = 4;
    l.tileset = 0;
    l.mapWidth = 3;
    l.mapHeight = 2;
    l.tileWords = kWords;
    return l;
}

RoomDef Room(const char* name, bool persistent)
{
    RoomDef r;
    r.name = name;
    r.version = 2;
    r.persistent = persistent;
    r.layers = {Ground()};
    return r;
}

// A tileset of 6 tiles 8 x 6 with borders of 2 and 1, three to a row of the
// picture, two frames a tile at a quarter second a frame (15 steps at 60);
// tile 2 alternates with tile 4, the others show themselves.
std::vector<uint8_t> MakeGame()
{
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "Tiles";
    h.lastInstanceId = 100100;
    h.roomOrder = {0, 1, 2};
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    std::vector<DataFile::Ref> entries;
    w.AddTexturePages({{0, 0, 36, 16, 0, 0, 36, 16, 36, 16, 0}}, &entries);
    DataFile::TilesetDef t;
    t.name = "tGround";
    t.entry = 0;
    t.tileWidth = 8;
    t.tileHeight = 6;
    t.sepX = 2;
    t.sepY = 1;
    t.columns = 3;
    t.framesPerTile = 2;
    t.tileCount = 6;
    t.frameLength = 250000;
    t.frames = {0, 0, 1, 1, 2, 4, 3, 3, 4, 4, 5, 5};
    w.AddTilesets({t}, 2, entries);
    w.AddObjects({}, 15);
    w.AddRooms({Room("rPlain", false), Room("rKept", true), Room("rOther", false)});
    return w.Build();
}

void NoCode(CodeLinkRecord*) {}

class TilemapGame : public testing::Test
{
  protected:
    void SetUp() override
    {
        game = std::make_unique<Harness::HeadlessGame>(MakeGame(), &NoCode);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    }
    void TearDown() override { game.reset(); }
    void Goto(int32_t room)
    {
        Command_RoomGoto(room);
        game->RunFrames(1);
        ASSERT_EQ(g_CurrentRoomIndex, room);
    }
    static RValue Map() { return CallBuiltin("layer_tilemap_get_id", {Str("ground")}); }
    // Every cell's word, row by row.
    static std::vector<double> Words(const RValue& map)
    {
        std::vector<double> out;
        const int32_t w = int32_t(Real("tilemap_get_width", {map})), h = int32_t(Real("tilemap_get_height", {map}));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                out.push_back(Real("tilemap_get", {map, Num(x), Num(y)}));
        return out;
    }
    static std::vector<double> FileWords() { return {kWords.begin(), kWords.end()}; }
    // The edits a game makes: a mirrored tile, a cell set by its place in the
    // room, and one more column.
    static void Edit(const RValue& map)
    {
        ASSERT_EQ(CallBuiltin("tilemap_set", {map, Num(double(int32_t(5 | kMirror))), Num(0), Num(0)}).val, 1.0);
        ASSERT_EQ(CallBuiltin("tilemap_set_at_pixel", {map, Num(3), Num(8 + 2 * 8 + 7.9), Num(4 + 6)}).val, 1.0);
        CallBuiltin("tilemap_set_width", {map, Num(4)});
    }
    static std::vector<double> EditedWords()
    {
        return {double(5 | kMirror), double(2 | kFlip), 3, 0, double(4 | kMirror), 0, 3, 0};
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
};

// A room that is not persistent is built from the file each time it is
// entered: edits, a new size and a script's tilemap are gone. A persistent
// room keeps all of them, and its mask, tileset and position.
TEST_F(TilemapGame, EditedMapsAreKeptOnlyByAPersistentRoom)
{
    struct Case
    {
        int32_t room;
        bool kept;
    };
    for (const Case c : {Case{0, false}, Case{1, true}})
    {
        SCOPED_TRACE(c.room);
        if (c.room != 0) Goto(c.room);
        RValue map = Map();
        ASSERT_EQ(map.Kind(), VALUE_REF);
        EXPECT_EQ(Words(map), FileWords());
        Edit(map);
        ASSERT_EQ(Words(map), EditedWords());
        CallBuiltin("tilemap_set_mask", {map, Num(0xFF)});
        CallBuiltin("tilemap_x", {map, Num(-3.5)});
        const RValue made =
            CallBuiltin("layer_tilemap_create", {Str("Ground"), Num(40), Num(0), Num(0), Num(2), Num(1)});
        ASSERT_EQ(CallBuiltin("tilemap_set", {made, Num(2), Num(1), Num(0)}).val, 1.0);
        const double madeId = double(int32_t(made.v64 & 0xFFFFFFFF));
        // A new element goes to the head of the layer's list: the file's map
        // is still the last.
        EXPECT_NE(double(int32_t(Map().v64 & 0xFFFFFFFF)), madeId);
        EXPECT_EQ(Words(Map()), EditedWords());

        Goto(2);
        EXPECT_EQ(Words(Map()), FileWords()); // another room of the same file is untouched
        Goto(c.room);
        const std::vector<double> all = Numbers(CallBuiltin("layer_get_all_elements", {Str("Ground")}));
        if (c.kept)
        {
            ASSERT_EQ(all.size(), 2u);
            EXPECT_EQ(Real("layer_tilemap_exists", {Str("Ground"), Num(madeId)}), 1);
            EXPECT_EQ(Real("tilemap_get", {Num(madeId), Num(1), Num(0)}), 2);
            EXPECT_EQ(Real("tilemap_get_x", {Num(madeId)}), 40);
            RValue file = Num(all[0] == madeId ? all[1] : all[0]);
            EXPECT_EQ(Words(file), EditedWords());
            EXPECT_EQ(Real("tilemap_get_mask", {file}), 0xFF);
            EXPECT_EQ(Real("tilemap_get_x", {file}), -3.5);
        }
        else
        {
            ASSERT_EQ(all.size(), 1u);
            RValue file = Num(all[0]);
            EXPECT_EQ(Words(file), FileWords());
            EXPECT_EQ(Real("tilemap_get_mask", {file}), 2147483647);
            EXPECT_EQ(Real("tilemap_get_x", {file}), 0);
            EXPECT_EQ(Real("tilemap_get_width", {file}), 3);
        }
    }
    // The file's words survive every edit of the rooms built from them.
    Goto(0);
    EXPECT_EQ(Words(Map()), FileWords());
}

// Edits through the target room from another room: a persistent room that
// was visited is edited live and keeps the edits when entered; a room that is
// not persistent is edited in its definition and built from it when entered.
TEST_F(TilemapGame, EditsThroughTheTargetRoomShowWhenTheRoomIsEntered)
{
    Goto(1);
    Goto(2);
    for (int32_t room : {1, 0})
    {
        SCOPED_TRACE(room);
        CallBuiltin("layer_set_target_room", {Num(room)});
        RValue map = Map();
        ASSERT_NE(int32_t(map.v64 & 0xFFFFFFFF), -1);
        EXPECT_EQ(Words(map), FileWords());
        Edit(map);
        const RValue made =
            CallBuiltin("layer_tilemap_create", {Str("ground"), Num(0), Num(30), Num(0), Num(1), Num(2)});
        ASSERT_NE(int32_t(made.v64 & 0xFFFFFFFF), -1);
        CallBuiltin("tilemap_set", {made, Num(double(int32_t(4 | kFlip))), Num(0), Num(1)});
        CallBuiltin("layer_reset_target_room", {});
        // The current room's map of the same name is another.
        EXPECT_EQ(Words(Map()), FileWords());

        Goto(room);
        const std::vector<double> all = Numbers(CallBuiltin("layer_get_all_elements", {Str("Ground")}));
        ASSERT_EQ(all.size(), 2u);
        // Told apart by their widths: the file's is 4 now, the script's 1.
        const bool scriptFirst = Real("tilemap_get_width", {Num(all[0])}) == 1;
        RValue file = Num(scriptFirst ? all[1] : all[0]), script = Num(scriptFirst ? all[0] : all[1]);
        EXPECT_EQ(Words(file), EditedWords());
        EXPECT_EQ(Words(script), (std::vector<double>{0, double(4 | kFlip)}));
        EXPECT_EQ(Real("tilemap_get_y", {script}), 30);
        // A live room keeps the script's map at the head of the layer; a build
        // from the definition reverses its list, so there it is the last.
        EXPECT_EQ(Words(Map()), room == 1 ? EditedWords() : Words(script));
        Goto(2);
    }
}

// A saved game holds the edited maps of the room it was saved in and of a
// persistent room left earlier; a load brings both back as they were then.
TEST_F(TilemapGame, ASavedGameKeepsTheEditsOfItsPersistentRooms)
{
    Goto(1);
    Edit(Map());
    Goto(0);
    ASSERT_EQ(CallBuiltin("tilemap_set", {Map(), Num(double(int32_t(2 | kRotate))), Num(2), Num(1)}).val, 1.0);
    const int32_t saved = Buffer_Create(64, BUFFER_GROW, 1);
    ASSERT_TRUE(GameSave_SaveBuffer(saved));

    // Changes after the save: both rooms edited again.
    CallBuiltin("tilemap_clear", {Map(), Num(1)});
    Goto(1);
    CallBuiltin("tilemap_clear", {Map(), Num(2)});
    CallBuiltin("tilemap_set_height", {Map(), Num(5)});
    Goto(0);

    CallBuiltin("game_load_buffer", {Num(saved)});
    game->RunFrames(1);
    ASSERT_EQ(g_CurrentRoomIndex, 0);
    std::vector<double> here = FileWords();
    here[5] = double(2 | kRotate);
    EXPECT_EQ(Words(Map()), here);
    Goto(1);
    EXPECT_EQ(Words(Map()), EditedWords());
    Buffer_Free(saved);
}

// The room update steps each map's frame by the tileset's frame length at the
// room's speed and wraps it by the frames per tile; a persistent room's map
// goes on from where it stopped.
TEST_F(TilemapGame, TileFramesFollowTheTilesetsFrameLength)
{
    RValue map = Map();
    const double start = Real("tilemap_get_frame", {map});
    game->RunFrames(15); // a quarter of a second
    EXPECT_NEAR(Real("tilemap_get_frame", {map}) - start, 1.0, 1e-3);
    game->RunFrames(15);
    EXPECT_NEAR(Real("tilemap_get_frame", {map}), start, 1e-3); // wrapped by two frames a tile

    Goto(1);
    game->RunFrames(7);
    const double left = Real("tilemap_get_frame", {Map()});
    Goto(2);
    game->RunFrames(5);
    Goto(1);
    // The frame that left the room stepped it once; nothing moved it while
    // the game was in another room.
    EXPECT_NEAR(Real("tilemap_get_frame", {Map()}), left + 1.0 / 15.0, 1e-3);

    // At 30 steps a second each step goes twice as far.
    CallBuiltin("game_set_speed", {Num(30), Num(0)});
    const double slow = Real("tilemap_get_frame", {Map()});
    game->RunFrames(3);
    EXPECT_NEAR(Real("tilemap_get_frame", {Map()}), slow + 3 * 4.0 / 30.0, 1e-3);
    CallBuiltin("game_set_speed", {Num(60), Num(0)});
}
} // namespace
