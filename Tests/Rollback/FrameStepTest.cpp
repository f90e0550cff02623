// Rollback games run headless through the frame step: the sync test plays
// every frame twice and compares, player objects are made per player, a
// room change is synchronised, and a game that is not deterministic is
// reported.
#include "Runner/ConsoleCapture.h"
#include "Support/Harness.h"
#include "Rollback/HookedGame.h"

#include "multiplayer/Rollback.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_Step.h"

#include "DataFile/Writer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Base/Random.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Base/ScriptError.h"
#include "Files/Variable/Variable.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Each value is both the code id that MakeGame puts into an object's event and the index of its
// hook in g_Hooks. CODES comes last, so it is the size of that array.
enum Code
{
    CONTROLLER_CREATE,
    GAME_START,
    PLAYER_CREATE,
    PLAYER_STEP,
    CONTROLLER_DRAW,
    CODES
};
// A reference to the array Hooks returns, not a copy: assigning an entry here changes the hook
// itself.
RollbackTest::Hook (&g_Hooks)[CODES] = RollbackTest::Hooks<Code, CODES>();
constexpr auto Link = &RollbackTest::LinkHooks<Code, CODES>;
using RollbackTest::Call;
using RollbackTest::Member;

constexpr int32_t kController = 0;
constexpr int32_t kPlayer = 1;

// Builds a room with one layer that lists the room's own instances. The layer id grows with the
// instance count, so rFirst with one instance gets 900001 and the empty rSecond gets 900000; two
// rooms of equal size would share an id.
DataFile::RoomDef Room(const char* name, std::vector<DataFile::RoomInstanceDef> instances)
{
    DataFile::RoomDef r;
    r.name = name;
    r.version = 2;
    r.instances = instances;
    DataFile::LayerDef layer;
    layer.name = "Instances";
    layer.id = 900000 + static_cast<int32_t>(instances.size());
    layer.type = 2;
    for (const auto& i : instances)
        layer.instances.push_back(i.id);
    r.layers = {layer};
    return r;
}

// Objects and rooms are numbered by their place in the lists handed to the writer, so the
// controller must stay first and the player second to match kController and kPlayer. Neither room
// places a player; those instances come from the rollback game.
std::vector<uint8_t> MakeGame()
{
    DataFile::ObjectDef controller;
    controller.name = "oController";
    controller.events = {
        {EV_CREATE, 0, CONTROLLER_CREATE}, {EV_OTHER, 77, GAME_START}, {EV_DRAW, 0, CONTROLLER_DRAW}};
    DataFile::ObjectDef player;
    player.name = "oPlayer";
    player.managed = true;
    player.events = {{EV_CREATE, 0, PLAYER_CREATE}, {EV_STEP, 0, PLAYER_STEP}, {EV_OTHER, 77, GAME_START}};
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "RollbackStep";
    h.lastInstanceId = 100100;
    h.roomOrder = {0, 1};
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects({controller, player}, 15);
    w.AddRooms({Room("rFirst", {{0, 0, kController, 100001}}), Room("rSecond", {})});
    return w.Build();
}

std::vector<CInstance*> Players()
{
    return RollbackTest::Live(kPlayer);
}

// Holds one headless game and the settings its hooks read. A test sets manualStart and
// playerObject before calling Start, because the controller's Create event reads them while the
// game starts.
class RollbackFrameStep : public testing::Test
{
  protected:
    // Other suites set header flags that a loaded game takes from its file.
    void SetUp() override { Header_Reset(); }
    // The random number test also calls this by hand after each pass, so it runs once more on a
    // game that has already ended.
    void TearDown() override { RollbackTest::EndGame<Code, CODES>(game); }
    // The controller creates the game; each player's step reads its input,
    // draws a random number and counts, all into its own variables.
    void Start(std::function<void(CInstance*)> step, int32_t players = 2)
    {
        // The player count is captured by value because the hook outlives this call; the settings
        // are read through the fixture when the event fires. Both optional calls come before the
        // game is created.
        g_Hooks[CONTROLLER_CREATE] = [this, players](CInstance* self)
        {
            if (manualStart) Call("rollback_use_manual_start", self, {});
            if (playerObject != -1) Call("rollback_define_player", self, {RValue(double(playerObject))});
            Call("rollback_create_game", self, {RValue(double(players))});
        };
        g_Hooks[GAME_START] = [this](CInstance* self)
        {
            // Players carry the same event code, so without this check each of them would add an
            // entry to starts as well.
            if (self->m_objectIndex != kController) return;
            const RValue& param = Rollback_State().eventParam;
            starts.push_back(RValue_AsReal(param.pObj->FindMember("first_start")) != 0);
        };
        g_Hooks[PLAYER_CREATE] = [](CInstance* self) { self->SetMemberReal("steps", 0, 0); };
        g_Hooks[PLAYER_STEP] = std::move(step);
        // The hooks are all in place by now, since starting the game already runs Create events.
        game = std::make_unique<Harness::HeadlessGame>(MakeGame(), Link);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    }
    // Reads nothing but the input, the engine's random numbers and the instance's own variables,
    // so a replay from a restored frame must reach the same values.
    static void DeterministicStep(CInstance* self)
    {
        RValue input = Call("rollback_get_input", self, {});
        double space = RValue_AsReal(input.pObj->FindMember("space"));
        // The number was copied out of the struct above, so the struct can be released here.
        RValue_FreeIfRefCounted(&input);
        // The number goes into sum, so a replay that did not also restore the generator would
        // change the checksum.
        RValue r = Call("random", self, {RValue(100.0)});
        self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
        self->SetMemberReal("sum", Member(self, "sum") + RValue_AsReal(&r) + space, 0);
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
    std::vector<bool> starts;
    bool manualStart = false;
    int32_t playerObject = kPlayer;
};

TEST_F(RollbackFrameStep, SyncTestPlaysEveryFrameTwiceWithEqualChecksums)
{
    // Each player's step runs once per frame and again when the frame is
    // simulated after going back one frame.
    int runs = 0;
    // The counter lives outside the saved state, so a load does not take it back: it counts
    // replays too, while steps does not.
    Start([&runs](CInstance* self) {
        DeterministicStep(self);
        ++runs;
    });
    testing::internal::CaptureStderr();
    game->RunFrames(12);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    EXPECT_NE(consoles.debug.Text().find("Starting in local synctest mode, all events will fire twice.\n"),
              std::string::npos);

    std::vector<CInstance*> players = Players();
    ASSERT_EQ(players.size(), 2u);
    // With 12 frames, for example, each player's step has run 1 + 2 * 11 = 23 times, which makes
    // 46 runs for the two, yet each steps variable reads 12.
    const int64_t frames = Rollback_State().currentFrame;
    EXPECT_GE(frames, 10);
    for (size_t p = 0; p < players.size(); ++p)
    {
        EXPECT_EQ(Member(players[p], "player_id"), double(p));
        EXPECT_EQ(Member(players[p], "player_local"), p == 0 ? 1.0 : 0.0);
        EXPECT_EQ(Rollback_State().playerInstances[int32_t(p)], players[p]->m_id);
        // The state holds one run's count.
        EXPECT_EQ(Member(players[p], "steps"), double(frames));
    }
    // The first frame is played once, every later one twice.
    EXPECT_EQ(runs, 2 * int(2 * frames - 1));
    EXPECT_EQ(starts, std::vector<bool>{true});
    EXPECT_NE(consoles.debug.Text().find("Creating 2 player objects in room.\n"), std::string::npos);
}

TEST_F(RollbackFrameStep, StepThatIsNotDeterministicIsReportedAndPlayGoesOn)
{
    // A value the saved state does not hold: the second run differs.
    int outside = 0;
    Start([&outside](CInstance* self) {
        DeterministicStep(self);
        // The counter keeps rising through a replay. If the two players wrote 3 and 4 the first
        // time, the replay writes 5 and 6, and the checksums part.
        self->SetMemberReal("drift", ++outside, 0);
    });
    testing::internal::CaptureStderr();
    game->RunFrames(6);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Checksum for frame 2 does not match saved ("), std::string::npos) << errors;
    const std::string& debug = consoles.debug.Text();
    EXPECT_NE(debug.find("============= Diff =============\n"), std::string::npos);
    EXPECT_NE(debug.find("Instance 0 (oPlayer) diff in varMap.drift: "), std::string::npos) << debug;
    EXPECT_NE(debug.find("** state summary **\n"), std::string::npos);
    // Nearly all six frames were still played, so the mismatch did not stop the session.
    EXPECT_GE(Rollback_State().currentFrame, 5);
}

TEST_F(RollbackFrameStep, RoomChangeIsSynchronisedAndPlayersAreMadeAgain)
{
    // The replay restores steps and so asks for the same room change again. The room check keeps
    // the new player 0, who counts up to 3 once more in the second room, from asking there.
    Start([](CInstance* self) {
        DeterministicStep(self);
        if (Room_GetCurrentIndex() == 0 && Member(self, "player_id") == 0 && Member(self, "steps") == 3)
            PendingRoom = 1;
    });
    testing::internal::CaptureStderr();
    game->RunFrames(10);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
    EXPECT_NE(consoles.debug.Text().find("Success sync_on_frame: 2, change room to 1.\n"), std::string::npos)
        << consoles.debug.Text();
    EXPECT_EQ(Room_GetCurrentIndex(), 1);
    std::vector<CInstance*> players = Players();
    ASSERT_EQ(players.size(), 2u);
    for (CInstance* p : players)
        EXPECT_LT(Member(p, "steps"), 10.0); // new objects, counting from the room change
    // The new room's instances hear the game start again, not for the first
    // time; the controller stayed behind.
    EXPECT_EQ(starts, std::vector<bool>{true});
    EXPECT_EQ(Rollback_State().eventId, 0);
    // Read from the state because no hook records this start: the players' event returns at the
    // object check.
    EXPECT_EQ(RValue_AsReal(Rollback_State().eventParam.pObj->FindMember("first_start")), 0.0);
}

TEST_F(RollbackFrameStep, LeavingTheGameResetsOnTheNextFrameAndTheOwnStepReturns)
{
    // Once the game is left this same hook runs from the engine's own step, where it just counts,
    // without input or random numbers.
    Start([](CInstance* self) {
        if (!Rollback_State().gameRunning)
        {
            self->SetMemberReal("steps", Member(self, "steps") + 1, 0);
            return;
        }
        DeterministicStep(self);
        if (Member(self, "player_id") == 0 && Member(self, "steps") == 2) Call("rollback_leave_game", self, {});
    });
    game->RunFrames(3);
    // Leaving is carried out on a later frame, so at this point the reset may be either still
    // requested or already done.
    EXPECT_TRUE(Rollback_State().resetRequested || Rollback_State().session == nullptr);
    game->RunFrames(2);
    EXPECT_EQ(Rollback_State().session, nullptr);
    EXPECT_EQ(Rollback_State().localPlayer, -1);
    EXPECT_FALSE(Run_IsRollbackGame());
    EXPECT_FALSE(Run_IsRollbackRunning());
    EXPECT_NE(consoles.debug.Text().find("Resetting the game state\n"), std::string::npos);
    // The engine's own step runs the players again, once a frame.
    std::vector<CInstance*> players = Players();
    ASSERT_FALSE(players.empty());
    // The exact difference of 3 matters: a step still played twice would add 6.
    const double before = Member(players[0], "steps");
    game->RunFrames(3);
    EXPECT_EQ(Member(players[0], "steps"), before + 3);
}

TEST_F(RollbackFrameStep, ManagedInstancesAreReadOnlyUntilTheGameStarts)
{
    std::string error;
    manualStart = true;
    Start([](CInstance*) {}, 1);
    // A manual start keeps the session waiting: the update runs read-only.
    RollbackState& s = Rollback_State();
    ASSERT_FALSE(s.gameRunning);
    CInstance* managed = Room_GetCurrent()->AddNewInstance(0, 0, kPlayer);
    // Replaces the empty step given to Start, so the write is first tried on the frame run below.
    g_Hooks[PLAYER_STEP] = [&error](CInstance* self)
    {
        RValue one(1.0);
        try
        {
            // Goes through the variable setter that raises the read-only error. The error is
            // caught inside the hook and its text kept, so it does not leave the event.
            Variable_SetOnObject(self, Variable_GetSlot("hp"), ARRAY_INDEX_NONE, &one);
        }
        catch (const ScriptErrorRaised& e)
        {
            error = e.what();
        }
    };
    game->RunFrames(1);
    EXPECT_EQ(error, "Writing to variable 'hp' in managed object 'oPlayer' which is read-only. Managed object can't "
                     "be changed before the game has started");
    EXPECT_FALSE(s.gameRunning);
    // Cleared so that an empty text further down speaks for the frames after the start alone.
    error.clear();
    Call("rollback_start_game", managed, {});
    game->RunFrames(2);
    EXPECT_TRUE(s.gameRunning);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Member(managed, "hp"), 1.0);
}

TEST_F(RollbackFrameStep, RandomNumbersDrawnWhileDrawingLeaveTheGameAlone)
{
    // The same game twice, once with a draw event that draws numbers.
    std::vector<double> sums;
    for (bool drawing : {false, true})
    {
        int draws = 0;
        Start(DeterministicStep);
        // Installed after Start and in the second pass only, so the two games differ in nothing
        // but their draw event.
        if (drawing)
            g_Hooks[CONTROLLER_DRAW] = [&draws](CInstance* self)
            {
                Call("random", self, {RValue(100.0)});
                ++draws;
            };
        testing::internal::CaptureStderr();
        game->RunFrames(8);
        // The sync test would find any draw that reached the game's numbers.
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("does not match"), std::string::npos) << errors;
        std::vector<CInstance*> players = Players();
        ASSERT_EQ(players.size(), 2u);
        // The players belong to the game, so their sums are taken before TearDown ends it.
        sums.push_back(Member(players[0], "sum") + Member(players[1], "sum"));
        // Makes sure the draw event really ran in the second pass; otherwise equal sums would
        // prove nothing.
        EXPECT_EQ(draws > 0, drawing);
        TearDown();
        // TearDown ends the game but leaves this list alone, so the next pass would add to it.
        starts.clear();
    }
    // Both passes run the same eight frames, so the sums match exactly only if they drew the same
    // numbers in the same order.
    EXPECT_EQ(sums[0], sums[1]);
}

TEST_F(RollbackFrameStep, WithoutAPlayerObjectNothingIsMadeAndTheGameStillRuns)
{
    // With -1 the controller skips rollback_define_player and creates the game without a player
    // object.
    playerObject = -1;
    Start(DeterministicStep, 3);
    game->RunFrames(4);
    EXPECT_TRUE(Players().empty());
    const std::string line = "If player objects are created manually, make sure they are managed or multiplayer may "
                             "not work correctly.\n";
    size_t count = 0;
    // Each search resumes one character past the last hit, so every occurrence is counted once:
    // one line for each of the three players.
    for (size_t at = consoles.debug.Text().find(line); at != std::string::npos;
         at = consoles.debug.Text().find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_GE(Rollback_State().currentFrame, 3);
}
} // namespace
