#include "Files/Graphics/Camera.h"
#include "Files/Runner/Header.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Extension/Extension.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Physics/Physics.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/RunInternal.h"
#include "Files/Runner/Header.h"
#include "Platform/MemoryManager.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Variable/Variable.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <string>
#include <vector>

int32_t g_CurrentRoomIndex = -1;

namespace
{
// Persistent instances on their way to the next room, with the name of the
// layer each was on (empty: none).
struct Carried
{
    CInstance* instance;
    std::string layer;
    bool hasLayer;
};
std::vector<Carried> g_Carried;

void RemoveDead(CRoom* room)
{
    if (room) room->RemoveDeadInstances(false);
}

void ProcessAndSweep(CRoom* room)
{
    Run_ProcessPending();
    RemoveDead(room);
}

// Into the room at the head of its active list, on the layer named when it
// was carried (made at its depth when the room lacks it).
void PlaceCarried(CRoom* room, const Carried& c)
{
    CInstance* inst = c.instance;
    CLayer* layer = nullptr;
    if (c.hasLayer)
    {
        layer = Layer_FindByName(room, c.layer.c_str());
        if (!layer) layer = Layer_CreateNamed(room, int32_t(inst->m_depth), c.layer.c_str());
    }
    // The room was built without the records whose ids carried instances
    // hold (Run_IsCarriedInstanceId), so no second instance has this id.
    if (inst->m_pObject && !inst->m_objectNodes) Object_AddInstance(inst->m_pObject, inst);
    inst->m_instanceFlags |= INST_BBOX_DIRTY;
    CollisionTree_MarkMoved(inst);
    Layer_DropInstanceElement(room, inst->m_id);
    inst->RecreatePhysicsBody(room);
    room->m_active.Prepend(inst);
    Instance_MapAdd(inst);
    CollisionTree_Add(inst);
    if (layer)
    {
        Layer_AddInstanceToLayer(room, layer, inst);
        inst->m_depth = Layer_GetDepth(layer);
    }
    inst->m_instanceFlags |= INST_CARRIED_OVER;
    if (CObjectDef* def = inst->m_pObject)
        if (!(def->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST)))
            for (CObjectDef* a = def->m_parent; a; a = a->m_parent)
                if (a->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST))
                {
                    def->m_flags |= OBJ_COLLISION_INTEREST;
                    break;
                }
}

// A persistent room entered again: its instances rejoin the object lists,
// the id map and the collision tree.
void ReenterStoredRoom(CRoom* room)
{
    for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
    {
        if (inst->m_pObject && !inst->m_objectNodes) Object_AddInstance(inst->m_pObject, inst);
        inst->RecreatePhysicsBody(room);
        Instance_MapAdd(inst);
        inst->m_instanceFlags &= ~INST_IN_TREE;
        CollisionTree_Add(inst);
    }
    for (CInstance* inst = room->m_deactivated.head; inst; inst = inst->m_pNext)
    {
        inst->RecreatePhysicsBody(room);
        Instance_MapAdd(inst);
        inst->m_instanceFlags &= ~INST_IN_TREE;
    }
    CollisionTree_Rebuild(false);
}

// Runs the game's start or end; a script exception that escapes it (the
// all-instances events are unguarded) is reported as unhandled, also where no
// frame is running to catch it (the first room starts before the first frame).
template <typename Fn> void ReportingEscapes(Fn&& stage)
{
    try
    {
        stage();
    }
    catch (const ScriptErrorRaised& e)
    {
        Error_ReportUnhandled(e);
    }
}

void GameStart();

void RunRoomCreationCode(CRoom* room)
{
    const int32_t type = g_EventType, number = g_EventNumber, object = g_EventObject;
    g_EventObject = -1;
    g_EventType = -2;
    g_EventNumber = -1;
    struct Restore
    {
        int32_t type, number, object;
        ~Restore()
        {
            g_EventType = type;
            g_EventNumber = number;
            g_EventObject = object;
        }
    } restore{type, number, object};
    KXObjectBase* self = KXObjectBase::Alloc(Variable_GetGlobalCount(), VALUE_UNSET, OBJECT_KIND_PLAIN, true);
    GCOwnerScope hold(self);
    auto* as = reinterpret_cast<CInstance*>(self);
    try
    {
        Object_RunCode(as, as, room->m_pCreationCode.get());
    }
    catch (const ScriptErrorRaised& e)
    {
        Error_ReportUnhandled(e);
    }
}
} // namespace

// ---------------------------------------------------------------------------

void Run_Start()
{
    if (!g_GameRunning)
    {
        g_GameRunning = true;
        Run_GameStart();
    }
    g_RunGlobals.debuggerPaused = false;
    Profiler_Start();
    Run_ResetFrameTiming();
    Win32_ProcessMessages();
    static const char kStars[] = "**********************************";
    g_pReleaseConsole->Output("%s.\n", kStars);
    g_pReleaseConsole->Output("Entering main loop.\n");
    g_pReleaseConsole->Output("%s.\n", kStars);
    g_LastStepStart = Timing_GetTime();
}

void Run_GameStart()
{
    ReportingEscapes(GameStart);
}

namespace
{
void GameStart()
{
    tagIConsole& out = *g_pReleaseConsole;
    Effects_Init();
    out.Output("Done g_EffectsManager.Init()\n");
    // The game starts from the base snapshot that preparation pushed.
    g_RenderStateManager.Pop(false);
    g_RenderStateManager.Push();
    out.Output("Done RenderStateManager\n");
    ObjectLists_Build();
    out.Output("Done ObjectLists\n");
    if (!Extension_RunInitFunctions()) return;
    out.Output("Done Extension_Initialize\n");

    std::vector<CRoom*>& rooms = Room_RunRooms();
    if (int32_t(rooms.size()) < Room_Count()) rooms.resize(size_t(Room_Count()), nullptr);

    if (!g_Carried.empty())
    {
        out.Output("Doing Persistent Instances\n");
        // Not destroyed here: held by nothing else now, the collector frees them.
        for (Carried& c : g_Carried)
            if (c.instance) GC_RemoveFromRootContainer(c.instance);
        g_Carried.clear();
        out.Output("Done Persistent Instances\n");
    }

    if (PendingRoom == PENDING_ROOM_NONE || PendingRoom == PENDING_ROOM_RESTART)
        PendingRoom = Room_First();
    else if (PendingRoom == PENDING_ROOM_END_GAME || PendingRoom == PENDING_ROOM_QUIT)
    {
        g_pDebugConsole->Output("Game ended before loading first room\n");
        g_GameRunning = false;
        return;
    }
    out.Output("About to startroom\n");
    Run_RoomStart(PendingRoom, true);
    // A room change asked for while the first room started is made at once.
    if (PendingRoom >= 0) SwitchRoom(PendingRoom);
    // The memory report of a game that has just started.
    MemoryManager::DumpMemory(nullptr, nullptr, false);
}
} // namespace

void Run_RoomStart(int32_t n, bool firstRoom)
{
    PendingRoom = PENDING_ROOM_NONE;
    if (firstRoom) IO_Clear();
    Particle_ClearEffects();
    std::vector<CRoom*>& rooms = Room_RunRooms();
    CRoom* definition = Room_Get(n);
    if (!definition)
    {
        // An empty room order: the game runs without a room.
        g_CurrentRoomIndex = -1;
        Room_SetCurrent(nullptr);
        return;
    }
    if (size_t(n) >= rooms.size()) rooms.resize(size_t(n) + 1, nullptr);
    Layer_PrepareForNewRoom();

    g_CurrentRoomIndex = n;
    CRoom* room = rooms[size_t(n)];
    const bool fresh = room == nullptr;
    if (fresh)
    {
        room = new CRoom();
        rooms[size_t(n)] = room;
        room->m_name = Room_GetName(n);
        room->CopyFrom(definition, false, true);
        Room_SetCurrent(room);
    }
    else
    {
        Room_SetCurrent(room);
        ReenterStoredRoom(room);
    }
    if (g_Header.newGeneration) CameraManager_StartRoom(g_CameraManager);
    Render_FitApplicationSurface();
    Particle_RoomStart();

    for (const Carried& c : g_Carried)
        if (c.instance) PlaceCarried(room, c);
    g_Carried.clear();

    Layer_SetupRoomRuntime(room);
    if (fresh) room->RunCreatedInstanceEvents();
    ProcessAndSweep(room);

    if (firstRoom)
    {
        Event_PerformAllInstances(EV_OTHER, 2);
        ProcessAndSweep(room);
    }
    if (fresh && room->m_pCreationCode) RunRoomCreationCode(room);
    Event_PerformAllInstances(EV_OTHER, 4);
    Effects_CallRoomMethod("room_start");
    ProcessAndSweep(room);
}

void Run_RoomEnd(bool gameEnds)
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    ProcessAndSweep(room);

    // A room that is not persistent loses its view cameras before its end
    // events run.
    for (const CView& v : room->m_views)
        if (CCamera* c = v.cameraId != -1 ? Camera_Find(g_CameraManager, v.cameraId) : nullptr)
            c->m_keep = room->m_persistent;
    if (g_Header.newGeneration) CameraManager_EndRoom(g_CameraManager);

    {
        // Events run only with nothing pending.
        const int32_t pending = PendingRoom;
        PendingRoom = PENDING_ROOM_NONE;
        Effects_CallRoomMethod("room_end");
        Event_PerformAllInstances(EV_OTHER, 5);
        ProcessAndSweep(room);
        if (gameEnds)
        {
            Event_PerformAllInstances(EV_OTHER, 3);
            room->CleanUpPersistent();
            ProcessAndSweep(room);
        }
        PendingRoom = pending;
    }

    Particle_RoomEnd();
    IO_ClearVirtualKeys();
    Run_FlushActivation();

    g_Carried.clear();
    g_Carried.reserve(10);
    for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
    {
        if (inst->m_pPhysicsObject)
        {
            Physics_DestroyObject(inst->m_pPhysicsObject);
            inst->m_pPhysicsObject = nullptr;
        }
        constexpr uint32_t kMask = INST_DEAD | INST_DEACTIVATED | INST_PERSISTENT | INST_ROLLBACK_DESTROY;
        if ((inst->m_instanceFlags & kMask) != INST_PERSISTENT) continue;
        const char* layer = Layer_GetCarryName(room, inst);
        g_Carried.push_back({inst, layer ? layer : "", layer != nullptr});
    }
    // The carried instances leave the room: a persistent room's stored copy
    // must not hold them, and destroying another room's copy must not free them.
    for (const Carried& c : g_Carried)
        room->RemoveInstanceKeepObject(c.instance, true);
    ProcessAndSweep(room);

    std::vector<CRoom*>& rooms = Room_RunRooms();
    const int32_t n = g_CurrentRoomIndex;
    if (!room->m_persistent)
    {
        Layer_ShutdownRoomElements(room);
        if (n >= 0 && size_t(n) < rooms.size() && rooms[size_t(n)] == room) rooms[size_t(n)] = nullptr;
        delete room;
    }
    else
    {
        // Kept for later: its instances leave the object lists and the id map,
        // the deactivated ones too, so that no other room reaches them by id.
        for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
        {
            if (inst->m_instanceFlags & (INST_NOT_LIVE | INST_PERSISTENT)) continue;
            CObjectDef* def = inst->m_pObject;
            Object_RemoveInstance(def, inst);
            inst->m_pObject = def;
            Instance_MapRemove(inst);
        }
        for (CInstance* inst = room->m_deactivated.head; inst; inst = inst->m_pNext)
            Instance_MapRemove(inst);
        Layer_ShutdownRoomElements(room);
        CollisionTree_Reset();
    }
    Room_SetCurrent(nullptr);
    Run_FlushActivation();
}

void SwitchRoom(int32_t n)
{
    if (g_Header.newGeneration && !g_Header.debugOff)
    {
        char text[512];
        std::snprintf(text, sizeof text, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex),
                      Room_GetName(n));
        Debug_QueueMessage(2, text);
    }
    Run_RoomEnd(false);
    Run_RoomStart(n, false);
}

void Run_GameEnd()
{
    ReportingEscapes([] {
        Run_RoomEnd(true);
        std::vector<CRoom*>& rooms = Room_RunRooms();
        for (CRoom*& room : rooms)
        {
            // A persistent room's kept cameras end with the game it belonged to.
            if (room) Camera_DestroyRoomViews(room->m_views, ROOM_SLOTS);
            delete room;
            room = nullptr;
        }
        rooms.clear();
        Room_SetCurrent(nullptr);
        g_CurrentRoomIndex = -1;
        if (!Extension_RunFinalFunctions()) return;
        Audio_StopAll(true);
        g_RenderStateManager.SetDefaults();
        CollisionTree_Reset();
        Effects_Clear();
        Text_ResetState();
        Draw_ResetState();
        GC_Collect(4);
    });
}

bool Run_HandlePendingRoom()
{
    switch (PendingRoom)
    {
    case PENDING_ROOM_NONE:
        return false;
    case PENDING_ROOM_END_GAME:
    case PENDING_ROOM_QUIT:
        g_GameRunning = false;
        return true;
    case PENDING_ROOM_RESTART:
        Run_GameEnd();
        IO_RediscoverGamepads();
        Debug_ReapplyBreakpoints();
        Run_GameStart();
        return false;
    default:
        if (Room_Exists(PendingRoom))
            SwitchRoom(PendingRoom);
        else
        {
            // Only the room commands set a room index, and they check it; a
            // code that names no room ends the game rather than the process.
            g_pDebugConsole->Output("Unexisting room number: %d\n", PendingRoom);
            g_GameRunning = false;
            return true;
        }
        return false;
    }
}

void Run_FreePersistentLists()
{
    std::vector<Carried>().swap(g_Carried);
}

bool Run_IsCarriedInstanceId(int32_t id)
{
    for (const Carried& c : g_Carried)
        if (c.instance && c.instance->m_id == id) return true;
    return false;
}

int32_t Run_CarriedInstanceCount()
{
    return int32_t(g_Carried.size());
}
