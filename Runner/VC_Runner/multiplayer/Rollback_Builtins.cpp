// The rollback built-ins and built-in variables, and the registrars of their
// runs.
#include "multiplayer/Rollback_Init.h"

#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_Step.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/Random.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <string>

namespace
{
// The service host used when no "api_env" parameter names another.
const char* const kDefaultApiHost = "api.lumorazq.example";
// Starts as the default host. A non-empty api_env replaces it when a game is created, and the new
// host stays for later reads.
std::string g_ApiHost = kDefaultApiHost;

// The calling self may point at a plain struct, so the kind is read through the base type before
// anything treats it as an instance. A null self answers false.
bool IsCallingInstance(CInstance* self)
{
    return self && reinterpret_cast<KXObjectBase*>(self)->m_kind == OBJECT_KIND_CINSTANCE;
}

// Instances carry VALUE_OBJECT as well, so the value's kind alone does not tell the two apart; the
// object's own kind does. A null object pointer is refused before it is read.
bool IsStruct(const RValue& value)
{
    return value.Kind() == VALUE_OBJECT && value.pObj && value.pObj->m_kind != OBJECT_KIND_CINSTANCE;
}

// player_id of the calling instance, or the argument.
int32_t PlayerIdArgument(CInstance* self, int argc, RValue* args, const char* missing)
{
    // An explicit argument wins, and the instance's own player_id is then not looked up.
    if (argc > 0)
        return Arg_GetInt32(args, 0);
    // With no self there is nothing to search, and a slot that exists but was not given a value
    // counts as missing too.
    RValue* id = self ? self->FindSlot(Variable_LookupSlot("player_id")) : nullptr;
    if (!id || id->Kind() == VALUE_UNSET)
    {
        // The text comes from the caller so that it can name the built-in that was called. The -1
        // lies outside the valid player numbers, so the range check in rollback_get_info refuses
        // it.
        Error_Raise("%s", missing);
        return -1;
    }
    // The cast drops the fraction: a player_id of 1.9 becomes player 1.
    return static_cast<int32_t>(RValue_AsReal(id));
}
} // namespace

namespace
{
// The first step of creating or joining a game: the game is a rollback game
// from now on and its random seed cannot be changed by the game.
void MarkGameCreated()
{
    Run_MarkRollbackGame();
    Rollback_State().gameCreated = true;
    g_RandomSeedLocked = true;
    // A new game has confirmed no frame: its destroys wait for the session.
    Run_SetRemovalFrame(0);
}
} // namespace

// Returns what follows the first '=' in the first parameter that begins with key and has an '='.
// With key "api_env", "api_env=a=b" gives "a=b", while "-api_env=a" does not match because the
// comparison starts at the first character. An empty result means either no match or an empty
// value, and callers treat both alike.
std::string Rollback_GetCommandLineValue(const char* key)
{
    size_t keyLength = strlen(key);
    // Parameter 0 is skipped; the search begins at 1.
    for (int32_t i = 1; i < Runner_GetParameterCount(); ++i)
    {
        const char* p = Runner_GetParameter(i);
        if (!p || strncmp(p, key, keyLength) != 0)
            continue;
        // A match without '=' does not end the search, so a later parameter can still supply the
        // value.
        const char* eq = strchr(p, '=');
        if (eq)
            return eq + 1;
    }
    return "";
}

static BUILTIN(F_RollbackUseManualStart)
{
    // The session is handed manualStart when it is built, so a change after that would not reach
    // it. The same gameCreated test guards the other options that must be settled beforehand.
    if (Rollback_State().gameCreated)
    {
        Error_Raise("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    Rollback_State().manualStart = true;
}

static BUILTIN(F_RollbackUseLateJoin)
{
    if (Rollback_State().gameCreated)
    {
        Error_Raise("rollback_use_late_join must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    Rollback_State().lateJoinRequested = true;
}

static BUILTIN(F_RollbackChat)
{
    // Kind 2 is the networked session and has a connection to wait for; kinds 0 and 1 pass this
    // test.
    if (Rollback_State().sessionKind == 2 && !Rollback_State().connected)
        Error_Raise("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                    "rollback_game_info event.");
}

static BUILTIN(F_RollbackUsePlayerPrefs)
{
    RollbackState& s = Rollback_State();
    if (s.gameCreated)
    {
        Error_Raise("rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    s.usePlayerPrefs = true;
    // Without an argument the feature is switched on and the local record stays as it was.
    if (argc > 0 && !Rollback_PrefsToRecord(args[0], s.localPrefs))
        Error_Raise("rollback_set_player_prefs failed to set the preferences.");
}

static BUILTIN(F_RollbackSetPlayerPrefs)
{
    RollbackState& s = Rollback_State();
    if (!s.usePlayerPrefs)
    {
        Error_Raise("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
        return;
    }
    if (s.gameRunning)
    {
        Error_Raise("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    // Converted into a temporary first, so a refused value leaves the stored preferences
    // untouched.
    PrefsRecord record;
    // A value too large for a record is refused before anything is sent.
    if (!Rollback_PrefsToRecord(args[0], record))
    {
        Error_Raise("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    // A live session takes the record directly, except a networked one that is not connected yet.
    // In that case, or with no session, the record waits in localPrefs, which rollback_create_game
    // hands to the players it registers.
    if (s.session && (s.sessionKind != 2 || s.connected))
    {
        if (Rollback_SetPlayerPrefs(s.session, record.bytes, record.size) != SESSION_OK)
            Error_Raise("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    s.localPrefs = record;
}

static BUILTIN(F_RollbackGetPlayerPrefs)
{
    RollbackState& s = Rollback_State();
    if (!s.usePlayerPrefs)
    {
        Error_Raise("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
        return;
    }
    // Without an argument the question is about the local player.
    int32_t id = argc > 0 ? Arg_GetInt32(args, 0) : s.localPlayer;
    // Until a networked session is connected, the local player's own record is answered from
    // localPrefs, the place where rollback_set_player_prefs keeps it in that state.
    if (s.sessionKind == 2 && !s.connected && id == s.localPlayer && s.localPrefs.set)
    {
        Rollback_PrefsFromRecord(s.localPrefs, result);
        return;
    }
    auto found = s.playerPrefs.find(id);
    if (found != s.playerPrefs.end() && found->second.set)
    {
        Rollback_PrefsFromRecord(found->second, result);
        return;
    }
    // No record is known for this player, so the answer is undefined. The old result is released
    // first, since overwriting its kind would lose the reference it may hold.
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_UNDEFINED;
}

static BUILTIN(F_RollbackDefinePlayer)
{
    RollbackState& s = Rollback_State();
    int32_t object = Arg_GetInt32(args, 0);
    // Naming the same object again after the game is created is accepted, so a repeated definition
    // does no harm and may still change the layer.
    if (s.gameCreated && object != s.playerObject)
    {
        Error_Raise("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // A layer argument that is not a string is ignored and the earlier layer stays.
    if (argc > 1 && args[1].Kind() == VALUE_STRING)
        s.playerLayer = RValue_StringOrEmpty(&args[1]);
    s.playerObject = object;
}

static BUILTIN(F_RollbackDefineInput)
{
    if (Rollback_State().gameCreated)
    {
        Error_Raise("rollback_define_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // An argument that is not a struct is passed over without an error.
    if (IsStruct(args[0]))
        Rollback_ParseInputDefinition(args[0].pObj);
}

static BUILTIN(F_RollbackDefineMockInput)
{
    if (Rollback_State().gameCreated)
    {
        Error_Raise("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    if (argc > 1 && IsStruct(args[1]))
        Rollback_DefineMockInput(static_cast<int32_t>(RValue_AsReal(&args[0])), args[1].pObj);
}

static BUILTIN(F_RollbackDefineInputFrameDelay)
{
    RollbackState& s = Rollback_State();
    // The value is stored whether or not a session exists, and a running session is told at once.
    // The extra latency and random input built-ins follow the same pattern.
    s.frameDelay = Arg_GetInt32(args, 0);
    if (s.session)
        Rollback_SetInputDelay(s.session, s.frameDelay);
}

static BUILTIN(F_RollbackDefineExtraNetworkLatency)
{
    RollbackState& s = Rollback_State();
    s.extraLatency = Arg_GetInt32(args, 0);
    if (s.session)
        Rollback_SetExtraLatency(s.session, s.extraLatency);
}

static BUILTIN(F_RollbackStartGame)
{
    RollbackState& s = Rollback_State();
    // Does nothing without a session or once the game runs. gameRunning is not changed here, so a
    // second call before it changes reaches the session again.
    if (s.session && !s.gameRunning)
        Rollback_SessionStartGame(s.session);
}

static BUILTIN(F_RollbackGetInput)
{
    RollbackState& s = Rollback_State();
    if (!s.gameRunning)
    {
        Error_Raise("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    int32_t id = PlayerIdArgument(self, argc, args,
                                  "Could not find player_id on this instance, you need to pass it in to "
                                  "rollback_get_input().");
    // The last argument is true in the local sync test, kind 1.
    Rollback_GetInput(result, id, s.sessionKind == 1);
}

static BUILTIN(F_RollbackUseRandomInput)
{
    RollbackState& s = Rollback_State();
    s.randomInput = Arg_GetBool(args, 0);
    if (s.session)
        Rollback_UseRandomInput(s.session, s.randomInput);
}

static BUILTIN(F_RollbackDisplayEvents)
{
    // Called without an argument, it turns the display on.
    Rollback_State().displayEvents = argc > 0 ? Arg_GetBool(args, 0) : true;
}

static BUILTIN(F_RollbackSyncOnFrame)
{
    RollbackState& s = Rollback_State();
    // The null test comes first, so without a session the answer is false and no call is made.
    SetBool(result, s.session && Rollback_SessionMarkSyncFrame(s.session, false) == SESSION_OK);
}

// The entry is created on first use of the player number and overwritten on later calls. Player 2,
// for example, is named "player 2" and starts as "JOINED" with empty avatar address and user id.
void Rollback_AddPlayerInfo(int32_t player, bool guest)
{
    PlayerInfo& info = Rollback_State().playerInfo[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
    // A new sprite with one 64 x 64 filled circle; without a drawing device
    // the sprite stays empty.
    info.avatarSprite = Sprite_CreateNew();
    // A negative index means that no sprite was made, so there is nothing to draw into.
    if (info.avatarSprite >= 0)
        Sprite_CreatePlaceholder(info.avatarSprite);
}

static BUILTIN(F_RollbackCreateGame)
{
    RollbackState& s = Rollback_State();
    // Runs before the arguments are checked, so the options guarded by gameCreated are closed from
    // here on, even when the player count is refused below.
    MarkGameCreated();
    // A struct's method may call this too: only an instance has the flag.
    if (IsCallingInstance(self) && !(self->m_instanceFlags & INST_MANAGED))
        g_pDebugConsole->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    std::string env = Rollback_GetCommandLineValue("api_env");
    if (!env.empty())
        g_ApiHost = env;
    int32_t players = Arg_GetInt32(args, 0);
    if (players < 1 || players > 4)
    {
        Error_Raise("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
        return;
    }
    s.players = players;
    int32_t kind = 1;
    // Chooses the session kind: 1 is the local sync test, 0 single player, 2 networked. One
    // argument gives 1. With a second argument, true gives 1, while false gives 0 for one player
    // and 2 for more. So (2) gives 1, (1, false) gives 0 and (3, false) gives 2, which is refused
    // a few lines below.
    if (argc > 1)
        kind = Arg_GetBool(args, 1) ? 1 : (players == 1 ? 0 : 2);
    s.sessionKind = kind;
    Rollback_DefaultInputDefinition();
    if (kind == 2)
    {
        Error_Raise("Multiplayer rollback is only supported in the lumorazq target.");
        return;
    }
    const char* line = kind == 1 ? "Starting in local synctest mode, all events will fire twice.\n"
                                 : "Starting in single player mode.\n";
    g_pDebugConsole->Output("%s", line);
    // A session from an earlier game is destroyed before the new one replaces it; deleting null is
    // harmless on the first call.
    delete s.session;
    s.session = new RollbackSession();
    if (kind == 1)
    {
        Rollback_CreateSyncTest(s.session, &Rollback_Listener(), players, Rollback_InputSize(), s.manualStart,
                                s.usePlayerPrefs);
        Rollback_UseRandomInput(s.session, s.randomInput);
    }
    else
    {
        Rollback_CreateSinglePlayer(s.session, &Rollback_Listener(), s.manualStart, s.usePlayerPrefs);
    }
    // Installed after the session has been built, so the step function is not in place without
    // one.
    Run_SetStepOverride(Rollback_Step);
    if (kind == 1)
        Run_SetRollbackRunning(true);
    s.localPlayer = 0;
    // The sync test plays all its players on this machine. Kind 0 is reached with one player, so a
    // single registration covers it.
    int32_t count = kind == 1 ? players : 1;
    for (int32_t p = 0; p < count; ++p)
    {
        Rollback_AddPlayerInfo(p, p != 0);
        // The first field is 0 for the first player and 1 for the others, and the second counts
        // from one: player 0 gives {0, 1} and player 2 gives {1, 3}. The guest flag above splits
        // the players the same way.
        SessionPlayer player{p == 0 ? 0 : 1, p + 1};
        int32_t handle = -1;
        Rollback_SessionRegisterPlayer(s.session, player, &handle);
        if (s.localPrefs.set)
        {
            // In the sync test every player gets the same local record, addressed by number;
            // single player has just one to set, so no number is passed.
            int32_t answer = kind == 1 ? Rollback_SetPlayerPrefsFor(s.session, s.localPrefs.bytes, s.localPrefs.size, p)
                                       : Rollback_SetPlayerPrefs(s.session, s.localPrefs.bytes, s.localPrefs.size);
            if (answer != SESSION_OK)
            {
                Error_Raise("rollback_create_game failed to set the default player preferences.");
                return;
            }
        }
    }
}

static BUILTIN(F_RollbackLeaveGame)
{
    RollbackState& s = Rollback_State();
    // The session object is not deleted here: resetRequested records that a reset is wanted.
    // gameRunning drops at once, so rollback_get_input and rollback_get_info refuse from this call
    // on.
    Run_UnmarkRollbackGame();
    s.resetRequested = true;
    s.gameRunning = false;
}

static BUILTIN(F_RollbackGetInfo)
{
    RollbackState& s = Rollback_State();
    if (!s.gameRunning)
    {
        Error_Raise("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    int32_t id = PlayerIdArgument(self, argc, args,
                                  "Could not find player_id on this instance, you need to pass it in to "
                                  "rollback_get_info().");
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    // The struct is placed in the result before it is filled, after the old result is released. If
    // the id is refused below, the result is therefore an empty struct.
    RValue_FreeIfRefCounted(&result);
    result = made;
    KXObjectBase* out = made.pObj;
    // Set before the members are written, so that what they allocate is owned by the new struct.
    GCOwnerScope owner(out);
    if (id < 0 || id >= s.players)
    {
        Error_Raise("Info player_id %d is out of range.", id);
        return;
    }
    auto found = s.playerInfo.find(id);
    if (found == s.playerInfo.end())
    {
        // With one player or in the sync test, a player without an entry still gets a name, such
        // as "local player 0". Elsewhere a missing entry is an error.
        if (s.players == 1 || s.sessionKind == 1)
            out->SetMemberString("player_name", ("local player " + std::to_string(id)).c_str(), 0);
        else
        {
            Error_Raise("Failed to get user info for player_id %d.", id);
            return;
        }
    }
    else
    {
        out->SetMemberString("player_name", found->second.name.c_str(), 0);
    }
    // Without an entry the remaining members still exist, with defaults: empty strings, sprite 0
    // and type "User". A script can read them without checking first.
    bool has = found != s.playerInfo.end();
    out->SetMemberString("player_avatar_url", has ? found->second.avatarUrl.c_str() : "", 0);
    out->SetMemberReal("player_avatar_sprite", has ? found->second.avatarSprite : 0, 0);
    out->SetMemberString("player_type", has && found->second.guest ? "Guest" : "User", 0);
    out->SetMemberString("player_user_id", has ? found->second.userId.c_str() : "", 0);
}

static BUILTIN(F_RollbackJoinGame)
{
    MarkGameCreated();
    g_pDebugConsole->Output("Warning: You can only join multiplayer games in the lumorazq target.\n");
    SetBool(result, false);
}

// ---------------------------------------------------------------------------
// Variables.

namespace
{
bool V_CurrentFrame(CInstance*, int32_t, RValue* out)
{
    out->kind = VALUE_INT64;
    out->v64 = Rollback_State().currentFrame;
    return true;
}

bool V_ConfirmedFrame(CInstance*, int32_t, RValue* out)
{
    RollbackState& s = Rollback_State();
    out->kind = VALUE_INT64;
    // Without a session the answer is -1, which cannot be confused with frame 0.
    out->v64 = s.session ? Rollback_GetConfirmedFrame(s.session) : -1;
    return true;
}

bool V_EventId(CInstance*, int32_t, RValue* out)
{
    out->kind = VALUE_INT64;
    out->v64 = Rollback_State().eventId;
    return true;
}

bool V_EventParam(CInstance*, int32_t, RValue* out)
{
    // The parameter may hold a string, array or struct, so it is copied through the value routine
    // instead of field by field as the plain numbers are.
    VM_CopyValue(out, &Rollback_State().eventParam);
    return true;
}

bool V_GameRunning(CInstance*, int32_t, RValue* out)
{
    out->kind = VALUE_BOOL;
    // Booleans are stored as a real number in val, so 1.0 and 0.0 are written, not an integer
    // field.
    out->val = Rollback_State().gameRunning ? 1.0 : 0.0;
    return true;
}

bool V_ApiServer(CInstance*, int32_t, RValue* out)
{
    // The parameter is read again on each access, so the variable shows the chosen host even
    // before a game is created. The scheme is added here; the stored host has none.
    std::string env = Rollback_GetCommandLineValue("api_env");
    RValue_SetString(out, ("https://" + (env.empty() ? g_ApiHost : env)).c_str());
    return true;
}

const BuiltinFunctionEntry kBuiltins[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};
} // namespace

void Rollback_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
}

void Rollback_RegisterVariables()
{
    // The getters read the state at the moment of access and cope with a missing session, so
    // registration needs no game to exist.
    Variable_AddBuiltin("rollback_current_frame", V_CurrentFrame, nullptr, false);
    Variable_AddBuiltin("rollback_confirmed_frame", V_ConfirmedFrame, nullptr, false);
    Variable_AddBuiltin("rollback_event_id", V_EventId, nullptr, false);
    Variable_AddBuiltin("rollback_event_param", V_EventParam, nullptr, false);
    Variable_AddBuiltin("rollback_game_running", V_GameRunning, nullptr, false);
    Variable_AddBuiltin("rollback_api_server", V_ApiServer, nullptr, false);
}
