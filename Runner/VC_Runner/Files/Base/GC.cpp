#include "Files/Base/GC.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

// Two kinds of collection share the object table:
// - a young collection (generation 0) runs to the end in every step: it marks
//   from generation 0's remembered set and never reads an older object, frees
//   the dead young objects and promotes every survivor to generation 1, so
//   generation 0 and its remembered set start each frame nearly empty;
// - an old collection (generations 1 to g) marks and sweeps in slices spread
//   over frames, paced by what the young collections promote meanwhile. It
//   starts right after a young collection, so it never holds a young object:
//   the objects made while it runs are live for it (their live bits are set
//   at registration) and whatever is stored into them reaches it through the
//   write barrier.
// Complete collections (game end, gc_collect, the stress switch) run a young
// collection and then an old one to the end, with promotion and compaction.

GCObjectTable g_GCObjectTable;
GCGeneration g_GCGenerations[GC_GENERATIONS];
GCState g_GC;
GCStepParts g_GCStepParts;

namespace
{
struct MarkEntry
{
    KXObjectBase* object;
    uint8_t arrayRest; // 1: the rest of an array's items from index from (object is its holder)
    uint8_t forced;
    int32_t from;
};

// The forced value of a remembered-set entry queued by the cycle start (it
// does not carry the queued flag).
constexpr uint8_t kRememberedRoot = 2;
// Items of an array marked per mark-stack entry.
constexpr int32_t kArrayChunk = 1024;
// Array items between the fetch of an item's object and its marking.
constexpr int32_t kItemsAhead = 32;
// What the old collections collect during play: every generation but the
// one of the objects made while the game data loads.
constexpr int32_t kOldGeneration = 3;
// The longest a per-frame step works (microseconds) when the target frame
// time is shorter: the old collection's paced minimum stops here.
constexpr int64_t kSliceCeiling = 2500;
// The least an old collection in debt works after the young collection
// (microseconds), however long that took.
constexpr int64_t kOldSliceFloor = 500;
// A step that has lost more than this (microseconds) to the host, the wall
// time passed less the main thread's own processor time, gets no such floor
// unless the heap is behind: the lost time is pause already, and a floor on
// top of it made a third of a busy host's slowest frames half a millisecond
// longer. The debt waits for the next steps.
constexpr int64_t kStepLossLimit = 300;
// Once the heap has grown past this many times the old objects that the last
// old collection left, the old collection has fallen behind the garbage (the
// machine's other work has eaten its slices): its steps may then work up to
// the longer ceiling, still inside a frame's collector time. (At 2.8 ms a
// busy host's p99 pause sat on the 3 ms aim: the ceiling itself, plus a
// check's overrun, plus the moments the host switched the thread out.)
// Behind, a step's old slice is also counted on the main thread's own
// processor clock (time the host takes the processor away for is no work
// done; counted as work, it let the heap pass 1.5x live beside 20 runnable
// programs), and the wall clock stops it at the longer ceiling below, inside
// a frame's longest pause.
constexpr double kHeapBehind = 1.3;
constexpr int64_t kSliceCeilingBehind = 2600;
constexpr int64_t kSliceWallCeilingBehind = 6000;
// An old collection starts once the young collections have promoted this
// many objects since the last one started, or a sixth of the old objects
// when that is more: old garbage stays within a fraction of the live data.
// (With a quarter the heap peaked at 1.46x live on a busy host; the garbage
// promoted before a collection starts is most of what it peaks by.)
constexpr int64_t kMinOldTrigger = 20000;
constexpr int64_t kOldTriggerDivisor = 6;

// The running old collection: its live bits (marked, or made while it runs)
// and its mark stack.
std::vector<uint32_t> g_LiveBits;
// Set while the old marking has marks of the marking workers' own to fold
// into the live bits (see MarkArrayShared).
bool g_SharedMarksUsed = false;
std::vector<MarkEntry> g_MarkStack;
size_t g_MarkResume = 0;
int32_t g_SweepCursor = 0;
bool g_SweepUsesThread = false;
int32_t g_CycleMaxAge = 0;
// A young collection: its live bits, its mark stack (which ends up holding
// exactly the survivors) and the slots of every generation-0 object.
std::vector<uint32_t> g_YoungBits;
std::vector<MarkEntry> g_YoungStack;
std::vector<int32_t> g_YoungSlots;
bool g_YoungMarking = false;  // marking pushes to the young stack
bool g_YoungSweeping = false; // objects registered now are live for the young collection
// The slots that the last young collection's sweep left when its time ran out:
// registration frees one of its dead for each object it registers, and the
// next step frees the rest before it marks. Their young bits stay meanwhile,
// and objects registered meanwhile are live in them.
std::vector<int32_t> g_YoungPending;
size_t g_YoungPendingNext = 0;
size_t g_YoungPendingFreed = 0; // of them, not yet sealed for the thread
// How long a young collection may run before its sweep leaves the rest of
// its dead to registration (microseconds); and the slots swept between clock
// checks (a small young generation is always swept at once).
constexpr int64_t kYoungSweepUntil = 1000;
constexpr size_t kYoungSweepBlock = 2048;
// The last mark stamp handed out: young and old markings each take a new one.
uint32_t g_LastStamp = 1;
// Pacing of the old collections.
int64_t g_PromotedSinceOldStart = 0;
int64_t g_OldBaseline = 0;         // old objects when the last old collection ended
double g_OldWorkPerPromotion = 0;  // work units owed per promoted object
double g_OldDebt = 0;              // work units owed by the running old collection
// The generation of each table slot's object, kept beside the table so that
// sweeps skip other generations without reading objects. Never above the
// object's own generation (engine code that raises one directly also
// remembers the object, which makes the sweeps read it).
std::vector<uint8_t> g_SlotGeneration;
// 1 for a slot whose object may carry the remembered flag (set with the flag),
// so that the sweeps read only those dead objects.
std::vector<uint8_t> g_SlotRemembered;
// Every weak reference object: references to dead objects are cleared when
// marking ends, before any of them is handed to the thread.
PointerMap<KXObjectBase>* g_WeakRefs = nullptr;
bool g_Stress = false;
// The places that the reset empties.
std::vector<KXObjectBase**> g_ResetPlaces;
int g_CollectDepth = 0; // collections in progress (stress collections do not nest)
bool g_Initialised = false;

inline bool InRange(int32_t slot)
{
    return slot >= g_GC.rangeStart && slot < g_GC.rangeEnd;
}

inline bool IsMarked(const KXObjectBase* o)
{
    return o->m_visited == g_GC.cycle;
}

inline bool TestBit(const std::vector<uint32_t>& bits, int32_t slot)
{
    const size_t word = static_cast<size_t>(slot) >> 5;
    return slot >= 0 && word < bits.size() && ((bits[word] >> (slot & 31)) & 1u);
}

inline void SetBit(std::vector<uint32_t>& bits, int32_t slot)
{
    const size_t word = static_cast<size_t>(slot) >> 5;
    if (slot >= 0 && word < bits.size()) bits[word] |= 1u << (slot & 31);
}

inline size_t BitWords()
{
    return (static_cast<size_t>(g_GCObjectTable.capacity) + 31) / 32;
}

inline bool OldMarking()
{
    return g_GC.cycleInProgress && g_GC.phase == GC_PHASE_MARK;
}

// An object that the running old marking has still to reach.
inline bool OldMarkable(const KXObjectBase* o)
{
    return OldMarking() && o->m_generation >= 1 && o->m_generation <= g_GC.collectedGeneration &&
           InRange(o->m_slot) && !TestBit(g_LiveBits, o->m_slot);
}

inline void Push(std::vector<MarkEntry>& stack, KXObjectBase* object, bool forced)
{
    object->m_flags |= KXFLAG_QUEUED;
    stack.push_back({object, 0, static_cast<uint8_t>(forced), 0});
}

// An object that an unforced push would queue for the old marking.
inline bool OldUnreached(const KXObjectBase* o)
{
    return !(o->m_flags & KXFLAG_QUEUED) && !IsMarked(o) && o->m_generation <= g_GC.maxGenerationToMark &&
           !(o->m_generation == 0 && g_GC.collectedGeneration > 0) && !TestBit(g_LiveBits, o->m_slot);
}

// What KXObjectBase::Mark does, for an object of the old marking whose
// members refer to nothing collected: only its header is read, and it never
// goes on the stack. A prototype of the same sort follows in the same way.
void MarkWithoutMembers(KXObjectBase* object)
{
    for (;;)
    {
        object->m_visited = g_GC.cycle;
        ++g_GC.marks;
        if (object->m_flags & KXFLAG_DISPOSED) object->m_flags &= ~KXFLAG_DISPOSED;
        SetBit(g_LiveBits, object->m_slot);
        object = object->m_prototype;
        if (!object || !OldUnreached(object)) return;
        if (!(object->m_flags & KXFLAG_NO_REFS))
        {
            Push(g_MarkStack, object, false);
            return;
        }
    }
}

void EnsureRemembered(GCGeneration& g)
{
    if (!g.m_pRemembered) g.m_pRemembered = new PointerMap<KXObjectBase>(16);
}

// Takes a dead object out of the table so its index can be reused.
void TableRemove(KXObjectBase* object)
{
    GCObjectTable& t = g_GCObjectTable;
    int32_t slot = object->m_slot;
    if (slot < 0 || slot >= t.capacity || t.objects[slot] != object)
    {
        object->m_slot = -1;
        return;
    }
    t.objects[slot] = nullptr;
    t.freeStack[t.freeCount++] = slot;
    if (slot < t.searchStart) t.searchStart = slot;
    --t.count;
    object->m_slot = -1;
}

// Plain objects of kinds that are not pooled are deleted after their Free;
// derived classes delete themselves inside Free.
inline bool IsPlainBase(KXObjectBase* o)
{
    return typeid(*o) == typeid(KXObjectBase);
}

inline bool IsPooledKind(int32_t kind)
{
    return kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_PROPERTY_OBJECT || kind == OBJECT_KIND_ACCESSOR;
}

struct CollectDepth
{
    CollectDepth() { ++g_CollectDepth; }
    ~CollectDepth() { --g_CollectDepth; }
};

void SweepPendingYoung(size_t wanted);
} // namespace

std::vector<KXObjectBase*> g_OwnerStack;

// ---------------------------------------------------------------------------
// Set-up.

void GC_Init()
{
    if (g_Initialised) return;
    g_Initialised = true;
    GCObjectTable& t = g_GCObjectTable;
    t.capacity = 128;
    t.objects = static_cast<KXObjectBase**>(MemoryManager::Alloc(sizeof(KXObjectBase*) * 128, __FILE__, __LINE__, true));
    t.freeStack = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * 128, __FILE__, __LINE__, false));
    for (int32_t i = 0; i < 128; ++i)
        t.freeStack[i] = 127 - i; // 0 is popped first
    t.freeCount = 128;
    // Room for the side tables of a million objects, taken now: a block of a
    // megabyte or more is mapped, so this is address space and its pages come
    // as slots first use them. Grown by copies instead, each table would move
    // to fresh pages at every growth, faulting in on the main thread.
    constexpr size_t kSideTableRoom = size_t{1} << 20;
    g_SlotGeneration.reserve(kSideTableRoom);
    g_SlotRemembered.reserve(kSideTableRoom);
    g_YoungSlots.reserve(kSideTableRoom);
    g_SlotGeneration.assign(128, 0); // a whole number of 32-slot words
    g_SlotRemembered.assign(128, 0);
    g_LiveBits.assign(BitWords(), 0);
    g_WeakRefs = new PointerMap<KXObjectBase>(16);
    for (auto& g : g_GCGenerations)
        EnsureRemembered(g);
    if (const char* stress = std::getenv("ORVANE_GC_STRESS"); stress && *stress && *stress != '0')
        g_Stress = true;
}

void GC_SetStressMode(bool on)
{
    GC_Init(); // so that the environment switch read there cannot undo this
    g_Stress = on;
}

bool GC_GetStressMode()
{
    GC_Init();
    return g_Stress;
}

// ---------------------------------------------------------------------------
// Generations.

void GCGeneration::Remember(KXObjectBase* object)
{
    EnsureRemembered(*this);
    object->m_flags |= KXFLAG_REMEMBERED;
    if (object->m_slot >= 0 && static_cast<size_t>(object->m_slot) < g_SlotRemembered.size())
        g_SlotRemembered[static_cast<size_t>(object->m_slot)] = 1;
    m_pRemembered->Insert(object, object);
}

void GCGeneration::Remove(KXObjectBase* object)
{
    if (m_pRemembered) m_pRemembered->Remove(object);
}

void GCGeneration::AddRoot(KXObjectBase* object, bool forced)
{
    if (!forced && object->m_generation != m_rootFilter) return;
    if (m_rootCount >= m_rootCapacity)
    {
        int32_t capacity = m_rootCapacity ? m_rootCapacity * 2 : 4;
        auto** roots = new KXObjectBase*[static_cast<size_t>(capacity)];
        if (m_rootCount)
            std::memcpy(roots, m_roots, sizeof(KXObjectBase*) * static_cast<size_t>(m_rootCount));
        delete[] m_roots;
        m_roots = roots;
        m_rootCapacity = capacity;
    }
    m_roots[m_rootCount++] = object;
}

void GCGeneration::Reset()
{
    if (m_pRemembered) m_pRemembered->Clear();
    m_rootCount = 0;
    m_lowestSlot = 0x7FFFFFFF;
    m_highestSlot = -1;
    m_lastFrame = -1;
    m_baseMarked = m_baseCollected = 0;
    m_marked = m_collected = 0;
    m_collectRatio = 4096.0f;
    m_prevMaxAge = m_maxAge = 0;
    m_refGeneration = 0;
    m_traversalTime = 0;
}

void GC_RemoveObject(KXObjectBase* object)
{
    for (int32_t h = 0; h <= object->m_generation && h < GC_GENERATIONS; ++h)
        g_GCGenerations[h].Remove(object);
}

void GC_UnregisterObject(KXObjectBase* object)
{
    if (object->m_slot < 0) return;
    GC_RemoveObject(object);
    TableRemove(object);
}

// ---------------------------------------------------------------------------
// The object table.

namespace
{
// Room for half as many objects again; the free stack gets the new entries.
// Kept out of line, so that registration's usual path stays short. Both
// arrays are resized in place or by moving their pages, not copied, and the
// new object entries come zero.
__attribute__((noinline)) void GrowObjectTable(GCObjectTable& t)
{
    int64_t wanted = static_cast<int64_t>(t.capacity) * 3 / 2;
    int32_t capacity = static_cast<int32_t>(std::min<int64_t>(wanted, 0x7FFFFFF0));
    // As a new would, a failure throws with the table as it was.
    auto* stack = static_cast<int32_t*>(
        MemoryManager::Realloc(t.freeStack, sizeof(int32_t) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!stack) [[unlikely]]
        throw std::bad_alloc();
    t.freeStack = stack;
    auto** objects = static_cast<KXObjectBase**>(
        MemoryManager::Realloc(t.objects, sizeof(KXObjectBase*) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!objects) [[unlikely]]
        throw std::bad_alloc();
    t.objects = objects;
    for (int32_t i = capacity - 1; i >= t.capacity; --i)
        stack[t.freeCount++] = i;
    t.capacity = capacity;
    g_SlotGeneration.resize((static_cast<size_t>(capacity) + 31) & ~size_t{31}, 0); // whole words
    g_SlotRemembered.resize(g_SlotGeneration.size(), 0);
    g_LiveBits.resize(BitWords(), 0);
}
} // namespace

int32_t GC_RegisterObject(GCObjectTable* table, KXObjectBase* object)
{
    if (!g_Initialised) [[unlikely]]
        GC_Init();
    if (g_Stress && g_CollectDepth == 0)
        GC_CollectAll(); // the new object is not in the table yet, so it is safe
    if (g_CollectDepth == 0)
    {
        if (g_YoungPendingNext < g_YoungPending.size()) SweepPendingYoung(1);
        if (g_GCThreadWakeDue) [[unlikely]]
            GC_WakeThread(); // outside the step, see GC_ThreadMain
    }
    GCObjectTable& t = *table;
    if (t.count >= t.capacity) [[unlikely]]
        GrowObjectTable(t);
    // Objects made while a collection runs may take any free entry, in its
    // range too (they are live for it, below): kept out of the range, they
    // would make the table grow by the range at every old collection.
    int32_t index = -1;
    while (t.freeCount > 0)
    {
        int32_t candidate = t.freeStack[--t.freeCount];
        if (candidate < t.capacity && !t.objects[candidate])
        {
            index = candidate;
            break;
        }
    }
    if (index < 0)
    {
        // The count is below the capacity, so an empty entry exists.
        int32_t start = t.searchStart < t.capacity ? t.searchStart : 0;
        for (int32_t k = 0; k < t.capacity; ++k)
        {
            int32_t i = start + k;
            if (i >= t.capacity) i -= t.capacity;
            if (!t.objects[i])
            {
                index = i;
                break;
            }
        }
    }
    t.objects[index] = object;
    ++t.count;
    t.searchStart = index;
    g_SlotGeneration[static_cast<size_t>(index)] = static_cast<uint8_t>(g_GC.allocGeneration);
    g_SlotRemembered[static_cast<size_t>(index)] = (object->m_flags & KXFLAG_REMEMBERED) ? 1 : 0;
    if (g_GC.allocGeneration == 0) g_YoungSlots.push_back(index);
    // Live for the running old collection, which never scans it: what is
    // stored into it reaches that collection through the write barrier.
    // (Marking them would mean reading young objects a young collection may free.)
    if (g_GC.cycleInProgress) SetBit(g_LiveBits, index);
    if (g_YoungSweeping || g_YoungPendingNext < g_YoungPending.size()) SetBit(g_YoungBits, index);
    if (object->m_kind == OBJECT_KIND_WEAKREF) g_WeakRefs->Insert(object, object);
    return index;
}

// ---------------------------------------------------------------------------
// Owner stack and write barrier.

int32_t GC_PopOwner(int32_t n)
{
    size_t k = n > 0 ? static_cast<size_t>(n) : 0;
    g_OwnerStack.resize(g_OwnerStack.size() > k ? g_OwnerStack.size() - k : 0);
    return static_cast<int32_t>(g_OwnerStack.size());
}

void GC_MarkPush(KXObjectBase* object, bool forced)
{
    if (object->m_flags & KXFLAG_QUEUED) return;
    if (g_YoungMarking)
    {
        // A young collection reads no older object. Its survivors are live
        // for a running old marking without being scanned by it, so what
        // they refer to is queued there.
        if (object->m_generation == 0)
        {
            if (!IsMarked(object)) Push(g_YoungStack, object, false);
        }
        else if (OldMarkable(object))
            Push(g_MarkStack, object, false);
        return;
    }
    if (IsMarked(object)) return;
    if (!forced && object->m_generation > g_GC.maxGenerationToMark) return;
    // Young objects belong to the young collections: left on this stack
    // across one, an object could be freed under it.
    if (object->m_generation == 0 && g_GC.collectedGeneration > 0) return;
    // Made while this collection runs: live for it already.
    if (!forced && TestBit(g_LiveBits, object->m_slot)) return;
    if (!forced && (object->m_flags & KXFLAG_NO_REFS))
    {
        MarkWithoutMembers(object);
        return;
    }
    Push(g_MarkStack, object, forced);
}

void GC_WriteBarrierSlow(KXObjectBase* container, KXObjectBase* object)
{
    // The old marking will not scan a container that it marked already (its
    // stamp: the marking helpers set its live bit only when marking ends),
    // that was made while it runs or that lies outside its range.
    const bool markable = OldMarkable(object);
    bool queued = false;
    if (markable &&
        (!InRange(container->m_slot) || IsMarked(container) || TestBit(g_LiveBits, container->m_slot)))
    {
        GC_MarkPush(object, false);
        queued = true;
    }
    const int32_t containerGeneration = container->m_generation;
    const int32_t objectGeneration = object->m_generation;
    if (containerGeneration > objectGeneration)
    {
        g_GCGenerations[objectGeneration].Remember(object);
        if (markable && !queued) GC_MarkPush(object, false);
        for (int32_t h = objectGeneration + 1; h < containerGeneration; ++h)
            g_GCGenerations[h].Remember(container);
    }
}

void GC_MarkValue(const RValue* value, KXObjectBase*)
{
    switch (value->Kind())
    {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (value->pObj) GC_MarkPush(value->pObj, false);
        break;
    case VALUE_ARRAY:
        if (value->pArray && value->pArray->m_pHolder) GC_MarkPush(value->pArray->m_pHolder, false);
        break;
    default:
        break;
    }
}

void GC_MarkValueRoot(const RValue* value)
{
    GC_MarkValue(value, nullptr);
}

// The holder is marked (stamped) before its first chunk, so the write barrier
// queues whatever is stored into the array while the rest waits on the stack;
// the rest is read when its entry comes up, so later changes are seen too.
void GC_MarkArrayItems(GCArrayThing* holder, int32_t from)
{
    RValueArray* array = holder->m_pArray;
    if (!array) return;
    const RValue* items = array->m_Array;
    const int32_t n = array->m_Length;
    const int32_t end = n - from > kArrayChunk ? from + kArrayChunk : n;
    // Objects met by the old marking with members that refer to nothing are
    // marked in this loop (what GC_MarkPush does for them, in fewer steps):
    // the wait on each object's memory is hidden only by the work of the
    // items after it, so the less work per item, the more objects in flight.
    const bool old = !g_YoungMarking;
    const uint32_t cycle = g_GC.cycle;
    const int32_t maxGeneration = g_GC.maxGenerationToMark;
    const bool skipYoung = g_GC.collectedGeneration > 0;
    uint32_t* live = g_LiveBits.data();
    const int64_t liveSize = static_cast<int64_t>(g_LiveBits.size()) * 32;
    for (int32_t i = from; i < end; ++i)
    {
        // Items point all over the heap: fetch the header words that marking
        // reads (the prototype, and the flags to the slot, which may lie
        // across two lines) ahead of the test.
        if (i + kItemsAhead < end && items[i + kItemsAhead].Kind() == VALUE_OBJECT)
            if (KXObjectBase* o = items[i + kItemsAhead].pObj)
            {
                __builtin_prefetch(&o->m_prototype);
                __builtin_prefetch(&o->m_flags);
                __builtin_prefetch(&o->m_slot);
            }
        const RValue& item = items[i];
        if (old && item.Kind() == VALUE_OBJECT && item.pObj &&
            (item.pObj->m_flags & (KXFLAG_QUEUED | KXFLAG_NO_REFS)) == KXFLAG_NO_REFS)
        {
            KXObjectBase* o = item.pObj;
            const int32_t generation = o->m_generation;
            const int32_t slot = o->m_slot;
            if (o->m_visited == cycle || generation > maxGeneration || (generation == 0 && skipYoung)) continue;
            if (slot >= 0 && slot < liveSize)
            {
                uint32_t& word = live[slot >> 5];
                const uint32_t bit = 1u << (slot & 31);
                if (word & bit) continue; // marked, or made while this collection runs
                if (!o->m_prototype)
                {
                    o->m_visited = cycle;
                    ++g_GC.marks;
                    if (o->m_flags & KXFLAG_DISPOSED) o->m_flags &= ~KXFLAG_DISPOSED;
                    word |= bit;
                    continue;
                }
            }
            MarkWithoutMembers(o);
            continue;
        }
        GC_MarkValue(&item, holder);
    }
    if (end < n) (g_YoungMarking ? g_YoungStack : g_MarkStack).push_back({holder, 1, 0, end});
}

// ---------------------------------------------------------------------------
// Destruction on the main thread.

namespace
{
// The member id of "dispose": a pass over many dead looks it up once.
int32_t DisposeNameId()
{
    return Variable_GetSlot("dispose");
}

// Calls the "dispose" member of a plain object without inline slots, looked up
// through its prototype chain (id: the name's, from DisposeNameId).
void CallPlainDispose(KXObjectBase* object, int32_t id)
{
    if (object->m_kind != OBJECT_KIND_PLAIN || object->m_yyvars) return;
    RValue method;
    JS_GetPropertyOfId(object, &method, "dispose", id);
    // Only an object value is asked whether it is callable: the test raises
    // for other kinds (an array), which the sweep must not do.
    if (method.Kind() == VALUE_OBJECT && JS_IsCallable(&method))
    {
        RValue result;
        JS_CallRValue(object, &result, &method, 0, nullptr);
    }
}

void DestroyObject(KXObjectBase* object, bool freeMap, bool callDispose);
} // namespace

void GC_DestroyObject(KXObjectBase* object, bool freeMap)
{
    DestroyObject(object, freeMap, true);
}

namespace
{
// A sweep calls the "dispose" members of its dead before it frees any of them
// (callDispose false): the lookup walks prototypes, which may die in the same
// sweep.
void DestroyObject(KXObjectBase* object, bool freeMap, bool callDispose)
{
    if (object->m_kind == OBJECT_KIND_WEAKREF && g_WeakRefs) g_WeakRefs->Remove(object);
    if (object->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        TableRemove(object);
        object->ClearWeakRefs();
        delete object;
        return;
    }
    if (object->m_slot >= 0)
    {
        TableRemove(object);
        object->m_generation = 0;
    }
    if (callDispose) CallPlainDispose(object, DisposeNameId());
    object->m_class = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = KXFLAG_EXTENSIBLE;
    int32_t kind = object->m_kind;
    if (IsPooledKind(kind))
    {
        object->Free(freeMap);
        KXObjectBase*& head = g_RecycledObjects[kind];
        object->m_pNextObject = head;
        object->m_pPrevObject = nullptr;
        if (head) head->m_pPrevObject = object;
        head = object;
    }
    else
    {
        bool plain = IsPlainBase(object);
        object->Free(freeMap);
        if (plain) delete object;
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Shared by both kinds of collection.

namespace
{
bool UseThread()
{
    return g_GC.multithreaded && GC_ThreadRunning();
}

// How long a step may work: until the soft deadline (the target frame time),
// and past it only to do the minimum work, never past the hard deadline.
// With a wall ceiling, the deadlines are on the main thread's own processor
// clock, and the wall clock stops the step at the ceiling.
struct SliceBudget
{
    bool complete;
    int64_t soft;
    int64_t hard;
    double minWork;
    int64_t wallCeiling = 0;

    // Called every few units of work, by the main thread (and by the marking
    // helpers only where wallCeiling is 0: their processor clocks are their own).
    bool OutOfTime(int64_t work) const
    {
        if (complete) return false;
        int64_t now = Timing_GetTime();
        if (wallCeiling)
        {
            if (now > wallCeiling) return true;
            now = Timing_GetThreadTime();
        }
        return now > hard || (static_cast<double>(work) >= minWork && now > soft);
    }
};

// The rest of a large array, shared with the marking helpers: each worker
// takes pieces in turn until they run out or the budget says stop. Workers
// mark only leaf objects. They stamp them, which is what every test for a
// marked object reads while marking runs, and set their live bits in bits of
// their own, folded into the live bits when marking ends: a shared bit or
// byte per object would bounce its cache line between the workers, and an
// atomic update would stall each worker's loads behind it. Every other
// reference is left to the main thread, which marks it afterwards.
constexpr int32_t kSharedChunksLeast = 8; // an array shorter than this many chunks is marked alone
// A helper that the machine's load stops halfway through a piece holds the
// step up until it runs again. After such a wait in a per-frame step the
// main thread marks alone for a while (each such wait spoils a frame; alone,
// the main thread marks at a third of the helpers' pace). A complete
// collection's waits spoil no frame, so the ones of the collections made
// while a game loads do not cost its first minutes the helpers.
constexpr int64_t kHelperWaitLimit = 400; // microseconds
constexpr int32_t kAloneSteps = 600;
int32_t g_StepsAlone = 0; // steps left to mark alone
// Items a worker takes at a time: short enough that the workers stop soon
// after the budget runs out.
constexpr int32_t kSharedPiece = 256;

// What the shared marking reads for every item, taken once per round.
struct ItemMarking
{
    uint32_t cycle = g_GC.cycle;
    int32_t maxGeneration = g_GC.maxGenerationToMark;
    bool skipYoung = g_GC.collectedGeneration > 0;
    const uint32_t* live = g_LiveBits.data();
    int64_t liveSize = static_cast<int64_t>(g_LiveBits.size()) * 32;
};

struct SharedArray
{
    struct alignas(64) Worker
    {
        std::vector<uint32_t> bits; // this marking's live bits set by the worker
        std::vector<const RValue*> deferred;
        int32_t marks = 0;
    };
    const RValue* items;
    int32_t from;
    int32_t n;
    int32_t pieces;
    const SliceBudget* budget;
    ItemMarking k;
    alignas(64) std::atomic<int32_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> work;
};
std::vector<SharedArray::Worker> g_SharedWorkers;

void MarkSharedPieces(void* argument, int32_t index)
{
    SharedArray& a = *static_cast<SharedArray*>(argument);
    SharedArray::Worker& w = g_SharedWorkers[static_cast<size_t>(index)];
    const ItemMarking& k = a.k;
    uint32_t* mine = w.bits.data();
    while (!a.stop.load(std::memory_order_relaxed))
    {
        const int32_t c = a.next.fetch_add(1, std::memory_order_relaxed);
        if (c >= a.pieces) break;
        const int32_t begin = a.from + c * kSharedPiece;
        const int32_t end = std::min(a.n, begin + kSharedPiece);
        // As the chunk loop: the header words that marking reads are fetched ahead.
        auto prefetch = [&](int32_t i)
        {
            if (a.items[i].Kind() != VALUE_OBJECT) return;
            if (const KXObjectBase* o = a.items[i].pObj)
            {
                __builtin_prefetch(&o->m_prototype);
                __builtin_prefetch(&o->m_flags);
                __builtin_prefetch(&o->m_slot);
            }
        };
        for (int32_t i = begin; i < std::min(end, begin + kItemsAhead); ++i)
            prefetch(i);
        for (int32_t i = begin; i < end; ++i)
        {
            if (i + kItemsAhead < end) prefetch(i + kItemsAhead);
            const RValue& item = a.items[i];
            const uint32_t kind = item.Kind();
            if (kind != VALUE_OBJECT && kind != VALUE_ACCESSOR && kind != VALUE_ARRAY) continue;
            // Leaves without a prototype, as the chunk loop takes them.
            constexpr uint32_t kLeafTest = KXFLAG_QUEUED | KXFLAG_NO_REFS | KXFLAG_DISPOSED;
            if (kind == VALUE_OBJECT && item.pObj && (item.pObj->m_flags & kLeafTest) == KXFLAG_NO_REFS &&
                !item.pObj->m_prototype)
            {
                KXObjectBase* o = item.pObj;
                const int32_t slot = o->m_slot;
                const int32_t generation = o->m_generation;
                if (generation > k.maxGeneration || (generation == 0 && k.skipYoung)) continue;
                if (slot >= 0 && slot < k.liveSize)
                {
                    // Marked (by any worker), or made while this collection runs.
                    std::atomic_ref<uint32_t> stamp(o->m_visited);
                    if (((k.live[slot >> 5] >> (slot & 31)) & 1u) ||
                        stamp.load(std::memory_order_relaxed) == k.cycle)
                        continue;
                    // Two workers meeting one object at once both mark it
                    // (and count it twice).
                    stamp.store(k.cycle, std::memory_order_relaxed);
                    mine[slot >> 5] |= 1u << (slot & 31);
                    ++w.marks;
                    continue;
                }
            }
            w.deferred.push_back(&item);
        }
        const int64_t done = a.work.fetch_add(kSharedPiece / 4, std::memory_order_relaxed) + kSharedPiece / 4;
        if ((index == 0 || !a.budget->wallCeiling) && a.budget->OutOfTime(done))
            a.stop.store(true, std::memory_order_relaxed);
    }
}

// Marks the holder's items from index from with the helpers, within the
// budget; queues what is left of them.
void MarkArrayShared(GCArrayThing* holder, int32_t from, const SliceBudget& budget, int64_t& work)
{
    const RValueArray* array = holder->m_pArray;
    g_SharedWorkers.resize(static_cast<size_t>(GC_MarkerCount()) + 1);
    for (SharedArray::Worker& w : g_SharedWorkers)
        if (w.bits.size() < g_LiveBits.size()) w.bits.resize(g_LiveBits.size(), 0);
    g_SharedMarksUsed = true;
    const int32_t pieces = (array->m_Length - from + kSharedPiece - 1) / kSharedPiece;
    SharedArray a{array->m_Array, from, array->m_Length, pieces, &budget, ItemMarking{}, {}, {}, {work}};
    if (GC_RunOnMarkers(MarkSharedPieces, &a) > kHelperWaitLimit && !budget.complete)
        g_StepsAlone = kAloneSteps;
    work = a.work.load(std::memory_order_relaxed);
    for (SharedArray::Worker& w : g_SharedWorkers)
    {
        g_GC.marks += w.marks;
        w.marks = 0;
        for (const RValue* item : w.deferred)
            GC_MarkValue(item, holder);
        w.deferred.clear();
    }
    const int32_t done = std::min(a.next.load(std::memory_order_relaxed), a.pieces);
    if (done < a.pieces) g_MarkStack.push_back({holder, 1, 0, from + done * kSharedPiece});
}

// Moves the workers' live bits into the live bits (keep) or drops them, and
// clears them; called when an old marking ends or is dropped. The workers
// share it, a range of words at a time.
struct SharedFold
{
    bool keep;
    size_t words;
    std::atomic<size_t> next{0};
};

void FoldSharedPieces(void* argument, int32_t)
{
    constexpr size_t kPiece = 2048;
    SharedFold& f = *static_cast<SharedFold*>(argument);
    uint32_t* live = g_LiveBits.data();
    for (size_t begin; (begin = f.next.fetch_add(kPiece, std::memory_order_relaxed)) < f.words;)
    {
        const size_t end = std::min(f.words, begin + kPiece);
        for (SharedArray::Worker& w : g_SharedWorkers)
        {
            uint32_t* mine = w.bits.data();
            for (size_t i = begin; i < end; ++i)
            {
                if (f.keep) live[i] |= mine[i];
                mine[i] = 0;
            }
        }
    }
}

void FoldSharedMarks(bool keep)
{
    if (!g_SharedMarksUsed) return;
    g_SharedMarksUsed = false;
    SharedFold f{keep, g_LiveBits.size()};
    for (const SharedArray::Worker& w : g_SharedWorkers)
        f.words = std::min(f.words, w.bits.size());
    if (g_StepsAlone == 0)
        GC_RunOnMarkers(FoldSharedPieces, &f);
    else
        FoldSharedPieces(&f, 0);
}

// Runs the stack from position resume until it is empty or, every 32
// entries and after every array chunk, the budget says stop; returns true
// when it is empty. The work done is added to work (an array chunk counts a
// quarter of its items).
// Entries between the prefetch stages: each stage's fetch must land before
// the next stage reads it, a memory latency under load.
constexpr size_t kAhead = 16;
bool DrainMarkStack(std::vector<MarkEntry>& stack, size_t& resume, std::vector<uint32_t>& bits,
                    const SliceBudget& budget, int64_t& work)
{
    uint32_t* data = bits.data();
    const int64_t sizeBits = static_cast<int64_t>(bits.size()) * 32;
    int32_t sinceCheck = 0;
    while (resume < stack.size())
    {
        // Marking is bound by memory latency (objects are scattered over the
        // heap): an object, its map, the map's entries and the member values
        // they point to are fetched at falling distances ahead.
        const size_t n = stack.size();
        if (resume + 4 * kAhead < n)
        {
            // The header may lie across three lines (objects are 16-byte aligned).
            auto* ahead = reinterpret_cast<char*>(stack[resume + 4 * kAhead].object);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + sizeof(KXObjectBase) - 1);
        }
        if (resume + 3 * kAhead < n) __builtin_prefetch(stack[resume + 3 * kAhead].object->m_yyvarsMap);
        if (resume + 2 * kAhead < n)
            if (PropertyMap* map = stack[resume + 2 * kAhead].object->m_yyvarsMap)
            {
                auto* entries = reinterpret_cast<char*>(map->GetEntries());
                const size_t bytes = sizeof(*map->GetEntries()) * static_cast<size_t>(map->GetSize());
                __builtin_prefetch(entries);
                if (bytes > 64) __builtin_prefetch(entries + 64);
                if (bytes > 128) __builtin_prefetch(entries + 128);
                __builtin_prefetch(entries + std::min<size_t>(bytes, 192) - 1);
            }
        if (resume + kAhead < n)
            if (PropertyMap* map = stack[resume + kAhead].object->m_yyvarsMap; map && map->GetSize() <= 8)
            {
                const auto* entries = map->GetEntries();
                for (int32_t i = 0; i < map->GetSize(); ++i)
                    if (entries[i].hash) __builtin_prefetch(entries[i].v);
            }
        MarkEntry e = stack[resume++];
        if (e.arrayRest)
        {
            auto* holder = static_cast<GCArrayThing*>(e.object);
            if (!g_YoungMarking && UseThread() && GC_MarkerCount() > 0 && g_StepsAlone == 0 &&
                holder->m_pArray && holder->m_pArray->m_Length - e.from >= kSharedChunksLeast * kArrayChunk)
                MarkArrayShared(holder, e.from, budget, work);
            else
            {
                GC_MarkArrayItems(holder, e.from);
                work += kArrayChunk / 4;
            }
            sinceCheck = 32;
        }
        else
        {
            KXObjectBase* o = e.object;
            if (e.forced == kRememberedRoot)
            {
                // Queued unread by the start of the marking; taken only when
                // of the generations being collected (young: 0, old: above 0),
                // and then forced for an old marking (containers are older).
                const int32_t generation = o->m_generation;
                if (g_YoungMarking ? generation == 0 : generation > 0)
                {
                    if (!g_YoungMarking && generation == g_GC.collectedGeneration)
                        g_CycleMaxAge = std::max(g_CycleMaxAge, static_cast<int32_t>(g_GC.cycle - o->m_GCcreated));
                    g_GC.forceFlag = !g_YoungMarking;
                    o->Mark(data, sizeBits);
                    g_GC.forceFlag = false;
                }
            }
            else
            {
                if (e.forced) g_GC.forceFlag = true;
                o->Mark(data, sizeBits);
                g_GC.forceFlag = false;
                o->m_flags &= ~KXFLAG_QUEUED;
            }
            ++work;
            ++sinceCheck;
        }
        if (sinceCheck >= 32)
        {
            sinceCheck = 0;
            if (budget.OutOfTime(work)) return false;
        }
    }
    return true;
}

// The engine's roots of a collection of generation g: the three dummy
// instances and the objects native code is filling (the owner stack), which
// only native locals may hold yet. Each collection takes the ones of its own
// side of generation 0.
void CollectRoots(int32_t g)
{
    GCGeneration& rec = g_GCGenerations[g];
    rec.m_rootCount = 0;
    const bool young = g == 0;
    auto add = [&](KXObjectBase* o) {
        if (o && (o->m_generation == 0) == young) rec.AddRoot(o, true);
    };
    if (Run_IsRoomRunning())
        for (int i = 0; i < 3; ++i)
            add(Run_GetDummyInstance(i));
    for (KXObjectBase* owner : g_OwnerStack)
        add(owner);
    // What running scripts hold only on their VM stacks.
    VM_ForEachStackObject([](KXObjectBase* o, void* data) { (*static_cast<decltype(add)*>(data))(o); }, &add);
}

inline bool DisposeMethodsRun()
{
    return g_GC.disposeVarId >= 0 && Run_IsGameRunning();
}

// Calls the dispose method of a dead object unless it ran for this death;
// true when it ran.
bool CallDisposeMethod(KXObjectBase* o)
{
    if (o->m_flags & KXFLAG_DISPOSED) return false;
    RValue* method = o->GetDisposeMethod();
    if (!method) return false;
    // Flagged before the call: a method that throws is not called again for this death.
    o->m_flags |= KXFLAG_DISPOSED;
    RValue callee = *method;
    RValue result;
    JS_CallRValue(o, &result, &callee, 0, nullptr);
    return true;
}

// Weak references to dead objects are cleared before the dead are handed to
// the thread, and dead weak references leave their targets' lists, so the
// thread frees them without reading live objects.
template <typename Dying> void ClearDeadWeakRefs(Dying dying)
{
    if (g_WeakRefs->GetCount() == 0) return;
    std::vector<KXObjectBase*> dead;
    for (auto& entry : *g_WeakRefs)
    {
        KXObjectBase* target = static_cast<CWeakRef*>(entry.k)->m_pWeakRef;
        if (target && dying(target)) target->ClearWeakRefs();
    }
    for (auto& entry : *g_WeakRefs)
        if (dying(entry.k)) dead.push_back(entry.k);
    for (KXObjectBase* w : dead)
    {
        w->ClearWeakRefs();
        g_WeakRefs->Remove(w);
    }
}

inline bool HoldsAt(const KXObjectBase* o)
{
    const int32_t s = o->m_slot;
    return s >= 0 && s < g_GCObjectTable.capacity && g_GCObjectTable.objects[s] == o;
}

// Dead objects on their way to the thread, added to its batch a block at a
// time: a call per object cost as much as the rest of a young sweep's work.
class ThreadHandOver
{
  public:
    void Add(KXObjectBase* o, int32_t s)
    {
        if (m_count == kBlock) Flush();
        m_entries[m_count++] = {o, s};
    }
    // Before the batch is sealed (GC_PublishFreeList).
    void Flush()
    {
        if (m_count) GC_AppendToFreeList(m_entries, m_count);
        m_count = 0;
    }

  private:
    static constexpr size_t kBlock = 256;
    GCFreeEntry m_entries[kBlock];
    size_t m_count = 0;
};

// With the thread, a dead object is read only when it may be in a remembered
// set; the slot check and the weak-reference release move to the thread.
inline void SweepToThread(int32_t s, int32_t g, ThreadHandOver& out)
{
    GCObjectTable& t = g_GCObjectTable;
    KXObjectBase* o = t.objects[s];
    if (g_SlotRemembered[static_cast<size_t>(s)])
    {
        g_SlotRemembered[static_cast<size_t>(s)] = 0;
        if (o->m_flags & KXFLAG_REMEMBERED)
            for (int32_t h = 0; h < std::max(g, 1); ++h)
                g_GCGenerations[h].Remove(o);
    }
    t.objects[s] = nullptr;
    t.freeStack[t.freeCount++] = s;
    if (s < t.searchStart) t.searchStart = s;
    --t.count;
    out.Add(o, s);
}

// Without the thread the object is destroyed here.
void SweepObject(KXObjectBase* o, int32_t s, int32_t g)
{
    if (o->m_slot != s)
        g_pDebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", s, o->m_slot);
    if (o->m_flags & KXFLAG_REMEMBERED)
        for (int32_t h = 0; h < std::max(g, 1); ++h)
            g_GCGenerations[h].Remove(o);
    g_SlotRemembered[static_cast<size_t>(s)] = 0;
    DestroyObject(o, IsPooledKind(o->m_kind), false); // pooled objects keep their small maps
}

void RecordStatistics(int32_t g, int32_t f, int32_t marks, int32_t maxAge)
{
    GCGeneration& rec = g_GCGenerations[g];
    int32_t m = marks, c = rec.m_collected;
    if (rec.m_lastFrame == -1)
    {
        rec.m_baseCollected = c;
        rec.m_baseMarked = m;
        rec.m_refGeneration = g;
    }
    else if (rec.m_lastFrame + 1 < f)
    {
        rec.m_refGeneration = g;
        for (int32_t h = g + 1; h < GC_GENERATIONS; ++h)
        {
            if (g_GCGenerations[h].m_lastFrame > rec.m_lastFrame)
            {
                rec.m_baseMarked = m;
                rec.m_collectRatio = m > 0 ? static_cast<float>(c) / static_cast<float>(m) : 4096.0f;
                rec.m_prevMaxAge = rec.m_maxAge;
                rec.m_refGeneration = h;
            }
        }
    }
    rec.m_maxAge = maxAge;
    rec.m_lastFrame = f;
    rec.m_marked = m;
    g_GC.lastGenerationCollected = g;
    g_GC.statsValid = true;
}

// The objects of generations 1 and up (and old garbage): the table less the
// young objects and the dead that the last young collection left.
int64_t OldObjectCount()
{
    return g_GCObjectTable.count - static_cast<int64_t>(g_YoungSlots.size()) -
           static_cast<int64_t>(g_YoungPending.size() - g_YoungPendingNext);
}

int64_t OldTrigger()
{
    return std::max(kMinOldTrigger, g_OldBaseline / kOldTriggerDivisor);
}

// ---------------------------------------------------------------------------
// The young collection.

// The marking state of a running old collection, set aside while a young
// collection marks with its own stamp.
struct YoungMarkingScope
{
    uint32_t cycle = g_GC.cycle;
    int32_t marks = g_GC.marks;
    int32_t maxGeneration = g_GC.maxGenerationToMark;
    YoungMarkingScope()
    {
        g_GC.cycle = ++g_LastStamp;
        g_GC.marks = 0;
        g_GC.maxGenerationToMark = 0;
        g_YoungMarking = true;
    }
    ~YoungMarkingScope()
    {
        g_YoungMarking = false;
        g_GC.cycle = cycle;
        g_GC.marks = marks;
        g_GC.maxGenerationToMark = maxGeneration;
    }
};

// Marks generation 0 from its remembered set and the engine's roots; returns
// the number of objects marked. The survivors are left on the young stack.
int32_t MarkYoung()
{
    YoungMarkingScope scope;
    g_YoungStack.clear();
    // Remembered young objects are referred to by older ones: roots, queued
    // unread so that marking fetches them ahead.
    for (auto& entry : *g_GCGenerations[0].m_pRemembered)
        g_YoungStack.push_back({entry.k, 0, kRememberedRoot, 0});
    CollectRoots(0);
    const GCGeneration& rec = g_GCGenerations[0];
    for (int32_t i = 0; i < rec.m_rootCount; ++i)
        GC_MarkPush(rec.m_roots[i], false);
    size_t resume = 0;
    int64_t work = 0;
    DrainMarkStack(g_YoungStack, resume, g_YoungBits, SliceBudget{true, 0, 0, 0}, work);
    return g_GC.marks;
}

inline bool YoungDead(int32_t s)
{
    return g_SlotGeneration[static_cast<size_t>(s)] == 0 && !TestBit(g_YoungBits, s);
}

// Calls the "dispose" members of the dead young plain objects of the given
// slots, while all of the dead are still whole (the main-thread sweep frees
// them without calling them).
void YoungPlainDisposePass(const std::vector<int32_t>& slots)
{
    g_YoungSweeping = true; // what the calls make lives
    struct Done
    {
        ~Done() { g_YoungSweeping = false; }
    } done;
    const int32_t id = DisposeNameId();
    for (int32_t s : slots)
    {
        KXObjectBase* o = g_GCObjectTable.objects[s];
        if (o && YoungDead(s) && o->m_generation == 0) CallPlainDispose(o, id);
    }
}

// Frees the dead young object of slot s, if there is one; true when it did.
inline bool SweepYoungSlot(int32_t s, bool thread, ThreadHandOver& out)
{
    KXObjectBase* o = g_GCObjectTable.objects[s];
    if (!o || !YoungDead(s)) return false;
    // An object whose generation engine code raised is also remembered,
    // which is what makes this read it.
    if (thread && !g_SlotRemembered[static_cast<size_t>(s)])
    {
        SweepToThread(s, 0, out);
        return true;
    }
    if (o->m_generation != 0)
    {
        g_SlotGeneration[static_cast<size_t>(s)] = static_cast<uint8_t>(std::min(o->m_generation, 255));
        return false;
    }
    if (thread)
        SweepToThread(s, 0, out);
    else
        SweepObject(o, s, 0);
    return true;
}

// Frees the dead young objects of the given slots, until the clock passes
// until (0: no limit); returns how many, and in swept how many slots it went
// through.
int32_t SweepYoung(const std::vector<int32_t>& slots, int64_t until, size_t* swept)
{
    const bool thread = UseThread();
    int32_t collected = 0;
    g_YoungSweeping = true; // dispose calls of the destroyed may register objects
    ThreadHandOver out;
    size_t i = 0;
    for (const size_t n = slots.size(); i < n; ++i)
    {
        if (until && i % kYoungSweepBlock == 0 && i > 0 && Timing_GetTime() > until) break;
        if (SweepYoungSlot(slots[i], thread, out)) ++collected;
    }
    out.Flush();
    g_YoungSweeping = false;
    *swept = i;
    return collected;
}

// Frees dead objects that the last young collection left, until wanted of
// them are freed (0: all of them); they count to that collection. A sweep
// leaves dead objects only when it hands its dead to the thread, so they go
// to the thread too (or are destroyed here, should it have stopped since).
void SweepPendingYoung(size_t wanted)
{
    size_t freed = 0;
    ThreadHandOver out;
    while (g_YoungPendingNext < g_YoungPending.size())
        if (SweepYoungSlot(g_YoungPending[g_YoungPendingNext++], GC_ThreadRunning(), out) && ++freed == wanted) break;
    out.Flush();
    g_GCGenerations[0].m_collected += static_cast<int32_t>(freed);
    g_YoungPendingFreed += freed;
    if (g_YoungPendingNext >= g_YoungPending.size())
    {
        g_YoungPending.clear();
        g_YoungPendingNext = 0;
    }
}

// Promotes the survivors (the young stack) to generation 1; returns how many.
// After one young collection, not by the policy's ratios: a survivor left in
// generation 0 would be marked again in every frame.
int64_t PromoteYoung()
{
    int64_t promoted = 0;
    GCGeneration& next = g_GCGenerations[1];
    const size_t n = g_YoungStack.size();
    for (size_t i = 0; i < n; ++i)
    {
        // The survivors' headers, then their table entries, are fetched ahead
        // (the frame's allocations have pushed them out of the cache).
        if (i + 16 < n) __builtin_prefetch(&g_YoungStack[i + 16].object->m_flags);
        if (i + 8 < n)
        {
            const int32_t ahead = g_YoungStack[i + 8].object->m_slot;
            if (ahead >= 0 && ahead < g_GCObjectTable.capacity)
            {
                __builtin_prefetch(&g_GCObjectTable.objects[ahead]);
                __builtin_prefetch(&g_SlotGeneration[static_cast<size_t>(ahead)]);
            }
        }
        const MarkEntry& e = g_YoungStack[i];
        KXObjectBase* o = e.object;
        if (e.arrayRest || o->m_generation != 0 || !HoldsAt(o)) continue;
        o->m_generation = 1;
        const size_t s = static_cast<size_t>(o->m_slot);
        g_SlotGeneration[s] = 1;
        // A young object is remembered in generation 0's set alone, which
        // it leaves now (DropPromotedFromRememberedSet).
        if (o->m_flags & KXFLAG_REMEMBERED)
        {
            o->m_flags &= ~KXFLAG_REMEMBERED;
            g_SlotRemembered[s] = 0;
        }
        next.TrackSlot(o->m_slot);
        // Promoted while an old collection runs: live for it.
        if (g_GC.cycleInProgress) SetBit(g_LiveBits, o->m_slot);
        ++promoted;
    }
    return promoted;
}

// A promoted object leaves generation 0's remembered set: every container
// older than generation 1 that refers to it was remembered in generation 1
// (and up to its own) by the write barrier, which covers the reference from
// now on. (PromoteYoung has cleared the promoted objects' remembered flags.)
// Only objects registered since the sweep started are still young; without
// any, the set is emptied without reading its objects.
void DropPromotedFromRememberedSet(int32_t held)
{
    auto* set = g_GCGenerations[0].m_pRemembered;
    std::vector<KXObjectBase*> young;
    if (!g_YoungSlots.empty())
        for (auto& entry : *set)
            if (entry.k->m_generation == 0) young.push_back(entry.k);
    set->Clear();
    // Cleared every frame: kept near the size that the frames need.
    if (set->GetSize() > 64 && set->GetSize() > 16 * std::max(held, 1)) set->Shrink(16);
    for (KXObjectBase* o : young)
        set->Insert(o, o);
}

// One young collection, to the end; false when a dispose method ran (the
// collection is abandoned and its dead are looked at again next time).
// Its marking is never spread over frames: survivors would pile up in
// generation 0 and its remembered set, which is the root set of every young
// collection. Only dead objects may wait for later (SweepPendingYoung).
bool YoungCollection(int32_t frame, bool complete)
{
    const int64_t t0 = Timing_GetTime();
    GCGeneration& rec = g_GCGenerations[0];
    rec.m_traversalTime = 0;
    g_YoungBits.assign(BitWords(), 0);
    const int32_t held = rec.m_pRemembered->GetCount();
    const int32_t marks = MarkYoung();
    const int64_t marked = Timing_GetTime();
    g_GCStepParts.youngMark = marked - t0;

    if (g_GC.disposeVarId < 0) g_GC.disposeVarId = Variable_FindSlot("@@Dispose@@");
    if (DisposeMethodsRun())
    {
        bool any = false;
        // By index: a method may register objects, which extends the list.
        for (size_t i = 0, n = g_YoungSlots.size(); i < n; ++i)
        {
            const int32_t s = g_YoungSlots[i];
            KXObjectBase* o = g_GCObjectTable.objects[s];
            if (o && YoungDead(s) && o->m_generation == 0 && CallDisposeMethod(o)) any = true;
        }
        if (any)
        {
            rec.m_traversalTime = Timing_GetTime() - t0;
            return false;
        }
    }
    ClearDeadWeakRefs([](KXObjectBase* o) { return o->m_generation == 0 && HoldsAt(o) && !TestBit(g_YoungBits, o->m_slot); });

    std::vector<int32_t> slots;
    slots.swap(g_YoungSlots); // objects registered from here on start the next list
    if (!UseThread()) YoungPlainDisposePass(slots);
    // A young collection of a step stops sweeping once it has run for its
    // time: the objects it made and the survivors it promotes fill the frame
    // already, and the old collection needs its slice. Registration frees the
    // rest (the program makes objects at the rate it made these), and the
    // next step whatever is left.
    const int64_t until = complete || !UseThread() ? 0 : t0 + kYoungSweepUntil;
    size_t swept = 0;
    const int64_t sweep0 = Timing_GetTime();
    rec.m_collected = SweepYoung(slots, until, &swept);
    const int64_t swept1 = Timing_GetTime();
    g_GCStepParts.youngSweep = swept1 - sweep0;
    if (swept < slots.size())
    {
        g_YoungPending.swap(slots);
        g_YoungPendingNext = swept;
    }
    const int64_t promoted = PromoteYoung();
    g_YoungStack.clear();
    DropPromotedFromRememberedSet(held);

    // Generation 0 holds only what was registered during the sweep.
    rec.m_lowestSlot = 0x7FFFFFFF;
    rec.m_highestSlot = -1;
    for (int32_t s : g_YoungSlots)
        rec.TrackSlot(s);
    slots.clear();
    if (g_YoungSlots.empty()) g_YoungSlots.swap(slots); // keeps the capacity
    if (UseThread()) GC_PublishFreeList();

    g_PromotedSinceOldStart += promoted;
    if (g_GC.cycleInProgress) g_OldDebt += static_cast<double>(promoted) * g_OldWorkPerPromotion;
    const int64_t t1 = Timing_GetTime();
    rec.m_traversalTime = t1 - t0;
    g_GCStepParts.youngRest = t1 - t0 - g_GCStepParts.youngMark - g_GCStepParts.youngSweep;
    RecordStatistics(0, frame, marks, 0);
    return true;
}

// ---------------------------------------------------------------------------
// The old collection.

// Abandons the running cycle when a dispose method throws out of the step.
struct CycleAbandonOnThrow
{
    bool armed = true;
    ~CycleAbandonOnThrow()
    {
        if (armed)
        {
            g_GC.cycleInProgress = false;
            g_GC.phase = GC_PHASE_MARK;
            g_GC.rangeStart = g_GC.rangeEnd = 0;
            g_GC.maxGenerationToMark = 5;
        }
    }
};

void DropOldCycle()
{
    FoldSharedMarks(false);
    for (size_t i = g_MarkResume; i < g_MarkStack.size(); ++i)
        if (g_MarkStack[i].forced != kRememberedRoot) g_MarkStack[i].object->m_flags &= ~KXFLAG_QUEUED;
    g_MarkStack.clear();
    g_MarkResume = 0;
    g_GC.cycleInProgress = false;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    g_GC.maxGenerationToMark = 5;
}

// Starts a collection of generations 1 to g; generation 0 is empty (a young
// collection has just run).
void StartCycle(int32_t g)
{
    DropOldCycle();
    g_GC.cycle = ++g_LastStamp;
    g_GC.collectedGeneration = g;
    g_GCGenerations[g].m_traversalTime = 0;
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int32_t h = 0; h <= g; ++h)
    {
        lo = std::min(lo, g_GCGenerations[h].m_lowestSlot);
        hi = std::max(hi, g_GCGenerations[h].m_highestSlot);
    }
    hi = std::min(hi, g_GCObjectTable.capacity - 1);
    if (hi < lo)
        g_GC.rangeStart = g_GC.rangeEnd = 0;
    else
    {
        g_GC.rangeStart = lo;
        g_GC.rangeEnd = hi + 1;
    }
    g_LiveBits.assign(BitWords(), 0);
    g_GC.cycleInProgress = true;
    g_GC.marks = 0;
    g_GC.maxGenerationToMark = g;
    g_CycleMaxAge = 0;
    // The remembered objects are queued without being read (a large set
    // would cost a frame in cache misses); marking reads them in its slices,
    // takes their age there and passes over the ones already marked.
    g_MarkStack.reserve(static_cast<size_t>(g_GCGenerations[g].m_pRemembered->GetCount()));
    for (auto& entry : *g_GCGenerations[g].m_pRemembered)
        g_MarkStack.push_back({entry.k, 0, kRememberedRoot, 0});

    // Pacing: the whole cycle's work (marking the old objects, sweeping the
    // range) is spread over the promotions that would start the next one, in
    // place of the smoothed growth of the object count (a young collection
    // per frame keeps the count nearly flat, whatever the old backlog).
    const int64_t old = OldObjectCount();
    const double work = static_cast<double>(old) + (g_GC.rangeEnd - g_GC.rangeStart) / 32.0;
    g_OldWorkPerPromotion = work / static_cast<double>(OldTrigger());
    g_OldDebt = 0;
    g_PromotedSinceOldStart = 0;
}

void PushOldRoots(int32_t g)
{
    CollectRoots(g);
    const GCGeneration& rec = g_GCGenerations[g];
    for (int32_t i = 0; i < rec.m_rootCount; ++i)
    {
        KXObjectBase* o = rec.m_roots[i];
        if (!(o->m_flags & KXFLAG_QUEUED) && !IsMarked(o)) Push(g_MarkStack, o, true);
    }
}

// Bit i set when the generation byte of slot i of the 32 given is at most g:
// eight bytes at a time, (byte + 127 - g) has its top bit set exactly when
// the byte is above g (generations are small), and the multiplication
// gathers those top bits into one byte.
inline uint32_t AtMost(const uint8_t* generations, int32_t g)
{
    const uint64_t add = 0x0101010101010101ull * static_cast<uint64_t>(0x7F - g);
    uint32_t older = 0;
    for (int k = 0; k < 4; ++k)
    {
        uint64_t x;
        std::memcpy(&x, generations + 8 * k, 8);
        const uint64_t top = ((x + add) & 0x8080808080808080ull) >> 7;
        older |= static_cast<uint32_t>((top * 0x0102040810204080ull) >> 56) << (8 * k);
    }
    return ~older;
}

// Bit i set for the slots of the 32 from (a multiple of 32) that may hold a
// dead object of the old collection: not live, generation 1 to g.
inline uint32_t OldDeadCandidates(int32_t from, int32_t g)
{
    const uint8_t* generations = &g_SlotGeneration[static_cast<size_t>(from)];
    return ~g_LiveBits[static_cast<size_t>(from) >> 5] & AtMost(generations, g) & ~AtMost(generations, 0);
}

inline bool OldDead(const KXObjectBase* o, int32_t g)
{
    return o->m_generation >= 1 && o->m_generation <= g && InRange(o->m_slot) && HoldsAt(o) &&
           !TestBit(g_LiveBits, o->m_slot);
}

// Visits every object the old collection found dead, in slot order.
template <typename Visit> void ForEachOldDead(int32_t g, Visit visit)
{
    const int32_t end = std::min(g_GC.rangeEnd, g_GCObjectTable.capacity);
    for (int32_t w = g_GC.rangeStart & ~31; w < end; w += 32)
    {
        uint32_t candidates = OldDeadCandidates(w, g);
        while (candidates)
        {
            const int32_t s = w + std::countr_zero(candidates);
            candidates &= candidates - 1;
            KXObjectBase* o = s >= g_GC.rangeStart && s < end ? g_GCObjectTable.objects[s] : nullptr;
            if (o && OldDead(o, g)) visit(o);
        }
    }
}

// Runs the dispose methods of the old collection's dead; true when any ran.
bool OldDisposePass(int32_t g)
{
    if (!DisposeMethodsRun()) return false;
    bool any = false;
    ForEachOldDead(g,
                   [&](KXObjectBase* o)
                   {
                       if (CallDisposeMethod(o)) any = true;
                   });
    return any;
}

// Calls the "dispose" members of the old collection's dead plain objects,
// while all of the dead are still whole (the main-thread sweep frees them
// without calling them).
void OldPlainDisposePass(int32_t g)
{
    const int32_t id = DisposeNameId();
    ForEachOldDead(g, [id](KXObjectBase* o) { CallPlainDispose(o, id); });
}

// The steps from the end of marking to the start of the sweep; false when a
// dispose method ran and the cycle was abandoned.
bool FinishMarking(int32_t g)
{
    g_GC.multithreaded = g_GC.requestedMultithreaded;
    g_GC.maxGenerationToMark = 5;
    if (g_GC.disposeVarId < 0) g_GC.disposeVarId = Variable_FindSlot("@@Dispose@@");

    CycleAbandonOnThrow guard;
    if (OldDisposePass(g)) return false; // the guard abandons the cycle; a later cycle looks again
    guard.armed = false;

    ClearDeadWeakRefs([g](KXObjectBase* o) { return OldDead(o, g); });
    g_GCGenerations[g].m_collected = 0;
    g_SweepCursor = g_GC.rangeStart;
    g_SweepUsesThread = UseThread();
    if (!g_SweepUsesThread) OldPlainDisposePass(g);
    g_GC.phase = GC_PHASE_SWEEP;
    return true;
}

// Sweeps from the cursor, 256 slots at a time; true when the range is done.
// Objects registered meanwhile may take freed slots anywhere: they carry a
// live bit, so the sweep passes over them.
bool SweepSlice(int32_t g, const SliceBudget& budget, int64_t& work)
{
    GCGeneration& rec = g_GCGenerations[g];
    const int32_t end = std::min(g_GC.rangeEnd, g_GCObjectTable.capacity);
    int32_t dead[256];
    ThreadHandOver out;
    while (g_SweepCursor < end)
    {
        const int32_t blockEnd = std::min(end, (g_SweepCursor & ~255) + 256);
        int32_t count = 0;
        for (int32_t s = g_SweepCursor; s < blockEnd;)
        {
            const int32_t wordEnd = std::min(blockEnd, (s & ~31) + 32);
            uint32_t clear = OldDeadCandidates(s & ~31, g) & (~0u << (s & 31));
            if (wordEnd & 31) clear &= (1u << (wordEnd & 31)) - 1;
            while (clear)
            {
                const int32_t slot = (s & ~31) + std::countr_zero(clear);
                clear &= clear - 1;
                if (g_GCObjectTable.objects[slot]) dead[count++] = slot;
            }
            s = wordEnd;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t slot = dead[i];
            // The generation byte may be below a generation that engine code
            // raised (such objects are remembered); only then is the object read.
            if (g_SweepUsesThread && g_SlotRemembered[static_cast<size_t>(slot)] == 0)
            {
                SweepToThread(slot, g, out);
                ++rec.m_collected;
                continue;
            }
            KXObjectBase* o = g_GCObjectTable.objects[slot]; // read again: a dispose call may change the table
            if (!o) continue;
            if (o->m_generation > g || o->m_generation < 1)
            {
                g_SlotGeneration[static_cast<size_t>(slot)] = static_cast<uint8_t>(std::min(o->m_generation, 255));
                continue;
            }
            if (g_SweepUsesThread)
                SweepToThread(slot, g, out);
            else
                SweepObject(o, slot, g);
            ++rec.m_collected;
        }
        out.Flush();
        work += count + 8;
        g_SweepCursor = blockEnd;
        if (budget.OutOfTime(work)) return g_SweepCursor >= end;
    }
    return true;
}

// Moves each generation's remembered set up one, as the promotion of a
// complete collection moves the objects: sets below g - 2 are only renamed,
// and the one real merge inserts the smaller set into the larger.
void MoveRememberedSetsUp(int32_t g)
{
    for (int32_t h = g - 2; h >= 0; --h)
    {
        auto*& from = g_GCGenerations[h].m_pRemembered;
        auto*& to = g_GCGenerations[h + 1].m_pRemembered;
        if (to->GetCount() < from->GetCount()) std::swap(from, to);
        for (auto& entry : *from)
            to->Insert(entry.k, entry.k); // every entry carries the remembered flag already
        from->Clear();
    }
}

// Promotion and compaction of a complete collection: every object of
// generations 0 to g moves to the lowest empty entry below it, and the
// generations below g - 1 move up one.
void Compact(int32_t g)
{
    GCObjectTable& t = g_GCObjectTable;
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int32_t h = 0; h <= g; ++h)
    {
        lo = std::min(lo, g_GCGenerations[h].m_lowestSlot);
        hi = std::max(hi, g_GCGenerations[h].m_highestSlot);
        g_GCGenerations[h].m_lowestSlot = 0x7FFFFFFF;
        g_GCGenerations[h].m_highestSlot = -1;
    }
    hi = std::min(hi, t.capacity - 1);
    int32_t scan = lo;
    for (int32_t s = lo; s <= hi; ++s)
    {
        if (s + 16 <= hi && t.objects[s + 16]) __builtin_prefetch(t.objects[s + 16]);
        KXObjectBase* o = t.objects[s];
        if (!o) continue;
        if (o->m_generation < g - 1) ++o->m_generation;
        while (scan < s && t.objects[scan])
            ++scan;
        if (scan < s)
        {
            t.objects[scan] = o;
            t.objects[s] = nullptr;
            o->m_slot = scan;
            g_SlotRemembered[static_cast<size_t>(scan)] = g_SlotRemembered[static_cast<size_t>(s)];
            g_SlotRemembered[static_cast<size_t>(s)] = 0;
        }
        g_SlotGeneration[static_cast<size_t>(o->m_slot)] = static_cast<uint8_t>(std::min(o->m_generation, 255));
        g_GCGenerations[std::min(o->m_generation, GC_GENERATIONS - 1)].TrackSlot(o->m_slot);
    }
    t.freeCount = 0;
    while (scan <= hi && scan < t.capacity && t.objects[scan])
        ++scan;
    t.searchStart = scan < t.capacity ? scan : 0;
    // Objects left in generation 0 (made by dispose calls during the sweep)
    // were promoted with the rest; the young list would only name moved slots.
    g_YoungSlots.clear();
}

// Only complete collections promote and compact: both touch every object of
// the range, which an old collection spread over frames cannot afford, and
// its ages no longer matter (it collects all of generations 1 to 3).
void FinishOldCycle(int32_t g, int32_t frame, bool complete)
{
    if (g_SweepUsesThread) GC_PublishFreeList();
    if (complete && g > 1)
    {
        MoveRememberedSetsUp(g);
        Compact(g);
    }
    const int32_t marks = g_GC.marks;
    RecordStatistics(g, frame, marks, g_CycleMaxAge);
    g_GC.cycleInProgress = false;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
    g_OldBaseline = OldObjectCount();
    g_OldDebt = 0;
}

// Continues the running old collection within the budget.
void OldStep(int32_t frame, const SliceBudget& budget)
{
    const int32_t g = g_GC.collectedGeneration;
    // The time of every step counts towards the cycle's traversal time.
    struct Traversal
    {
        int32_t g;
        int64_t t0;
        ~Traversal() { g_GCGenerations[g].m_traversalTime += Timing_GetTime() - t0; }
    } traversal{g, Timing_GetTime()};

    int64_t work = 0;
    struct PayDebt
    {
        int64_t& work;
        ~PayDebt() { g_OldDebt = std::max(0.0, g_OldDebt - static_cast<double>(work)); }
    } pay{work};

    if (g_GC.phase == GC_PHASE_MARK)
    {
        PushOldRoots(g);
        if (!DrainMarkStack(g_MarkStack, g_MarkResume, g_LiveBits, budget, work))
        {
            // The entries before the resume position are done: dropped once
            // they are the larger part, so the stack never holds a whole
            // collection (growing it would fault in fresh pages mid-frame).
            if (g_MarkResume >= 4096 && g_MarkResume * 2 >= g_MarkStack.size())
            {
                g_MarkStack.erase(g_MarkStack.begin(), g_MarkStack.begin() + static_cast<std::ptrdiff_t>(g_MarkResume));
                g_MarkResume = 0;
            }
            return;
        }
        g_MarkStack.clear();
        g_MarkResume = 0;
        FoldSharedMarks(true);
        if (!FinishMarking(g)) return;
    }
    if (!SweepSlice(g, budget, work)) return;
    FinishOldCycle(g, frame, budget.complete);
}
} // namespace

void GC_MarkAndSweep(int32_t generation, int32_t frame, bool complete)
{
    if (!g_GC.enabled)
    {
        g_GC.statsValid = true;
        return;
    }
    GC_Init();
    CollectDepth depth;
    if (g_GCThreadWakeDue) GC_WakeThread(); // no object made since the last step
    if (g_StepsAlone > 0) --g_StepsAlone;
    const int64_t t0 = Timing_GetTime();
    const int64_t ownTime0 = Timing_GetThreadTime();
    g_GCStepParts = {};
    // The last young collection's dead go first: its young bits make way for this one's.
    SweepPendingYoung(0);
    if (g_YoungPendingFreed > 0) GC_PublishFreeList(); // sealed even when this step's sweep does not use the thread
    g_YoungPendingFreed = 0;
    g_GCStepParts.pending = Timing_GetTime() - t0;
    GC_ServiceThread();
    if (g_LiveBits.size() < BitWords()) g_LiveBits.resize(BitWords(), 0);
    // A complete collection finishes a sweep already under way (it has freed
    // objects); a marking is dropped and started afresh.
    if (complete && g_GC.cycleInProgress)
    {
        if (g_GC.phase == GC_PHASE_MARK)
            DropOldCycle();
        else
            OldStep(frame, SliceBudget{true, 0, 0, 0});
    }
    const bool youngDone = YoungCollection(frame, complete);
    if (!g_GC.cycleInProgress)
    {
        if (generation < 1 || generation > 4 || !youngDone) return;
        StartCycle(generation);
    }
    // A slow young collection must not starve the old one: while it owes
    // work it gets a floor of its own after the young one, or its garbage
    // would grow without bound on a slow machine (not when the host took
    // the processor, see kStepLossLimit).
    const bool behind = g_OldBaseline > 0 && static_cast<double>(g_GCObjectTable.count) >
                                                 kHeapBehind * static_cast<double>(g_OldBaseline);
    const int64_t old0 = Timing_GetTime();
    const int64_t ownOld0 = Timing_GetThreadTime();
    SliceBudget budget{complete, t0 + g_GC.targetFrameTime,
                       t0 + std::max(g_GC.targetFrameTime, kSliceCeiling), g_OldDebt};
    if (behind && !complete)
    {
        budget = SliceBudget{false, ownTime0 + g_GC.targetFrameTime,
                             ownTime0 + std::max(g_GC.targetFrameTime, kSliceCeilingBehind), g_OldDebt,
                             t0 + std::max(g_GC.targetFrameTime, kSliceWallCeilingBehind)};
        if (g_OldDebt > 0) budget.hard = std::max(budget.hard, ownOld0 + kOldSliceFloor);
    }
    else if (g_OldDebt > 0 && (old0 - t0) - (ownOld0 - ownTime0) <= kStepLossLimit)
        budget.hard = std::max(budget.hard, old0 + kOldSliceFloor);
    OldStep(frame, budget);
    g_GCStepParts.old = Timing_GetTime() - old0;
}

void GC_Collect(int32_t r)
{
    g_GC.statsValid = false;
    if (!g_GC.enabled || (!g_GC.scriptEnable && !g_GC.collectRequest)) return;
    GC_Init();
    CollectDepth depth;
    const bool complete = g_GC.collectRequest || r >= 0;
    g_GC.collectRequest = false;
    if (r >= 0) g_GC.nextGeneration = std::min(r, 4);
    if (!g_GC.cycleInProgress || complete)
    {
        for (int32_t h = 1; h < g_GC.nextGeneration; ++h)
        {
            auto* set = g_GCGenerations[h].m_pRemembered;
            if (set->GetSize() > 16 && set->GetSize() > 16 * set->GetCount()) set->Shrink(16);
        }
    }
    GC_MarkAndSweep(g_GC.nextGeneration, g_GC.frame, complete);
    // Every step collects generation 0; an old collection follows once the
    // young ones have promoted enough since the last one started. (The
    // marked/collected ratios chose generations for cycles that each finish
    // within a frame; promotion is what makes old garbage.)
    if (!g_GC.cycleInProgress)
        g_GC.nextGeneration = g_PromotedSinceOldStart >= OldTrigger() ? kOldGeneration : 0;
    ++g_GC.frame;
}

void GC_CollectAll()
{
    if (!g_GC.enabled || Run_IsHeadless()) return;
    CollectDepth depth;
    bool scriptEnable = g_GC.scriptEnable;
    g_GC.scriptEnable = true;
    GC_Collect(4);
    if (UseThread()) GC_DrainThread();
    g_GC.scriptEnable = scriptEnable;
}

void GC_ForgetAtReset(KXObjectBase** place)
{
    if (place && std::find(g_ResetPlaces.begin(), g_ResetPlaces.end(), place) == g_ResetPlaces.end())
        g_ResetPlaces.push_back(place);
}

void GC_Reset()
{
    if (!g_GC.enabled) return;
    GC_DrainThread();
    // The prototypes made on first use are remembered as roots like the
    // global object: left there, they would outlive the shutdown collection
    // while what else they reach is freed.
    KXObjectBase* const roots[] = {g_pGlobal, g_pObjectPrototype, g_pMethodPrototype};
    for (KXObjectBase* o : roots)
        if (o) GC_RemoveObject(o);
    g_pGlobal = nullptr;
    ObjectModel_GlobalSlotsMoved(); // the slots found in it go with it
    g_pRootContainer = nullptr;
    g_pObjectPrototype = nullptr;
    g_pMethodPrototype = nullptr;
    // A place may name an object that died during the game: only its
    // pointer is used.
    for (KXObjectBase** place : g_ResetPlaces)
    {
        if (*place)
            for (GCGeneration& g : g_GCGenerations)
                g.Remove(*place);
        *place = nullptr;
    }
}

void GC_ResetGenerations()
{
    if (GC_ThreadRunning()) GC_WaitForThread();
    g_GC.nextGeneration = 0;
    g_GC.frame = 0;
    for (auto& g : g_GCGenerations)
        g.Reset();
    g_PromotedSinceOldStart = 0;
    g_OldBaseline = 0;
}
