#pragma once
#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Variable/Arrays.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Element reads without a call, shared by the element handlers and by the
// operators and compares that take an element as one of their operands.

// Whether an element copies onto the stack as its bits with nothing else to
// do: set, no string (a reference to take) and no accessor (a getter to run).
[[gnu::always_inline]] inline bool PlainElement(const RValue* element)
{
    // Reals first: most elements are, and they need no other test.
    const uint32_t kind = element->Kind();
    if (__builtin_expect(kind == VALUE_REAL, 1)) return true;
    return kind != VALUE_UNSET && kind != VALUE_STRING && !Property_IsAccessor(element);
}

// How a value is copied out of a slot (an element, a member) onto the stack,
// the one rule every read takes, as the general copy (VM_CopyValue with the
// slot's owner current) makes it: a value that references nothing as its
// bits; a string with its reference taken, an array or a struct (a method
// too) with the write barrier naming the owner (VM_CopyCounted); unset and
// accessors (a getter to run) by the general read.
enum class VMCopy : uint8_t
{
    kBits,
    kCounted,
    kGeneral,
};
[[gnu::always_inline]] inline VMCopy VM_CopyOf(const RValue* v)
{
    // Reals first, in one test: most values are. A kind below 32 has none of
    // the bits 5 to 23 of the kind word set.
    const uint32_t raw = v->kind;
    if (__builtin_expect((raw & KIND_MASK) == VALUE_REAL, 1)) return VMCopy::kBits;
    if (__builtin_expect((raw & (KIND_MASK & ~31u)) != 0, 0)) return VMCopy::kGeneral;
    if (__builtin_expect(!((KIND_MASK_REFCOUNTED >> (raw & 31)) & 1), 1)) return VMCopy::kBits;
    return Property_IsAccessor(v) ? VMCopy::kGeneral : VMCopy::kCounted;
}

// The copy of a kCounted value into to (which may lie off a value's
// alignment) as the general read makes it with owner current: a string's
// reference taken; an array's or a struct's barrier. whole: a read of the
// slot itself (no index), where an array with no owner yet takes the
// current one first, as the general read's does. Out of line: the reads of
// numbers stay free of its calls.
[[gnu::noinline]] void VM_CopyCounted(RValue* to, const RValue* from, KXObjectBase* owner, bool whole = false);
// VM_CopyCounted where it calls nothing: a string's reference taken, an
// element's array or a struct whose barrier needs no more than its inline
// part; false, nothing copied, for the rest (an array read whole, a barrier
// to finish), which VM_PushCounted then makes. A struct's member entries
// are fetched ahead (VM_PrefetchMembers).
[[gnu::always_inline]] inline bool VM_CopyCountedQuick(RValue* to, const RValue* from, KXObjectBase* owner, bool whole)
{
    const uint32_t kind = from->Kind();
    if (kind == VALUE_STRING)
    {
        if (from->pString) from->pString->Inc();
    }
    else if (kind == VALUE_OBJECT)
    {
        VM_PrefetchMembers(from->pObj);
        if (!GC_WriteBarrierQuick(owner, from->pObj)) return false;
    }
    else if (whole || (from->pArray && !GC_WriteBarrierQuick(owner, from->pArray->m_pHolder)))
        return false;
    std::memcpy(static_cast<void*>(to), from, 16);
    return true;
}
// A set value that is no accessor copied to to by the rule, counted or not
// (the general-leaning paths that make calls anyway).
inline void VM_CopyOut(RValue* to, const RValue* from, KXObjectBase* owner)
{
    if (VM_CopyOf(from) == VMCopy::kCounted)
        VM_CopyCounted(to, from, owner);
    else
        std::memcpy(static_cast<void*>(to), from, 16);
}
// The same into the item at sp, then on to next with sp (the record stored,
// as VM_Next does). Six arguments, so that the handlers reach it, and it
// the next handler, by a jump.
[[gnu::noinline]] uint8_t* VM_PushCounted(const RValue* from, KXObjectBase* owner, bool whole, const VMOp* next,
                                          uint8_t* sp, VMContext* c);

// Where a store moves a value item: a number as its bits; a string (its
// reference moves with it), an array or a struct through VM_StoreCounted,
// which sees to the barrier and to what the element held; any other kind
// (unset, a pointer, a reference) by the general store.
[[gnu::always_inline]] inline VMCopy VM_StoreOf(uint32_t kind)
{
    if (__builtin_expect(RValue_IsPlainNumberKind(kind), 1)) return VMCopy::kBits;
    return kind < 32 && ((KIND_MASK_REFCOUNTED >> kind) & 1) ? VMCopy::kCounted : VMCopy::kGeneral;
}
// The element kinds a store overwrites in place: a number or nothing as
// they are; a string (released), an array or a struct (the collector's to
// keep) through VM_StoreCounted. A pointer or a reference takes the general store.
[[gnu::always_inline]] inline bool VM_Overwritable(uint32_t kind)
{
    constexpr uint32_t kPlace = 1u << VALUE_REAL | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 | 1u << VALUE_INT64 |
                                1u << VALUE_BOOL | KIND_MASK_REFCOUNTED;
    return kind == VALUE_UNSET || (kind < 32 && ((kPlace >> kind) & 1));
}
// The value item of type t2 at valueAt (a typed number, or a VM_StoreOf
// kind) moved into element, an element of the array slot holds, as the
// general store leaves it: the element's string released, an array's or a
// struct's barrier naming the array's holder; then on to next with the
// item taken (the record stored, as VM_NextAfterPop does).
[[gnu::noinline]] uint8_t* VM_StoreCounted(RValue* element, const RValue* slot, uint32_t t2, uint8_t* valueAt,
                                           const VMOp* next, VMContext* c);
// The same for a value item, going on nowhere: the caller goes on.
[[gnu::noinline]] void VM_MoveCounted(RValue* element, const RValue* slot, uint8_t* valueAt, VMContext* c);
// The same for a value copied from a slot (a local, an argument, an element)
// as its 16 bytes: the copy takes its reference (VM_CopyCounted with the
// array's holder current). The caller goes on (its bytes live in its frame,
// so this is no jump).
[[gnu::noinline]] void VM_StoreCopied(RValue* element, const RValue* slot, const void* bytes);
// VM_StoreCopied of the value at from (which stays where it is until the
// store), then on to next with sp (the record stored, as VM_NextAfterPop
// does); VM_StoreRealOver the same for a real over an element holding a
// reference. Jumps, so that the handlers that end in them need no frame.
[[gnu::noinline]] uint8_t* VM_StoreCopiedNext(RValue* element, const RValue* slot, const RValue* from,
                                              const VMOp* next, uint8_t* sp, VMContext* c);
[[gnu::noinline]] uint8_t* VM_StoreRealOver(RValue* element, double v, const VMOp* next, uint8_t* sp, VMContext* c);

// The element of the array a slot holds at index k, of any kind; null for
// any other slot or an index outside the length. Read it by VM_CopyOf.
[[gnu::always_inline]] inline const RValue* ElementAt(const RValue* held, uint64_t k)
{
    if (held->Kind() != VALUE_ARRAY) return nullptr;
    const RValueArray* array = held->pArray;
    if (!array || k >= uint64_t(uint32_t(array->m_Length))) return nullptr;
    // Within the length the items are there: the callers' null tests fold away.
    const RValue* element = &array->m_Array[k];
    if (!element) __builtin_unreachable();
    return element;
}

// The index an element access takes from a number: its truncation toward
// zero, or a value beyond every array's length where that is negative, NaN,
// infinite or too large. One conversion and one unsigned compare against the
// length then stand for the range checks.
[[gnu::always_inline]] inline uint64_t ElementIndex(double i)
{
#if defined(__x86_64__)
    return uint64_t(_mm_cvttsd_si64(_mm_set_sd(i)));
#else
    return i > -1.0 && i < 4294967296.0 ? uint64_t(i) : ~uint64_t{0};
#endif
}

// The same for an int32 index: a negative one lies beyond every length.
[[gnu::always_inline]] inline uint64_t ElementIndex(int32_t i)
{
    return uint32_t(i);
}

// The element of the array a slot holds at index k when a read copies it as
// its bits; null for any other slot, index or element.
[[gnu::always_inline]] inline const RValue* PlainElementAt(const RValue* held, uint64_t k)
{
    if (held->Kind() != VALUE_ARRAY) return nullptr;
    const RValueArray* array = held->pArray;
    if (!array || k >= uint64_t(uint32_t(array->m_Length))) return nullptr;
    const RValue* element = &array->m_Array[k];
    return PlainElement(element) ? element : nullptr;
}

// Array_PlainElementForStore with its usual case decided here, so that an
// element write in a loop calls nothing: an array the write may change in
// place (the current owner's, or one with an owner and no copy on write
// due; not immutable), and an index within the length with an element
// holding a plain number, or one past the end within the allocation (the
// items there are number 0 already; only the length moves). Growth, a first
// owner and every refusal go to the full check.
// The usual case alone: null where the full check has to decide. Always
// inline: the fast handlers that take it call nothing.
// The index k is an ElementIndex: beyond every length where the access's
// index is negative or no int32.
// A store by the rule that finds an element through this has checked its
// value first (VM_StorableItem): one past the end moves the length.
// counted: an element holding a string, an array or a struct too, for the
// stores that write through StoreItem. owner: the array owner the store
// writes as (a store through pushac's pointer writes as pushac's).
template <bool counted = false>
[[gnu::always_inline]] inline RValue* PlainElementInPlace(RValue* slot, uint64_t k,
                                                          int64_t owner = g_CurrentArrayOwner)
{
    RValueArray* array = slot->Kind() == VALUE_ARRAY ? slot->pArray : nullptr;
    if (__builtin_expect(array && !(array->m_flags & RValueArray::FLAG_IMMUTABLE) &&
                             (array->m_Owner == owner ||
                              (array->m_Owner != 0 && (!g_fCopyOnWriteEnabled || array->m_refCount == 1))),
                         1))
    {
        const uint64_t length = uint32_t(array->m_Length);
        if (__builtin_expect(k < length, 1))
        {
            RValue* element = &array->m_Array[k];
            // Reals first: most elements are.
            const uint32_t kind = element->Kind();
            if (__builtin_expect(kind == VALUE_REAL || (counted ? VM_Overwritable(kind)
                                                                : kind == VALUE_UNSET || RValue_IsPlainNumberKind(kind)),
                                 1))
                return element;
        }
        else if (k == length && array->m_Array && k < uint64_t(uint32_t(array->m_Capacity)))
        {
            array->m_Length = int32_t(k) + 1;
            return &array->m_Array[k];
        }
    }
    return nullptr;
}

// A typed number (an int32 or a double) is stored as a real, as the general pop makes it.
[[gnu::always_inline]] inline void StoreReal(RValue* element, double v)
{
    element->val = v;
    element->flags = 0;
    element->kind = VALUE_REAL;
}

// A number item of type t2 (a value, an int32 or a double) at valueAt
// stored into a plain element, then on to next with the item taken.
[[gnu::always_inline]] inline uint8_t* StoreNumberItem(RValue* element, uint32_t t2, uint8_t* valueAt, const VMOp* next,
                                                       VMContext* c)
{
    if (t2 == VMT_VAR)
    {
        std::memcpy(static_cast<void*>(element), valueAt, 16);
        *VM_Tag(c, valueAt) = TAG_FREE;
    }
    else
        StoreReal(element, t2 == VMT_INT ? double(VM_Read<int32_t>(valueAt)) : VM_Read<double>(valueAt));
    // The value goes: the stack is no deeper than before.
    return VM_NextLeanAfterPop(next, valueAt + VM_ItemSize(t2), c);
}

// Whether a value references something (a string, an array, an object):
// what a store must see to besides its bits. Unset's low five bits fail it.
[[gnu::always_inline]] inline bool VM_HoldsCounted(const RValue* v)
{
    return (KIND_MASK_REFCOUNTED >> (v->kind & 31)) & 1;
}

// Whether an element that PlainElementInPlace<true> found holds a reference
// the store must see to: a real first, which the finding tested already,
// so that a number over a real goes straight to its move.
[[gnu::always_inline]] inline bool VM_ElementHoldsCounted(const RValue* element)
{
    return element->Kind() != VALUE_REAL && VM_HoldsCounted(element);
}

// Whether the value item at valueAt of type t2 is one an element store
// takes by rule (VM_StoreOf): a typed number, or a value of a kind it moves.
[[gnu::always_inline]] inline bool VM_StorableItem(uint32_t t2, const uint8_t* valueAt)
{
    // VM_StoreOf's two classes as one mask: one test, one scratch register.
    constexpr uint32_t kStorable = 1u << VALUE_REAL | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 |
                                   1u << VALUE_INT64 | 1u << VALUE_BOOL | KIND_MASK_REFCOUNTED;
    if (t2 != VMT_VAR) return true;
    const uint32_t kind = VM_ItemKind(valueAt);
    return kind < 32 && ((kStorable >> kind) & 1);
}

// A value item of type t2 at valueAt (VM_StorableItem) stored into an
// element found by PlainElementInPlace<true> in the array slot holds, then on
// to next with the item taken: numbers over numbers as their bits, anything
// else through VM_StoreCounted.
[[gnu::always_inline]] inline uint8_t* StoreItem(RValue* element, const RValue* slot, uint32_t t2, uint8_t* valueAt,
                                                 const VMOp* next, VMContext* c)
{
    if (__builtin_expect(VM_HoldsCounted(element) ||
                             (t2 == VMT_VAR && !RValue_IsPlainNumberKind(VM_ItemKind(valueAt))),
                         0))
        return VM_StoreCounted(element, slot, t2, valueAt, next, c);
    return StoreNumberItem(element, t2, valueAt, next, c);
}

// The slot of an element access's array, found without a call: a local's
// inline slot (locals are never instances, so no built-in variable to rule
// out); the global's or self's inline slot or its member map's home entry.
// Null where the general lookup has to decide.
template <int16_t target> [[gnu::always_inline]] inline RValue* ArraySlotOf(const VMContext* c, int32_t id)
{
    if (target == TARGET_LOCAL) return VMInlineLocals(c)[id];
    if (target == TARGET_GLOBAL) return VM_GlobalSlot(id);
    return VM_QuickSlot(AsObject(c->self), id);
}

// ArraySlotOf for a form's usual path: a global's array only from the table
// the global reads and stores fill (null where it has none). The full
// lookup, which saves registers for its probe and its fill on every run,
// is left to the form's twin (ArraySlotMissed), called out of line.
template <int16_t target, bool full>
[[gnu::always_inline]] inline RValue* ArraySlotIn(const VMContext* c, int32_t id)
{
    if (target == TARGET_GLOBAL && !full) return VM_TableGlobalSlot(id);
    return ArraySlotOf<target>(c, id);
}
// Whether a usual path's ArraySlotIn missed where the twin's full lookup may
// still find the slot.
template <int16_t target, bool full> [[gnu::always_inline]] inline bool ArraySlotMissed(const RValue* slot)
{
    return target == TARGET_GLOBAL && !full && __builtin_expect(!slot, 0);
}

// The object whose slot holds an element access's array: the owner the
// general read names in the barrier of what it copies out.
template <int16_t target> [[gnu::always_inline]] inline KXObjectBase* ArrayOwnerOf(const VMContext* c)
{
    if (target == TARGET_LOCAL) return c->locals;
    if (target == TARGET_GLOBAL) return g_pGlobal;
    return AsObject(c->self);
}
inline KXObjectBase* VM_ArrayOwner(const VMContext* c, int16_t target)
{
    if (target == TARGET_LOCAL) return c->locals;
    return target == TARGET_GLOBAL ? g_pGlobal : AsObject(c->self);
}

// The element and member accesses that the forms above handed to the
// general path (a read the rule leaves, an element store's general part):
// tests read it to see which kinds stay on the fast paths.
extern uint64_t g_VMGeneralAccesses;

// A read's end by the rule (VM_CopyOf): the value at from (null: none)
// copied to place(), the item at sp (the stack after the read), then on to
// next; general() where the general read decides. owner() names the slot's
// owner for the barrier; whole: a read of a slot itself rather than an
// element (VM_CopyCounted). The kind is read before place() writes the
// item's tags. A counted copy is tried inline first (VM_CopyCountedQuick);
// what owner() needs is best found again there rather than kept live from
// the handler's lookup, so that the number path saves no register.
template <typename Place, typename Owner, typename General>
[[gnu::always_inline]] inline uint8_t* VM_ReadByRule(const RValue* from, Place place, Owner owner, bool whole,
                                                     const VMOp* next, uint8_t* sp, VMContext* c, General general)
{
    const VMCopy copy = from ? VM_CopyOf(from) : VMCopy::kGeneral;
    if (__builtin_expect(copy == VMCopy::kBits, 1))
    {
        std::memcpy(static_cast<void*>(place()), from, 16);
        return VM_NextLean(next, sp, c);
    }
    if (copy == VMCopy::kCounted)
    {
        place();
        KXObjectBase* const by = owner();
        if (__builtin_expect(VM_CopyCountedQuick(VM_Var(sp), from, by, whole), 1)) return VM_NextLean(next, sp, c);
        return VM_PushCounted(from, by, whole, next, sp, c);
    }
    ++g_VMGeneralAccesses;
    return general();
}

// The same with the target read from the element's push.v at read (a
// local's, global's or self's array, checked at preparation); localArray:
// known to be a local's.
template <bool localArray = false>
[[gnu::always_inline]] inline RValue* VM_ElementArraySlot(const VMContext* c, const VMOp* read)
{
    const int32_t id = read->id;
    const int16_t target = int16_t(read->word & 0xFFFF);
    if (localArray || target == TARGET_LOCAL) return VMInlineLocals(c)[id];
    // The table as the global reads and stores filled it: filling it here
    // too would cost the local arrays' path its scratch registers.
    if (target == TARGET_GLOBAL)
        if (RValue* slot = VM_TableGlobalSlot(id)) return slot;
    return VM_QuickSlot(target == TARGET_GLOBAL ? g_pGlobal : AsObject(c->self), id);
}

// An index v made by an expression, then conv.v.i and the element access
// at access (push.v of an element, or pop.v.v of a value into one, of a
// local's, global's or self's array; checked at preparation), done without
// pushing v: the element a read pushes (VM_IndexedRead), or the element a
// store of the value item at sp (a plain number) writes in place (null
// where the conv and the access have to run as themselves).
// The read's element of another kind than a number (null: none in reach)
// pushed at sp by the rule of every read, then on to access + 1: a string,
// an array or a struct copied as VM_ReadByRule copies it; anything else
// leaves v pushed for the conv and the access, which run as themselves.
[[gnu::noinline]] uint8_t* VM_PushIndexedOther(const VMOp* access, const RValue* element, double v, uint8_t* sp,
                                               VMContext* c);
// The read end of the forms whose value is the index: the element at v
// pushed at sp, then on to access + 1; a number as its bits here, any other
// kind (and a read out of reach) by VM_PushIndexedOther, out of line.
[[gnu::always_inline]] inline uint8_t* VM_IndexedRead(VMContext* c, const VMOp* access, double v, uint8_t* sp)
{
    const RValue* held = VM_ElementArraySlot(c, access);
    const RValue* element = held ? ElementAt(held, ElementIndex(v)) : nullptr;
    if (__builtin_expect(element && PlainElement(element), 1))
    {
        uint8_t* top = sp;
        VM_PushValueBytes(c, top, *element);
        return VM_NextLean(access + 1, top, c);
    }
    return VM_PushIndexedOther(access, element, v, sp, c);
}
[[gnu::always_inline]] inline RValue* VM_IndexedStore(VMContext* c, const VMOp* access, uint8_t* sp, double v)
{
    RValue* held = VM_ElementArraySlot(c, access);
    if (!held || !VM_IsItem(c, sp, VMT_VAR) || !RValue_IsPlainNumberKind(VM_ItemKind(sp))) return nullptr;
    return PlainElementInPlace(held, ElementIndex(v));
}

// The value that push.l of a plain local (argument: push.v of argumentN)
// at ins would push when it is read straight from an inline slot or the
// running function's arguments, of any kind; null for anything else.
template <bool argument> [[gnu::always_inline]] inline const RValue* VM_OperandValue(const VMOp* ins, const VMContext* c)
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

// The int32 that the constant push at ins pushes: pushi's immediate or push.i's operand.
inline int32_t ConstantOf(const VMOp* ins)
{
    return ((ins->word >> 24) & 0x1F) == 4 ? int32_t(int16_t(ins->word & 0xFFFF)) : int32_t(ins->operand[0]);
}

// The element that the element form at ins reads, of any kind (the caller
// tests it); null where there is none in reach.
// held: the slot of the element's array where the caller found it already
// (else null: found here).
template <VMOperandFrom from, bool localArray = false>
[[gnu::always_inline]] inline const RValue* VM_ElementAt(const VMOp* ins, const VMContext* c,
                                                         const RValue* held = nullptr)
{
    static_assert(VM_IsElementOperand(from));
    uint64_t k;
    if constexpr (from == VMOperandFrom::ElementAtConstant)
        k = ElementIndex(ConstantOf(ins));
    else
    {
        const RValue* at = VM_RealOperand<from == VMOperandFrom::ElementAtArgument>(ins, c);
        if (!at) return nullptr;
        k = ElementIndex(at->val);
    }
    if (!held) held = VM_ElementArraySlot<localArray>(c, ins + VM_OperandWidth(from) - 1);
    return held ? ElementAt(held, k) : nullptr;
}

template <VMOperandFrom from, bool localArray>
[[gnu::always_inline]] inline bool VM_ElementNumber(const VMOp* ins, const VMContext* c, double* out)
{
    const RValue* element = VM_ElementAt<from, localArray>(ins, c);
    if (!element || element->Kind() != VALUE_REAL) return false;
    *out = element->val;
    return true;
}

// Whether the operand whose pushes start at ins is no element or an element
// of a local's array: a handler that reads elements takes that path apart
// from the global's and self's, whose member lookups would cost the local
// path its scratch registers (saved and restored on every run).
template <VMOperandFrom from> [[gnu::always_inline]] inline bool VM_ElementOfLocalArray(const VMOp* ins)
{
    if constexpr (VM_IsElementOperand(from))
        return int16_t(ins[VM_OperandWidth(from) - 1].word & 0xFFFF) == TARGET_LOCAL;
    else
        return true;
}

// The handler as a call of its own: the global's and self's array forms go
// here, so that their member lookups stay out of the local path.
template <VMHandler handler>
[[gnu::noinline]] uint8_t* VM_OutOfLine(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return handler(ins, sp, c);
}

// Calls make with an element source as a compile-time constant; null for
// any other source.
template <typename Make> auto VM_ForElementOperand(VMOperandFrom from, Make make)
{
    using F = VMOperandFrom;
    switch (from)
    {
    case F::ElementAtLocal:
        return make(std::integral_constant<F, F::ElementAtLocal>{});
    case F::ElementAtArgument:
        return make(std::integral_constant<F, F::ElementAtArgument>{});
    case F::ElementAtConstant:
        return make(std::integral_constant<F, F::ElementAtConstant>{});
    default:
        return decltype(make(std::integral_constant<F, F::ElementAtLocal>{})){};
    }
}

// Calls make with the sources of an operand pair with an element on one
// side as compile-time constants (as VM_ForOperandFrom does): an element
// with any plain local, argument or constant on the other side. Null for
// any other pair (two elements, or none).
template <typename Make> auto VM_ForElementPair(VMOperandFrom left, VMOperandFrom right, Make make)
{
    using F = VMOperandFrom;
    if (VM_IsElementOperand(left) && !VM_IsElementOperand(right))
        return VM_ForElementOperand(left,
                                    [&](auto l) { return VM_ForOperandFrom(right, [&](auto r) { return make(l, r); }); });
    if (VM_IsElementOperand(right) && !VM_IsElementOperand(left))
        return VM_ForElementOperand(right,
                                    [&](auto r) { return VM_ForOperandFrom(left, [&](auto l) { return make(l, r); }); });
    return decltype(make(std::integral_constant<F, F::ElementAtLocal>{}, std::integral_constant<F, F::Local>{})){};
}
