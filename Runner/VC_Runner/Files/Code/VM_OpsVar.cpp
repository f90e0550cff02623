#include "Files/Debug/Debug_Expression.h"
#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Object/Object.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Variable access: push and pop of variables through every target id, the
// direct pushes of locals, globals and built-in variables, and the fused pop
// into a local.

namespace
{
constexpr int32_t TARGET_GLOBAL_OR_SELF = -6;
constexpr int32_t TARGET_LOCAL_OR_SELF = -8;
constexpr int32_t TARGET_STACK = -9;
constexpr int32_t TARGET_CONTAINER = -10;
constexpr int32_t TARGET_CAPTURED = -13;
constexpr int32_t TARGET_NOT_SET = -14;
constexpr int32_t TARGET_ARGUMENT = -15;
constexpr int32_t TARGET_STATICS = -16;

// The barrier of a store of held into the frame's locals, its inline part:
// false when the full one must run. Arena locals need none: the collector
// takes what their slots hold as roots at every marking step, and their
// struct is no collected object whose generation could be older than held's.
[[gnu::always_inline]] inline bool LocalsBarrierQuick(VMContext* c, KXObjectBase* held)
{
    return c->localsGiven == VM_LOCALS_ARENA || GC_WriteBarrierQuick(c->locals, held);
}
// The same in full, for the stores that may call out.
inline void LocalsBarrier(VMContext* c, KXObjectBase* held)
{
    if (c->localsGiven != VM_LOCALS_ARENA) GC_WriteBarrier(c->locals, held);
}

// A decoded variable access with its operands taken from the stack.
struct Access
{
    int32_t id = -1;
    int32_t target = TARGET_SELF;
    int32_t index = ARRAY_INDEX_NONE;
    bool arrayRef = false;
    RValue* value1 = nullptr; // -9: the target; -10: the container
    RValue* value2 = nullptr; // -10: the key
    uint8_t* end = nullptr;   // above everything taken
    // The bytes of a target value whose item lies 4 bytes off a value's
    // alignment (above an int32 item), which value1 or value2 then points at.
    BorrowedValue held[2];
};

// The value item at p, or an aligned copy of its bytes where it lies off a
// value's alignment.
RValue* TargetValue(uint8_t* p, BorrowedValue& held)
{
    if (!(reinterpret_cast<uintptr_t>(p) & 7)) return VM_Var(p);
    std::memcpy(static_cast<void*>(&held.v), p, 16);
    return &held.v;
}

// Takes index, target id and target values from the stack at sp. False when
// the stack does not hold them (damaged code; reported).
bool Decode(VMContext* c, uint32_t word, const uint32_t* operand, bool hasOperand, bool isPush, uint8_t* sp,
            Access* a)
{
    bool targetOnStack = true;
    bool hasIndex = false;
    if (hasOperand)
    {
        const uint32_t ref = *operand;
        a->id = int32_t(ref & 0x7FFFFFF);
        a->arrayRef = (ref & 0x10000000u) != 0;
        targetOnStack = !(ref & 0x20000000u);
        hasIndex = !(ref & 0x80000000u) || (isPush && (ref & 0x90000000u) == 0x90000000u);
        if (!targetOnStack)
            a->target = int16_t(word & 0xFFFF) + ((ref & 0x40000000u) ? TARGET_INSTANCE_BASE : 0);
    }
    uint8_t* p = sp;
    if (hasIndex)
    {
        if (!VM_IsItem(c, p, VMT_INT)) return false;
        a->index = VM_Read<int32_t>(p);
        p += 4;
    }
    if (targetOnStack)
    {
        if (!VM_IsItem(c, p, VMT_INT)) return false;
        a->target = VM_Read<int32_t>(p);
        p += 4;
    }
    if (a->target == TARGET_STACK || a->target == TARGET_CONTAINER)
    {
        if (!VM_IsItem(c, p, VMT_VAR)) return false;
        a->value1 = TargetValue(p, a->held[0]);
        p += 16;
        if (a->target == TARGET_CONTAINER)
        {
            if (!VM_IsItem(c, p, VMT_VAR)) return false;
            a->value2 = TargetValue(p, a->held[1]);
            p += 16;
        }
    }
    a->end = p;
    return true;
}

KXObjectBase* Obj(CInstance* instance)
{
    return AsObject(instance);
}

bool IsGlobalBuiltin(int32_t id)
{
    return id >= g_InstanceBuiltinCount && id <= VARIABLE_BUILTIN_ID_LAST && id < g_BuiltinVariableCount;
}

const char* ObjectName(int32_t objectIndex)
{
    const CObjectDef* def = Object_FindByIndex(objectIndex);
    return def && def->m_name ? def->m_name : "(null)";
}

bool IsNumberLike(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
           kind == VALUE_BOOL || kind == VALUE_REF;
}

int32_t AsTarget(const RValue* v)
{
    switch (v->Kind())
    {
    case VALUE_STRING:
        return RValue_ToInt32(v);
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
        return int32_t(v->v64);
    default:
    {
        const double d = v->val;
        return std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : 0;
    }
    }
}

// Argument k of the running function, or null.
RValue* Argument(VMContext* c, int32_t k)
{
    return k >= 0 && k < c->argCount && c->args ? &c->args[k] : nullptr;
}

// The argument a -15 or -13 access names, or null.
RValue* ArgumentOf(VMContext* c, const Access& a)
{
    if (a.target == TARGET_CAPTURED)
    {
        // Outer levels need the struct scope chain, which locals do not have here.
        if ((a.id >> 8) & 0xFF) return nullptr;
        return Argument(c, a.id & 0xFF);
    }
    const int32_t b = g_InstanceBuiltinCount;
    if (a.id == b + 1) return a.index == ARRAY_INDEX_NONE ? nullptr : Argument(c, a.index);
    return Argument(c, a.id - (b + 2));
}

// ---------------------------------------------------------------------------
// Reads.

enum class ReadKind
{
    Object,   // self, other, locals, statics, struct targets
    ByTarget, // Variable_GetByTarget
    Other,
};

bool Read(VMContext* c, Access& a, RValue* out, ReadKind* kind)
{
    *kind = ReadKind::Other;
    g_VariableLookupStatus = VariableLookupStatus{};
    auto fromObject = [&](KXObjectBase* object)
    {
        *kind = ReadKind::Object;
        if (!object)
        {
            g_VariableLookupStatus.instanceNotFound = true;
            return false;
        }
        return Variable_GetFromObject(object, a.id, a.index, out, a.arrayRef, false);
    };
    switch (a.target)
    {
    case TARGET_SELF:
        return fromObject(Obj(c->self));
    case TARGET_OTHER:
        return fromObject(Obj(c->other));
    case TARGET_NOONE:
        g_VariableLookupStatus.instanceNotFound = true;
        return false;
    case TARGET_GLOBAL:
        return Variable_GetGlobal(a.id, a.index, out, a.arrayRef, false);
    case TARGET_GLOBAL_OR_SELF:
        if (Variable_IsGlobalAlias(a.id) == 1)
            return Variable_GetGlobal(a.id, a.index, out, a.arrayRef, false);
        if (IsGlobalBuiltin(a.id)) return Variable_GetBuiltin(c->self, a.id, a.index, out);
        return fromObject(Obj(c->self));
    case TARGET_LOCAL:
    {
        const int64_t saved = g_CurrentArrayOwner;
        KXObjectBase* locals = VM_Locals(c);
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(locals);
        const bool ok = fromObject(locals);
        g_CurrentArrayOwner = saved;
        return ok;
    }
    case TARGET_LOCAL_OR_SELF:
        if (a.id >= VARIABLE_ID_USER_BASE && c->locals)
            if (RValue* slot = c->locals->FindSlot(a.id); slot && slot->Kind() != VALUE_UNSET)
                return fromObject(c->locals);
        return fromObject(Obj(c->self));
    case TARGET_STACK:
    {
        const RValue* t = a.value1;
        const uint32_t k = t->Kind();
        if (IsNumberLike(k))
        {
            const int32_t target = AsTarget(t);
            *kind = ReadKind::ByTarget;
            if (Variable_GetByTarget(target, a.id, a.index, out, a.arrayRef, false)) return true;
            if (g_VariableLookupStatus.instanceNotFound && !g_VariableLookupStatus.indexOutOfRange)
            {
                Error_Raise("Unable to find instance for object index %d", target);
                *kind = ReadKind::Other;
            }
            return false;
        }
        if (k == VALUE_OBJECT && t->pObj) return fromObject(t->pObj);
        if (k == VALUE_UNDEFINED || k == VALUE_UNSET)
        {
            if (g_VMBadRefsIgnore)
            {
                RValue_SetUndefined(out);
                return true;
            }
            char text[512];
            std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
                          Variable_GetOwnerName(Obj(c->self), Obj(c->other), a.target, a.id),
                          Variable_GetName(a.id), a.id, a.index);
            if (k == VALUE_UNSET)
                JS_ThrowReferenceError(text);
            else
                Error_Raise("%s", text);
            RValue_SetUndefined(out);
            return true;
        }
        Error_Raise("Unable to get object for index %d\n", AsTarget(t));
        RValue_SetUndefined(out);
        return true;
    }
    case TARGET_CONTAINER:
    {
        const RValue* container = a.value1;
        const RValue* key = a.value2;
        const uint32_t k = container->Kind();
        if (k == VALUE_ARRAY && container->pArray)
        {
            *kind = ReadKind::Object;
            g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
            return RValue_GetIndexed(out, const_cast<RValue*>(container), c->self, AsTarget(key), false,
                                     false);
        }
        if (k == VALUE_OBJECT && container->pObj)
        {
            KXObjectBase* object = container->pObj;
            if (object->m_class && std::strcmp(object->m_class, "Array") == 0)
            {
                JS_GetMemberOrElement(container, key, out);
            }
            else
            {
                RValue text;
                if (JS_ToString(&text, key) != JS_STATUS_DONE || text.Kind() != VALUE_STRING)
                {
                    Error_Raise("could not convert array-style access key to a string");
                    RValue_SetUndefined(out);
                    return true;
                }
                JS_LookupProperty(object, out, text.pString ? text.pString->Text() : "");
            }
            if (out->Kind() == VALUE_UNSET) RValue_SetUndefined(out);
            return true;
        }
        if (k == VALUE_UNDEFINED || k == VALUE_UNSET)
        {
            RValue_SetUndefined(out);
            if (g_VMBadRefsIgnore) return true;
            char text[512];
            std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
                          Variable_GetOwnerName(Obj(c->self), Obj(c->other), a.target, a.id),
                          Variable_GetName(a.id), a.id, a.index);
            if (k == VALUE_UNSET)
                JS_ThrowReferenceError(text);
            else
                Error_Raise("%s", text);
            return true;
        }
        Error_Raise("Unable to get object for index %d\n", AsTarget(container));
        RValue_SetUndefined(out);
        return true;
    }
    case TARGET_CAPTURED:
    case TARGET_ARGUMENT:
    {
        RValue* arg = ArgumentOf(c, a);
        if (arg)
            VM_CopyValue(out, arg);
        else
            RValue_SetUndefined(out);
        return true;
    }
    case TARGET_NOT_SET:
        return false;
    case TARGET_STATICS:
        return fromObject(c->code ? c->code->GetStaticStruct() : nullptr);
    default:
        *kind = ReadKind::ByTarget;
        return Variable_GetByTarget(a.target, a.id, a.index, out, a.arrayRef, false);
    }
}

// The errors after a variable read, in their order of preference.
void ReadErrors(VMContext* c, const Access& a, bool ok, ReadKind kind, const RValue* out)
{
    const VariableLookupStatus s = g_VariableLookupStatus;
    if (kind == ReadKind::ByTarget && !ok && s.instanceNotFound && !s.indexOutOfRange)
        VM_Error(c, "Unable to find any instance for object index '%d' name '%s'", a.target,
                 ObjectName(a.target));
    else if (ok && out->Kind() == VALUE_UNSET)
        VM_Error(c, "Variable %s.%s(%d, %d) not set before reading it.",
                 Variable_GetOwnerName(Obj(c->self), Obj(c->other), a.target, a.id), Variable_GetName(a.id),
                 a.id, a.index);
    else if (!ok)
    {
        if (s.indexOutOfRange)
            VM_Error(c, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                     s.index, s.length, a.target, Variable_GetName(a.id), a.id, a.index);
        else if (s.instanceNotFound)
            VM_Error(c, "Unable to find any instance for object index '%d' name '%s'", a.target,
                     ObjectName(a.target));
        else
            VM_Error(c, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", a.target,
                     Variable_GetName(a.id), a.id, a.index);
    }
}

// A member value that a plain read copies as it is: set, neither an array
// (its first read may take an owner) nor an accessor (read through its getter).
inline bool PlainMember(const RValue* slot)
{
    // One test for every kind but unset, array and object; then the object's.
    constexpr uint32_t kCopied = ~(1u << VALUE_ARRAY | 1u << VALUE_OBJECT);
    const uint32_t k = slot->Kind();
    if (k < 32 && ((kCopied >> k) & 1)) return true;
    return k == VALUE_OBJECT && !(slot->pObj && slot->pObj->m_kind == OBJECT_KIND_ACCESSOR);
}

// How a plain read copies a member, PlainMember and the string test in one:
// the kinds that copy as their bits pass a single mask test, objects (no
// accessor) and strings the tests after it.
enum class MemberCopy
{
    kBits,    // copied as its 16 bytes
    kString,  // copied with a reference taken
    kGeneral, // unset, an array or an accessor: the general read
};
inline MemberCopy MemberCopyOf(const RValue* slot)
{
    constexpr uint32_t kBitsKinds = ~(1u << VALUE_STRING | 1u << VALUE_ARRAY | 1u << VALUE_OBJECT);
    // A kind below 32 has none of the bits 5 to 23 of the kind word set.
    const uint32_t raw = slot->kind;
    if (__builtin_expect(!(raw & (KIND_MASK & ~31u)) && ((kBitsKinds >> (raw & 31)) & 1), 1))
        return MemberCopy::kBits;
    const uint32_t k = slot->Kind();
    if (k == VALUE_OBJECT)
        return slot->pObj && slot->pObj->m_kind == OBJECT_KIND_ACCESSOR ? MemberCopy::kGeneral : MemberCopy::kBits;
    return k == VALUE_STRING ? MemberCopy::kString : MemberCopy::kGeneral;
}

// The member id of a struct or instance that a read finds, when it is plain
// and no built-in variable: its own slot only (inline, no call, from the
// place ins found it last), or, with kInherited, the one along its prototype
// chain when it has none set.
template <bool kInherited>
inline const RValue* ReadableMember(KXObjectBase* object, int32_t id, [[maybe_unused]] const VMOp* ins)
{
    const RValue* slot;
    if constexpr (kInherited)
    {
        if (!object || VM_IsInstanceBuiltin(object, id)) return nullptr;
        KXObjectBase* owner;
        slot = Variable_FindReadSlot(object, id, &owner);
    }
    else
        slot = VM_HintedSlot(object, id, ins);
    return slot && PlainMember(slot) ? slot : nullptr;
}

// Where a read of self.x, or of struct.x through the struct on the stack,
// puts a plain member's value: a new top item, or the struct's item
// (a struct holds nothing to release; the int above it goes). *slot is the
// member, *end the stack after the read. Null when the read needs the
// general path (anything missing, unset, an array or an accessor).
template <bool kInherited>
inline RValue* MemberReadPlace(const VMOp* ins, uint32_t word, uint8_t* sp, uint32_t ref, VMContext* c,
                               const RValue** slot, uint8_t** end)
{
    const int32_t id = int32_t(ref & 0x7FFFFFF);
    if ((ref & 0xF0000000u) == 0xA0000000u)
    {
        if (int16_t(word & 0xFFFF) != TARGET_SELF || !(*slot = ReadableMember<kInherited>(Obj(c->self), id, ins)))
            return nullptr;
        RValue* to = VM_PushVarSlot(c, sp);
        *end = sp;
        return to;
    }
    if ((ref & 0xF0000000u) != 0x80000000u || !VM_IsItem(c, sp, VMT_INT) || VM_Read<int32_t>(sp) != TARGET_STACK ||
        !VM_IsItem(c, sp + 4, VMT_VAR))
        return nullptr;
    // Read by its bytes: the struct's item lies 4 bytes off a value's alignment.
    if (VM_ItemKind(sp + 4) != VALUE_OBJECT ||
        !(*slot = ReadableMember<kInherited>(VM_Read<KXObjectBase*>(sp + 4), id, ins)))
        return nullptr;
    *VM_Tag(c, sp) = TAG_FREE;
    *end = sp + 4;
    return VM_Var(sp + 4);
}

// A string member's copy takes a reference: out of line, so that the other
// member reads make no call and need no frame of their own. to may lie off a
// value's alignment.
[[gnu::noinline]] uint8_t* PushStringMember(RValue* to, const RValue* slot, const VMOp* next, uint8_t* sp,
                                            VMContext* c)
{
    VM_CopyToStack(to, slot);
    return VM_Next(next, sp, c);
}
} // namespace

uint64_t g_VMGeneralAccesses = 0;

void VM_CopyCounted(RValue* to, const RValue* from, KXObjectBase* owner, bool whole)
{
    // Through a copy: to may lie off a value's alignment.
    alignas(16) unsigned char bytes[16];
    std::memcpy(bytes, from, 16);
    const RValue* v = reinterpret_cast<const RValue*>(bytes);
    switch (v->Kind())
    {
    case VALUE_STRING:
        if (v->pString) v->pString->Inc();
        break;
    case VALUE_ARRAY:
        if (RValueArray* array = v->pArray)
        {
            if (whole && g_fCopyOnWriteEnabled && array->m_Owner == 0) array->m_Owner = g_CurrentArrayOwner;
            GC_WriteBarrier(owner, array->m_pHolder);
        }
        break;
    default:
        GC_WriteBarrier(owner, v->pObj);
        break;
    }
    std::memcpy(static_cast<void*>(to), bytes, 16);
}

uint8_t* VM_PushCounted(const RValue* from, KXObjectBase* owner, bool whole, const VMOp* next, uint8_t* sp,
                        VMContext* c)
{
    VM_CopyCounted(VM_Var(sp), from, owner, whole);
    return VM_Next(next, sp, c);
}

namespace
{
// The value item at valueAt moved into element (its string released first)
// with the barrier naming the holder of the array slot holds. The holder is
// read first: an array held in its own element is overwritten by the store
// through a pointer to that element (slot is element then).
inline void MoveCounted(RValue* element, const RValue* slot, uint8_t* valueAt, VMContext* c)
{
    KXObjectBase* const holder = slot->pArray->m_pHolder;
    std::memcpy(static_cast<void*>(element), valueAt, 16);
    *VM_Tag(c, valueAt) = TAG_FREE;
    if (element->Kind() == VALUE_ARRAY)
    {
        if (element->pArray) GC_WriteBarrier(holder, element->pArray->m_pHolder);
    }
    else if (element->Kind() == VALUE_OBJECT)
        GC_WriteBarrier(holder, element->pObj);
}
} // namespace

uint8_t* VM_PushIndexedOther(const VMOp* access, const RValue* element, double v, uint8_t* sp, VMContext* c)
{
    if (element && VM_CopyOf(element) == VMCopy::kCounted)
    {
        uint8_t* top = sp;
        RValue* const to = VM_PushVarSlot(c, top);
        KXObjectBase* const owner = VM_ArrayOwner(c, int16_t(access->word & 0xFFFF));
        if (__builtin_expect(VM_CopyCountedQuick(to, element, owner, false), 1)) return VM_NextLean(access + 1, top, c);
        return VM_PushCounted(element, owner, false, access + 1, top, c);
    }
    // Written bytewise: above an int32 item the slot lies 4 bytes off a value's alignment.
    VM_WriteReal(reinterpret_cast<uint8_t*>(VM_PushVarSlot(c, sp)), v);
    return VM_Next(access - 1, sp, c);
}

namespace
{
[[gnu::noinline]] uint8_t* StoreCountedAnyKind(RValue* element, const RValue* slot, uint32_t t2, uint8_t* valueAt,
                                               const VMOp* next, VMContext* c)
{
    // What the element held goes first: the item holds its own reference,
    // so a string stored over itself stays.
    if (t2 == VMT_VAR && element->Kind() == VALUE_STRING && VM_ItemKind(valueAt) == VALUE_STRING)
    {
        // A string over a string (names[i] = text), its release inline:
        // no barrier applies.
        if (element->pString) element->pString->Release();
        std::memcpy(static_cast<void*>(element), valueAt, 16);
        *VM_Tag(c, valueAt) = TAG_FREE;
        return VM_NextAfterPop(next, valueAt + 16, c);
    }
    RValue_FreeIfRefCounted(element);
    if (t2 != VMT_VAR)
        StoreReal(element, t2 == VMT_INT ? double(VM_Read<int32_t>(valueAt)) : VM_Read<double>(valueAt));
    else
        MoveCounted(element, slot, valueAt, c);
    return VM_NextAfterPop(next, valueAt + VM_ItemSize(t2), c);
}
} // namespace

uint8_t* VM_StoreCounted(RValue* element, const RValue* slot, uint32_t t2, uint8_t* valueAt, const VMOp* next,
                         VMContext* c)
{
    // A string over a string that another holder keeps (names[i] = text,
    // the text kept elsewhere): its count given back in place, nothing
    // freed or called, so this goes on lean and saves no registers.
    if (t2 == VMT_VAR && element->Kind() == VALUE_STRING && VM_ItemKind(valueAt) == VALUE_STRING &&
        VM_ReleaseKeeps(element->pString))
    {
        std::memcpy(static_cast<void*>(element), valueAt, 16);
        *VM_Tag(c, valueAt) = TAG_FREE;
        return VM_NextLeanAfterPop(next, valueAt + 16, c);
    }
    return StoreCountedAnyKind(element, slot, t2, valueAt, next, c);
}

void VM_MoveCounted(RValue* element, const RValue* slot, uint8_t* valueAt, VMContext* c)
{
    RValue_FreeIfRefCounted(element);
    MoveCounted(element, slot, valueAt, c);
}

void VM_StoreCopied(RValue* element, const RValue* slot, const void* bytes)
{
    // The reference is taken before the element lets go: the value may be
    // the element itself.
    alignas(16) unsigned char copy[16];
    const RValue* v = static_cast<const RValue*>(std::memcpy(copy, bytes, 16));
    if (VM_HoldsCounted(v))
    {
        RValue* taken = reinterpret_cast<RValue*>(copy);
        VM_CopyCounted(taken, v, slot->pArray->m_pHolder);
    }
    RValue_FreeIfRefCounted(element);
    std::memcpy(static_cast<void*>(element), copy, 16);
}

uint8_t* VM_StoreCopiedNext(RValue* element, const RValue* slot, const RValue* from, const VMOp* next, uint8_t* sp,
                            VMContext* c)
{
    VM_StoreCopied(element, slot, from);
    return VM_NextAfterPop(next, sp, c);
}

uint8_t* VM_StoreRealOver(RValue* element, double v, const VMOp* next, uint8_t* sp, VMContext* c)
{
    RValue_FreeIfRefCounted(element);
    StoreReal(element, v);
    return VM_NextAfterPop(next, sp, c);
}

namespace
{

// The element reads straight from their arrays: local[i] of a local array,
// global.a[i] of a global one and self.a[i] of a member array (own or
// inherited). Null when the read needs the general path (anything missing,
// out of range or special).
uint8_t* PushDirect(uint32_t word, uint8_t* sp, uint32_t ref, VMContext* c)
{
    const int32_t id = int32_t(ref & 0x7FFFFFF);
    switch (ref & 0xF0000000u)
    {
    case 0x20000000u: // target in the instruction, with an index
    {
        const int16_t target = int16_t(word & 0xFFFF);
        if (!VM_IsItem(c, sp, VMT_INT)) return nullptr;
        const RValue* slot = nullptr;
        KXObjectBase* owner = nullptr; // where the slot is: the copy's barrier names it
        if (target == TARGET_LOCAL && c->locals)
            slot = VM_LocalSlot(owner = c->locals, id);
        else if (target == TARGET_GLOBAL && g_pGlobal)
            slot = (owner = g_pGlobal)->FindSlot(id);
        else if (KXObjectBase* self = Obj(c->self); target == TARGET_SELF && self &&
                                                    !VM_IsInstanceBuiltin(self, id))
            slot = Variable_FindReadSlot(self, id, &owner);
        if (!slot || slot->Kind() != VALUE_ARRAY || !slot->pArray) return nullptr;
        const int32_t index = VM_Read<int32_t>(sp);
        const RValueArray* array = slot->pArray;
        if (index < 0 || index >= array->m_Length) return nullptr;
        const RValue* element = &array->m_Array[index];
        if (element->Kind() == VALUE_UNSET || Property_IsAccessor(element)) return nullptr;
        sp += 4;
        VM_CopyOut(VM_PushVarSlot(c, sp), element, owner);
        return sp;
    }
    default:
        return nullptr;
    }
}

uint8_t* PushVariable(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    // The common case: a set local or global without index, straight from its slot.
    if ((word & 0x40000000u) && (*operand & 0xB0000000u) == 0xA0000000u)
    {
        const int16_t target = int16_t(word & 0xFFFF);
        KXObjectBase* owner = target == TARGET_LOCAL    ? c->locals
                              : target == TARGET_GLOBAL ? g_pGlobal
                                                        : nullptr;
        if (owner && !(*operand & 0x40000000u))
            if (const RValue* slot = owner->FindSlot(int32_t(*operand & 0x7FFFFFF));
                slot && slot->Kind() != VALUE_UNSET && slot->Kind() != VALUE_OBJECT &&
                slot->Kind() != VALUE_ARRAY)
            {
                VM_CopyToStack(VM_PushVarSlot(c, sp), slot);
                return sp;
            }
    }
    Access a;
    if (!Decode(c, word, operand, (word & 0x40000000u) != 0, true, sp, &a)) return VM_Underflow(c, sp);
    RValue out;
    RValue_InitUnset(&out);
    ReadKind kind;
    bool ok;
    {
        GCOwnerScope owner(nullptr);
        ok = Read(c, a, &out, &kind);
    }
    if (!ok || out.Kind() == VALUE_UNSET) ReadErrors(c, a, ok, kind, &out);
    // The operands give way to the value read.
    VM_ReleaseItems(c, sp, a.end);
    sp = a.end;
    RValue* slot = VM_PushVarSlot(c, sp);
    std::memcpy(static_cast<void*>(slot), &out, 16);
    if (slot->Kind() == VALUE_UNSET && c->aborted) RValue_SetUndefined(slot);
    RValue_InitUnset(&out);
    return sp;
}

// ---------------------------------------------------------------------------
// Writes.

bool Invalid(VMContext* c, const Access& a)
{
    VM_Error(c, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.target,
             Variable_GetName(a.id));
    return true;
}

// Stores; false when the store failed. *handled is set when an error was already reported.
bool Store(VMContext* c, Access& a, RValue* value, bool isDelete, RValue* deleted, bool* handled)
{
    auto onObject = [&](KXObjectBase* object)
    { return object && Variable_SetOnObject(object, a.id, a.index, value); };
    switch (a.target)
    {
    case TARGET_SELF:
        return onObject(Obj(c->self));
    case TARGET_OTHER:
        return onObject(Obj(c->other));
    case TARGET_GLOBAL:
        Variable_SetGlobal(a.id, a.index, value);
        return true;
    case TARGET_GLOBAL_OR_SELF:
        if (Variable_IsGlobalAlias(a.id) == 1)
        {
            Variable_SetGlobal(a.id, a.index, value);
            return true;
        }
        if (IsGlobalBuiltin(a.id))
        {
            const BuiltinVariableEntry& e = g_BuiltinVariables[a.id];
            if (!e.setter)
            {
                Error_Raise("unable to set built in variable %s\n", e.name);
                *handled = true;
                return false;
            }
            return e.setter(c->self, a.index, value);
        }
        return onObject(Obj(c->self));
    case TARGET_LOCAL:
        if (isDelete)
        {
            RValue* slot = c->locals ? c->locals->FindSlot(a.id) : nullptr;
            *deleted = RValue(slot && slot->Kind() == VALUE_UNDEFINED ? 1.0 : 0.0);
            deleted->kind = VALUE_BOOL;
            return true;
        }
        return onObject(VM_Locals(c));
    case TARGET_LOCAL_OR_SELF:
        if (Variable_IsGlobalAlias(a.id) == 1)
        {
            Variable_SetGlobal(a.id, a.index, value);
            return true;
        }
        return onObject(Obj(c->self));
    case TARGET_STACK:
    {
        const uint32_t k = a.value1->Kind();
        if (isDelete && k == VALUE_UNSET)
        {
            JS_ThrowReferenceError("Cannot find variable to delete");
            *handled = true;
            return false;
        }
        if (isDelete) return true;
        if (IsNumberLike(k)) return Variable_SetById(AsTarget(a.value1), a.id, a.index, value);
        if (k == VALUE_OBJECT && a.value1->pObj) return onObject(a.value1->pObj);
        if (!g_VMBadRefsIgnore)
            Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.",
                        Variable_GetOwnerName(Obj(c->self), Obj(c->other), a.target, a.id),
                        Variable_GetName(a.id), a.id, a.index);
        *handled = true;
        return false;
    }
    case TARGET_CONTAINER:
    {
        RValue* container = a.value1;
        const RValue* key = a.value2;
        const uint32_t k = container->Kind();
        if (isDelete && (k == VALUE_UNSET || key->Kind() == VALUE_UNSET))
        {
            JS_ThrowReferenceError("Cannot find variable to delete");
            *handled = true;
            return false;
        }
        if (k == VALUE_ARRAY && container->pArray)
        {
            if (isDelete) return true;
            GCOwnerScope owner(container->pArray->m_pHolder);
            g_ArrayRangeError.flag = 0;
            Array_SetElement(container, value, c->self, AsTarget(key));
            if (g_ArrayRangeError.flag)
            {
                g_VariableLookupStatus.indexOutOfRange = true;
                g_VariableLookupStatus.index = g_ArrayRangeError.index;
                g_VariableLookupStatus.length = g_ArrayRangeError.length;
                return false;
            }
            return true;
        }
        if (k == VALUE_OBJECT && container->pObj)
        {
            KXObjectBase* object = container->pObj;
            RValue text;
            if (JS_ToString(&text, key) != JS_STATUS_DONE || text.Kind() != VALUE_STRING)
            {
                Error_Raise("could not convert array-style access key to a string");
                *handled = true;
                return false;
            }
            const char* name = text.pString ? text.pString->Text() : "";
            if (isDelete)
            {
                RValue_SetUndefined(deleted);
                if (DeletePropertyFn del = JS_ResolveDeleteProperty(object))
                    del(object, deleted, name, false);
                return true;
            }
            RValue member;
            JS_GetOwnProperty(object, &member, name);
            if (Property_IsAccessor(&member) || (member.Kind() == VALUE_OBJECT && member.pObj &&
                                                 member.pObj->m_kind == OBJECT_KIND_PROPERTY_OBJECT))
                JS_CallSetter(object, value, &member);
            else
                JS_Put(object, value, name, false);
            return true;
        }
        if (!g_VMBadRefsIgnore)
        {
            RValue keyText;
            JS_ToString(&keyText, key);
            Error_Raise("Variable %s[%s](%d, %d) cannot be resolved.",
                        Variable_GetOwnerName(Obj(c->self), Obj(c->other), a.target, a.id),
                        keyText.Kind() == VALUE_STRING && keyText.pString ? keyText.pString->Text() : "",
                        a.id, a.index);
        }
        *handled = true;
        return false;
    }
    case TARGET_CAPTURED:
        if (isDelete)
        {
            *deleted = RValue(0.0);
            deleted->kind = VALUE_BOOL;
            return true;
        }
        if ((a.id >> 8) & 0xFF)
        {
            Error_Raise("Unable to find any instance for argument scope '%d / %d'", a.id & 0xFF,
                        (a.id >> 8) & 0xFF);
            *handled = true;
            return false;
        }
        [[fallthrough]];
    case TARGET_ARGUMENT:
    {
        RValue* arg = ArgumentOf(c, a);
        if (!arg) return false;
        Array_SetValue(arg, value, c->self,
                       a.target == TARGET_ARGUMENT && a.id == g_InstanceBuiltinCount + 1 ? ARRAY_INDEX_NONE
                                                                                         : a.index);
        return true;
    }
    case TARGET_STATICS:
        return onObject(c->code ? c->code->GetStaticStruct() : nullptr);
    case TARGET_ALL:
    case TARGET_NOONE:
    case -11:
    case -12:
    case TARGET_NOT_SET:
        *handled = Invalid(c, a);
        return false;
    default:
        if (a.target < 0)
        {
            *handled = Invalid(c, a);
            return false;
        }
        return Variable_SetById(a.target, a.id, a.index, value);
    }
}

uint8_t* PopRotate(uint32_t word, uint8_t* sp, VMContext* c)
{
    // pop.e: moves the top item below d bytes of the stack.
    const int32_t s = VM_ItemSize((word >> 20) & 15);
    const int32_t d = 4 * int32_t(int8_t(word & 0xFF));
    const int32_t move = 4 * int32_t(int8_t((word >> 8) & 0xFF));
    uint8_t* region = sp + d;
    if (d < 0 || region + s > VM_Limit(c) || sp + move > VM_Limit(c) || sp + move < c->stack + 16 ||
        !VM_IsItem(c, sp, (word >> 20) & 15))
        return VM_Underflow(c, sp);
    uint8_t saved[16];
    uint8_t savedTags[4];
    std::memcpy(saved, sp, size_t(s));
    std::memcpy(savedTags, VM_Tag(c, sp), size_t(s / 4));
    std::memmove(sp, sp + s, size_t(d));
    std::memmove(VM_Tag(c, sp), VM_Tag(c, sp + s), size_t(d / 4));
    std::memcpy(region, saved, size_t(s));
    std::memcpy(VM_Tag(c, region), savedTags, size_t(s / 4));
    return sp + move;
}
} // namespace

namespace
{
uint8_t* PushRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    switch ((word >> 16) & 15)
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        return VM_PushR8(c, sp, uint64_t(operand[0]) | uint64_t(operand[1]) << 32);
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL:
        return VM_PushR4(c, sp, operand[0]);
    case VMT_STRING:
    {
        const char* text = WAD_GetString(operand[0]);
        if (!text) return VM_BadCode(c, sp, "string index outside the string table");
        return VM_PushString(c, sp, RefCountedString_New(text));
    }
    case VMT_DEBUGSTRING:
    {
        // A string of the expression the debugger is evaluating.
        const char* text = Debug_ExpressionString(operand[0]);
        return VM_PushString(c, sp, text ? RefCountedString_New(text) : nullptr);
    }
    case VMT_ERROR:
        return VM_PushR4(c, sp, uint32_t(int32_t(int16_t(word & 0xFFFF))));
    case VMT_VAR:
        return PushVariable(ins, sp, c);
    default:
        return sp;
    }
}
} // namespace

namespace
{
// Reads other than a plain own member: out of line, so that DoPushMember's
// own path saves and restores nothing.
[[gnu::noinline]] uint8_t* PushMemberGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean element reads come here without the record stored.
    VM_Enter(ins, sp, c);
    // An inherited plain member (a method of the prototype, say) still reads straight from its slot.
    const RValue* slot = nullptr;
    uint8_t* end = nullptr;
    if (RValue* to = MemberReadPlace<true>(ins, ins->word, sp, *ins->operand, c, &slot, &end))
    {
        VM_CopyToStack(to, slot);
        return VM_Next(ins + 1, end, c);
    }
    if (uint8_t* done = PushDirect(ins->word, sp, *ins->operand, c)) return VM_Next(ins + 1, done, c);
    return DoPush(ins, sp, c);
}
} // namespace

namespace
{
// The general handlers as the fast ones fall back to them: out of line, so
// that the fast paths save no registers for them and leave by a jump.
[[gnu::noinline]] uint8_t* PushGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean pushes come here without the record stored.
    VM_Enter(ins, sp, c);
    return VM_Continue(PushRun(ins, sp, c), c);
}
[[gnu::noinline]] uint8_t* PopGeneral(const VMOp* ins, uint8_t* sp, VMContext* c);
} // namespace

uint8_t* DoPush(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // Number constants are their bits: nothing to fail, straight on.
    switch ((ins->word >> 16) & 15)
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        return VM_Next(ins + 1, VM_PushR8(c, sp, uint64_t(ins->operand[0]) | uint64_t(ins->operand[1]) << 32), c);
    case VMT_FLOAT:
    case VMT_INT:
        return VM_Next(ins + 1, VM_PushR4(c, sp, ins->operand[0]), c);
    default:
        return PushGeneral(ins, sp, c);
    }
}

namespace
{
// push.v of local[i], global[i] or self.a[i] (target in the instruction, the
// int32 index on the stack) when the array is in the owner's inline slot or
// near its home place: the element read, of any kind; null for anything
// else (the general read decides), calling nothing.
inline const RValue* PushElementQuick(uint32_t word, uint8_t* sp, uint32_t ref, VMContext* c)
{
    const int16_t target = int16_t(word & 0xFFFF);
    if (!VM_IsItem(c, sp, VMT_INT)) return nullptr;
    KXObjectBase* owner = target == TARGET_LOCAL  ? c->locals
                          : target == TARGET_SELF ? Obj(c->self)
                                                  : nullptr;
    const RValue* slot =
        target == TARGET_GLOBAL ? VM_GlobalSlot(int32_t(ref & 0x7FFFFFF)) : VM_QuickSlot(owner, int32_t(ref & 0x7FFFFFF));
    return slot ? ElementAt(slot, ElementIndex(VM_Read<int32_t>(sp))) : nullptr;
}
} // namespace

uint8_t* DoPushMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // One lookup: the member's slot is found once and copied from.
    const RValue* slot = nullptr;
    uint8_t* end = nullptr;
    if (RValue* to = MemberReadPlace<false>(ins, ins->word, sp, *ins->operand, c, &slot, &end))
    {
        if (slot->Kind() == VALUE_STRING) return PushStringMember(to, slot, ins + 1, end, c);
        std::memcpy(static_cast<void*>(to), slot, 16);
        return VM_NextLean(ins + 1, end, c);
    }
    return PushMemberGeneral(ins, sp, c);
}

uint8_t* DoPushElement(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const int16_t target = int16_t(ins->word & 0xFFFF);
    const RValue* element = PushElementQuick(ins->word, sp, *ins->operand, c);
    uint8_t* end = sp + 4 - 16;
    return VM_ReadByRule(
        element,
        [&]
        {
            uint8_t* top = sp + 4;
            return VM_PushVarSlot(c, top);
        },
        [&] { return VM_ArrayOwner(c, target); }, false, ins + 1, end, c, [&] { return PushMemberGeneral(ins, sp, c); });
}

uint8_t* DoPushSelfMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // self.x without index (checked at preparation): an own plain member
    // other than a string straight from its slot; the rest as push.v reads.
    const RValue* slot = VM_HintedSlot(Obj(c->self), VM_RecordId(ins->id), ins);
    if (slot && MemberCopyOf(slot) == MemberCopy::kBits)
    {
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), slot, 16);
        return VM_NextLean(ins + 1, sp, c);
    }
    return DoPushMember(ins, sp, c);
}

namespace
{
[[gnu::noinline]] uint8_t* PushLocalElementGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    const uint32_t* operand = ins->operand;
    // push.l i; conv.v.i; push.v local a[]: the element straight from the
    // array when i is a number and the element a set plain value within the
    // length; else the first two run as one and the push as itself.
    const RValue* slot = c->locals ? VM_LocalSlot(c->locals, int32_t(operand[0] & 0x7FFFFFF)) : nullptr;
    if (!slot || slot->Kind() != VALUE_REAL) return DoPushLocalAsInt(ins, sp, c);
    const int32_t index = VM_TruncInt32(slot->val);
    const VMOp* push = ins + 2; // after the conv
    const RValue* held = VM_LocalSlot(c->locals, int32_t(push->operand[0] & 0x7FFFFFF));
    if (held && held->Kind() == VALUE_ARRAY && held->pArray && index >= 0 && index < held->pArray->m_Length)
    {
        const RValue* element = &held->pArray->m_Array[index];
        if (element->Kind() != VALUE_UNSET && !Property_IsAccessor(element))
        {
            VM_CopyOut(VM_PushVarSlot(c, sp), element, c->locals);
            return VM_Next(ins + 3, sp, c);
        }
    }
    return DoPushLocalAsInt(ins, sp, c);
}
} // namespace

namespace
{
// push.l i (argument: push.v of argumentN); conv.v.i; push.v of an element
// of a local's, global's or self's array (target). The usual case calls
// nothing, so it saves no registers: the index an inline local or an
// argument of the running function, the array in the owner's inline slot
// (or near its home place; a global's in the table, ArraySlotIn, the full
// lookup in the twin, full), the index a real within the length and the
// element one the rule copies (VM_ReadByRule: any kind but unset and an
// accessor). The general forms take the rest.
template <int16_t target, bool argument, bool full = false>
uint8_t* PushElementAtLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // A global's array first, its miss leaving with nothing else live; a
    // local's after the index, as its lookup reads the same slots.
    constexpr bool tableFirst = target == TARGET_GLOBAL;
    const RValue* held = tableFirst ? ArraySlotIn<target, full>(c, ins[2].id) : nullptr;
    if (ArraySlotMissed<target, full>(held))
        return VM_OutOfLine<PushElementAtLocal<target, argument, true>>(ins, sp, c);
    const RValue* slot = VM_RealOperand<argument>(ins, c);
    if (!tableFirst) held = ArraySlotOf<target>(c, ins[2].id);
    const RValue* element = __builtin_expect(slot && held, 1) ? ElementAt(held, ElementIndex(slot->val)) : nullptr;
    return VM_ReadByRule(
        element,
        [&]
        {
            uint8_t* top = sp;
            return VM_PushVarSlot(c, top);
        },
        [&] { return ArrayOwnerOf<target>(c); }, false, ins + 3, sp - 16, c,
        [&]
        {
            if (argument) return DoPushArgument(ins, sp, c);
            if (target == TARGET_LOCAL) return PushLocalElementGeneral(ins, sp, c);
            return DoPushLocalAsInt(ins, sp, c);
        });
}

template <bool argument> VMHandler PushElementAtHandler(int16_t target)
{
    switch (target)
    {
    case TARGET_LOCAL:
        return PushElementAtLocal<TARGET_LOCAL, argument>;
    case TARGET_GLOBAL:
        return PushElementAtLocal<TARGET_GLOBAL, argument>;
    case TARGET_SELF:
        return PushElementAtLocal<TARGET_SELF, argument>;
    default:
        return argument ? DoPushArgument : DoPushLocalAsInt;
    }
}
} // namespace

uint8_t* DoPushLocalElement(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PushElementAtLocal<TARGET_LOCAL, false>(ins, sp, c);
}

VMHandler VM_PushElementAtLocalHandler(int16_t target, bool argument)
{
    return VM_Lean(argument ? PushElementAtHandler<true>(target) : PushElementAtHandler<false>(target));
}


namespace
{
// conv.v.i of a number (an index made by an expression); push.v of an
// element of a local's, global's or self's array at it: the element takes
// the number's place in one step when the index is within the length and
// the rule copies the element. Anything else runs the conv and the push as
// themselves.
// ConvElementReadAt is the part after the index i is known: the element
// copied to place(), then on with sp the stack after the read; general()
// where the conv and the push run as themselves.
template <int16_t target, bool full, typename Place, typename General>
[[gnu::always_inline]] inline uint8_t* ConvElementReadAt(const VMOp* ins, uint8_t* sp, VMContext* c, double i,
                                                         Place place, General general)
{
    const RValue* held = ArraySlotIn<target, full>(c, ins[1].id);
    return VM_ReadByRule(
        held ? ElementAt(held, ElementIndex(i)) : nullptr, place, [&] { return ArrayOwnerOf<target>(c); }, false,
        ins + 2, sp, c, general);
}

template <int16_t target, bool full = false> uint8_t* ConvElementRead(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double i;
    if (__builtin_expect(VM_IsItem(c, sp, VMT_VAR) && VM_NumberItem(sp, VMT_VAR, &i), 1))
    {
        // A number left the item: nothing to release under it.
        if (ArraySlotMissed<target, full>(ArraySlotIn<target, full>(c, ins[1].id)))
            return VM_OutOfLine<ConvElementRead<target, true>>(ins, sp, c);
        return ConvElementReadAt<target, full>(
            ins, sp, c, i, [&] { return VM_Var(sp); }, [&] { return DoConvNumberToInt(ins, sp, c); });
    }
    return DoConvNumberToInt(ins, sp, c);
}

// Its result step: the index i comes in a register from the operator
// before, never pushed; the element goes where i would have been (room that
// VM_ToResultStep found). Anything the read leaves pushes i for the conv
// and the read as themselves.
template <int16_t target> uint8_t* ConvElementReadTaking(const VMOp* ins, uint8_t* sp, VMContext* c, double i)
{
    static_assert(target == TARGET_LOCAL);
    return ConvElementReadAt<target, false>(
        ins, sp - 16, c, i,
        [&]
        {
            uint8_t* top = sp;
            return VM_PushVarSlot(c, top);
        },
        [&] { return VM_ResultAlone(ins, sp, c, i); });
}
} // namespace

namespace
{
VMHandler ConvElementReadOf(int16_t target)
{
    switch (target)
    {
    case TARGET_LOCAL:
        return VM_TakesResult(ConvElementRead<TARGET_LOCAL>, ConvElementReadTaking<TARGET_LOCAL>);
    // (A local's array alone takes the index in a register: no case reads a
    // global's or self's elements so.)
    case TARGET_GLOBAL:
        return ConvElementRead<TARGET_GLOBAL>;
    case TARGET_SELF:
        return ConvElementRead<TARGET_SELF>;
    default:
        return DoConvNumberToInt;
    }
}
} // namespace

VMHandler VM_ConvElementReadHandler(int16_t target)
{
    return VM_Lean(ConvElementReadOf(target));
}

namespace
{
// The constant push as itself, the access after it then running as itself.
inline uint8_t* PushConstantAlone(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return ((ins->word >> 24) & 0x1F) == 4 ? DoPushI(ins, sp, c) : DoPush(ins, sp, c);
}

// pushi or push.i of a constant index; push.v of an element of a local's,
// global's or self's array at it: the element pushed in one step when the
// index is within the length and the rule copies the element.
template <int16_t target, bool full = false>
uint8_t* ConstantElementRead(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* held = ArraySlotIn<target, full>(c, ins[1].id);
    if (ArraySlotMissed<target, full>(held)) return VM_OutOfLine<ConstantElementRead<target, true>>(ins, sp, c);
    return VM_ReadByRule(
        held ? ElementAt(held, ElementIndex(ConstantOf(ins))) : nullptr,
        [&]
        {
            uint8_t* top = sp;
            return VM_PushVarSlot(c, top);
        },
        [&] { return ArrayOwnerOf<target>(c); }, false, ins + 2, sp - 16, c,
        [&] { return PushConstantAlone(ins, sp, c); });
}
} // namespace

namespace
{
VMHandler ConstantElementReadOf(int16_t target)
{
    switch (target)
    {
    case TARGET_LOCAL:
        return ConstantElementRead<TARGET_LOCAL>;
    case TARGET_GLOBAL:
        return ConstantElementRead<TARGET_GLOBAL>;
    case TARGET_SELF:
        return ConstantElementRead<TARGET_SELF>;
    default:
        return nullptr;
    }
}
} // namespace

VMHandler VM_ConstantElementReadHandler(int16_t target)
{
    return VM_Lean(ConstantElementReadOf(target));
}

uint8_t* DoPushArgument(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.v of argumentN without index (checked at preparation); an unset
    // or missing argument takes the general path for its error or value.
    // (The id as the preparation decoded it: one load less.)
    const int32_t k = ins->id - (g_InstanceBuiltinCount + 2);
    // The arguments of the running function are the context's (g_VMArgs is the same).
    if (uint32_t(k) < uint32_t(c->argCount) && c->args)
    {
        const RValue* argument = &c->args[k];
        if (VM_IsSetBitsValue(argument))
        {
            std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), argument, 16);
            return VM_NextLean(ins + 1, sp, c);
        }
    }
    return PushGeneral(ins, sp, c);
}

uint8_t* DoPushArgumentPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // Two argument pushes in a row (a call's arguments, mostly), both set
    // values that copy as their bits: one step, the context's arguments read
    // once. Else the first runs alone and the second as its own record.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const uint32_t first = uint32_t(ins[0].id - base);
    const uint32_t second = uint32_t(ins[1].id - base);
    const uint32_t count = uint32_t(c->argCount);
    const RValue* args = c->args;
    if (first < count && second < count && args && VM_IsSetBitsValue(&args[first]) &&
        VM_IsSetBitsValue(&args[second]))
    {
        VM_PushValueBytes(c, sp, args[first]);
        VM_PushValueBytes(c, sp, args[second]);
        return VM_NextLean(ins + 2, sp, c);
    }
    return DoPushArgument(ins, sp, c);
}

namespace
{
// Two plain pushes in a row of arguments, locals and int constants made
// values, mixed (a call's arguments, mostly): one step when both are set
// (a string's holder takes the copy's count). Else the first runs alone and
// the second as its own record.
// (Two arguments are DoPushArgumentPair's.)
enum class PairFrom
{
    Argument,
    Local,
    Int, // pushi or push.i, then conv.i.v: two records
};

template <PairFrom kFrom> constexpr int32_t kPairRecords = kFrom == PairFrom::Int ? 2 : 1;

// The slot a push from kFrom at ins copies; null when it takes its own handler.
template <PairFrom kFrom> [[gnu::always_inline]] inline const RValue* PairValue(const VMOp* ins, const VMContext* c)
{
    const int32_t id = ins->id;
    if constexpr (kFrom == PairFrom::Argument)
    {
        const int32_t k = id - (g_InstanceBuiltinCount + 2);
        return uint32_t(k) < uint32_t(c->argCount) && c->args ? &c->args[k] : nullptr;
    }
    else
        return VMInlineLocals(c)[id];
}

// The low bits of the kind of a value from kFrom (real's for an int
// constant), read once for both tests the pair makes.
template <PairFrom kFrom> [[gnu::always_inline]] inline uint32_t PairKind(const RValue* v)
{
    if constexpr (kFrom == PairFrom::Int)
        return VALUE_REAL;
    else
        return v->kind & 31;
}

template <PairFrom kFrom> [[gnu::always_inline]] inline void PairPush(const VMOp* ins, const RValue* v, uint8_t*& sp,
                                                                      VMContext* c)
{
    if constexpr (kFrom == PairFrom::Int)
    {
        // Bytewise, as DoPushIntAsValue writes it: above an int32 item the
        // slot lies 4 bytes off a value's alignment.
        sp -= 16;
        VM_WriteReal(sp, double(ConstantOf(ins)));
        VM_SetTags(c, sp, 16, TAG_VAR, TAG_CONT);
    }
    else
    {
        // By its two words, as DoPushLocal copies it (its count taken before).
        auto* top = reinterpret_cast<uint8_t*>(VM_PushVarSlot(c, sp));
        const auto* from = reinterpret_cast<const uint8_t*>(v);
        VM_Write<uint64_t>(top, VM_Read<uint64_t>(from));
        VM_Write<uint64_t>(top + 8, VM_Read<uint64_t>(from + 8));
    }
}

template <PairFrom kFrom> constexpr VMHandler kPairAlone = kFrom == PairFrom::Argument ? DoPushArgument
                                                         : kFrom == PairFrom::Local  ? DoPushLocal
                                                                                     : DoPushIntAsValue;

template <PairFrom kFirst, PairFrom kSecond> uint8_t* DoPushPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const VMOp* second = ins + kPairRecords<kFirst>;
    const RValue* a = kFirst == PairFrom::Int ? nullptr : PairValue<kFirst>(ins, c);
    const RValue* b = kSecond == PairFrom::Int ? nullptr : PairValue<kSecond>(second, c);
    if (__builtin_expect((kFirst != PairFrom::Int && !a) || (kSecond != PairFrom::Int && !b), 0))
        return kPairAlone<kFirst>(ins, sp, c);
    // Both set, then a string's holder takes its copy's count: each kind
    // read once for both tests.
    const uint32_t aKind = PairKind<kFirst>(a), bKind = PairKind<kSecond>(b);
    if (__builtin_expect(aKind == (VALUE_UNSET & 31) || bKind == (VALUE_UNSET & 31), 0))
        return kPairAlone<kFirst>(ins, sp, c);
    if (__builtin_expect(aKind == VALUE_STRING, 0) && a->pString) a->pString->Inc();
    if (__builtin_expect(bKind == VALUE_STRING, 0) && b->pString) b->pString->Inc();
    PairPush<kFirst>(ins, a, sp, c);
    PairPush<kSecond>(second, b, sp, c);
    return VM_NextLean(second + kPairRecords<kSecond>, sp, c);
}

// The pair handlers by the first push's source, then the second's.
constexpr VMHandler kPushPairs[3][3] = {
    {DoPushArgumentPair, DoPushPair<PairFrom::Argument, PairFrom::Local>,
     DoPushPair<PairFrom::Argument, PairFrom::Int>},
    {DoPushPair<PairFrom::Local, PairFrom::Argument>, DoPushPair<PairFrom::Local, PairFrom::Local>,
     DoPushPair<PairFrom::Local, PairFrom::Int>},
    {DoPushPair<PairFrom::Int, PairFrom::Argument>, DoPushPair<PairFrom::Int, PairFrom::Local>,
     DoPushPair<PairFrom::Int, PairFrom::Int>},
};

// The source of a record's push when it is a plain one a pair takes, else -1.
int32_t PairSourceOf(const VMOp& op)
{
    if (op.handler == DoPushArgument) return int32_t(PairFrom::Argument);
    if (op.handler == DoPushIntAsValue) return int32_t(PairFrom::Int);
    // push.l's handler takes every push.l the preparation fused nothing
    // into: only a plain local without index is a pair's.
    const uint32_t w = op.word;
    if (op.handler == DoPushLocal && ((w >> 24) & 0x1F) == 1 && ((w >> 16) & 15) == VMT_VAR && (w & 0x40000000u) &&
        (op.operand[0] & 0xF0000000u) == 0xA0000000u)
        return int32_t(PairFrom::Local);
    return -1;
}
} // namespace

int32_t VM_PlainPushSourceOf(const VMOp& op)
{
    const int32_t from = PairSourceOf(op);
    return from == int32_t(PairFrom::Argument) ? 1 : from == int32_t(PairFrom::Local) ? 0 : -1;
}

VMHandler VM_PushPairHandler(const VMOp* ops, int32_t k, int32_t n)
{
    const int32_t first = PairSourceOf(ops[k]);
    if (first < 0) return nullptr;
    const int32_t at = k + (first == int32_t(PairFrom::Int) ? 2 : 1);
    const int32_t second = at < n ? PairSourceOf(ops[at]) : -1;
    return second < 0 ? nullptr : kPushPairs[first][second];
}

uint8_t* DoPushString(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    ins->text->Inc();
    return VM_Next(ins + 1, VM_PushString(c, sp, ins->text), c);
}

uint8_t* DoPushI(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    return VM_Next(ins + 1, VM_PushR4(c, sp, uint32_t(int32_t(int16_t(word & 0xFFFF)))), c);
}

uint8_t* DoPushIntAsValue(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // What the conv.i.v after the push leaves: the int32 as a real value
    // item in its place. Written bytewise: above an int32 item the slot lies
    // 4 bytes off a value's alignment.
    uint8_t* top = sp - 16;
    VM_WriteReal(top, double(ConstantOf(ins)));
    VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
    return VM_NextLean(ins + 2, top, c);
}

uint8_t* DoPushStackMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.e -9 followed by push.v of a member of the struct on the stack,
    // no index (checked at preparation): a bits-only own member takes the
    // struct's place in one step. Else the -9 is pushed and the push.v reads.
    // The struct is read as bytes: above an int32 item its item lies 4
    // bytes off a value's alignment (a string member then goes the general way).
    const VMOp* push = ins + 1;
    if (VM_IsItem(c, sp, VMT_VAR) && VM_ItemKind(sp) == VALUE_OBJECT)
        if (const RValue* slot =
                ReadableMember<false>(VM_Read<KXObjectBase*>(sp), push->id, ins))
        {
            if (slot->Kind() != VALUE_STRING)
            {
                std::memcpy(sp, slot, 16);
                return VM_NextLean(ins + 2, sp, c);
            }
            if (!(reinterpret_cast<uintptr_t>(sp) & 7)) return PushStringMember(VM_Var(sp), slot, ins + 2, sp, c);
        }
    return DoPushI(ins, sp, c);
}

namespace
{
uint8_t* PushSlot(VMContext* c, uint8_t* sp, KXObjectBase* object, int32_t id, bool local)
{
    RValue* slot = object ? object->FindSlot(id) : nullptr;
    if (!slot || slot->Kind() == VALUE_UNSET)
    {
        if (local)
            VM_Error(c, "local variable %s(%d) not set before reading it.", Variable_GetName(id), id);
        else
            VM_Error(c, "global variable name '%s' index (%d) not set before reading it.",
                     Variable_GetName(id), id);
        RValue_SetUndefined(VM_PushVarSlot(c, sp));
        return sp;
    }
    VM_CopyToStack(VM_PushVarSlot(c, sp), slot);
    return sp;
}
} // namespace

namespace
{
[[gnu::noinline]] uint8_t* PushLocalGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return VM_Continue(PushSlot(c, sp, c->locals, int32_t(ins->operand[0] & 0x7FFFFFF), true), c);
}
} // namespace

uint8_t* DoPushLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const int32_t id = ins->id;
    // An inline slot holding a set value (a string's holder gains the copy's
    // count); the general read takes the rest.
    if (const RValue* slot = VMInlineLocals(c)[id]; slot && VM_IsSetValue(slot))
    {
        VM_TakeCount(slot);
        // Copied as its two words: the number stores write a local's number
        // and its kind apart (their next reader mostly takes the number
        // alone), and one 16-byte load over two such stores waits for both
        // to retire, where a load of each word takes it on from its store.
        auto* top = reinterpret_cast<uint8_t*>(VM_PushVarSlot(c, sp));
        const auto* from = reinterpret_cast<const uint8_t*>(slot);
        VM_Write<uint64_t>(top, VM_Read<uint64_t>(from));
        VM_Write<uint64_t>(top + 8, VM_Read<uint64_t>(from + 8));
        return VM_NextLean(ins + 1, sp, c);
    }
    return PushLocalGeneral(ins, sp, c);
}

VMGlobalSlots g_VMGlobalSlots;

RValue* VM_FindGlobalSlot(int32_t id)
{
    VMGlobalSlots& table = g_VMGlobalSlots;
    const uint32_t k = uint32_t(id - VARIABLE_ID_USER_BASE);
    RValue* slot = VM_QuickSlot(g_pGlobal, id);
    if (slot && k < g_GlobalSlotsGood) table.slots[k] = slot;
    return slot;
}

void VM_CoverGlobalSlot(int32_t id)
{
    // Ids past a million user names are left to the member map.
    constexpr uint32_t kMostSlots = 1u << 20;
    VMGlobalSlots& table = g_VMGlobalSlots;
    if (table.epoch != g_GlobalSlotsEpoch)
    {
        if (table.slots) std::memset(static_cast<void*>(table.slots), 0, sizeof(RValue*) * table.count);
        table.epoch = g_GlobalSlotsEpoch;
    }
    g_GlobalSlotsGood = table.count;
    const uint32_t k = uint32_t(id - VARIABLE_ID_USER_BASE);
    if (k < table.count || k >= kMostSlots) return;
    const uint32_t count = std::min(kMostSlots, std::max({k + 1, table.count * 2, 64u}));
    auto** slots = new RValue*[count]();
    if (table.slots) std::memcpy(static_cast<void*>(slots), table.slots, sizeof(RValue*) * table.count);
    delete[] table.slots;
    table.slots = slots;
    table.count = count;
    g_GlobalSlotsGood = count;
}

namespace
{
uint8_t* PushGlobalRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t* operand = ins->operand;
    // A table out of date starts afresh here too, not only at the next preparation.
    VM_CoverGlobalSlot(int32_t(operand[0] & 0x7FFFFFF));
    return PushSlot(c, sp, g_pGlobal, int32_t(operand[0] & 0x7FFFFFF), false);
}
} // namespace

uint8_t* DoPushGlobal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(PushGlobalRun(ins, sp, c), c);
}

namespace
{
[[gnu::noinline]] uint8_t* PushGlobalGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return DoPushGlobal(ins, sp, c);
}
} // namespace

namespace
{
// A global's own slot holding a set value is copied as for a local; the
// general read takes the rest.
[[gnu::always_inline]] inline uint8_t* PushGlobalFrom(const RValue* slot, const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (slot && VM_IsSetValue(slot))
    {
        VM_TakeCount(slot);
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), slot, 16);
        return VM_NextLean(ins + 1, sp, c);
    }
    return PushGlobalGeneral(ins, sp, c);
}

// A global the table has no slot for yet: out of line, so that the usual
// read keeps to scratch registers.
[[gnu::noinline]] uint8_t* PushGlobalMissed(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PushGlobalFrom(VM_FindGlobalSlot(int32_t(ins->operand[0] & 0x7FFFFFF)), ins, sp, c);
}
} // namespace

uint8_t* DoPushGlobalFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* slot = VM_TableGlobalSlot(ins->id);
    if (__builtin_expect(!slot, 0)) return PushGlobalMissed(ins, sp, c);
    return PushGlobalFrom(slot, ins, sp, c);
}

namespace
{
uint8_t* PushBuiltinRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t* operand = ins->operand;
    const int32_t id = int32_t(operand[0] & 0x7FFFFFF);
    if (id >= g_BuiltinVariableCount)
    {
        VM_Error(c, "DoPushBuiltin :: variable index is out of range %d max is %d", id,
                 g_BuiltinVariableCount);
        return sp;
    }
    RValue out;
    RValue_InitUnset(&out);
    Variable_GetBuiltin(nullptr, id, ARRAY_INDEX_NONE, &out);
    if (out.Kind() == VALUE_UNSET) RValue_SetUndefined(&out);
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &out, 16);
    RValue_InitUnset(&out);
    return sp;
}
} // namespace

uint8_t* DoPushBuiltin(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(PushBuiltinRun(ins, sp, c), c);
}

namespace
{
uint8_t* PopRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    if (t1 == VMT_ERROR) return PopRotate(word, sp, c);
    if (t1 != VMT_INT && t1 != VMT_VAR)
    {
        VM_Error(c, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool isDelete = t1 == VMT_VAR && t2 == VMT_NOTHING;
    const bool noValue = isDelete || (t1 == VMT_VAR && t2 == VMT_UNDEFINED);
    if (!noValue && (t2 == VMT_FLOAT || VM_ItemSize(t2) == 0))
    {
        VM_Error(c, "Pop :: Execution Engine");
        return sp;
    }
    // pop.i: the value is the top item; pop.v: it lies below the operands.
    uint8_t* operands = sp;
    uint8_t* valueAt = nullptr;
    if (!noValue && t1 == VMT_INT)
    {
        valueAt = sp;
        if (!VM_IsItem(c, valueAt, t2)) return VM_Underflow(c, sp);
        operands = sp + VM_ItemSize(t2);
    }
    Access a;
    if (!Decode(c, word, operand, (word & 0x40000000u) != 0, false, operands, &a)) return VM_Underflow(c, sp);
    uint8_t* end = a.end;
    if (!noValue && t1 == VMT_VAR)
    {
        valueAt = a.end;
        if (!VM_IsItem(c, valueAt, t2)) return VM_Underflow(c, sp);
        end = a.end + VM_ItemSize(t2);
    }
    RValue value;
    if (noValue)
        RValue_SetUndefined(&value);
    else
    {
        switch (t2)
        {
        case VMT_DOUBLE:
            value = RValue(VM_Read<double>(valueAt));
            break;
        case VMT_INT:
            value = RValue(double(VM_Read<int32_t>(valueAt)));
            break;
        case VMT_LONG:
            if (t1 == VMT_INT)
                value = RValue(double(VM_Read<int64_t>(valueAt)));
            else
            {
                value.v64 = VM_Read<int64_t>(valueAt);
                value.kind = VALUE_INT64;
            }
            break;
        case VMT_BOOL:
            value = RValue(VM_Read<int32_t>(valueAt) != 0 ? 1.0 : 0.0);
            value.kind = VALUE_BOOL;
            break;
        case VMT_VAR:
            std::memcpy(static_cast<void*>(&value), valueAt, 16);
            *VM_Tag(c, valueAt) = TAG_FREE;
            // An element pointer made by pushac is only good on the stack:
            // stored, it is the element's plain address (null once its
            // array has become shorter).
            if (VM_IsElementPointer(&value))
            {
                value.ptr = VM_ElementPointerTarget(&value);
                value.flags = 0;
            }
            break;
        default: // strings: the item's reference moves into the value
            value.pString = VM_Read<RefCountedString*>(valueAt);
            value.kind = VALUE_STRING;
            *VM_Tag(c, valueAt) = TAG_FREE;
            break;
        }
    }
    // The value has left the stack, where the collector found what it holds:
    // a store that allocates (an element write that makes its array) may
    // collect, and must not free a struct or array that only the value holds.
    const uint32_t valueKind = value.Kind();
    GCRootScope held(valueKind == VALUE_OBJECT                  ? value.pObj
                     : valueKind == VALUE_ARRAY && value.pArray ? value.pArray->m_pHolder
                                                                : nullptr);
    bool handled = false;
    RValue deleted;
    RValue_InitUnset(&deleted);
    g_VariableLookupStatus = VariableLookupStatus{};
    g_ArrayRangeError.flag = 0;
    // An element write the array refused (a negative index) fails the store
    // even where the variable write itself reports success.
    const bool ok = Store(c, a, &value, isDelete, &deleted, &handled) &&
                    !(a.index != ARRAY_INDEX_NONE && g_ArrayRangeError.flag);
    if (!ok && !handled)
    {
        const VariableLookupStatus& s = g_VariableLookupStatus;
        if (s.indexOutOfRange || g_ArrayRangeError.flag)
        {
            const int32_t index = s.indexOutOfRange ? s.index : g_ArrayRangeError.index;
            const int32_t length = s.indexOutOfRange ? s.length : g_ArrayRangeError.length;
            g_ArrayRangeError.flag = 0;
            VM_Error(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                     index, length, a.target, Variable_GetName(a.id), a.id, a.index);
        }
        else
            VM_Error(c, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                     Variable_GetName(a.id));
    }
    RValue_Free(&value);
    VM_ReleaseItems(c, sp, end);
    if (deleted.Kind() != VALUE_UNSET)
    {
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, end)), &deleted, 16);
        RValue_InitUnset(&deleted);
    }
    return end;
}
} // namespace

uint8_t* DoPop(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(PopRun(ins, sp, c), c);
}

namespace
{
uint8_t* PopGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean stores come here without the record stored.
    VM_Enter(ins, sp, c);
    return DoPop(ins, sp, c);
}
} // namespace

namespace
{
// counted: the element may hold a string, an array or a struct (the store
// then goes through StoreItem).
template <bool counted = false> inline RValue* PlainElementForStore(RValue* slot, int32_t index)
{
    if (RValue* element = PlainElementInPlace<counted>(slot, ElementIndex(index))) return element;
    return Array_PlainElementForStore(slot, index);
}

// The item above the int32 index at sp stored by the rule (StoreItem) into
// an element of the array slot holds, on to the next instruction.
inline uint8_t* StoreElementItem(RValue* element, const RValue* slot, uint32_t t2, const VMOp* ins, uint8_t* sp,
                                 VMContext* c)
{
    return StoreItem(element, slot, t2, sp + 4, ins + 1, c);
}
} // namespace

namespace
{
// What takes an element store that the number paths leave: for a local's
// array and a value item, the local store (its own element write for values
// of every kind); else the general pop.
uint8_t* PopElementFallback(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    if (int16_t(word & 0xFFFF) == TARGET_LOCAL && ((word >> 20) & 15) == VMT_VAR) return DoPopLocalFused(ins, sp, c);
    return DoPop(ins, sp, c);
}

// The element store of DoPopElement with every slot and every array: the
// slot looked up in full and the array made ready (grown, given an owner)
// where the usual store can then go on; anything else takes the fallback.
[[gnu::noinline]] uint8_t* PopElementGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean element stores come here without the record stored.
    VM_Enter(ins, sp, c);
    ++g_VMGeneralAccesses;
    const uint32_t word = ins->word;
    const uint32_t t2 = (word >> 20) & 15;
    if (!VM_IsItem(c, sp, VMT_INT) || !VM_IsItem(c, sp + 4, t2) || !VM_StorableItem(t2, sp + 4))
        return PopElementFallback(ins, sp, c);
    const int32_t id = ins->id;
    RValue* slot = nullptr;
    switch (int16_t(word & 0xFFFF))
    {
    case TARGET_LOCAL:
        slot = c->locals ? VM_LocalSlot(c->locals, id) : nullptr;
        break;
    case TARGET_GLOBAL:
        slot = g_pGlobal ? g_pGlobal->FindSlot(id) : nullptr;
        break;
    default:
        slot = VM_QuickSlot(Obj(c->self), id);
        break;
    }
    RValue* element = slot ? PlainElementForStore<true>(slot, VM_Read<int32_t>(sp)) : nullptr;
    if (!element) return PopElementFallback(ins, sp, c);
    return StoreElementItem(element, slot, t2, ins, sp, c);
}
} // namespace

namespace
{
// pop.v.v, pop.v.i or pop.v.d (t2) into an element of a local's, a global's
// or an own member's array (target), both chosen at preparation, the index
// on the stack (checked at preparation): a number goes straight into an
// element that holds no reference, or one past the end within the
// allocation, when the write needs nothing else (no copy, no accessor, no
// built-in variable, no reallocation). This path calls nothing, so it keeps
// to scratch registers; everything else takes the general forms.
template <uint32_t t2, int16_t target, bool full = false>
uint8_t* PopElementTyped(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(!VM_IsItem(c, sp, VMT_INT) || !VM_IsItem(c, sp + 4, t2) || !VM_StorableItem(t2, sp + 4),
                         0))
        return PopElementGeneral(ins, sp, c);
    RValue* slot = ArraySlotIn<target, full>(c, ins->id);
    if (ArraySlotMissed<target, full>(slot)) return VM_OutOfLine<PopElementTyped<t2, target, true>>(ins, sp, c);
    RValue* element = slot ? PlainElementInPlace<true>(slot, ElementIndex(VM_Read<int32_t>(sp))) : nullptr;
    if (__builtin_expect(!element, 0)) return PopElementGeneral(ins, sp, c);
    return StoreElementItem(element, slot, t2, ins, sp, c);
}

// push.l i (argument: push.v of argumentN); conv.v.i; then the store above
// into an element at that index: one step when i is an inline local or an
// argument holding a real whose truncation is an index the store takes in
// place, the same as the three would do. Anything else runs the push (and
// the conv) and the store as themselves. A global's array as the read
// above finds it (ArraySlotIn; full, the twin).
template <uint32_t t2, int16_t target, bool argument, bool full = false>
uint8_t* PopElementAtLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* at = VM_RealOperand<argument>(ins, c);
    const VMOp* store = ins + 2; // after the conv
    if (__builtin_expect(at && VM_IsItem(c, sp, t2) && VM_StorableItem(t2, sp), 1))
    {
        RValue* slot = ArraySlotIn<target, full>(c, store->id);
        if (ArraySlotMissed<target, full>(slot))
            return VM_OutOfLine<PopElementAtLocal<t2, target, argument, true>>(ins, sp, c);
        if (RValue* element = slot ? PlainElementInPlace<true>(slot, ElementIndex(at->val)) : nullptr)
            return StoreItem(element, slot, t2, sp, store + 1, c);
    }
    if (argument) return DoPushArgument(ins, sp, c);
    return DoPushLocalAsInt(ins, sp, c);
}

// The push of a value: a plain local or argument, an element (VMOperandFrom)
// or a number constant (pushi or push.i of an int32, push.d of a double);
// then its index: push.l i or push.v of argumentN and conv.v.i, or pushi or
// push.i of an int32; then the store of the value into an element at that
// index (the value's type, checked at preparation): one step when the store
// at that index is one PopElementAtLocal takes in place and the value a
// plain number, which never touches the stack. Anything else runs the
// value's first push as itself, the records after it then running as they would.
// anyArray: the same for the elements of a global's or self's array, put
// in place where the store's target is no local (one of the two element
// forms kept twice: VM_Forms.h), and called out of line for an element
// value of such an array, so that the local arrays' path keeps to scratch
// registers.
template <VMOperandFrom value, VMOperandFrom index, bool anyArray = false>
uint8_t* OperandIntoElement(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const VMOp* at = ins + VM_OperandWidth(value); // the index push
    const VMOp* store = at + (index == VMOperandFrom::Int32 ? 1 : 2);
    if constexpr (!anyArray && VM_IsElementOperand(value))
        if (__builtin_expect(!VM_ElementOfLocalArray<value>(ins), 0))
            return VM_OutOfLine<OperandIntoElement<value, index, true>>(ins, sp, c);
    uint64_t k;
    if constexpr (index == VMOperandFrom::Int32)
        k = ElementIndex(ConstantOf(at));
    else
    {
        const RValue* i = VM_RealOperand<index == VMOperandFrom::Argument>(at, c);
        k = i ? ElementIndex(i->val) : ~uint64_t{0};
    }
    RValue* slot = VM_ElementArraySlot<!anyArray>(c, store);
    if (__builtin_expect(!slot, 0)) return VM_PushAlone<value>(ins, sp, c);
    // The value is read before the array is touched: a store one past the
    // end moves the length, and the value may be that very element (which
    // the general store refuses as out of range) or fail to read at all.
    if constexpr (VM_IsConstantOperand(value))
    {
        double v;
        VM_OperandNumber<value>(ins, c, &v);
        if (RValue* element = PlainElementInPlace<true>(slot, k); __builtin_expect(element != nullptr, 1))
        {
            if (__builtin_expect(VM_ElementHoldsCounted(element), 0)) return VM_StoreRealOver(element, v, store + 1, sp, c);
            StoreReal(element, v);
            return VM_NextLeanAfterPop(store + 1, sp, c);
        }
    }
    else
    {
        const RValue* v;
        if constexpr (VM_IsElementOperand(value))
        {
            // A move within one global's or self's array (a swap, a
            // shift) finds the array once: its lookup is the dearer part.
            const VMOp* read = ins + VM_OperandWidth(value) - 1;
            const bool sameArray = anyArray && read->id == store->id && !((read->word ^ store->word) & 0xFFFF);
            v = VM_ElementAt<value, !anyArray>(ins, c, sameArray ? slot : nullptr);
        }
        else
            v = VM_OperandValue<value == VMOperandFrom::Argument>(ins, c);
        // By the rule of the read and the store, but for an array read
        // whole from a local: its general push gives it an owner first.
        if (__builtin_expect(!v || !RValue_IsPlainNumberKind(v->Kind()), 0))
            if (!v || VM_CopyOf(v) != VMCopy::kCounted ||
                (value == VMOperandFrom::Local && v->Kind() == VALUE_ARRAY))
                return VM_PushAlone<value>(ins, sp, c);
        // Through a copy, as bytes: the value may be the element itself,
        // and a copy with a destructor would keep the step from handing
        // over by a jump. (Where the length moves, the value lies within
        // the old one: it stays where it is, for VM_StoreCopiedNext too.)
        alignas(16) unsigned char copy[16];
        std::memcpy(copy, v, 16);
        if (RValue* element = PlainElementInPlace<true>(slot, k); __builtin_expect(element != nullptr, 1))
        {
            if (__builtin_expect(VM_HoldsCounted(element) || VM_HoldsCounted(reinterpret_cast<RValue*>(copy)), 0))
                return VM_StoreCopiedNext(element, slot, v, store + 1, sp, c);
            std::memcpy(static_cast<void*>(element), copy, 16);
            return VM_NextLeanAfterPop(store + 1, sp, c);
        }
    }
    return VM_PushAlone<value>(ins, sp, c);
}

// conv.v.i of a number (an index made by an expression); then the store of
// the value below it into an element at that index: one step when the
// index is one the store takes in place. Anything else runs the conv and
// the store as themselves.
template <uint32_t t2, int16_t target, bool full = false>
uint8_t* ConvElementStore(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double i;
    uint8_t* valueAt = sp + 16;
    if (__builtin_expect(VM_IsItem(c, sp, VMT_VAR) && VM_NumberItem(sp, VMT_VAR, &i) && VM_IsItem(c, valueAt, t2) &&
                             VM_StorableItem(t2, valueAt),
                         1))
    {
        RValue* slot = ArraySlotIn<target, full>(c, ins[1].id);
        if (ArraySlotMissed<target, full>(slot))
            return VM_OutOfLine<ConvElementStore<t2, target, true>>(ins, sp, c);
        if (RValue* element = slot ? PlainElementInPlace<true>(slot, ElementIndex(i)) : nullptr)
        {
            *VM_Tag(c, sp) = TAG_FREE; // the index, a number: nothing to release
            return StoreItem(element, slot, t2, valueAt, ins + 2, c);
        }
    }
    return DoConvNumberToInt(ins, sp, c);
}

// pushi or push.i of a constant index; then the store of the value below
// it into an element at that index: one step when the index is one the
// store takes in place. Anything else runs the push and the store as themselves.
template <uint32_t t2, int16_t target, bool full = false>
uint8_t* ConstantElementStore(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(VM_IsItem(c, sp, t2) && VM_StorableItem(t2, sp), 1))
    {
        RValue* slot = ArraySlotIn<target, full>(c, ins[1].id);
        if (ArraySlotMissed<target, full>(slot))
            return VM_OutOfLine<ConstantElementStore<t2, target, true>>(ins, sp, c);
        if (RValue* element = slot ? PlainElementInPlace<true>(slot, ElementIndex(ConstantOf(ins))) : nullptr)
            return StoreItem(element, slot, t2, sp, ins + 2, c);
    }
    return PushConstantAlone(ins, sp, c);
}

// The store handler of a value type, a target and an index source (none:
// the index on the stack; a local; an argument; a conv.v.i before the
// store; a constant push before it).
enum class IndexFrom
{
    Stack,
    Local,
    Argument,
    Conv,
    Constant,
};

template <uint32_t t2, int16_t target> VMHandler StoreHandlerFrom(IndexFrom from)
{
    switch (from)
    {
    case IndexFrom::Local:
        return PopElementAtLocal<t2, target, false>;
    case IndexFrom::Argument:
        return PopElementAtLocal<t2, target, true>;
    case IndexFrom::Conv:
        return ConvElementStore<t2, target>;
    case IndexFrom::Constant:
        return ConstantElementStore<t2, target>;
    default:
        return PopElementTyped<t2, target>;
    }
}

template <int16_t target> VMHandler PopElementHandlerOf(uint32_t t2, IndexFrom from)
{
    switch (t2)
    {
    case VMT_VAR:
        return StoreHandlerFrom<VMT_VAR, target>(from);
    case VMT_INT:
        return StoreHandlerFrom<VMT_INT, target>(from);
    case VMT_DOUBLE:
        return StoreHandlerFrom<VMT_DOUBLE, target>(from);
    default:
        return nullptr;
    }
}

VMHandler ElementStoreHandler(uint32_t t2, int16_t target, IndexFrom from)
{
    VMHandler handler = nullptr;
    switch (target)
    {
    case TARGET_LOCAL:
        handler = PopElementHandlerOf<TARGET_LOCAL>(t2, from);
        break;
    case TARGET_GLOBAL:
        handler = PopElementHandlerOf<TARGET_GLOBAL>(t2, from);
        break;
    case TARGET_SELF:
        handler = PopElementHandlerOf<TARGET_SELF>(t2, from);
        break;
    default:
        break;
    }
    if (handler) return VM_Lean(handler);
    switch (from)
    {
    case IndexFrom::Local:
        return DoPushLocalAsInt;
    case IndexFrom::Argument:
        return DoPushArgument;
    case IndexFrom::Conv:
        return DoConvNumberToInt;
    case IndexFrom::Constant:
        return nullptr;
    default:
        return DoPopElement;
    }
}
} // namespace

uint8_t* DoPopElement(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PopElementGeneral(ins, sp, c);
}

VMHandler VM_PopElementHandler(uint32_t t2, int16_t target)
{
    return ElementStoreHandler(t2, target, IndexFrom::Stack);
}

VMHandler VM_PopElementAtLocalHandler(uint32_t t2, int16_t target, bool argument)
{
    return ElementStoreHandler(t2, target, argument ? IndexFrom::Argument : IndexFrom::Local);
}

VMHandler VM_ConvElementStoreHandler(uint32_t t2, int16_t target)
{
    return ElementStoreHandler(t2, target, IndexFrom::Conv);
}

VMHandler VM_ConstantElementStoreHandler(uint32_t t2, int16_t target)
{
    return ElementStoreHandler(t2, target, IndexFrom::Constant);
}

VMHandler VM_OperandIntoElementHandler(VMOperandFrom value, VMOperandFrom index, bool localArray)
{
    using F = VMOperandFrom;
    const auto form = [&](auto v, auto i) -> VMHandler
    {
        constexpr F from = decltype(v)::value, at = decltype(i)::value;
        return localArray ? OperandIntoElement<from, at> : OperandIntoElement<from, at, true>;
    };
    const auto make = [&](auto v) -> VMHandler
                                     {
                                         switch (index)
                                         {
                                         case F::Local:
                                             return form(v, std::integral_constant<F, F::Local>{});
                                         case F::Argument:
                                             return form(v, std::integral_constant<F, F::Argument>{});
                                         case F::Int32:
                                             return form(v, std::integral_constant<F, F::Int32>{});
                                         default:
                                             return nullptr;
                                         }
                                     };
    return VM_Lean(VM_IsElementOperand(value) ? VM_ForElementOperand(value, make) : VM_ForOperandFrom(value, make));
}

namespace
{
inline uint8_t* PopLocalQuick(const VMOp* ins, uint8_t* sp, VMContext* c, RValue** lastHolder);

[[gnu::noinline]] uint8_t* PopLocalGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean local stores come here without the record stored.
    VM_Enter(ins, sp, c);
    const uint32_t* operand = ins->operand;
    const uint32_t ref = *operand;
    uint8_t* p = sp;
    int32_t index = ARRAY_INDEX_NONE;
    if (!(ref & 0x80000000u))
    {
        if (!VM_IsItem(c, p, VMT_INT)) return VM_Underflow(c, sp);
        index = VM_Read<int32_t>(p);
        p += 4;
    }
    if (!(ref & 0x20000000u))
    {
        // A target on the stack other than -7 takes the general path.
        if (!VM_IsItem(c, p, VMT_INT)) return VM_Underflow(c, sp);
        if (VM_Read<int32_t>(p) != TARGET_LOCAL) return DoPop(ins, sp, c);
        p += 4;
    }
    if (!VM_IsItem(c, p, VMT_VAR)) return VM_Underflow(c, sp);
    // Above an int32 item the value lies 4 bytes off its alignment: read
    // through a copy. The item keeps it for the collector until it goes.
    alignas(16) unsigned char held[16];
    RValue* value = VM_Var(p);
    if (VM_Misaligned(p)) value = static_cast<RValue*>(std::memcpy(held, p, 16));
    if (KXObjectBase* locals = VM_Locals(c))
    {
        if (RValue* slot = VM_LocalSlotForStore(locals, int32_t(ref & 0x7FFFFFF)))
        {
            // A value that is no object, array or pointer moves into a slot
            // that holds none either: no barrier, owner or accessor applies.
            constexpr uint32_t kPlain = 1u << VALUE_REAL | 1u << VALUE_STRING | 1u << VALUE_UNDEFINED |
                                        1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL;
            const uint32_t slotKind = slot->Kind();
            const uint32_t valueKind = value->Kind();
            if (index == ARRAY_INDEX_NONE && valueKind < 32 && ((kPlain >> valueKind) & 1) &&
                (slotKind == VALUE_UNSET || (slotKind < 32 && ((kPlain >> slotKind) & 1))))
            {
                if (slotKind == VALUE_STRING) RValue_FreeIfRefCounted(slot);
                std::memcpy(static_cast<void*>(slot), value, 16);
                *VM_Tag(c, p) = TAG_FREE;
                return VM_Next(ins + 1, p + 16, c);
            }
            // A number into an element of the local's array (a fill, say):
            // straight into the element, when the write needs nothing else.
            if (index != ARRAY_INDEX_NONE && slotKind == VALUE_ARRAY && RValue_IsPlainNumberKind(valueKind))
                if (RValue* element = PlainElementForStore(slot, index))
                {
                    std::memcpy(static_cast<void*>(element), value, 16);
                    *VM_Tag(c, p) = TAG_FREE;
                    return VM_Next(ins + 1, p + 16, c);
                }
            GCOwnerScope owner(locals);
            // A flag left by an earlier failed read must not fail this store.
            g_ArrayRangeError.flag = 0;
            Array_SetValue(slot, value, c->self, index);
            if (g_ArrayRangeError.flag && index != ARRAY_INDEX_NONE)
            {
                g_ArrayRangeError.flag = 0;
                VM_Error(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                         g_ArrayRangeError.index, g_ArrayRangeError.length, TARGET_LOCAL,
                         Variable_GetName(int32_t(ref & 0x7FFFFFF)), int32_t(ref & 0x7FFFFFF), index);
            }
        }
    }
    RValue_Free(value);
    RValue_SetUndefined(value);
    *VM_Tag(c, p) = TAG_FREE;
    return VM_Continue(p + 16, c);
}
} // namespace

namespace
{
// The kinds of a local's slot that a store may overwrite with no release,
// barrier, owner or accessor to see to (unset aside).
constexpr uint32_t kPlainSlotKinds =
    1u << VALUE_REAL | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL;
// True when a slot of this kind (masked) may be overwritten so, unset included.
inline bool IsPlainSlotKind(uint32_t kind)
{
    return (kind < 32 && ((kPlainSlotKinds >> kind) & 1)) || kind == VALUE_UNSET;
}

// A value of any kind the rule moves (a number, a string, an array, a
// struct or method) stored the usual way into an inline slot that holds a
// number, nothing, a string, an array or a struct (no accessor), as the
// general store (Array_SetValue with the locals struct current) leaves it:
// an array stored over an array takes the current owner if it has none
// (Array_StoreOver); an array or a struct takes the
// locals struct's barrier; the string the slot held is released, the
// value's own reference moving with it. Null for any other store.
// quick: calling nothing, so that it needs no frame; null too where the
// store has to call (a barrier to finish, a string to release), before it
// changed anything. Else the caller has stored the record and stack (the
// barrier may call out).
// PopLocalCountedInto is the store with the inline slot, the value item's
// kind and the slot's (masked) found already by its caller.
template <bool quick>
[[gnu::always_inline]] inline uint8_t* PopLocalCountedInto(RValue* slot, uint32_t valueKind, uint32_t slotKind,
                                                           uint8_t* sp, VMContext* c)
{
    if (!RValue_IsPlainNumberKind(valueKind) && (valueKind >= 32 || !((KIND_MASK_REFCOUNTED >> valueKind) & 1)))
        return nullptr;
    if (!IsPlainSlotKind(slotKind) && slotKind != VALUE_STRING && slotKind != VALUE_ARRAY &&
        (slotKind != VALUE_OBJECT || Property_IsAccessor(slot)))
        return nullptr;
    RValueArray* const array = valueKind == VALUE_ARRAY ? VM_Read<RValueArray*>(sp) : nullptr;
    KXObjectBase* const held = array ? array->m_pHolder
                                     : valueKind == VALUE_OBJECT ? VM_Read<KXObjectBase*>(sp) : nullptr;
    if constexpr (quick)
    {
        // (The barrier's inline part again in the full store does nothing twice.)
        if (slotKind == VALUE_STRING || (held && !LocalsBarrierQuick(c, held))) return nullptr;
    }
    if (array && slotKind == VALUE_ARRAY && slot->pArray) Array_StoreOver(array);
    if constexpr (!quick)
    {
        if (held) LocalsBarrier(c, held);
        if (slotKind == VALUE_STRING) RValue_FreeIfRefCounted(slot);
    }
    std::memcpy(static_cast<void*>(slot), sp, 16);
    *VM_Tag(c, sp) = TAG_FREE;
    return sp + 16;
}
template <bool quick> [[gnu::always_inline]] inline uint8_t* PopLocalCounted(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t ref = *ins->operand;
    if ((ref & 0xA0000000u) != 0xA0000000u || !VM_IsItem(c, sp, VMT_VAR)) return nullptr;
    RValue* slot = VMInlineLocals(c)[int32_t(ref & 0x7FFFFFF)];
    if (!slot) return nullptr;
    return PopLocalCountedInto<quick>(slot, VM_ItemKind(sp), slot->kind & KIND_MASK, sp, c);
}

// A store as above that calls, apart from the general store's frame, else the general store.
[[gnu::noinline]] uint8_t* PopLocalAnyKind(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    if (uint8_t* done = PopLocalCounted<false>(ins, sp, c)) return VM_NextAfterPop(ins + 1, done, c);
    return PopLocalGeneral(ins, sp, c);
}

// The stores that DoPopLocalFused's own case leaves (a slot or value of
// another kind, the frame's first store): out of line, so that the usual
// store saves no registers for them.
// A number or string value over the string an inline slot holds: the string
// released, as the general store's own quick case does. Out of line, so that
// the stores that call nothing save no registers.
[[gnu::noinline]] uint8_t* PopLocalOverString(const VMOp* ins, uint8_t* sp, VMContext* c, RValue* slot)
{
    RValue_FreeIfRefCounted(slot);
    std::memcpy(static_cast<void*>(slot), sp, 16);
    *VM_Tag(c, sp) = TAG_FREE;
    return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
}

// A struct over a number, nothing or a struct (a local that walks over
// structs) goes first, then a string or number over a string as the general
// store's own quick case stores it.
[[gnu::noinline]] uint8_t* PopLocalOtherKinds(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!c->locals && c->localsGiven == VM_LOCALS_LAZY) return VM_PopLocalFirst(ins, sp, c);
    const uint32_t ref = *ins->operand;
    RValue* slot = (ref & 0xA0000000u) == 0xA0000000u && VM_IsItem(c, sp, VMT_VAR)
                       ? VMInlineLocals(c)[int32_t(ref & 0x7FFFFFF)]
                       : nullptr;
    if (!slot) return PopLocalGeneral(ins, sp, c);
    const uint32_t valueKind = VM_ItemKind(sp), slotKind = slot->kind & KIND_MASK;
    if (valueKind == VALUE_OBJECT &&
        (IsPlainSlotKind(slotKind) || (slotKind == VALUE_OBJECT && !Property_IsAccessor(slot))) &&
        LocalsBarrierQuick(c, VM_Read<KXObjectBase*>(sp)))
    {
        std::memcpy(static_cast<void*>(slot), sp, 16);
        *VM_Tag(c, sp) = TAG_FREE;
        return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
    }
    // A number or string over a string: the string released, as the general store's own quick case does.
    constexpr uint32_t kPlainOrString = kPlainSlotKinds | 1u << VALUE_STRING;
    if (slotKind == VALUE_STRING && valueKind < 32 && ((kPlainOrString >> valueKind) & 1))
        return PopLocalOverString(ins, sp, c, slot);
    if (valueKind != VALUE_ARRAY && valueKind != VALUE_OBJECT && slotKind != VALUE_ARRAY && slotKind != VALUE_OBJECT)
        return PopLocalGeneral(ins, sp, c);
    if (uint8_t* done = PopLocalCountedInto<true>(slot, valueKind, slotKind, sp, c))
        return VM_NextLeanAfterPop(ins + 1, done, c);
    return PopLocalAnyKind(ins, sp, c);
}

// The usual store, calling nothing: no index, the target in the
// instruction, an inline slot holding no object, array or pointer (a string
// only where another holder keeps it, its count given back in place), and a
// value that holds no object, array or pointer (a string moves with its
// reference). No barrier, owner or accessor applies. Null for any other;
// *lastHolder the slot where only the string it holds to be freed kept
// the store from going here (PopLocalOverString's case).
inline uint8_t* PopLocalQuick(const VMOp* ins, uint8_t* sp, VMContext* c, RValue** lastHolder)
{
    const uint32_t ref = *ins->operand;
    if (__builtin_expect((ref & 0xA0000000u) == 0xA0000000u && VM_IsItem(c, sp, VMT_VAR), 1))
        if (RValue* slot = VMInlineLocals(c)[int32_t(ref & 0x7FFFFFF)])
        {
            constexpr uint32_t kPlainValue = kPlainSlotKinds | 1u << VALUE_STRING;
            const uint32_t slotKind = slot->kind & KIND_MASK;
            const uint32_t valueKind = VM_ItemKind(sp);
            if (valueKind < 32 && ((kPlainValue >> valueKind) & 1))
            {
                if (IsPlainSlotKind(slotKind) || (slotKind == VALUE_STRING && VM_ReleaseKeeps(slot->pString)))
                {
                    std::memcpy(static_cast<void*>(slot), sp, 16);
                    *VM_Tag(c, sp) = TAG_FREE;
                    return sp + 16;
                }
                if (slotKind == VALUE_STRING) *lastHolder = slot;
            }
        }
    return nullptr;
}
} // namespace

namespace
{
// The same for pop.v.i and pop.v.d: the typed number goes in as the real the
// general pop makes of it, when the inline slot holds no object, array,
// pointer or string. Null for any other.
inline uint8_t* PopLocalNumberQuick(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t ref = *ins->operand;
    const uint32_t t2 = (ins->word >> 20) & 15;
    if (__builtin_expect((ref & 0xA0000000u) == 0xA0000000u && VM_IsItem(c, sp, t2), 1))
        if (RValue* slot = VMInlineLocals(c)[int32_t(ref & 0x7FFFFFF)])
        {
            const uint32_t slotKind = slot->kind & KIND_MASK;
            if (IsPlainSlotKind(slotKind))
            {
                StoreReal(slot, t2 == VMT_INT ? double(VM_Read<int32_t>(sp)) : VM_Read<double>(sp));
                return sp + VM_ItemSize(t2);
            }
        }
    return nullptr;
}
} // namespace

// The store of a frame's first use of its locals (VM_PopLocalFirst) when it
// takes the general way, the locals made.
uint8_t* VM_PopLocalAfterMake(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return ((ins->word >> 20) & 15) != VMT_VAR ? DoPop(ins, sp, c) : PopLocalGeneral(ins, sp, c);
}

uint8_t* DoPopLocalFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    RValue* lastHolder = nullptr;
    if (uint8_t* done = PopLocalQuick(ins, sp, c, &lastHolder); __builtin_expect(done != nullptr, 1))
        return VM_NextLeanAfterPop(ins + 1, done, c);
    if (lastHolder) return PopLocalOverString(ins, sp, c, lastHolder);
    return PopLocalOtherKinds(ins, sp, c);
}

namespace
{
// push.l of a plain local (argument: push.v of argumentN) followed by the
// plain pop.v.v into a local (checked at preparation), a = b: a number (or
// undefined) copied from slot to slot, both inline and the target holding
// nothing to release, the two in one step; else the push alone.
template <bool argument> uint8_t* CopyToLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* from = VM_OperandValue<argument>(ins, c);
    RValue* to = VMInlineLocals(c)[ins[1].id];
    if (__builtin_expect(from && to && RValue_IsPlainNumberKind(from->Kind()), 1))
    {
        const uint32_t toKind = to->kind & KIND_MASK;
        if (__builtin_expect(IsPlainSlotKind(toKind), 1))
        {
            std::memcpy(static_cast<void*>(to), from, 16);
            return VM_NextLeanAfterPop(ins + 2, sp, c);
        }
    }
    return argument ? DoPushArgument(ins, sp, c) : DoPushLocal(ins, sp, c);
}
} // namespace

VMHandler VM_CopyToLocalHandler(bool argument)
{
    return VM_Lean(argument ? CopyToLocal<true> : CopyToLocal<false>);
}

namespace
{
// An element of a local's array stored into a local's inline slot to, as
// the read onto the stack (VM_ReadByRule, the locals struct the array's
// owner) and the plain store into the local after it (PopLocalCountedInto)
// leave it: a string with its reference taken, the string the slot held
// given back where another holder keeps it (VM_ReleaseKeeps); an array's or
// a struct's barrier naming the locals struct, once for the read and the
// store (they name the same owner); an array over an array taking the
// current owner where it has none. The numbers over numbers are the
// caller's. False, nothing changed, where either step needs its general
// path (unset, an accessor, a barrier to finish, a string to free, a value
// or slot of another kind). It calls nothing, so it needs no frame.
[[gnu::always_inline]] inline bool CountedIntoLocal(RValue* to, const RValue* from, VMContext* c)
{
    const uint32_t valueKind = from->kind & KIND_MASK, slotKind = to->kind & KIND_MASK;
    KXObjectBase* held = nullptr;
    if (valueKind == VALUE_OBJECT)
    {
        held = from->pObj;
        if (held)
        {
            if (held->m_kind == OBJECT_KIND_ACCESSOR) return false;
            VM_PrefetchMembers(held);
        }
    }
    else if (valueKind == VALUE_ARRAY)
        held = from->pArray ? from->pArray->m_pHolder : nullptr;
    else if (valueKind != VALUE_STRING && !RValue_IsPlainNumberKind(valueKind))
        return false;
    if (slotKind == VALUE_OBJECT)
    {
        if (Property_IsAccessor(to)) return false;
    }
    else if (slotKind != VALUE_STRING && slotKind != VALUE_ARRAY && !IsPlainSlotKind(slotKind))
        return false;
    // The inline part alone before anything changes; done again by the
    // general path where it fails, it changes nothing more.
    if (held && !GC_WriteBarrierQuick(c->locals, held)) return false;
    // Before anything changes: a string freed here would call.
    if (slotKind == VALUE_STRING && !VM_ReleaseKeeps(to->pString)) return false;
    if (valueKind == VALUE_STRING && from->pString) from->pString->Inc();
    if (valueKind == VALUE_ARRAY && slotKind == VALUE_ARRAY && from->pArray && to->pArray)
        Array_StoreOver(from->pArray);
    std::memcpy(static_cast<void*>(to), from, 16);
    return true;
}

// ElementToLocal's counted values, apart: their kinds' tests and barriers
// take registers that the numbers' move would otherwise save on every read.
template <bool argument>
[[gnu::noinline]] uint8_t* CountedElementToLocal(const VMOp* ins, uint8_t* sp, VMContext* c, RValue* to,
                                                 const RValue* element)
{
    if (__builtin_expect(CountedIntoLocal(to, element, c), 1)) return VM_NextLeanAfterPop(ins + 4, sp, c);
    return VM_OutOfLine<PushElementAtLocal<TARGET_LOCAL, argument>>(ins, sp, c);
}

// A struct or an array over a local that holds a number, nothing or the
// same kind (it = items[i], row = rows[k] in a loop), as CountedIntoLocal
// moves them: their few tests alone, so that this path keeps to scratch
// registers. Anything else (a null struct or array, an accessor) goes to
// CountedElementToLocal.
template <bool argument>
[[gnu::noinline]] uint8_t* HeldElementToLocal(const VMOp* ins, uint8_t* sp, VMContext* c, RValue* to,
                                              const RValue* element)
{
    const uint32_t slotKind = to->kind & KIND_MASK;
    if ((element->kind & KIND_MASK) == VALUE_OBJECT)
    {
        KXObjectBase* const held = element->pObj;
        if (__builtin_expect(held && held->m_kind != OBJECT_KIND_ACCESSOR &&
                                 (slotKind == VALUE_OBJECT ? !Property_IsAccessor(to) : IsPlainSlotKind(slotKind)) &&
                                 GC_WriteBarrierQuick(c->locals, held),
                             1))
        {
            VM_PrefetchMembers(held);
            std::memcpy(static_cast<void*>(to), element, 16);
            return VM_NextLeanAfterPop(ins + 4, sp, c);
        }
    }
    else if (RValueArray* const array = element->pArray;
             array && (slotKind == VALUE_ARRAY || IsPlainSlotKind(slotKind)) &&
             GC_WriteBarrierQuick(c->locals, array->m_pHolder))
    {
        if (slotKind == VALUE_ARRAY && to->pArray) Array_StoreOver(array);
        std::memcpy(static_cast<void*>(to), element, 16);
        return VM_NextLeanAfterPop(ins + 4, sp, c);
    }
    return CountedElementToLocal<argument>(ins, sp, c, to, element);
}

// push.l i (argument: push.v of argumentN); conv.v.i; push.v of an element
// of a local's, a global's or self's array (target); the plain pop.v.v into
// a local (checked at preparation), x = a[i]: the element of any kind the
// rule moves straight into the local's inline slot, the stack untouched;
// anything else the read as itself (PushElementAtLocal), the store after
// it. A number over a number here; the other kinds of a local's array by
// CountedElementToLocal (one barrier names the locals struct for the read
// and the store), of a global's or self's by the read. A global's array
// from the table the global reads and stores fill; a miss goes to the read,
// which has the full lookup.
template <bool argument, int16_t target = TARGET_LOCAL>
uint8_t* ElementToLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* at = VM_RealOperand<argument>(ins, c);
    const RValue* held = ArraySlotIn<target, false>(c, ins[2].id);
    const RValue* element = __builtin_expect(at && held, 1) ? ElementAt(held, ElementIndex(at->val)) : nullptr;
    RValue* to = VMInlineLocals(c)[ins[3].id];
    if (__builtin_expect(!element || !to, 0)) return VM_OutOfLine<PushElementAtLocal<target, argument>>(ins, sp, c);
    const uint32_t kind = element->kind & KIND_MASK;
    if (__builtin_expect(kind < 32 && ((kPlainSlotKinds >> kind) & 1) && IsPlainSlotKind(to->kind & KIND_MASK), 1))
    {
        std::memcpy(static_cast<void*>(to), element, 16);
        return VM_NextLeanAfterPop(ins + 4, sp, c);
    }
    if constexpr (target != TARGET_LOCAL)
        return VM_OutOfLine<PushElementAtLocal<target, argument>>(ins, sp, c);
    else if (kind == VALUE_OBJECT || kind == VALUE_ARRAY)
        return HeldElementToLocal<argument>(ins, sp, c, to, element);
    else
        return CountedElementToLocal<argument>(ins, sp, c, to, element);
}

} // namespace

namespace
{
// The read as itself, the store after it (the read inline would cost the
// usual path its scratch registers).
[[gnu::noinline]] uint8_t* IndexedReadAlone(const VMOp* access, double v, uint8_t* sp, VMContext* c)
{
    return VM_IndexedRead(c, access, v, sp);
}

// VM_IndexedToLocal's counted values, apart as ElementToLocal's are.
[[gnu::noinline]] uint8_t* CountedIndexedToLocal(const VMOp* access, double v, uint8_t* sp, VMContext* c, RValue* to,
                                                 const RValue* element)
{
    if (CountedIntoLocal(to, element, c)) return VM_NextLeanAfterPop(access + 2, sp, c);
    return IndexedReadAlone(access, v, sp, c);
}
} // namespace

// A local's array (checked at preparation), as ElementToLocal takes it.
uint8_t* VM_IndexedToLocal(const VMOp* access, double v, uint8_t* sp, VMContext* c)
{
    const RValue* held = VM_ElementArraySlot<true>(c, access);
    const RValue* element = held ? ElementAt(held, ElementIndex(v)) : nullptr;
    RValue* to = VMInlineLocals(c)[access[1].id];
    if (__builtin_expect(!element || !to, 0)) return IndexedReadAlone(access, v, sp, c);
    const uint32_t kind = element->kind & KIND_MASK;
    if (__builtin_expect(kind < 32 && ((kPlainSlotKinds >> kind) & 1) && IsPlainSlotKind(to->kind & KIND_MASK), 1))
    {
        std::memcpy(static_cast<void*>(to), element, 16);
        return VM_NextLeanAfterPop(access + 2, sp, c);
    }
    return CountedIndexedToLocal(access, v, sp, c, to, element);
}

VMHandler VM_ElementToLocalHandler(int16_t target, bool argument)
{
    switch (target)
    {
    case TARGET_LOCAL:
        return VM_Lean(argument ? ElementToLocal<true> : ElementToLocal<false>);
    case TARGET_GLOBAL:
        return VM_Lean(argument ? ElementToLocal<true, TARGET_GLOBAL> : ElementToLocal<false, TARGET_GLOBAL>);
    case TARGET_SELF:
        return VM_Lean(argument ? ElementToLocal<true, TARGET_SELF> : ElementToLocal<false, TARGET_SELF>);
    default:
        return VM_PushElementAtLocalHandler(target, argument);
    }
}

namespace
{
// push.l i (argument: push.v of argumentN); conv.v.i; push.v of an element
// of a local's, global's or self's array (target); push.e -9; push.v of a
// member of the struct on the stack, no index (checked at preparation),
// a[i].x: a member of the struct the element holds comes onto the stack in
// one step, as the five leave it: the element's barrier naming the array's
// owner, then the member by the rule of every read (VM_ReadByRule), the
// struct its owner. Anything else runs the element read as itself, and the
// member read after it.
// full: the copy that makes the whole barrier, where its inline part had
// more to do (a young struct in an older array): out of line, so that the
// usual path saves no registers for the call.
template <int16_t target, bool argument, bool full = false>
uint8_t* ElementMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* at = VM_RealOperand<argument>(ins, c);
    const RValue* held = ArraySlotOf<target>(c, ins[2].id);
    const RValue* element = __builtin_expect(at && held, 1) ? ElementAt(held, ElementIndex(at->val)) : nullptr;
    const RValue* slot = nullptr;
    if (__builtin_expect(element && element->Kind() == VALUE_OBJECT && VM_CopyOf(element) == VMCopy::kCounted, 1))
    {
        KXObjectBase* const object = element->pObj;
        // The whole barrier, as the element's copy onto the stack makes it.
        if constexpr (full)
            GC_WriteBarrier(ArrayOwnerOf<target>(c), object);
        else if (object && __builtin_expect(!GC_WriteBarrierQuick(ArrayOwnerOf<target>(c), object), 0))
            return VM_OutOfLine<ElementMember<target, argument, true>>(ins, sp, c);
        // (The hint is the member read's own, as when it runs as itself.)
        slot = VM_HintedSlot(object, ins[4].id, ins + 3);
    }
    return VM_ReadByRule(
        slot,
        [&]
        {
            uint8_t* top = sp;
            return VM_PushVarSlot(c, top);
        },
        [&] { return element->pObj; }, true, ins + 5, sp - 16, c,
        [&] { return PushElementAtLocal<target, argument>(ins, sp, c); });
}

} // namespace

// A local's array alone, as the element read into a local.
VMHandler VM_ElementMemberHandler(int16_t target, bool argument)
{
    if (target != TARGET_LOCAL) return VM_PushElementAtLocalHandler(target, argument);
    return VM_Lean(argument ? ElementMember<TARGET_LOCAL, true> : ElementMember<TARGET_LOCAL, false>);
}

namespace
{
// push.l of a plain local (argument: push.v of argumentN), the unary steps
// of chain on it and the plain pop.v.v into a local (all checked at
// preparation), b = -a or b = !a: a real negated, or a real's or bool's
// truth (inverted by not.b) made a bool, straight from slot to slot as the
// steps' fast forms and the store would leave it, the target inline and
// holding nothing to release. Anything else runs the push alone, and each
// step after it as itself.
template <bool argument, VMUnaryChain chain> uint8_t* UnaryToLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    constexpr int32_t steps = chain == VMUnaryChain::Negate ? 1 : chain == VMUnaryChain::Truth ? 2 : 3;
    const RValue* from = VM_OperandValue<argument>(ins, c);
    RValue* to = VMInlineLocals(c)[ins[steps + 1].id];
    if (__builtin_expect(from && to, 1))
    {
        const uint32_t fromKind = from->Kind();
        const uint32_t toKind = to->kind & KIND_MASK;
        const bool plainTarget = IsPlainSlotKind(toKind);
        if constexpr (chain == VMUnaryChain::Negate)
        {
            if (__builtin_expect(plainTarget && fromKind == VALUE_REAL, 1))
            {
                // The sign bit flipped, NaN's and zero's too; the flags go as the push copies them.
                std::memcpy(static_cast<void*>(to), from, 16);
                uint64_t bits;
                std::memcpy(&bits, &to->val, 8);
                bits ^= 0x8000000000000000ull;
                std::memcpy(&to->val, &bits, 8);
                return VM_NextLeanAfterPop(ins + steps + 2, sp, c);
            }
        }
        else if (__builtin_expect(plainTarget && (fromKind == VALUE_REAL || fromKind == VALUE_BOOL), 1))
        {
            // True above a half, as conv.v.b takes a real or a bool.
            const bool truth = (from->val > 0.5) != (chain == VMUnaryChain::NotTruth);
            to->val = truth ? 1.0 : 0.0;
            to->flags = 0;
            to->kind = VALUE_BOOL;
            return VM_NextLeanAfterPop(ins + steps + 2, sp, c);
        }
    }
    return argument ? DoPushArgument(ins, sp, c) : DoPushLocal(ins, sp, c);
}

template <bool argument> VMHandler UnaryToLocalForm(VMUnaryChain chain)
{
    switch (chain)
    {
    case VMUnaryChain::Negate:
        return UnaryToLocal<argument, VMUnaryChain::Negate>;
    case VMUnaryChain::Truth:
        return UnaryToLocal<argument, VMUnaryChain::Truth>;
    case VMUnaryChain::NotTruth:
        return UnaryToLocal<argument, VMUnaryChain::NotTruth>;
    }
    return nullptr;
}
} // namespace

VMHandler VM_UnaryToLocalHandler(VMUnaryChain chain, bool argument)
{
    return VM_Lean(argument ? UnaryToLocalForm<true>(chain) : UnaryToLocalForm<false>(chain));
}

// pop.v.i and pop.v.d into a local without index (a loop's `i = 0`): the
// typed number goes in as the real the general pop makes of it, when the
// inline slot holds no object, array, pointer or string. A frame's first
// store makes its locals first, as for a value; anything else takes the general pop.
uint8_t* DoPopLocalNumber(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (uint8_t* done = PopLocalNumberQuick(ins, sp, c); __builtin_expect(done != nullptr, 1))
        return VM_NextLeanAfterPop(ins + 1, done, c);
    if (!c->locals && c->localsGiven == VM_LOCALS_LAZY) return VM_PopLocalFirst(ins, sp, c);
    return PopGeneral(ins, sp, c);
}

namespace
{
// The plain own member slot that pop.v.v writes straight: no accessor,
// barrier or owner applies to a value that is no object, array or pointer
// moving into a slot that holds none either. Null otherwise.
inline __attribute__((always_inline)) RValue* PlainStoreSlotOf(RValue* slot, const RValue* value)
{
    constexpr uint32_t kPlain = 1u << VALUE_REAL | 1u << VALUE_STRING | 1u << VALUE_UNDEFINED | 1u << VALUE_INT32 |
                                1u << VALUE_INT64 | 1u << VALUE_BOOL;
    if (!slot) return nullptr;
    const uint32_t slotKind = slot->Kind();
    // Read as bytes: a value above an int32 item lies 4 bytes off alignment.
    const uint32_t valueKind =
        VM_Read<uint32_t>(reinterpret_cast<const uint8_t*>(value) + offsetof(RValue, kind)) & KIND_MASK;
    return valueKind < 32 && ((kPlain >> valueKind) & 1) && slotKind < 32 && ((kPlain >> slotKind) & 1) ? slot
                                                                                                     : nullptr;
}

inline __attribute__((always_inline)) RValue* PlainStoreSlot(KXObjectBase* object, int32_t id, const RValue* value,
                                                             const VMOp* ins)
{
    return PlainStoreSlotOf(VM_HintedSlot(object, id, ins), value);
}

// A string slot gives up its reference first; out of line, so that the
// common store makes no call.
[[gnu::noinline]] uint8_t* StoreIntoStringSlot(RValue* slot, uint8_t* valueAt, const VMOp* next, uint8_t* end, VMContext* c)
{
    RValue_FreeIfRefCounted(slot);
    std::memcpy(static_cast<void*>(slot), valueAt, 16);
    *VM_Tag(c, valueAt) = TAG_FREE;
    return VM_Next(next, end, c);
}
} // namespace

namespace
{
// pop.v.v global.x without index: a plain value into a plain slot of the
// global struct moves in directly, the slot keeping its flags as the
// general store keeps a set global's. Else the general store.
// A string slot gives up its reference first, out of line.
[[gnu::noinline]] uint8_t* PopGlobalIntoString(RValue* slot, const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t flags = slot->flags;
    RValue_FreeIfRefCounted(slot);
    std::memcpy(static_cast<void*>(slot), sp, 16);
    slot->flags = flags;
    *VM_Tag(c, sp) = TAG_FREE;
    return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
}

[[gnu::always_inline]] inline uint8_t* PopGlobalInto(RValue* found, const VMOp* ins, uint8_t* sp, VMContext* c)
{
    RValue* slot = PlainStoreSlotOf(found, VM_Var(sp));
    if (!slot) return PopGeneral(ins, sp, c);
    if (slot->Kind() == VALUE_STRING) return PopGlobalIntoString(slot, ins, sp, c);
    const uint32_t flags = slot->flags;
    std::memcpy(static_cast<void*>(slot), sp, 16);
    slot->flags = flags;
    *VM_Tag(c, sp) = TAG_FREE;
    return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
}

// A global the table has no slot for yet: out of line, so that the usual
// store keeps to scratch registers.
[[gnu::noinline]] uint8_t* PopGlobalMissed(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return PopGlobalInto(VM_FindGlobalSlot(int32_t(*ins->operand & 0x7FFFFFF)), ins, sp, c);
}
} // namespace

uint8_t* DoPopGlobalFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_VAR)) return PopGeneral(ins, sp, c);
    RValue* slot = VM_TableGlobalSlot(ins->id);
    if (__builtin_expect(!slot, 0)) return PopGlobalMissed(ins, sp, c);
    return PopGlobalInto(slot, ins, sp, c);
}

uint8_t* DoPopSelfFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t* operand = ins->operand;
    // pop.v.v self.x, or struct.x through the struct on the stack, without
    // index: a plain value into a plain own member slot of a struct (or a
    // non-built-in member of an instance) moves in directly. Else the
    // general store.
    const uint32_t ref = *operand;
    // The struct is chosen first and looked into once: one inlined lookup
    // keeps the path to scratch registers.
    KXObjectBase* object = nullptr;
    uint8_t* valueAt = sp;
    if ((ref & 0xF0000000u) == 0xA0000000u)
    {
        if (VM_IsItem(c, sp, VMT_VAR)) object = Obj(c->self);
    }
    else if ((ref & 0xF0000000u) == 0x80000000u && VM_IsItem(c, sp, VMT_INT) &&
             VM_Read<int32_t>(sp) == TARGET_STACK && VM_IsItem(c, sp + 4, VMT_VAR) && VM_IsItem(c, sp + 20, VMT_VAR))
    {
        // The int and the struct above the value (a struct: nothing to release).
        const RValue* target = VM_Var(sp + 4);
        valueAt = sp + 20;
        if (target->Kind() == VALUE_OBJECT) object = target->pObj;
    }
    RValue* slot = object ? PlainStoreSlot(object, ins->id, VM_Var(valueAt), ins) : nullptr;
    if (!slot) return PopGeneral(ins, sp, c);
    if (valueAt != sp)
    {
        *VM_Tag(c, sp) = TAG_FREE;
        *VM_Tag(c, sp + 4) = TAG_FREE;
    }
    if (slot->Kind() == VALUE_STRING) return StoreIntoStringSlot(slot, valueAt, ins + 1, valueAt + 16, c);
    std::memcpy(static_cast<void*>(slot), valueAt, 16);
    *VM_Tag(c, valueAt) = TAG_FREE;
    return VM_NextLean(ins + 1, valueAt + 16, c);
}

namespace
{
// The struct value a push.l of a local (kArgument false) or a push.v of
// argumentN (true) would push, when it is a struct the fast member paths can
// take straight from its slot: a local's inline slot, an argument of the
// running function. Null otherwise.
template <bool kArgument> inline const RValue* HeldStruct(const VMOp* ins, const VMContext* c)
{
    const RValue* held;
    if constexpr (kArgument)
    {
        // (The id as the preparation decoded it: one load less.)
        const int32_t k = ins->id - (g_InstanceBuiltinCount + 2);
        held = uint32_t(k) < uint32_t(c->argCount) && c->args ? &c->args[k] : nullptr;
    }
    else
        held = VMInlineLocals(c)[ins->id];
    // (The whole kind word first: a struct's, mostly.)
    return held && (held->kind == VALUE_OBJECT || held->Kind() == VALUE_OBJECT) ? held : nullptr;
}

template <bool kArgument> inline uint8_t* PushHolder(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if constexpr (kArgument)
        return DoPushArgument(ins, sp, c);
    else
        return DoPushLocal(ins, sp, c);
}
} // namespace

template <bool kArgument> uint8_t* DoPushHeldMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.l of a plain local or push.v of argumentN; push.e -9; push.v of a
    // member of the struct on the stack, no index (checked at preparation):
    // an own plain member of the local's or argument's struct comes onto the
    // stack in one step, as the three leave it, of any kind but unset and an
    // accessor. Anything else runs the first as itself.
    // The member by the rule of every read (VM_ReadByRule), the struct its
    // owner: an array member takes an owner as the general read gives it.
    const RValue* held = HeldStruct<kArgument>(ins, c);
    const RValue* slot = held ? VM_HintedSlot(held->pObj, VM_RecordId(ins[2].id), ins) : nullptr;
    return VM_ReadByRule(
        slot,
        [&]
        {
            uint8_t* top = sp;
            return VM_PushVarSlot(c, top);
        },
        // Found again from the record: held kept live would cost the number
        // path a saved register.
        [&] { return HeldStruct<kArgument>(ins, c)->pObj; }, true, ins + 3, sp - 16, c,
        [&] { return PushHolder<kArgument>(ins, sp, c); });
}

template <bool kArgument, bool kGuessed = true>
[[gnu::noinline]] uint8_t* DoHeldMemberToLocal(const VMOp* ins, uint8_t* sp, VMContext* c);

namespace
{
// The plain local (no accessor) that DoHeldMemberToLocal stores into, and
// the member's move into it: a number or nothing as its bits, a struct that
// is no accessor after both quick barriers (the holder its owner, then the
// locals struct). False, nothing changed but a flag the read as itself
// clears again, for anything else.
// The struct's part (slot holds a struct), its members fetched ahead.
[[gnu::always_inline]] inline bool HeldStructIntoLocal(RValue* local, const RValue* slot, KXObjectBase* holder,
                                                       VMContext* c)
{
    if (Property_IsAccessor(slot)) return false;
    KXObjectBase* const value = slot->pObj;
    VM_PrefetchMembers(value);
    // (Quick barriers only: a failed one has changed no more than a flag
    // the read as itself clears again.)
    if (!GC_WriteBarrierQuick(holder, value) || !LocalsBarrierQuick(c, value)) return false;
    std::memcpy(static_cast<void*>(local), slot, 16);
    return true;
}
// The local a read may move a member into, and the member it moves as its
// bits. The usual ones first, each by its whole kind word: a local the frame
// has not stored into yet (unset, as the frame's start leaves it), a member
// that holds a real.
[[gnu::always_inline]] inline bool PlainLocalForHeldRead(const RValue* local)
{
    if (local->kind == VALUE_UNSET) return true;
    const uint32_t localKind = local->kind & KIND_MASK;
    return IsPlainSlotKind(localKind) || (localKind == VALUE_OBJECT && !Property_IsAccessor(local));
}
[[gnu::always_inline]] inline bool PlainHeldMember(const RValue* slot, uint32_t kind)
{
    return slot->kind == VALUE_REAL || (kind < 32 && ((kPlainSlotKinds >> kind) & 1));
}
[[gnu::always_inline]] inline bool HeldMemberIntoLocal(RValue* local, const RValue* slot, KXObjectBase* holder,
                                                       VMContext* c)
{
    const uint32_t kind = slot->kind & KIND_MASK;
    if (!PlainLocalForHeldRead(local)) return false;
    if (__builtin_expect(slot->kind == VALUE_REAL, 1))
    {
        std::memcpy(static_cast<void*>(local), slot, 16);
        return true;
    }
    // A struct by its whole kind word too, before the other plain kinds.
    if (slot->kind == VALUE_OBJECT) return HeldStructIntoLocal(local, slot, holder, c);
    if (PlainHeldMember(slot, kind))
    {
        std::memcpy(static_cast<void*>(local), slot, 16);
        return true;
    }
    return kind == VALUE_OBJECT && HeldStructIntoLocal(local, slot, holder, c);
}

// A run of reads into locals off one struct (var l = node.left, r =
// node.right) after the first: each next read of the same holder takes the
// struct's member map as the first found it, and its member at the entry
// its hint names, without finding the holder again. The moves before it
// changed no member map, nor the holder (a local holder is never the
// target of the read before: that ends the run). Any read it cannot settle
// so goes to its own handler, which does the whole read.
template <bool kArgument>
[[gnu::noinline]] uint8_t* HeldMembersOnward(const VMOp* ins, uint8_t* sp, VMContext* c, KXObjectBase* holder)
{
    const VMOp* next = ins + 4;
    const PropertyMap* map = holder->m_yyvarsMap;
    // Structs whose members all lie in the map alone (no inline slots, no
    // instance built-ins).
    if (holder->m_yyvars || holder->m_kind == OBJECT_KIND_CINSTANCE || !map) return VM_NextLeanAfterPop(next, sp, c);
    const auto* entries = map->GetEntries();
    const uint32_t mask = map->GetMask();
    const VMInlineLocals locals(c);
    for (;;)
    {
        RValue* local = locals[next[3].id];
        const auto& guess = entries[__atomic_load_n(&next->hint, __ATOMIC_RELAXED) & mask];
        // (An id of hash 0 meets only an empty entry, whose value is null.)
        if (!local || guess.hash != PropertyKeyTraits::Hash(uint32_t(VM_RecordId(next[2].id))) || !guess.v ||
            !HeldMemberIntoLocal(local, guess.v, holder, c))
            return VM_NextLeanAfterPop(next, sp, c);
        ins = next;
        next = ins + 4;
        if (next->run != &DoHeldMemberToLocal<kArgument> || next->id != ins->id || (!kArgument && ins[3].id == ins->id))
            return VM_NextLeanAfterPop(next, sp, c);
    }
}

// After a read into a local: the next record, or the rest of a run of
// reads off the same holder.
template <bool kArgument>
[[gnu::always_inline]] inline uint8_t* AfterHeldMemberToLocal(const VMOp* ins, uint8_t* sp, VMContext* c,
                                                              KXObjectBase* holder)
{
    const VMOp* next = ins + 4;
    if (next->run == &DoHeldMemberToLocal<kArgument> && next->id == ins->id && (kArgument || ins[3].id != ins->id))
        return HeldMembersOnward<kArgument>(ins, sp, c, holder);
    return VM_NextLeanAfterPop(next, sp, c);
}

// DoHeldMemberToLocal's struct member, apart: the barriers take registers
// that the number's move would otherwise save and restore on every read.
template <bool kArgument>
[[gnu::noinline]] uint8_t* HeldStructToLocal(const VMOp* ins, uint8_t* sp, VMContext* c, RValue* local,
                                             const RValue* slot, KXObjectBase* holder)
{
    if (HeldStructIntoLocal(local, slot, holder, c)) return AfterHeldMemberToLocal<kArgument>(ins, sp, c, holder);
    return DoPushHeldMember<kArgument>(ins, sp, c);
}
} // namespace

// kGuessed: the member is taken where an inline slot or the record's hint
// finds it, and any other goes to the handler without it, which searches
// near its home place (so that the usual read saves no registers).
template <bool kArgument, bool kGuessed>
[[gnu::noinline]] uint8_t* DoHeldMemberToLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The three of DoPushHeldMember, then the plain pop.v.v into a local
    // (checked at preparation): var l = node.left. A number or nothing, or a
    // struct that is no accessor, moves from the member's slot into the
    // local's inline slot without the stack, when the local holds no more
    // than a number, nothing or such a struct: the read's barrier (the
    // holder its owner) and the store's (the locals struct) as the two
    // leave them. Anything else runs the read as itself, and the pop after it.
    // The local first: a frame's first store (its locals not made yet) is
    // the read's and then the pop's own, with nothing looked up twice.
    RValue* local = VMInlineLocals(c)[ins[3].id];
    const RValue* held = local ? HeldStruct<kArgument>(ins, c) : nullptr;
    const RValue* slot = nullptr;
    if (held)
    {
        if constexpr (kGuessed)
        {
            const PropertyMap* probe = nullptr;
            slot = VM_GuessedSlot(held->pObj, VM_RecordId(ins[2].id), ins, &probe);
            if (__builtin_expect(probe != nullptr, 0)) return DoHeldMemberToLocal<kArgument, false>(ins, sp, c);
        }
        else
            slot = VM_HintedSlot(held->pObj, VM_RecordId(ins[2].id), ins);
    }
    if (slot)
    {
        const uint32_t kind = slot->kind & KIND_MASK;
        const bool plainLocal = PlainLocalForHeldRead(local);
        if (__builtin_expect(plainLocal && PlainHeldMember(slot, kind), 1))
        {
            std::memcpy(static_cast<void*>(local), slot, 16);
            return AfterHeldMemberToLocal<kArgument>(ins, sp, c, held->pObj);
        }
        if (plainLocal && kind == VALUE_OBJECT) return HeldStructToLocal<kArgument>(ins, sp, c, local, slot, held->pObj);
    }
    return DoPushHeldMember<kArgument>(ins, sp, c);
}

template <bool kArgument> uint8_t* DoStoreHeldMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The same first two, then pop.v.v into a member of the struct on the
    // stack, no index: the value on top moves into a plain own member slot
    // of the struct, as the pop's own fast path moves it. Anything else runs
    // the first as itself.
    if (VM_IsItem(c, sp, VMT_VAR))
        if (const RValue* held = HeldStruct<kArgument>(ins, c))
            if (RValue* slot = PlainStoreSlot(held->pObj, ins[2].id, VM_Var(sp), ins))
            {
                if (slot->Kind() == VALUE_STRING) return StoreIntoStringSlot(slot, sp, ins + 3, sp + 16, c);
                std::memcpy(static_cast<void*>(slot), sp, 16);
                *VM_Tag(c, sp) = TAG_FREE;
                return VM_NextLean(ins + 3, sp + 16, c);
            }
    return PushHolder<kArgument>(ins, sp, c);
}

VMHandler VM_HeldMemberHandler(bool argument, bool store, bool toLocal)
{
    if (toLocal) return VM_Lean(argument ? DoHeldMemberToLocal<true> : DoHeldMemberToLocal<false>);
    if (argument) return VM_Lean(store ? DoStoreHeldMember<true> : DoPushHeldMember<true>);
    return VM_Lean(store ? DoStoreHeldMember<false> : DoPushHeldMember<false>);
}
