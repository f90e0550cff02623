/*
 * Keeps the table of room definitions and the separate list of run-time rooms, and moves instances
 * into, between and out of a room's lists. Definitions are loaded, added, copied or replaced under
 * a room number that also indexes a parallel table of names. A live room holds an active and a
 * deactivated list, and a new instance is also entered in the id map, a layer and the collision
 * tree. Destruction and deactivation are set as flags first; later sweeps do the list work, so
 * flags and lists can disagree in between. Ids and the dead and rollback counts are shared by the
 * whole process.
 */
#include "Files/Graphics/Camera.h"
#include "Files/Room/Room_Main.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Run/Run_Main.h"
#include "multiplayer/Rollback.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Instances flagged INST_DEAD that still lie in a list. RemoveDeadInstances uses it to stop its
// walk early, so code that sets the flag must raise the count too, or the sweep can pass the
// instance by.
int32_t g_DeadInstanceCount = 0;
// Instances waiting with INST_ROLLBACK_DESTROY set. At zero, RemoveDeadInstances skips its
// rollback pass.
int32_t g_RollbackDestroyCount = 0;

namespace
{
std::vector<CRoom*> g_Rooms;          // definitions, by room number (null: none)
std::vector<std::string> g_RoomNames; // parallel to g_Rooms
std::vector<CRoom*> g_RunRooms;       // run-time rooms, by room number
CRoom* g_CurrentRoom = nullptr;
// The last id handed out, not the next free one: after it is set to 100000, Room_NextInstanceId
// gives 100001.
int32_t g_LastInstanceId = 0;
int32_t g_LastTileId = 0;

std::string NewRoomName(size_t n)
{
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", int(n));
    return name;
}

// Each slot is nulled as its room goes, so code reached from a room's destructor finds null there
// and not a freed room. Null slots are fine, as deleting null does nothing.
void FreeRooms(std::vector<CRoom*>& rooms)
{
    for (CRoom*& room : rooms)
    {
        delete room;
        room = nullptr;
    }
    rooms.clear();
}
} // namespace

// ---------------------------------------------------------------------------
// Room table

void Room_ResetForLoad()
{
    FreeRooms(g_Rooms);
    g_RoomNames.clear();
    g_RoomOrder.clear();
    // A new game starts with the GUI layer as the display defines it.
    Display_ResetGuiSettings();
}

// Two readers are at work: one over the chunk for the table of offsets, one over the whole file
// for the room records those offsets lead to. A false return carries the damage report.
bool Room_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok()) return WAD_ReportDamage("ROOM", "room table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    FreeRooms(g_Rooms);
    // The slots start as null and the names as empty, so both tables have their full length before
    // the first record is read, and a room number stays equal to its place in the chunk's list.
    g_Rooms.assign(list.count, nullptr);
    g_RoomNames.assign(list.count, std::string());
    for (uint32_t i = 0; i < list.count; ++i)
    {
        // A zero offset means no room under this number. The slot stays null, so the rooms after
        // it keep their numbers.
        if (list[i] == 0) continue;
        auto* room = new CRoom();
        // A fresh copy of the reader for each room, so what reading one record does to it cannot
        // affect the next.
        DataReader f = file;
        if (!room->LoadFromChunk(f, list[i]))
        {
            delete room;
            char why[64];
            std::snprintf(why, sizeof why, "room %u has a bad record", i);
            return WAD_ReportDamage("ROOM", why);
        }
        g_RoomNames[i] = room->m_name;
        g_Rooms[i] = room;
    }
    // The cameras of the file's room views lie below the hint: room ends
    // never destroy them.
    g_CameraManager.firstFree = g_CameraManager.lastFound;
    return true;
}

bool Room_Prepare()
{
    return true;
}

CRoom* Room_Get(int32_t index)
{
    // The sign test must come before the cast, since -1 as size_t would be a huge index. The
    // result is null both for a number out of range and for an empty slot.
    return (index >= 0 && size_t(index) < g_Rooms.size()) ? g_Rooms[size_t(index)] : nullptr;
}

bool Room_Exists(int32_t index)
{
    return Room_Get(index) != nullptr;
}

int32_t Room_Count()
{
    return int32_t(g_Rooms.size());
}

const char* Room_GetName(int32_t index)
{
    return Room_Exists(index) ? g_RoomNames[size_t(index)].c_str() : "<undefined>";
}

// Gives the lowest room number whose name matches exactly, letter case included. Empty slots are
// passed over, so an empty name does not match them.
int32_t Room_FindByName(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_Rooms.size(); ++i)
        if (g_Rooms[i] && g_RoomNames[i] == name) return int32_t(i);
    return -1;
}

int32_t Room_First()
{
    return g_RoomOrder.empty() ? -1 : g_RoomOrder.front();
}

int32_t Room_Last()
{
    return g_RoomOrder.empty() ? -1 : g_RoomOrder.back();
}

// Searches from the back, while Room_Previous searches from the front, which matters if a room is
// listed twice: with the order 3, 5, 3, 8 the room after 3 is 8 and the one before it is 5. The
// result is -1 at the end of the order or for a room not in it.
int32_t Room_Next(int32_t room)
{
    const std::vector<int32_t>& order = g_RoomOrder;
    // Signed, since size minus 2 is below zero for an order of no or one room; the loop then does
    // not run. Starting at the last but one entry keeps the read of the entry after it in range.
    for (int64_t i = int64_t(order.size()) - 2; i >= 0; --i)
        if (order[size_t(i)] == room) return order[size_t(i) + 1];
    return -1;
}

int32_t Room_Previous(int32_t room)
{
    const std::vector<int32_t>& order = g_RoomOrder;
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i] == room) return order[i - 1];
    return -1;
}

void Room_CollectIds(std::vector<int32_t>& out)
{
    for (size_t i = 0; i < g_Rooms.size(); ++i)
        if (g_Rooms[i]) out.push_back(int32_t(i));
}

// The new room gets the next number at the end of both tables and a name made from that number,
// such as __newroom12 for room 12. It is not entered in the room order.
int32_t Room_Add()
{
    size_t n = g_RoomNames.size();
    g_RoomNames.push_back(NewRoomName(n));
    auto* room = new CRoom();
    room->CreateDefinitionRecord();
    g_Rooms.resize(n + 1, nullptr);
    g_Rooms[n] = room;
    return int32_t(n);
}

int32_t Room_Duplicate(int32_t source)
{
    CRoom* from = Room_Get(source);
    if (!from) return -1;
    size_t n = g_Rooms.size();
    g_RoomNames.resize(n + 1);
    g_RoomNames[n] = NewRoomName(n);
    auto* room = new CRoom();
    room->m_ownsDefinition = 1;
    room->CopyFrom(from, false, false);
    g_Rooms.push_back(room);
    return int32_t(n);
}

// Replaces the definition under the target's number with a copy of the source. The target keeps
// its name, as the name table is not touched. Pointers to the old definition are dead afterwards
// and must be fetched again.
bool Room_Assign(int32_t target, int32_t source)
{
    CRoom* from = Room_Get(source);
    CRoom* old = Room_Get(target);
    if (!from || !old) return false;
    auto* room = new CRoom();
    // A definition holds records, not instances: those are made when the
    // room is entered (made here they would live, and take events, in no room).
    room->CopyFrom(from, false, false);
    // The copy is complete and in the table before the old room is deleted, so assigning a room to
    // itself also works: there the source and the old room are the same object.
    g_Rooms[size_t(target)] = room;
    // The replaced room is freed; the records it shared live on with their other users.
    delete old;
    return true;
}

namespace
{
// A record's position is a whole number: truncated toward zero, held at the
// ends of the range (a plain conversion of a value past them is undefined),
// 0 for a value that is no number.
int32_t RecordPosition(float v)
{
    if (std::isnan(v)) return 0;
    // As a float this limit rounds up to 2147483648, so the test catches the first value that does
    // not fit. The next float below it, 2147483520, converts normally. A position of -3.7 becomes
    // -3.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}
} // namespace

int32_t Room_InstanceAdd(CRoom* room, float x, float y, int32_t objectIndex)
{
    // A new list, so rooms that shared the old one keep what they had.
    auto list = room->m_instanceRecords
                    ? std::make_shared<std::vector<RoomInstanceRecord>>(*room->m_instanceRecords)
                    : std::make_shared<std::vector<RoomInstanceRecord>>();
    // Record ids come from the same counter as those of live instances, so the two do not collide.
    int32_t id = Room_NextInstanceId();
    // Code fields -1: no code (position 0 of the code table is another block's).
    list->push_back(RoomInstanceRecord{RecordPosition(x), RecordPosition(y), objectIndex, id, -1, 1.0f, 1.0f,
                                       1.0f, 0, 0xFFFFFFFFu, 0.0f, -1});
    room->m_instanceRecords = std::move(list);
    room->m_hasDefinition = true;
    return id;
}

// Drops this room's hold on the list and leaves the list itself alone, so rooms that share it keep
// their records.
void Room_InstanceClear(CRoom* room)
{
    room->m_instanceRecords.reset();
}

void Room_SetCurrent(CRoom* room)
{
    g_CurrentRoom = room;
}

CRoom* Room_GetCurrent()
{
    return g_CurrentRoom;
}

// The current room's index and its pointer are set by separate calls. Callers must keep the two in
// step.
void Room_SetCurrentIndex(int32_t index)
{
    g_CurrentRoomIndex = index;
}

int32_t Room_GetCurrentIndex()
{
    return g_CurrentRoomIndex;
}

std::vector<CRoom*>& Room_RunRooms()
{
    return g_RunRooms;
}

void Room_FreeAll()
{
    // The current room is cleared before the rooms are freed, so nothing that asks for it
    // meanwhile gets a dangling pointer.
    g_CurrentRoom = nullptr;
    g_CurrentRoomIndex = -1;
    FreeRooms(g_RunRooms);
    FreeRooms(g_Rooms);
    // Instances marked dead and not yet swept went with their rooms: a game
    // started next in the process counts its own.
    g_DeadInstanceCount = 0;
    g_RoomOrder.clear();
    g_RoomNames.clear();
}

void Room_SetLastInstanceId(int32_t id)
{
    g_LastInstanceId = id;
}

void Room_SetLastTileId(int32_t id)
{
    g_LastTileId = id;
}

int32_t Room_GetLastTileId()
{
    return g_LastTileId;
}

int32_t Room_GetLastInstanceId()
{
    return g_LastInstanceId;
}

int32_t Room_NextInstanceId()
{
    return ++g_LastInstanceId;
}

// ---------------------------------------------------------------------------
// Instance lists

void RoomInstanceList::Append(CInstance* instance)
{
    instance->m_pNext = nullptr;
    instance->m_pPrev = tail;
    (tail ? tail->m_pNext : head) = instance;
    tail = instance;
    ++count;
}

// The instance must be in this very list. One with null links that is not a member would set both
// head and tail to null and so lose the whole list. The links are cleared here, so a loop that
// unlinks must read the next instance beforehand.
void RoomInstanceList::Unlink(CInstance* instance)
{
    (instance->m_pPrev ? instance->m_pPrev->m_pNext : head) = instance->m_pNext;
    (instance->m_pNext ? instance->m_pNext->m_pPrev : tail) = instance->m_pPrev;
    instance->m_pNext = instance->m_pPrev = nullptr;
    --count;
}

void RoomInstanceList::Prepend(CInstance* instance)
{
    instance->m_pPrev = nullptr;
    instance->m_pNext = head;
    (head ? head->m_pPrev : tail) = instance;
    head = instance;
    ++count;
}

bool RoomInstanceList::Contains(const CInstance* instance) const
{
    for (const CInstance* i = head; i; i = i->m_pNext)
        if (i == instance) return true;
    return false;
}

// The shared last step of the three creating methods, run once the instance has its id and depth.
// With byLayer set it goes onto the given layer; otherwise Layer_AddInstance finds its place and
// the layer argument is unused.
void CRoom::FinishNewInstance(CInstance* inst, CLayer* layer, bool byLayer)
{
    if (g_GC.enabled) GC_AddToRootContainer(inst);
    m_active.Append(inst);
    Instance_MapAdd(inst);
    if (byLayer)
        Layer_AddInstanceToLayer(this, layer, inst);
    else
        Layer_AddInstance(this, inst);
    if (CObjectDef* def = inst->m_pObject)
    {
        // An object without collision flags of its own takes on the interest flag if an ancestor
        // has either one. The result is stored on the object definition, so later instances of it
        // skip the walk up the parents.
        if (!(def->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST)))
            for (CObjectDef* a = def->m_parent; a; a = a->m_parent)
                if (a->m_flags & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST))
                {
                    def->m_flags |= OBJ_COLLISION_INTEREST;
                    break;
                }
    }
    CollisionTree_Add(inst);
    // Last: a shape the body cannot be made of raises its error, which leaves
    // the instance made, without a body, rather than outside the room.
    inst->CreatePhysicsBody(this);
}

CInstance* CRoom::AddNewInstance(float x, float y, int32_t objectIndex)
{
    auto* inst = new CInstance(x, y, Room_NextInstanceId(), objectIndex, true);
    FinishNewInstance(inst, nullptr, false);
    return inst;
}

namespace
{
// Needs a constructed instance, because the managed flag is read from the instance itself.
void CheckManagedCreation(CInstance* inst)
{
    if ((inst->m_instanceFlags & INST_MANAGED) && Rollback_ManagedCreationForbidden())
        Error_Raise(
            "Unable to create managed object during draw or destroy event and before the rollback start "
            "event. %s",
            Object_GetName(uint32_t(inst->m_objectIndex)));
}
} // namespace

CInstance* CRoom::CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex)
{
    auto* inst = new CInstance(x, y, Room_NextInstanceId(), objectIndex, true);
    CheckManagedCreation(inst);
    inst->m_depth = float(depth);
    FinishNewInstance(inst, nullptr, false);
    return inst;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex)
{
    // Checked before an id is drawn, so a call without a layer uses up no id.
    if (!layer) return nullptr;
    auto* inst = new CInstance(x, y, Room_NextInstanceId(), objectIndex, true);
    CheckManagedCreation(inst);
    inst->m_depth = Layer_GetDepth(layer);
    FinishNewInstance(inst, layer, true);
    return inst;
}

// Enters an instance that already exists. Unlike FinishNewInstance it makes no physics body and
// leaves the object's collision flags as they are.
void CRoom::CopyInstance(CInstance* inst)
{
    if (g_GC.enabled) GC_AddToRootContainer(inst);
    m_active.Append(inst);
    Instance_MapAdd(inst);
    Layer_AddInstance(this, inst);
    CollisionTree_Add(inst);
}

// With garbage collection on, the instance is taken out of the lists but not deleted here. With it
// off, a member is deleted, so the caller must not use the pointer afterwards.
void CRoom::RemoveInstance(CInstance* inst, bool leaveRoot, bool offLayer, bool checkMembership)
{
    if (leaveRoot || offLayer) Layer_RemoveInstance(this, inst);
    Instance_MapRemove(inst);
    // The list the instance lies in is told by its in-inactive-list flag: an
    // instance deactivated during this step is still in the active list.
    RoomInstanceList& list = (inst->m_instanceFlags & INST_IN_INACTIVE_LIST) ? m_deactivated : m_active;
    // The membership test walks the list. Callers that are already walking it pass false to save
    // that, and must then be sure the instance is in the list its flag names.
    bool member = !checkMembership || list.Contains(inst);
    if (g_GC.enabled)
    {
        inst->RemoveFromLists();
        if (leaveRoot) GC_RemoveFromRootContainer(inst);
        if (member) list.Unlink(inst);
    }
    else if (member)
    {
        list.Unlink(inst);
        delete inst;
    }
}

void CRoom::RemoveInstanceKeepObject(CInstance* inst, bool offLayer)
{
    CObjectDef* def = inst->m_pObject;
    RemoveInstance(inst, false, offLayer, true);
    inst->m_pObject = def;
}

// Searches both lists instead of trusting the in-inactive-list flag. The instance is not freed,
// and it stays in the id map and on its layer.
void CRoom::UnlinkInstance(CInstance* inst)
{
    RoomInstanceList* list = m_deactivated.Contains(inst) ? &m_deactivated
                             : m_active.Contains(inst)    ? &m_active
                                                          : nullptr;
    if (!list) return;
    list->Unlink(inst);
    if (g_GC.enabled) GC_RemoveFromRootContainer(inst);
}

void CRoom::RemoveAll(RoomInstanceList& list, bool active)
{
    for (CInstance* inst = list.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        Layer_RemoveInstance(this, inst);
        Instance_MapRemove(inst);
        // The links are cleared one instance at a time without mending the neighbours, as the
        // whole list is going. Head, tail and count are reset once after the loop.
        inst->m_pNext = inst->m_pPrev = nullptr;
        if (g_GC.enabled)
        {
            inst->RemoveFromLists();
            GC_RemoveFromRootContainer(inst);
        }
        else
        {
            if (active) Run_ForgetPendingInstance(inst);
            delete inst;
        }
        inst = next;
    }
    list.head = list.tail = nullptr;
    list.count = 0;
}

void CRoom::RemoveAllActive()
{
    RemoveAll(m_active, true);
}

void CRoom::RemoveAllDeactivated()
{
    RemoveAll(m_deactivated, false);
}

void CRoom::RemoveManagedInstances()
{
    for (CInstance* inst = m_active.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        if (inst->m_instanceFlags & INST_MANAGED)
        {
            // The persistent flag is cleared first, so the instance no longer counts as persistent
            // while it is being removed.
            inst->m_instanceFlags &= ~INST_PERSISTENT;
            RemoveInstance(inst, true, true, false);
        }
        inst = next;
    }
}

// Works in two stages: rollback destructions that are due are turned into dead instances, then the
// dead ones are swept out of both lists. An instance that falls due in this call is therefore also
// removed in it.
void CRoom::RemoveDeadInstances(bool laterFrame)
{
    if (g_RollbackDestroyCount > 0)
    {
        int64_t frame = Rollback_GetRemovalFrame(laterFrame);
        for (CInstance* inst = m_active.head; inst;)
        {
            CInstance* next = inst->m_pNext;
            // Strictly before the removal frame: with frame 10, an instance marked in frame 9 goes
            // now and one marked in frame 10 waits.
            if ((inst->m_instanceFlags & INST_ROLLBACK_DESTROY) && inst->m_rollbackDestroyFrame < frame)
            {
                inst->m_instanceFlags &= ~INST_ROLLBACK_DESTROY;
                // Without the event flag only the clean-up event runs; with it, the destroy event
                // runs first.
                if (!(inst->m_instanceFlags & INST_ROLLBACK_DESTROY_EVENT))
                {
                    Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
                    inst->m_instanceFlags |= INST_DEAD;
                    ++g_DeadInstanceCount;
                }
                else
                {
                    // Destroy with its events (and the count it raises).
                    inst->m_instanceFlags |= INST_DESTROY_STARTED;
                    Event_PerformGuarded(inst, inst, EV_DESTROY, 0);
                    Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
                    inst->m_instanceFlags |= INST_DEAD;
                    ++g_DeadInstanceCount;
                }
                --g_RollbackDestroyCount;
            }
            inst = next;
        }
    }
    // Read after the rollback stage, so instances that have just died count too. From 251 on, the
    // collision tree is dropped before the sweep and built anew after it; up to 250 it stays in
    // place.
    bool rebuild = g_DeadInstanceCount > 250;
    if (rebuild) CollisionTree_Destroy();
    for (RoomInstanceList* list : {&m_active, &m_deactivated})
    {
        // The walk ends as soon as the count reaches zero, so with few dead instances the rest of
        // the lists need not be visited.
        for (CInstance* inst = list->head; inst && g_DeadInstanceCount > 0;)
        {
            CInstance* next = inst->m_pNext;
            if (inst->m_instanceFlags & INST_DEAD)
            {
                Layer_RemoveInstance(this, inst);
                Instance_MapRemove(inst);
                list->Unlink(inst);
                if (g_GC.enabled)
                {
                    inst->RemoveFromLists();
                    GC_RemoveFromRootContainer(inst);
                }
                else
                    delete inst;
                --g_DeadInstanceCount;
            }
            inst = next;
        }
    }
    g_DeadInstanceCount = 0;
    if (rebuild) CollisionTree_Rebuild(false);
}

// Brings the lists into line with the deactivated flags, which may have changed since the last
// call. Instances that come back join the end of the active list, so they do not regain their old
// place in its order. The second pass leaves them there, as their flag is clear.
void Room_UpdateActiveLists(CRoom* room)
{
    if (!room) return;
    for (CInstance* inst = room->m_deactivated.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        if (!(inst->m_instanceFlags & INST_DEACTIVATED))
        {
            room->m_deactivated.Unlink(inst);
            room->m_active.Append(inst);
            inst->m_instanceFlags &= ~INST_IN_INACTIVE_LIST;
            Object_AddInstance(inst->m_pObject, inst);
            Layer_RepositionInstanceElement(room, inst);
        }
        inst = next;
    }
    for (CInstance* inst = room->m_active.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        if (inst->m_instanceFlags & INST_DEACTIVATED)
        {
            room->m_active.Unlink(inst);
            room->m_deactivated.Append(inst);
            Object_RemoveInstance(inst->m_pObject, inst);
            inst->m_instanceFlags |= INST_IN_INACTIVE_LIST;
            Layer_RepositionInstanceElement(room, inst);
        }
        inst = next;
    }
}

// Runs the clean-up event of persistent instances in the active list; it does not itself remove or
// free them.
void CRoom::CleanUpPersistent()
{
    for (CInstance* inst = m_active.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        if (inst->m_instanceFlags & INST_PERSISTENT) Event_PerformGuarded(inst, inst, EV_CLEANUP, 0);
        inst = next;
    }
}

void CRoom::ScrollBackgrounds()
{
    for (RoomBackground& b : m_backgrounds)
    {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void CRoom::UpdateLayerAnimation()
{
    double fps = g_GameClock.GetFPS();
    for (CLayer* layer = Layer_GetFirst(this); layer; layer = Layer_GetNext(layer))
    {
        Layer_ScrollOffset(layer);
        for (CLayerElement* e = Layer_GetFirstElement(layer); e; e = LayerElement_GetNext(e))
        {
            // Instance elements have nothing to animate, and a deactivated
            // instance's element ends the layer's animation for this step.
            if (CInstance* instance = LayerElement_GetInstance(e))
            {
                if (instance->m_instanceFlags & INST_DEACTIVATED) break;
                continue;
            }
            LayerElement_Animate(e, fps);
        }
    }
}

// An id is held at most once, so a single RemoveEffectLayer takes it out completely.
void CRoom::AddEffectLayer(int32_t id)
{
    if (std::find(m_effectLayers.begin(), m_effectLayers.end(), id) == m_effectLayers.end())
        m_effectLayers.push_back(id);
}

namespace
{
// Fills the gap with the last entry instead of moving the rest up, so the order is not kept:
// taking 4 from 4, 7, 9 leaves 9, 7. An id that is not in the list changes nothing.
void RemoveSwapLast(std::vector<int32_t>& list, int32_t id)
{
    auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}
} // namespace

void CRoom::RemoveEffectLayer(int32_t id)
{
    RemoveSwapLast(m_effectLayers, id);
}

void CRoom::RemoveSequenceElement(int32_t id)
{
    RemoveSwapLast(m_sequenceElements, id);
}

void CRoom::SetTileCount(int32_t count)
{
    // Growing adds default tiles at the end and shrinking drops them from the end. A negative
    // count is taken as zero.
    m_tiles.resize(size_t(std::max(count, 0)));
    // Resizing to zero would keep the memory reserved; the swap with an empty vector gives it
    // back.
    if (count <= 0) std::vector<RoomTile>().swap(m_tiles);
}
