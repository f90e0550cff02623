#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Platform/CHashMap.h"

#include <cstdint>
#include <vector>

// The generational incremental collector: a table of every collected object,
// five generations with remembered sets, a write barrier fed by an owner
// stack, dispose methods, promotion and slot compaction, and a collector
// thread that frees dead objects off the main thread. Every frame's step runs
// a whole young collection (generation 0) and a slice of the old collection
// in progress, if any (GC.cpp says how the two share the table).

class KXObjectBase;
class GCArrayThing;

constexpr int GC_GENERATIONS = 5;

// What the running old collection does next. Its marking and sweeping run in
// slices spread over frames (GC_Collect(-1)), so that no frame pays for a
// whole cycle; young collections and complete collections run to the end at
// once.
enum GCPhase : int32_t
{
    GC_PHASE_MARK = 0,
    GC_PHASE_SWEEP = 1,
};

struct GCGeneration
{
    PointerMap<KXObjectBase>* m_pRemembered = nullptr;
    KXObjectBase** m_roots = nullptr;
    int32_t m_rootCount = 0;
    int32_t m_rootCapacity = 0;
    int32_t m_rootFilter = 0;
    int32_t m_lowestSlot = 0x7FFFFFFF;
    int32_t m_highestSlot = -1;
    int32_t m_lastFrame = -1;
    int32_t m_baseMarked = 0;
    int32_t m_baseCollected = 0;
    int32_t m_marked = 0;
    int32_t m_collected = 0;
    float m_collectRatio = 4096.0f;
    int32_t m_prevMaxAge = 0;
    int32_t m_maxAge = 0;
    int32_t m_refGeneration = 0;
    int64_t m_traversalTime = 0;

    void Remember(KXObjectBase* object);
    void Remove(KXObjectBase* object);
    void AddRoot(KXObjectBase* object, bool forced);
    void TrackSlot(int32_t slot)
    {
        if (slot < m_lowestSlot) m_lowestSlot = slot;
        if (slot > m_highestSlot) m_highestSlot = slot;
    }
    void Reset();
};

// The object table.
struct GCObjectTable
{
    KXObjectBase** objects = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t searchStart = 0;
    int32_t* freeStack = nullptr;
    int32_t freeCount = 0;
};
extern GCObjectTable g_GCObjectTable;
extern GCGeneration g_GCGenerations[GC_GENERATIONS];

// Collector state read by the built-ins and by tests.
struct GCState
{
    bool enabled = true;
    bool scriptEnable = true;
    bool collectRequest = false;
    int32_t nextGeneration = 0;
    int32_t frame = 0;
    int32_t lastGenerationCollected = 0;
    bool statsValid = false;
    bool cycleInProgress = false; // an old (incremental) collection; young ones finish in their step
    int32_t collectedGeneration = 0;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    int32_t marks = 0;
    bool forceFlag = false;
    int32_t maxGenerationToMark = 5;
    bool multithreaded = true;
    bool requestedMultithreaded = true;
    int64_t targetFrameTime = 100;
    int32_t disposeVarId = -1;
    int32_t allocGeneration = 0;
    uint32_t cycle = 1;            // mark stamp of the marking under way (young or old)
    int32_t phase = GC_PHASE_MARK; // of the old cycle in progress
};
extern GCState g_GC;

// Where the last per-frame step's wall time went (microseconds), for the
// collector's benchmark: the dead the young collection before it left, the
// young marking, the young sweep, the rest of the young collection
// (promotion, the remembered set) and the old collection's slice.
struct GCStepParts
{
    int64_t pending = 0, youngMark = 0, youngSweep = 0, youngRest = 0, old = 0;
};
extern GCStepParts g_GCStepParts;

void GC_Init();
void GC_Collect(int32_t generation);
void GC_CollectAll();
void GC_MarkAndSweep(int32_t generation, int32_t frame, bool complete);
// The container now refers to the object. Inline, the test that most stores
// end at: outside an old cycle a barrier has work only when an older
// container takes a younger object (its remembered sets).
inline void GC_WriteBarrier(KXObjectBase* container, KXObjectBase* object);
void GC_WriteBarrierSlow(KXObjectBase* container, KXObjectBase* object);
// The owners of the copies being made, innermost last: each copy of an array
// or object into a container names the current one in its barrier.
extern std::vector<KXObjectBase*> g_OwnerStack;
// Pushed even while the collector is off, so every push meets its pop.
inline void GC_PushOwner(KXObjectBase* owner)
{
    g_OwnerStack.push_back(owner);
}
int32_t GC_PopOwner(int32_t n);
inline KXObjectBase* GC_CurrentOwner()
{
    return g_OwnerStack.empty() ? nullptr : g_OwnerStack.back();
}
void GC_MarkPush(KXObjectBase* object, bool forced);
void GC_MarkValue(const RValue* value, KXObjectBase* parent);
void GC_MarkValueRoot(const RValue* value);
// Marks the items of an array from the given index on, a chunk at a time: the
// rest is queued, so that a large array does not mark in one go.
void GC_MarkArrayItems(GCArrayThing* holder, int32_t from);
void GC_DestroyObject(KXObjectBase* object, bool freeMap);
void GC_RemoveObject(KXObjectBase* object);
// Releases the table slot of an object deleted outside a collection.
void GC_UnregisterObject(KXObjectBase* object);
int32_t GC_RegisterObject(GCObjectTable* table, KXObjectBase* object);
// The generation new objects take.
inline int32_t GC_AllocGeneration()
{
    return g_GC.allocGeneration;
}
void GC_Reset();
// Names a place outside the collected heap that holds an object for one game
// (a prototype made on first use): the reset empties it, since the shutdown
// collection that follows frees the object, and the next game makes it afresh.
void GC_ForgetAtReset(KXObjectBase** place);
void GC_ResetGenerations();
// The barrier's inline part: false where GC_WriteBarrierSlow has to follow
// (the barrier is then not done yet). Fast paths that call nothing test it
// and leave the rest to a copy out of line.
[[gnu::always_inline]] inline bool GC_WriteBarrierQuick(KXObjectBase* container, KXObjectBase* object)
{
    if (!container || !object) return true;
    // Whatever the collector state, the container may now refer to something.
    container->m_flags &= ~KXFLAG_NO_REFS;
    return !g_GC.enabled || (!g_GC.cycleInProgress && container->m_generation <= object->m_generation);
}
inline void GC_WriteBarrier(KXObjectBase* container, KXObjectBase* object)
{
    if (!GC_WriteBarrierQuick(container, object)) GC_WriteBarrierSlow(container, object);
}

// Scoped owner for value copies into an object.
struct GCOwnerScope
{
    explicit GCOwnerScope(KXObjectBase* owner) { GC_PushOwner(owner); }
    ~GCOwnerScope()
    {
        if (!g_OwnerStack.empty()) g_OwnerStack.pop_back();
    }
    GCOwnerScope(const GCOwnerScope&) = delete;
    GCOwnerScope& operator=(const GCOwnerScope&) = delete;
};

// Test switch: a full collection before every object registration.
void GC_SetStressMode(bool on);
bool GC_GetStressMode();

// The collector thread and deferred release.
struct GCThreadContext
{
    SlotChain recycledSlots;
    RValue** deferred = nullptr;
    uint8_t* deferredRecycle = nullptr;
    int64_t deferredCapacity = 0;
    int64_t deferredCount = 0;
    // Values taken out of slots that go with their map (a struct's own
    // slots, MemberBlock): released on the main thread like those above.
    struct DeferredValue
    {
        alignas(8) unsigned char bits[16]; // an RValue's, never destroyed as one
    };
    DeferredValue* deferredValues = nullptr;
    int64_t deferredValuesCapacity = 0;
    int64_t deferredValuesCount = 0;
    KXObjectBase** holdersToDelete = nullptr;
    int64_t holdersCapacity = 0;
    int64_t holdersCount = 0;
};
void GC_AddDeferredRelease(GCThreadContext* context, RValue* slot, uint8_t recycle);
// The same for a slot that goes before the main thread releases it: its
// value is taken and the slot left unset.
void GC_AddDeferredValue(GCThreadContext* context, RValue* slot);
void GC_QueueHolderDelete(GCThreadContext* context, KXObjectBase* holder);
void GC_StartThread();
void GC_StopThread();
bool GC_ThreadRunning();
// The marking helpers, started and stopped with the collector thread (none on
// a machine with few processors). GC_RunOnMarkers calls work(argument, 0) on
// the caller and work(argument, i) on helpers i = 1 to GC_MarkerCount() that
// wake in time, and returns once every call has returned: with the time
// (microseconds) that the caller waited for helpers after its own call.
using GCMarkerWork = void (*)(void* argument, int32_t worker);
void GC_StartMarkers();
void GC_StopMarkers();
int32_t GC_MarkerCount();
int64_t GC_RunOnMarkers(GCMarkerWork work, void* argument);
void GC_ThreadFreeObject(KXObjectBase* object, bool freeMap, GCThreadContext* context);
void GC_ProcessDecRefList();
void GC_RunPendingDisposes();
void GC_WaitForThread();
// Set when work has been handed to the collector thread and the thread has
// not been woken for it; the first registration after the step wakes it, or
// the next step if the program made no object meanwhile.
extern bool g_GCThreadWakeDue;
void GC_WakeThread();
bool GC_ThreadCaughtUp();
// Seals the objects of a finished sweep for the thread (one batch per sweep:
// dead objects may refer to each other, so they are freed in the same pass)
// and hands them over when the thread is idle.
void GC_PublishFreeList();
// Without waiting: when the thread is idle, processes what it handed back and
// hands over the sealed batches.
void GC_ServiceThread();
// Waits until the thread has freed everything handed over or sealed, and
// processes what it handed back.
void GC_DrainThread();
// A dead object taken out of table slot slot; the thread clears its slot field.
struct GCFreeEntry
{
    KXObjectBase* object;
    int32_t slot;
};
// Appends dead objects to the batch being built.
void GC_AppendToFreeList(const GCFreeEntry* entries, size_t count);
int32_t GC_GetCollectionTime();
