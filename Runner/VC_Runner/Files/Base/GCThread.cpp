// The collector thread: frees dead objects that the main thread has already
// taken out of the object table and unlinked from every engine structure.
// Whatever such an object shares with live data (strings and arrays in map
// slots and array items) comes back to the main thread through the context.

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <utility>
#include <typeinfo>
#include <vector>

namespace
{
struct KindList
{
    KXObjectBase* head = nullptr;
    KXObjectBase* tail = nullptr;
};

struct GCThreadState
{
    Thread record{};
    Mutex* termMutex = nullptr;
    bool started = false;

    // Hand-over: the thread works while processed < requested. The main
    // thread touches the free list, the context and the kind lists only when
    // the thread has caught up.
    std::mutex lock;
    std::condition_variable wake;     // the thread waits for work or a stop
    std::condition_variable caughtUp; // the main thread waits for the thread
    int32_t requested = 0;
    int32_t processed = 0;
    bool stop = false;

    using Batch = std::vector<GCFreeEntry>;
    std::vector<Batch> freeList; // the published batches, the thread's while it works
    size_t published = 0;        // batches published
    // Main thread only: a sweep fills building; sealing it moves it to ready,
    // which waits for the thread to be idle. The main thread never blocks on
    // the thread between frames. Batches are moved, never copied, and emptied
    // ones are kept in spare with their capacity, so that a frame's hand-over
    // allocates nothing (a growing buffer would fault in fresh pages).
    Batch building;
    std::vector<Batch> ready;
    std::vector<Batch> spare;
    std::vector<std::pair<int32_t, int32_t>> wrongSlots; // {entry, actual}: found by the thread, reported by the main thread
    // Strings whose references the thread dropped (a freed object's inline
    // members, a destructor's values): released by the main thread, which
    // alone changes counts.
    std::vector<RefCountedString*> deferredStrings;
    GCThreadContext context;
    KindList kindLists[OBJECT_KIND_COUNT];
    int32_t collectionTime = 0;
    std::vector<KXObjectBase*> pendingDisposes; // never filled: dispose runs in the sweep
};
GCThreadState g_Thread;
// How often the idle thread looks for work without being woken: only a wake
// that went missing waits this long.
constexpr int64_t kIdleCheckMicroseconds = 100000;

template <typename T> void GrowDoubling(T*& items, int64_t& capacity, int64_t count)
{
    int64_t n = capacity ? capacity * 2 : 1;
    T* grown = new T[static_cast<size_t>(n)];
    if (count) std::memcpy(grown, items, sizeof(T) * static_cast<size_t>(count));
    delete[] items;
    items = grown;
    capacity = n;
}

void DeleteQueuedHolders(GCThreadContext& c)
{
    for (int64_t i = c.holdersCount - 1; i >= 0; --i)
    {
        KXObjectBase* holder = c.holdersToDelete[i];
        if (!holder)
        {
            g_pDebugConsole->Output("NULL array found in free list\n");
            continue;
        }
        if (!static_cast<GCArrayThing*>(holder)->m_pArray)
            g_pDebugConsole->Output("Array in free list is malformed\n");
        delete holder;
    }
    c.holdersCount = 0;
}

intptr_t GC_ThreadMain(Thread*)
{
    GCThreadState& s = g_Thread;
    t_stringReleasesDeferred = true;
    for (;;)
    {
        size_t count;
        {
            std::unique_lock<std::mutex> lk(s.lock);
            // Woken by the main thread after the step that handed work over
            // (GC_WakeThread), not from inside it and not by a timer: on a
            // busy host every wake-up of this thread may take the main
            // thread's processor, and the thread then waits for a whole time
            // slice of another program before it runs again. A poll each
            // millisecond did that inside most steps.
            while (!s.stop && s.processed >= s.requested)
                s.wake.wait_for(lk, std::chrono::microseconds(kIdleCheckMicroseconds));
            if (s.processed >= s.requested) return 0; // stopped with nothing left to do
            count = s.published;
        }
        int64_t t0 = Timing_GetTime();
        DeleteQueuedHolders(s.context);
        for (size_t b = 0; b < count; ++b)
        {
            const GCThreadState::Batch& batch = s.freeList[b];
            for (size_t i = 0; i < batch.size(); ++i)
            {
                // The dead are scattered over the heap: fetched a few ahead.
                if (i + 8 < batch.size()) __builtin_prefetch(batch[i + 8].object);
                // Pooled plain objects keep their small maps for the next life.
                // The table slot check and the weak references wait for the
                // thread, so the main thread's sweep need not read dead objects:
                // their weak references were cleared when marking ended, so only
                // an empty list may remain to be released.
                KXObjectBase* o = batch[i].object;
                if (o->m_slot != batch[i].slot) s.wrongSlots.emplace_back(batch[i].slot, o->m_slot);
                o->m_slot = -1;
                o->ClearWeakRefs();
                int32_t kind = o->m_kind;
                bool keepMap = kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_PROPERTY_OBJECT ||
                               kind == OBJECT_KIND_ACCESSOR;
                GC_ThreadFreeObject(o, keepMap, &s.context);
            }
        }
        {
            std::lock_guard<std::mutex> lk(s.lock);
            s.collectionTime = static_cast<int32_t>(Timing_GetTime() - t0);
            ++s.processed;
        }
        s.caughtUp.notify_all();
    }
}
} // namespace

void RefCountedString_DeferRelease(RefCountedString* holder)
{
    // Only the collector thread defers, and only while it works on a pass.
    g_Thread.deferredStrings.push_back(holder);
}

void GC_AddDeferredRelease(GCThreadContext* context, RValue* slot, uint8_t recycle)
{
    GCThreadContext& c = *context;
    if (c.deferredCount >= c.deferredCapacity)
    {
        int64_t capacity = c.deferredCapacity;
        GrowDoubling(c.deferred, capacity, c.deferredCount);
        int64_t byteCapacity = c.deferredCapacity;
        GrowDoubling(c.deferredRecycle, byteCapacity, c.deferredCount);
        c.deferredCapacity = capacity;
    }
    c.deferred[c.deferredCount] = slot;
    c.deferredRecycle[c.deferredCount] = recycle;
    ++c.deferredCount;
}

void GC_AddDeferredValue(GCThreadContext* context, RValue* slot)
{
    GCThreadContext& c = *context;
    if (c.deferredValuesCount >= c.deferredValuesCapacity)
        GrowDoubling(c.deferredValues, c.deferredValuesCapacity, c.deferredValuesCount);
    std::memcpy(c.deferredValues[c.deferredValuesCount++].bits, slot, sizeof(RValue));
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = VALUE_UNSET;
}

void GC_QueueHolderDelete(GCThreadContext* context, KXObjectBase* holder)
{
    GCThreadContext& c = *context;
    if (c.holdersCount >= c.holdersCapacity)
        GrowDoubling(c.holdersToDelete, c.holdersCapacity, c.holdersCount);
    c.holdersToDelete[c.holdersCount++] = holder;
}

void GC_ThreadFreeObject(KXObjectBase* object, bool freeMap, GCThreadContext* context)
{
    int32_t kind = object->m_kind;
    if (kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_PROPERTY_OBJECT || kind == OBJECT_KIND_ACCESSOR)
    {
        object->ThreadFree(freeMap, context);
        // The thread's own list: merged into the main lists by the main thread.
        KindList& list = g_Thread.kindLists[kind];
        object->m_pNextObject = list.head;
        object->m_pPrevObject = nullptr;
        if (list.head)
            list.head->m_pPrevObject = object;
        else
            list.tail = object;
        list.head = object;
        return;
    }
    // Derived classes delete themselves; a plain base object of another kind is deleted here.
    bool plain = typeid(*object) == typeid(KXObjectBase);
    object->ThreadFree(freeMap, context);
    if (plain) delete object;
}

namespace
{
// A program can end without the shutdown sequence (an exit from a built-in, a
// test that only loads a game): the thread is joined before the state it waits
// on is destroyed.
void StopThreadAtExit()
{
    GC_StopThread();
}

// A child made by fork has none of its parent's threads: it forgets the
// collector thread (and its mutex, the parent's) instead of joining it, and
// takes fresh hand-over primitives, which the vanished thread may have held
// or been waiting on.
void ForgetThreadInChild()
{
    GCThreadState& s = g_Thread;
    s.started = false;
    s.termMutex = nullptr;
    new (&s.lock) std::mutex;
    new (&s.wake) std::condition_variable;
    new (&s.caughtUp) std::condition_variable;
}
} // namespace

void GC_StartThread()
{
    GCThreadState& s = g_Thread;
    if (s.started) return;
    static const bool stopAtExit = std::atexit(StopThreadAtExit) == 0;
    static const bool forgetInChild = pthread_atfork(nullptr, nullptr, ForgetThreadInChild) == 0;
    (void)stopAtExit;
    (void)forgetInChild;
    s.record = Thread{};
    s.termMutex = new Mutex("TermMutex");
    s.record.termMutex = s.termMutex;
    {
        std::lock_guard<std::mutex> lk(s.lock);
        s.stop = false;
        s.requested = s.processed = 0;
    }
    if (Thread::Start(&s.record, GC_ThreadMain, nullptr, "GC Thread", 1)) s.started = true;
    GC_StartMarkers();
}

void GC_StopThread()
{
    GCThreadState& s = g_Thread;
    GC_StopMarkers();
    if (!s.started) return;
    GC_DrainThread();
    s.record.RequestStop();
    {
        std::lock_guard<std::mutex> lk(s.lock);
        s.stop = true;
    }
    s.wake.notify_all();
    Thread::WaitForExit(&s.record);
    s.started = false;
    // The last pass's array holders were waiting for the next pass.
    DeleteQueuedHolders(s.context);
    delete s.termMutex;
    s.termMutex = nullptr;
}

bool GC_ThreadRunning()
{
    return g_Thread.started;
}

bool GC_ThreadCaughtUp()
{
    std::lock_guard<std::mutex> lk(g_Thread.lock);
    return g_Thread.processed >= g_Thread.requested;
}

bool g_GCThreadWakeDue = false;

void GC_WakeThread()
{
    g_GCThreadWakeDue = false;
    if (g_Thread.started) g_Thread.wake.notify_one();
}

void GC_WaitForThread()
{
    GCThreadState& s = g_Thread;
    if (!s.started) return;
    GC_WakeThread(); // the main thread waits anyway
    std::unique_lock<std::mutex> lk(s.lock);
    s.caughtUp.wait(lk, [&] { return s.processed >= s.requested; });
}

namespace
{
// Entries per batch: a batch never grows past its first reservation, since a
// buffer growing mid-frame copies itself and faults in fresh pages (a sweep
// hands over tens of thousands of objects per frame while the thread may be
// some frames behind).
constexpr size_t kBatchEntries = 32768;

// Seals the batch being built and starts another, reused when one is spare.
void SealBuilding(GCThreadState& s)
{
    s.ready.push_back(std::move(s.building));
    s.building = GCThreadState::Batch{};
    if (!s.spare.empty())
    {
        s.building = std::move(s.spare.back());
        s.spare.pop_back();
    }
    if (s.building.capacity() < kBatchEntries) s.building.reserve(kBatchEntries);
}
} // namespace

void GC_AppendToFreeList(const GCFreeEntry* entries, size_t count)
{
    GCThreadState& s = g_Thread;
    while (count > 0)
    {
        if (s.building.size() >= kBatchEntries) SealBuilding(s);
        const size_t n = std::min(count, kBatchEntries - s.building.size());
        s.building.insert(s.building.end(), entries, entries + n);
        entries += n;
        count -= n;
    }
}

namespace
{
// Hands the ready batches over; only while the thread is idle and its last
// pass has been processed.
void HandOver(GCThreadState& s)
{
    if (s.ready.empty()) return;
    s.freeList.swap(s.ready); // the thread's list was emptied when its last pass was processed
    {
        std::lock_guard<std::mutex> lk(s.lock);
        s.published = s.freeList.size();
        ++s.requested;
    }
    g_GCThreadWakeDue = true;
}
} // namespace

void GC_PublishFreeList()
{
    GCThreadState& s = g_Thread;
    if (s.building.empty())
    {
        std::lock_guard<std::mutex> lk(s.lock);
        s.collectionTime = 0;
        return;
    }
    SealBuilding(s);
    GC_ServiceThread();
}

void GC_ServiceThread()
{
    GCThreadState& s = g_Thread;
    if (!s.started || !GC_ThreadCaughtUp()) return;
    if (s.published)
    {
        GC_RunPendingDisposes();
        GC_ProcessDecRefList();
    }
    HandOver(s);
}

void GC_DrainThread()
{
    GCThreadState& s = g_Thread;
    if (!s.started) return;
    for (;;)
    {
        GC_WaitForThread();
        GC_RunPendingDisposes();
        GC_ProcessDecRefList();
        if (s.ready.empty()) break;
        HandOver(s);
    }
}

int32_t GC_GetCollectionTime()
{
    std::lock_guard<std::mutex> lk(g_Thread.lock);
    return g_Thread.collectionTime;
}

void GC_RunPendingDisposes()
{
    GCThreadState& s = g_Thread;
    const int32_t id = Variable_GetSlot("dispose");
    for (KXObjectBase* object : s.pendingDisposes)
    {
        RValue method;
        JS_GetPropertyOfId(object, &method, "dispose", id);
        if (JS_IsCallable(&method))
        {
            RValue result;
            JS_CallRValue(object, &result, &method, 0, nullptr);
        }
        object->m_flags |= KXFLAG_DISPOSED;
    }
    s.pendingDisposes.clear();
}

namespace
{
// A string's or array's reference that the collector thread handed back.
void ReleaseDeferred(RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_ARRAY:
        if (g_fCopyOnWriteEnabled && value->pArray) --value->pArray->m_refCount;
        break;
    case VALUE_STRING:
        if (value->pString) value->pString->Release();
        break;
    default:
        g_pDebugConsole->Output("Invalid rval found in decref list\n");
        break;
    }
}
} // namespace

void GC_ProcessDecRefList()
{
    GCThreadState& s = g_Thread;
    GCThreadContext& c = s.context;
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        KindList& list = s.kindLists[kind];
        if (!list.head) continue;
        KXObjectBase*& head = g_RecycledObjects[kind];
        list.tail->m_pNextObject = head;
        if (head) head->m_pPrevObject = list.tail;
        head = list.head;
        list = KindList{};
    }
    for (int64_t i = c.deferredCount - 1; i >= 0; --i)
    {
        RValue* slot = c.deferred[i];
        ReleaseDeferred(slot);
        slot->v64 = 0;
        slot->flags = 0;
        slot->kind = VALUE_UNSET;
        if (c.deferredRecycle[i] == 1) c.recycledSlots.Push(slot);
    }
    for (RefCountedString* holder : s.deferredStrings)
        holder->Release();
    s.deferredStrings.clear();
    for (int64_t i = c.deferredValuesCount - 1; i >= 0; --i)
        ReleaseDeferred(reinterpret_cast<RValue*>(c.deferredValues[i].bits));
    c.deferredValuesCount = 0;
    ObjectModel_SpliceRecycled(&c.recycledSlots);
    for (const auto& [entry, actual] : s.wrongSlots)
        g_pDebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", entry, actual);
    s.wrongSlots.clear();
    for (GCThreadState::Batch& batch : s.freeList)
    {
        batch.clear();
        s.spare.push_back(std::move(batch));
    }
    s.freeList.clear();
    s.published = 0;
    c.deferredCount = 0;
}
