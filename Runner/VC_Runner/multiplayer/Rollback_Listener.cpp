/*
 * Connects a rollback session to the running game: it packs and restores game state, steps frames
 * and turns session events into changes of the shared RollbackState. SaveGameState and
 * LoadGameState are a pair whose byte order must match, and LogGameState reads the same layout.
 * Blocks handed to the caller come from AllocBlock and go back through FreeBlock. OnEvent fills a
 * struct for the event, stores it with Rollback_SetEventParam and then runs the game's own event,
 * while a few kinds only change state.
 */
#include "multiplayer/Rollback_Listener.h"

#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_State.h"
#include "multiplayer/Rollback_Step.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Random.h"
#include "Files/Base/RootHold.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

#include <cstring>

RollbackState& Rollback_State()
{
    static RollbackState state;
    return state;
}

OVSessionListener& Rollback_Listener()
{
    static OVSessionListener listener;
    return listener;
}

// The record is emptied before the size check, so a value that packs too large leaves it unset
// instead of holding old bytes. A value that fills SESSION_MAX_PREFS exactly still fits.
bool Rollback_PrefsToRecord(const RValue& value, PrefsRecord& record)
{
    std::vector<uint8_t> bytes = Rollback_PackValue(value);
    record = PrefsRecord{};
    // The record travels in a session event of at most 800 bytes.
    if (bytes.size() > static_cast<size_t>(SESSION_MAX_PREFS))
        return false;
    memcpy(record.bytes, bytes.data(), bytes.size());
    record.size = static_cast<int32_t>(bytes.size());
    record.set = true;
    return true;
}

// An unset or empty record gives undefined, and the old contents of out are released first so that
// they do not leak.
void Rollback_PrefsFromRecord(const PrefsRecord& record, RValue& out)
{
    if (!record.set || record.size <= 0)
    {
        RValue_FreeIfRefCounted(&out);
        out.kind = VALUE_UNDEFINED;
        return;
    }
    Rollback_UnpackValue(record.bytes, static_cast<size_t>(record.size), out);
}

void Rollback_SetEventParam(int64_t eventId, const RValue& param)
{
    RollbackState& s = Rollback_State();
    s.eventId = eventId;
    // The old value gives up its root hold and is freed before the assignment; afterwards its
    // pointer would be gone and the hold could not be undone.
    Root_ReleaseValue(s.eventParam);
    Root_HoldValue(param);
    RValue_FreeIfRefCounted(&s.eventParam);
    s.eventParam = param;
}

void Rollback_ShowNotice(const char*, ...)
{
    // This platform has no on-screen notice.
}

void Rollback_SetPlayerStatus(int32_t playerId, const char* status)
{
    // Looks up without inserting: a blank entry for an unknown id would pass the first test in
    // OVSessionListener::PlayersReady.
    auto found = Rollback_State().playerInfo.find(playerId);
    if (found != Rollback_State().playerInfo.end())
        found->second.status = status;
}

// ---------------------------------------------------------------------------
// Listener.

bool OVSessionListener::SaveGameState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize)
{
    // Layout, read back in the same order by LoadGameState: 8 bytes frame, 4 bytes room index, the
    // data of Rollback_SaveState, the previous input bytes, then the raw RandomState. A field
    // added here needs the same change there and in LogGameState.
    RollbackState& s = Rollback_State();
    RollbackWriter out;
    out.U64(static_cast<uint64_t>(s.currentFrame));
    out.S32(Room_GetCurrentIndex());
    std::vector<int32_t> idList;
    if (!Rollback_SaveState(out, idList))
        return false;
    // The previous inputs belong to the state because pressed and released come from comparing
    // them with the current ones; replayed frames would otherwise see other edges.
    const InputBlock& inputs = Rollback_PreviousAllInputs();
    out.bytes.insert(out.bytes.end(), inputs.data.begin(), inputs.data.end());
    // Saved so that frames played again after a load draw the same random numbers.
    RandomState random;
    Random_SaveState(&random);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&random);
    out.bytes.insert(out.bytes.end(), raw, raw + sizeof(random));

    *state = AllocBlock(static_cast<int32_t>(out.bytes.size()));
    memcpy(*state, out.bytes.data(), out.bytes.size());
    *stateSize = static_cast<int32_t>(out.bytes.size());
    // An empty id list still yields a block, since AllocBlock rounds up to one byte, with *idsSize
    // at 0.
    size_t idBytes = idList.size() * sizeof(int32_t);
    *ids = AllocBlock(static_cast<int32_t>(idBytes));
    memcpy(*ids, idList.data(), idBytes);
    *idsSize = static_cast<int32_t>(idBytes);
    return true;
}

namespace
{
// Runs a buffer's compression or decompression over a copy of the data and
// hands the result back in a block of the listener's own allocator.
bool TransformBlock(OVSessionListener& listener, const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize,
                    bool compress)
{
    *out = nullptr;
    *outSize = 0;
    // The outputs are already null and 0, so a failure from here on leaves the caller nothing to
    // free.
    if (!data || size <= 0)
        return false;
    IBuffer buffer(size, BUFFER_FIXED, 1);
    memcpy(buffer.Data(), data, static_cast<size_t>(size));
    buffer.SetUsedSize(size);
    int32_t produced = 0;
    uint8_t* bytes = compress ? buffer.Compress(0, size, &produced) : buffer.Decompress(&produced);
    if (!bytes || produced <= 0)
    {
        if (bytes)
            MemoryManager::Free(bytes);
        return false;
    }
    *out = listener.AllocBlock(produced);
    // Copied because bytes belongs to MemoryManager, while FreeBlock releases with delete[]; the
    // two must not be mixed.
    memcpy(*out, bytes, static_cast<size_t>(produced));
    *outSize = produced;
    MemoryManager::Free(bytes);
    return true;
}
} // namespace

bool OVSessionListener::CompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize)
{
    return TransformBlock(*this, data, size, out, outSize, true);
}

bool OVSessionListener::LoadGameState(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize)
{
    if (!state || stateSize < 12)
        return false;
    DataReader in(state, static_cast<size_t>(stateSize));
    RollbackState& s = Rollback_State();
    s.currentFrame = static_cast<int64_t>(in.U64(0));
    Run_SetCurrentFrame(s.currentFrame);
    int32_t room = in.I32(8);
    // The id list: a count and that many ids; anything else is damage.
    std::vector<int32_t> idList;
    bool haveIds = ids && idsSize >= 4;
    if (haveIds)
    {
        DataReader list(ids, static_cast<size_t>(idsSize));
        int32_t count = list.I32(0);
        // Checks count against the bytes present before the list is read: 20 bytes hold the count
        // and (20 - 4) / 4 = 4 ids, so 4 passes and 5 is refused.
        if (count < 0 || static_cast<size_t>(count) > (static_cast<size_t>(idsSize) - 4) / 4)
            return false;
        for (int32_t k = 0; k < count; ++k)
            idList.push_back(list.I32(4 + 4 * static_cast<size_t>(k)));
    }
    else
    {
        // Without the ids the saved instances are made anew in the saved room.
        if (room != Room_GetCurrentIndex() && Room_Exists(room))
            SwitchRoom(room);
        // Runs after the room switch, so it clears the room the saved instances are about to be
        // made in and they do not stand beside old ones.
        if (CRoom* current = Room_GetCurrent())
            current->RemoveManagedInstances();
    }
    size_t pos = 12;
    if (!Rollback_LoadState(in, pos, haveIds ? &idList : nullptr))
        return false;
    // The input length is not stored; the size of this machine's block decides it.
    // Rollback_AllocateInputs must have run with the definition and player count in use at the
    // save, or the random state is read from the wrong offset.
    InputBlock& inputs = Rollback_PreviousAllInputs();
    const uint8_t* bytes = in.Bytes(pos, inputs.data.size());
    RandomState random;
    const uint8_t* raw = in.Bytes(pos + inputs.data.size(), sizeof(random));
    // Both parts are checked before either is copied, so a state cut short here leaves the inputs
    // and random numbers unchanged.
    if (!bytes || !raw)
        return false;
    if (!inputs.data.empty()) memcpy(inputs.data.data(), bytes, inputs.data.size());
    memcpy(&random, raw, sizeof(random));
    Random_LoadState(&random);
    return true;
}

bool OVSessionListener::DecompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize)
{
    return TransformBlock(*this, data, size, out, outSize, false);
}

// Prints a state in readable form, then as raw hex in rows of 32 bytes. The instances are rebuilt
// detached for the listing and deleted again, and the return is false in every case.
bool OVSessionListener::LogGameState(const char*, const uint8_t* state, int32_t size)
{
    g_pDebugConsole->Output("--------------------------\n");
    DataReader in(state, state && size > 0 ? static_cast<size_t>(size) : 0);
    g_pDebugConsole->Output("** state summary **\n");
    g_pDebugConsole->Output("current frame: %d, current room: %d\n", static_cast<int32_t>(in.U64(0)), in.I32(8));
    g_pDebugConsole->Output("size: %d bytes\n\n", size);
    std::vector<CInstance*> instances;
    size_t pos = 12;
    bool ok = false;
    // An exception from damaged data only skips the readable part; the cleanup and the hex dump
    // below still run.
    try
    {
        ok = Rollback_DeserializeDetachedInstances(in, pos, instances);
    }
    catch (...)
    {
        ok = false;
    }
    if (ok)
    {
        g_pDebugConsole->Output("number of instances: %d\n", static_cast<int32_t>(instances.size()));
        for (CInstance* instance : instances)
            g_pDebugConsole->Output("- %s, x: %4f, y: %4f\n", Object_GetName(static_cast<uint32_t>(instance->m_objectIndex)),
                                    static_cast<double>(instance->m_x), static_cast<double>(instance->m_y));
        g_pDebugConsole->Output("\n");
        // The input block and the random state follow the instances; a cut
        // block shows what it holds and no more.
        const size_t inputSize = Rollback_PreviousAllInputs().data.size();
        g_pDebugConsole->Output("\ninput data:\n");
        if (const uint8_t* bytes = in.Bytes(pos, inputSize))
            for (size_t i = 0; i < inputSize; ++i)
                g_pDebugConsole->Output("%02x ", bytes[i]);
        g_pDebugConsole->Output("\n");
        if (const uint8_t* raw = in.Bytes(pos + inputSize, sizeof(RandomState)))
        {
            RandomState random;
            memcpy(&random, raw, sizeof(random));
            g_pDebugConsole->Output("random state:\n");
            g_pDebugConsole->Output("seed: %d\n", static_cast<int32_t>(random.seed));
            g_pDebugConsole->Output("index: %d\n", static_cast<int32_t>(random.index));
            g_pDebugConsole->Output("state: ");
            for (uint32_t word : random.state)
                g_pDebugConsole->Output("%04x ", word);
            g_pDebugConsole->Output("\n");
        }
    }
    // Runs on failure too, freeing instances built before the damage. They leave the root
    // container first, as it would otherwise keep pointers to deleted objects.
    for (CInstance* instance : instances)
    {
        GC_RemoveFromRootContainer(instance);
        delete instance;
    }
    g_pDebugConsole->Output("\n");
    for (int32_t i = 0; state && i < size; ++i)
    {
        g_pDebugConsole->Output("%02x ", state[i]);
        if ((i + 1) % 32 == 0)
            g_pDebugConsole->Output("\n");
    }
    g_pDebugConsole->Output("\n--------------------------\n");
    return false;
}

// Differences do not affect the return, which is true in every case, so a caller cannot learn from
// it whether the states match.
bool OVSessionListener::CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB)
{
    RollbackDiffContext context;
    Rollback_DiffStates(context, a, sizeA, b, sizeB);
    return true;
}

// A size of 0 or less still gets one byte, so the caller receives a real block that FreeBlock can
// release.
uint8_t* OVSessionListener::AllocBlock(int32_t size)
{
    return new uint8_t[static_cast<size_t>(size > 0 ? size : 1)];
}

// Takes blocks from AllocBlock alone, as delete[] must match its new[]; null is accepted.
void OVSessionListener::FreeBlock(uint8_t* block)
{
    delete[] block;
}

bool OVSessionListener::AdvanceFrame()
{
    return Rollback_SyncOnFrame();
}

// Until the game runs, each registered player needs an info entry and an avatar sprite with
// geometry other than 1 by 1, which counts as not ready. With no players registered the loop
// passes and the answer is true.
bool OVSessionListener::PlayersReady()
{
    RollbackState& s = Rollback_State();
    if (s.gameRunning)
        return true;
    for (const auto& [player, instance] : s.playerInstances)
    {
        (void)instance;
        auto info = s.playerInfo.find(player);
        if (info == s.playerInfo.end())
            return false;
        int32_t width = 0, height = 0, x = 0, y = 0;
        if (!Sprite_GetGeometry(info->second.avatarSprite, &width, &height, &x, &y) || (width == 1 && height == 1))
            return false;
    }
    return true;
}

namespace
{
// Only sets flags and tears nothing down, so OnEvent can finish its work and still pass the event
// on to the game.
void RequestReset()
{
    Rollback_State().resetRequested = true;
    Rollback_State().gameRunning = false;
}
} // namespace

// Cases that break go on to the game's event with what they put in the struct; cases that return
// true early, such as RUNNING and TIMESYNC, stay internal. An unknown code still reaches the game,
// with an empty struct.
bool OVSessionListener::OnEvent(const SessionEvent* event)
{
    RollbackState& s = Rollback_State();
    RValue param;
    param.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    param.flags = 0;
    param.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&param);
    KXObjectBase* st = param.pObj;
    GCOwnerScope owner(st);
    int32_t code = event->code;
    // Read before the code is examined, so its meaning varies: often a player id, in TIMESYNC a
    // number of frames, and in GAME_ENDED the place where the text starts.
    int32_t player = event->Field(4);
    switch (code)
    {
    case SESSION_EVENT_CONNECTED:
        g_pDebugConsole->Output("Connected to player %d.\n", player);
        // -1 marks a player without an instance; the DISCONNECTED case tests for it before
        // destroying one.
        s.playerInstances[player] = -1;
        st->SetMemberReal("player_id", player, 0);
        break;
    case SESSION_EVENT_SYNCHRONIZING:
    {
        // The log line appears once, at the first step: with a total of 5 it prints 100 / 5 = 20%.
        // Later steps still reach the game through the struct.
        int32_t count = event->Field(8);
        int32_t total = event->Field(12);
        // A total of 0 would divide by zero: the progress then reads 0.
        if (count == 1)
            g_pDebugConsole->Output("Synchronizing with player %d, progress: %d%%\n", player,
                                    total != 0 ? 100 / total : 0);
        st->SetMemberReal("player_id", player, 0);
        st->SetMemberReal("count", count, 0);
        st->SetMemberReal("total", total, 0);
        break;
    }
    case SESSION_EVENT_SYNCHRONIZED:
        g_pDebugConsole->Output("Synchronized with player %d.\n", player);
        st->SetMemberReal("player_id", player, 0);
        break;
    case SESSION_EVENT_RUNNING:
    {
        g_pDebugConsole->Output("Game is running! You are player %u.\n", static_cast<uint32_t>(s.localPlayer));
        if (!s.lateJoin)
            s.playerInstances[s.localPlayer] = -1;
        if (s.sessionKind == 1)
            for (int32_t p = 0; p < s.players; ++p)
                s.playerInstances[p] = -1;
        if (s.sessionKind == 0 || s.sessionKind == 1)
            Rollback_AllocateInputs(s.players);
        s.gameRunning = true;
        Run_SetCurrentFrame(s.currentFrame);
        // A late joiner is not reseeded, as that would discard a random state restored by
        // LoadGameState, and its instances keep their image index.
        if (!s.lateJoin)
        {
            Random_SetSeed(static_cast<uint32_t>(s.sessionSeed));
            // Every machine starts the managed instances on the same frame.
            if (CRoom* room = Room_GetCurrent())
                for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
                    if ((i->m_instanceFlags & INST_MANAGED) && !(i->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY)))
                        i->m_imageIndex = 0;
        }
        return true;
    }
    case SESSION_EVENT_DISCONNECTED:
    {
        g_pDebugConsole->Output("Disconnected from player %u.\n", static_cast<uint32_t>(player));
        auto found = s.playerInstances.find(player);
        if (found != s.playerInstances.end())
        {
            // The id is copied out first, since erasing the entry invalidates found.
            int32_t id = found->second;
            s.playerInstances.erase(found);
            if (id != -1)
                if (CInstance* gone = Instance_FindById(id))
                    Instance_Destroy(gone, true, false);
        }
        st->SetMemberReal("player_id", player, 0);
        Rollback_SetPlayerStatus(player, "DISCONNECTED");
        break;
    }
    case SESSION_EVENT_TIMESYNC:
    {
        // Turns frames into microseconds: 3 frames at 60 fps give 3 * 1000000 / 60 = 50000.
        // Without a positive frame rate the wait is 0, which avoids a division by zero.
        double fps = g_GameClock.GetFPS();
        s.waitUntil = Timing_GetTime() +
                      (fps > 0 ? static_cast<int64_t>(static_cast<double>(player) * 1000000.0 / fps) : 0);
        return true;
    }
    case SESSION_EVENT_INTERRUPTED:
        g_pDebugConsole->Output("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(player),
                                event->Field(8));
        st->SetMemberReal("player_id", player, 0);
        st->SetMemberReal("timeout", event->Field(8), 0);
        Rollback_SetPlayerStatus(player, "INTERRUPTED");
        break;
    case SESSION_EVENT_RESUMED:
        g_pDebugConsole->Output("Connection to player %u resumed.\n", static_cast<uint32_t>(player));
        st->SetMemberReal("player_id", player, 0);
        Rollback_SetPlayerStatus(player, "RESUMED");
        break;
    case SESSION_EVENT_GAME_FULL:
        g_pDebugConsole->Output("Game is full!\n");
        RequestReset();
        break;
    case SESSION_EVENT_PLAYER_ASSIGNED:
    {
        int32_t players = event->Field(8);
        int32_t startFrame = event->Field(12);
        g_pDebugConsole->Output("Server says you are player %d of total %d players.\n", player, players);
        Random_SetSeed(static_cast<uint32_t>(s.sessionSeed));
        st->SetMemberReal("player_id", player, 0);
        st->SetMemberReal("num_players", players, 0);
        // A negative start frame means starting from 0. Zero or more makes this a late join: 300
        // sets lateJoin and a currentFrame of 300, which RUNNING then passes to
        // Run_SetCurrentFrame.
        s.currentFrame = 0;
        if (startFrame >= 0)
        {
            s.lateJoin = true;
            s.currentFrame = startFrame;
        }
        s.localPlayer = player;
        s.players = players;
        s.connected = true;
        Rollback_SetInputDelay(s.session, s.frameDelay);
        Rollback_SetExtraLatency(s.session, s.extraLatency);
        if (s.usePlayerPrefs && s.localPrefs.set)
            Rollback_SetPlayerPrefs(s.session, s.localPrefs.bytes, s.localPrefs.size);
        Rollback_AllocateInputs(players);
        break;
    }
    case SESSION_EVENT_CLIENT_UNSUPPORTED:
        g_pDebugConsole->Output("Client version unsupported\n");
        RequestReset();
        break;
    case SESSION_EVENT_PROTOCOL_UNSUPPORTED:
        g_pDebugConsole->Output("Unsupported protocol version. Error: %s\n", event->Text(5));
        Rollback_ShowNotice("%s", event->Text(5));
        RequestReset();
        break;
    case SESSION_EVENT_GAME_ENDED:
        g_pDebugConsole->Output("The game has ended. Error: %s\n", event->Text(4));
        Rollback_ShowNotice("%s", event->Text(4));
        Run_UnmarkRollbackGame();
        RequestReset();
        break;
    case SESSION_EVENT_CHAT:
    {
        int32_t to = event->Field(8);
        const char* text = event->Text(12);
        st->SetMemberString("message", text, 0);
        st->SetMemberReal("from", player, 0);
        st->SetMemberReal("to", to, 0);
        if (to == -1)
            g_pDebugConsole->Output("Received chat message from player %d to everyone: \"%s\".\n", player, text);
        else
            g_pDebugConsole->Output("Received chat message from player %d to %d: \"%s\".\n", player, to, text);
        break;
    }
    case SESSION_EVENT_PREFS:
    {
        g_pDebugConsole->Output("Preferences set for player %d.\n", player);
        PrefsRecord record;
        // A count outside 0 to SESSION_MAX_PREFS becomes 0, which keeps the copy inside
        // record.bytes; the record is then stored as set but empty, and the game receives
        // undefined preferences.
        int32_t count = event->Field(8);
        record.size = (count < 0 || count > SESSION_MAX_PREFS) ? 0 : count;
        memcpy(record.bytes, event->At(12), static_cast<size_t>(record.size));
        record.set = true;
        RValue prefs;
        Rollback_PrefsFromRecord(record, prefs);
        st->SetMemberRValue("preferences", &prefs, 0);
        st->SetMemberReal("player_id", player, 0);
        s.playerPrefs[player] = record;
        break;
    }
    case SESSION_EVENT_HIGH_LATENCY:
        g_pDebugConsole->Output("Latency too high, not allowed to join game.\n");
        RequestReset();
        break;
    case SESSION_EVENT_PLAYER_JOINED:
    {
        g_pDebugConsole->Output("Player %d joined the game.\n", player);
        CRoom* room = Room_GetCurrent();
        const char* layerName = s.playerLayer.empty() ? "Instances" : s.playerLayer.c_str();
        CLayer* layer = room ? Layer_FindByName(room, layerName) : nullptr;
        if (!layer)
        {
            Error_Raise("Could not get the layer to create players. You should pass layer name to the "
                        "rollback_define_player function or create Instances layer.");
            // Leaves before the dispatch below, so the game gets no event for a player whose
            // object could not be placed.
            return true;
        }
        Rollback_CreatePlayerObject(layer, player);
        break;
    }
    default: break;
    }
    // Stored before the event runs, so that the game's event code executes with this code and
    // struct already in RollbackState.
    Rollback_SetEventParam(code, param);
    Event_PerformAllInstances(EV_OTHER, 78);
    return true;
}
