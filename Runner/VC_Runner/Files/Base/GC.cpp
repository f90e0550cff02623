#include "Files/Base/GC.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RuntimeInterim.h"
#include "Files/Variable/Variable.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

GCObjectTable g_GCObjectTable;
GCGeneration g_GCGenerations[GC_GENERATIONS];
GCState g_GC;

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
constexpr int32_t kArrayChunk = 4096;
// The longest a per-frame slice runs (microseconds) when the target frame
// time is shorter: the minimum work that keeps pace with allocation stops here.
constexpr int64_t kSliceCeiling = 2000;

std::vector<uint32_t> g_LiveBits;
// The generation of each table slot's object, kept beside the table so that
// sweeps and compaction skip older objects without reading them. Never above
// the object's own generation (engine code may raise that directly), so it
// only serves to rule objects out.
std::vector<uint8_t> g_SlotGeneration;
// 1 for a slot whose object may carry the remembered flag (set with the flag),
// so that the sweep reads only those dead objects.
std::vector<uint8_t> g_SlotRemembered;
// Every weak reference object: when marking ends, the references to dead
// objects are cleared at once, before the incremental sweep reaches them.
PointerMap<KXObjectBase>* g_WeakRefs = nullptr;
int32_t g_SweepCursor = 0;
bool g_SweepUsesThread = false;
int32_t g_CompactCursor = 0; // next slot to examine
int32_t g_CompactScan = 0;   // lowest slot that may be empty
int32_t g_CompactEnd = 0;    // one past the last slot
bool g_DeferFreedSlots = false;
std::vector<int32_t> g_SweptSlots;
std::vector<MarkEntry> g_MarkStack;
size_t g_MarkResume = 0;
std::vector<KXObjectBase*> g_OwnerStack;
int32_t g_CycleMaxAge = 0;
bool g_Stress = false;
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

// During an incremental compaction the objects it has not reached yet are
// about to move up a generation; the write barrier already treats them so,
// or a reference stored into one of them now would be missed once it is older.
inline int32_t BarrierGeneration(const KXObjectBase* o)
{
    if (g_GC.cycleInProgress && g_GC.phase == GC_PHASE_COMPACT && o->m_slot >= g_CompactCursor &&
        o->m_slot < g_CompactEnd && o->m_generation < g_GC.collectedGeneration - 1)
        return o->m_generation + 1;
    return o->m_generation;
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
    if (g_DeferFreedSlots)
        g_SweptSlots.push_back(slot);
    else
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
} // namespace

// ---------------------------------------------------------------------------
// Set-up.

void GC_Init()
{
    if (g_Initialised) return;
    g_Initialised = true;
    GCObjectTable& t = g_GCObjectTable;
    t.capacity = 128;
    t.objects = new KXObjectBase*[128]();
    t.freeStack = new int32_t[128];
    for (int32_t i = 0; i < 128; ++i)
        t.freeStack[i] = 127 - i; // 0 is popped first
    t.freeCount = 128;
    g_SlotGeneration.assign(128, 0); // a whole number of 32-slot words
    g_SlotRemembered.assign(128, 0);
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

int32_t GC_AllocGeneration()
{
    return g_GC.allocGeneration;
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

void GCGeneration::TrackSlot(int32_t slot)
{
    if (slot < m_lowestSlot) m_lowestSlot = slot;
    if (slot > m_highestSlot) m_highestSlot = slot;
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

// ---------------------------------------------------------------------------
// The object table.

int32_t GC_RegisterObject(GCObjectTable* table, KXObjectBase* object)
{
    GC_Init();
    if (g_Stress && g_CollectDepth == 0)
        GC_CollectAll(); // the new object is not in the table yet, so it is safe
    GCObjectTable& t = *table;
    int32_t r = g_GC.rangeEnd - g_GC.rangeStart;
    if (r < 0) r = 0;
    if (t.count >= t.capacity - r)
    {
        int64_t wanted = (static_cast<int64_t>(t.capacity) + r) * 3 / 2;
        int32_t capacity = static_cast<int32_t>(std::min<int64_t>(wanted, 0x7FFFFFF0));
        auto** objects = new KXObjectBase*[static_cast<size_t>(capacity)]();
        std::memcpy(objects, t.objects, sizeof(KXObjectBase*) * static_cast<size_t>(t.capacity));
        auto* stack = new int32_t[static_cast<size_t>(capacity)];
        std::memcpy(stack, t.freeStack, sizeof(int32_t) * static_cast<size_t>(t.freeCount));
        for (int32_t i = capacity - 1; i >= t.capacity; --i)
            stack[t.freeCount++] = i;
        delete[] t.objects;
        delete[] t.freeStack;
        t.objects = objects;
        t.freeStack = stack;
        t.capacity = capacity;
        g_SlotGeneration.resize((static_cast<size_t>(capacity) + 31) & ~size_t{31}, 0); // whole words
        g_SlotRemembered.resize(g_SlotGeneration.size(), 0);
    }
    int32_t index = -1;
    while (t.freeCount > 0)
    {
        int32_t candidate = t.freeStack[--t.freeCount];
        if (!InRange(candidate) && candidate < t.capacity && !t.objects[candidate])
        {
            index = candidate;
            break;
        }
    }
    if (index < 0)
    {
        // Growth above guarantees an empty entry outside the protected range.
        int32_t start = t.searchStart < t.capacity ? t.searchStart : 0;
        for (int32_t k = 0; k < t.capacity; ++k)
        {
            int32_t i = start + k;
            if (i >= t.capacity) i -= t.capacity;
            if (InRange(i))
            {
                k += g_GC.rangeEnd - i - 1;
                continue;
            }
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
    if (object->m_kind == OBJECT_KIND_WEAKREF) g_WeakRefs->Insert(object, object);
    return index;
}

// ---------------------------------------------------------------------------
// Owner stack and write barrier.

void GC_PushOwner(KXObjectBase* owner)
{
    // Pushed even while the collector is off, so every push meets its pop.
    g_OwnerStack.push_back(owner);
}

int32_t GC_PopOwner(int32_t n)
{
    size_t k = n > 0 ? static_cast<size_t>(n) : 0;
    g_OwnerStack.resize(g_OwnerStack.size() > k ? g_OwnerStack.size() - k : 0);
    return static_cast<int32_t>(g_OwnerStack.size());
}

KXObjectBase* GC_CurrentOwner()
{
    return g_OwnerStack.empty() ? nullptr : g_OwnerStack.back();
}

void GC_MarkPush(KXObjectBase* object, bool forced)
{
    if ((object->m_flags & KXFLAG_QUEUED) || IsMarked(object)) return;
    if (!forced && object->m_generation > g_GC.maxGenerationToMark) return;
    object->m_flags |= KXFLAG_QUEUED;
    g_MarkStack.push_back({object, 0, static_cast<uint8_t>(forced), 0});
}

void GC_WriteBarrier(KXObjectBase* container, KXObjectBase* object)
{
    if (!g_GC.enabled || !container || !object) return;
    bool objectCollectable = g_GC.cycleInProgress && g_GC.phase == GC_PHASE_MARK && InRange(object->m_slot) &&
                             !IsMarked(object) && object->m_generation <= g_GC.collectedGeneration;
    bool queued = false;
    if (objectCollectable && (IsMarked(container) || !InRange(container->m_slot)))
    {
        GC_MarkPush(object, false);
        queued = true;
    }
    const int32_t containerGeneration = BarrierGeneration(container);
    const int32_t objectGeneration = BarrierGeneration(object);
    if (containerGeneration > objectGeneration)
    {
        g_GCGenerations[objectGeneration].Remember(object);
        if (objectCollectable && !queued) GC_MarkPush(object, false);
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
    for (int32_t i = from; i < end; ++i)
    {
        // Items point all over the heap: fetch their objects ahead of the test.
        if (i + 16 < end && items[i + 16].Kind() == VALUE_OBJECT && items[i + 16].pObj)
            __builtin_prefetch(items[i + 16].pObj);
        GC_MarkValue(&items[i], holder);
    }
    if (end < n) g_MarkStack.push_back({holder, 1, 0, end});
}

// ---------------------------------------------------------------------------
// Destruction on the main thread.

void GC_DestroyObject(KXObjectBase* object, bool freeMap)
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
    if (object->m_kind == OBJECT_KIND_PLAIN && !object->m_yyvars)
    {
        RValue method;
        JS_GetProperty(object, &method, "dispose");
        if (JS_IsCallable(&method))
        {
            RValue result;
            JS_CallRValue(object, &result, &method, 0, nullptr);
        }
    }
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

void GC_ThreadFreeObject(KXObjectBase* object, bool freeMap, GCThreadContext* context);

// ---------------------------------------------------------------------------
// A collection step.

namespace
{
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

bool UseThread()
{
    return g_GC.multithreaded && GC_ThreadRunning();
}

// How long a step may work: until the soft deadline (the target frame time),
// and past it only to do the minimum work, never past the hard deadline.
struct SliceBudget
{
    bool complete;
    int64_t t0;
    int64_t soft;
    int64_t hard;
    int64_t minWork;

    // Called every few units of work.
    bool OutOfTime(int64_t work) const
    {
        if (complete) return false;
        int64_t now = Timing_GetTime();
        return now > hard || (work >= minWork && now > soft);
    }
};

void StartCycle(int32_t g)
{
    ++g_GC.cycle;
    g_GC.collectedGeneration = g;
    g_GC.phase = GC_PHASE_MARK;
    g_GCGenerations[g].m_traversalTime = 0;
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int32_t h = 0; h <= g; ++h)
    {
        lo = std::min(lo, g_GCGenerations[h].m_lowestSlot);
        hi = std::max(hi, g_GCGenerations[h].m_highestSlot);
    }
    if (hi < 0)
        g_GC.rangeStart = g_GC.rangeEnd = 0;
    else
    {
        g_GC.rangeStart = lo;
        g_GC.rangeEnd = hi + 1;
    }
    for (size_t i = g_MarkResume; i < g_MarkStack.size(); ++i)
        if (g_MarkStack[i].forced != kRememberedRoot) g_MarkStack[i].object->m_flags &= ~KXFLAG_QUEUED;
    g_MarkStack.clear();
    g_GC.cycleInProgress = true;
    g_GC.marks = 0;
    g_MarkResume = 0;
    g_GC.maxGenerationToMark = g;
    g_CycleMaxAge = 0;
    // The remembered objects are queued without being read (a large set
    // would cost a frame in cache misses); marking reads them in its slices,
    // takes their age there and passes over the ones already marked.
    g_MarkStack.reserve(static_cast<size_t>(g_GCGenerations[g].m_pRemembered->GetCount()));
    for (auto& entry : *g_GCGenerations[g].m_pRemembered)
        g_MarkStack.push_back({entry.k, 0, kRememberedRoot, 0});
}

void PushRoots(int32_t g)
{
    GCGeneration& rec = g_GCGenerations[g];
    rec.m_rootCount = 0;
    if (Run_IsRoomRunning())
        for (int i = 0; i < 3; ++i)
            if (KXObjectBase* dummy = Run_GetDummyInstance(i)) rec.AddRoot(dummy, true);
    // The objects native code is filling (the owner stack) are live although
    // only native locals may hold them yet.
    for (KXObjectBase* owner : g_OwnerStack)
        if (owner) rec.AddRoot(owner, true);
    for (int32_t i = 0; i < rec.m_rootCount; ++i)
    {
        KXObjectBase* o = rec.m_roots[i];
        if (!(o->m_flags & KXFLAG_QUEUED) && !IsMarked(o))
        {
            o->m_flags |= KXFLAG_QUEUED;
            g_MarkStack.push_back({o, 0, 1, 0});
        }
    }
}

// True when marking finished; false when the budget ran out.
bool MarkSlice(const SliceBudget& budget)
{
    uint32_t* bits = g_LiveBits.data();
    const int64_t sizeBits = static_cast<int64_t>(g_LiveBits.size()) * 32;
    int64_t processed = 0;
    while (g_MarkResume < g_MarkStack.size())
    {
        // Marking is bound by memory latency: objects, then their maps, then
        // the map entries are fetched a few entries ahead.
        const size_t n = g_MarkStack.size();
        if (g_MarkResume + 16 < n)
        {
            auto* ahead = reinterpret_cast<char*>(g_MarkStack[g_MarkResume + 16].object);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        if (g_MarkResume + 8 < n) __builtin_prefetch(g_MarkStack[g_MarkResume + 8].object->m_yyvarsMap);
        if (g_MarkResume + 4 < n)
            if (PropertyMap* map = g_MarkStack[g_MarkResume + 4].object->m_yyvarsMap)
                __builtin_prefetch(map->GetEntries());
        MarkEntry e = g_MarkStack[g_MarkResume++];
        if (e.arrayRest)
        {
            GC_MarkArrayItems(static_cast<GCArrayThing*>(e.object), e.from);
            processed += 32;
        }
        else
        {
            if (e.forced == kRememberedRoot && e.object->m_generation == g_GC.collectedGeneration)
                g_CycleMaxAge = std::max(g_CycleMaxAge, static_cast<int32_t>(g_GC.cycle - e.object->m_GCcreated));
            if (e.forced) g_GC.forceFlag = true;
            e.object->Mark(bits, sizeBits);
            if (e.forced != kRememberedRoot) e.object->m_flags &= ~KXFLAG_QUEUED;
            g_GC.forceFlag = false;
            ++processed;
        }
        if ((processed & 31) == 0 && budget.OutOfTime(processed)) return false;
    }
    return true;
}

// Runs the dispose methods of dead objects; true when any ran.
bool DisposePass(int32_t g)
{
    if (g_GC.disposeVarId < 0) return false;
    bool any = false;
    GCObjectTable& t = g_GCObjectTable;
    const int32_t end = std::min(g_GC.rangeEnd, t.capacity);
    for (int32_t s = g_GC.rangeStart; s < end; ++s)
    {
        if (g_LiveBits[static_cast<size_t>(s) >> 5] & (1u << (s & 31))) continue;
        if (g_SlotGeneration[static_cast<size_t>(s)] > g) continue;
        KXObjectBase* o = t.objects[s];
        if (!o || o->m_generation > g || (o->m_flags & KXFLAG_DISPOSED)) continue;
        RValue* method = o->GetDisposeMethod();
        if (!method) continue;
        // Flagged before the call: a method that throws is not called again for this death.
        o->m_flags |= KXFLAG_DISPOSED;
        any = true;
        RValue callee = *method;
        RValue result;
        JS_CallRValue(o, &result, &callee, 0, nullptr);
    }
    return any;
}

// Bit i set when the generation byte of slot i of the 32 given is at most g:
// eight bytes at a time, (byte + 127 - g) has its top bit set exactly when
// the byte is above g (generations are small), and the multiplication
// gathers those top bits into one byte.
inline uint32_t YoungMask(const uint8_t* generations, int32_t g)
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

// True for an object that the finished marking found dead and the sweep will free.
bool Dying(const KXObjectBase* o, int32_t g)
{
    const int32_t s = o->m_slot;
    return InRange(s) && s < g_GCObjectTable.capacity && g_GCObjectTable.objects[s] == o && !IsMarked(o) &&
           o->m_generation <= g;
}

// The sweep is spread over frames, so weak references to dead objects are
// cleared when marking ends, as a sweep in one go would: no script sees a
// dead object through one.
// Dead weak references leave their targets' lists now too, so that the
// thread may free them without reading live objects.
void ClearDeadWeakRefs(int32_t g)
{
    std::vector<KXObjectBase*> dead;
    for (auto& entry : *g_WeakRefs)
    {
        KXObjectBase* target = static_cast<CWeakRef*>(entry.k)->m_pWeakRef;
        if (target && Dying(target, g)) target->ClearWeakRefs();
    }
    for (auto& entry : *g_WeakRefs)
        if (Dying(entry.k, g)) dead.push_back(entry.k);
    for (KXObjectBase* w : dead)
    {
        w->ClearWeakRefs();
        g_WeakRefs->Remove(w);
    }
}

// With the thread, the sweep reads a dead object only when it may be in a
// remembered set; the slot check and the weak-reference release move to the
// thread (marking's end has already cleared references to and from it).
void SweepToThread(int32_t s, int32_t g)
{
    GCObjectTable& t = g_GCObjectTable;
    KXObjectBase* o = t.objects[s];
    if (g_SlotRemembered[static_cast<size_t>(s)])
    {
        g_SlotRemembered[static_cast<size_t>(s)] = 0;
        if (o->m_flags & KXFLAG_REMEMBERED)
            for (int32_t h = 0; h < g; ++h)
                g_GCGenerations[h].Remove(o);
    }
    t.objects[s] = nullptr;
    g_SweptSlots.push_back(s);
    if (s < t.searchStart) t.searchStart = s;
    --t.count;
    GC_AppendToFreeList(o, s);
}

// Without the thread the object is destroyed here.
void SweepObject(KXObjectBase* o, int32_t s, int32_t g)
{
    if (o->m_slot != s)
        g_pDebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", s, o->m_slot);
    if (o->m_flags & KXFLAG_REMEMBERED)
        for (int32_t h = 0; h < g; ++h)
            g_GCGenerations[h].Remove(o);
    g_SlotRemembered[static_cast<size_t>(s)] = 0;
    GC_DestroyObject(o, IsPooledKind(o->m_kind)); // pooled objects keep their small maps
}

// Sweeps from the cursor, 256 slots at a time; true when the range is done.
// The protected range stays closed to registration until the sweep ends, so
// the slots ahead of the cursor hold only objects that marking judged.
bool SweepSlice(int32_t g, const SliceBudget& budget)
{
    GCGeneration& rec = g_GCGenerations[g];
    const int32_t end = std::min(g_GC.rangeEnd, g_GCObjectTable.capacity);
    int64_t work = 0;
    int32_t dead[256];
    while (g_SweepCursor < end)
    {
        const int32_t blockEnd = std::min(end, (g_SweepCursor & ~255) + 256);
        int32_t count = 0;
        // Dead candidates of the block first: a whole live word is passed at
        // once, older objects by their generation byte.
        for (int32_t s = g_SweepCursor; s < blockEnd;)
        {
            uint32_t live = g_LiveBits[static_cast<size_t>(s) >> 5];
            const int32_t wordEnd = std::min(blockEnd, (s & ~31) + 32);
            uint32_t clear = ~live & YoungMask(&g_SlotGeneration[static_cast<size_t>(s & ~31)], g) & (~0u << (s & 31));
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
            if (g_SweepUsesThread)
            {
                // The generation byte may be below a generation that engine
                // code raised; only then is the object read.
                if (g_SlotGeneration[static_cast<size_t>(slot)] == g && g_SlotRemembered[static_cast<size_t>(slot)] == 0)
                {
                    SweepToThread(slot, g);
                    ++rec.m_collected;
                    continue;
                }
            }
            KXObjectBase* o = g_GCObjectTable.objects[slot]; // read again: a dispose call may change the table
            if (!o) continue;
            if (o->m_generation > g)
            {
                g_SlotGeneration[static_cast<size_t>(slot)] = static_cast<uint8_t>(o->m_generation);
                continue;
            }
            if (g_SweepUsesThread)
                SweepToThread(slot, g);
            else
                SweepObject(o, slot, g);
            ++rec.m_collected;
        }
        work += count + 8;
        g_SweepCursor = blockEnd;
        if (budget.OutOfTime(work)) return g_SweepCursor >= end;
    }
    return true;
}

// Moves each generation's remembered set up one, as if object by object:
// sets below g - 2 are only renamed, and the one real merge inserts the
// smaller set into the larger.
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

void StartCompaction(int32_t g)
{
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int32_t h = 0; h <= g; ++h)
    {
        lo = std::min(lo, g_GCGenerations[h].m_lowestSlot);
        hi = std::max(hi, g_GCGenerations[h].m_highestSlot);
        g_GCGenerations[h].m_lowestSlot = 0x7FFFFFFF;
        g_GCGenerations[h].m_highestSlot = -1;
    }
    hi = std::min(hi, g_GCObjectTable.capacity - 1);
    if (hi < lo) lo = hi = 0, hi = -1;
    g_CompactCursor = g_CompactScan = lo;
    g_CompactEnd = hi + 1;
    // Registration keeps out of the slots being compacted.
    g_GC.rangeStart = lo;
    g_GC.rangeEnd = hi + 1;
    g_GC.phase = GC_PHASE_COMPACT;
}

// Promotes and slides objects down from the cursor; true when done.
bool CompactSlice(int32_t g, const SliceBudget& budget)
{
    GCObjectTable& t = g_GCObjectTable;
    int64_t work = 0;
    int32_t& scan = g_CompactScan;
    for (int32_t& s = g_CompactCursor; s < g_CompactEnd;)
    {
        if (s + 16 < g_CompactEnd && t.objects[s + 16]) __builtin_prefetch(t.objects[s + 16]);
        KXObjectBase* o = t.objects[s];
        ++s;
        if (!o) continue;
        // Every object of the range moves up, examined or not: the remembered
        // sets moved up above rely on it.
        if (o->m_generation < g - 1) ++o->m_generation;
        while (scan < s - 1 && t.objects[scan])
            ++scan;
        if (scan < s - 1)
        {
            t.objects[scan] = o;
            t.objects[s - 1] = nullptr;
            o->m_slot = scan;
            g_SlotRemembered[static_cast<size_t>(scan)] = g_SlotRemembered[static_cast<size_t>(s - 1)];
            g_SlotRemembered[static_cast<size_t>(s - 1)] = 0;
        }
        g_SlotGeneration[static_cast<size_t>(o->m_slot)] = static_cast<uint8_t>(o->m_generation);
        g_GCGenerations[o->m_generation].TrackSlot(o->m_slot);
        if ((++work & 63) == 0 && budget.OutOfTime(work)) return s >= g_CompactEnd;
    }
    return true;
}

void FinishCompaction()
{
    GCObjectTable& t = g_GCObjectTable;
    t.freeCount = 0;
    int32_t scan = g_CompactScan;
    while (scan < g_CompactEnd && scan < t.capacity && t.objects[scan])
        ++scan;
    t.searchStart = scan < t.capacity ? scan : 0;
}

void FinishStatistics(int32_t g, int32_t f)
{
    GCGeneration& rec = g_GCGenerations[g];
    int32_t m = g_GC.marks, c = rec.m_collected;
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
    rec.m_maxAge = g_CycleMaxAge;
    rec.m_lastFrame = f;
    rec.m_marked = m;
    g_GC.statsValid = true;
    g_GC.cycleInProgress = false;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.rangeStart = g_GC.rangeEnd = 0;
}

// The steps from the end of marking to the start of the sweep; false when a
// dispose method ran and the cycle was abandoned.
bool FinishMarking(int32_t g)
{
    g_GC.multithreaded = g_GC.requestedMultithreaded;
    g_GC.maxGenerationToMark = 5;
    if (g_GC.disposeVarId < 0) g_GC.disposeVarId = Variable_FindSlot("@@Dispose@@");

    CycleAbandonOnThrow guard;
    if (DisposePass(g)) return false; // the guard abandons the cycle; a later cycle looks again
    guard.armed = false;

    ClearDeadWeakRefs(g);
    g_GCGenerations[g].m_collected = 0;
    g_SweepCursor = g_GC.rangeStart;
    g_SweepUsesThread = UseThread();
    g_DeferFreedSlots = true;
    g_GC.phase = GC_PHASE_SWEEP;
    return true;
}

// Slots freed by the sweep become reusable once it ends (registration skips
// the range meanwhile and would drop them from the free-index stack).
void FinishSweep(int32_t g)
{
    g_DeferFreedSlots = false;
    GCObjectTable& t = g_GCObjectTable;
    for (int32_t slot : g_SweptSlots)
        t.freeStack[t.freeCount++] = slot;
    g_SweptSlots.clear();
    if (g_SweepUsesThread) GC_PublishFreeList();
    MoveRememberedSetsUp(g);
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
    GC_ServiceThread();
    const int64_t t0 = Timing_GetTime();
    const int32_t entryCount = g_GCObjectTable.count;
    const size_t words = (static_cast<size_t>(g_GCObjectTable.capacity) + 31) / 32;
    if (!g_GC.cycleInProgress)
        g_LiveBits.assign(words, 0);
    else if (g_LiveBits.size() < words)
        g_LiveBits.resize(words, 0);

    if (!g_GC.cycleInProgress)
    {
        if (generation > 4 || generation < 0) return;
        StartCycle(generation);
    }
    const int32_t g = g_GC.collectedGeneration;
    // The time of every step counts towards the cycle's traversal time.
    struct Traversal
    {
        int32_t g;
        int64_t t0;
        ~Traversal() { g_GCGenerations[g].m_traversalTime += Timing_GetTime() - t0; }
    } traversal{g, t0};

    int32_t minMarks = 0;
    if (g_GC.prevObjectCount >= 0)
    {
        int32_t growth = std::max(0, entryCount - g_GC.prevObjectCount);
        g_GC.smoothedBudget = static_cast<float>(growth * 3.0 * 0.02 + 0.98 * g_GC.smoothedBudget);
        minMarks = static_cast<int32_t>(g_GC.smoothedBudget);
    }
    g_GC.prevObjectCount = entryCount;
    const SliceBudget budget{complete, t0, t0 + g_GC.targetFrameTime,
                             t0 + std::max(g_GC.targetFrameTime, kSliceCeiling), minMarks};

    if (g_GC.phase == GC_PHASE_MARK)
    {
        PushRoots(g);
        if (!MarkSlice(budget)) return;
        if (!FinishMarking(g)) return;
    }
    if (g_GC.phase == GC_PHASE_SWEEP)
    {
        if (!SweepSlice(g, budget)) return;
        FinishSweep(g);
        if (g > 1) StartCompaction(g);
    }
    if (g_GC.phase == GC_PHASE_COMPACT)
    {
        if (!CompactSlice(g, budget)) return;
        FinishCompaction();
    }
    FinishStatistics(g, frame);
}


void GC_Collect(int32_t r)
{
    g_GC.statsValid = false;
    if (!g_GC.enabled || (!g_GC.scriptEnable && !g_GC.collectRequest)) return;
    GC_Init();
    CollectDepth depth;
    bool complete = false;
    if (g_GC.collectRequest || r >= 0)
    {
        // A cycle past its marking has freed objects and moved some: it is
        // finished rather than dropped, which would leave the table half-done.
        if (g_GC.cycleInProgress && g_GC.phase != GC_PHASE_MARK)
            GC_MarkAndSweep(g_GC.collectedGeneration, g_GC.frame, true);
        g_GC.cycleInProgress = false;
        g_GC.phase = GC_PHASE_MARK;
        complete = true;
    }
    g_GC.collectRequest = false;
    if (!g_GC.cycleInProgress)
    {
        if (r >= 0) g_GC.nextGeneration = std::min(r, 4);
        for (int32_t h = 0; h < g_GC.nextGeneration; ++h)
        {
            auto* set = g_GCGenerations[h].m_pRemembered;
            if (set->GetSize() > 16 && set->GetSize() > 16 * set->GetCount()) set->Shrink(16);
        }
    }
    GC_MarkAndSweep(g_GC.nextGeneration, g_GC.frame, complete);
    if (g_GC.cycleInProgress) return;

    const int32_t k = g_GC.nextGeneration;
    GCGeneration& rec = g_GCGenerations[k];
    g_GC.lastGenerationCollected = k;
    bool promote = false;
    if (rec.m_baseMarked == 0)
        g_GC.nextGeneration = 0;
    else if (rec.m_marked <= 200 && rec.m_traversalTime <= 500)
        g_GC.nextGeneration = 0;
    else
    {
        int32_t d = rec.m_baseMarked - rec.m_baseCollected;
        float growth =
            d > 0 ? static_cast<float>(rec.m_marked - rec.m_collected) / static_cast<float>(d) : 0.0f;
        bool decided = false;
        if (growth > 2.0f)
        {
            promote = true;
            decided = true;
        }
        else if (k < 3 && rec.m_marked > 0)
        {
            if (rec.m_collectRatio == 0.0f)
            {
                promote = true;
                decided = true;
            }
            else if (rec.m_collectRatio > 0.0f)
            {
                float r2 = static_cast<float>(rec.m_collected) / static_cast<float>(rec.m_marked);
                bool fewDied = r2 < 4.0f && r2 / rec.m_collectRatio < 0.5f;
                rec.m_collectRatio *= 1.1f;
                if (fewDied)
                {
                    promote = true;
                    decided = true;
                }
            }
        }
        if (!decided)
        {
            int64_t previous = k >= 1 ? g_GCGenerations[k - 1].m_traversalTime : 0;
            if ((k == 1 || k == 2) && previous > 0 &&
                static_cast<double>(rec.m_traversalTime) / static_cast<double>(previous) > 2.0)
                promote = true;
            else
                g_GC.nextGeneration = 0;
        }
    }
    if (promote)
    {
        g_GC.nextGeneration = k + 1;
        if (g_GC.nextGeneration >= 4) g_GC.nextGeneration = 3;
    }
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

void GC_Reset()
{
    if (!g_GC.enabled) return;
    GC_DrainThread();
    if (g_pGlobal) GC_RemoveObject(g_pGlobal);
    g_pGlobal = nullptr;
    g_pRootContainer = nullptr;
    g_pObjectPrototype = nullptr;
    g_pMethodPrototype = nullptr;
}

void GC_ResetGenerations()
{
    if (GC_ThreadRunning()) GC_WaitForThread();
    g_GC.nextGeneration = 0;
    g_GC.frame = 0;
    for (auto& g : g_GCGenerations)
        g.Reset();
}
