// Rooms from ROOM records, the room table and run-time room definitions, the
// creation events of a built room, instance commands and the dead sweep.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Run/Command_Instance.h"
#include "Orvane.h"
#include "Support/ByteCodeAssembler.h"

#include <climits>
#include <limits>

using namespace ObjectTest;
using DataFile::ObjectDef;
using DataFile::RoomDef;

namespace
{
enum : int32_t
{
    BALL = 0, // Pre-create 6, Create 7, Destroy 8, Clean up 9
    WALL = 1, // Create 10
};

class RoomTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(2);
        o[BALL] = ObjectDef{};
        o[BALL]->name = "oBall";
        o[BALL]->events = {{EV_PRECREATE, 0, 6}, {EV_CREATE, 0, 7}, {EV_DESTROY, 0, 8}, {EV_CLEANUP, 0, 9}};
        o[WALL] = ObjectDef{};
        o[WALL]->name = "oWall";
        o[WALL]->events = {{EV_CREATE, 0, 10}};

        std::vector<std::optional<RoomDef>> rooms(3);
        rooms[0] = RoomDef{};
        rooms[0]->name = "rStory";
        rooms[0]->caption = "Story";
        rooms[0]->gravityX = 9.8f;
        rooms[0]->flags = 1;
        rooms[0]->instances = {
            {16, 32, BALL, 100001, 11, 2.0f, 1.0f, 0.5f, 3, 0x80FF0000u, 45.0f, 12},
            {0, 0, -1, 100002}, // makes no instance
            {64, 64, WALL, 100003},
        };
        rooms[0]->tiles = {{1, 2, 0, 0, 0, 16, 16, 5, 10000001, 1, 1, 0xFF00FF00u}};
        rooms[0]->backgrounds.resize(9); // one more than the slots
        rooms[0]->backgrounds[8].x = 99;
        rooms[0]->views.resize(9);
        rooms[0]->views[0].viewW = 320;
        rooms[2] = RoomDef{};
        rooms[2]->name = "rGame";
        // Damaged gravity: the conversion stays defined (the processor's INT32_MIN).
        rooms[2]->gravityX = std::numeric_limits<float>::quiet_NaN();
        rooms[2]->gravityY = 1e30f;
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             w.AddObjects(o, 15);
                             w.AddRooms(rooms);
                         },
                         {0, 2}));
    }
};
} // namespace

TEST_F(RoomTest, ARoomRecordLoadsIntoADefinition)
{
    ASSERT_EQ(Room_Count(), 3);
    CRoom* r = Room_Get(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Room_Get(1), nullptr);
    EXPECT_EQ(r->m_caption, "Story");
    EXPECT_EQ(r->m_width, 640);
    EXPECT_EQ(r->m_speed, 60);
    EXPECT_EQ(r->m_gravityX, 9); // truncated
    EXPECT_TRUE(r->m_viewsEnabled);
    EXPECT_TRUE(r->m_clearDisplay);
    EXPECT_EQ(r->m_views[0].viewW, 320.0f);
    EXPECT_EQ(r->m_backgrounds[7].x, 0.0f); // the ninth record is not written anywhere
    ASSERT_TRUE(r->m_instanceRecords);
    EXPECT_EQ(r->m_instanceRecords->size(), 3u);
    EXPECT_EQ(r->m_active.count, 0); // a definition holds records, not instances
    EXPECT_EQ(Room_Get(2)->m_instanceRecords, nullptr);
    EXPECT_EQ(Room_Get(2)->m_gravityX, INT32_MIN);
    EXPECT_EQ(Room_Get(2)->m_gravityY, INT32_MIN);

    EXPECT_STREQ(Room_GetName(2), "rGame");
    for (int32_t bad : {-1, 1, 3})
        EXPECT_STREQ(Room_GetName(bad), "<undefined>");
    EXPECT_EQ(Room_FindByName("rGame"), 2);
    EXPECT_EQ(Room_FindByName("rgame"), -1);
    EXPECT_EQ(Room_First(), 0);
    EXPECT_EQ(Room_Last(), 2);
    EXPECT_EQ(Room_Next(0), 2);
    EXPECT_EQ(Room_Next(2), -1);
    EXPECT_EQ(Room_Previous(2), 0);
    EXPECT_EQ(Room_Previous(0), -1);
}

TEST_F(RoomTest, BuildingARoomCreatesItsInstancesAndRunsTheirEventsInOrder)
{
    CRoom* run = UseRoom();
    run->CopyFrom(Room_Get(0), false, true);
    ASSERT_EQ(run->m_active.count, 2);
    CInstance* ball = Instance_FindById(100001);
    CInstance* wall = Instance_FindById(100003);
    ASSERT_NE(ball, nullptr);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(Instance_FindById(100002), nullptr);
    EXPECT_EQ(run->m_active.head, ball);
    EXPECT_EQ(ball->m_x, 16.0f);
    EXPECT_EQ(ball->m_imageXScale, 2.0f);
    EXPECT_EQ(ball->m_imageIndex, 3.0f);
    EXPECT_EQ(ball->m_imageBlend, 0xFF0000u);
    EXPECT_NEAR(ball->m_imageAlpha, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(ball->m_imageAngle, 45.0f);
    ASSERT_EQ(run->m_tiles.size(), 1u);
    EXPECT_EQ(run->m_tiles[0].depth, 5.0f);
    EXPECT_EQ(run->m_tiles[0].blend, 0x00FF00u);

    run->RunCreatedInstanceEvents();
    // Pre-create, pre-creation code, Create, creation code; instance by instance.
    EXPECT_EQ(Codes(), (std::vector<int>{6, 12, 7, 11, 10}));
    EXPECT_TRUE(ball->m_instanceFlags & INST_CREATE_RUN);
    EXPECT_TRUE(run->m_createdIds.empty());
}

TEST_F(RoomTest, RoomsMadeAtRunTime)
{
    int32_t added = Room_Add();
    EXPECT_EQ(added, 3);
    EXPECT_STREQ(Room_GetName(added), "__newroom3");
    EXPECT_EQ(Room_Next(added), -1);
    EXPECT_EQ(Room_Duplicate(1), -1);
    EXPECT_EQ(Room_Count(), 4);

    int32_t copy = Room_Duplicate(0);
    EXPECT_EQ(copy, 4);
    ASSERT_TRUE(Room_Get(copy)->m_instanceRecords);
    EXPECT_NE(Room_Get(copy)->m_instanceRecords, Room_Get(0)->m_instanceRecords); // its own copy

    // Instance records added at run time: consecutive ids, earlier ones kept, no code.
    CRoom* r = Room_Get(added);
    int32_t first = Room_InstanceAdd(r, 10.7f, -3.2f, BALL);
    int32_t second = Room_InstanceAdd(r, 0, 0, WALL);
    EXPECT_EQ(second, first + 1);
    ASSERT_EQ(r->m_instanceRecords->size(), 2u);
    EXPECT_EQ((*r->m_instanceRecords)[0].x, 10);
    EXPECT_EQ((*r->m_instanceRecords)[0].y, -3);
    CRoom* run = UseRoom();
    run->CopyFrom(r, false, true);
    run->RunCreatedInstanceEvents();
    EXPECT_EQ(Codes(), (std::vector<int>{6, 7, 10})); // no creation code runs

    // Assign builds the target from the source; the replaced room is freed.
    EXPECT_FALSE(Room_Assign(1, 0));
    EXPECT_TRUE(Room_Assign(added, 2));
    EXPECT_EQ(Room_Get(added)->m_instanceRecords, nullptr);
    Room_InstanceClear(Room_Get(0));
    EXPECT_EQ(Room_Get(0)->m_instanceRecords, nullptr);
}

TEST_F(RoomTest, EmptyRoomOrder)
{
    g_RoomOrder.clear();
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(Room_Last(), -1);
    EXPECT_EQ(Room_Next(0), -1);
}

// Before a load: the room table empties and the GUI layer is back to its
// defaults (a GUI size set by the previous game does not carry over).
TEST_F(RoomTest, ResetForLoadEmptiesTheTableAndResetsTheGuiLayer)
{
    RunnerGlobals& g = g_RunGlobals;
    g.guiWidth = 320;
    g.guiHeight = 200;
    g.guiSizeSet = 1;
    g.guiMaximiseMode = 2;
    Room_ResetForLoad();
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(g.guiWidth, -1);
    EXPECT_EQ(g.guiHeight, -1);
    EXPECT_EQ(g.guiSizeSet, 0);
    EXPECT_EQ(g.guiMaximiseMode, -1);
}

TEST_F(RoomTest, CreateChangeAndDestroyFromACompiledFunction)
{
    CRoom* room = UseRoom();
    CInstance* made = nullptr;
    g_Hooks[10] = [&](CInstance*, CInstance*)
    {
        if (!made) made = Command_InstanceCreateDepth(BALL, 5, 6, -3, nullptr, nullptr);
    };
    CInstance* wall = Command_InstanceCreateDepth(WALL, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_id, wall->m_id + 1);
    EXPECT_EQ(made->m_depth, -3.0f);
    EXPECT_EQ(Codes(), (std::vector<int>{10, 6, 7}));
    EXPECT_EQ(room->m_active.count, 2);

    EXPECT_THROW(Command_InstanceCreateDepth(9999, 0, 0, 0, nullptr, nullptr), ScriptErrorRaised);

    g_Calls.clear();
    Command_InstanceDestroy(made);
    Command_InstanceDestroy(made); // once only
    EXPECT_EQ(Codes(), (std::vector<int>{8, 9}));
    EXPECT_TRUE(made->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(g_DeadInstanceCount, 1);

    g_Calls.clear();
    Command_InstanceChange(made, WALL, true); // destruction started: Pre-create and Create only
    EXPECT_EQ(Codes(), (std::vector<int>{10}));
    EXPECT_EQ(made->m_objectIndex, WALL);
    EXPECT_THROW(Command_InstanceChange(wall, 9999, true), ScriptErrorRaised);
    EXPECT_THROW(Command_InstanceDestroy(g_pGlobal), ScriptErrorRaised);

    // The sweep removes the dead instance from the room and the id table.
    int32_t id = made->m_id;
    room->RemoveDeadInstances(false);
    EXPECT_EQ(g_DeadInstanceCount, 0);
    EXPECT_EQ(room->m_active.count, 1);
    EXPECT_EQ(room->m_active.head, wall);
    EXPECT_EQ(Instance_FindById(id), nullptr);
    EXPECT_EQ(Object_FindByIndex(WALL)->m_instances.count, 1);
}

TEST_F(RoomTest, TheSweepTakesDeadInstancesFromBothLists)
{
    CRoom* room = UseRoom();
    std::vector<CInstance*> made;
    for (int i = 0; i < 300; ++i)
        made.push_back(room->AddNewInstance(float(i), 0, i % 2 ? BALL : WALL));
    made[1]->m_instanceFlags |= INST_DEACTIVATED;
    Room_UpdateActiveLists(room);
    EXPECT_EQ(room->m_deactivated.count, 1);
    for (size_t i = 1; i < made.size(); i += 1)
        if (i % 3 != 0) Command_InstanceDestroy(made[i]);
    EXPECT_EQ(g_DeadInstanceCount, 200);
    room->RemoveDeadInstances(false);
    EXPECT_EQ(room->m_active.count, 100);
    EXPECT_EQ(room->m_deactivated.count, 0);
    EXPECT_EQ(Instance_MapCount(), 100);
    for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
        EXPECT_FALSE(i->m_instanceFlags & INST_DEAD);
}

// A script that catches an error (here the call of a script the game lacks)
// leaves later code runs alone: the Clean Up event is left out only after an
// error raised in the code run that is ending, the Destroy event's.
TEST_F(RoomTest, ACaughtErrorOnlyKeepsTheCleanUpOfTheCodeThatRaisedIt)
{
    int32_t tryHook = -1, tryUnhook = -1, finishCatch = -1;
    if (!Function_Find("@@try_hook@@", &tryHook)) JS_RegisterInternalFunctions();
    ASSERT_TRUE(Function_Find("@@try_hook@@", &tryHook));
    ASSERT_TRUE(Function_Find("@@try_unhook@@", &tryUnhook));
    ASSERT_TRUE(Function_Find("@@finish_catch@@", &finishCatch));
    // try { missing_script() } catch (e) { }
    ByteCodeAssembler a;
    const ByteCodeAssembler::Label catchAt = a.NewLabel();
    a.PushOffset(ByteCodeAssembler::kNoLabel).Conv(bc::I, bc::V).PushOffset(catchAt).Conv(bc::I, bc::V);
    a.Call(tryHook, 2).PopZ(bc::V);
    a.Call(100077, 0).PopZ(bc::V);
    a.Exit();
    a.Bind(catchAt);
    a.Call(tryUnhook, 0).PopZ(bc::V).Call(finishCatch, 0).PopZ(bc::V).PopZ(bc::V);
    AssembledCode catcher(a.Finish());
    auto runCatcher = [&](CInstance* self)
    {
        RValue result;
        Code_Execute(self, self, catcher.code, result, 0);
    };

    struct Case
    {
        const char* name;
        bool inDestroy; // the catching script runs in the Destroy event, else before the destroy
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"an earlier script caught it", false, {8, 9}},
        {"the Destroy event caught it", true, {8}},
    };
    UseRoom();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstance* ball = Command_InstanceCreateDepth(BALL, 0, 0, 0, nullptr, nullptr);
        ASSERT_NE(ball, nullptr);
        if (c.inDestroy)
            g_Hooks[8] = [&](CInstance* self, CInstance*) { runCatcher(self); };
        else
            runCatcher(ball);
        g_Calls.clear();
        Command_InstanceDestroy(ball);
        EXPECT_EQ(Codes(), c.codes);
        g_Hooks[8] = nullptr;
    }
}
