// What a game learns of its players through the built-ins: the info of each
// player, the input struct of a definition with shared labels and of a mocked
// player, and the player objects made again after a single-player room change.
#include "Runner/ConsoleCapture.h"
#include "Support/Harness.h"
#include "Rollback/HookedGame.h"

#include "multiplayer/Rollback_Listener.h"

#include "DataFile/Writer.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Event.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// The values double as function indices: MakeGame writes them into the events as code numbers, and
// table entry N runs hook N. CODES is the count, so it stays last.
enum Code
{
    CONTROLLER_CREATE,
    CONTROLLER_STEP,
    PLAYER_STEP,
    CODES
};
// Refers to the same array HookEvent reads and EndGame clears, because all use the same template
// arguments. Code is local to this file, so no other suite shares the array.
RollbackTest::Hook (&g_Hooks)[CODES] = RollbackTest::Hooks<Code, CODES>();
constexpr auto Link = &RollbackTest::LinkHooks<Code, CODES>;
using RollbackTest::Call;
using RollbackTest::Member;

// The player's place in the list passed to AddObjects, where the controller is 0.
constexpr int32_t kPlayer = 1;

// Two rooms, with the controller in the first alone. Neither room places a player, so the player
// instances a test finds were made by the rollback game.
std::vector<uint8_t> MakeGame()
{
    DataFile::ObjectDef controller;
    controller.name = "oController";
    controller.events = {{EV_CREATE, 0, CONTROLLER_CREATE}, {EV_STEP, 0, CONTROLLER_STEP}};
    DataFile::ObjectDef player;
    player.name = "oPlayer";
    player.managed = true;
    player.events = {{EV_STEP, 0, PLAYER_STEP}};
    DataFile::RoomDef first;
    first.name = "rFirst";
    first.version = 2;
    first.instances = {{0, 0, 0, 100001}};
    DataFile::LayerDef layer;
    layer.name = "Instances";
    layer.id = 900001;
    layer.type = 2;
    // Names the controller's instance by the id given in first.instances, which puts it on this
    // layer.
    layer.instances = {100001};
    first.layers = {layer};
    // Copied from the first and then emptied, so the room keeps one layer, with an id of its own,
    // and no instances.
    DataFile::RoomDef second = first;
    second.name = "rSecond";
    second.instances = {};
    second.layers[0].id = 900002;
    second.layers[0].instances = {};
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "RollbackPlayers";
    h.lastInstanceId = 100100;
    h.roomOrder = {0, 1};
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects({controller, player}, 15);
    w.AddRooms({first, second});
    return w.Build();
}

// The script error a call raises, empty when none.
std::string ErrorOf(const char* name, CInstance* self, std::vector<RValue> args, RValue* out = nullptr)
{
    try
    {
        RValue result = Call(name, self, std::move(args));
        // Written on success alone; after an error the caller's value keeps what it held.
        if (out) *out = result;
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

std::string Text(KXObjectBase* object, const char* name)
{
    // The fallback covers both a missing member and one that is not a string, and it differs from
    // an empty string.
    RValue* v = object->FindMember(name);
    return v && v->Kind() == VALUE_STRING ? RValue_StringOrEmpty(v) : "<none>";
}

// A struct held by the root container until the test ends.
RValue RootedStruct()
{
    // The caller has to store the result in rooted, whose entries TearDown takes out of the root
    // container again.
    RValue v;
    GC_AddToRootContainer(RollbackTest::NewStruct(v));
    return v;
}

class RollbackPlayers : public testing::Test
{
  protected:
    void SetUp() override { Header_Reset(); }
    void TearDown() override
    {
        for (RValue& held : rooted)
            GC_RemoveFromRootContainer(held.pObj);
        rooted.clear();
        // The hooks capture locals of the test body by reference; EndGame empties them so that a
        // later game cannot call into those.
        RollbackTest::EndGame<Code, CODES>(game);
    }
    void Start()
    {
        // Tests set their hooks before this call, so the controller's create event finds its hook
        // when the first room starts.
        game = std::make_unique<Harness::HeadlessGame>(MakeGame(), Link);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
    std::vector<RValue> rooted;
};

TEST_F(RollbackPlayers, InfoAndInputOfEachPlayerOfASyncTest)
{
    g_Hooks[CONTROLLER_CREATE] = [this](CInstance* self)
    {
        // Both arrow keys move; player 1 fires with F from this machine.
        rooted.push_back(RootedStruct());
        RValue& definition = rooted.back();
        definition.pObj->SetMemberReal("jump", 32, 0);
        // array_create fills both slots with 37; the next line turns the second into 39.
        RValue keys = Call("array_create", self, {RValue(2.0), RValue(37.0)});
        keys.pArray->m_Array[1] = RValue(39.0);
        definition.pObj->SetMemberRValue("move", &keys, 0);
        Call("rollback_define_input", self, {definition});
        // This push can move the vector's elements, so the definition reference must not be used
        // from here on.
        rooted.push_back(RootedStruct());
        rooted.back().pObj->SetMemberReal("fire", 70, 0);
        Call("rollback_define_mock_input", self, {RValue(1.0), rooted.back()});
        Call("rollback_define_player", self, {RValue(double(kPlayer))});
        Call("rollback_create_game", self, {RValue(2.0)});
    };
    struct Info
    {
        std::string error, name, type;
        double sprite = -999;
    };
    std::vector<Info> infos;
    std::vector<std::string> controllerErrors;
    g_Hooks[CONTROLLER_STEP] = [&](CInstance* self)
    {
        // Waits until the game runs, then works once: the first pass leaves four entries in infos,
        // and later steps return here.
        if (!Rollback_State().gameRunning || !infos.empty()) return;
        // The controller is no player: it has no player_id of its own.
        controllerErrors.push_back(ErrorOf("rollback_get_input", self, {}));
        controllerErrors.push_back(ErrorOf("rollback_get_info", self, {}));
        for (double id : {0.0, 1.0, 2.0, -1.0})
        {
            // Gets no struct when the call raises an error, hence the check before its members are
            // read.
            RValue info;
            Info seen;
            seen.error = ErrorOf("rollback_get_info", self, {RValue(id)}, &info);
            if (seen.error.empty())
            {
                seen.name = Text(info.pObj, "player_name");
                seen.type = Text(info.pObj, "player_type");
                seen.sprite = Member(info.pObj, "player_avatar_sprite");
            }
            infos.push_back(seen);
        }
    };
    g_Hooks[PLAYER_STEP] = [](CInstance* self)
    {
        GCOwnerScope owner(self);
        RValue input = Call("rollback_get_input", self, {});
        // The values are stored on the player itself, where the test reads them after the run. A
        // label that the input struct lacks is stored as -999.
        for (const char* name : {"move", "jump", "fire"})
            self->SetMemberReal(name, Member(input.pObj, name), 0);
    };
    Start();
    IO_UnsetKeyMap(); // each key is itself, as the window's input set-up leaves it
    // Both keys stay down for all four frames. 39 belongs to the shared definition and 70 to
    // player 1's mock, so F must show up in player 1's fire and not in player 0's struct.
    IO_OnKeyDown(39, false);
    IO_OnKeyDown(70, false);
    game->RunFrames(4);

    EXPECT_EQ(controllerErrors,
              (std::vector<std::string>{
                  "Could not find player_id on this instance, you need to pass it in to rollback_get_input().",
                  "Could not find player_id on this instance, you need to pass it in to rollback_get_info()."}));
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0].error, "");
    EXPECT_EQ(infos[0].name, "player 0");
    EXPECT_EQ(infos[0].type, "User");
    EXPECT_EQ(infos[1].name, "player 1");
    EXPECT_EQ(infos[1].type, "Guest");
    EXPECT_NE(infos[0].sprite, infos[1].sprite); // an avatar of each player's own
    EXPECT_EQ(infos[2].error, "Info player_id 2 is out of range.");
    EXPECT_EQ(infos[3].error, "Info player_id -1 is out of range.");

    std::vector<CInstance*> players = RollbackTest::Live(kPlayer);
    ASSERT_EQ(players.size(), 2u);
    for (CInstance* p : players)
    {
        // Player 0 is the one this machine plays; player 1 is the mocked one and counts as a
        // guest.
        const bool local = Member(p, "player_id") == 0;
        EXPECT_EQ(Member(p, "player_local"), local ? 1.0 : 0.0);
        EXPECT_EQ(Text(p, "player_type"), local ? "User" : "Guest");
        if (local)
        {
            // Right alone is down: the shared label takes the first non-zero.
            EXPECT_EQ(Member(p, "move"), 1.0);
            EXPECT_EQ(Member(p, "jump"), 0.0);
            EXPECT_EQ(Member(p, "fire"), -999.0); // no such label in the definition
        }
        else
        {
            EXPECT_EQ(Member(p, "fire"), 1.0); // the mock reads this machine's keyboard
        }
    }
}

TEST_F(RollbackPlayers, SinglePlayerRoomChangeMakesThePlayerAgainInTheNewRoom)
{
    g_Hooks[CONTROLLER_CREATE] = [](CInstance* self)
    {
        Call("rollback_define_player", self, {RValue(double(kPlayer))});
        RValue single(0.0);
        // Makes a script false: a real 0 whose kind is changed to bool.
        single.kind = VALUE_BOOL;
        Call("rollback_create_game", self, {RValue(1.0), single});
    };
    std::vector<int32_t> rooms;
    g_Hooks[PLAYER_STEP] = [&rooms](CInstance* self)
    {
        // The room is noted before the change is asked for, and the change takes effect after the
        // step. Frames 0, 1 and 2 note room 0, the third of them asks for room 1, and frames 3 to
        // 5 note room 1. The size is 3 in one step alone, so the request is made once.
        rooms.push_back(Room_GetCurrentIndex());
        if (rooms.size() == 3) Call("room_goto", self, {RValue(1.0)});
    };
    Start();
    game->RunFrames(6);
    const std::string& debug = consoles.debug.Text();
    EXPECT_NE(debug.find("Success sync_on_frame: 2, change room to 1.\n"), std::string::npos) << debug;
    EXPECT_EQ(rooms, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(Room_GetCurrentIndex(), 1);
    // Live looks at the current room, so this player is in rSecond, where the data file places no
    // instance.
    ASSERT_EQ(RollbackTest::Live(kPlayer).size(), 1u);
    EXPECT_EQ(Member(RollbackTest::Live(kPlayer)[0], "player_id"), 0.0);
    // The game's latest start event, after the room change, reports that it is not the first
    // start.
    EXPECT_EQ(RValue_AsReal(Rollback_State().eventParam.pObj->FindMember("first_start")), 0.0);
    // Six frames were played in all: the count runs on through the room change and does not
    // restart.
    EXPECT_EQ(Rollback_State().currentFrame, 6);
}
} // namespace
