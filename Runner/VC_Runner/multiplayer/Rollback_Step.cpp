/*
 * Runs one engine step of a rollback game, from session polling to drawing. Rollback_Step loads
 * the game's random state, polls the session, submits the local input and lets
 * Rollback_SyncOnFrame fetch the inputs, run the update and complete the frame; drawing then uses
 * the live random state. The functions share the Rollback_State() record, whose flags tell whether
 * the start event, the player objects or a reset are still due. A room change inside a frame
 * repeats the reference check, the player creation and the start event.
 */
#include "multiplayer/Rollback_Step.h"

#include "multiplayer/Rollback.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_State.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Random.h"
#include "Files/Code/Error.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"

#include <cstdint>
#include <string>

namespace
{
// Swaps the generator between the live state (drawing) and the game's state
// (the simulation, part of every saved state).
void UseGameRandom(RandomState& live)
{
    // Saving comes before loading, and the two helpers must alternate: a second UseGameRandom in a
    // row would overwrite the kept live state with the game's own.
    Random_SaveState(&live);
    Random_LoadState(&Rollback_State().gameRandom);
}

void UseLiveRandom(const RandomState& live)
{
    // The advanced game state is stored first, so that the next step continues the sequence where
    // this one stopped.
    Random_SaveState(&Rollback_State().gameRandom);
    Random_LoadState(&live);
}

KXObjectBase* NewStruct(RValue& into)
{
    into.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    into.flags = 0;
    into.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&into);
    return into.pObj;
}

const char* PlayerLayerName()
{
    // The result points to a literal or into the state record, so it holds only until playerLayer
    // changes.
    const std::string& layer = Rollback_State().playerLayer;
    return layer.empty() ? "Instances" : layer.c_str();
}
} // namespace

void Rollback_PerformGameStart(bool firstStart, bool lateJoin)
{
    RollbackState& s = Rollback_State();
    RValue param;
    KXObjectBase* st = NewStruct(param);
    {
        GCOwnerScope owner(st);
        st->SetMemberReal("num_players", s.players, 0);
        st->SetMemberReal("player_id", s.localPlayer, 0);
        st->SetMemberBool("first_start", firstStart, 0);
        st->SetMemberBool("late_join", lateJoin, 0);
    }
    // The parameter must be in place before the event is performed. The first start passes
    // first_start as true; the start after a room change passes false for both flags.
    Rollback_SetEventParam(0, param);
    Event_PerformAllInstances(EV_OTHER, 77);
}

void Rollback_CheckOutOfRoomReferences()
{
    std::vector<CInstance*> saved = Rollback_SavedInstances();
    // The walk is given the whole saved list, but only persistent instances are walked, since
    // those are carried from room to room.
    RollbackReferenceWalk walk(saved);
    for (CInstance* instance : saved)
        if (instance->m_instanceFlags & INST_PERSISTENT)
            Rollback_WalkInstanceVariables(walk, instance);
}

void Rollback_CreatePlayerObjects()
{
    RollbackState& s = Rollback_State();
    g_pDebugConsole->Output("Creating %d player objects in room.\n", static_cast<int32_t>(s.playerInstances.size()));
    CRoom* room = Room_GetCurrent();
    CLayer* layer = room ? Layer_FindByName(room, PlayerLayerName()) : nullptr;
    if (!layer)
    {
        Error_Raise("Could not get the layer to create players. You should pass layer name to the "
                    "rollback_define_player function or create Instances layer.");
        return;
    }
    // The map may change while objects are created (their events run).
    std::vector<int32_t> players;
    // Only the player numbers are kept. The old instance ids are replaced one by one in
    // Rollback_CreatePlayerObject.
    for (const auto& [player, instance] : s.playerInstances)
    {
        (void)instance;
        players.push_back(player);
    }
    for (int32_t player : players)
        Rollback_CreatePlayerObject(layer, player);
}

void Rollback_CreatePlayerObject(CLayer* layer, int32_t playerId)
{
    RollbackState& s = Rollback_State();
    g_pDebugConsole->Output("Creating player object for player %d.\n", playerId);
    // With -1 a notice is printed and nothing is created. Other negative numbers stop at the next
    // test, before the cast to unsigned could turn them into large ids.
    if (s.playerObject == -1)
    {
        g_pDebugConsole->Output("If player objects are created manually, make sure they are managed or multiplayer "
                                "may not work correctly.\n");
        return;
    }
    if (s.playerObject < 0 || !Object_Exists(static_cast<uint32_t>(s.playerObject)))
    {
        g_pDebugConsole->Output("Could not find the provided player object: %d.\n", s.playerObject);
        return;
    }
    CRoom* room = Room_GetCurrent();
    CInstance* instance = room ? room->CreateInstanceOnLayer(0, 0, layer, s.playerObject) : nullptr;
    if (!instance)
        return;
    if (!(instance->m_instanceFlags & INST_MANAGED))
    {
        Error_Raise("Player objects must be managed when running multiplayer games.");
        return;
    }
    s.playerInstances[playerId] = instance->m_id;
    auto info = s.playerInfo.find(playerId);
    // Known user info wins. Without it a name is made up only for a game of one player or session
    // kind 1, for example "local player 2"; otherwise creation ends with an error.
    bool has = info != s.playerInfo.end();
    std::string name;
    if (has)
        name = info->second.name;
    else if (s.players == 1 || s.sessionKind == 1)
        name = "local player " + std::to_string(playerId);
    else
    {
        Error_Raise("Failed to get user info for player_id %d.", playerId);
        return;
    }
    {
        // These variables are set before the creation events, so scripts can already read them
        // there. Missing info gives empty strings, sprite 0 and type "User"; missing preferences
        // stay undefined.
        GCOwnerScope owner(instance);
        instance->SetMemberString("player_name", name.c_str(), 0);
        instance->SetMemberReal("player_id", playerId, 0);
        instance->SetMemberBool("player_local", playerId == s.localPlayer, 0);
        instance->SetMemberString("player_avatar_url", has ? info->second.avatarUrl.c_str() : "", 0);
        instance->SetMemberReal("player_avatar_sprite", has ? info->second.avatarSprite : 0, 0);
        instance->SetMemberString("player_type", has && info->second.guest ? "Guest" : "User", 0);
        instance->SetMemberString("player_user_id", has ? info->second.userId.c_str() : "", 0);
        RValue prefs;
        prefs.kind = VALUE_UNDEFINED;
        auto found = s.playerPrefs.find(playerId);
        if (found != s.playerPrefs.end())
            Rollback_PrefsFromRecord(found->second, prefs);
        instance->SetMemberRValue("player_prefs", &prefs, 0);
        RValue_FreeIfRefCounted(&prefs);
    }
    // Pre-create runs before create, and the flag saying that creation has run is set only after
    // both.
    Event_PerformGuarded(instance, instance, EV_PRECREATE, 0);
    Event_PerformGuarded(instance, instance, EV_CREATE, 0);
    instance->m_instanceFlags |= INST_CREATE_RUN;
}

void Rollback_ResetGame()
{
    RollbackState& s = Rollback_State();
    g_pDebugConsole->Output("Resetting the game state\n");
    delete s.session;
    s.session = nullptr;
    s.createPlayersPending = true;
    s.startEventSent = false;
    s.gameCreated = false;
    s.resetRequested = false;
    s.connected = false;
    s.gameRunning = false;
    s.lateJoin = false;
    s.players = 0;
    s.playerInstances.clear();
    s.playerInfo.clear();
    // Rollback_Step tests for this -1 and then submits no local input.
    s.localPlayer = -1;
    s.sessionSeed = 0;
    s.sessionKind = 3;
    s.currentFrame = 0;
    RValue none;
    none.kind = VALUE_UNDEFINED;
    Rollback_SetEventParam(0, none);
    s.usePlayerPrefs = false;
    s.localPrefs = PrefsRecord{};
    s.playerPrefs.clear();
    Run_SetStepOverride(nullptr);
    Run_SetRollbackRunning(false);
    // Destroys marked while the session ran wait for no confirmation now: the
    // next removal carries them out, Destroy events and all.
    Run_SetRemovalFrame(INT64_MAX);
    Rollback_ClearInputs();
    // A game reset before its first frame would keep the seed locked.
    g_RandomSeedLocked = false;
}

bool Rollback_SyncOnFrame()
{
    RollbackState& s = Rollback_State();
    InputBlock& inputs = Rollback_CurrentAllInputs();
    int32_t disconnected = 0;
    if (Rollback_SessionGetInputs(s.session, inputs.data.data(), inputs.Size(), &disconnected) != SESSION_OK)
        return false;
    Rollback_SplitInputs();
    Run_Update();
    // A reset asked for during the update ends the frame here. The session stays alive until the
    // next Rollback_Step, so nothing up the call chain loses it in mid-frame.
    if (s.resetRequested)
        return false;
    if (PendingRoom != PENDING_ROOM_NONE)
    {
        // The session must accept a room change before the frame counts. On refusal the request is
        // dropped, and the return comes before currentFrame and the session advance.
        if (Rollback_SessionMarkSyncFrame(s.session, true) != SESSION_OK)
        {
            g_pDebugConsole->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                    static_cast<long>(s.currentFrame), PendingRoom);
            PendingRoom = PENDING_ROOM_NONE;
            return false;
        }
        g_pDebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(s.currentFrame),
                                PendingRoom);
    }
    s.currentFrame += 1;
    Run_SetCurrentFrame(s.currentFrame);
    // The session has not completed this frame yet, so its old count applies: with a sync-test
    // store at frame 5, outside a replay, the removal frame becomes 4.
    Run_SetRemovalFrame(Rollback_GetConfirmedFrame(s.session));
    if (PendingRoom != PENDING_ROOM_NONE)
    {
        if (Run_HandlePendingRoom())
            return false;
        // The new room gets its player objects before the frame is completed, so a state saved on
        // completion already contains them.
        Rollback_CheckOutOfRoomReferences();
        Rollback_CreatePlayerObjects();
        Rollback_PerformGameStart(false, false);
    }
    Rollback_SessionCompleteFrame(s.session);
    return true;
}

void Rollback_Step(uint8_t*)
{
    RollbackState& s = Rollback_State();
    if (s.resetRequested)
    {
        Rollback_ResetGame();
        return;
    }
    if (!s.session)
        return;
    RandomState live;
    UseGameRandom(live);
    g_RandomSeedLocked = true;
    Run_StepGC();
    Rollback_SessionPoll(s.session);
    // While the wait lasts, the session is still polled and garbage is collected, but no frame is
    // played and nothing is drawn. This early exit must unlock the seed and restore the live
    // generator itself.
    if (s.waitUntil > 0)
    {
        if (Timing_GetTime() < s.waitUntil)
        {
            Run_StepCollect();
            g_RandomSeedLocked = false;
            UseLiveRandom(live);
            return;
        }
        s.waitUntil = 0;
    }
    Run_StepIO();
    if (s.gameRunning)
    {
        bool roomChanging = false;
        // The start event is sent once per session. If it asks for another room, player creation
        // and the first frame are left to the next step.
        if (!s.startEventSent)
        {
            s.startEventSent = true;
            Rollback_PerformGameStart(true, s.lateJoin);
            roomChanging = PendingRoom != PENDING_ROOM_NONE;
        }
        if (!roomChanging)
        {
            // Runs once, before the first synchronised frame. A late joiner creates no player
            // objects here.
            if (s.createPlayersPending)
            {
                s.createPlayersPending = false;
                Rollback_CheckOutOfRoomReferences();
                if (!s.lateJoin)
                    Rollback_CreatePlayerObjects();
            }
            bool play = true;
            // Without a local player the frame is played on the session's inputs alone. If the
            // session refuses the local input, the frame is skipped.
            if (s.localPlayer != -1)
            {
                const InputBlock& local = Rollback_SampleInputs();
                play = Rollback_SessionSubmitInput(s.session, s.localPlayer, local.data.data(), local.Size()) ==
                       SESSION_OK;
            }
            if (play)
                Rollback_SyncOnFrame();
        }
    }
    else
    {
        // Until the session reports that it runs, the game updates outside the synchronised
        // frames, so managed objects are read-only.
        RollbackReadOnlyScope readOnly("Managed object can't be changed before the game has started");
        Run_Update();
    }
    g_RandomSeedLocked = false;
    // Drawing may use random numbers too, so the game's state is put away first; otherwise the
    // number of draws would change the simulation.
    UseLiveRandom(live);
    {
        RollbackReadOnlyScope readOnly("Managed object can't be changed during the draw event");
        Run_StepDraw();
    }
    // Collection runs on the game's generator here, as it does on the waiting path above.
    UseGameRandom(live);
    g_RandomSeedLocked = true;
    Run_StepCollect();
    g_RandomSeedLocked = false;
    UseLiveRandom(live);
}
