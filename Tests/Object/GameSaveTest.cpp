// Whole-game save and load: a running game saved and loaded back continues
// exactly as it did, damaged saves are refused with the game untouched, the
// load queue's rules, and the room record.
#include "../Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"
#include "Support/Harness.h"
#include "Support/TestGame.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/GameSave.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Orvane.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
double Var(KXObjectBase* object, int32_t slot)
{
    RValue* v = object ? object->FindProperty(slot) : nullptr;
    return v && v->Kind() == VALUE_REAL ? v->val : -1.0;
}

// Everything of the running game that a load must bring back, as text.
std::string Fingerprint()
{
    std::ostringstream o;
    const RunnerGlobals& g = g_RunGlobals;
    o << "room " << Room_GetCurrentIndex() << " pending " << PendingRoom << " score " << g.score << " lives "
      << g.lives << " health " << g.health << " steps " << g.drawStep << " last id " << Room_GetLastInstanceId()
      << " ended " << Var(g_pGlobal, TestGame::GAME_ENDED) << " map " << Instance_MapCount() << '\n';
    const std::vector<CRoom*>& rooms = Room_RunRooms();
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        if (!rooms[i]) continue;
        o << "slot " << i << (rooms[i] == Room_GetCurrent() ? " current" : "") << '\n';
        for (const RoomInstanceList* list : {&rooms[i]->m_active, &rooms[i]->m_deactivated})
            for (CInstance* in = list->head; in; in = in->m_pNext)
            {
                o << ' ' << in->m_id << " obj " << in->m_objectIndex << " at " << in->m_x << ',' << in->m_y
                  << " prev " << in->m_xprevious << " h " << in->m_hspeed << " alarm " << in->GetAlarm(0)
                  << " flags " << (in->m_instanceFlags & (INST_VISIBLE | INST_SOLID | INST_PERSISTENT))
                  << " found " << (Instance_FindById(in->m_id) == in);
                for (int32_t slot : {TestGame::STEPS, TestGame::ROOM_ENDS, TestGame::ALARMS, TestGame::WRAPS})
                    o << ' ' << Var(in, slot);
                o << '\n';
            }
    }
    return o.str();
}

// One game for the suite (the harness runs one game per process well); every
// test starts from the state saved right after the game started.
class GameSave : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (GC_GetStressMode()) return;
        s_game = new Harness::HeadlessGame(TestGame::Build(), &TestGame::Link);
        s_started = s_game->Start();
        if (!s_started) return;
        s_start = Buffer_Create(64, BUFFER_GROW, 1);
        GameSave_SaveBuffer(s_start);
    }
    static void TearDownTestSuite()
    {
        delete s_game;
        s_game = nullptr;
    }
    void SetUp() override
    {
        // A whole running game under a collection at every allocation takes
        // minutes; the instance records are covered under stress on their own.
        if (GC_GetStressMode()) GTEST_SKIP() << "whole-game runs are not repeated under collector stress";
        ASSERT_TRUE(s_started);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(s_start));
        ASSERT_TRUE(GameSave_ApplyQueuedLoad());
        consoles.debug.Clear();
    }
    void TearDown() override { GameSave_ClearQueue(); }
    // The game's state written into a new buffer.
    int32_t Save()
    {
        const int32_t index = Buffer_Create(64, BUFFER_GROW, 1);
        EXPECT_TRUE(GameSave_SaveBuffer(index));
        return index;
    }
    static std::vector<uint8_t> Bytes(int32_t index)
    {
        IBuffer* b = Buffer_Get(index);
        return std::vector<uint8_t>(b->Data(), b->Data() + b->UsedSize());
    }
    static int32_t BufferOf(const std::vector<uint8_t>& bytes)
    {
        const int32_t index = Buffer_Create(int32_t(bytes.size()) + 1, BUFFER_GROW, 1);
        if (!bytes.empty()) Buffer_Get(index)->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
        return index;
    }
    ConsoleCapture consoles;
    struct Game
    {
        int32_t RunFrames(int32_t n) { return s_game->RunFrames(n); }
    } game;
    static inline Harness::HeadlessGame* s_game = nullptr;
    static inline bool s_started = false;
    static inline int32_t s_start = -1;
};
} // namespace

TEST_F(GameSave, ALoadedGameContinuesExactlyAsTheSavedOneDid)
{
    ASSERT_EQ(game.RunFrames(100), 100);
    const int32_t saved = Save();
    ASSERT_EQ(game.RunFrames(1), 1);
    const std::string next = Fingerprint();
    // Across the change to rmSecond at step 120 and back at step 300.
    ASSERT_EQ(game.RunFrames(49), 49);
    const std::string later = Fingerprint();
    ASSERT_EQ(game.RunFrames(150), 150);
    const std::string afterRooms = Fingerprint();
    ASSERT_EQ(g_CurrentRoomIndex, TestGame::FIRST);
    ASSERT_EQ(game.RunFrames(20), 20);
    ASSERT_NE(Fingerprint(), next);

    ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
    ASSERT_EQ(game.RunFrames(1), 1);
    EXPECT_EQ(Fingerprint(), next);
    ASSERT_EQ(game.RunFrames(49), 49);
    EXPECT_EQ(Fingerprint(), later);
    ASSERT_EQ(game.RunFrames(150), 150);
    EXPECT_EQ(Fingerprint(), afterRooms);
    EXPECT_EQ(Buffer_Get(saved) != nullptr, true); // the caller's buffer stays its own
    EXPECT_EQ(consoles.debug.Text().find("WARNING"), std::string::npos) << consoles.debug.Text();
}

TEST_F(GameSave, DamagedSavesAreRefusedAndTheGameIsUntouched)
{
    ASSERT_EQ(game.RunFrames(130), 130); // in rmSecond, with the carried controller
    const std::vector<uint8_t> good = Bytes(Save());
    ASSERT_GT(good.size(), 200u);
    const std::string before = Fingerprint();

    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    std::vector<uint8_t> foreign = good;
    foreign[0] = 0x55; // format 852 -> another number
    cases.emplace_back("foreign format", foreign);
    cases.emplace_back("empty", std::vector<uint8_t>{});
    // Cut anywhere: every part refuses a stream that ends inside it.
    for (size_t cut = 1; cut < good.size(); cut += 13)
        cases.emplace_back("cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut));
    cases.emplace_back("last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1));

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        const int32_t index = BufferOf(bytes);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(index));
        EXPECT_FALSE(GameSave_ApplyQueuedLoad());
        EXPECT_EQ(Fingerprint(), before);
        Buffer_Free(index);
    }
    EXPECT_NE(consoles.debug.Text().find(
                  "WARNING: Game load failed, the saved game is damaged or of another format\n"),
              std::string::npos);
    // The check's swallowed raises stay behind it: Clean Up events still run.
    EXPECT_FALSE(g_ErrorRaised);

    // The intact stream still loads, and the game runs on from it.
    const int32_t index = BufferOf(good);
    ASSERT_TRUE(GameSave_QueueLoadBuffer(index));
    EXPECT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(Fingerprint(), before);
    EXPECT_EQ(game.RunFrames(10), 10);
}

// A saved game carries no check of its own, so damage that keeps the layout
// loads: whatever it loads, every count and size stays within what the
// stream holds and the game runs on from it.
TEST_F(GameSave, FlippedBitsAndSmashedWordsLoadWithinBoundsOrAreRefused)
{
    ASSERT_EQ(game.RunFrames(130), 130); // in rmSecond, with the carried controller
    const std::vector<uint8_t> good = Bytes(Save());
    const size_t words = good.size() / 4;
    std::mt19937 random(852);
    const int32_t smash[] = {0, -1, 1, INT32_MIN, INT32_MAX, 0x40000000, 65536, -65536};
    int loaded = 0;
    // 600 streams with flipped bits, then every fifth word of the stream
    // (from the first after the format number) in turn made an edge value.
    for (size_t i = 0; i < 600 + (words - 1) / 5; ++i)
    {
        std::vector<uint8_t> bytes = good;
        std::string what;
        if (i >= 600)
        {
            const size_t at = (1 + (i - 600) * 5) * 4;
            const int32_t v = smash[i % std::size(smash)];
            std::memcpy(bytes.data() + at, &v, 4);
            what = "word at " + std::to_string(at) + " = " + std::to_string(v);
        }
        else
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
            {
                const size_t bit = 32 + random() % ((good.size() - 4) * 8);
                bytes[bit / 8] ^= uint8_t(1u << (bit % 8));
                what += " bit " + std::to_string(bit);
            }
        SCOPED_TRACE(what);
        const int32_t index = BufferOf(bytes);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(index));
        uint64_t before = 0, free = 0, peak = 0;
        MemoryManager::GetUsage(before, free, peak);
        loaded += GameSave_ApplyQueuedLoad();
        Buffer_Free(index);
        uint64_t after = 0;
        MemoryManager::GetUsage(after, free, peak);
        EXPECT_LT(after, before + (64u << 20));
        EXPECT_LE(Room_RunRooms().size(), good.size() / 4);
        game.RunFrames(2);
        // Back to the intact state for the next case.
        const int32_t restore = BufferOf(good);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(restore));
        ASSERT_TRUE(GameSave_ApplyQueuedLoad());
        Buffer_Free(restore);
        if (HasFatalFailure()) return;
    }
    // Most damage lands in values, not in the layout.
    EXPECT_GT(loaded, 300);
    EXPECT_FALSE(g_ErrorRaised);
}

TEST_F(GameSave, TheQueueTakesOneFileLoadAndAnyNumberOfBufferLoads)
{
    struct Case
    {
        const char* name;
        std::function<void()> act;
        const char* line; // expected on the debug console
    };
    const int32_t a = Save(), b = Save();
    std::vector<Case> cases = {
        {"null name", [] { GameSave_QueueLoadFile(nullptr); },
         "WARNING: Game load failed, null filename passed\n"},
        {"missing file", [] { GameSave_QueueLoadFile("no_such_save.dat"); },
         "WARNING: Game load failed,  not found\n"},
        {"no buffer", [] { EXPECT_FALSE(GameSave_QueueLoadBuffer(9999)); },
         "WARNING: No buffer available for 9999\n"},
        {"two buffers", [&] { EXPECT_TRUE(GameSave_QueueLoadBuffer(a) && GameSave_QueueLoadBuffer(b)); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        consoles.debug.Clear();
        c.act();
        EXPECT_EQ(consoles.debug.Text(), c.line);
    }
    // The second buffer is the one applied; then the queue is empty.
    Buffer_Free(a);
    EXPECT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_TRUE(GameSave_ApplyQueuedLoad());

    // A buffer freed before the next step is noticed, not read.
    ASSERT_TRUE(GameSave_QueueLoadBuffer(b));
    Buffer_Free(b);
    consoles.debug.Clear();
    EXPECT_FALSE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(consoles.debug.Text(), "WARNING: No buffer available for " + std::to_string(b) + "\n");
}

TEST_F(GameSave, AFileSaveLoadsBackAndBlocksLaterLoadsUntilApplied)
{
    ASSERT_EQ(game.RunFrames(40), 40);
    ASSERT_TRUE(GameSave_SaveFile("slot1.sav"));
    ASSERT_EQ(game.RunFrames(1), 1);
    const std::string next = Fingerprint();
    ASSERT_EQ(game.RunFrames(30), 30);
    const int32_t other = Save();

    GameSave_QueueLoadFile("slot1.sav");
    consoles.debug.Clear();
    GameSave_QueueLoadFile("slot1.sav");
    EXPECT_FALSE(GameSave_QueueLoadBuffer(other));
    EXPECT_EQ(consoles.debug.Text(), "WARNING: Load game being ignored due to load game already queued\n"
                                   "WARNING: Load game being ignored due to load game already queued\n");
    ASSERT_EQ(game.RunFrames(1), 1);
    EXPECT_EQ(Fingerprint(), next);
    // Applied: the buffer made for the file is gone and loads are taken again.
    EXPECT_TRUE(GameSave_QueueLoadBuffer(other));
    LoadSave_DeleteSaveFile("slot1.sav");
}

TEST_F(GameSave, TheRoomRecordKeepsBackgroundsViewsTilesAndLayers)
{
    CRoom source;
    source.m_caption = "Caves";
    source.m_width = 800;
    source.m_backgrounds[2].tileset = 3;
    source.m_backgrounds[2].alpha = 0.5f;
    source.m_viewsEnabled = 1;
    source.m_views[1].viewX = 10.75f; // saved whole
    source.m_views[1].viewW = -3.5f;
    source.m_views[1].cameraId = 7;
    source.m_tiles.push_back(RoomTile{1, 2, 0, 16, 32, 8, 8, 100, 10000001, 1, 2, 0xFF00FF, 0.25f, 1});
    CLayer* layer = Layer_CreateNamed(&source, 50, "Ground");
    auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    map->m_tilesetIndex = 1;
    map->m_mapWidth = 2;
    map->m_mapHeight = 1;
    map->m_pTiles = static_cast<uint32_t*>(MemoryManager::Alloc(8, __FILE__, __LINE__, true));
    map->m_pTiles[0] = 5;
    map->m_pTiles[1] = 0x10000006;
    Layer_AddElement(&source, layer, map, false);
    auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    tile->m_width = 16;
    tile->m_height = 24;
    tile->m_xo = 32;
    tile->m_yo = 48;
    Layer_AddElement(&source, layer, tile, false);

    Buffer_Standard b(256, BUFFER_GROW, 1);
    source.Serialise(&b);
    const int32_t end = b.Position();
    b.Seek(0, 0);
    CRoom copy;
    ASSERT_TRUE(copy.Deserialise(&b, false));
    EXPECT_EQ(b.Position(), end);
    EXPECT_EQ(copy.m_caption, "Caves");
    EXPECT_EQ(copy.m_creationCodeText, ""); // missing text round trip
    EXPECT_EQ(copy.m_width, 800);
    EXPECT_EQ(copy.m_backgrounds[2].tileset, 3);
    EXPECT_EQ(copy.m_backgrounds[2].alpha, 0.5f);
    EXPECT_EQ(copy.m_views[1].viewX, 10.0f);
    EXPECT_EQ(copy.m_views[1].viewW, -3.0f);
    EXPECT_EQ(copy.m_views[1].cameraId, 7);
    ASSERT_EQ(copy.m_tiles.size(), 1u);
    EXPECT_EQ(copy.m_tiles[0].id, 10000001);
    EXPECT_EQ(copy.m_tiles[0].alpha, 0.25f);
    EXPECT_EQ(copy.m_lastTile, 0);
    CLayer* back = Layer_FindByName(&copy, "Ground");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_depth, 50);
    CLayerTilemapElement* m = nullptr;
    CLayerTileElement* t = nullptr;
    for (CLayerElement* e = back->m_elementsHead; e; e = e->m_pNext)
    {
        if (e->m_type == LAYER_ELEMENT_TILEMAP) m = static_cast<CLayerTilemapElement*>(e);
        if (e->m_type == LAYER_ELEMENT_TILE) t = static_cast<CLayerTileElement*>(e);
    }
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_mapWidth, 2);
    EXPECT_EQ(m->m_pTiles[1], 0x10000006u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_width, 16);
    EXPECT_EQ(t->m_height, 24);
    EXPECT_EQ(t->m_xo, 32);
    EXPECT_EQ(t->m_yo, 48);
}

TEST_F(GameSave, ACurrentRoomOutsideTheSavedRoomsLoadsWithNoCurrentRoom)
{
    ASSERT_EQ(game.RunFrames(5), 5);
    std::vector<uint8_t> bytes = Bytes(Save());
    // The header's third value is the current room number.
    const int32_t outside = 40;
    std::memcpy(bytes.data() + 8, &outside, 4);
    const int32_t index = BufferOf(bytes);
    ASSERT_TRUE(GameSave_QueueLoadBuffer(index));
    EXPECT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(Room_GetCurrent(), nullptr);
    EXPECT_EQ(Room_GetCurrentIndex(), 40);
    // The saved slot is still there, its instances kept out of the id map.
    ASSERT_GT(Room_RunRooms().size(), size_t(TestGame::FIRST));
    CRoom* first = Room_RunRooms()[TestGame::FIRST];
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->m_active.count, 0);
    EXPECT_EQ(Instance_FindById(TestGame::kControllerId), nullptr);
}

// A save made in the same event as a deactivation or an object change: the
// loaded instances are where the end of that event would have put them.
TEST_F(GameSave, ChangesMadeJustBeforeTheSaveAreSettledInTheLoadedGame)
{
    ASSERT_EQ(game.RunFrames(5), 5);
    auto number = [](int32_t object) { return CallBuiltin("instance_number", {RValue(double(object))}).val; };
    auto visits = [](int32_t target)
    { return Instance_ForEachTarget(target, [](KXObjectBase*, void*) { return true; }, nullptr); };
    struct Case
    {
        const char* what;
        std::function<void()> before; // in the saving event
        std::function<void()> after;  // in a step of the loaded game
        int32_t movers, controllers;
    };
    const Case cases[] = {
        {"a mover deactivated, then activated again",
         [] { CallBuiltin("instance_deactivate_object", {RValue(double(TestGame::kFirstMoverIds[0]))}); },
         [] { CallBuiltin("instance_activate_object", {RValue(double(TestGame::MOVER))}); }, 2, 1},
        {"a mover deactivated, then activated by its id",
         [] { CallBuiltin("instance_deactivate_object", {RValue(double(TestGame::kFirstMoverIds[0]))}); },
         [] { CallBuiltin("instance_activate_object", {RValue(double(TestGame::kFirstMoverIds[0]))}); }, 2, 1},
        {"a mover changed into a controller",
         [] { Command_InstanceChange(Instance_FindById(TestGame::kFirstMoverIds[0]), TestGame::CONTROLLER, false); },
         [] {}, 1, 2},
        {"a mover changed into a controller, then back",
         [] { Command_InstanceChange(Instance_FindById(TestGame::kFirstMoverIds[0]), TestGame::CONTROLLER, false); },
         [] { Command_InstanceChange(Instance_FindById(TestGame::kFirstMoverIds[0]), TestGame::MOVER, false); }, 2,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(s_start));
        ASSERT_TRUE(GameSave_ApplyQueuedLoad());
        c.before();
        const int32_t saved = Save();
        Run_ProcessPending();
        ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
        ASSERT_TRUE(GameSave_ApplyQueuedLoad());
        c.after();
        Run_ProcessPending();
        EXPECT_EQ(number(TestGame::MOVER), c.movers);
        EXPECT_EQ(visits(TestGame::MOVER), c.movers);
        EXPECT_EQ(number(TestGame::CONTROLLER), c.controllers);
        EXPECT_EQ(visits(TestGame::CONTROLLER), c.controllers);
        Buffer_Free(saved);
    }
}

// A room made persistent at run time keeps its deactivated instances to
// itself while another room runs, through a save and load as well, and they
// can be activated by id once their room is entered again.
TEST_F(GameSave, AStoredRoomsDeactivatedInstancesComeBackWithTheirRoom)
{
    ASSERT_EQ(game.RunFrames(5), 5);
    const int32_t parked = TestGame::kFirstMoverIds[0];
    Room_GetCurrent()->m_persistent = true;
    CallBuiltin("instance_deactivate_object", {RValue(double(parked))});
    Run_ProcessPending();
    for (bool load : {false, true})
    {
        SCOPED_TRACE(load ? "saved and loaded in the other room" : "straight back");
        const int32_t start = Save();
        ASSERT_EQ(game.RunFrames(125), 125);
        ASSERT_EQ(g_CurrentRoomIndex, TestGame::SECOND);
        EXPECT_EQ(Instance_FindById(parked), nullptr);
        CallBuiltin("instance_activate_object", {RValue(double(parked))}); // not in this room: nothing
        Run_ProcessPending();
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(double(TestGame::MOVER))}).val, 1);
        if (load)
        {
            const int32_t saved = Save();
            ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
            ASSERT_TRUE(GameSave_ApplyQueuedLoad());
            Buffer_Free(saved);
        }
        ASSERT_EQ(game.RunFrames(185), 185);
        ASSERT_EQ(g_CurrentRoomIndex, TestGame::FIRST);
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(double(TestGame::MOVER))}).val, 1);
        CallBuiltin("instance_activate_object", {RValue(double(parked))});
        Run_ProcessPending();
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(double(TestGame::MOVER))}).val, 2);
        ASSERT_TRUE(GameSave_QueueLoadBuffer(start));
        ASSERT_TRUE(GameSave_ApplyQueuedLoad());
        Buffer_Free(start);
    }
}

namespace
{
RValue Text(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

// A built-in called with an instance as self (path_start and the like).
RValue CallAs(CInstance* self, const char* name, std::vector<RValue> args)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
    return result;
}

RValue Get(int32_t id, const char* name)
{
    return CallBuiltin("variable_instance_get", {RValue(double(id)), Text(name)});
}

void Set(int32_t id, const char* name, RValue value)
{
    CallBuiltin("variable_instance_set", {RValue(double(id)), Text(name), value});
}

// What scripts read of an instance that a load must bring back.
std::string Seen(int32_t id)
{
    if (!CallBuiltin("instance_exists", {RValue(double(id))}).val) return "gone";
    std::ostringstream o;
    for (const char* name : {"x", "y", "path_index", "path_position", "path_positionprevious", "path_speed",
                             "path_scale", "path_orientation", "path_endaction", "timeline_index",
                             "timeline_position", "timeline_speed", "timeline_running", "timeline_loop", "solid",
                             "visible", "depth", "image_alpha", "gravity", "friction"})
    {
        const RValue v = Get(id, name);
        o << name << ' ' << RValue_AsReal(&v) << ' ';
    }
    CInstance* inst = Instance_FindById(id);
    for (int32_t a = 0; a < 12; ++a)
        o << inst->GetAlarm(a) << ' ';
    const RValue text = Get(id, "label");
    o << "label " << (text.Kind() == VALUE_STRING ? text.pString->Text() : "?");
    const RValue list = Get(id, "marks");
    for (double v : RealsOf(list))
        o << ' ' << v;
    return o.str();
}
} // namespace

// A game author's quick save: an instance on a path with a running timeline,
// alarms and variables of its own; after the save instances are created and
// destroyed and the path ended, and the load brings back exactly what was
// saved, without running any event, and numbers new instances as the saved
// game would have.
TEST_F(GameSave, PathsTimelinesAlarmsAndVariablesComeBackAsSaved)
{
    ASSERT_EQ(game.RunFrames(5), 5);
    const int32_t walker = TestGame::kFirstMoverIds[0], other = TestGame::kFirstMoverIds[1];
    const RValue path = CallBuiltin("path_add", {});
    CallBuiltin("path_add_point", {path, RValue(0.0), RValue(0.0), RValue(100.0)});
    CallBuiltin("path_add_point", {path, RValue(200.0), RValue(50.0), RValue(100.0)});
    CallBuiltin("path_set_closed", {path, RValue(0.0)});
    const RValue timeline = CallBuiltin("timeline_add", {});
    CInstance* inst = Instance_FindById(walker);
    ASSERT_NE(inst, nullptr);
    CallAs(inst, "path_start", {path, RValue(3.0), RValue(1.0), RValue(0.0)});
    Set(walker, "timeline_index", timeline);
    Set(walker, "timeline_running", RValue(1.0));
    Set(walker, "timeline_loop", RValue(1.0));
    Set(walker, "timeline_speed", RValue(0.5));
    Set(walker, "timeline_position", RValue(7.0));
    Set(walker, "solid", RValue(1.0));
    Set(walker, "image_alpha", RValue(0.25));
    Set(walker, "label", Text("saved"));
    RValue marks;
    RValue_SetArray(&marks, Array_Create());
    RValueArray_Resize(marks.pArray, 3);
    for (int32_t i = 0; i < 3; ++i)
        *RValueArray_Item(marks.pArray, i) = RValue(double(i * 10));
    Set(walker, "marks", marks);
    ASSERT_EQ(game.RunFrames(1), 1);

    const int32_t saved = Save();
    const std::string game0 = Fingerprint(), walker0 = Seen(walker), other0 = Seen(other);
    ASSERT_EQ(game.RunFrames(20), 20);
    const std::string game20 = Fingerprint(), walker20 = Seen(walker);
    ASSERT_NE(walker20, walker0) << walker0; // on its way along the path and the timeline
    auto create = []
    {
        const RValue made = CallBuiltin("instance_create_depth",
                                        {RValue(10.0), RValue(10.0), RValue(0.0), RValue(double(TestGame::MOVER))});
        return RValue_AsReal(&made);
    };
    const double madeAfterSave = create();

    // Changes after the save.
    CallAs(Instance_FindById(walker), "path_end", {});
    Set(walker, "label", Text("changed"));
    Set(walker, "timeline_running", RValue(0.0));
    CallBuiltin("instance_destroy", {RValue(double(other))});
    ASSERT_EQ(game.RunFrames(3), 3);
    ASSERT_EQ(Seen(other), "gone");

    CallBuiltin("game_load_buffer", {RValue(double(saved))});
    ASSERT_EQ(game.RunFrames(1), 1); // the load, then one step of the saved game
    ASSERT_EQ(game.RunFrames(19), 19);
    EXPECT_EQ(Fingerprint(), game20);
    EXPECT_EQ(Seen(walker), walker20);
    EXPECT_FALSE(CallBuiltin("instance_exists", {RValue(madeAfterSave)}).val);
    // The saved game's next instance gets the number the first run gave it.
    EXPECT_EQ(create(), madeAfterSave);

    // Straight after the load, before any step: the saved state itself.
    ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
    ASSERT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(Fingerprint(), game0);
    EXPECT_EQ(Seen(walker), walker0);
    EXPECT_EQ(Seen(other), other0);
    Buffer_Free(saved);
    CallBuiltin("path_delete", {path});
    CallBuiltin("timeline_delete", {timeline});
}

// Globals through a load: the saved ones come back with their values, and
// one first set after the save is gone again, as it was when the game was
// saved.
TEST_F(GameSave, GlobalsComeBackAsTheyWereWhenSaved)
{
    auto exists = [](const char* name) { return CallBuiltin("variable_global_exists", {Text(name)}).val != 0; };
    auto get = [](const char* name)
    {
        const RValue v = CallBuiltin("variable_global_get", {Text(name)});
        return v.Kind() == VALUE_STRING ? std::string(v.pString->Text()) : std::to_string(RValue_AsReal(&v));
    };
    CallBuiltin("variable_global_set", {Text("coins"), RValue(12.0)});
    CallBuiltin("variable_global_set", {Text("hero"), Text("Ada")});
    const int32_t saved = Save();
    CallBuiltin("variable_global_set", {Text("coins"), RValue(99.0)});
    CallBuiltin("variable_global_set", {Text("hero"), Text("Bob")});
    CallBuiltin("variable_global_set", {Text("has_key"), RValue(1.0)});
    ASSERT_TRUE(exists("has_key"));

    CallBuiltin("game_load_buffer", {RValue(double(saved))});
    ASSERT_EQ(game.RunFrames(1), 1);
    EXPECT_EQ(get("coins"), std::to_string(12.0));
    EXPECT_EQ(get("hero"), "Ada");
    EXPECT_FALSE(exists("has_key"));
    // Set again, it is an ordinary global, saved and loaded with the rest.
    CallBuiltin("variable_global_set", {Text("has_key"), RValue(2.0)});
    const int32_t again = Save();
    CallBuiltin("variable_global_set", {Text("has_key"), RValue(3.0)});
    ASSERT_TRUE(GameSave_QueueLoadBuffer(again));
    ASSERT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(get("has_key"), std::to_string(2.0));
    Buffer_Free(saved);
    Buffer_Free(again);
}
