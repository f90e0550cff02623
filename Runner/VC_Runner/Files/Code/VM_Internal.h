#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable.h"
#include "Libs/NumberText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

// Shared by the VM's own sources: stack item tags, typed pushes and pops, the
// checks that keep untrusted byte code from misreading the stack, and the
// handlers that the preparation installs.

// One tag per 4-byte stack word. An item's first word carries its kind, the
// rest TAG_CONT; with-states and frames mark every word, so no pop reaches them.
enum : uint8_t
{
    TAG_FREE = 0,
    TAG_R4 = 1,    // int32, float, bool
    TAG_R8 = 2,    // double, int64
    TAG_STR = 3,   // string holder pointer (owns one reference)
    TAG_VAR = 4,   // RValue
    TAG_CONT = 5,  // further word of an item
    TAG_WITH = 6,  // with-state word
    TAG_WLIST = 7, // with-state word holding the allocated list array
    TAG_FRAME = 8,
};

inline uint8_t* VM_Tag(VMContext* c, const uint8_t* p)
{
    return reinterpret_cast<uint8_t*>(c->tagBias + (reinterpret_cast<uintptr_t>(p) >> 2));
}
inline void VM_SetTags(VMContext* c, const uint8_t* p, int32_t bytes, uint8_t head, uint8_t rest)
{
    uint8_t* t = VM_Tag(c, p);
    t[0] = head;
    if (bytes > 4) std::memset(t + 1, rest, size_t(bytes >> 2) - 1);
}
// The end of the current function's items: its frame.
inline const uint8_t* VM_Limit(const VMContext* c)
{
    return reinterpret_cast<const uint8_t*>(c->frame);
}

// Stack item size of a type (0 for types without an item).
inline constexpr int8_t kVMItemSize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int32_t VM_ItemSize(uint32_t type)
{
    return kVMItemSize[type & 15];
}

// Whether an item of the type lies at p, wholly inside the current function's part of the stack.
[[gnu::always_inline]] inline bool VM_IsItem(VMContext* c, const uint8_t* p, uint32_t type)
{
    const int32_t size = VM_ItemSize(type);
    if (size == 0) return true;
    if (p + size > VM_Limit(c)) return false;
    const uint8_t* t = VM_Tag(c, p);
    switch (size)
    {
    case 4:
        return t[0] == TAG_R4;
    case 8:
        return t[0] == ((type & 15) >= VMT_STRING ? TAG_STR : TAG_R8) && t[1] == TAG_CONT;
    default:
    {
        uint32_t w;
        std::memcpy(&w, t, 4);
        return w == (uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 |
                     uint32_t{TAG_CONT} << 24);
    }
    }
}
inline bool VM_IsVarItems(VMContext* c, const uint8_t* p, int32_t count)
{
    if (count < 0 || p + int64_t{count} * 16 > VM_Limit(c)) return false;
    // Inside the limit: each item's four tags in one compare.
    constexpr uint32_t kVarTags =
        uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
    const uint8_t* t = VM_Tag(c, p);
    for (int32_t i = 0; i < count; ++i)
    {
        uint32_t w;
        std::memcpy(&w, t + 4 * i, 4);
        if (w != kVarTags) return false;
    }
    return true;
}

inline uint8_t* VM_PushR4(VMContext* c, uint8_t* sp, uint32_t v)
{
    sp -= 4;
    std::memcpy(sp, &v, 4);
    *VM_Tag(c, sp) = TAG_R4;
    return sp;
}
inline uint8_t* VM_PushR8(VMContext* c, uint8_t* sp, uint64_t v)
{
    sp -= 8;
    std::memcpy(sp, &v, 8);
    uint8_t* t = VM_Tag(c, sp);
    t[0] = TAG_R8;
    t[1] = TAG_CONT;
    return sp;
}
inline uint8_t* VM_PushDouble(VMContext* c, uint8_t* sp, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return VM_PushR8(c, sp, v);
}
inline uint8_t* VM_PushString(VMContext* c, uint8_t* sp, RefCountedString* holder)
{
    sp -= 8;
    std::memcpy(sp, &holder, 8);
    uint8_t* t = VM_Tag(c, sp);
    t[0] = TAG_STR;
    t[1] = TAG_CONT;
    return sp;
}
// Reserves a value slot (its contents are the caller's to write).
inline RValue* VM_PushVarSlot(VMContext* c, uint8_t*& sp)
{
    sp -= 16;
    VM_SetTags(c, sp, 16, TAG_VAR, TAG_CONT);
    return reinterpret_cast<RValue*>(sp);
}
// Pushes v's 16 bytes as a value item (no reference taken). Written as bytes:
// a slot above an int32 item lies 4 bytes off a value's alignment.
inline void VM_PushValueBytes(VMContext* c, uint8_t*& sp, const RValue& v)
{
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &v, 16);
}
// Marks an item written in place at p.
inline void VM_TagItem(VMContext* c, uint8_t* p, uint32_t type)
{
    switch (VM_ItemSize(type))
    {
    case 4:
        *VM_Tag(c, p) = TAG_R4;
        break;
    case 8:
        VM_SetTags(c, p, 8, (type & 15) >= VMT_STRING ? TAG_STR : TAG_R8, TAG_CONT);
        break;
    case 16:
        VM_SetTags(c, p, 16, TAG_VAR, TAG_CONT);
        break;
    default:
        break;
    }
}

template <typename T> inline T VM_Read(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T> inline void VM_Write(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}
inline RValue* VM_Var(uint8_t* p)
{
    return reinterpret_cast<RValue*>(p);
}
// The kind of the value item at p, read without assuming a value's
// alignment (an item above an int32 item lies 4 bytes off it).
inline uint32_t VM_ItemKind(const uint8_t* p)
{
    return VM_Read<uint32_t>(p + offsetof(RValue, kind)) & KIND_MASK;
}
// The operand of type t (a variable, double or int32) at p as a number;
// false for a variable that holds anything but a real.
[[gnu::always_inline]] inline bool VM_NumberItem(const uint8_t* p, uint32_t t, double* v)
{
    if (t == VMT_VAR)
    {
        *v = VM_Read<double>(p);
        return VM_ItemKind(p) == VALUE_REAL;
    }
    *v = t == VMT_DOUBLE ? VM_Read<double>(p) : double(VM_Read<int32_t>(p));
    return true;
}
// A real value's bits written as one item at p, with the same care, in one
// store: whatever reads the item next (whole, as a copy does, or by parts)
// takes its bytes on from that store, where a copy's load over separate
// stores of the number and the kind would wait for them to retire.
inline void VM_WriteReal(void* p, double v)
{
    static_assert(VALUE_REAL == 0 && offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);
#if defined(__SSE2__)
    _mm_storeu_si128(static_cast<__m128i*>(p), _mm_castpd_si128(_mm_set_sd(v)));
#else
    auto* bytes = static_cast<uint8_t*>(p);
    VM_Write<double>(bytes, v);
    VM_Write<uint32_t>(bytes + offsetof(RValue, flags), 0);
    VM_Write<uint32_t>(bytes + offsetof(RValue, kind), VALUE_REAL);
#endif
}

// Whether a value item at p lies off a value's alignment (above an int32 item).
inline bool VM_Misaligned(const uint8_t* p)
{
    return (reinterpret_cast<uintptr_t>(p) & (alignof(RValue) - 1)) != 0;
}
// A native callee's count arguments at stack as values it may take by
// address: where they lie off a value's alignment they are copied aside, and
// copied back when this goes (a raise included), since a callee may change
// their values in place. Until then the copies are the arguments: the
// collector takes what they hold as roots (ForEachCopy).
class VMAlignedArgs
{
  public:
    VMAlignedArgs(uint8_t* stack, int32_t count);
    ~VMAlignedArgs();
    VMAlignedArgs(const VMAlignedArgs&) = delete;
    VMAlignedArgs& operator=(const VMAlignedArgs&) = delete;
    RValue* Get() const { return m_args; }
    static uint8_t* StackPlaceOf(RValue* args);
    // Calls visit on each value of the copies in use.
    template <typename Visit> static void ForEachCopy(Visit visit)
    {
        for (const VMAlignedArgs* a = s_innermost; a; a = a->m_outer)
            for (size_t i = 0; i < a->m_bytes / sizeof(RValue); ++i)
                visit(&a->m_args[i]);
    }

  private:
    static VMAlignedArgs* s_innermost; // the copies in use, through m_outer
    VMAlignedArgs* m_outer = nullptr;
    uint8_t* m_stack;
    size_t m_bytes;
    RValue* m_args;
    unsigned char* m_heap = nullptr;
    alignas(16) unsigned char m_local[16 * 8];
};
// A built-in's call with its arguments aligned by VMAlignedArgs; out of line,
// so that the aligned call keeps its single test.
void VM_CallNativeAligned(TRoutine handler, RValue& result, CInstance* self, CInstance* other, int32_t argc,
                          uint8_t* args);
[[gnu::always_inline]] inline void VM_CallNative(TRoutine handler, RValue& result, CInstance* self, CInstance* other,
                                                 int32_t argc, uint8_t* args)
{
    if (__builtin_expect(VM_Misaligned(args), 0))
        VM_CallNativeAligned(handler, result, self, other, argc, args);
    else
        handler(result, self, other, argc, reinterpret_cast<RValue*>(args));
}

// A call given fewer arguments than its built-in declares (damaged byte code,
// a method value called short) lends the handler a list padded with
// undefined, so that it never reads the stack items under the arguments.
[[gnu::always_inline]] inline void VM_CallNativeDeclared(TRoutine handler, int32_t declared, RValue& result,
                                                         CInstance* self, CInstance* other, int32_t argc,
                                                         uint8_t* args)
{
    if (__builtin_expect(argc < declared, 0))
        Function_CallHandler(handler, declared, result, self, other, argc, reinterpret_cast<RValue*>(args));
    else
        VM_CallNative(handler, result, self, other, argc, args);
}

// The context's localsGiven: the frame's locals struct is the caller's (given),
// the VM's own (destroyed when the frame ends) or made by the VM for a method
// that keeps its locals (left to the collector when the frame ends).
constexpr int32_t VM_LOCALS_OWNED = 0;
constexpr int32_t VM_LOCALS_GIVEN = 1;
constexpr int32_t VM_LOCALS_KEPT = 2;
// Not made yet: the frame gets its own locals struct when it first writes or
// reads one by target, so frames that use no locals never make one.
constexpr int32_t VM_LOCALS_LAZY = 3;
// Made by the VM in its locals arena, which ends it with the frame.
constexpr int32_t VM_LOCALS_ARENA = 4;
// A locals struct that the collector keeps while the run uses it.
KXObjectBase* VM_CreateRunLocals(int32_t slotCount);
// The end of the current frame's locals struct, as localsGiven says.
void VM_LeaveLocals(VMContext* c);
KXObjectBase* VM_MakeLazyLocals(VMContext* c);
// A store into a local as the frame's first use of its locals: makes them,
// then stores an inline slot's value straight (VM.cpp), else hands over to
// the general store (VM_PopLocalAfterMake, VM_OpsVar.cpp).
uint8_t* VM_PopLocalFirst(const VMOp* ins, uint8_t* sp, VMContext* c);
uint8_t* VM_PopLocalAfterMake(const VMOp* ins, uint8_t* sp, VMContext* c);
// Sets the context's copy of the locals struct's inline slots (VMInlineLocals).
inline void VM_CacheLocals(VMContext* c)
{
    KXObjectBase* locals = c->locals;
    RValue* slots = locals ? locals->m_yyvars : nullptr;
    c->localSlots = slots;
    c->localCount = slots && locals->m_nvars > 0 ? uint32_t(locals->m_nvars) : 0;
}
// The current frame's locals struct, made now if the frame has not made it yet.
inline KXObjectBase* VM_Locals(VMContext* c)
{
    if (__builtin_expect(!c->locals && c->localsGiven == VM_LOCALS_LAZY, 0)) return VM_MakeLazyLocals(c);
    return c->locals;
}

// A prepared form: the threaded code of one stretch of words, shared by every
// buffer over them (VM_Prepare.cpp).
struct VMPreparedForm
{
    const uint32_t* words;
    int32_t size;
    int32_t uses;
    bool cached; // entered in the map
    VMOp* records; // count + 2: one before the first instruction and the end record
    int32_t* offsetMap;
    int32_t count; // instructions
    // Some instruction stores into a local: a call makes the locals with its
    // frame (code that never stores one makes them only if it reads one).
    bool storesLocals = false;
    VMOp* Ops() const { return records + 1; }
    VMOp* End() const { return records + 1 + count; }
};

// Releases whatever the items in [from, to) own (strings, values).
void VM_ReleaseItems(VMContext* c, uint8_t* from, uint8_t* to);
// The run's damaged-byte-code report.
uint8_t* VM_BadCode(VMContext* c, uint8_t* sp, const char* what);
inline uint8_t* VM_Underflow(VMContext* c, uint8_t* sp)
{
    return VM_BadCode(c, sp, "stack item missing or of the wrong type");
}

// The native stack pointer where the caller stands.
inline uintptr_t VM_NativeStack()
{
#if defined(__x86_64__)
    uintptr_t at;
    asm("mov %%rsp, %0" : "=r"(at));
    return at;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

// Whether the native stack where the caller stands is below the chain's
// floor (VMContext::chainFloor). Every step to the next handler makes this
// test: compared with the stack register itself, it takes no move of the
// register first.
[[gnu::always_inline]] inline bool VM_BelowChainFloor(const VMContext* c)
{
#if defined(__x86_64__)
    asm goto("cmpq %0, %%rsp\n\tjb %l[below]" : : "m"(c->chainFloor) : "cc" : below);
    return false;
below:
    return true;
#else
    return VM_NativeStack() < c->chainFloor;
#endif
}

// The end of a fast handler that neither failed nor left the frame: runs the
// instruction at next straight from here (a tail call), as the loop would,
// while the native stack is above the chain's floor and the VM stack has its
// margin; else hands back to the loop. Handlers that may fail, throw or
// change frames return to the loop themselves, which then makes its checks.
// The end record after the last instruction ends the code, so no bound on
// the offset is needed here.
inline uint8_t* VM_Next(const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_BelowChainFloor(c) || sp < c->stackLow, 0))
    {
        c->op = next - 1;
        return sp;
    }
    c->op = next;
    c->sp = sp;
    return next->handler(next, sp, c);
}
// The same step storing nothing in the context: the record's run entry
// stores the record and stack pointer for a handler that is not lean, and a
// lean one stores them itself where it needs to (see VMOp::run). The lean
// handlers end in this, so that a chain of them stores nothing; from a
// handler whose next one is seldom lean, VM_Next costs less.
inline uint8_t* VM_NextLean(const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_BelowChainFloor(c) || sp < c->stackLow, 0))
    {
        c->op = next - 1;
        return sp;
    }
    return next->run(next, sp, c);
}

// The two steps above after a handler that left the VM stack no lower than
// it found it (it popped, or kept the depth). Every instruction starts with
// the stack's margin (the loop and the steps above see to that, and nothing
// in a chain moves the stack), so only the native stack needs its test here.
// A plain call (its room check found space for the frame) and the usual
// return (its result slot lies above ret's own stack pointer) use it too.
[[gnu::always_inline]] inline uint8_t* VM_NextAfterPop(const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_BelowChainFloor(c), 0))
    {
        c->op = next - 1;
        return sp;
    }
    c->op = next;
    c->sp = sp;
    return next->handler(next, sp, c);
}
inline uint8_t* VM_NextLeanAfterPop(const VMOp* next, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_BelowChainFloor(c), 0))
    {
        c->op = next - 1;
        return sp;
    }
    return next->run(next, sp, c);
}

// The record and the stack pointer as the instruction at ins began, where
// errors (its offset), the collector (the items from sp up), stack growth,
// calls, the exception machinery and the loop (the record after it) read
// them. A lean handler sets them itself before it hands over to anything
// that may read them: the general handler, an error, an allocation.
[[gnu::always_inline]] inline void VM_Enter(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    c->op = ins;
    c->sp = sp;
}
// The run entry of every handler that is not lean: VM_Enter, then the handler.
uint8_t* VM_StoreAndRun(const VMOp* ins, uint8_t* sp, VMContext* c);
// The same for ret and the script call with the handler inlined, a jump
// less: lean handlers go on to these most.
uint8_t* VM_StoreAndReturn(const VMOp* ins, uint8_t* sp, VMContext* c);
uint8_t* VM_StoreAndCallScript(const VMOp* ins, uint8_t* sp, VMContext* c);
// Marks a handler lean (see VMOp::run) and hands it back; null stays null.
// Mark only a handler whose every path was read through: one that reaches
// an error, a call, an allocation or the loop without VM_Enter first would
// report the wrong offset, hide stack items from the collector or resume at
// a stale record.
VMHandler VM_Lean(VMHandler handler);
// The run entry for a record whose handler is this one.
VMHandler VM_RunEntry(VMHandler handler);
// Two lean forms of one handler ending in a branch, apart in how they go on:
// storing (the step that stores, handed back) and lean (the step that
// stores nothing). The preparation puts the lean one in place where the
// branch goes to lean handlers either way.
VMHandler VM_LeanTwin(VMHandler storing, VMHandler lean);

// Keeps the window of a long-running script alive, then goes on at next as
// VM_Next does (unless the run was stopped meanwhile): out of line, so that
// the fast handlers stay small. The pump sees the run at the record at (the
// handler's own, or for a fused one that no debugger sees, the one before
// next) with the stack at sp, whatever the handler stored.
uint8_t* VM_PumpAndNext(const VMOp* at, const VMOp* next, uint8_t* sp, VMContext* c);
// Every branch taken counts down the branches left until the next pump (one
// in 4096): a decrement and its test. VM_PumpAndNext starts the count anew.
constexpr uint32_t kVMBranchesPerPump = 4096;
extern uint32_t g_VMBranchesToPump;
[[gnu::always_inline]] inline bool VM_PumpDue()
{
    return --g_VMBranchesToPump == 0;
}

// A store's handler and its form that, after storing a number, runs the b
// that follows it (jumpAt records on) and the loop's test at the b's target
// as well. The preparation puts the twin in place where that test is a
// number expression's compare of the stored local alone (VM_IsLoopTestOf).
VMHandler VM_LoopTestTwin(VMHandler plain, VMHandler twin, int32_t jumpAt);
bool VM_IsLoopTestOf(const VMOp* test, int32_t id);
// The b at jump and the test at its target, the tested local having just
// been stored v (a real, into its inline slot).
uint8_t* VM_JumpToLoopTest(const VMOp* jump, uint8_t* sp, VMContext* c, double v);

// A number truncated to an int32 as NumberText_TruncInt32 does it, inline
// for the values in range (indices).
inline int32_t VM_TruncInt32(double v)
{
    if (__builtin_expect(v > -2147483649.0 && v < 2147483648.0, 1)) return static_cast<int32_t>(v);
    return NumberText_TruncInt32(v);
}

// The end of a general handler: the next instruction runs straight from here
// as from VM_Next, unless the instruction raised an error, stopped the run
// or threw (the loop takes those up). Like the loop, it goes on at the record
// after the current one.
inline uint8_t* VM_Continue(uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(c->aborted | g_JSThrowInProgress, 0)) return sp;
    return VM_Next(c->op + 1, sp, c);
}

// Whether the value item at p holds a string or a pointer, what the end of a
// call must release (structs and arrays on the stack hold no reference: the
// collector sees them while they are there): the kind's low five bits 1 or
// 3, in one mask and compare.
[[gnu::always_inline]] inline bool VM_OwningItem(const uint8_t* p)
{
    static_assert(VALUE_STRING == 1 && VALUE_PTR == 3);
    return (VM_Read<uint32_t>(p + offsetof(RValue, kind)) & 0x1D) == 1;
}

// The item pushac leaves for the next nested step (a[i] of a[i][j] = v): a
// ptr value that names the array and the index of the element, not the
// element's address, so that each step finds the element where it is then
// (the index expression in between may call a script that grows the array,
// which moves its items, or shrinks it). The stack walk of the collector
// keeps the array alive while the item is there. The index takes the low 31
// bits of the flags; the top bit marks the item (no other ptr value sets it,
// and RValue_Free never takes such a value for one that owns its pointee).
constexpr uint32_t VM_ELEMENT_POINTER = RVALUE_FLAG_ELEMENT_POINTER;

inline bool VM_IsElementPointer(const RValue* v)
{
    return v->Kind() == VALUE_PTR && (v->flags & VM_ELEMENT_POINTER);
}
inline RValue VM_ElementPointer(RValueArray* array, int32_t index)
{
    RValue pointer;
    pointer.ptr = array;
    pointer.flags = VM_ELEMENT_POINTER | uint32_t(index);
    pointer.kind = VALUE_PTR;
    return pointer;
}
inline RValueArray* VM_ElementPointerArray(const RValue* v)
{
    return static_cast<RValueArray*>(v->ptr);
}
inline int32_t VM_ElementPointerIndex(const RValue* v)
{
    return int32_t(v->flags & ~VM_ELEMENT_POINTER);
}
// The element an element pointer names while it lies within its array's
// length; null once the array has become shorter.
inline RValue* VM_ElementPointerTarget(const RValue* v)
{
    RValueArray* array = VM_ElementPointerArray(v);
    const int32_t index = VM_ElementPointerIndex(v);
    return index < array->m_Length ? &array->m_Array[index] : nullptr;
}

// Releases [from, to) when it holds only value items (arguments, call
// targets): without the general walk, which takes over at anything else.
inline void VM_ReleaseValueItems(VMContext* c, uint8_t* from, uint8_t* to)
{
    for (uint8_t* p = from; p < to; p += 16)
    {
        uint8_t* tag = VM_Tag(c, p);
        if (*tag != TAG_VAR || to - p < 16)
        {
            VM_ReleaseItems(c, p, to);
            return;
        }
        // Only strings and pointers own something (RValue_Free leaves the
        // rest). Read as bytes: above an int32 item the value lies 4 bytes off.
        const uint32_t kind = VM_Read<uint32_t>(p + offsetof(RValue, kind)) & 31;
        if (kind == VALUE_STRING)
        {
            // The common owned kind, released straight (as RValue_Free does).
            if (auto* holder = VM_Read<RefCountedString*>(p)) holder->Release();
        }
        else if (kind == VALUE_PTR)
        {
            RValue v;
            std::memcpy(static_cast<void*>(&v), p, 16);
            RValue_Free(&v);
            RValue_InitUnset(&v);
        }
        *tag = TAG_FREE;
    }
}

// A copy of a value onto the VM stack. The stacks of the live runs are roots
// that every collection step scans before it can finish marking, so a struct
// or array copied there needs no write barrier (the stack is no container);
// only a string takes a reference, every other kind is its bits.
// The stack slot may lie 4 bytes off a value's alignment (above an int32
// item), so a string's copy is made aside and moved in as bytes.
inline void VM_CopyToStack(RValue* destination, const RValue* source)
{
    if (__builtin_expect(((1u << (source->kind & 31)) & (1u << VALUE_STRING)) != 0, 0))
    {
        // Raw bytes: the reference the copy takes moves with them.
        alignas(16) unsigned char copy[16];
        VM_CopyValue(reinterpret_cast<RValue*>(copy), source);
        std::memcpy(static_cast<void*>(destination), copy, 16);
        return;
    }
    std::memcpy(static_cast<void*>(destination), source, 16);
}

// Whether a value copies onto the stack as its bits (anything but a string):
// fast paths that make no call copy only these. The kind is read as bytes:
// a stack item above an int32 item lies 4 bytes off a value's alignment.
inline bool VM_IsBitsValue(const RValue* v)
{
    return ((1u << (VM_ItemKind(reinterpret_cast<const uint8_t*>(v)) & 31)) & (1u << VALUE_STRING)) == 0;
}
// Whether a value is set and copies as its bits, in one test: unset (whose
// low five bits are 31) and strings fail it; a kind that shares those bits
// fails too and only takes the general path.
inline bool VM_IsSetBitsValue(const RValue* v)
{
    constexpr uint32_t kGeneral = 1u << VALUE_STRING | 1u << (VALUE_UNSET & 31);
    return ((1u << (v->kind & 31)) & kGeneral) == 0;
}
// A string holder's release where it calls nothing: its count given back
// when another holder keeps it (or null, nothing to give back); false,
// changing nothing, where the release would free it or wait for the main
// thread's pass.
[[gnu::always_inline]] inline bool VM_ReleaseKeeps(RefCountedString* holder)
{
    if (!holder) return true;
    if (holder->m_refCount <= 1 || t_stringReleasesDeferred) return false;
    --holder->m_refCount;
    return true;
}
// Whether a value is set: a push copies it as its bits, with a count more
// for a string's holder (VM_TakeCount).
inline bool VM_IsSetValue(const RValue* v)
{
    return (v->kind & 31) != (VALUE_UNSET & 31);
}
// The count a pushed copy of a set value takes: a string's holder gains one
// (the copy's bits then carry it), every other kind is its bits alone.
[[gnu::always_inline]] inline void VM_TakeCount(const RValue* v)
{
    if (__builtin_expect((v->kind & 31) == VALUE_STRING, 0) && v->pString) v->pString->Inc();
}

// Whether id names a built-in variable of an instance: its reads and writes
// go through the built-in's own accessors, never a member slot.
inline bool VM_IsInstanceBuiltin(const KXObjectBase* object, int32_t id)
{
    return id < g_InstanceBuiltinCount && object->m_kind == OBJECT_KIND_CINSTANCE;
}

// A member's slot in a member map when it lies within a few entries of its
// home place (the map's hash is the id + 1, and the entries of a struct's
// few members seldom sit further off); null otherwise, the general lookup
// then finds it or not. A short unrolled walk that calls nothing.
inline RValue* VM_NearSlot(const PropertyMap* map, int32_t id)
{
    // Most members are at home: that probe first, as the map makes it.
    if (RValue* home = map->FindAtHome(uint32_t(id))) return home;
    constexpr int kProbes = 3;
    const uint32_t h = PropertyKeyTraits::Hash(uint32_t(id));
    const auto* entries = map->GetEntries();
    const uint32_t mask = uint32_t(map->GetSize()) - 1;
    uint32_t p = h & mask;
    if (h == 0 || entries[p].hash == 0) return nullptr;
    // Unrolled: a member away from home (a struct's members often share
    // home places) is found without a loop counter.
#pragma GCC unroll 3
    for (int i = 0; i < kProbes; ++i)
    {
        p = (p + 1) & mask;
        const auto& e = entries[p];
        if (e.hash == h) return e.v;
        if (e.hash == 0) return nullptr;
    }
    return nullptr;
}

// An own member's slot when it is inline or near its home place in the
// member map and no built-in variable; null for any other (the general
// lookup then finds it or not), so the fast paths make no call (nor this:
// inline in each, whatever the compiler would weigh).
[[gnu::always_inline]] inline RValue* VM_QuickSlot(const KXObjectBase* object, int32_t id)
{
    if (!object || VM_IsInstanceBuiltin(object, id)) return nullptr;
    if (object->m_yyvars && id >= 0 && id < object->m_nvars) return &object->m_yyvars[id];
    return object->m_yyvarsMap ? VM_NearSlot(object->m_yyvarsMap, id) : nullptr;
}

// VM_QuickSlot for the member fast paths, starting at the map place ins
// found the member last: the structs one instruction meets mostly come from
// one constructor, with the same map size and order, so a member away from
// its home place is found there in one probe. The entry is taken only when
// it holds the id (the hash is the map's key, one entry per id), so the slot
// is the one the lookup gives; else the near lookup runs, as VM_NearSlot
// looks, and its place is remembered. Same results as VM_QuickSlot. Calls
// nothing: a call on the missed path would cost the guessed one registers.
// VM_HintedSlotAt is the same with the hint kept elsewhere (any width).
// VM_GuessedSlotAt is its first part, for a fast path that leaves the probe
// to a handler apart (whose registers it would otherwise save and restore
// on every read): it settles the lookup by an inline slot or the entry at
// the hint (the slot, or null for none), or leaves *probe the map that the
// near lookup must search (VM_ProbedSlotAt: null or the slot, the hint set).
template <typename Hint>
[[gnu::always_inline]] inline RValue* VM_ProbedSlotAt(const PropertyMap* map, int32_t id, Hint* hint)
{
    const uint32_t h = PropertyKeyTraits::Hash(uint32_t(id));
    const auto* entries = map->GetEntries();
    const uint32_t mask = map->GetMask();
    // Home, then the next three places.
    uint32_t p = h & mask;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i, p = (p + 1) & mask)
    {
        const auto& e = entries[p];
        if (e.hash == h)
        {
            __atomic_store_n(hint, Hint(p), __ATOMIC_RELAXED);
            return e.v;
        }
        if (e.hash == 0) return nullptr;
    }
    return nullptr;
}
// A record's id as the preparation decoded it: the low 27 bits of its word,
// so that the member map's hash of it (the id + 1) needs no mask and is never 0.
[[gnu::always_inline]] inline int32_t VM_RecordId(int32_t id)
{
    if (uint32_t(id) >= (1u << 27)) __builtin_unreachable();
    return id;
}
// kProbe: the whole lookup (VM_HintedSlotAt), else its first part (VM_GuessedSlotAt).
template <bool kProbe, typename Hint>
[[gnu::always_inline]] inline RValue* VM_HintedLookUp(const KXObjectBase* object, int32_t id, Hint* hint,
                                                      const PropertyMap** probe)
{
    if (!object || VM_IsInstanceBuiltin(object, id)) return nullptr;
    if (object->m_yyvars && id >= 0 && id < object->m_nvars) return &object->m_yyvars[id];
    const PropertyMap* map = object->m_yyvarsMap;
    if (!map) return nullptr;
    const uint32_t h = PropertyKeyTraits::Hash(uint32_t(id));
    // Relaxed: a record may be shared by runs on other threads; any value is a fair guess.
    const auto& guess = map->GetEntries()[__atomic_load_n(hint, __ATOMIC_RELAXED) & map->GetMask()];
    // (An id of hash 0 can only meet an empty entry here, whose value is null.)
    if (__builtin_expect(guess.hash == h, 1)) return guess.v;
    if (h == 0) return nullptr;
    if constexpr (kProbe)
        return VM_ProbedSlotAt(map, id, hint);
    else
    {
        *probe = map;
        return nullptr;
    }
}
template <typename Hint>
[[gnu::always_inline]] inline RValue* VM_HintedSlotAt(const KXObjectBase* object, int32_t id, Hint* hint)
{
    return VM_HintedLookUp<true>(object, id, hint, nullptr);
}
template <typename Hint>
[[gnu::always_inline]] inline RValue* VM_GuessedSlotAt(const KXObjectBase* object, int32_t id, Hint* hint,
                                                       const PropertyMap** probe)
{
    return VM_HintedLookUp<false>(object, id, hint, probe);
}
[[gnu::always_inline]] inline RValue* VM_HintedSlot(const KXObjectBase* object, int32_t id, const VMOp* ins)
{
    return VM_HintedSlotAt(object, id, &ins->hint);
}
[[gnu::always_inline]] inline RValue* VM_GuessedSlot(const KXObjectBase* object, int32_t id, const VMOp* ins,
                                                     const PropertyMap** probe)
{
    return VM_GuessedSlotAt(object, id, &ins->hint, probe);
}

// A struct that a read puts on the stack is mostly looked into next (a
// list, a tree, a graph of structs): its member map is fetched while the
// program goes on, so that its next member read finds it near. The header
// is fetched anyway, for the read's accessor test and barrier, and holds
// the map on the same line.
[[gnu::always_inline]] inline void VM_PrefetchMembers(const KXObjectBase* object)
{
    if (!object) return;
    if (const PropertyMap* map = object->m_yyvarsMap)
    {
        // The map's block, whose own entries a map of up to eight uses and
        // whose slots hold the first members' values: nothing read from it
        // first, so no fetch waits on another.
        const uintptr_t block = reinterpret_cast<uintptr_t>(map);
        static_assert(sizeof(MemberBlock) == 256);
        __builtin_prefetch(reinterpret_cast<const void*>(block));
        __builtin_prefetch(reinterpret_cast<const void*>(block + 64));
        __builtin_prefetch(reinterpret_cast<const void*>(block + 128));
        __builtin_prefetch(reinterpret_cast<const void*>(block + 192));
    }
}

// The global object's own slots as the fast paths found them, by id above
// VARIABLE_ID_USER_BASE (null: not found yet): one load in place of the
// member map's probe. Good while g_GlobalSlotsEpoch is the one it was filled
// under (a new global object moves it too), its first g_GlobalSlotsGood
// entries then (none after a move); the preparation makes room and starts it
// afresh after a change (VM_CoverGlobalSlot), the fast paths fill it.
struct VMGlobalSlots
{
    RValue** slots = nullptr;
    uint32_t count = 0;
    uint32_t epoch = 0;
};
extern VMGlobalSlots g_VMGlobalSlots;
// Room for global id's slot (it allocates: at preparation, or in a general path).
void VM_CoverGlobalSlot(int32_t id);
// VM_QuickSlot of the global object, entered in the table where it has room
// and is current. Out of line: the fast paths that miss call it, and their
// usual path keeps to scratch registers.
RValue* VM_FindGlobalSlot(int32_t id);
// The table's slot for global id; null where it has none (yet).
[[gnu::always_inline]] inline RValue* VM_TableGlobalSlot(int32_t id)
{
    const uint32_t k = uint32_t(id - VARIABLE_ID_USER_BASE);
    if (__builtin_expect(k < g_GlobalSlotsGood, 1)) return g_VMGlobalSlots.slots[k];
    return nullptr;
}
// VM_FindGlobalSlot through the table where it can, inline: a call here
// would cost the element handlers' local paths their scratch registers.
[[gnu::always_inline]] inline RValue* VM_GlobalSlot(int32_t id)
{
    VMGlobalSlots& table = g_VMGlobalSlots;
    const uint32_t k = uint32_t(id - VARIABLE_ID_USER_BASE);
    const bool current = k < g_GlobalSlotsGood;
    if (__builtin_expect(current, 1))
        if (RValue* slot = table.slots[k]) return slot;
    RValue* slot = VM_QuickSlot(g_pGlobal, id);
    if (current && slot) table.slots[k] = slot;
    return slot;
}

// A local's slot: the inline slots straight, others through the object's lookup.
inline RValue* VM_LocalSlot(KXObjectBase* locals, int32_t id)
{
    if (locals->m_yyvars && id >= 0 && id < locals->m_nvars) return &locals->m_yyvars[id];
    return locals->FindSlot(id);
}
// The current frame's inline local slots, read once for several lookups
// (none while the frame has no locals struct yet). Fast paths take these and
// leave the rest to the general lookup, so that they make no calls of their own.
struct VMInlineLocals
{
    RValue* slots = nullptr;
    uint32_t count = 0;
    VMInlineLocals() = default;
    [[gnu::always_inline]] explicit VMInlineLocals(const VMContext* c) : slots(c->localSlots), count(c->localCount) {}
    // A local's inline slot; null when it is not an inline one.
    RValue* operator[](int32_t id) const
    {
        if (uint32_t(id) >= count) return nullptr;
        // In range, the slots are there: the callers' null tests fold away.
        RValue* slot = &slots[id];
        if (!slot) __builtin_unreachable();
        return slot;
    }
};
// The value that push.l of a plain local (argument: push.v of argumentN)
// at ins would push when it is a real read straight from an inline slot or
// the running function's arguments; null for anything else (the push's own
// handler then reads it). Fused operators and compares take their right
// operand from here.
// VM_PlainOperand is the same for a value of any kind, unset included.
template <bool argument> [[gnu::always_inline]] inline const RValue* VM_PlainOperand(const VMOp* ins, const VMContext* c)
{
    const int32_t id = ins->id;
    if constexpr (argument)
    {
        const int32_t k = id - (g_InstanceBuiltinCount + 2);
        return uint32_t(k) < uint32_t(c->argCount) && c->args ? &c->args[k] : nullptr;
    }
    else
        return VMInlineLocals(c)[id];
}
template <bool argument> [[gnu::always_inline]] inline const RValue* VM_RealOperand(const VMOp* ins, const VMContext* c)
{
    const RValue* v = VM_PlainOperand<argument>(ins, c);
    return v && v->Kind() == VALUE_REAL ? v : nullptr;
}

// The plain pop.v.v of a real into the local of the pop's record store,
// when the local is an inline slot that holds no reference (nothing to
// release, no call); false, changing nothing, for any other.
[[gnu::always_inline]] inline bool VM_StoreRealInline(VMContext* c, const VMOp* store, double v)
{
    RValue* slot = VMInlineLocals(c)[store->id];
    if (!slot) return false;
    constexpr uint32_t kPlain =
        1u << VALUE_REAL | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL;
    const uint32_t slotKind = slot->Kind();
    // Mostly the slot holds a real already: that test first, alone.
    if (__builtin_expect(slotKind != VALUE_REAL, 0) && !(slotKind < 32 && ((kPlain >> slotKind) & 1)) &&
        slotKind != VALUE_UNSET)
        return false;
    // In parts: a slot is mostly read by its number alone, which takes its
    // bytes on from the number's store, one step sooner than from a store
    // of the whole item.
    slot->val = v;
    slot->flags = 0;
    slot->kind = VALUE_REAL;
    return true;
}

// Pushes v as a real value item.
[[gnu::always_inline]] inline uint8_t* VM_PushReal(VMContext* c, uint8_t* sp, double v)
{
    sp -= 16;
    VM_WriteReal(sp, v);
    VM_SetTags(c, sp, 16, TAG_VAR, TAG_CONT);
    return sp;
}

// An operator's number result handed to the result step of the record after
// it (next; see VMOp::resultStep) in a register, sp the stack without it: as
// VM_NextLean would go on to next after the push, whose room it checks; where
// it would hand back to the loop, the result is pushed first.
[[gnu::always_inline]] inline uint8_t* VM_ToResultStep(VMResultStep step, const VMOp* next, uint8_t* sp, VMContext* c,
                                                       double v)
{
    if (__builtin_expect(VM_BelowChainFloor(c) || sp - 16 < c->stackLow, 0))
    {
        c->op = next - 1;
        return VM_PushReal(c, sp, v);
    }
    return step(next, sp, c, v);
}
// A result step's way out where its own fast path does not apply: the number
// pushed as the operator before it would have left it, then the record's own
// handler (which VM_ToResultStep found room for).
[[gnu::always_inline]] inline uint8_t* VM_ResultAlone(const VMOp* ins, uint8_t* sp, VMContext* c, double v)
{
    uint8_t* top = VM_PushReal(c, sp, v);
    return ins->run(ins, top, c);
}
// Registers step as the result step of handler (VMOp::resultStep) and hands
// handler back; null stays null. The preparation gives an operator's record
// the step of the handler after it.
VMHandler VM_TakesResult(VMHandler handler, VMResultStep step);
// The result step registered for a handler; null for none.
VMResultStep VM_ResultStepOf(VMHandler handler);
// Registers passing as the form of plain that hands its number result to the
// next record's result step (for a form that would test for the step on every
// run, a test that most of its uses do without); hands plain back.
VMHandler VM_PassingTwin(VMHandler plain, VMHandler passing);

// Where a fused operator leaves its result v, the left operand being an item
// of type t2 at sp and `next` the step after the operator: with store (next
// is the plain pop.v.v into a local), into that local when VM_StoreRealInline
// takes it, the step then going on after the pop; else to next's result step
// where it has one, or as a real in the left operand's place, the step going
// on at next.
template <uint32_t t2, bool store>
[[gnu::always_inline]] inline uint8_t* VM_OperatorResult(const VMOp* next, uint8_t* sp, VMContext* c, double v)
{
    if (store && VM_StoreRealInline(c, next, v))
    {
        if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
        return VM_NextLeanAfterPop(next + 1, sp + VM_ItemSize(t2), c);
    }
    if constexpr (!store)
        if (const VMResultStep step = next[-1].resultStep)
        {
            if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
            return VM_ToResultStep(step, next, sp + VM_ItemSize(t2), c, v);
        }
    uint8_t* top = sp + VM_ItemSize(t2) - 16;
    VM_WriteReal(top, v);
    if constexpr (t2 != VMT_VAR) VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
    return VM_NextLean(next, top, c);
}

// How the general compare classes a value of kind against a number for ==
// and != (VM_CompareByRule's first case): 1 a number's kind, 2 a kind equal
// to no number (a struct, an array, undefined: node != noone), 0 anything
// else, which the compare then takes as it takes any kinds.
constexpr uint32_t kVMKindsEqualToNoNumber = 1u << VALUE_OBJECT | 1u << VALUE_ARRAY | 1u << VALUE_UNDEFINED;
[[gnu::always_inline]] inline int VM_EqualityClassOfKind(uint32_t kind)
{
    constexpr uint32_t kNumber =
        1u << VALUE_REAL | 1u << VALUE_BOOL | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_REF;
    if (kind >= 32) return 0;
    return ((kNumber >> kind) & 1) | ((kVMKindsEqualToNoNumber >> kind) & 1) << 1;
}
// Whether v's class is 2, in one bit test; a struct first, by its whole kind word.
[[gnu::always_inline]] inline bool VM_EqualsNoNumber(const RValue* v)
{
    const uint32_t kind = v->Kind();
    return v->kind == VALUE_OBJECT || (kind < 32 && ((kVMKindsEqualToNoNumber >> kind) & 1));
}

// Where a fused operator or compare takes an operand from: a plain local or
// argument (a real read straight from its slot), or the constant of a push
// (push.d, push.i32, or the int16 immediate of pushi or push.e), so that the
// push and what takes it run as one step.
enum class VMOperandFrom
{
    Local,
    Argument,
    Double,
    Int32,
    Immediate,
    // An element of a local's, global's or self's array (the target in the
    // array push's own instruction), read as one operand: its index a plain
    // local or argument (push, conv.v.i, the element's push.v: three
    // records) or an int32 constant (pushi or push.i, then the push.v: two).
    ElementAtLocal,
    ElementAtArgument,
    ElementAtConstant,
};
constexpr bool VM_IsConstantOperand(VMOperandFrom from)
{
    return from == VMOperandFrom::Double || from == VMOperandFrom::Int32 || from == VMOperandFrom::Immediate;
}
constexpr bool VM_IsElementOperand(VMOperandFrom from)
{
    return from == VMOperandFrom::ElementAtLocal || from == VMOperandFrom::ElementAtArgument ||
           from == VMOperandFrom::ElementAtConstant;
}
// The records an operand's pushes take.
constexpr int32_t VM_OperandWidth(VMOperandFrom from)
{
    return from == VMOperandFrom::ElementAtLocal || from == VMOperandFrom::ElementAtArgument ? 3
           : from == VMOperandFrom::ElementAtConstant                                       ? 2
                                                                                            : 1;
}
// The element's number for the element forms (VM_Element.h): false where
// the element is no real read as its bits. localArray: the array is known
// to be a local's (see VM_ElementOfLocalArray).
template <VMOperandFrom from, bool localArray = false>
[[gnu::always_inline]] inline bool VM_ElementNumber(const VMOp* ins, const VMContext* c, double* out);
// Calls make with the source as a compile-time constant
// (std::integral_constant), so that a handler template is chosen for a
// source known only at preparation; kRightOnly: a local or an argument
// (null for a constant).
template <bool kRightOnly = false, typename Make> auto VM_ForOperandFrom(VMOperandFrom from, Make make)
{
    using C = std::integral_constant<VMOperandFrom, VMOperandFrom::Local>;
    switch (from)
    {
    case VMOperandFrom::Local:
        return make(C{});
    case VMOperandFrom::Argument:
        return make(std::integral_constant<VMOperandFrom, VMOperandFrom::Argument>{});
    default:
        break;
    }
    // Known at compile time, so that the forms no right operand takes are
    // never built.
    if constexpr (!kRightOnly)
        switch (from)
        {
        case VMOperandFrom::Double:
            return make(std::integral_constant<VMOperandFrom, VMOperandFrom::Double>{});
        case VMOperandFrom::Int32:
            return make(std::integral_constant<VMOperandFrom, VMOperandFrom::Int32>{});
        case VMOperandFrom::Immediate:
            return make(std::integral_constant<VMOperandFrom, VMOperandFrom::Immediate>{});
        default:
            break;
        }
    return decltype(make(C{})){};
}
// Calls make with the operand types t1 (right) and t2 (left) as constants
// (std::integral_constant<uint32_t, ...>) when the typed number forms take
// them: each a variable, a double or an int32, at least one a variable.
// Null for any other pair. The operators and the compares choose by it.
template <typename Make> auto VM_ForNumberTypes(uint32_t t1, uint32_t t2, Make make)
{
    using VarType = std::integral_constant<uint32_t, VMT_VAR>;
    using DoubleType = std::integral_constant<uint32_t, VMT_DOUBLE>;
    using IntType = std::integral_constant<uint32_t, VMT_INT>;
    const auto right = [&](auto left)
    {
        switch (t1)
        {
        case VMT_VAR:
            return make(VarType{}, left);
        case VMT_DOUBLE:
            if constexpr (decltype(left)::value == VMT_VAR) return make(DoubleType{}, left);
            break;
        case VMT_INT:
            if constexpr (decltype(left)::value == VMT_VAR) return make(IntType{}, left);
            break;
        default:
            break;
        }
        return decltype(make(VarType{}, left)){};
    };
    switch (t2)
    {
    case VMT_VAR:
        return right(VarType{});
    case VMT_DOUBLE:
        return right(DoubleType{});
    case VMT_INT:
        return right(IntType{});
    default:
        return decltype(right(VarType{})){};
    }
}
// The number that the push at ins would push, as the typed forms read it
// (an int32 item as its double); false when a local or argument is no real
// (the push's own handler then runs).
template <VMOperandFrom from, bool localArray = false>
[[gnu::always_inline]] inline bool VM_OperandNumber(const VMOp* ins, const VMContext* c, double* out)
{
    if constexpr (from == VMOperandFrom::Double)
    {
        const uint64_t bits = uint64_t(ins->operand[0]) | uint64_t(ins->operand[1]) << 32;
        std::memcpy(out, &bits, 8);
        return true;
    }
    else if constexpr (from == VMOperandFrom::Int32)
    {
        *out = double(int32_t(ins->operand[0]));
        return true;
    }
    else if constexpr (from == VMOperandFrom::Immediate)
    {
        *out = double(int16_t(ins->word & 0xFFFF));
        return true;
    }
    else if constexpr (VM_IsElementOperand(from))
        return VM_ElementNumber<from, localArray>(ins, c, out);
    else
    {
        const RValue* v = VM_RealOperand<from == VMOperandFrom::Argument>(ins, c);
        if (!v) return false;
        *out = v->val;
        return true;
    }
}
// Whether the items of types t1 (top) and t2 (below it) lie at sp, inside
// the current function's part of the stack: one bound and the tags, two
// value items' eight tags in one compare.
template <uint32_t t1, uint32_t t2> [[gnu::always_inline]] inline bool VM_ItemsOf(VMContext* c, const uint8_t* sp)
{
    constexpr int32_t s1 = VM_ItemSize(t1);
    constexpr int32_t s2 = VM_ItemSize(t2);
    if (sp + s1 + s2 > VM_Limit(c)) return false;
    if constexpr (t1 == VMT_VAR && t2 == VMT_VAR)
    {
        constexpr uint64_t kVarTags = 0x0505050405050504ull;
        static_assert(TAG_VAR == 4 && TAG_CONT == 5);
        return VM_Read<uint64_t>(VM_Tag(c, sp)) == kVarTags;
    }
    else
        return VM_IsItem(c, sp, t1) && VM_IsItem(c, sp + s1, t2);
}

// The same for a store: a slot outside the inline ones is made when missing.
inline RValue* VM_LocalSlotForStore(KXObjectBase* locals, int32_t id)
{
    if (locals->m_yyvars && id >= 0 && id < locals->m_nvars) return &locals->m_yyvars[id];
    return locals->GetSlot(id);
}

// Makes the loop go on at a record (a branch target that the preparation found).
inline void VM_Jump(VMContext* c, const VMOp* target)
{
    c->op = target - 1;
}
// Makes the loop go on at the end of the code.
inline void VM_JumpToEnd(VMContext* c)
{
    c->op = c->Form()->End() - 1;
}
inline int32_t VM_BranchOffset(uint32_t word)
{
    return static_cast<int32_t>(word << 9) >> 9;
}

// A value that shares what it holds with a stack item: never released through it.
struct BorrowedValue
{
    RValue v;
    BorrowedValue() = default;
    BorrowedValue(const BorrowedValue&) = delete;
    BorrowedValue& operator=(const BorrowedValue&) = delete;
    ~BorrowedValue() { RValue_InitUnset(&v); }
};

// Reads the item of the type at sp as a script value (the value forms):
// false when the type gives no value (unset); *size receives the bytes taken.
// The value shares a string holder with the item (no extra reference).
bool VM_PeekOperand(VMContext* c, uint8_t* sp, uint32_t type, RValue* out, int32_t* size);

// Handlers (see the opcode table).
// A new holder with a's text then b's (a shared, when the sum would not fit);
// a short sum may be written into an operand that no one else holds, which
// then gains the result's reference.
RefCountedString* VM_ConcatStrings(RefCountedString* a, RefCountedString* b);
// The typed add (mode 0) where a string constant meets a string constant or
// a value: two strings sum without the general operand resolution.
uint8_t* DoAddStrings(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPush(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushLocal(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushGlobal(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushBuiltin(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushI(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPop(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoDup(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoConv(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoMul(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoDiv(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoRem(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoMod(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoAdd(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoSub(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoAnd(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoOr(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoXor(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoNeg(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoNot(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoShl(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoShr(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoSet(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBranch(const VMOp*, uint8_t*, VMContext*);
// The same going on by the step that stores nothing: in place of DoBranch
// where the target is a lean handler.
uint8_t* DoBranchLean(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBranchTrue(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBranchFalse(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoCall(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushEnv(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPopEnv(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoRet(const VMOp*, uint8_t*, VMContext*);
// ret.v, chosen at preparation: DoRet without looking at the type.
uint8_t* DoRetValue(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoExit(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPopNull(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBreak(const VMOp*, uint8_t*, VMContext*);
// The fast form of the nested element step with this word (pushaf, pushac,
// popaf: a[i][j] read, pointed at, stored through); null for any other word.
VMHandler VM_NestedElementHandler(uint32_t word);
// The same with its index read by the push.l (argument: push.v of
// argumentN) and conv.v.i before it, the three in one step; null for any
// other word.
VMHandler VM_NestedAtLocalHandler(uint32_t word, bool argument);
// The same, pushaf or pushac, with the array read by the push.l of a plain
// local before the index's push, the four in one step; null for any other word.
VMHandler VM_NestedOfLocalHandler(uint32_t word, bool argument);
// The same with a second index pushed and a second step after the first:
// pushaf then pushaf (a[i][j] read) or pushac then popaf (a[i][j] = v), the
// seven in one step; null for any other pair of words.
VMHandler VM_NestedPairOfLocalHandler(uint32_t first, uint32_t second, bool firstArgument, bool secondArgument);
uint8_t* DoCallScriptFused(const VMOp*, uint8_t*, VMContext*);
// The handler of a script call (call.i of a script id) with argc arguments:
// one of its own for each count up to 4, else DoCallScriptFused.
VMHandler VM_CallScriptHandler(int32_t argc);
// A script call handler's run entry (the store inlined); null for any other handler.
VMHandler VM_CallScriptRunEntry(VMHandler handler);
// The form of the script call at call whose result the next record (a plain
// drop) takes, so that the usual return goes on past the drop; null when
// it is no such call.
VMHandler VM_CallScriptDroppedHandler(const VMOp* call);
// The same for a by-name call (VM_CallBuiltinOwnHandler's).
VMHandler VM_CallBuiltinDroppedHandler(const VMOp* call);
// Whether op is the plain drop of a value item (DoPopNull's own case, not the 0xFF form).
inline bool VM_IsPlainDrop(const VMOp* op)
{
    const uint32_t w = op->word;
    return op->handler == DoPopNull && (w >> 24) != 0xFF && ((w >> 16) & 15) == VMT_VAR;
}
uint8_t* DoCallBuiltinFused(const VMOp*, uint8_t*, VMContext*);
// The handler of a built-in call (call.i of a built-in id) with argc
// arguments: one of its own for each count from 1 to 4, else
// DoCallBuiltinFused; and such a handler's run entry (the store inlined),
// null for any other handler.
VMHandler VM_CallBuiltinHandler(int32_t argc);
// The handler that makes a call of built-in id with argc arguments itself on
// its usual path (the struct members by a name given at run time), or null.
VMHandler VM_CallBuiltinOwnHandler(int32_t argc, int32_t id);
VMHandler VM_CallBuiltinRunEntry(VMHandler handler);
uint8_t* DoConvIntFused(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoConvStringFused(const VMOp*, uint8_t*, VMContext*);
// conv.v.b of a real or bool value, conv.b.v, neg.v of a real value or a
// double, not.b: the typed forms' results in place; anything else the
// general form.
uint8_t* DoConvValueToBool(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoConvBoolToValue(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoNegNumber(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoNotBool(const VMOp*, uint8_t*, VMContext*);
// push.l of a plain local (argument: push.v of argumentN) before them: the
// three in one step, the value read from its slot.
VMHandler VM_LocalTruthBranchHandler(uint32_t branchIndex, bool argument);
uint8_t* DoPopLocalFused(const VMOp*, uint8_t*, VMContext*);
// push.l of a plain local (argument: push.v of argumentN) followed by the
// plain pop.v.v into a local: a = b in one step.
VMHandler VM_CopyToLocalHandler(bool argument);
// The unary steps between such a push and store that the form below runs:
// neg.v; conv.v.b then conv.b.v; conv.v.b, not.b, conv.b.v.
enum class VMUnaryChain
{
    Negate,
    Truth,
    NotTruth,
};
// push.l of a plain local (argument: push.v of argumentN), the steps of
// chain, then the plain pop.v.v into a local: b = -a, b = !a in one step.
VMHandler VM_UnaryToLocalHandler(VMUnaryChain chain, bool argument);
uint8_t* DoPopLocalNumber(const VMOp*, uint8_t*, VMContext*);
// pop.v.v, pop.v.i or pop.v.d into an element of a local's, global's or
// self's array, target in the instruction, index on the stack.
uint8_t* DoPopElement(const VMOp*, uint8_t*, VMContext*);
// The same for a value of type t2 (a variable, an int32 or a double) and a target known at preparation.
VMHandler VM_PopElementHandler(uint32_t t2, int16_t target);
// dup.v of the one top value.
uint8_t* DoDupValue(const VMOp*, uint8_t*, VMContext*);
// pop.v.v into a member of self or of the struct on the stack, without index.
uint8_t* DoPopSelfFused(const VMOp*, uint8_t*, VMContext*);
// pop.v.v into a global without index.
uint8_t* DoPopGlobalFused(const VMOp*, uint8_t*, VMContext*);
// push.glb of a global whose own slot holds a set value other than a string.
uint8_t* DoPushGlobalFused(const VMOp*, uint8_t*, VMContext*);
// pushi or push.i of an int32 followed by conv.i.v (a value constant): both in one step.
uint8_t* DoPushIntAsValue(const VMOp*, uint8_t*, VMContext*);
// Forms chosen at preparation for the commonest operand types. Each checks
// the items it reads and hands anything else to the general handler, so the
// results and error texts are the general ones.
// The number form of mul, div, mod, add or sub (opcode index) with operands
// of types t1 (right) and t2 (left), each a variable, a double or an int32,
// at least one a variable; with store, the form that also does the plain
// pop.v.v into a local that follows. Null for any other operator or types.
VMHandler VM_NumberHandler(uint32_t index, uint32_t t1, uint32_t t2, bool store);
// The same followed by ret.v: the result returned at once (VM_ReturnNumber).
VMHandler VM_NumberReturnHandler(uint32_t index, uint32_t t1, uint32_t t2);
// The operator after the push of a plain local, argument or constant
// (VM_LocalOperandHandler, VM_ConstantOperandHandler), or after two such
// pushes (VM_OperandPairHandler), followed by ret.v: the result returned at
// once. Null for an element operand and what those give null for.
VMHandler VM_OperandReturnHandler(uint32_t index, uint32_t t2, VMOperandFrom from);
VMHandler VM_OperandPairReturnHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right);
// push.l of a plain local (argument: push.v of argumentN) followed by the
// typed form of mul, div, mod, add or sub (opcode index) with that value as
// its right operand (a variable) and a left one of type t2 (a variable, a
// double or an int32): the two in one step, with store the plain pop.v.v
// into a local after them too. Null for any other operator or type.
VMHandler VM_LocalOperandHandler(uint32_t index, uint32_t t2, bool store, bool argument);
// The same for set of kind 1 to 6 (with branchIndex 23 or 24 the bt or bf
// after it too, see VM_CompareHandler).
VMHandler VM_LocalCompareHandler(uint32_t kind, uint32_t t2, uint32_t branchIndex, bool argument);
// push of a constant (from: Double, Int32 or Immediate) followed by the
// typed form of mul, div, mod, add or sub with that constant as its right
// operand and a variable below as its left, with store the plain pop.v.v
// into a local after them: the two (three) in one step. Null for any other.
VMHandler VM_ConstantOperandHandler(uint32_t index, VMOperandFrom from, bool store);
// The same for set of kind 1 to 6 (branchIndex as for VM_CompareHandler).
VMHandler VM_ConstantCompareHandler(uint32_t kind, VMOperandFrom from, uint32_t branchIndex);
// What follows an operand pair's operator, taken into its step.
enum class VMPairEnd : uint8_t
{
    Push,         // nothing: the result is pushed
    StoreLocal,   // the plain pop.v.v into a local
    StoreAndTest, // that store, then a b back to a loop's test of the stored local
    StoreElement, // conv.v.i, then the store of the value below into an element at the result
    ReadElement,  // conv.v.i, then the read of the element at the result
};
// Two pushes, left (a plain local or argument, or a constant) then right (a
// plain local or argument), followed by the typed form of mul, div, mod, add
// or sub that takes them (left's type: a variable for a local or argument,
// else the constant's), with what follows it (StoreAndTest is chosen here,
// never asked for; the element ends through VM_IndexedStore and
// VM_IndexedRead): all in one step. Null for any other.
VMHandler VM_OperandPairHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right, VMPairEnd follows);
// push.l x, then the operand pair left * right, then the add (index 12) or
// sub (13) and the store into x; null for any other operator.
VMHandler VM_AccumulateProductHandler(uint32_t accIndex, VMOperandFrom left, VMOperandFrom right);
// The same for set of kind 1 to 6 (branchIndex as for VM_CompareHandler).
VMHandler VM_OperandPairCompareHandler(uint32_t kind, VMOperandFrom left, VMOperandFrom right, uint32_t branchIndex);
// The number form of set of kind 1 to 6 (less to greater) with operands of
// types t1 (right) and t2 (left), each a variable, a double or an int32, at
// least one a variable; with branchIndex 23 (bt) or 24 (bf), the form that
// also takes the branch after it (0: none follows). Null for any other.
VMHandler VM_CompareHandler(uint32_t kind, uint32_t t1, uint32_t t2, uint32_t branchIndex);
uint8_t* DoPushArgument(const VMOp*, uint8_t*, VMContext*);
// An argument push followed by another (both plain argument pushes): the two in one step.
uint8_t* DoPushArgumentPair(const VMOp*, uint8_t*, VMContext*);
// The handler that runs the plain push at ops[k] and the one after it (of
// n records) as one step; null when either is no plain push of an argument,
// a local or an int constant made a value.
VMHandler VM_PushPairHandler(const VMOp* ops, int32_t k, int32_t n);
// 0 for a push a pair takes of a local, 1 of an argument, -1 for any other record.
int32_t VM_PlainPushSourceOf(const VMOp& op);
// A by-name call (variable_struct_get, _set, _exists) at ops[k + 2] whose
// name and struct are pushed by the plain pushes of a local or an argument
// at k and k + 1: the form at k that reads them where they lie; null for
// any other run.
VMHandler VM_ByNameFromPushesHandler(const VMOp* ops, int32_t k, int32_t n);
// push.v of argumentN, an int32 constant made a value and push.l, each
// followed by ret.v: the value returned without its push.
uint8_t* DoPushArgumentReturn(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushIntAsValueReturn(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushLocalReturn(const VMOp*, uint8_t*, VMContext*);
// An operator's number result v, its operands' items (those on the stack)
// ending at end, then the ret.v record ret, as one step: the return as the
// push and return above make it; else the result item is left below end and
// the ret runs next.
uint8_t* VM_ReturnNumber(const VMOp* ret, uint8_t* end, VMContext* c, double v);
// The push that a fused operator took its operand from, run alone by its own
// handler (when the fused step does not apply); the rest then run as themselves.
template <VMOperandFrom from> inline uint8_t* VM_PushAlone(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The fused handlers that come here are lean; the push's general path is not.
    VM_Enter(ins, sp, c);
    // An element's first push is its index's: the conv and the element's
    // push then run as their own records.
    if constexpr (from == VMOperandFrom::Argument || from == VMOperandFrom::ElementAtArgument)
        return DoPushArgument(ins, sp, c);
    else if constexpr (from == VMOperandFrom::Local || from == VMOperandFrom::ElementAtLocal)
        return DoPushLocal(ins, sp, c);
    else if constexpr (from == VMOperandFrom::Immediate)
        return DoPushI(ins, sp, c);
    else if constexpr (from == VMOperandFrom::ElementAtConstant)
        return ((ins->word >> 24) & 0x1F) == 4 ? DoPushI(ins, sp, c) : DoPush(ins, sp, c);
    else
        return DoPush(ins, sp, c);
}
// push.s of a string constant whose string the preparation made: one more reference to it.
uint8_t* DoPushString(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoConvNumberToInt(const VMOp*, uint8_t*, VMContext*);
// push.l of a plain local followed by conv.v.i (an index, mostly) in one step.
uint8_t* DoPushLocalAsInt(const VMOp*, uint8_t*, VMContext*);
// The same followed by push.v of a local's element at that index: the three in one step.
uint8_t* DoPushLocalElement(const VMOp*, uint8_t*, VMContext*);
// The same for the element of a local's, global's or self's array (target);
// with argument, for push.v of argumentN in place of push.l.
VMHandler VM_PushElementAtLocalHandler(int16_t target, bool argument);
// The same followed by the plain pop.v.v into a local, x = a[i]: the
// element of any kind the rule moves straight into the local.
VMHandler VM_ElementToLocalHandler(int16_t target, bool argument);
// The element read at access (push.v of an element, at index v made by an
// expression) and the plain pop.v.v into a local after it, x = a[i % n]:
// the element moved straight into the local as ElementToLocal moves it;
// anything else the read as VM_IndexedRead makes it, the store after it.
uint8_t* VM_IndexedToLocal(const VMOp* access, double v, uint8_t* sp, VMContext* c);
// x = x + e: the push of x held back while x holds a real, and the add.v.v
// that reads x from its slot and stores the sum there (the pop after it
// passed over); chosen at preparation where nothing between writes x.
VMHandler VM_HeldBackPushHandler();
VMHandler VM_AddIntoHeldLocalHandler();
// Whether the record at o (word w0) is followed by that plain pop.v.v into a local.
bool VM_LocalStoreFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size);
// The same followed by push.e -9 and push.v of a member of the struct on
// the stack, a[i].x: the member of the struct the element holds pushed.
VMHandler VM_ElementMemberHandler(int16_t target, bool argument);
// An element (element: one of the element forms) followed by the typed
// add, sub, mul, div or mod (opcode index) with the element as its right
// operand and a left one of type t2 (a variable, a double or an int32)
// below it on the stack, with store the plain pop.v.v into a local after it
// too: all in one step. Null for any other operator or type.
VMHandler VM_ElementOperandHandler(uint32_t index, uint32_t t2, VMOperandFrom element, bool store);
// The same for set of kind 1 to 6 (branchIndex as for VM_CompareHandler).
VMHandler VM_ElementCompareHandler(uint32_t kind, uint32_t t2, VMOperandFrom element, uint32_t branchIndex);
// conv.v.i of a number followed by push.v of an element at that index of a
// local's, global's or self's array (target), or by pop.v.v, pop.v.i or
// pop.v.d (t2) into one: both in one step.
VMHandler VM_ConvElementReadHandler(int16_t target);
VMHandler VM_ConvElementStoreHandler(uint32_t t2, int16_t target);
// The same for pushi or push.i of a constant index before the access; null
// where no such access follows (the push then takes its own handler).
VMHandler VM_ConstantElementReadHandler(int16_t target);
VMHandler VM_ConstantElementStoreHandler(uint32_t t2, int16_t target);
// The same followed by pop.v.v, pop.v.i or pop.v.d (t2) into an element at
// that index of a local's, global's or self's array (target): the three in
// one step; with argument, for push.v of argumentN in place of push.l.
VMHandler VM_PopElementAtLocalHandler(uint32_t t2, int16_t target, bool argument);
// The push of a value (value: a plain local or argument, or a number
// constant) before the store of it into an element at an index pushed after
// it (index: Local or Argument for a push and conv.v.i, Int32 for pushi or
// push.i of an int32): the pushes and the store in one step; localArray:
// the store's array is a local's (its target, read at preparation).
VMHandler VM_OperandIntoElementHandler(VMOperandFrom value, VMOperandFrom index, bool localArray);
// push.v of self.x, of struct.x through a struct on the stack, of local[i] and self.a[i].
uint8_t* DoPushMember(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoPushSelfMember(const VMOp*, uint8_t*, VMContext*);
// push.v of local[i], global[i] or self.a[i], the index on the stack.
uint8_t* DoPushElement(const VMOp*, uint8_t*, VMContext*);
// push.e -9 followed by push.v of a member of the struct on the stack: both in one step.
uint8_t* DoPushStackMember(const VMOp*, uint8_t*, VMContext*);
// push.l of a local or push.v of argumentN; push.e -9; then push.v (or,
// with store, pop.v.v) of a member of the struct on the stack: a plain
// member of the local's or argument's struct read or written in one step.
VMHandler VM_HeldMemberHandler(bool argument, bool store, bool toLocal = false);
// dup.v; push.e -9; push.v of a member of the struct on the stack; call.v: a
// struct's own method called on it, the four in one step.
uint8_t* DoCallMemberFused(const VMOp*, uint8_t*, VMContext*);
// The handler for a number expression on one local or argument, by its shape
// (see VM_OpsFused.cpp).
VMHandler VM_NumberExpressionHandler(const VMNumberExpression* expression);
// Decodes the expression that starts at byte offset at (null when none does);
// the preparation keeps it with the prepared form.
VMNumberExpression* VM_DecodeNumberExpression(const uint32_t* words, int32_t at, int32_t size,
                                              const int32_t* offsetMap);
void VM_FreeNumberExpression(VMNumberExpression* expression);
// Whether every place the expression's branch, test, jump or loop step
// goes to is a lean handler (as lean tells); false when it has none.
bool VM_NumberExpressionGoesToLean(const VMNumberExpression* expression, bool (*lean)(const VMOp*));
// Whether the expression leaves a value that the operator after it takes in a
// register (its last operator's record has a result step).
bool VM_NumberExpressionPasses(const VMNumberExpression* expression);
// Turns the expression's branch targets into the records of the prepared form.
void VM_ResolveNumberExpression(VMNumberExpression* expression, const VMOp* ops, const int32_t* offsetMap);
// The compare of kinds 1 to 6 (less, less or equal, equal, not equal,
// greater or equal, greater) of two numbers within the engine's epsilon.
inline bool VM_CompareNumbers(int kind, double l, double r)
{
    const double e = g_GMLMathEpsilon;
    double d = l - r;
    if (std::isnan(d))
    {
        if (std::isinf(l) && std::isinf(r))
            d = 0;
        else if (std::isnan(l) && std::isnan(r))
            d = 2 * e;
        else
            return kind == 4;
    }
    switch (kind)
    {
    case 1:
        return d < -e;
    case 2:
        return d <= e;
    case 3:
        return std::fabs(d) <= e;
    case 4:
        return std::fabs(d) > e;
    case 5:
        return d >= -e;
    case 6:
        return d > e;
    default:
        return false;
    }
}
// The classes a compare of kind 1 to 6 is true for, as bits (1 less, 2
// equal within the epsilon, 4 greater, 8 unordered): less 1, less or equal
// 3, equal 2, not equal 13, greater or equal 6, greater 4; 0 for any other
// kind. The preparation keeps it in a compare's record (VMOp::hint), where
// the fused compares read it, so that one copy of a form serves every kind.
constexpr uint32_t VM_CompareMaskOf(uint32_t kind)
{
    constexpr uint8_t kMasks[] = {0, 1, 3, 2, 13, 6, 4};
    return kind < sizeof kMasks ? kMasks[kind] : 0;
}
// VM_CompareNumbers with the kind given by its mask (VM_CompareMaskOf): the
// difference is classed and the mask gives the answer. The unordered
// classes follow VM_CompareNumbers: two infinities whose difference is NaN
// are equal, two NaNs greater, anything else with a NaN unordered.
[[gnu::always_inline]] inline bool VM_CompareByMask(uint32_t mask, double l, double r)
{
    const double e = g_GMLMathEpsilon;
    const double d = l - r;
    // A NaN difference is neither greater nor less: it is told apart only
    // where an equal one is.
    if (d > e) return mask & 4;
    if (d < -e) return mask & 1;
    if (__builtin_expect(!std::isnan(d), 1)) return mask & 2;
    return mask & (std::isinf(l) && std::isinf(r) ? 2 : std::isnan(l) && std::isnan(r) ? 4 : 8);
}
// The end record: the bottom frame's code ends, a script's returns real 0.
uint8_t* DoEndOfCode(const VMOp*, uint8_t*, VMContext*);
// In place of instructions that the preparation found damaged.
uint8_t* DoBadTruncated(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBadOperand(const VMOp*, uint8_t*, VMContext*);
uint8_t* DoBadBranch(const VMOp*, uint8_t*, VMContext*);
// ret of anything but the usual value item in a called script (the bottom
// frame, other types, a missing item); goes on as VM_Continue does.
__attribute__((noinline)) uint8_t* VM_RetGeneral(uint32_t word, uint8_t* sp, VMContext* c);
// Call of a method value (call.v); goes on from there as VM_Continue does.
uint8_t* VM_CallMethodValue(uint32_t word, uint8_t* sp, VMContext* c);
// Pops the with-states that the current frame left open (their list arrays are freed).
void VM_DropWithStates(VMContext* c, int32_t frameDistance);
