#include "Files/Code/VM.h"
#include "Files/Debug/Debug_Link.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Init.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Host/Dialogs.h"
#include "Platform/Bucket.h"
#include "Win32/Win32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>
#include <pthread.h>

VMContext* g_VMCurrentContext = nullptr;
bool g_VMTraceCalls = false;
bool g_VMBadRefsIgnore = false;
bool g_VMInstructionTrace = false;
bool g_VMGeneralFormsOnly = false;

const int32_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Errors.

uint8_t* VM_BadCode(VMContext* c, uint8_t* sp, const char* what)
{
    VM_Error(c, "Malformed byte code in %s at offset %d: %s", c->Name(),
             c->InstructionOffset(), what);
    return sp;
}

// ---------------------------------------------------------------------------
// The pool of stack blocks. A pool block holds the tags below the stack.

namespace
{
constinit CBucket<VM_STACK_BLOCK_SIZE, 1u << 20, 0> g_StackPool;
constexpr int32_t kPoolTags = 6560;
constexpr int32_t kPoolStack = VM_STACK_BLOCK_SIZE - kPoolTags; // 26208, a multiple of 16
static_assert(kPoolStack / 4 <= kPoolTags && kPoolStack % 16 == 0);

void TakeBlock(VMContext* c)
{
    auto* block = static_cast<uint8_t*>(g_StackPool.Alloc(false));
    if (!block) throw std::bad_alloc();
    c->block = block;
    c->poolBlock = true;
    c->tags = block;
    c->stack = block + kPoolTags;
    c->stackLow = c->stack + VM_STACK_MARGIN;
    c->tagBias = reinterpret_cast<uintptr_t>(c->tags) - (reinterpret_cast<uintptr_t>(c->stack) >> 2);
    c->stackSize = kPoolStack;
}

void GiveBlock(VMContext* c)
{
    if (!c->block) return;
    if (c->poolBlock)
        g_StackPool.Free(c->block);
    else
        ::operator delete(c->block);
    c->block = nullptr;
}

// The native stack of the running thread: its lowest usable address.
uintptr_t NativeStackLow()
{
    thread_local uintptr_t low = 0;
    if (!low)
    {
        pthread_attr_t attr;
        void* address = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0)
        {
            pthread_attr_getstack(&attr, &address, &size);
            pthread_attr_destroy(&attr);
        }
        low = reinterpret_cast<uintptr_t>(address) + 1;
    }
    return low;
}
// Nested runs stop when less than this much native stack is left.
constexpr uintptr_t kNativeStackReserve = 256 * 1024;
} // namespace

int32_t VM_StackPoolUsed()
{
    return g_StackPool.UsedCount();
}
int32_t VM_StackPoolFree()
{
    return g_StackPool.FreeCount();
}

void VM_ForEachStackValue(VMContext* c, void (*each)(const RValue* value, void* user), void* user)
{
    if (!c->sp || !c->frame || !c->tags) return;
    const uint8_t* end = VM_Limit(c);
    RValue v;
    for (const uint8_t* p = c->sp; p >= c->stack && p < end;)
    {
        int32_t size = 4;
        v.flags = 0;
        switch (*VM_Tag(c, p))
        {
        case TAG_VAR:
            std::memcpy(static_cast<void*>(&v), p, 16);
            size = 16;
            break;
        case TAG_STR:
            v.kind = VALUE_STRING;
            v.pString = VM_Read<RefCountedString*>(p);
            size = 8;
            break;
        case TAG_R8:
            v.kind = VALUE_REAL;
            v.val = VM_Read<double>(p);
            size = 8;
            break;
        case TAG_R4:
            v.kind = VALUE_INT32;
            v.v64 = 0;
            v.v32 = VM_Read<int32_t>(p);
            break;
        default: // with-state words and the rest of an item
            p += 4;
            continue;
        }
        each(&v, user);
        p += size;
        // A view: the stack keeps what it holds.
        RValue_InitUnset(&v);
    }
}

uint8_t* VM_GrowStackForCall(uint8_t* sp, VMContext* c, int32_t bytes)
{
    if (sp - c->stack >= int64_t{bytes} + VM_STACK_MARGIN) return sp;
    int64_t size = c->stackSize;
    while (sp - c->stack + (size - c->stackSize) < int64_t{bytes} + VM_STACK_MARGIN)
        size += VM_STACK_GROWTH;
    if (size > VM_STACK_LIMIT)
    {
        VM_Error(c, "Stack overflow detected - %s", c->Name());
        return nullptr;
    }
    const int64_t tagBytes = (size / 4 + 15) & ~int64_t{15};
    auto* block = static_cast<uint8_t*>(::operator new(size_t(tagBytes + size)));
    uint8_t* tags = block;
    uint8_t* stack = block + tagBytes;
    const int64_t added = size - c->stackSize;
    std::memcpy(stack + added, c->stack, size_t(c->stackSize));
    std::memcpy(tags + added / 4, c->tags, size_t(c->stackSize / 4));
    std::memset(tags, TAG_FREE, size_t(added / 4));
    const ptrdiff_t shift = (stack + added) - c->stack;
    auto moved = [&](auto* p)
    {
        using P = decltype(p);
        auto* b = reinterpret_cast<uint8_t*>(p);
        if (b >= c->stack && b <= c->StackTop()) return reinterpret_cast<P>(b + shift);
        return p;
    };
    sp += shift;
    c->sp = moved(c->sp);
    c->frame = moved(c->frame);
    // Frames point at their callers: the chain moves with them.
    for (VMCallFrame* f = c->frame; f; f = f->previousFrame)
        f->previousFrame = moved(f->previousFrame);
    c->args = moved(c->args);
    g_VMArgs = moved(g_VMArgs);
    c->bottomSp = moved(c->bottomSp);
    GiveBlock(c);
    c->block = block;
    c->poolBlock = false;
    c->tags = tags;
    c->stack = stack;
    c->stackLow = stack + VM_STACK_MARGIN;
    c->tagBias = reinterpret_cast<uintptr_t>(tags) - (reinterpret_cast<uintptr_t>(stack) >> 2);
    c->stackSize = int32_t(size);
    return sp;
}

// ---------------------------------------------------------------------------
// Values and locals.

void VM_CopyRef(RValue* destination, const RValue* source)
{
    RValue_CopyRef(destination, source);
}

KXObjectBase* VM_CreateLocals(int32_t slotCount)
{
    KXObjectBase* locals = KXObjectBase::Alloc(slotCount, VALUE_UNSET, OBJECT_KIND_PLAIN, true);
    locals->m_class = "Locals";
    return locals;
}

// The locals structs the VM makes are referenced from nothing the collector
// sees: they stay in the root container while a run uses them, so that a
// collection inside the run (gc_collect, a built-in) leaves them alone.
KXObjectBase* VM_CreateRunLocals(int32_t slotCount)
{
    KXObjectBase* locals = VM_CreateLocals(slotCount);
    GC_AddToRootContainer(locals);
    return locals;
}

namespace
{
// The locals of running frames live in the VM's locals stack, one entry per
// frame depth in call order, so that a call makes no collected object for
// them: an entry holds a "Locals" struct that is never registered with the
// collector and the slots it points at; VM_ForEachStackObject hands what the
// slots hold to the collector as roots, as it does for the VM stacks. The
// entries and their structs are made once and kept: a call only fills its
// depth's slots (made larger when a bigger frame comes there) and sets its
// struct's count of them, and its return leaves the struct as made with no
// slots counted. The struct keeps pointing at its entry's slots, so that
// neither sets them. Frames end innermost first, so the entries are
// a stack; an entry that ends out of order is only marked dead and goes
// when the entries above it have gone.
struct LocalsEntry
{
    KXObjectBase* object = nullptr;
    RValue* slots = nullptr;
    // -1 until the struct is made, so that one compare finds an entry ready.
    int32_t capacity = -1;
    // Only below the top: an entry is live again once popped. The guard's
    // says that the entries have grown past those kept (see LocalsArena).
    bool dead = false;
};
// Frames with more slots than this take a heap struct.
constexpr int32_t kArenaSlotLimit = 1024;
// The fewest slots an entry has.
constexpr int32_t kMinEntrySlots = 8;
// Entries kept for the shallow depths when no frame uses the stack.
constexpr size_t kKeptEntries = 64;

// Until the arena's entries are made its top is the second of these, never
// made, above a guard of its own: the first make goes the general way and
// makes the entries.
LocalsEntry g_UnmadeEntries[2];

// The entries are a guard, then one per depth, then always one more (made
// or not) past the last made one, so that the usual make and end each test
// the one entry beside the top and no bound: a make finds the top entry
// unmade (capacity -1) rather than past the end, and an end finds the guard
// (no struct) rather than nothing below the first depth. The guard is dead
// while the entries have grown past those kept, so that the end of the
// first depth then takes the general way, which lets them go.
struct LocalsArena
{
    std::vector<LocalsEntry> entries;
    LocalsEntry* top = &g_UnmadeEntries[1]; // the next depth's entry

    // The structs and slots go with the process (the vector alone would forget them).
    ~LocalsArena()
    {
        for (LocalsEntry& e : entries)
            FreeEntry(e);
        top = &g_UnmadeEntries[1];
    }
    static void FreeEntry(LocalsEntry& e)
    {
        // (The slots are the entry's, not the struct's to free.)
        if (e.object) e.object->m_yyvars = nullptr, e.object->m_nvars = e.object->m_capacity = 0;
        delete e.object;
        ::operator delete(e.slots);
        e = LocalsEntry();
    }
    // Entries in use, dead ones too.
    size_t Depth() const { return entries.empty() ? 0 : size_t(top - (entries.data() + 1)); }
    LocalsEntry* First() { return entries.data() + 1; }
    void MarkGrown() { entries[0].dead = entries.size() > kKeptEntries + 2; }
};
LocalsArena g_Locals;

// A kept struct as a new one would be: no slots, nothing in it.
void ResetLocalsStruct(KXObjectBase* object)
{
    object->m_prototype = nullptr;
    object->m_class = "Locals";
    object->m_getOwnProperty = nullptr;
    object->m_deleteProperty = nullptr;
    object->m_defineOwnProperty = nullptr;
    object->m_flags = KXFLAG_EXTENSIBLE;
    object->m_visited = 0;
    object->m_generation = 0;
    object->m_GCcreated = g_GC.cycle;
    object->m_slot = -1;
    object->m_kind = OBJECT_KIND_PLAIN;
    object->m_rvalueInitType = VALUE_UNSET;
}

// The entry of a new depth, or one whose slots are too few for the frame.
[[gnu::noinline]] void GrowEntry(LocalsArena& a, int32_t slotCount)
{
    const size_t depth = a.Depth();
    // The guard, this depth's entry and the one past it.
    if (a.entries.size() < depth + 3)
    {
        a.entries.resize(depth + 3);
        a.top = a.First() + depth;
        a.MarkGrown();
    }
    LocalsEntry& e = *a.top;
    if (!e.object)
    {
        e.object = new KXObjectBase(0, VALUE_UNSET);
        e.object->m_class = "Locals";
    }
    if (e.capacity < slotCount)
    {
        // The new slots before the old go, so that a failed allocation leaves
        // the entry as it was. (No frame holds this depth: nothing to move.)
        const int32_t capacity = std::max(slotCount, kMinEntrySlots);
        auto* slots = static_cast<RValue*>(::operator new(sizeof(RValue) * size_t(capacity)));
        ::operator delete(e.slots);
        e.slots = slots;
        e.capacity = capacity;
    }
    e.object->m_yyvars = e.slots;
    e.object->m_nvars = 0;
    e.object->m_capacity = e.capacity;
}

// The next depth's entry, its struct pointed at slotCount fresh slots; null,
// changing nothing, when the entry must be made or grown first (ArenaLocals
// does it). Calls nothing, so that the usual first store keeps to scratch
// registers.
[[gnu::always_inline]] inline LocalsEntry* ArenaTake(int32_t slotCount)
{
    LocalsArena& a = g_Locals;
    LocalsEntry* e = a.top;
    if (__builtin_expect(e->capacity < slotCount, 0)) return nullptr;
    a.top = e + 1;
    RValue* slots = e->slots;
    // One 16-byte store a slot. The first four are stored whatever the count
    // (an entry has room for 8 at least, and the ones past the count are no
    // part of the struct), so that the usual one to four take no loop.
    alignas(16) static constexpr uint32_t kUnset[4] = {0, 0, 0, VALUE_UNSET};
    static_assert(sizeof(RValue) == 16 && offsetof(RValue, kind) == 12 && kMinEntrySlots >= 4);
    const __m128i unset = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnset));
    for (int32_t i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + i), unset);
    for (int32_t i = 4; i < slotCount; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + i), unset);
    // (The struct points at the entry's slots already.)
    e->object->m_nvars = slotCount;
    return e;
}

// The same made the frame's locals in c; false, changing nothing, where
// ArenaTake makes none.
[[gnu::always_inline]] inline bool ArenaLocalsQuick(VMContext* c, int32_t slotCount)
{
    LocalsEntry* e = ArenaTake(slotCount);
    if (__builtin_expect(!e, 0)) return false;
    c->locals = e->object;
    c->localsGiven = VM_LOCALS_ARENA;
    c->localSlots = e->slots;
    c->localCount = uint32_t(slotCount);
    return true;
}

[[gnu::noinline]] void ArenaLocals(VMContext* c, int32_t slotCount)
{
    GrowEntry(g_Locals, slotCount);
    ArenaLocalsQuick(c, slotCount);
}

// Pops the dead entries at the top; an idle stack lets a deep recursion's
// extra entries go.
void PopDeadEntries(LocalsArena& a)
{
    LocalsEntry* first = a.First();
    while (a.top > first && a.top[-1].dead)
        (--a.top)->dead = false;
    // (The guard, the kept entries and an unmade one past them.)
    if (a.top == first && a.entries.size() > kKeptEntries + 2)
    {
        for (size_t i = kKeptEntries + 1; i < a.entries.size(); ++i)
            LocalsArena::FreeEntry(a.entries[i]);
        a.entries.resize(kKeptEntries + 2);
        a.top = a.First();
        a.MarkGrown();
    }
}

void ArenaRelease(KXObjectBase* object)
{
    LocalsArena& a = g_Locals;
    // The entry whose struct it is: the top one but for a frame that ends
    // out of order. (None without entries.)
    LocalsEntry* first = a.entries.empty() ? a.top : a.First();
    LocalsEntry* at = a.top;
    while (at > first && (at[-1].dead || at[-1].object != object))
        --at;
    for (int32_t i = 0; i < object->m_nvars; ++i)
        RValue_FreeIfRefCounted(&object->m_yyvars[i]);
    // The slots are the entry's; a member map and weak references are the heap's.
    object->m_yyvars = nullptr;
    object->m_nvars = object->m_capacity = 0;
    if (object->m_yyvarsMap) object->ReleaseContents(false, nullptr);
    if (object->m_numWeakRefs || object->m_pWeakRefs) object->ClearWeakRefs();
    ResetLocalsStruct(object);
    if (at == first) return;
    // Its entry's struct points at the entry's slots again, none counted.
    object->m_yyvars = at[-1].slots;
    object->m_capacity = at[-1].capacity;
    at[-1].dead = true;
    PopDeadEntries(a);
}

// Whether one of the n slots of an arena entry holds a string. The first
// four are tested at once, whatever n: an entry has room for them, and the
// make stores all four (past n they hold nothing).
[[gnu::always_inline]] inline bool SlotsHoldString(const RValue* slots, int32_t n)
{
    static_assert(sizeof(RValue) == 16 && offsetof(RValue, kind) == 12 && kMinEntrySlots >= 4);
    const auto* words = reinterpret_cast<const float*>(slots);
    // The kind words, lane 3 of each slot, gathered in one register.
    const __m128 low = _mm_shuffle_ps(_mm_loadu_ps(words), _mm_loadu_ps(words + 4), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 high = _mm_shuffle_ps(_mm_loadu_ps(words + 8), _mm_loadu_ps(words + 12), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i kinds = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    // (A kind's low five bits, shifted to the top: no mask to load.)
    const __m128i strings = _mm_cmpeq_epi32(_mm_slli_epi32(kinds, 27), _mm_set1_epi32(int32_t(VALUE_STRING << 27)));
    if (_mm_movemask_epi8(strings)) return true;
    for (int32_t i = 4; i < n; ++i)
        if ((slots[i].kind & 31) == VALUE_STRING) return true;
    return false;
}

// The usual end of the top entry, calling nothing: its slots hold nothing
// to release, its struct got no member map or weak reference and nothing
// changed what the struct is. False, changing nothing, for any other.
[[gnu::always_inline]] inline bool ArenaReleaseQuick(KXObjectBase* object)
{
    LocalsArena& a = g_Locals;
    // Below the top entry lies another or the guard (whose struct is none).
    LocalsEntry* const e = a.top - 1;
    // (The struct's own tests folded into two, a branch each.)
    const uintptr_t attached = reinterpret_cast<uintptr_t>(object->m_yyvarsMap) |
                               reinterpret_cast<uintptr_t>(object->m_pWeakRefs) |
                               reinterpret_cast<uintptr_t>(object->m_prototype);
    if (e->object != object || attached || (object->m_numWeakRefs | (object->m_flags ^ KXFLAG_EXTENSIBLE)))
        return false;
    // Below the top an entry is dead only when a frame ended out of order;
    // the guard is while the first depth's end has extra entries to free:
    // both go the general way.
    if (e[-1].dead) return false;
    // Of what the slots hold only a string has a reference to give back (the
    // general end frees the counted kinds, and a struct or an array is no
    // more than the pointer the collector saw here): a frame whose locals
    // hold structs or arrays ends here too.
    static_assert(VALUE_STRING == 1);
    const RValue* slots = object->m_yyvars;
    if (SlotsHoldString(slots, object->m_nvars)) return false;
    object->m_nvars = 0;
    a.top = e;
    return true;
}

template <typename Visit> void ForEachArenaValue(Visit visit)
{
    if (g_Locals.entries.empty()) return;
    for (const LocalsEntry* at = g_Locals.First(); at < g_Locals.top; ++at)
    {
        const LocalsEntry& e = *at;
        if (e.dead) continue;
        KXObjectBase* object = e.object;
        for (int32_t i = 0; i < object->m_nvars; ++i)
            visit(&object->m_yyvars[i]);
        if (object->m_yyvarsMap)
            for (auto& entry : *object->m_yyvarsMap)
                visit(entry.v);
    }
}
} // namespace

namespace
{
// A frame's locals when the arena's next entry must be made or grown first,
// or the frame has more slots than the arena takes.
[[gnu::noinline]] KXObjectBase* MakeLocalsGeneral(VMContext* c, int32_t count)
{
    if (count <= kArenaSlotLimit)
    {
        ArenaLocals(c, count);
        return c->locals;
    }
    c->locals = VM_CreateRunLocals(count);
    c->localsGiven = VM_LOCALS_OWNED;
    VM_CacheLocals(c);
    return c->locals;
}
} // namespace

namespace
{
// The frame's locals made in the arena, calling nothing; null, changing
// nothing, when they must be made the general way (MakeLocalsGeneral(c,
// max(0, count))).
[[gnu::always_inline]] inline KXObjectBase* MakeLazyLocalsQuick(VMContext* c, int32_t& count)
{
    // The bottom frame of a run has room for every local of the game, a
    // script call for its own code's.
    const bool bottom = !c->frame || !c->frame->savedCode;
    count = bottom || !c->code ? g_VariableCounts.maxLocals : c->code->m_locals;
    // (A count below 0, unsigned, is past the limit: the general way makes it 0.)
    if (__builtin_expect(uint32_t(count) > uint32_t(kArenaSlotLimit) || !ArenaLocalsQuick(c, count), 0))
        return nullptr;
    return c->locals;
}
} // namespace

KXObjectBase* VM_MakeLazyLocals(VMContext* c)
{
    int32_t count;
    if (KXObjectBase* locals = MakeLazyLocalsQuick(c, count); __builtin_expect(locals != nullptr, 1))
        return locals;
    return MakeLocalsGeneral(c, std::max(0, count));
}

namespace
{
// The first store whose locals are made the general way; apart, so that the
// usual first store calls nothing and keeps to scratch registers.
[[gnu::noinline]] uint8_t* PopLocalFirstGeneral(const VMOp* ins, uint8_t* sp, VMContext* c, int32_t count)
{
    MakeLocalsGeneral(c, std::max(0, count));
    return VM_PopLocalAfterMake(ins, sp, c);
}
} // namespace

uint8_t* VM_PopLocalFirst(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // Making the locals allocates.
    VM_Enter(ins, sp, c);
    int32_t count;
    if (__builtin_expect(!MakeLazyLocalsQuick(c, count), 0)) return PopLocalFirstGeneral(ins, sp, c, count);
    // Every slot of new locals is unset, so an inline one takes the value
    // straight, with no look at what it held: a value that holds no object,
    // array or pointer (a string moves with its reference), or a typed
    // number as the real the general pop makes of it.
    const uint32_t ref = *ins->operand;
    const uint32_t id = ref & 0x7FFFFFF;
    if (__builtin_expect((ref & 0xA0000000u) != 0xA0000000u || id >= uint32_t(count), 0))
        return VM_PopLocalAfterMake(ins, sp, c);
    RValue* slot = c->localSlots + id;
    const uint32_t t2 = (ins->word >> 20) & 15;
    if (t2 == VMT_VAR)
    {
        const uint32_t kind = VM_ItemKind(sp);
        if (__builtin_expect(!VM_IsItem(c, sp, VMT_VAR) || !(RValue_IsPlainNumberKind(kind) || kind == VALUE_STRING), 0))
            return VM_PopLocalAfterMake(ins, sp, c);
        std::memcpy(static_cast<void*>(slot), sp, 16);
        *VM_Tag(c, sp) = TAG_FREE;
        return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
    }
    if (__builtin_expect((t2 != VMT_INT && t2 != VMT_DOUBLE) || !VM_IsItem(c, sp, t2), 0))
        return VM_PopLocalAfterMake(ins, sp, c);
    slot->val = t2 == VMT_INT ? double(VM_Read<int32_t>(sp)) : VM_Read<double>(sp);
    slot->flags = 0;
    slot->kind = VALUE_REAL;
    return VM_NextLeanAfterPop(ins + 1, sp + VM_ItemSize(t2), c);
}

void VM_LeaveLocals(VMContext* c)
{
    if (!c->locals) return;
    if (c->localsGiven == VM_LOCALS_ARENA)
        ArenaRelease(c->locals);
    else if (c->localsGiven == VM_LOCALS_KEPT)
        GC_RemoveFromRootContainer(c->locals);
    else if (c->localsGiven == VM_LOCALS_OWNED)
    {
        GC_RemoveFromRootContainer(c->locals);
        if (g_GC.enabled) GC_RemoveObject(c->locals);
        GC_DestroyObject(c->locals, true);
    }
}

int32_t VM_LocalsArenaRegions()
{
    int32_t n = 0;
    if (!g_Locals.entries.empty())
        for (const LocalsEntry* at = g_Locals.First(); at < g_Locals.top; ++at)
            n += at->dead ? 0 : 1;
    return n;
}

int32_t VM_LocalsArenaEntries()
{
    int32_t n = 0;
    for (const LocalsEntry& e : g_Locals.entries)
        n += e.object ? 1 : 0;
    return n;
}

namespace
{
[[gnu::noinline]] void ReleasePointerItem(const uint8_t* p)
{
    // Read through a copy: the item may lie 4 bytes off a value's alignment
    // (above an int32 item).
    BorrowedValue held;
    std::memcpy(static_cast<void*>(&held.v), p, 16);
    RValue_Free(&held.v);
}
} // namespace

void VM_ReleaseItems(VMContext* c, uint8_t* from, uint8_t* to)
{
    // Items lie end to end from their first word; tags below the stack
    // pointer are never read, so they are left as they are. With-states are
    // skipped: their list arrays go with their records (VM_DropWithStates).
    for (uint8_t* p = from; p < to;)
    {
        switch (*VM_Tag(c, p))
        {
        case TAG_R8:
            p += 8;
            break;
        case TAG_STR:
            if (auto* holder = VM_Read<RefCountedString*>(p)) holder->Release();
            *VM_Tag(c, p) = TAG_FREE;
            p += 8;
            break;
        case TAG_VAR:
        {
            // Only strings and pointers own something (RValue_Free leaves the
            // rest), so the others are passed by their kind alone.
            const uint32_t kind = VM_ItemKind(p);
            if (kind == VALUE_STRING)
            {
                if (auto* holder = VM_Read<RefCountedString*>(p)) holder->Release();
            }
            else if (kind == VALUE_PTR)
                ReleasePointerItem(p);
            *VM_Tag(c, p) = TAG_FREE;
            p += 16;
            break;
        }
        default:
            p += 4;
            break;
        }
    }
}

void VM_ForEachStackObject(void (*visit)(KXObjectBase*, void*), void* data)
{
    const auto visitValue = [&](const RValue* v)
    {
        if ((v->Kind() == VALUE_OBJECT || v->Kind() == VALUE_ACCESSOR) && v->pObj)
            visit(v->pObj, data);
        else if (v->Kind() == VALUE_ARRAY && v->pArray && v->pArray->m_pHolder)
            visit(v->pArray->m_pHolder, data);
        // pushac's pointer keeps the array whose element it names.
        else if (VM_IsElementPointer(v) && v->ptr && VM_ElementPointerArray(v)->m_pHolder)
            visit(VM_ElementPointerArray(v)->m_pHolder, data);
    };
    // What the locals of the running frames hold.
    ForEachArenaValue(visitValue);
    // What native callees hold in the aligned copies of their arguments (a
    // compiled script may assign a new object to one).
    VMAlignedArgs::ForEachCopy(visitValue);
    for (VMContext* c = g_VMCurrentContext; c; c = c->previous)
    {
        if (c->self) visit(AsObject(c->self), data);
        if (c->other) visit(AsObject(c->other), data);
        for (VMCallFrame* f = c->frame; f && f->magic == VM_FRAME_MAGIC; f = f->previousFrame)
        {
            if (f->savedSelf) visit(AsObject(f->savedSelf), data);
            if (f->savedOther) visit(AsObject(f->savedOther), data);
            // A constructor's self gets it back when the frame ends.
            if ((f->state & VM_FRAME_CONSTRUCTOR) && f->savedPrototype) visit(f->savedPrototype, data);
        }
        // The items as the current instruction found them, up to the top:
        // walked by their tags as the release walk does, over each frame by
        // the chain (a frame's own words bear no tags of their own).
        uint8_t* from = c->sp ? c->sp : c->bottomSp;
        if (!from || from < c->stack) continue;
        const VMCallFrame* frame = c->frame;
        for (uint8_t* p = from; p < c->StackTop();)
        {
            while (frame && frame->magic == VM_FRAME_MAGIC && reinterpret_cast<const uint8_t*>(frame + 1) <= p)
                frame = frame->previousFrame;
            if (frame && frame->magic == VM_FRAME_MAGIC && p >= reinterpret_cast<const uint8_t*>(frame))
            {
                p = reinterpret_cast<uint8_t*>(const_cast<VMCallFrame*>(frame + 1));
                frame = frame->previousFrame;
                continue;
            }
            switch (*VM_Tag(c, p))
            {
            case TAG_R8:
            case TAG_STR:
                p += 8;
                break;
            case TAG_VAR:
            {
                // Read through a copy: above an int32 item the value lies 4
                // bytes off its alignment.
                alignas(RValue) unsigned char item[sizeof(RValue)];
                std::memcpy(item, p, sizeof item);
                visitValue(reinterpret_cast<const RValue*>(item));
                p += 16;
                break;
            }
            default:
                p += 4;
                break;
            }
        }
    }
}

bool VM_PeekOperand(VMContext*, uint8_t* sp, uint32_t type, RValue* out, int32_t* size)
{
    *size = 0;
    switch (type & 15)
    {
    case VMT_DOUBLE:
        *out = RValue(VM_Read<double>(sp));
        *size = 8;
        return true;
    case VMT_FLOAT:
        *out = RValue(double(VM_Read<float>(sp)));
        *size = 4;
        return true;
    case VMT_INT:
        *out = RValue(double(VM_Read<int32_t>(sp)));
        *size = 4;
        return true;
    case VMT_LONG:
        *out = RValue(double(VM_Read<int64_t>(sp)));
        *size = 8;
        return true;
    case VMT_BOOL:
        *out = RValue(VM_Read<int32_t>(sp) != 0 ? 1.0 : 0.0);
        out->kind = VALUE_BOOL;
        *size = 4;
        return true;
    case VMT_VAR:
        std::memcpy(static_cast<void*>(out), sp, 16);
        *size = 16;
        return true;
    case VMT_STRING:
    case VMT_DEBUGSTRING:
        out->pString = VM_Read<RefCountedString*>(sp);
        out->flags = 0;
        out->kind = VALUE_STRING;
        *size = 8;
        return true;
    case VMT_UNDEFINED:
        RValue_SetUndefined(out);
        return true;
    default:
        RValue_InitUnset(out);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Frames.

// A frame's saved locals, inline slots, slot count, self, other and code lie
// as the context's do: calls and returns copy them at once.
constexpr size_t kCallerViewBytes = offsetof(VMContext, code) + sizeof(CCode*) - offsetof(VMContext, locals);
static_assert(offsetof(VMCallFrame, savedCode) + sizeof(CCode*) - offsetof(VMCallFrame, savedLocals) ==
              kCallerViewBytes);
static_assert(offsetof(VMCallFrame, savedSlots) - offsetof(VMCallFrame, savedLocals) ==
                  offsetof(VMContext, localSlots) - offsetof(VMContext, locals) &&
              offsetof(VMCallFrame, savedSlotCount) - offsetof(VMCallFrame, savedLocals) ==
                  offsetof(VMContext, localCount) - offsetof(VMContext, locals) &&
              offsetof(VMCallFrame, savedSelf) - offsetof(VMCallFrame, savedLocals) ==
                  offsetof(VMContext, self) - offsetof(VMContext, locals) &&
              offsetof(VMCallFrame, savedOther) - offsetof(VMCallFrame, savedLocals) ==
                  offsetof(VMContext, other) - offsetof(VMContext, locals) &&
              offsetof(VMCallFrame, savedCode) - offsetof(VMCallFrame, savedLocals) ==
                  offsetof(VMContext, code) - offsetof(VMContext, locals));

namespace
{
[[gnu::noinline]] void PrepareBuffer(VMBuffer* b)
{
    b->Prepare();
}

inline void PrepareCurrent(VMContext* c)
{
    VMBuffer* b = c->code->m_code;
    if (__builtin_expect(!b->m_form, 0)) PrepareBuffer(b);
}

// The record of the instruction at a byte offset that the preparation (or
// the call that saved it) found to start one.
const VMOp* OpAt(const VMContext* c, int32_t offset)
{
    return c->Form()->Ops() + c->Form()->offsetMap[offset >> 2];
}

int32_t Distance(const VMContext* c, const void* p)
{
    return int32_t(c->StackTop() - static_cast<const uint8_t*>(p));
}

// The callee-side clean-up shared by the normal pop and the unwinding after a native exception.
void LeaveFrame(VMContext* c, VMCallFrame* f)
{
    if (g_ProfilerActive) Profiler_End(&g_Profiler); // the call's code-block marker
    if (!c->withs.empty()) VM_DropWithStates(c, Distance(c, f));
    if ((f->state & VM_FRAME_CONSTRUCTOR) && c->self)
        AsObject(c->self)->SetPrototype(f->savedPrototype); // with the barrier, as every prototype store
    if (c->locals) VM_LeaveLocals(c);
    if (TryRecord* tries = f->Tries())
    {
        TryRecord_FreeList(tries);
        f->tryRecord = nullptr;
    }
}

// Whether leaving the frame has anything to do beyond the arguments: most
// frames open no with-statement or try, make no locals and construct nothing.
inline bool LeaveHasWork(const VMContext* c, const VMCallFrame* f)
{
    return c->locals || f->HasLeaveWork() || g_ProfilerActive;
}

// prepared: the caller's buffer is known to hold its prepared form, and
// the caller goes on after its saved record: the return sets the record
// itself, with the step to it.
template <bool prepared = false>
inline __attribute__((always_inline)) void RestoreCaller(VMContext* c, VMCallFrame* f)
{
    // The caller's code block gives its buffer, lines, source and name. Its
    // locals' inline slots are as the call found them: they never move while
    // the struct is a frame's.
    CInstance* const self = f->savedSelf;
    std::memcpy(static_cast<void*>(&c->locals), &f->savedLocals, kCallerViewBytes);
    c->frame = f->previousFrame;
    c->localsGiven = f->CallerLocalsGiven();
    if constexpr (!prepared) PrepareCurrent(c);
    // The caller goes on after its call: at the record it saved while its
    // form stands, else at the record of its offset in the form made anew.
    if constexpr (!prepared) c->op = f->savedOp ? f->savedOp : OpAt(c, int32_t(f->SavedPc())) - 1;
    // A popped frame always has one below it (the run's bottom frame at least),
    // and every frame's arguments lie just above it.
    auto* args = reinterpret_cast<RValue*>(c->frame + 1);
    const int32_t argc = int32_t(f->savedArgCount);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);
    c->args = args;
    c->argCount = argc;
}

// What a return must release (VM_OwningItem).
inline bool OwningItem(const uint8_t* p)
{
    return VM_OwningItem(p);
}

// Whether any of the argc value items from p owns something: the usual
// counts unrolled, a test an item and no loop to keep.
[[gnu::always_inline]] inline bool AnyOwningItem(const uint8_t* p, int32_t argc)
{
    switch (argc)
    {
    case 0:
        return false;
    case 1:
        return OwningItem(p);
    case 2:
        return OwningItem(p) || OwningItem(p + 16);
    case 3:
        return OwningItem(p) || OwningItem(p + 16) || OwningItem(p + 32);
    case 4:
        return OwningItem(p) || OwningItem(p + 16) || OwningItem(p + 32) || OwningItem(p + 48);
    default:
        for (const uint8_t* end = p + 16 * int64_t{argc}; p < end; p += 16)
            if (OwningItem(p)) return true;
        return false;
    }
}

// The state of a frame that gets no locals struct with its call: none for
// code that needs none, else made when first used. (The flag's bit picks
// the state without a branch.)
inline int32_t NoLocalsState(const CCode* code)
{
    static_assert(VM_LOCALS_GIVEN == (VM_LOCALS_LAZY ^ (CODE_FLAG_NO_LOCALS >> 1)));
    return VM_LOCALS_LAZY ^ int32_t((code->m_flags & CODE_FLAG_NO_LOCALS) >> 1);
}

// Writes the frame for a call with argc arguments at sp (room checked) and
// switches the context to code; the caller finds the start.
// profile: the profiler may be on (the plain call leaves profiled calls to
// the general one); the plain call also comes from a handler, whose record is c->op.
// kState: state bits the call sets (VM_FRAME_DROPPED). kSelf: the callee
// runs with calleeSelf as its self (a method's target), set here with the
// array owner that goes with it, once. op: the caller's record of the call
// (c->op, or the handler's own where it has not stored it yet).
template <bool profile = true, uint32_t kState = 0, bool kSelf = false>
inline __attribute__((always_inline)) VMCallFrame* PushFrame(VMContext* c, const VMOp* op, uint8_t* sp, int32_t argc,
                                                             CCode* code, KXObjectBase* locals,
                                                             CInstance* calleeSelf = nullptr)
{
    auto* f = reinterpret_cast<VMCallFrame*>(sp - sizeof(VMCallFrame));
    // Read before the frame's stores, which the compiler cannot tell from
    // stores into the context: each is loaded once.
    const int32_t frameLocals = code->m_code->m_callLocals;
    // (The plain call has the state with its start.)
    const int32_t noLocalsState = profile ? NoLocalsState(code) : code->m_code->m_callLocalsState;
    // The callee's self owns the arrays it writes: stored first, so that no
    // register holds self across the frame's stores.
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(kSelf ? calleeSelf : c->self);
    // Stored before the frame's fields, so that it stays a store of its own
    // (joined with the code's store after them it takes a vector's making).
    c->args = reinterpret_cast<RValue*>(sp);
    // The fields every return reads; the saved offset, the try list and the
    // prototype wait until something needs them (see the state bits).
    f->magic = VM_FRAME_MAGIC;
    f->savedOp = op;
    f->savedArgCount = uint32_t(c->argCount);
    f->previousFrame = c->frame;
    f->state = uint32_t(c->localsGiven) | kState;
    if (profile && __builtin_expect(!op, 0))
    {
        f->savedPc = 0;
        f->state |= VM_FRAME_NO_RECORD;
    }
    std::memcpy(static_cast<void*>(&f->savedLocals), &c->locals, kCallerViewBytes);
    // The frame's words keep whatever tags they had: no item check reaches
    // them (items end at the frame, VM_Limit), and the one walk that crosses
    // frames, the collector's, steps over each by the chain.

    c->code = code;
    c->frame = f;
    c->argCount = argc;
    if constexpr (kSelf) c->self = calleeSelf;
    // Code that stores a local gets its locals with the frame, in the arena
    // entry of its depth, once a call has found its start (m_callLocals), so
    // that its first store is a store like any other; where the entry must
    // be made or grown first they are made when first used.
    if (__builtin_expect(!locals, 1))
    {
        // Without them code that needs no locals gets none, else they are
        // made when first used. One set of stores for both kinds.
        KXObjectBase* made = nullptr;
        RValue* slots = nullptr;
        uint32_t count = 0;
        int32_t state = noLocalsState;
        if (frameLocals)
            if (LocalsEntry* e = ArenaTake(frameLocals); __builtin_expect(e != nullptr, 1))
            {
                made = e->object;
                slots = e->slots;
                count = uint32_t(frameLocals);
                state = VM_LOCALS_ARENA;
            }
        c->locals = made;
        c->localsGiven = state;
        c->localSlots = slots;
        c->localCount = count;
    }
    else
    {
        c->locals = code->m_flags & CODE_FLAG_NO_LOCALS ? nullptr : locals;
        c->localsGiven = VM_LOCALS_GIVEN;
        VM_CacheLocals(c);
    }
    ++c->callDepth;
    // A profiled frame times the call under its code block until LeaveFrame.
    if constexpr (profile)
        if (__builtin_expect(g_ProfilerActive, 0)) Profiler_Begin(&g_Profiler, PROFILE_CODE, uint32_t(code->m_index));
    return f;
}

// The prepared index of the callee's start, or -1 (and the run ends with the
// damage reported) when no instruction starts there.
inline uint8_t* EnterAtStart(VMContext* c, VMCallFrame* f)
{
    const int32_t start = c->code->m_start;
    const int32_t index =
        uint32_t(start) <= uint32_t(c->Form()->size) && !(start & 3) ? c->Form()->offsetMap[start >> 2] : -1;
    if (__builtin_expect(index < 0, 0))
    {
        // The start offset is inside an instruction: nothing of the callee runs.
        // The report names the call's offset.
        uint8_t* stopped = VM_BadCode(c, reinterpret_cast<uint8_t*>(f), "start offset is not an instruction");
        VM_JumpToEnd(c);
        return stopped;
    }
    c->op = c->Form()->Ops() + index - 1;
    // Later plain calls start from the record kept with the buffer (a
    // constructor's calls always need their set-up).
    if (!(c->code->m_flags & CODE_FLAG_CONSTRUCTOR))
    {
        CCode* code = c->code;
        code->m_code->m_callStart = const_cast<VMOp*>(c->op);
        const int32_t count = code->m_locals;
        code->m_code->m_callLocals = c->Form()->storesLocals && !(code->m_flags & CODE_FLAG_NO_LOCALS) &&
                                             count > 0 && count <= kArenaSlotLimit
                                         ? count
                                         : 0;
        code->m_code->m_callLocalsState = NoLocalsState(code);
    }
    return reinterpret_cast<uint8_t*>(f);
}

// Items are 4, 8 or 16 bytes: an int32 item under a call's arguments leaves
// them 4 bytes off a value's alignment, and the frame below them too. They
// move down a word, which the frame keeps until its return (the caller sets
// VM_FRAME_PADDED); the room for it is the caller's to check.
uint8_t* AlignArguments(uint8_t* sp, int32_t argc, VMContext* c)
{
    uint8_t* moved = sp - 4;
    std::memmove(moved, sp, size_t(16) * size_t(argc));
    std::memmove(VM_Tag(c, moved), VM_Tag(c, sp), size_t(4) * size_t(argc));
    *VM_Tag(c, moved + 16 * argc) = TAG_FRAME;
    return moved;
}

// Every call that is not the plain case: no script, no code, fewer
// arguments than declared, a constructor, tracing or a stack to grow.
__attribute__((noinline)) uint8_t* CallScriptGeneral(CScript* script, int32_t argc, uint8_t* sp, VMContext* c,
                                                    KXObjectBase* locals)
{
    if (!script)
    {
        VM_Error(c, "call to non-existent script\n");
        return sp;
    }
    if (!VM_IsVarItems(c, sp, argc)) return VM_Underflow(c, sp);
    CCode* code = script->GetCode();
    if (!code || !code->m_code || code->m_code->m_size <= 0)
    {
        // Nothing to run: the arguments give way to an undefined result.
        VM_ReleaseItems(c, sp, sp + 16 * argc);
        sp += 16 * argc;
        VM_PushValueBytes(c, sp, RValue());
        return sp;
    }
    if (g_VMTraceCalls) g_pDebugConsole->Output("script call = %s\n", script->m_name ? script->m_name : "");
    const int32_t declared = code->m_args;
    const int32_t pad = argc < declared ? declared - argc : 0;
    // (4 more for the word that may align the arguments.)
    if (sp - c->stack < 16 * int64_t{pad} + int64_t{sizeof(VMCallFrame)} + 4 + VM_STACK_MARGIN)
    {
        sp = VM_GrowStackForCall(sp, c, 16 * pad + int32_t(sizeof(VMCallFrame)) + 4);
        if (!sp) return nullptr;
    }
    const bool padded = (reinterpret_cast<uintptr_t>(sp) & 7) != 0;
    if (padded) sp = AlignArguments(sp, argc, c);
    if (pad)
    {
        uint8_t* moved = sp - 16 * pad;
        std::memmove(moved, sp, size_t(16) * size_t(argc));
        std::memmove(VM_Tag(c, moved), VM_Tag(c, sp), size_t(4) * size_t(argc));
        for (int32_t i = argc; i < declared; ++i)
        {
            RValue* v = reinterpret_cast<RValue*>(moved + 16 * i);
            RValue_SetUndefined(v);
            VM_SetTags(c, moved + 16 * i, 16, TAG_VAR, TAG_CONT);
        }
        sp = moved;
        argc = declared;
    }
    VMCallFrame* f = PushFrame(c, c->op, sp, argc, code, locals);
    if (padded) f->state |= VM_FRAME_PADDED;
    PrepareCurrent(c);
    if (code->m_flags & CODE_FLAG_CONSTRUCTOR)
    {
        f->state |= VM_FRAME_CONSTRUCTOR;
        f->savedPrototype = nullptr;
        if (c->self)
        {
            KXObjectBase* self = AsObject(c->self);
            f->savedPrototype = self->m_prototype;
            KXObjectBase* statics = code->GetStaticStruct();
            statics->m_class = c->Name();
            self->SetPrototype(statics);
        }
    }
    return EnterAtStart(c, f);
}
} // namespace

namespace
{
inline __attribute__((always_inline)) uint8_t* PopFrame(uint8_t* sp, VMContext* c)
{
    --c->callDepth;
    VMCallFrame* f = c->frame;
    // A frame without its mark means the VM stack is corrupt.
    if (!f || f->magic != VM_FRAME_MAGIC) std::abort();
    auto* frameEnd = reinterpret_cast<uint8_t*>(f + 1);
    if (!f->savedCode) return frameEnd;
    // What the callee left on its stack goes with it.
    if (__builtin_expect(sp && sp < reinterpret_cast<uint8_t*>(f), 0))
        VM_ReleaseItems(c, sp, reinterpret_cast<uint8_t*>(f));
    if (__builtin_expect(LeaveHasWork(c, f), 0)) LeaveFrame(c, f);
    const int32_t argc = c->argCount;
    const int32_t pad = f->Pad();
    VM_ReleaseValueItems(c, frameEnd, frameEnd + 16 * int64_t{argc});
    RestoreCaller(c, f);
    return frameEnd + 16 * int64_t{argc} + pad;
}
} // namespace

RValue* Code_RunningArgs(int32_t* count)
{
    if (g_VMArgCount == VM_ARGS_IN_RUN && g_VMCurrentContext)
    {
        *count = g_VMCurrentContext->argCount;
        return g_VMCurrentContext->args;
    }
    *count = std::max(g_VMArgCount, 0);
    return g_VMArgs;
}

uint8_t* VM_PopFrame(uint8_t* sp, VMContext* c)
{
    return PopFrame(sp, c);
}

namespace
{
// A value item's bytes on their way from the callee's stack to the caller's.
// Read as two words: the handler before ret mostly wrote the value so (the
// number, then the flags and kind), and a load over both stores would wait
// for them to retire instead of taking their bytes on (some 20 cycles).
// Written as one: the caller's next handler may read it whole or by parts,
// and both take their bytes on from one store.
struct ValueWords
{
#if defined(__SSE2__)
    __m128d words;

    [[gnu::always_inline]] static ValueWords Load(const uint8_t* p)
    {
        // (By memcpy: above an int32 item the value lies 4 bytes off a double's alignment.)
        double first;
        std::memcpy(&first, p, 8);
        __m128d low = _mm_set_sd(first);
        // (Kept apart: the compiler would join the two loads into one.)
        asm("" : "+x"(low));
        return {_mm_loadh_pd(low, reinterpret_cast<const double*>(p + 8))};
    }
    [[gnu::always_inline]] void Store(void* to) const { _mm_storeu_pd(static_cast<double*>(to), words); }
    // A real's item (flags and kind 0) straight from its register: through
    // memory it would take a native stack frame, and the next handler's call
    // could no longer be a jump.
    [[gnu::always_inline]] static ValueWords Real(double v)
    {
        static_assert(VALUE_REAL == 0 && offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);
        return {_mm_set_sd(v)};
    }
#else
    uint64_t low, high;

    [[gnu::always_inline]] static ValueWords Load(const uint8_t* p)
    {
        return {VM_Read<uint64_t>(p), VM_Read<uint64_t>(p + 8)};
    }
    [[gnu::always_inline]] void Store(void* to) const
    {
        std::memcpy(to, &low, 8);
        std::memcpy(static_cast<uint8_t*>(to) + 8, &high, 8);
    }
    [[gnu::always_inline]] static ValueWords Real(double v)
    {
        static_assert(VALUE_REAL == 0 && offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return {bits, 0};
    }
#endif
};

// Every return of a value item: items left above it, a frame with work to
// leave, arguments that own something.
__attribute__((noinline)) uint8_t* ReturnValueGeneral(uint8_t* sp, VMContext* c)
{
    // The value moves out of the callee's stack into the slot that ends
    // where the callee's arguments ended.
    // Its bytes are held as they are: a value with a destructor here would
    // keep the call to the next handler from being a plain jump.
    const ValueWords value = ValueWords::Load(sp);
    std::memset(VM_Tag(c, sp), TAG_FREE, 4);
    sp = PopFrame(sp + 16, c);
    value.Store(VM_PushVarSlot(c, sp));
    // Going on from here lets the ret handler end in a plain jump.
    return VM_Continue(sp, c);
}
} // namespace

namespace
{
// Every ret.v but the usual one.
__attribute__((noinline)) uint8_t* ReturnValueSlow(uint8_t* sp, VMContext* c)
{
    if (c->callDepth > 0 && VM_IsItem(c, sp, VMT_VAR)) return ReturnValueGeneral(sp, c);
    return VM_RetGeneral(uint32_t{VMT_VAR} << 16, sp, c);
}
} // namespace

namespace
{
// The end of the usual return once everything is checked: the value's bytes
// move to the slot that ends where the arguments ended; without arguments
// that slot is the frame's last bytes, so the caller is restored first. The
// tags left below the new stack pointer (the frame's, the value's, the other
// arguments') are never read: every push writes its own.
// value: the callee's only item's bytes, or those of what it returns without
// pushing it first; valueAt: where they lie (they stay there while the
// return ends), null for a real made in its register.
// kDropped: the caller drops the result (VM_FRAME_DROPPED). The drop takes a
// value that owns nothing and is set just so (as DoPopNull): such a value is
// never pushed, and the caller goes on after the drop; any other is pushed
// for the drop to take.
template <bool kDropped = false>
[[gnu::always_inline]] inline uint8_t* FinishReturnOf(ValueWords value, VMContext* c, VMCallFrame* f,
                                                      uint8_t* end, const uint8_t* valueAt = nullptr)
{
    --c->callDepth;
    // (Taken before the value's stores, which might be the context's to the compiler.)
    const VMOp* next = f->savedOp + 1;
    RestoreCaller<true>(c, f);
    if constexpr (kDropped)
    {
        // Not while the chains hand back to the loop at every instruction
        // (a debugger's check): the loop runs the drop itself then.
        constexpr uint32_t kNeedsWork = 1u << VALUE_STRING | 1u << VALUE_PTR | 1u << (VALUE_UNSET & 31);
        if ((!valueAt || !((1u << (VM_Read<uint32_t>(valueAt + offsetof(RValue, kind)) & 31)) & kNeedsWork)) &&
            __builtin_expect(!VM_BelowChainFloor(c), 1))
        {
            // (VM_NextLeanAfterPop, its test made above.)
            const VMOp* after = next + 1;
            return after->run(after, end, c);
        }
    }
    uint8_t* slot = end;
    value.Store(VM_PushVarSlot(c, slot));
    // Nothing here can fail or throw: the run was going when ret began.
    // The caller goes on by the record's run entry: a lean one stores the
    // record and stack pointer itself where it needs them.
    return VM_NextLeanAfterPop(next, slot, c);
}

template <bool kDropped = false>
[[gnu::always_inline]] inline uint8_t* FinishReturn(const uint8_t* valueAt, VMContext* c, VMCallFrame* f,
                                                    uint8_t* end)
{
    return FinishReturnOf<kDropped>(ValueWords::Load(valueAt), c, f, end, valueAt);
}

// The usual return of a frame with locals: arena locals that hold nothing to
// release end here too (the slow path finds any other as it was). Apart from
// the return without locals, which then keeps to fewer registers.
template <bool kDropped>
[[gnu::noinline]] uint8_t* ReturnWithLocals(uint8_t* sp, VMContext* c, VMCallFrame* f, uint8_t* end)
{
    if (c->localsGiven != VM_LOCALS_ARENA || !ArenaReleaseQuick(c->locals)) return ReturnValueSlow(sp, c);
    return FinishReturn<kDropped>(sp, c, f, end);
}
} // namespace

namespace
{
template <bool kPadded = false, bool kDropped = false>
inline __attribute__((always_inline)) uint8_t* ReturnValue(uint8_t* sp, VMContext* c);

// The ret.v of a frame whose state has kind bits, the value item and the
// frame's place and mark tested: the usual return of one whose call aligned
// its arguments or drops the result (those tests not made again), else the
// slow one.
__attribute__((noinline)) uint8_t* ReturnValueOther(uint8_t* sp, VMContext* c)
{
    const VMCallFrame* f = c->frame;
    if (!g_ProfilerActive && (f->state & ~0xFFu) == VM_FRAME_PADDED) return ReturnValue<true>(sp, c);
    if (!g_ProfilerActive && (f->state & ~0xFFu) == VM_FRAME_DROPPED) return ReturnValue<false, true>(sp, c);
    return ReturnValueSlow(sp, c);
}

template <bool kPadded, bool kDropped>
inline __attribute__((always_inline)) uint8_t* ReturnValue(uint8_t* sp, VMContext* c)
{
    // The usual return: the value is the callee's only item, its frame has
    // nothing to leave and its arguments own nothing. This path calls no
    // function, so it keeps to scratch registers and ends in a plain jump.
    // The value item fills the space up to the frame, so its tags alone say
    // it is there. The frame's state says the rest in one test: a frame with
    // a saved record is a call's (the bottom frame saves none), so the call
    // depth is above 0; no with-statement, try or constructor to end.
    constexpr uint32_t kVarTags =
        uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
    VMCallFrame* f = c->frame;
    auto* frameEnd = reinterpret_cast<uint8_t*>(f + 1);
    // A frame whose state has kind bits goes to ReturnValueOther, which takes
    // the aligned and the dropped kinds here with these tests made.
    if constexpr (!kPadded && !kDropped)
    {
        // (The frame lies at sp + 16, so it is there.)
        if (__builtin_expect(sp + 16 != reinterpret_cast<uint8_t*>(f) ||
                                 VM_Read<uint32_t>(VM_Tag(c, sp)) != kVarTags || f->magic != VM_FRAME_MAGIC,
                             0))
            return ReturnValueSlow(sp, c);
        if (__builtin_expect(f->state > 0xFFu, 0)) return ReturnValueOther(sp, c);
        if (__builtin_expect(g_ProfilerActive, 0)) return ReturnValueSlow(sp, c);
    }
    const int32_t argc = c->argCount;
    uint8_t* end = frameEnd + 16 * int64_t{argc};
    // The arguments are value items (the call found them so, and the
    // callee's items end at its frame): only what they hold is looked at.
    if (__builtin_expect(AnyOwningItem(frameEnd, argc), 0)) return ReturnValueSlow(sp, c);
    // The result ends where the caller's items did, above the aligning word.
    if constexpr (kPadded) end += 4;
    // Arena locals that hold nothing to release end here too, apart (see
    // ReturnWithLocals).
    if (c->locals) return ReturnWithLocals<kDropped>(sp, c, f, end);
    return FinishReturn<kDropped>(sp, c, f, end);
}
} // namespace

uint8_t* VM_ReturnValue(uint8_t* sp, VMContext* c)
{
    return ReturnValue(sp, c);
}

uint8_t* DoRetValue(const VMOp*, uint8_t* sp, VMContext* c)
{
    return ReturnValue(sp, c);
}

namespace
{
// A push followed by ret.v, as one step: the usual return with the value the
// push would make, pushed nowhere. It takes a call's frame (a saved record,
// so not the bottom one) with an empty stack above it, nothing to leave and
// arguments that own nothing; anything else runs the push, then the ret.
// The frame's tests, in the order the steps make them: it lies at sp and
// bears its mark (PlainReturnFrame), its state has no kind bits, the
// profiler is off. A frame whose state has kind bits goes to the step's
// other, which takes the return of a result the caller drops (kDropped)
// with no test made twice, and sends any other kind to the push.
[[gnu::always_inline]] inline bool PlainReturnFrame(const uint8_t* sp, const VMCallFrame* f)
{
    return sp == reinterpret_cast<const uint8_t*>(f) && f->magic == VM_FRAME_MAGIC;
}

// Whether a frame PlainReturnFrame took, whose state has kind bits, is one
// whose caller drops the result (the profiler off).
[[gnu::always_inline]] inline bool PlainReturnDropped(const VMCallFrame* f)
{
    return (f->state & ~0xFFu) == VM_FRAME_DROPPED && !g_ProfilerActive;
}

// The end of the arguments of the frame at sp (where the result ends); null
// when one owns something.
[[gnu::always_inline]] inline uint8_t* PlainReturnEnd(uint8_t* sp, const VMContext* c)
{
    // A call frame's arguments lie just above it.
    uint8_t* frameEnd = sp + sizeof(VMCallFrame);
    const int32_t argc = c->argCount;
    if (__builtin_expect(AnyOwningItem(frameEnd, argc), 0)) return nullptr;
    return frameEnd + 16 * int64_t{argc};
}

// The end of a push and return from a frame with locals (value taken), when
// they are arena locals that hold nothing to release, as the usual return
// ends them; else the push runs, then the ret. Apart, as ReturnWithLocals,
// so that the steps without locals keep to scratch registers.
// valueAt: where the value's bytes lie (they stay there when the locals
// end), null for a real made in its register.
template <bool kDropped>
[[gnu::noinline]] uint8_t* PushReturnWithLocals(const VMOp* ins, uint8_t* sp, VMContext* c, ValueWords value,
                                                VMHandler push, const uint8_t* valueAt)
{
    if (c->localsGiven != VM_LOCALS_ARENA || !ArenaReleaseQuick(c->locals)) return push(ins, sp, c);
    auto* f = reinterpret_cast<VMCallFrame*>(sp);
    return FinishReturnOf<kDropped>(value, c, f, sp + sizeof(VMCallFrame) + 16 * int64_t{c->argCount}, valueAt);
}

// The push-and-return steps below, for a frame whose caller drops the result
// (kDropped: entered from the step's other only, the frame's tests made) or
// not.
template <bool kDropped> uint8_t* PushArgumentReturn(const VMOp* ins, uint8_t* sp, VMContext* c);
[[gnu::noinline]] uint8_t* PushArgumentReturnOther(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (PlainReturnDropped(c->frame)) return PushArgumentReturn<true>(ins, sp, c);
    return DoPushArgument(ins, sp, c);
}

template <bool kDropped> inline uint8_t* PushArgumentReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.v argumentN; ret.v: an argument whose bits copy as its push copies them.
    const int32_t k = ins->id - (g_InstanceBuiltinCount + 2);
    if constexpr (!kDropped)
    {
        const VMCallFrame* f = c->frame;
        if (__builtin_expect(!PlainReturnFrame(sp, f), 0)) return DoPushArgument(ins, sp, c);
        if (__builtin_expect(f->state > 0xFFu, 0)) return PushArgumentReturnOther(ins, sp, c);
        if (__builtin_expect(g_ProfilerActive, 0)) return DoPushArgument(ins, sp, c);
    }
    uint8_t* end = PlainReturnEnd(sp, c);
    if (__builtin_expect(!end || uint32_t(k) >= uint32_t(c->argCount), 0)) return DoPushArgument(ins, sp, c);
    // (The frame is the one at sp now: named so, the compiler keeps one register for both.)
    auto* f = reinterpret_cast<VMCallFrame*>(sp);
    const uint8_t* argument = sp + sizeof(VMCallFrame) + 16 * int64_t{k};
    if (__builtin_expect(!VM_IsSetBitsValue(reinterpret_cast<const RValue*>(argument)), 0))
        return DoPushArgument(ins, sp, c);
    if (c->locals)
        return PushReturnWithLocals<kDropped>(ins, sp, c, ValueWords::Load(argument), DoPushArgument, argument);
    return FinishReturn<kDropped>(argument, c, f, end);
}

template <bool kDropped> uint8_t* PushIntAsValueReturn(const VMOp* ins, uint8_t* sp, VMContext* c);
[[gnu::noinline]] uint8_t* PushIntAsValueReturnOther(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (PlainReturnDropped(c->frame)) return PushIntAsValueReturn<true>(ins, sp, c);
    return DoPushIntAsValue(ins, sp, c);
}

template <bool kDropped> inline uint8_t* PushIntAsValueReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // pushi or push.i; conv.i.v; ret.v: the int32 as the real the conversion makes.
    if constexpr (!kDropped)
    {
        const VMCallFrame* f = c->frame;
        if (__builtin_expect(!PlainReturnFrame(sp, f), 0)) return DoPushIntAsValue(ins, sp, c);
        if (__builtin_expect(f->state > 0xFFu, 0)) return PushIntAsValueReturnOther(ins, sp, c);
        if (__builtin_expect(g_ProfilerActive, 0)) return DoPushIntAsValue(ins, sp, c);
    }
    uint8_t* end = PlainReturnEnd(sp, c);
    if (__builtin_expect(!end, 0)) return DoPushIntAsValue(ins, sp, c);
    auto* f = reinterpret_cast<VMCallFrame*>(sp);
    const ValueWords value = ValueWords::Real(double(ConstantOf(ins)));
    if (c->locals) return PushReturnWithLocals<kDropped>(ins, sp, c, value, DoPushIntAsValue, nullptr);
    return FinishReturnOf<kDropped>(value, c, f, end);
}

template <bool kDropped> uint8_t* PushLocalReturn(const VMOp* ins, uint8_t* sp, VMContext* c);
[[gnu::noinline]] uint8_t* PushLocalReturnOther(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (PlainReturnDropped(c->frame)) return PushLocalReturn<true>(ins, sp, c);
    return DoPushLocal(ins, sp, c);
}

template <bool kDropped> inline uint8_t* PushLocalReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.l; ret.v: an inline local whose bits copy as its push copies them
    // (taken before the locals end: their slots are the arena's to reuse).
    // (The id as the preparation decoded it: one load less.)
    const int32_t id = ins->id;
    const RValue* slot = VMInlineLocals(c)[id];
    if constexpr (!kDropped)
    {
        const VMCallFrame* f = c->frame;
        if (__builtin_expect(!PlainReturnFrame(sp, f), 0)) return DoPushLocal(ins, sp, c);
        if (__builtin_expect(f->state > 0xFFu, 0)) return PushLocalReturnOther(ins, sp, c);
        if (__builtin_expect(g_ProfilerActive, 0)) return DoPushLocal(ins, sp, c);
    }
    uint8_t* end = PlainReturnEnd(sp, c);
    if (__builtin_expect(!end, 0)) return DoPushLocal(ins, sp, c);
    if (__builtin_expect(!slot || !VM_IsSetBitsValue(slot), 0)) return DoPushLocal(ins, sp, c);
    // A local means locals: their end is this step's own, not apart as
    // PushReturnWithLocals (no path here without them to keep in scratch
    // registers), so the end of the arguments found above serves it.
    const auto* valueAt = reinterpret_cast<const uint8_t*>(slot);
    const ValueWords value = ValueWords::Load(valueAt);
    if (c->localsGiven != VM_LOCALS_ARENA || !ArenaReleaseQuick(c->locals)) return DoPushLocal(ins, sp, c);
    return FinishReturnOf<kDropped>(value, c, reinterpret_cast<VMCallFrame*>(sp), end, valueAt);
}
} // namespace

uint8_t* DoPushArgumentReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PushArgumentReturn<false>(ins, sp, c);
}

uint8_t* DoPushIntAsValueReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PushIntAsValueReturn<false>(ins, sp, c);
}

uint8_t* DoPushLocalReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PushLocalReturn<false>(ins, sp, c);
}

namespace
{
// What VM_ReturnNumber leaves where it cannot return: the result item as
// the operator leaves it, and the ret record next (the stack may have grown
// by the operands the step took from their slots).
[[gnu::noinline]] uint8_t* LeaveNumberForReturn(const VMOp* ret, uint8_t* end, VMContext* c, double v)
{
    uint8_t* top = end - 16;
    VM_WriteReal(top, v);
    VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
    return VM_NextLean(ret, top, c);
}

// The locals' end for VM_ReturnNumber, as PushReturnWithLocals ends them.
template <bool kDropped>
[[gnu::noinline]] uint8_t* NumberReturnWithLocals(const VMOp* ret, uint8_t* end, VMContext* c, double v,
                                                  uint8_t* resultEnd)
{
    if (c->localsGiven != VM_LOCALS_ARENA || !ArenaReleaseQuick(c->locals))
        return LeaveNumberForReturn(ret, end, c, v);
    return FinishReturnOf<kDropped>(ValueWords::Real(v), c, reinterpret_cast<VMCallFrame*>(end), resultEnd);
}

template <bool kDropped> uint8_t* ReturnNumber(const VMOp* ret, uint8_t* end, VMContext* c, double v);
[[gnu::noinline]] uint8_t* ReturnNumberOther(const VMOp* ret, uint8_t* end, VMContext* c, double v)
{
    if (PlainReturnDropped(c->frame)) return ReturnNumber<true>(ret, end, c, v);
    return LeaveNumberForReturn(ret, end, c, v);
}

template <bool kDropped> inline uint8_t* ReturnNumber(const VMOp* ret, uint8_t* end, VMContext* c, double v)
{
    // (The frame's tests as the push-and-return steps make them.)
    if constexpr (!kDropped)
    {
        const VMCallFrame* f = c->frame;
        if (__builtin_expect(!PlainReturnFrame(end, f), 0)) return LeaveNumberForReturn(ret, end, c, v);
        if (__builtin_expect(f->state > 0xFFu, 0)) return ReturnNumberOther(ret, end, c, v);
        if (__builtin_expect(g_ProfilerActive, 0)) return LeaveNumberForReturn(ret, end, c, v);
    }
    uint8_t* resultEnd = PlainReturnEnd(end, c);
    if (__builtin_expect(!resultEnd, 0)) return LeaveNumberForReturn(ret, end, c, v);
    auto* f = reinterpret_cast<VMCallFrame*>(end);
    if (c->locals) return NumberReturnWithLocals<kDropped>(ret, end, c, v, resultEnd);
    return FinishReturnOf<kDropped>(ValueWords::Real(v), c, f, resultEnd);
}
} // namespace

uint8_t* VM_ReturnNumber(const VMOp* ret, uint8_t* end, VMContext* c, double v)
{
    // An operator's number result followed by ret.v: the usual return of the
    // real the operator would leave, where the push and return would take it.
    return ReturnNumber<false>(ret, end, c, v);
}

uint8_t* DoRet(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // ret.v returns here, checking the item and the frame itself, and goes
    // straight on after the caller's call.
    const uint32_t word = ins->word;
    if (__builtin_expect(((word >> 16) & 0xFF) == VMT_VAR, 1)) return ReturnValue(sp, c);
    return VM_RetGeneral(word, sp, c);
}

namespace
{
// The plain call's start record: a script whose start is known (byte code
// prepared, no constructor), at least its declared arguments, no tracing or
// profiling, room for the frame, arguments at a value's alignment unless the
// caller aligns them; null for every other call (so the plain call makes no
// call of its own and keeps to scratch registers).
// argsChecked: the caller has found argc value items at sp. anyAlignment:
// the caller aligns arguments that lie off a value's alignment (room for
// the word that takes is checked here).
// kArgs: the argument count when the handler knows it (the test of the
// items' tags then takes a compare each, unrolled), else -1.
template <int32_t kArgs> [[gnu::always_inline]] inline bool ArgumentItems(VMContext* c, const uint8_t* p, int32_t argc)
{
    if constexpr (kArgs < 0)
        return VM_IsVarItems(c, p, argc);
    else
    {
        if (p + 16 * kArgs > VM_Limit(c)) return false;
        // Each item's four tags apart: the pushes stored them so, and one
        // read over several of those stores would wait for them to retire.
        constexpr uint32_t kVarTags =
            uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
        const uint8_t* t = VM_Tag(c, p);
        return [&]<size_t... I>(std::index_sequence<I...>)
        { return ((VM_Read<uint32_t>(t + 4 * I) == kVarTags) && ...); }(std::make_index_sequence<size_t(kArgs)>{});
    }
}

template <bool argsChecked = false, bool anyAlignment = false, int32_t kArgs = -1>
inline __attribute__((always_inline)) const VMOp* PlainStart(CScript* script, int32_t argc, uint8_t* sp,
                                                            VMContext* c)
{
    constexpr size_t kRoom = sizeof(VMCallFrame) + (anyAlignment ? 4 : 0);
    CCode* code = script ? script->GetCode() : nullptr;
    VMBuffer* b = code ? code->m_code : nullptr;
    const VMOp* start = b ? static_cast<const VMOp*>(b->m_callStart) : nullptr;
    // (sp is above the low mark, so the frame's place lies inside the stack.)
    if (__builtin_expect(!start || argc < code->m_args || (g_VMTraceCalls | g_ProfilerActive) ||
                             sp - kRoom < c->stackLow || (!anyAlignment && (reinterpret_cast<uintptr_t>(sp) & 7)) ||
                             (!argsChecked && !ArgumentItems<kArgs>(c, sp, argc)),
                         0))
        return nullptr;
    return start;
}

// kSetOp: the caller does not go on at the callee's first instruction itself
// (VM_Next sets the record as it does). kSelf: as PushFrame's. op: the call's
// record, as PushFrame's.
template <bool kSetOp = true, uint32_t kState = 0, bool kSelf = false>
inline __attribute__((always_inline)) uint8_t* EnterPlain(const VMOp* start, CScript* script, int32_t argc,
                                                          uint8_t* sp, VMContext* c, KXObjectBase* locals,
                                                          CInstance* calleeSelf, const VMOp* op)
{
    CCode* code = script->GetCode();
    VMCallFrame* f = PushFrame<false, kState, kSelf>(c, op, sp, argc, code, locals, calleeSelf);
    if constexpr (kSetOp) c->op = start;
    return reinterpret_cast<uint8_t*>(f);
}

// The plain call of arguments above an int32 item; kept apart as the general
// call is.
__attribute__((noinline)) uint8_t* CallPlainAlignedAndGo(const VMOp* start, CScript* script, int32_t argc,
                                                         uint8_t* sp, VMContext* c)
{
    sp = EnterPlain<false>(start, script, argc, AlignArguments(sp, argc, c), c, nullptr, nullptr, c->op);
    c->frame->state |= VM_FRAME_PADDED;
    return VM_NextAfterPop(start + 1, sp, c);
}

// Kept apart so that the plain call calls no function and ends in a plain jump.
__attribute__((noinline)) uint8_t* CallScriptGeneralAndGo(CScript* script, int32_t argc, uint8_t* sp, VMContext* c)
{
    return VM_Continue(CallScriptGeneral(script, argc, sp, c, nullptr), c);
}
} // namespace

uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMContext* c, KXObjectBase* locals)
{
    if (const VMOp* start = PlainStart(script, argc, sp, c))
        return EnterPlain(start, script, argc, sp, c, locals, nullptr, c->op);
    return CallScriptGeneral(script, argc, sp, c, locals);
}

namespace
{
__attribute__((noinline)) uint8_t* CallMethodScriptGeneral(CScript* script, int32_t argc, uint8_t* args, VMContext* c,
                                                          CInstance* self)
{
    const int32_t depth = c->callDepth;
    uint8_t* result = CallScriptGeneral(script, argc, args, c, nullptr);
    // Only a callee that runs gets the target as self; a script with nothing
    // to run leaves the caller's.
    if (c->callDepth > depth)
    {
        c->self = self;
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);
    }
    return VM_Continue(result, c);
}
} // namespace

uint8_t* VM_CallMethodScript(CScript* script, int32_t argc, uint8_t* args, VMContext* c, CInstance* self)
{
    // The method call has checked the argument items.
    const VMOp* start = PlainStart<true>(script, argc, args, c);
    if (__builtin_expect(!start, 0)) return CallMethodScriptGeneral(script, argc, args, c, self);
    uint8_t* sp = EnterPlain<false, 0, true>(start, script, argc, args, c, nullptr, self, c->op);
    // The plain call cannot fail or throw: the run was going when it began.
    return VM_NextAfterPop(start + 1, sp, c);
}

namespace
{
// kArgs: the argument count when the handler knows it (its argument checks
// then take a compare each), else -1 and argc says it. kState: the frame's
// state bits of the call's kind (VM_FRAME_DROPPED), for the plain call only.
// ins: the call's record. kEnter: the context holds neither it nor sp yet
// (the handler's run entry): the plain call saves ins in its frame and
// stores nothing else before going on, the others store both first.
template <int32_t kArgs = -1, uint32_t kState = 0, bool kEnter = false>
inline __attribute__((always_inline)) uint8_t* CallScriptIndex(const VMOp* ins, int32_t index, int32_t argc,
                                                               uint8_t* sp, VMContext* c)
{
    if constexpr (kArgs >= 0) argc = kArgs;
    CScript* script = Script_Get(index);
    const VMOp* start = PlainStart<false, true, kArgs>(script, argc, sp, c);
    if (__builtin_expect(!start, 0))
    {
        if constexpr (kEnter) VM_Enter(ins, sp, c);
        return CallScriptGeneralAndGo(script, argc, sp, c);
    }
    if (__builtin_expect(reinterpret_cast<uintptr_t>(sp) & 7, 0))
    {
        if constexpr (kEnter) VM_Enter(ins, sp, c);
        return CallPlainAlignedAndGo(start, script, argc, sp, c);
    }
    sp = EnterPlain<false, kState>(start, script, argc, sp, c, nullptr, nullptr, ins);
    // The callee starts by its first record's run entry, as the return
    // goes on (FinishReturnOf).
    return VM_NextLeanAfterPop(start + 1, sp, c);
}

// The script call of kArgs arguments, chosen at preparation for the counts
// calls mostly have; DoCallScriptFused takes the others. kDrop: the record
// after the call is a plain drop of its result (VM_FRAME_DROPPED).
template <int32_t kArgs, bool kDrop = false> uint8_t* DoCallScriptArgs(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // (The record's id is the operand itself: the preparation takes only
    // script ids, all below its mask, here; one load less on the way to the callee.)
    return CallScriptIndex<kArgs, kDrop ? VM_FRAME_DROPPED : 0>(ins, ins->id - SCRIPT_ID_BASE, kArgs, sp, c);
}
template <int32_t kArgs, bool kDrop = false>
[[gnu::flatten]] uint8_t* StoreAndCallScriptArgs(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return CallScriptIndex<kArgs, kDrop ? VM_FRAME_DROPPED : 0, true>(ins, ins->id - SCRIPT_ID_BASE, kArgs, sp, c);
}
constexpr VMHandler kCallScriptArgs[] = {DoCallScriptArgs<0>, DoCallScriptArgs<1>, DoCallScriptArgs<2>,
                                         DoCallScriptArgs<3>, DoCallScriptArgs<4>};
constexpr VMHandler kStoreAndCallScriptArgs[] = {StoreAndCallScriptArgs<0>, StoreAndCallScriptArgs<1>,
                                                 StoreAndCallScriptArgs<2>, StoreAndCallScriptArgs<3>,
                                                 StoreAndCallScriptArgs<4>};
constexpr VMHandler kCallScriptArgsDropped[] = {DoCallScriptArgs<0, true>, DoCallScriptArgs<1, true>,
                                                DoCallScriptArgs<2, true>, DoCallScriptArgs<3, true>,
                                                DoCallScriptArgs<4, true>};
constexpr VMHandler kStoreAndCallScriptArgsDropped[] = {
    StoreAndCallScriptArgs<0, true>, StoreAndCallScriptArgs<1, true>, StoreAndCallScriptArgs<2, true>,
    StoreAndCallScriptArgs<3, true>, StoreAndCallScriptArgs<4, true>};
} // namespace

uint8_t* DoCallScriptFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return CallScriptIndex(ins, ins->id - SCRIPT_ID_BASE, int32_t(ins->word & 0xFFFF), sp, c);
}

VMHandler VM_CallScriptHandler(int32_t argc)
{
    return argc >= 0 && argc < int32_t(std::size(kCallScriptArgs)) ? kCallScriptArgs[argc]
                                                                   : DoCallScriptFused;
}

VMHandler VM_CallScriptRunEntry(VMHandler handler)
{
    for (size_t i = 0; i < std::size(kCallScriptArgs); ++i)
    {
        if (handler == kCallScriptArgs[i]) return kStoreAndCallScriptArgs[i];
        if (handler == kCallScriptArgsDropped[i]) return kStoreAndCallScriptArgsDropped[i];
    }
    return handler == DoCallScriptFused ? VM_StoreAndCallScript : nullptr;
}

VMHandler VM_CallScriptDroppedHandler(const VMOp* call)
{
    if (!VM_IsPlainDrop(&call[1])) return nullptr;
    for (size_t i = 0; i < std::size(kCallScriptArgs); ++i)
        if (call->handler == kCallScriptArgs[i]) return kCallScriptArgsDropped[i];
    return nullptr;
}

uint8_t* VM_CallScriptIndex(int32_t index, int32_t argc, uint8_t* sp, VMContext* c)
{
    return CallScriptIndex(c->op, index, argc, sp, c);
}

[[gnu::flatten]] uint8_t* VM_StoreAndReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return DoRet(ins, sp, c);
}

[[gnu::flatten]] uint8_t* VM_StoreAndCallScript(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return DoCallScriptFused(ins, sp, c);
}

uint8_t* DoEndOfCode(const VMOp*, uint8_t* sp, VMContext* c)
{
    if (c->callDepth <= 0)
    {
        c->finished = true;
        return sp;
    }
    // Code that ends without ret returns real 0, written as bytes: the slot
    // still holds the bytes of an argument the pop released.
    sp = VM_PopFrame(sp, c);
    VM_PushValueBytes(c, sp, RValue(0.0));
    return sp;
}

bool VM_SetPc(VMContext* c, int32_t offset)
{
    if (!c || offset < 0 || offset >= c->Form()->size || (offset & 3) || c->Form()->offsetMap[offset >> 2] < 0)
        return false;
    c->resume = OpAt(c, offset);
    return true;
}

// ---------------------------------------------------------------------------
// The exception machinery's view of runs and frames.

namespace
{
// A try record's catch or finally offset that is not an instruction: the run
// reports the damage when it would resume there.
bool g_BadCatchTarget = false;

VMCallFrame* PreviousFrame(const VMContext*, const VMCallFrame* f)
{
    return f->previousFrame;
}

TryRecord** HookTryList(VMContext* c)
{
    VMCallFrame* f = c->frame;
    if (!f) return nullptr;
    // A frame without its mark means the VM stack is corrupt.
    if (f->magic != VM_FRAME_MAGIC) std::abort();
    // A call leaves the list unwritten until a try asks for it.
    if (!(f->state & VM_FRAME_TRY))
    {
        f->tryRecord = nullptr;
        f->state |= VM_FRAME_TRY;
    }
    return &f->tryRecord;
}

bool HookPopFrame(VMContext* c)
{
    if (c->callDepth <= 0 || !c->frame || !c->frame->savedCode) return false;
    // The stack pointer follows the frames, so that the caller's items are
    // released from the right place when its run resumes or ends.
    c->sp = VM_PopFrame(c->sp, c);
    c->unwound = true;
    return true;
}

void HookJump(VMContext* c, int32_t offset)
{
    if (VM_SetPc(c, offset)) return;
    c->resume = c->Form()->End();
    g_BadCatchTarget = true;
}

uint8_t* HookStackBase(VMContext* c)
{
    // The top end: offsets from it survive the stack's growth, which copies
    // the block to the top of a larger one.
    return c->StackTop();
}

bool HookHasTryTarget(VMContext* c)
{
    for (VMCallFrame* f = c->frame; f; f = PreviousFrame(c, f))
        if (const TryRecord* t = f->Tries()) return t->catchOffset != -1 || t->finallyOffset != -1;
    return false;
}

void HookDescribe(VMErrorInfo* out)
{
    const VMContext* c = g_VMCurrentContext;
    *out = VMErrorInfo();
    if (!c) return;
    out->running = true;
    out->self = c->self;
    out->other = c->other;
    out->codeName = c->Name();
    const VMLineEntry* entry = Debug_FindLineEntry(c->Lines(), c->InstructionOffset());
    char* file = nullptr;
    const int32_t line = Debug_GetLineNumber(entry, c->Source(), &file);
    if (line < 0) return;
    // The report copies what it needs before the next error.
    static std::string s_File;
    s_File = file ? file : "";
    delete[] file;
    out->hasLines = true;
    out->line = line;
    out->sourceFile = s_File.c_str();
    out->sourceLine = Debug_GetSourceLine(entry, c->Source());
}

const VMExceptionHooks kExceptionHooks = {
    [] { return g_VMCurrentContext; },
    [](VMContext* c) { return c->previous; },
    HookTryList,
    HookPopFrame,
    HookJump,
    HookStackBase,
    HookHasTryTarget,
    [](VMContext* c, CInstance* self, CInstance* other)
    {
        c->self = self;
        c->other = other;
        // The catch writes arrays as the try's self, whatever with-body it left.
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);
    },
    HookDescribe,
    [](VMContext* c) { c->aborted = true; },
};

// Items left between where an instruction stopped and where the catch code
// resumes belong to the abandoned try body: released, with its with-states.
void DropTryBody(VMContext* c, uint8_t* from, const uint8_t* resume)
{
    const int32_t frame = Distance(c, c->frame);
    const int32_t resumeDistance = Distance(c, resume);
    while (!c->withs.empty() && c->withs.back().frame == frame && c->withs.back().base >= resumeDistance)
    {
        const VMWithRecord r = c->withs.back();
        c->withs.pop_back();
        if (r.listForm) delete[] VM_Read<CInstance**>(c->StackTop() - r.base - 24);
        std::memset(VM_Tag(c, c->StackTop() - r.top), TAG_FREE, size_t(r.top - r.base) / 4);
    }
    if (from && from < resume) VM_ReleaseItems(c, from, const_cast<uint8_t*>(resume));
}
} // namespace

void VM_ForgetSavedRecords(const VMOp* first, const VMOp* last)
{
    VMContext* innermost = g_VMCurrentContext;
    while (innermost && innermost->next)
        innermost = innermost->next;
    for (VMContext* c = innermost; c; c = c->previous)
        for (VMCallFrame* f = c->frame; f && f->magic == VM_FRAME_MAGIC; f = f->previousFrame)
            if (f->savedOp >= first && f->savedOp < last)
            {
                // The offset it gave goes into the frame before the record goes.
                f->savedPc = f->SavedPc();
                f->state |= VM_FRAME_NO_RECORD;
                f->savedOp = nullptr;
            }
}

const VMExceptionHooks* VM_GetExceptionHooks()
{
    return &kExceptionHooks;
}

uint8_t* VM_StoreAndRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return ins->handler(ins, sp, c);
}

uint8_t* VM_PumpAndNext(const VMOp* at, const VMOp* next, uint8_t* sp, VMContext* c)
{
    // What the pump runs may raise, collect, run scripts or ask for the
    // run's place (the debugger): it sees this run as it stands, whether the
    // handler that pumps stored anything or not.
    VM_Enter(at, sp, c);
    g_VMBranchesToPump = kVMBranchesPerPump;
    Win32_ProcessMessages();
    // What the pump ran may have stopped the run: the loop takes that up.
    if (c->aborted | g_JSThrowInProgress)
    {
        c->op = next - 1;
        return sp;
    }
    return VM_Next(next, sp, c);
}

void VM_BreakChains()
{
    for (VMContext* c = g_VMCurrentContext; c; c = c->previous)
        c->chainFloor = UINTPTR_MAX;
}

void VM_Init()
{
    Exception_SetVMHooks(&kExceptionHooks);
}

// ---------------------------------------------------------------------------
// The loop.

namespace
{
// Moves a finished run's result out of the stack: a value item moves as it
// is; other items are left (the stack holds no value).
void TakeResult(VMContext* c, uint8_t* sp, RValue* result)
{
    uint8_t* bottom = reinterpret_cast<uint8_t*>(c->frame);
    if (result && sp < bottom && VM_IsItem(c, sp, VMT_VAR))
    {
        RValue_Free(result);
        std::memcpy(static_cast<void*>(result), sp, 16);
        *VM_Tag(c, sp) = TAG_FREE;
        sp += 16;
    }
    if (sp < bottom) VM_ReleaseItems(c, sp, bottom);
}

// Pops what frames remain after the run stopped early (an error, or a script
// exception handled further out), releasing the items of each function from
// where the stopped instruction began.
void UnwindFrames(VMContext* c)
{
    uint8_t* sp = c->sp;
    while (c->callDepth > 0 && c->frame && c->frame->savedCode)
    {
        VMCallFrame* f = c->frame;
        if (f->magic != VM_FRAME_MAGIC) std::abort();
        auto* frameStart = reinterpret_cast<uint8_t*>(f);
        if (sp && sp < frameStart) VM_ReleaseItems(c, sp, frameStart);
        --c->callDepth;
        LeaveFrame(c, f);
        auto* args = reinterpret_cast<uint8_t*>(c->args);
        sp = args + 16 * int64_t{c->argCount};
        VM_ReleaseItems(c, args, sp);
        sp += f->Pad();
        RestoreCaller(c, f);
    }
    auto* bottom = reinterpret_cast<uint8_t*>(c->frame);
    if (sp && bottom && sp < bottom) VM_ReleaseItems(c, sp, bottom);
    c->sp = nullptr;
    VM_DropWithStates(c, -1);
}

// Native stack that a chain of fast handlers may take below the loop where
// the compiler does not turn their calls into jumps (sanitizer builds).
constexpr uintptr_t kChainStack = 32 * 1024;

void RunLoop(VMContext* c, RValue* result)
{
    uint8_t* sp = c->bottomSp;
    const uintptr_t floor = VM_NativeStack() - kChainStack;
    for (;;)
    {
        // The end record after the last instruction ends the code (DoEndOfCode).
        const VMOp* op = c->op + 1;
        if (sp < c->stackLow)
        {
            c->sp = sp;
            sp = VM_GrowStackForCall(sp, c, 0);
            if (!sp) return;
        }
        c->op = op;
        // The debugger's look at each instruction: breakpoints, steps and
        // polling; the instruction is one at a time while it looks.
        const bool debugging = g_DebugVMCheck != 0;
        if (__builtin_expect(debugging, 0) && op != c->Form()->End())
        {
            c->sp = sp;
            Debug_VMCheck(c, op->offset);
        }
        // Stored here for every handler, lean or not: the loop calls the
        // handler itself, not the record's run entry.
        c->sp = sp;
        c->chainFloor = debugging ? UINTPTR_MAX : floor;
        bool native = false;
        try
        {
            sp = op->handler(op, sp, c);
        }
        catch (const KXTSLException& e)
        {
            // An engine error raised inside the instruction: a try block in
            // script code may take it, else it goes on to the caller.
            if (c->aborted) throw;
            if (!Exception_CatchInRun(c, e)) return;
            sp = nullptr;
            native = true;
        }
        if (__builtin_expect(c->aborted | c->finished | g_JSThrowInProgress, 0))
        {
            if (c->finished) break;
            // Frames popped by the unwinding moved the stack pointer along
            // with them; otherwise the instruction's own result stands. (Calls
            // and returns chain, so the frame the loop started in tells nothing.)
            if (sp && !c->unwound) c->sp = sp;
            c->unwound = false;
            if (c->aborted || Exception_LeavesRun(c)) return;
            // This run holds the handler: the stack is cut back to where
            // the try began and the exception value is pushed for the catch code.
            DropTryBody(c, c->sp, Exception_GetResume().stack);
            sp = Exception_ResumeHere(c, native);
            VM_SetTags(c, sp, 16, TAG_VAR, TAG_CONT);
            c->sp = sp;
            if (g_BadCatchTarget)
            {
                g_BadCatchTarget = false;
                Exception_ClearPending();
                VM_BadCode(c, sp, "catch or finally offset is not an instruction");
                return;
            }
            if (c->resume)
            {
                VM_Jump(c, c->resume);
                c->resume = nullptr;
            }
        }
    }
    TakeResult(c, sp, result);
    c->sp = nullptr;
}
} // namespace

void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, KXObjectBase* locals,
                int32_t argc, RValue* args)
{
    if (!code || !code->m_code) return;
    if (!Exception_GetVMHooks()) VM_Init();
    if (g_VMCurrentContext)
    {
        // A nested run (a built-in calling back into script code): the guard
        // against running out of native stack.
        char here;
        if (reinterpret_cast<uintptr_t>(&here) < NativeStackLow() + kNativeStackReserve)
        {
            const char* name = code->m_name ? code->m_name : "";
            std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
            std::fflush(stdout);
            // Standard error stands in for the system debugger's output.
            std::fputs("Stack Overflow detected!!! exiting...\n", stderr);
            if (g_RunnerOptions.headless)
                Error_Raise("Stack overflow detected - %s", name);
            else
                Host_ShowMessageBox("Stack overflow...", name);
            std::exit(1);
        }
    }
    if (g_VMTraceCalls) g_pDebugConsole->Output("script = %s\n", code->m_name ? code->m_name : "");
    if (g_VMInstructionTrace) VM_TraceInstruction(code->m_name, code->m_code, g_pDebugConsole);
    if (argc < 0 || !args) argc = 0;

    VMContext c;
    TakeBlock(&c);
    const int32_t declared = code->m_args;
    int32_t n = argc > declared ? argc : declared;
    // Arguments beyond what a block can hold are not kept.
    if (n > (kPoolStack - 2048) / 16) n = argc = std::min(argc, (kPoolStack - 2048) / 16);
    std::memset(c.tags, TAG_FREE, size_t(kPoolTags));
    uint8_t* top = c.StackTop();
    auto* argv = reinterpret_cast<RValue*>(top - 16 - 16 * int64_t{n});
    if (argc) std::memcpy(static_cast<void*>(argv), args, size_t(16) * size_t(argc));
    // The run holds its own hold on each given argument, so that a run ended
    // by an exception can drop its values and leave the caller's untouched.
    for (int32_t i = 0; i < argc; ++i)
    {
        if (argv[i].Kind() == VALUE_STRING && argv[i].pString) argv[i].pString->Inc();
        if (argv[i].Kind() == VALUE_PTR) argv[i].flags &= ~RVALUE_FLAG_OWNS_PTR;
    }
    for (int32_t i = argc; i < n; ++i)
        RValue_SetUndefined(&argv[i]);
    for (int32_t i = 0; i < n; ++i)
        VM_SetTags(&c, reinterpret_cast<uint8_t*>(argv + i), 16, TAG_VAR, TAG_CONT);
    VM_SetTags(&c, top - 16, 16, TAG_FRAME, TAG_FRAME);

    RValue* savedArgs = g_VMArgs;
    const int32_t savedCount = g_VMArgCount;
    const int64_t savedOwner = g_CurrentArrayOwner;
    // The run's frames hold its arguments from here on (Code_RunningArgs);
    // the pointer stays the bottom frame's for what records it (the try hook).
    g_VMArgs = argv;
    g_VMArgCount = VM_ARGS_IN_RUN;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);

    auto* bottom = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(argv) - sizeof(VMCallFrame));
    std::memset(static_cast<void*>(bottom), 0, sizeof *bottom);
    bottom->magic = VM_FRAME_MAGIC;
    bottom->previousFrame = nullptr;
    bottom->savedArgCount = uint32_t(n);
    bottom->state = VM_FRAME_NO_RECORD;
    VM_SetTags(&c, reinterpret_cast<uint8_t*>(bottom), int32_t(sizeof *bottom), TAG_FRAME, TAG_FRAME);
    c.frame = bottom;
    c.bottomSp = reinterpret_cast<uint8_t*>(bottom);
    c.args = argv;
    c.argCount = n;
    c.self = self;
    c.other = other;
    c.code = code;

    c.previous = g_VMCurrentContext;
    if (c.previous) c.previous->next = &c;
    g_VMCurrentContext = &c;

    auto finish = [&](bool unwinding)
    {
        if (c.previous) c.previous->next = nullptr;
        g_VMCurrentContext = c.previous;
        auto* own = reinterpret_cast<RValue*>(c.StackTop() - 16 - 16 * int64_t{n});
        if (unwinding)
        {
            // A run ended by an exception leaves the caller's arguments as
            // they were given.
            for (int32_t i = 0; i < argc; ++i)
                RValue_Free(&own[i]);
        }
        else
        {
            // The caller sees what the script assigned to its arguments; an
            // owned pointer the script kept stays the caller's to delete.
            for (int32_t i = 0; i < argc; ++i)
            {
                if (own[i].Kind() == VALUE_PTR && args[i].Kind() == VALUE_PTR && own[i].ptr == args[i].ptr)
                    own[i].flags = args[i].flags;
                else
                    RValue_Free(&args[i]);
            }
            if (argc) std::memcpy(static_cast<void*>(args), own, size_t(16) * size_t(argc));
        }
        // Padding arguments are the run's own.
        for (int32_t i = argc; i < n; ++i)
            RValue_Free(&own[i]);
        g_VMArgs = savedArgs;
        g_VMArgCount = savedCount;
        g_CurrentArrayOwner = savedOwner;
        VM_LeaveLocals(&c);
        c.locals = nullptr;
        VM_CacheLocals(&c);
        // Try statements still open in the bottom frame end with the run.
        if (c.frame)
        {
            TryRecord_FreeList(c.frame->Tries());
            c.frame->tryRecord = nullptr;
        }
        GiveBlock(&c);
    };

    try
    {
        const int32_t start = code->m_start;
        PrepareCurrent(&c);
        if (locals)
        {
            c.locals = locals;
            c.localsGiven = VM_LOCALS_GIVEN;
        }
        else
        {
            c.locals = nullptr;
            c.localsGiven = VM_LOCALS_LAZY;
        }
        VM_CacheLocals(&c);
        const int32_t index =
            start >= 0 && start <= c.Form()->size && !(start & 3) ? c.Form()->offsetMap[start >> 2] : -1;
        if (index < 0)
            VM_BadCode(&c, c.bottomSp, "start offset is not an instruction");
        else
        {
            c.op = c.Form()->Ops() + index - 1;
            RunLoop(&c, result);
        }
        if (c.callDepth > 0 || !c.withs.empty() || c.sp) UnwindFrames(&c);
    }
    catch (...)
    {
        UnwindFrames(&c);
        finish(true);
        throw;
    }
    finish(g_JSThrowInProgress);
}
