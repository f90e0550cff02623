/*
 * Dispatches object events and keeps the tables that tell which objects handle which event.
 * PerformEvent checks the instance and the room state, finds the handler by object, type and
 * subtype, and runs it with the running-event globals set; these are put back afterwards, so
 * events can nest. Event_PerformInherited reads the same globals to find the parent's handler.
 * ObjectLists_Build fills the per-event lists and the collision pairs from the object definitions,
 * so it has to run again when those change.
 */
#include "Files/Object/Event.h"

#include "Files/Base/Console.h"
#include "Files/Base/ScriptError.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Platform/Timing.h"

int32_t g_EventType = 0;
int32_t g_EventDataMap = -1;
int32_t g_EventNumber = 0;
int32_t g_EventObject = 0;
int32_t g_EventDepth = 0;

namespace
{
// Object indices in ascending order for each type and subtype. ObjectLists_Get hands out
// references into this table, so a rebuild changes what its callers hold.
std::vector<int32_t> g_EventLists[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];
CHashMap<uint64_t, uint8_t, EventKeyTraits> g_ColPairs{8};

// Types that still reach an instance while a room change is pending:
// Create, Destroy, Alarm, Other and Pre-create.
constexpr uint32_t kPendingRoomTypes = 0x4087;

// Runs one event with the running-event state set, and puts the state back
// however the event ends, a script exception included: otherwise every caught
// exception would leave the depth one higher until no event could run.
void RunEvent(KXObjectBase* self, KXObjectBase* other, const CEvent* event, int32_t type, int32_t subtype)
{
    // Built before the depth is raised, so its destructor balances the count on every way out, the
    // refusal below included.
    struct Scope
    {
        int32_t type = g_EventType, number = g_EventNumber, object = g_EventObject;
        ~Scope()
        {
            g_EventObject = object;
            g_EventNumber = number;
            g_EventType = type;
            --g_EventDepth;
        }
    } scope;
    // 32 nested events may run; the 33rd is refused.
    if (++g_EventDepth > EVENT_MAX_DEPTH)
    {
        Error_Raise(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    g_EventType = type;
    // The object that owns the handler, not the one asked for. With an inherited handler,
    // event_inherited then goes on from the owner's parent instead of finding the same handler
    // again.
    g_EventObject = int32_t(event->m_owner);
    g_EventNumber = subtype;
    // An event without code still passes through the state changes but runs nothing.
    if (event->m_code)
        Object_RunCode(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                       event->m_code);
}

inline const CEvent* FindHandler(int32_t objectIndex, int32_t type, int32_t subtype)
{
    CObjectDef* def = Object_FindByIndex(objectIndex);
    return def ? def->FindEvent(type, subtype) : nullptr;
}
} // namespace

void PerformEvent(KXObjectBase* self, KXObjectBase* other, int32_t objectIndex, int32_t type, int32_t subtype)
{
    if (!self || self->m_kind != OBJECT_KIND_CINSTANCE)
    {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return;
    }
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // Clean up is exempt from the pending-room rules, but is dropped once an error has been
    // raised.
    if (type == EV_CLEANUP)
    {
        if (g_ErrorRaised) return;
    }
    else if (PendingRoom != -1)
    {
        // During a pending room change, an instance gets events only if it or its room is
        // persistent.
        if (!(static_cast<CInstance*>(self)->m_instanceFlags & INST_PERSISTENT) && !room->m_persistent)
            return;
        // The unsigned cast turns a negative type into a huge one, so the shift below stays in
        // range. Type 7 passes, as 0x4087 >> 7 is 0x81 and odd; type 3 is dropped, as 0x4087 >> 3
        // is 0x810 and even.
        if (uint32_t(type) > 14 || !((kPendingRoomTypes >> type) & 1)) return;
    }
    const CEvent* event = FindHandler(objectIndex, type, subtype);
    if (event) RunEvent(self, other, event, type, subtype);
}

// Goes straight to the handler without the instance, room and pending-change checks of
// PerformEvent. The depth limit still applies.
void Event_PerformForObjectIndex(KXObjectBase* self, KXObjectBase* other, int32_t objectIndex, int32_t type,
                                 int32_t subtype)
{
    const CEvent* event = FindHandler(objectIndex, type, subtype);
    if (event) RunEvent(self, other, event, type, subtype);
}

void Event_PerformGuarded(CInstance* self, CInstance* other, int32_t type, int32_t subtype)
{
    if (!self) return;
    try
    {
        // Only script exceptions are caught and reported here; other C++ exceptions pass through
        // to the caller.
        PerformEvent(self, other, self->m_objectIndex, type, subtype);
    }
    catch (const KXTSLException& e)
    {
        Error_ReportUnhandled(e);
    }
}

void Event_PerformAllInstances(int32_t type, int32_t subtype)
{
    CRoom* room = Room_GetCurrent();
    if (PendingRoom != -1 || !room) return;
    for (CInstance* inst = room->m_active.head; inst;)
    {
        // Read before the event runs, because the handler may take inst out of the list.
        CInstance* next = inst->m_pNext;
        // Instances lie far apart: start loading the next one while this one runs.
        if (next) __builtin_prefetch(&next->m_instanceFlags);
        // If a handler asks for a room change midway, the walk goes on and PerformEvent filters
        // the remaining instances one by one.
        if (!(inst->m_instanceFlags & INST_NOT_LIVE))
            PerformEvent(inst, inst, inst->m_objectIndex, type, subtype);
        inst = next;
    }
}

// ---------------------------------------------------------------------------
// Per-event object lists

const std::vector<int32_t>& ObjectLists_Get(int32_t type, int32_t subtype)
{
    static const std::vector<int32_t> none;
    if (type < 0 || type >= EVENT_LIST_TYPES || subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return none;
    return g_EventLists[type][subtype];
}

// maxSubtype is included, so 12 fills lists 0 to 12. It only appends: a second call without
// ObjectLists_Free would list every object twice.
void ObjectLists_BuildForType(int32_t type, int32_t maxSubtype)
{
    for (int32_t sub = 0; sub <= maxSubtype && sub < EVENT_LIST_SUBTYPES; ++sub)
    {
        std::vector<int32_t>& list = g_EventLists[type][sub];
        for (int32_t i = 0; i < g_ObjectCount; ++i)
        {
            const CEvent* e = Object_FindEvent(Object_FindByIndex(i), type, sub);
            if (e && (e->m_code || type == EV_ALARM)) list.push_back(i);
        }
    }
}

void ObjectLists_Build()
{
    ObjectLists_Free();
    for (int32_t type : {int32_t(EV_CREATE), int32_t(EV_DESTROY), int32_t(EV_PRECREATE)})
        ObjectLists_BuildForType(type, 0);
    ObjectLists_BuildForType(EV_ALARM, 12);
    ObjectLists_BuildForType(EV_STEP, 16);
    for (int32_t type : {int32_t(EV_KEYBOARD), int32_t(EV_MOUSE), int32_t(EV_OTHER), int32_t(EV_KEYPRESS),
                         int32_t(EV_KEYRELEASE), 13})
        ObjectLists_BuildForType(type, 128);
    ObjectLists_BuildForType(EV_DRAW, 77);
    CreateColPairs();
}

void ObjectLists_Free()
{
    for (auto& row : g_EventLists)
        for (auto& list : row)
            std::vector<int32_t>().swap(list);
    g_ColPairs.Init(8);
}

void CreateColPairs()
{
    int64_t start = Timing_GetTime();
    bool anyPhysics = false;
    for (int32_t i : Object_TableOrder())
        anyPhysics |= Object_FindByIndex(i)->m_usesPhysics != 0;
    // Without one of these conditions the flags are still set below, but no pair is stored.
    bool pairs = ((g_Header.featureFlags >> 57) & 1) || g_ObjectManagedExists || anyPhysics;
    int32_t withEvents = 0;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
    {
        CObjectDef* def = Object_FindByIndex(i);
        if (!def) continue;
        bool counted = false;
        for (auto& e : def->m_events)
        {
            // The key holds the event type in its high 32 bits and the subtype in its low 32,
            // which for a collision is the other object's index.
            if (int32_t(e.k >> 32) != EV_COLLISION) continue;
            int32_t target = int32_t(uint32_t(e.k));
            def->m_flags |= OBJ_COLLISION_EVENTS;
            CObjectDef* other = Object_FindByIndex(target);
            if (other) other->m_flags |= OBJ_COLLISION_EVENTS;
            if (!pairs) continue;
            counted = true;
            // Larger index first, so 3 against 7 and 7 against 3 make the same key and are stored
            // once.
            if (other) g_ColPairs.Insert(Event_Key(std::max(i, target), std::min(i, target)), 1);
        }
        // Adds at most 1 per object, however many collision events it has.
        withEvents += counted;
    }
    int64_t micros = Timing_GetTime() - start;
    g_pReleaseConsole->Output("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d "
                              "physobjcount=%d resizes %d final "
                              "size %d\n",
                              double(micros / 1000) / 1000.0, (long long)micros, g_ObjectCount, 0, withEvents,
                              0, g_ColPairs.GetCount());
}

// The arguments may come in either order. The answer is false for every pair if CreateColPairs
// stored none.
bool ObjectLists_HasColPair(int32_t a, int32_t b)
{
    return g_ColPairs.Contains(Event_Key(std::max(a, b), std::min(a, b)));
}

int32_t ObjectLists_ColPairCount()
{
    return g_ColPairs.GetCount();
}

std::vector<std::pair<int32_t, int32_t>> ObjectLists_ColPairs()
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < g_ColPairs.GetSize(); ++i)
    {
        const auto& e = g_ColPairs.GetEntries()[i];
        // A hash of 0 marks an unused slot of the table.
        if (e.hash == 0) continue;
        out.emplace_back(int32_t(uint32_t(e.k)), int32_t(e.k >> 32));
    }
    return out;
}

void Event_PerformInherited(CInstance* self, CInstance* other)
{
    if (g_EventObject < 0 || !Object_Exists(static_cast<uint32_t>(g_EventObject)))
    {
        Error_Raise("Attempt to dispatch event on non-instance object");
        return;
    }
    // Each call climbs one level from the owner of the running handler, so a chain of
    // event_inherited calls walks up the parents.
    const CObjectDef* def = Object_FindByIndex(g_EventObject);
    PerformEvent(reinterpret_cast<KXObjectBase*>(self), reinterpret_cast<KXObjectBase*>(other), def->m_parentIndex,
                 g_EventType, g_EventNumber);
}
