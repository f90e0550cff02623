#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <vector>

// The with-statement (pushenv and popenv) and the call of method values (call.v).
//
// Instances are selected by the objects area: an object index visits its
// instances and those that changed object or activation this step, -3 the
// room's active list.

namespace
{
int32_t Distance(const VMContext* c, const void* p)
{
    return int32_t(c->StackTop() - static_cast<const uint8_t*>(p));
}

uint8_t* PushWord(VMContext* c, uint8_t* sp, const void* pointer, uint8_t tag = TAG_WITH)
{
    sp -= 8;
    std::memcpy(sp, &pointer, 8);
    VM_SetTags(c, sp, 8, tag, TAG_WITH);
    return sp;
}

bool Collect(KXObjectBase* instance, void* context)
{
    static_cast<std::vector<CInstance*>*>(context)->push_back(AsInstance(instance));
    return true;
}

int32_t TargetOf(const RValue* v)
{
    switch (v->Kind())
    {
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
        return int32_t(v->v64);
    case VALUE_STRING:
        return RValue_ToInt32(v);
    default:
        return std::isfinite(v->val) && std::fabs(v->val) < 2147483648.0 ? int32_t(v->val) : 0;
    }
}
} // namespace

uint8_t* DoPushEnv(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    CInstance* savedSelf = c->self;
    CInstance* savedOther = c->other;
    std::vector<CInstance*> list;
    KXObjectBase* structTarget = nullptr;
    bool once = false;
    uint8_t* consumed = sp;
    if (word & 0x800000)
    {
        if (!VM_IsItem(c, sp, VMT_VAR)) return VM_Underflow(c, sp);
        const RValue* v = VM_Var(sp);
        if (v->Kind() != VALUE_OBJECT || !v->pObj)
        {
            VM_Error(c, "FOo");
            return sp;
        }
        structTarget = v->pObj;
        consumed = sp + 16;
    }
    else
    {
        if (!VM_IsItem(c, sp, VMT_INT)) return VM_Underflow(c, sp);
        int32_t target = VM_Read<int32_t>(sp);
        consumed = sp + 4;
        bool skip = false;
        if (target == -9)
        {
            if (!VM_IsItem(c, consumed, VMT_VAR)) return VM_Underflow(c, sp);
            const RValue* v = VM_Var(consumed);
            consumed += 16;
            const uint32_t k = v->Kind();
            if (k == VALUE_UNDEFINED)
                skip = true;
            else if (k == VALUE_OBJECT && v->pObj)
                structTarget = v->pObj;
            else if (k == VALUE_REAL || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64 ||
                     k == VALUE_BOOL || k == VALUE_REF)
                target = TargetOf(v);
            else
            {
                Error_Raise("invalid with reference");
                skip = true;
            }
        }
        if (!skip && !structTarget)
        {
            switch (target)
            {
            case TARGET_SELF:
            case -6:
                once = true;
                c->other = c->self;
                break;
            case TARGET_OTHER:
                once = true;
                c->self = savedOther;
                c->other = savedSelf;
                break;
            case TARGET_LOCAL:
                VM_Error(c, "Cannot use local in with statement");
                return sp;
            case TARGET_GLOBAL:
                VM_Error(c, "Cannot use global in with statement");
                return sp;
            default:
                // -3, an object index or an instance id: the eligible instances
                // (-4, -8 and below -9 select nothing).
                if (target == TARGET_ALL || target >= 0) Instance_ForEachTarget(target, Collect, &list);
                break;
            }
        }
    }
    if (structTarget)
    {
        c->other = savedSelf;
        c->self = AsInstance(structTarget);
        once = true;
    }
    else if (!once && !list.empty())
        c->other = savedSelf;

    VM_ReleaseItems(c, sp, consumed);
    sp = consumed;
    const int32_t frame = Distance(c, c->frame);
    uint8_t* base = sp;
    sp = PushWord(c, sp, savedSelf);
    sp = PushWord(c, sp, savedOther);
    const size_t n = once ? 1 : list.size();
    bool listForm = false;
    if (n <= 2)
    {
        sp = PushWord(c, sp, nullptr);
        if (n == 2) sp = PushWord(c, sp, list[1]);
        if (!once && n >= 1) c->self = list[0];
    }
    else
    {
        // Slot 0 ends the visit; the last instance is visited first.
        auto** array = new CInstance*[n];
        array[0] = nullptr;
        for (size_t i = 1; i < n; ++i)
            array[i] = list[i - 1];
        sp = PushWord(c, sp, array, TAG_WLIST);
        sp = PushWord(c, sp, array + n);
        sp = PushWord(c, sp, reinterpret_cast<void*>(intptr_t{-1}));
        c->self = list[n - 1];
        listForm = true;
    }
    // Arrays written in the body belong to the instance visited, as they do
    // once a call in it returns.
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
    c->withs.push_back({Distance(c, sp), Distance(c, base), frame, listForm});
    // Its return ends the with-states it left open.
    c->frame->state |= VM_FRAME_WITH;
    if (n == 0) VM_Jump(c, ins->target);
    return sp;
}

namespace
{
// Ends the innermost with-statement: self and other come back, the state goes.
uint8_t* EndWith(VMContext* c, const VMWithRecord& r)
{
    uint8_t* base = c->StackTop() - r.base;
    c->self = VM_Read<CInstance*>(base - 8);
    c->other = VM_Read<CInstance*>(base - 16);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
    if (r.listForm) delete[] VM_Read<CInstance**>(base - 24);
    std::memset(VM_Tag(c, c->StackTop() - r.top), TAG_FREE, size_t(r.top - r.base) / 4);
    c->withs.pop_back();
    return base;
}
} // namespace

uint8_t* DoPopEnv(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    if (c->withs.empty()) return VM_BadCode(c, sp, "with-statement state missing");
    VMWithRecord& r = c->withs.back();
    if (r.frame != Distance(c, c->frame) || r.top != Distance(c, sp))
        return VM_BadCode(c, sp, "with-statement state missing");
    if (((word >> 16) & 0xFF) == 0xF0) return EndWith(c, r);
    CInstance* next;
    if (r.listForm)
    {
        auto** cursor = VM_Read<CInstance**>(sp + 8) - 1;
        next = *cursor;
        VM_Write(sp + 8, cursor);
    }
    else
    {
        next = VM_Read<CInstance*>(sp);
        sp += 8;
        r.top = Distance(c, sp);
    }
    if (!next) return EndWith(c, r);
    c->self = next;
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(next);
    VM_Jump(c, ins->target);
    return sp;
}

void VM_DropWithStates(VMContext* c, int32_t frameDistance)
{
    while (!c->withs.empty() && (frameDistance < 0 || c->withs.back().frame == frameDistance))
    {
        const VMWithRecord r = c->withs.back();
        c->withs.pop_back();
        if (r.listForm) delete[] VM_Read<CInstance**>(c->StackTop() - r.base - 24);
        std::memset(VM_Tag(c, c->StackTop() - r.top), TAG_FREE, size_t(r.top - r.base) / 4);
    }
}

// ---------------------------------------------------------------------------
// call.v

namespace
{
// A method called with its bound this takes the elements of its
// "[[BoundArgs]]" array in front of the given arguments (element 0 becomes
// argument 0). The callable and target move down with the stack top; args
// and argc follow. The new stack top, or null when the stack cannot grow.
uint8_t* PrependBoundArgs(VMContext* c, uint8_t* sp, uint8_t*& args, int32_t& argc, CScriptRef* method)
{
    // The name's slot, found by name once per game (slots are renumbered
    // only when the name tables are made again).
    static constexpr char kName[] = "[[BoundArgs]]";
    static int32_t s_id = -1;
    const char* known = s_id >= 0 ? Variable_GetName(s_id) : nullptr;
    if (!known || std::strcmp(known, kName) != 0) s_id = Variable_FindSlot(kName);
    const RValue* bound = s_id >= 0 ? method->FindSlot(s_id) : nullptr;
    if (!bound || bound->Kind() != VALUE_ARRAY || !bound->pArray) return sp;
    RValueArray* array = bound->pArray;
    const int32_t count = array->m_Length;
    if (count <= 0 || count > 0xFFFF) return sp;
    uint8_t* moved = VM_GrowStackForCall(sp, c, 16 * count + 256);
    if (!moved) return nullptr;
    args += moved - sp;
    sp = moved;
    std::memmove(sp - 16 * count, sp, 32);
    std::memmove(VM_Tag(c, sp - 16 * count), VM_Tag(c, sp), 8);
    sp -= 16 * count;
    args -= 16 * count;
    for (int32_t i = 0; i < count; ++i)
    {
        RValue* slot = VM_Var(args + 16 * i);
        RValue_InitUnset(slot);
        VM_CopyValue(slot, RValueArray_Item(array, i));
        VM_SetTags(c, args + 16 * i, 16, TAG_VAR, TAG_CONT);
    }
    argc += count;
    return sp;
}

// Every method call that is not the plain one (see VM_CallMethodValue).
__attribute__((noinline)) uint8_t* CallMethodGeneral(uint32_t word, uint8_t* sp, VMContext* c);

// The slot id of "length", found by name once per game (slots are
// renumbered only when the name tables are made again); -1 when no name has it.
int32_t LengthSlot()
{
    static constexpr char kName[] = "length";
    static int32_t s_id = -1;
    const char* known = s_id >= 0 ? Variable_GetName(s_id) : nullptr;
    if (!known || std::strcmp(known, kName) != 0) s_id = Variable_FindSlot(kName);
    return s_id;
}

// Whether a method's members leave the call plain: none at all, or only a
// declared length (function objects have one) that asks for no more
// arguments than were given. Anything else takes the general path.
inline bool HasMembers(const CScriptRef* method)
{
    return method->m_yyvars || (method->m_yyvarsMap && method->m_yyvarsMap->GetCount() > 0);
}
bool MembersLeaveCallPlain(const CScriptRef* method, int32_t argc)
{
    const int32_t id = LengthSlot();
    const RValue* length = id >= 0 ? method->FindSlot(id) : nullptr;
    if (!length) return true;
    return length->Kind() == VALUE_REAL && !(length->val > argc && length->val < 4096);
}

__attribute__((noinline)) uint8_t* CallMethodGeneralAndGo(uint32_t word, uint8_t* sp, VMContext* c)
{
    return VM_Continue(CallMethodGeneral(word, sp, c), c);
}

// The plain call of a method whose script is known: self from the target,
// the callable and target released (they own nothing), the script entered.
inline __attribute__((always_inline)) uint8_t* EnterMethod(CScript* script, int32_t argc, uint8_t* sp, VMContext* c)
{
    const RValue* target = VM_Var(sp + 16);
    CInstance* self = target->Kind() == VALUE_OBJECT && target->pObj ? AsInstance(target->pObj) : c->self;
    *VM_Tag(c, sp) = TAG_FREE;
    *VM_Tag(c, sp + 16) = TAG_FREE;
    return VM_CallMethodScript(script, argc, sp + 32, c, self);
}

// A method with members of its own: plain when they ask for nothing.
__attribute__((noinline)) uint8_t* CallMethodWithMembers(uint32_t word, uint8_t* sp, VMContext* c)
{
    const int32_t argc = int32_t(word & 0xFFFF);
    auto* method = static_cast<CScriptRef*>(VM_Var(sp)->pObj);
    if (!MembersLeaveCallPlain(method, argc)) return CallMethodGeneralAndGo(word, sp, c);
    return EnterMethod(static_cast<CScript*>(method->m_callScript), argc, sp, c);
}

// The method object of a plain call of callable on target, else null: a
// method object of a script, with no bound this and no locals to keep, on a
// target that is a struct or instance or stands for the caller's self and
// owns nothing to release. The checks call nothing.
inline __attribute__((always_inline)) CScriptRef* PlainMethod(const RValue* callable, const RValue* target)
{
    constexpr uint32_t kOwning = 1u << VALUE_STRING | 1u << VALUE_PTR;
    if (callable->Kind() != VALUE_OBJECT || !callable->pObj || callable->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    auto* method = static_cast<CScriptRef*>(callable->pObj);
    auto* script = static_cast<CScript*>(method->m_callScript);
    const CCode* code = script ? script->GetCode() : nullptr;
    const bool plain = script && !(method->m_boundThis.Kind() == VALUE_OBJECT && method->m_boundThis.pObj) &&
                       target->Kind() != VALUE_REF && !((1u << (target->kind & 31)) & kOwning) &&
                       !(code && (code->m_flags & CODE_FLAG_KEEP_LOCALS) && !(code->m_flags & CODE_FLAG_NO_LOCALS));
    return plain ? method : nullptr;
}
} // namespace

uint8_t* VM_CallMethodValue(uint32_t word, uint8_t* sp, VMContext* c)
{
    // The plain call (see PlainMethod) of a method with no members but a
    // declared length that pads nothing; neither callable nor target owns
    // anything to release. The checks call nothing, so this path saves no
    // registers and ends in jumps.
    const int32_t argc = int32_t(word & 0xFFFF);
    // (Items 4 bytes off a value's alignment go the general way.)
    if (!(reinterpret_cast<uintptr_t>(sp) & 7) && VM_IsItem(c, sp, VMT_VAR) && VM_IsItem(c, sp + 16, VMT_VAR) &&
        VM_IsVarItems(c, sp + 32, argc))
        if (CScriptRef* method = PlainMethod(VM_Var(sp), VM_Var(sp + 16)))
        {
            if (__builtin_expect(HasMembers(method), 0)) return CallMethodWithMembers(word, sp, c);
            return EnterMethod(static_cast<CScript*>(method->m_callScript), argc, sp, c);
        }
    return CallMethodGeneralAndGo(word, sp, c);
}

namespace
{
// dup.v; push.e -9; push.v [stack].m; call.v argc (checked at
// preparation). When the struct on the stack has m as its own plain method
// without members, the struct's item is the call's target and no copy or
// callable is pushed; anything else runs the four as they are.
// kAtHome: the member is looked for inline or at its home place in the
// member map alone, and any other goes to the full form (apart: the walk
// past the home place would cost the usual path its scratch registers).
template <bool kAtHome> [[gnu::always_inline]] inline uint8_t* CallMember(const VMOp* ins, uint8_t* sp, VMContext* c);

__attribute__((noinline)) uint8_t* CallMemberAnywhere(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return CallMember<false>(ins, sp, c);
}

template <bool kAtHome> [[gnu::always_inline]] inline uint8_t* CallMember(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const VMOp* call = ins + 3;
    const int32_t argc = int32_t(call->word & 0xFFFF);
    if (!(reinterpret_cast<uintptr_t>(sp) & 7) && VM_IsItem(c, sp, VMT_VAR) && VM_IsVarItems(c, sp + 16, argc))
    {
        const RValue* target = VM_Var(sp);
        KXObjectBase* object = target->Kind() == VALUE_OBJECT ? target->pObj : nullptr;
        const int32_t id = int32_t(ins[2].operand[0] & 0x7FFFFFF);
        const RValue* member;
        if constexpr (kAtHome)
        {
            // As VM_QuickSlot, short of the walk.
            if (!object || VM_IsInstanceBuiltin(object, id)) return DoDupValue(ins, sp, c);
            if (object->m_yyvars && id >= 0 && id < object->m_nvars)
                member = &object->m_yyvars[id];
            else if (!object->m_yyvarsMap || !(member = object->m_yyvarsMap->FindAtHome(uint32_t(id))))
                return CallMemberAnywhere(ins, sp, c);
        }
        else
            member = VM_QuickSlot(object, id);
        CScriptRef* method = member ? PlainMethod(member, target) : nullptr;
        if (method && !HasMembers(method))
        {
            *VM_Tag(c, sp) = TAG_FREE;
            // The call's own record: the callee returns after it and its errors name it.
            c->op = call;
            return VM_CallMethodScript(static_cast<CScript*>(method->m_callScript), argc, sp + 16, c,
                                       AsInstance(object));
        }
    }
    return DoDupValue(ins, sp, c);
}
} // namespace

uint8_t* DoCallMemberFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return CallMember<true>(ins, sp, c);
}

namespace
{
uint8_t* CallMethodGeneral(uint32_t word, uint8_t* sp, VMContext* c)
{
    int32_t argc = int32_t(word & 0xFFFF);
    if (!VM_IsItem(c, sp, VMT_VAR) || !VM_IsItem(c, sp + 16, VMT_VAR) || !VM_IsVarItems(c, sp + 32, argc))
        return VM_Underflow(c, sp);
    // Over an int32 item the two lie 4 bytes off a value's alignment: read
    // through aligned copies of their bytes (the call only reads them).
    BorrowedValue heldCallable, heldTarget;
    RValue* callable = VM_Var(sp);
    const RValue* target = VM_Var(sp + 16);
    if (reinterpret_cast<uintptr_t>(sp) & 7)
    {
        std::memcpy(static_cast<void*>(&heldCallable.v), sp, 16);
        std::memcpy(static_cast<void*>(&heldTarget.v), sp + 16, 16);
        callable = &heldCallable.v;
        target = &heldTarget.v;
    }
    uint8_t* args = sp + 32;
    CScriptRef* method = nullptr;
    RValue made; // a method value made here for an index
    const uint32_t k = callable->Kind();
    bool invalid = false;
    if (k == VALUE_REF && RValue_RefType(callable) != REFTYPE_SCRIPT)
        invalid = true;
    else if (k == VALUE_REF || k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL)
    {
        const int32_t index = TargetOf(callable);
        if (Method_CreateFromIndex(&made, index))
            method = static_cast<CScriptRef*>(made.pObj);
        else
        {
            Error_Raise("attempting to call invalid function with script index %d", index);
            invalid = true;
        }
    }
    else if (k == VALUE_OBJECT && callable->pObj && callable->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        method = static_cast<CScriptRef*>(callable->pObj);
    else
        invalid = true;

    if (invalid || !method)
    {
        if (k == VALUE_UNSET)
            JS_ThrowReferenceError("Invalid callv target");
        else if (!g_VMBadRefsIgnore)
            JS_ThrowError("Invalid callv target #2");
        VM_ReleaseItems(c, sp, sp + 16);
        return sp + 16;
    }

    // A method made here is reachable from nothing else until the call. A
    // native callee runs with it (or no owner) as the collector's owner; a
    // script callee without a made method needs no owner pushed.
    struct KeepMade
    {
        bool pushed;
        KeepMade(KXObjectBase* object, bool always) : pushed(object || always)
        {
            if (pushed) GC_PushOwner(object);
        }
        ~KeepMade()
        {
            if (pushed) GC_PopOwner(1);
        }
        KeepMade(const KeepMade&) = delete;
        KeepMade& operator=(const KeepMade&) = delete;
    } keep(made.Kind() == VALUE_OBJECT ? made.pObj : nullptr, !method->m_callScript);

    // Self: the bound this, else from the target value.
    CInstance* self = c->self;
    bool found = true;
    const bool boundThis = method->m_boundThis.Kind() == VALUE_OBJECT && method->m_boundThis.pObj;
    if (boundThis)
        self = AsInstance(method->m_boundThis.pObj);
    else
        switch (target->Kind())
        {
        case VALUE_OBJECT:
            if (target->pObj) self = AsInstance(target->pObj);
            break;
        case VALUE_REF:
        {
            KXObjectBase* instance = Instance_FindObjectById(target->v32);
            if (instance)
                self = AsInstance(instance);
            else
                found = false;
            break;
        }
        default:
            break;
        }

    if (!method->m_callScript)
    {
        if (!method->m_callBuiltin && !method->m_callCompiled)
        {
            JS_ThrowError("Invalid callv target #1");
            VM_ReleaseItems(c, sp, sp + 16);
            return sp + 16;
        }
        if (!found) Error_Raise("Unable to get object for index %d\n", target->v32);
        if (boundThis && !(sp = PrependBoundArgs(c, sp, args, argc, method))) return nullptr;
        RValue result;
        if (method->m_callBuiltin)
        {
            GCOwnerScope owner(nullptr);
            VM_CallNativeDeclared(method->m_callBuiltin, HasMembers(method) ? JS_MethodLength(method) : 0, result,
                                  self, c->other, argc, args);
        }
        else // a script of the compiled game
        {
            VMAlignedArgs aligned(args, argc);
            JS_CallMethod(AsObject(self), AsObject(c->other), &result, method, argc, aligned.Get());
        }
        g_VMCurrentContext = c;
        if (g_JSThrowInProgress) return sp;
        VM_ReleaseItems(c, sp, args + 16 * argc);
        uint8_t* top = args + 16 * argc;
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, top)), &result, 16);
        RValue_InitUnset(&result);
        return top;
    }

    auto* script = static_cast<CScript*>(method->m_callScript);
    CCode* code = script->GetCode();
    KXObjectBase* locals = nullptr;
    if (boundThis && !(sp = PrependBoundArgs(c, sp, args, argc, method))) return nullptr;
    // A method that keeps its locals gets them now; others make theirs on first use.
    if (code && (code->m_flags & CODE_FLAG_KEEP_LOCALS) && !(code->m_flags & CODE_FLAG_NO_LOCALS))
        locals = VM_CreateRunLocals(code->m_locals);
    // The declared length may ask for more arguments than were given.
    int32_t count = argc;
    // Most method values have no members at all: the name lookup is skipped for them.
    const bool hasMembers = method->m_yyvars || (method->m_yyvarsMap && method->m_yyvarsMap->GetCount() > 0);
    const int32_t lengthId = hasMembers ? Variable_FindSlot("length") : -1;
    if (const RValue* length = lengthId >= 0 ? method->FindSlot(lengthId) : nullptr)
    {
        const double wanted = RValue_ToReal(length);
        if (wanted > argc && wanted < 4096)
        {
            const int32_t pad = int32_t(wanted) - argc;
            uint8_t* moved = VM_GrowStackForCall(sp, c, 16 * pad + 256);
            if (!moved) return nullptr;
            const ptrdiff_t shift = moved - sp;
            sp = moved;
            args += shift;
            // Callable and target move down with the arguments.
            std::memmove(sp - 16 * pad, sp, size_t(32 + 16 * argc));
            std::memmove(VM_Tag(c, sp - 16 * pad), VM_Tag(c, sp), size_t(8 + 4 * argc));
            sp -= 16 * pad;
            args -= 16 * pad;
            for (int32_t i = argc; i < argc + pad; ++i)
            {
                RValue_SetUndefined(VM_Var(args + 16 * i));
                VM_SetTags(c, args + 16 * i, 16, TAG_VAR, TAG_CONT);
            }
            count = argc + pad;
        }
    }
    VM_ReleaseValueItems(c, sp, args);
    RValue_InitUnset(&made);
    const int32_t depth = c->callDepth;
    uint8_t* result = VM_CallScript(script, count, args, c, locals);
    if (locals && c->locals == locals)
        c->localsGiven = (code->m_flags & CODE_FLAG_KEEP_LOCALS) ? VM_LOCALS_KEPT : VM_LOCALS_OWNED;
    else if (locals)
        GC_RemoveFromRootContainer(locals); // the call did not take it
    if (c->callDepth > depth)
    {
        c->self = self;
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// The with-statement of compiled code: every count visits in reverse list order.

int32_t With_Begin(WithIterator* it, CInstance** self, CInstance** other, const RValue* target)
{
    it->self = *self;
    it->other = *other;
    it->list = nullptr;
    it->cursor = nullptr;
    std::vector<CInstance*> found;
    int32_t id = 0;
    switch (target->Kind())
    {
    case VALUE_UNDEFINED:
        return -1;
    case VALUE_OBJECT:
        if (!target->pObj) return -1;
        found.push_back(AsInstance(target->pObj));
        break;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        id = TargetOf(target);
        break;
    default:
        Error_Raise("invalid with reference");
        return -1;
    }
    if (found.empty())
    {
        switch (id)
        {
        case TARGET_LOCAL:
        case TARGET_GLOBAL:
        case TARGET_NOONE:
            return -1;
        case TARGET_SELF:
        case -6:
            *other = *self;
            return 1;
        case TARGET_OTHER:
            *self = it->other;
            *other = it->self;
            return 1;
        default:
            if (id != TARGET_ALL && id < 0) return 0;
            Instance_ForEachTarget(id, Collect, &found);
            break;
        }
    }
    const size_t n = found.size();
    if (n == 0) return 0;
    it->list = new CInstance*[n];
    it->list[0] = nullptr;
    for (size_t i = 1; i < n; ++i)
        it->list[i] = found[i - 1];
    it->cursor = it->list + n;
    *other = it->self;
    *self = found[n - 1];
    return int32_t(n);
}

bool With_Next(WithIterator* it, CInstance** self)
{
    if (!it->list || it->cursor <= it->list) return false;
    --it->cursor;
    CInstance* next = *it->cursor;
    if (!next) return false;
    *self = next;
    return true;
}

void With_End(WithIterator* it, CInstance** self, CInstance** other)
{
    delete[] it->list;
    it->list = nullptr;
    it->cursor = nullptr;
    *self = it->self;
    *other = it->other;
}
