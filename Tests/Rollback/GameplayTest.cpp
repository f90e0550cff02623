// Rollback play through the built-ins, in frames the sync test plays again:
// instances made, destroyed, changed and put to sleep, variables of every kind
// and handles the state carries, variables made late, inputs from the
// devices, a game left and made again, and the account of a desync.
#include "Runner/ConsoleCapture.h"
#include "Support/Harness.h"
#include "Rollback/HookedGame.h"

#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_Step.h"

#include "DataFile/Writer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Random.h"
#include "Files/Base/RValue.h"
#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
enum Code
{
    CONTROLLER_CREATE,
    CONTROLLER_STEP,
    PLAYER_CREATE,
    PLAYER_STEP,
    BULLET_CREATE,
    BULLET_STEP,
    BULLET_DESTROY,
    CODES
};
RollbackTest::Hook (&g_Hooks)[CODES] = RollbackTest::Hooks<Code, CODES>();
constexpr auto Link = &RollbackTest::LinkHooks<Code, CODES>;
using RollbackTest::Call;
using RollbackTest::Live;
using RollbackTest::Member;
using RollbackTest::NewStruct;

constexpr int32_t kPlayer = 1;
constexpr int32_t kBullet = 2;

std::vector<uint8_t> MakeGame()
{
    DataFile::ObjectDef controller;
    controller.name = "oController";
    controller.events = {{EV_CREATE, 0, CONTROLLER_CREATE}, {EV_STEP, 0, CONTROLLER_STEP}};
    DataFile::ObjectDef player;
    player.name = "oPlayer";
    player.managed = true;
    player.events = {{EV_CREATE, 0, PLAYER_CREATE}, {EV_STEP, 0, PLAYER_STEP}};
    DataFile::ObjectDef bullet;
    bullet.name = "oBullet";
    bullet.managed = true;
    bullet.events = {{EV_CREATE, 0, BULLET_CREATE}, {EV_STEP, 0, BULLET_STEP}, {EV_DESTROY, 0, BULLET_DESTROY}};
    DataFile::RoomDef room;
    room.name = "rPlay";
    room.version = 2;
    room.instances = {{0, 0, 0, 100001}};
    DataFile::LayerDef layer;
    layer.name = "Instances";
    layer.id = 900001;
    layer.type = 2;
    layer.instances = {100001};
    room.layers = {layer};
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "RollbackGameplay";
    h.lastInstanceId = 100100;
    h.roomOrder = {0};
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects({controller, player, bullet}, 15);
    w.AddRooms({room});
    return w.Build();
}

RValue Text(const char* text)
{
    RValue v;
    v.kind = VALUE_UNDEFINED;
    RValue_SetString(&v, text);
    return v;
}

class RollbackGameplay : public testing::Test
{
  protected:
    void SetUp() override { Header_Reset(); }
    void TearDown() override { RollbackTest::EndGame<Code, CODES>(game); }
    // A sync test of the given players; the player's events are the test's.
    void Start(int32_t players = 1)
    {
        g_Hooks[CONTROLLER_CREATE] = [players](CInstance* self)
        {
            Call("rollback_define_player", self, {RValue(double(kPlayer))});
            Call("rollback_create_game", self, {RValue(double(players))});
        };
        game = std::make_unique<Harness::HeadlessGame>(MakeGame(), Link);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    }
    // Runs frames and answers what the sync test wrote to standard error.
    std::string Run(int32_t frames)
    {
        testing::internal::CaptureStderr();
        game->RunFrames(frames);
        return testing::internal::GetCapturedStderr();
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
};

TEST_F(RollbackGameplay, BulletsMadeAndDestroyedInsideReplayedFramesStayInStep)
{
    // The player fires every other step and keeps the last bullet; each
    // bullet moves and destroys itself after three steps.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self) { self->SetMemberReal("steps", 0, 0); };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        const double steps = Member(self, "steps") + 1;
        self->SetMemberReal("steps", steps, 0);
        if (int64_t(steps) % 2 == 0)
        {
            RValue made = Call("instance_create_layer", self,
                               {RValue(steps), RValue(0.0), Text("Instances"), RValue(double(kBullet))});
            self->SetMemberRValue("last_bullet", &made, 0);
        }
    };
    g_Hooks[BULLET_CREATE] = [](CInstance* self) { self->SetMemberReal("life", 0, 0); };
    g_Hooks[BULLET_STEP] = [](CInstance* self)
    {
        self->m_x += 1;
        self->SetMemberReal("life", Member(self, "life") + 1, 0);
        if (Member(self, "life") >= 3) Call("instance_destroy", self, {});
    };
    Start();
    std::string errors = Run(20);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors << consoles.debug.Text();
    EXPECT_GE(Rollback_State().currentFrame, 15);
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    // At most two bullets are in flight, and the player's reference names one.
    std::vector<CInstance*> bullets = Live(kBullet);
    EXPECT_GE(bullets.size(), 1u);
    EXPECT_LE(bullets.size(), 2u);
    RValue* last = players[0]->FindMember("last_bullet");
    ASSERT_NE(last, nullptr);
    bool named = false;
    for (CInstance* b : bullets)
        named = named || (last->Kind() == VALUE_REF && last->v32 == b->m_id);
    EXPECT_TRUE(named);
}
} // namespace

namespace
{
RValue ObjectValue(KXObjectBase* object)
{
    RValue v;
    v.kind = VALUE_OBJECT;
    v.flags = 0;
    v.pObj = object;
    return v;
}

int32_t BuiltinIndex(const char* name)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    return id;
}

TEST_F(RollbackGameplay, VariablesOfEveryKindSurviveReplay)
{
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        GCOwnerScope owner(self);
        self->SetMemberReal("steps", 0, 0);
        RValue cfg;
        KXObjectBase* s = NewStruct(cfg);
        self->SetMemberRValue("cfg", &cfg, 0);
        s->SetMemberReal("count", 0, 0);
        s->SetMemberString("name", "start", 0);
        RValue list = Call("array_create", self, {RValue(0.0)});
        s->SetMemberRValue("list", &list, 0);
        s->SetMemberInt64("big", 1, 0);
        s->SetMemberBool("flag", false, 0);
        RValue small;
        small.kind = VALUE_INT32;
        small.flags = 0;
        small.v64 = 0;
        small.v32 = 3;
        s->SetMemberRValue("small", &small, 0);
        RValue none;
        none.kind = VALUE_UNDEFINED;
        s->SetMemberRValue("none", &none, 0);
        RValue me = ObjectValue(self);
        self->SetMemberRValue("me", &me, 0);
        RValue fn = Call("method", self, {me, RValue(double(BuiltinIndex("abs")))});
        self->SetMemberRValue("fn", &fn, 0);
        RValue cfgFn = Call("method", self, {cfg, RValue(double(BuiltinIndex("abs")))});
        self->SetMemberRValue("cfg_fn", &cfgFn, 0);
        // Held by the instance before the next allocation, as the VM's stack would hold it.
        RValue row = Call("array_create", self, {RValue(2.0), RValue(0.0)});
        self->SetMemberRValue("grid", &row, 0);
        RValue grid = Call("array_create", self, {RValue(2.0), row});
        self->SetMemberRValue("grid", &grid, 0);
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        GCOwnerScope owner(self);
        const double steps = Member(self, "steps") + 1;
        self->SetMemberReal("steps", steps, 0);
        KXObjectBase* cfg = self->FindMember("cfg")->pObj;
        cfg->SetMemberReal("count", Member(cfg, "count") + 1, 0);
        cfg->SetMemberString("name", ("n" + std::to_string(int(steps))).c_str(), 0);
        Call("array_push", self, {*cfg->FindMember("list"), RValue(steps)});
        cfg->SetMemberInt64("big", int64_t(steps) * 10000000000LL, 0);
        cfg->SetMemberBool("flag", int64_t(steps) % 2 == 1, 0);
        RValueArray* grid = self->FindMember("grid")->pArray;
        grid->m_Array[1].pArray->m_Array[0] = RValue(steps);
    };
    Start();
    std::string errors = Run(12);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors << consoles.debug.Text();
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    CInstance* p = players[0];
    const double steps = Member(p, "steps");
    EXPECT_GE(steps, 8.0);
    KXObjectBase* cfg = p->FindMember("cfg")->pObj;
    EXPECT_EQ(Member(cfg, "count"), steps);
    EXPECT_STREQ(RValue_StringOrEmpty(cfg->FindMember("name")), ("n" + std::to_string(int(steps))).c_str());
    EXPECT_EQ(cfg->FindMember("list")->pArray->m_Length, int32_t(steps));
    EXPECT_EQ(cfg->FindMember("big")->v64, int64_t(steps) * 10000000000LL);
    EXPECT_EQ(cfg->FindMember("small")->Kind(), VALUE_INT32);
    EXPECT_EQ(cfg->FindMember("none")->Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(p->FindMember("me")->pObj, p);
    auto* fn = static_cast<CScriptRef*>(p->FindMember("fn")->pObj);
    EXPECT_EQ(fn->m_boundSelf.pObj, p);
    auto* cfgFn = static_cast<CScriptRef*>(p->FindMember("cfg_fn")->pObj);
    EXPECT_EQ(cfgFn->m_boundSelf.pObj, cfg);
    RValueArray* grid = p->FindMember("grid")->pArray;
    EXPECT_EQ(RValue_AsReal(&grid->m_Array[1].pArray->m_Array[0]), steps);
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, DesyncAccountReadsStructsSharedBetweenInstances)
{
    // The player and its one bullet share a struct; a value the state does
    // not hold makes the replayed frame differ.
    int outside = 0;
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        GCOwnerScope owner(self);
        RValue team;
        KXObjectBase* s = NewStruct(team);
        self->SetMemberRValue("team", &team, 0);
        s->SetMemberReal("score", 0, 0);
        RValue made = Call("instance_create_layer", self,
                           {RValue(0.0), RValue(0.0), Text("Instances"), RValue(double(kBullet))});
        CInstance* bullet = Instance_FindById(made.v32);
        ASSERT_NE(bullet, nullptr);
        bullet->SetMemberRValue("team", &team, 0);
    };
    g_Hooks[PLAYER_STEP] = [&outside](CInstance* self) { self->SetMemberReal("drift", ++outside, 0); };
    Start();
    std::string errors = Run(4);
    EXPECT_NE(errors.find("does not match"), std::string::npos);
    const std::string& debug = consoles.debug.Text();
    EXPECT_EQ(debug.find("Couldn't deserialize"), std::string::npos) << debug;
    EXPECT_NE(debug.find("Instance 0 (oPlayer) diff in varMap.drift: "), std::string::npos) << debug;
    // The summary lists both instances of each side.
    EXPECT_NE(debug.find("number of instances: 2\n"), std::string::npos) << debug;
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, HandlesOtherThanInstancesSurviveReplay)
{
    // A list, a map and an asset held by the player: references that name
    // no instance, kept as they were through every load of a saved frame.
    static std::vector<std::pair<std::string, RValue>> held;
    held.clear();
    static std::vector<std::string> broken;
    broken.clear();
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        self->SetMemberReal("steps", 0, 0);
        held = {{"items", Call("ds_list_create", self, {})},
                {"stats", Call("ds_map_create", self, {})},
                {"shot", Call("asset_get_index", self, {Text("oBullet")})}};
        for (const auto& [name, value] : held)
        {
            ASSERT_EQ(value.Kind(), VALUE_REF) << name;
            self->SetMemberRValue(name.c_str(), &value, 0);
        }
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        for (const auto& [name, value] : held)
        {
            RValue* now = self->FindMember(name.c_str());
            if (!now || now->Kind() != VALUE_REF || now->v64 != value.v64) broken.push_back(name);
        }
        if (broken.empty()) Call("ds_list_add", self, {*self->FindMember("items"), RValue(1.0)});
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
    };
    Start();
    std::string errors = Run(8);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    EXPECT_EQ(broken, std::vector<std::string>{});
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_GE(Member(players[0], "steps"), 6.0);
    held.clear();
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, InstanceChangedInsideAReplayedFrameIsChangedBackByTheLoad)
{
    // The player becomes a bullet on its third step; each object's step
    // counts under its own name, so a replay under the wrong object differs.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self) { self->SetMemberReal("steps", 0, 0); };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        if (Member(self, "steps") == 3) Call("instance_change", self, {RValue(double(kBullet)), RValue(0.0)});
    };
    g_Hooks[BULLET_STEP] = [](CInstance* self)
    {
        RValue* flown = self->FindMember("flown");
        self->SetMemberReal("flown", flown && flown->Kind() != VALUE_UNSET ? RValue_AsReal(flown) + 1 : 1, 0);
    };
    Start();
    std::string errors = Run(10);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    std::vector<CInstance*> changed = Live(kBullet);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(Live(kPlayer).empty());
    EXPECT_EQ(Member(changed[0], "steps"), 3.0);
    // Changed during frame 3's update: a bullet from frame 4's on.
    EXPECT_EQ(Member(changed[0], "flown"), double(Rollback_State().currentFrame - 3));
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, VariableFirstSetAfterASavedFrameIsGoneWhenThatFrameLoads)
{
    // The player counts with a variable it makes only on its third step: a
    // load of an earlier frame must not keep the later count.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self) { self->SetMemberReal("steps", 0, 0); };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        RValue* late = self->FindMember("late");
        if (late && late->Kind() != VALUE_UNSET)
            self->SetMemberReal("late", RValue_AsReal(late) + 1, 0);
        else if (Member(self, "steps") >= 3)
            self->SetMemberReal("late", 1, 0);
    };
    Start();
    std::string errors = Run(10);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(Member(players[0], "late"), Member(players[0], "steps") - 2);
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, DeactivationInsideReplayedFramesKeepsTheRoomsListsRight)
{
    // The player sends its bullet to sleep on its third step and wakes it on
    // its sixth; the bullet counts the steps it is awake.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        self->SetMemberReal("steps", 0, 0);
        Call("instance_create_layer", self, {RValue(0.0), RValue(0.0), Text("Instances"), RValue(double(kBullet))});
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        if (Member(self, "steps") == 3) Call("instance_deactivate_object", self, {RValue(double(kBullet))});
        if (Member(self, "steps") == 6) Call("instance_activate_object", self, {RValue(double(kBullet))});
    };
    g_Hooks[BULLET_CREATE] = [](CInstance* self) { self->SetMemberReal("awake", 0, 0); };
    g_Hooks[BULLET_STEP] = [](CInstance* self) { self->SetMemberReal("awake", Member(self, "awake") + 1, 0); };
    Start();
    std::string errors = Run(12);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors << consoles.debug.Text();
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    std::vector<CInstance*> bullets = Live(kBullet);
    ASSERT_EQ(bullets.size(), 1u);
    CInstance* bullet = bullets[0];
    EXPECT_FALSE(bullet->m_instanceFlags & (INST_DEACTIVATED | INST_IN_INACTIVE_LIST));
    // The bullet steps after the player: asleep from the player's third step
    // through its sixth (woken during that step, it joins the next one).
    EXPECT_EQ(Member(bullet, "awake"), Member(players[0], "steps") - 4);
}
} // namespace

namespace
{
KXObjectBase* InputDefinition(std::initializer_list<std::pair<const char*, int32_t>> entries, RValue& holder)
{
    KXObjectBase* s = NewStruct(holder);
    GC_AddToRootContainer(s);
    for (const auto& [label, constant] : entries)
        s->SetMemberReal(label, constant, 0);
    return s;
}

TEST_F(RollbackGameplay, HeldKeyMouseAndWheelReachThePlayerOnceAFrame)
{
    // The player sums what its input struct says each step; the state holds
    // one run's sums, replayed frames included.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        for (const char* name : {"steps", "fire", "pressed", "released", "wheel"})
            self->SetMemberReal(name, 0, 0);
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        GCOwnerScope owner(self);
        RValue input = Call("rollback_get_input", self, {});
        KXObjectBase* in = input.pObj;
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        self->SetMemberReal("fire", Member(self, "fire") + Member(in, "fire"), 0);
        self->SetMemberReal("pressed", Member(self, "pressed") + Member(in, "fire_pressed"), 0);
        self->SetMemberReal("released", Member(self, "released") + Member(in, "fire_released"), 0);
        self->SetMemberReal("wheel", Member(self, "wheel") + Member(in, "wheel"), 0);
        self->SetMemberReal("mx", Member(in, "mx"), 0);
    };
    g_Hooks[CONTROLLER_CREATE] = [](CInstance* self)
    {
        RValue definition;
        KXObjectBase* def = InputDefinition({{"fire", 32}, {"mx", 0xA002}, {"wheel", 0xA004}}, definition);
        Call("rollback_define_input", self, {definition});
        GC_RemoveFromRootContainer(def);
        Call("rollback_define_player", self, {RValue(double(kPlayer))});
        Call("rollback_create_game", self, {RValue(1.0)});
    };
    game = std::make_unique<Harness::HeadlessGame>(MakeGame(), Link);
    ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    EXPECT_EQ(Rollback_InputSize(), 2); // 1 + 14 + 1 bits
    IO_UnsetKeyMap(); // each key is itself, as the window's input set-up leaves it
    std::string errors = Run(2);
    IO_OnMouseMove(123, 45);
    IO_OnKeyDown(32, false);
    IO_OnWheelUp();
    errors += Run(4);
    IO_OnKeyUp(32);
    errors += Run(3);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    std::vector<CInstance*> players = Live(kPlayer);
    ASSERT_EQ(players.size(), 1u);
    CInstance* p = players[0];
    EXPECT_EQ(Member(p, "fire"), 4.0);
    EXPECT_EQ(Member(p, "pressed"), 1.0);
    EXPECT_EQ(Member(p, "released"), 1.0);
    EXPECT_EQ(Member(p, "wheel"), 1.0);
    EXPECT_EQ(Member(p, "mx"), 123.0);
}
} // namespace

namespace
{
TEST_F(RollbackGameplay, DestroyPendingWhenTheGameIsLeftIsCarriedOut)
{
    // The player destroys its bullet and leaves the game in the same step:
    // once the engine's own step is back, the bullet is gone for good, its
    // Destroy event run once.
    static int destroyed = 0;
    destroyed = 0;
    g_Hooks[PLAYER_CREATE] = [](CInstance* self)
    {
        self->SetMemberReal("steps", 0, 0);
        RValue made = Call("instance_create_layer", self,
                           {RValue(0.0), RValue(0.0), Text("Instances"), RValue(double(kBullet))});
        self->SetMemberRValue("bullet", &made, 0);
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        if (!Rollback_State().gameRunning) return;
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        if (Member(self, "steps") == 3)
        {
            Call("instance_destroy", self, {*self->FindMember("bullet")});
            Call("rollback_leave_game", self, {});
        }
    };
    g_Hooks[BULLET_DESTROY] = [](CInstance*) { ++destroyed; };
    Start();
    std::string errors = Run(10);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    EXPECT_EQ(Rollback_State().session, nullptr);
    EXPECT_FALSE(Run_IsRollbackRunning());
    EXPECT_TRUE(Live(kBullet).empty());
    size_t left = 0;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        left += i->m_objectIndex == kBullet;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(destroyed, 1);
}
} // namespace

namespace
{
int games = 0; // games the controller created after the first

TEST_F(RollbackGameplay, GameLeftAndCreatedAgainPlaysInStep)
{
    // The first game is left on the player's third step; the controller,
    // back on the engine's own step, creates the next one.
    g_Hooks[PLAYER_CREATE] = [](CInstance* self) { self->SetMemberReal("steps", 0, 0); };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        if (!Rollback_State().gameRunning) return;
        RValue input = Call("rollback_get_input", self, {});
        self->SetMemberReal("steps", Member(self, "steps") + 1 + Member(input.pObj, "space"), 0);
        if (Member(self, "steps") >= 3 && games == 0) Call("rollback_leave_game", self, {});
    };
    games = 0;
    g_Hooks[CONTROLLER_STEP] = [](CInstance* self)
    {
        if (Rollback_State().gameCreated || games > 0) return;
        ++games;
        Call("rollback_create_game", self, {RValue(2.0)});
    };
    Start(2);
    std::string errors = Run(16);
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    EXPECT_EQ(games, 1);
    EXPECT_TRUE(Rollback_State().gameRunning);
    EXPECT_GE(Rollback_State().currentFrame, 8);
    // The first game's players stay in the room beside the second game's.
    EXPECT_EQ(Live(kPlayer).size(), 4u);
}
} // namespace
