#include "Files/Base/GC.h"
#include "Files/Debug/Profiler.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Extension/Extension.h"
#include "Files/Code/VM_CompareForms.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <atomic>
#include <cmath>
#include <utility>

// Stack, branch, call, return and comparison opcodes, and the extended opcode 0xFF.

// ---------------------------------------------------------------------------
// dup and popz.

namespace
{
uint8_t* DupRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t type = (word >> 16) & 0xFF;
    if (type > VMT_STRING) return sp;
    const int32_t size = VM_ItemSize(type);
    if (word & 0x8000)
    {
        const int32_t n = int32_t(word & 0x7FF);
        const int32_t m = int32_t((word >> 11) & 15);
        if (type != VMT_INT && type != VMT_VAR)
        {
            Error_Raise("Argument type %d currently unhandled by DoDup swap mode", int32_t(type));
            return sp;
        }
        for (int32_t i = 0; i < n + m; ++i)
            if (!VM_IsItem(c, sp + i * size, type)) return VM_Underflow(c, sp);
        if (n == 0 || m == 0) return sp;
        // [top n][m below] -> [m][n]: a rotation of the bytes and their tags.
        auto rotate = [](uint8_t* first, size_t front, size_t total)
        {
            uint8_t* buffer = new uint8_t[front];
            std::memcpy(buffer, first, front);
            std::memmove(first, first + front, total - front);
            std::memcpy(first + total - front, buffer, front);
            delete[] buffer;
        };
        rotate(sp, size_t(n) * size_t(size), size_t(n + m) * size_t(size));
        rotate(VM_Tag(c, sp), size_t(n) * size_t(size) / 4, size_t(n + m) * size_t(size) / 4);
        return sp;
    }
    const int32_t n = int32_t(word & 0x7FFF) + 1;
    for (int32_t i = 0; i < n; ++i)
        if (!VM_IsItem(c, sp + i * size, type)) return VM_Underflow(c, sp);
    const int32_t bytes = n * size;
    sp = VM_GrowStackForCall(sp, c, bytes);
    if (!sp) return nullptr;
    uint8_t* copy = sp - bytes;
    std::memcpy(copy, sp, size_t(bytes));
    std::memcpy(VM_Tag(c, copy), VM_Tag(c, sp), size_t(bytes / 4));
    for (int32_t i = 0; i < n; ++i)
    {
        uint8_t* item = copy + i * size;
        if (type == VMT_VAR)
        {
            // Read as bytes: a copy over an int32 item lies 4 bytes off a value's alignment.
            BorrowedValue held;
            std::memcpy(static_cast<void*>(&held.v), item, 16);
            const RValue original = held.v; // counted: the copy keeps its own reference
            std::memcpy(item, &original, 16);
            RValue_InitUnset(const_cast<RValue*>(&original));
        }
        else if (type == VMT_STRING)
        {
            auto* holder = VM_Read<RefCountedString*>(item);
            VM_Write(item, holder ? RefCountedString_New(holder->Text()) : nullptr);
        }
    }
    return copy;
}
} // namespace

uint8_t* DoDup(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(DupRun(ins, sp, c), c);
}

namespace
{
// The general handlers as the fast ones fall back to them: out of line, so
// that the fast paths save no registers for them and leave by a jump.
[[gnu::noinline]] uint8_t* DupGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The lean copy comes here without the record stored.
    VM_Enter(ins, sp, c);
    return DoDup(ins, sp, c);
}
} // namespace

uint8_t* DoDupValue(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // dup.v of the top value with room on the stack: the copy holds its own reference.
    if (VM_IsItem(c, sp, VMT_VAR) && sp - c->stack >= 16 + VM_STACK_MARGIN && VM_IsBitsValue(VM_Var(sp)))
    {
        uint8_t* top = sp;
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, top)), sp, 16);
        return VM_NextLean(ins + 1, top, c);
    }
    return DupGeneral(ins, sp, c);
}

namespace
{
uint8_t* PopNullRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    if ((word >> 24) == 0xFF) return DoBreak(ins, sp, c);
    const uint32_t type = (word >> 16) & 15;
    if (type > VMT_STRING) return sp;
    if (!VM_IsItem(c, sp, type)) return VM_Underflow(c, sp);
    const int32_t size = VM_ItemSize(type);
    if (type == VMT_VAR && VM_ItemKind(sp) == VALUE_UNSET)
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
    VM_ReleaseItems(c, sp, sp + size);
    return sp + size;
}
} // namespace

namespace
{
[[gnu::noinline]] uint8_t* PopNullGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The usual drop comes here without the record stored.
    VM_Enter(ins, sp, c);
    return VM_Continue(PopNullRun(ins, sp, c), c);
}
} // namespace

uint8_t* DoPopNull(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // A value that owns nothing (no string or pointer) and is set just goes;
    // a string value or item lets go of its reference, as the general drop
    // releases it.
    constexpr uint32_t kNeedsWork = 1u << VALUE_STRING | 1u << VALUE_PTR | 1u << (VALUE_UNSET & 31);
    const uint32_t word = ins->word;
    const uint32_t type = (word >> 16) & 15;
    if ((word >> 24) != 0xFF && type == VMT_VAR && VM_IsItem(c, sp, VMT_VAR))
    {
        const uint32_t kind = VM_ItemKind(sp);
        if (!((1u << (kind & 31)) & kNeedsWork))
        {
            *VM_Tag(c, sp) = TAG_FREE;
            return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
        }
        if (kind == VALUE_STRING)
        {
            if (auto* holder = VM_Read<RefCountedString*>(sp)) holder->Release();
            *VM_Tag(c, sp) = TAG_FREE;
            return VM_NextLeanAfterPop(ins + 1, sp + 16, c);
        }
    }
    else if ((word >> 24) != 0xFF && type == VMT_STRING && VM_IsItem(c, sp, VMT_STRING))
    {
        if (auto* holder = VM_Read<RefCountedString*>(sp)) holder->Release();
        *VM_Tag(c, sp) = TAG_FREE;
        return VM_NextLeanAfterPop(ins + 1, sp + 8, c);
    }
    return PopNullGeneral(ins, sp, c);
}

// ---------------------------------------------------------------------------
// Branches.

// Plain and fused branches alike (VM_PumpDue).
uint32_t g_VMBranchesToPump = kVMBranchesPerPump;

uint8_t* DoBranch(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_BranchTo(ins->target, sp, c, ins);
}

uint8_t* DoBranchLean(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_BranchTo<true>(ins->target, sp, c, ins);
}

uint8_t* DoBranchTrue(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_BOOL))
    {
        // Lean: the error names this record.
        VM_Enter(ins, sp, c);
        return VM_Underflow(c, sp);
    }
    return VM_BranchIf(VM_Read<int32_t>(sp) != 0, ins->target, ins + 1, sp + 4, c, ins);
}

uint8_t* DoBranchFalse(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_BOOL))
    {
        // Lean: the error names this record.
        VM_Enter(ins, sp, c);
        return VM_Underflow(c, sp);
    }
    return VM_BranchIf(VM_Read<int32_t>(sp) == 0, ins->target, ins + 1, sp + 4, c, ins);
}

// ---------------------------------------------------------------------------
// Calls and returns.

VMAlignedArgs::VMAlignedArgs(uint8_t* stack, int32_t count)
    : m_stack(stack), m_bytes(size_t(count > 0 ? count : 0) * 16), m_args(reinterpret_cast<RValue*>(stack))
{
    if (!VM_Misaligned(stack) || m_bytes == 0) return;
    unsigned char* room = m_local;
    if (m_bytes > sizeof(m_local)) room = m_heap = new unsigned char[m_bytes]; // aligned for any value
    std::memcpy(room, stack, m_bytes);
    m_args = reinterpret_cast<RValue*>(room);
    m_outer = s_innermost;
    s_innermost = this;
}

VMAlignedArgs::~VMAlignedArgs()
{
    if (reinterpret_cast<uint8_t*>(m_args) == m_stack) return;
    std::memcpy(m_stack, m_args, m_bytes);
    s_innermost = m_outer;
    delete[] m_heap;
}

VMAlignedArgs* VMAlignedArgs::s_innermost = nullptr;

uint8_t* VMAlignedArgs::StackPlaceOf(RValue* args)
{
    auto* p = reinterpret_cast<uint8_t*>(args);
    for (const VMAlignedArgs* a = s_innermost; a; a = a->m_outer)
    {
        auto* copy = reinterpret_cast<uint8_t*>(a->m_args);
        if (p >= copy && p <= copy + a->m_bytes) return a->m_stack + (p - copy);
    }
    return p;
}

uint8_t* VM_StackPlaceOfArgs(RValue* args)
{
    return VMAlignedArgs::StackPlaceOf(args);
}

void VM_CallNativeAligned(TRoutine handler, RValue& result, CInstance* self, CInstance* other, int32_t argc,
                          uint8_t* args)
{
    VMAlignedArgs aligned(args, argc);
    handler(result, self, other, argc, aligned.Get());
}

namespace
{
// Inline in the fused call, whose own frame then serves the built-in's call;
// the general call by id has its own out-of-line copy.
[[gnu::always_inline]] inline uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMContext* c)
{
    if (id < 0 || id >= g_BuiltinFunctionCount)
        return VM_BadCode(c, sp, "call of an unknown built-in function");
    if (!VM_IsVarItems(c, sp, argc)) return VM_Underflow(c, sp);
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[id];
    RValue result;
    {
        CurrentBuiltinScope current(entry);
        ProfileScope profile(PROFILE_BUILTIN, uint32_t(id));
        // The built-in shows in the script call stack of an error it raises.
        StackTraceScope trace(entry->name, -1);
        // Both forms push the owner entry that the try hook counts.
        GCOwnerScope owner(nullptr);
        VM_CallNativeDeclared(entry->handler, entry->argumentCount, result, c->self, c->other, argc, sp);
    }
    g_VMCurrentContext = c;
    if (g_JSThrowInProgress) return sp;
    // The arguments were checked as value items above; the built-in may have
    // changed their values but not their tags.
    VM_ReleaseValueItems(c, sp, sp + 16 * argc);
    sp += 16 * argc;
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &result, 16);
    RValue_InitUnset(&result);
    return sp;
}

uint8_t* CallScript(int32_t id, int32_t argc, uint8_t* sp, VMContext* c)
{
    if (id == 499999)
    {
        // The script comes from the first stack item.
        if (argc < 1 || !VM_IsItem(c, sp, VMT_VAR)) return VM_Underflow(c, sp);
        RValue first; // read as bytes: above an int32 item it lies off a value's alignment
        std::memcpy(static_cast<void*>(&first), sp, 16);
        int32_t index = RValue_ToInt32(&first);
        if (index >= SCRIPT_ID_BASE) index -= SCRIPT_ID_BASE;
        VM_ReleaseItems(c, sp, sp + 16);
        return VM_CallScript(Script_Get(index), argc - 1, sp + 16, c, nullptr);
    }
    return VM_CallScript(Script_Get(id - SCRIPT_ID_BASE), argc, sp, c, nullptr);
}
} // namespace

namespace
{
// call of a built-in, script or extension function by id.
__attribute__((noinline)) uint8_t* CallById(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    const uint32_t type = (word >> 16) & 15;
    const int32_t argc = int32_t(word & 0xFFFF);
    if (type != VMT_INT)
    {
        VM_Error(c, "DoCall :: Execution Engine type error");
        return sp;
    }
    const int32_t id = int32_t(*operand);
    if (id < FUNCTION_ID_SCRIPT_BASE) return VM_Continue(CallBuiltin(id, argc, sp, c), c);
    if (id < FUNCTION_ID_EXTENSION_BASE) return VM_Continue(CallScript(id, argc, sp, c), c);
    // Extension functions: ids above the base call the package's native
    // function (arguments in order, as a built-in gets them); an id without
    // one gives undefined.
    if (!VM_IsVarItems(c, sp, argc)) return VM_Underflow(c, sp);
    RValue result;
    if (id > FUNCTION_ID_EXTENSION_BASE)
    {
        VMAlignedArgs args(sp, argc);
        Extension_CallFunction(c->self, c->other, id - FUNCTION_ID_EXTENSION_BASE, argc, args.Get(), &result);
    }
    g_VMCurrentContext = c;
    if (g_JSThrowInProgress) return sp;
    VM_ReleaseItems(c, sp, sp + 16 * argc);
    sp += 16 * argc;
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &result, 16);
    RValue_InitUnset(&result);
    return sp;
}
} // namespace

uint8_t* DoCall(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // call.v ends in a jump to the method call, which goes straight on at
    // the callee's first instruction (or after a native callee) itself.
    const uint32_t word = ins->word;
    if (((word >> 16) & 15) == VMT_VAR) return VM_CallMethodValue(word, sp, c);
    return CallById(ins, sp, c);
}

namespace
{
// The handler of "@@This@@", found once it is registered (the table keeps
// its entries' handlers when it grows).
TRoutine ThisHandler()
{
    static TRoutine s_handler = nullptr;
    static int32_t s_seen = -1;
    if (!s_handler && s_seen != g_BuiltinFunctionCount)
    {
        s_seen = g_BuiltinFunctionCount;
        int32_t id = -1;
        if (Function_Find("@@This@@", &id) && id >= 0 && id < g_BuiltinFunctionCount)
            s_handler = g_BuiltinFunctions[id].handler;
    }
    return s_handler;
}
} // namespace

[[gnu::noinline]] uint8_t* DoCallBuiltinFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    const int32_t id = int32_t(*operand);
    // "@@This@@" (methods return self so) only pushes self as a struct: no
    // call while the profiler, which would count it, is off.
    if ((word & 0xFFFF) == 0 && uint32_t(id) < uint32_t(g_BuiltinFunctionCount) && !g_ProfilerActive &&
        g_BuiltinFunctions[id].handler == ThisHandler() && g_BuiltinFunctions[id].handler)
    {
        RValue self;
        self.pObj = AsObject(c->self);
        self.kind = VALUE_OBJECT;
        VM_PushValueBytes(c, sp, self);
        return VM_Next(ins + 1, sp, c);
    }
    // What the built-in did is the loop's to take up only when it raised an
    // error or threw; else the next instruction runs straight on.
    return VM_Continue(CallBuiltin(id, int32_t(word & 0xFFFF), sp, c), c);
}

namespace
{
// Whether the kArgs value items at sp are of the kinds a plain call of the
// built-in takes: each kind's bit in its argument's kinds, and the
// arguments that must be natural numbers no less than 0.
template <int32_t kArgs> [[gnu::always_inline]] inline bool PlainArguments(const BuiltinPlainCall& plain, const uint8_t* sp)
{
    const bool kinds = [&]<size_t... I>(std::index_sequence<I...>)
    {
        return (((plain.kinds[I] >> (VM_ItemKind(sp + 16 * I) & 31)) & (VM_ItemKind(sp + 16 * I) < 32)) & ...);
    }(std::make_index_sequence<size_t(kArgs)>{});
    if (!kinds || !((plain.counts >> kArgs) & 1)) return false;
    if (__builtin_expect(plain.naturals == 0, 1)) return true;
    for (int32_t i = 0; i < kArgs; ++i)
    {
        if (!((plain.naturals >> i) & 1)) continue;
        const uint8_t* p = sp + 16 * i;
        const uint32_t kind = VM_ItemKind(p);
        const bool natural = kind == VALUE_INT32   ? VM_Read<int32_t>(p) >= 0
                             : kind == VALUE_INT64 ? VM_Read<int64_t>(p) >= 0
                                                   : VM_Read<double>(p) >= 0.0;
        if (!natural) return false;
    }
    return true;
}

// The kArgs argument items at sp released after their call, as the general
// release would (the built-in may have changed their values but not their
// tags), and the result pushed in their place.
template <int32_t kArgs> [[gnu::always_inline]] inline uint8_t* ReplaceArguments(uint8_t* sp, VMContext* c, RValue& result)
{
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        ((VM_OwningItem(sp + 16 * I) ? VM_ReleaseValueItems(c, sp + 16 * I, sp + 16 * (I + 1))
                                     : void(*VM_Tag(c, sp + 16 * I) = TAG_FREE)),
         ...);
    }(std::make_index_sequence<size_t(kArgs)>{});
    sp += 16 * kArgs;
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &result, 16);
    RValue_InitUnset(&result);
    return sp;
}

// The built-in's own call of kArgs value items at sp, with the scopes every
// call but a plain one has, out of line: the plain call beside it then
// keeps a small frame.
template <int32_t kArgs> [[gnu::noinline]] uint8_t* CallBuiltinScoped(int32_t id, uint8_t* sp, VMContext* c)
{
    {
        const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[id];
        // In a scope of its own, so that nothing is left to end after the
        // next handler's call, which can then be a plain jump.
        RValue result;
        {
            // As the general call's scopes (the profiler's is off, so it would do nothing).
            CurrentBuiltinScope current(entry);
            StackTraceScope trace(entry->name, -1);
            GCOwnerScope owner(nullptr);
            VM_CallNative(entry->handler, result, c->self, c->other, kArgs, sp);
        }
        g_VMCurrentContext = c;
        if (__builtin_expect(g_JSThrowInProgress, 0)) return sp;
        sp = ReplaceArguments<kArgs>(sp, c, result);
    }
    if (__builtin_expect(c->aborted, 0)) return sp;
    // The result lies where the last argument did: no lower than the stack began.
    return VM_NextAfterPop(c->op + 1, sp, c);
}

// The built-in call of kArgs arguments, chosen at preparation for the
// counts calls mostly have: with the count known, the items' tests and
// their release after the call take a compare each, with no loop and no
// registers kept for the count. A call whose arguments are of the kinds its
// built-in declared plain calls the handler straight, without the scopes.
// Any other case (the profiler on, an id or items that are not as they
// should be) is DoCallBuiltinFused's.
template <int32_t kArgs> [[gnu::always_inline]] inline uint8_t* CallBuiltinArgs(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // (The record's id is the operand itself: the preparation takes only ids
    // from 0 below the script ids here.)
    const int32_t id = ins->id;
    constexpr uint32_t kVarTags =
        uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
    const auto items = [&]<size_t... I>(std::index_sequence<I...>)
    {
        const uint8_t* tags = VM_Tag(c, sp);
        return ((VM_Read<uint32_t>(tags + 4 * I) == kVarTags) && ...);
    };
    if (__builtin_expect(uint32_t(id) >= uint32_t(g_BuiltinFunctionCount) || g_ProfilerActive ||
                             sp + 16 * kArgs > VM_Limit(c) || !items(std::make_index_sequence<size_t(kArgs)>{}),
                         0))
        return DoCallBuiltinFused(ins, sp, c);
    if (VM_Misaligned(sp) || !PlainArguments<kArgs>(g_BuiltinPlain[id], sp)) return CallBuiltinScoped<kArgs>(id, sp, c);
    {
        RValue result;
        g_BuiltinFunctions[id].handler(result, c->self, c->other, kArgs, reinterpret_cast<RValue*>(sp));
        // As after every built-in's call, though a plain one runs no machine.
        g_VMCurrentContext = c;
        sp = ReplaceArguments<kArgs>(sp, c, result);
    }
    // The result lies where the last argument did: no lower than the stack began.
    return VM_NextAfterPop(ins + 1, sp, c);
}

template <int32_t kArgs> uint8_t* DoCallBuiltinArgs(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return CallBuiltinArgs<kArgs>(ins, sp, c);
}

template <int32_t kArgs> uint8_t* StoreAndCallBuiltinArgs(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    return CallBuiltinArgs<kArgs>(ins, sp, c);
}

// The calls that a struct's member by a name given at run time compiles to
// (s[$ name], variable_struct_get, _set and _exists), made here where they
// read, write or test a struct's own member holding a number or a string by
// a string name: the name's id from its holder's recent find (inline; a
// holder not found there takes Variable_MemberIdOf once, out of line), the
// slot, the copy, the items released as the general call releases them.
// Anything else (an instance, another kind of value or name, a member the
// struct does not hold itself, a name the built-in refuses or has no id for,
// the profiler on, a handler replaced) is the general call's, as if this had
// not run.
enum class ByName
{
    Get,
    Set,
    Exists,
};
template <ByName kWhat> constexpr int32_t kByNameArgs = kWhat == ByName::Set ? 3 : 2;

template <ByName kWhat> [[gnu::always_inline]] inline TRoutine ByNameHandler()
{
    if constexpr (kWhat == ByName::Get) return g_StructGetByName;
    if constexpr (kWhat == ByName::Set) return g_StructSetByName;
    return g_StructExistsByName;
}

// Whether the record and items are those of the usual call: the built-in
// as registered, the profiler off, the items values, a struct first, a
// string name second.
template <ByName kWhat> [[gnu::always_inline]] inline bool ByNameItems(const VMOp* ins, const uint8_t* sp, VMContext* c)
{
    constexpr int32_t kArgs = kByNameArgs<kWhat>;
    constexpr uint64_t kVarTags = uint64_t{TAG_VAR} | uint64_t{TAG_CONT} << 8 | uint64_t{TAG_CONT} << 16 |
                                  uint64_t{TAG_CONT} << 24;
    const uint8_t* tags = VM_Tag(c, sp);
    const uint32_t id = uint32_t(ins->id);
    if (id >= uint32_t(g_BuiltinFunctionCount) || g_BuiltinFunctions[id].handler != ByNameHandler<kWhat>() ||
        g_ProfilerActive || sp + 16 * kArgs > VM_Limit(c) || VM_Read<uint64_t>(tags) != (kVarTags | kVarTags << 32) ||
        (kArgs == 3 && VM_Read<uint32_t>(tags + 8) != uint32_t(kVarTags)))
        return false;
    if (VM_ItemKind(sp) != VALUE_OBJECT || VM_ItemKind(sp + 16) != VALUE_STRING) return false;
    const auto* object = VM_Read<const KXObjectBase*>(sp);
    return object && VM_Read<RefCountedString*>(sp + 16) && object->m_kind != OBJECT_KIND_CINSTANCE;
}

// The call itself, the items as ByNameItems found them, by the name's find.
template <ByName kWhat, bool kDropped>
[[gnu::always_inline]] inline uint8_t* ByNameCall(const VMOp* ins, uint8_t* sp, VMContext* c,
                                                  const VariableHeldFind& find);

// The general call of a by-name call, out of line: the by-name forms
// inline what they call (flatten), this apart. Its result is pushed as
// ever, also where the call's drop after it was to be passed over: the
// drop then runs.
template <ByName kWhat> [[gnu::noinline]] uint8_t* ByNameGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return DoCallBuiltinArgs<kByNameArgs<kWhat>>(ins, sp, c);
}

// A by-name call's result written as bytes at at (above an int32 item it
// lies off a value's alignment): a set's undefined, a test's true, a read's
// copy of the member, whose string holder gains the copy's count.
template <ByName kWhat> [[gnu::always_inline]] inline void ByNameResult(const RValue* slot, uint8_t* at)
{
    RValue result;
    if constexpr (kWhat == ByName::Get)
    {
        if (slot->kind == VALUE_STRING && slot->pString) slot->pString->Inc();
        std::memcpy(at, slot, 16);
        return;
    }
    if constexpr (kWhat == ByName::Exists)
    {
        result.val = 1.0;
        result.flags = 0;
        result.kind = VALUE_BOOL;
    }
    std::memcpy(at, &result, 16);
}

// A holder the recent finds by holder do not name: for a name just built
// (its item its only holder), the find of its text, inline; else its look-up
// (Variable_MemberFindOf, which also makes a held name's holder find), out
// of line so that the usual call saves no registers for it, then the call
// with the find it gave; a name with no id is the general call's.
template <ByName kWhat, bool kDropped> [[gnu::noinline]] uint8_t* ByNameLookUp(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    RefCountedString* name = VM_Read<RefCountedString*>(sp + 16);
    const VariableHeldFind* find = name->m_refCount <= 1 ? Variable_TextFindOfName(name) : nullptr;
    if (!find) find = &Variable_MemberFindOf(name, kWhat == ByName::Set);
    if (find->id < 0) return ByNameGeneral<kWhat>(ins, sp, c);
    return ByNameCall<kWhat, kDropped>(ins, sp, c, *find);
}

// The member a by-name call reaches on object by the name's find, where its
// usual case applies (for a read, one holding a number or a string; for a
// test, one the struct holds itself); null for the general call. The hint
// is the find's: a call meets many names, a name mostly the same member.
template <ByName kWhat>
[[gnu::always_inline]] inline RValue* ByNameMember(KXObjectBase* object, const VariableHeldFind& find)
{
    if (kWhat == ByName::Set && !find.writable) return nullptr;
    RValue* slot = VM_HintedSlotAt(object, find.id, &find.hint);
    if constexpr (kWhat == ByName::Exists)
        return slot && !object->m_yyvars ? slot : nullptr;
    else
        return slot && (RValue_IsPlainNumberKind(slot->kind) || slot->kind == VALUE_STRING) ? slot : nullptr;
}

// A set's value item at value, a number or a string, moved into slot, whose
// old value is released after (a string held by both keeps a count); false,
// changing nothing, for a value of any other kind.
// ByNameMove is its move alone, the old string (or null) left in *old for
// the caller to release.
[[gnu::always_inline]] inline bool ByNameMove(RValue* slot, const uint8_t* value, RefCountedString** old)
{
    const uint32_t kind = VM_ItemKind(value);
    if (!(RValue_IsPlainNumberKind(kind) || kind == VALUE_STRING)) return false;
    *old = slot->kind == VALUE_STRING ? slot->pString : nullptr;
    std::memcpy(static_cast<void*>(slot), value, 16);
    return true;
}
[[gnu::always_inline]] inline bool ByNameStore(RValue* slot, const uint8_t* value)
{
    RefCountedString* old;
    if (!ByNameMove(slot, value, &old)) return false;
    if (old) old->Release();
    return true;
}

// A lean set's old string released, then the record next as the set goes
// on: apart, so that the set of a number over a number calls nothing and
// saves no registers.
[[gnu::noinline]] uint8_t* ByNameReleaseThenNext(RefCountedString* old, const VMOp* next, uint8_t* sp, VMContext* c)
{
    old->Release();
    return VM_NextLeanAfterPop(next, sp, c);
}

template <ByName kWhat, bool kDropped>
[[gnu::always_inline]] inline uint8_t* ByNameCall(const VMOp* ins, uint8_t* sp, VMContext* c,
                                                  const VariableHeldFind& find)
{
    constexpr int32_t kArgs = kByNameArgs<kWhat>;
    KXObjectBase* object = VM_Read<KXObjectBase*>(sp);
    RefCountedString* name = VM_Read<RefCountedString*>(sp + 16);
    RValue* slot = ByNameMember<kWhat>(object, find);
    if (!slot || (kWhat == ByName::Set && !ByNameStore(slot, sp + 32)))
        return ByNameGeneral<kWhat>(ins, sp, c);
    // The result (a set's undefined, a test's true, a read's copy, whose
    // string holder gains the copy's count; none for a dropped call, whose
    // drop would let it go quietly) takes the place of the last argument,
    // whose tags are a value item's already; the struct's item owns nothing,
    // the name's count goes back as the general call's release gives it back.
    *VM_Tag(c, sp) = TAG_FREE;
    if constexpr (kWhat == ByName::Set) *VM_Tag(c, sp + 16) = TAG_FREE;
    uint8_t* at = sp + 16 * (kArgs - 1);
    if constexpr (kDropped)
    {
        name->Release();
        *VM_Tag(c, at) = TAG_FREE;
        return VM_NextAfterPop(ins + 2, at + 16, c);
    }
    ByNameResult<kWhat>(slot, at);
    name->Release();
    return VM_NextAfterPop(ins + 1, at, c);
}

template <ByName kWhat, bool kDropped> [[gnu::flatten]] uint8_t* DoCallByName(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!ByNameItems<kWhat>(ins, sp, c)) return ByNameGeneral<kWhat>(ins, sp, c);
    const VariableHeldFind& held = Variable_HeldFindOf(VM_Read<RefCountedString*>(sp + 16));
    if (__builtin_expect(held.holder != VM_Read<RefCountedString*>(sp + 16), 0))
        return ByNameLookUp<kWhat, kDropped>(ins, sp, c);
    return ByNameCall<kWhat, kDropped>(ins, sp, c, held);
}

// The by-name call whose name and struct the two plain pushes before it
// push from a local or an argument (kNameArgument, kHolderArgument): read
// where they lie, no items made and released, the result (none for a
// dropped set) pushed as the call would leave it. Lean: nothing here
// raises, collects or calls out. Anything else goes as the first push
// would, and the second push and the call then run as their own records.
template <ByName kWhat, bool kDropped, bool kNameArgument, bool kHolderArgument>
[[gnu::flatten]] uint8_t* ByNameFromPushes(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    constexpr uint32_t kVarTags =
        uint32_t{TAG_VAR} | uint32_t{TAG_CONT} << 8 | uint32_t{TAG_CONT} << 16 | uint32_t{TAG_CONT} << 24;
    const VMOp* call = ins + 2;
    const RValue* name = VM_PlainOperand<kNameArgument>(ins, c);
    const RValue* holder = VM_PlainOperand<kHolderArgument>(ins + 1, c);
    const uint32_t id = uint32_t(call->id);
    if (name && holder && name->Kind() == VALUE_STRING && holder->Kind() == VALUE_OBJECT && name->pString &&
        holder->pObj && holder->pObj->m_kind != OBJECT_KIND_CINSTANCE && id < uint32_t(g_BuiltinFunctionCount) &&
        g_BuiltinFunctions[id].handler == ByNameHandler<kWhat>() && !g_ProfilerActive &&
        (kWhat != ByName::Set || (sp + 16 <= VM_Limit(c) && VM_Read<uint32_t>(VM_Tag(c, sp)) == kVarTags)))
    {
        const VariableHeldFind& held = Variable_HeldFindOf(name->pString);
        RValue* slot = held.holder == name->pString ? ByNameMember<kWhat>(holder->pObj, held) : nullptr;
        if (slot)
        {
            if constexpr (kWhat != ByName::Set)
            {
                uint8_t* top = sp - 16;
                VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
                ByNameResult<kWhat>(slot, top);
                return VM_NextLean(call + 1, top, c);
            }
            else if (RefCountedString * old; ByNameMove(slot, sp, &old))
            {
                const VMOp* next = call + 1;
                uint8_t* top = sp;
                if constexpr (kDropped)
                {
                    *VM_Tag(c, sp) = TAG_FREE;
                    next = call + 2;
                    top = sp + 16;
                }
                else
                    ByNameResult<kWhat>(slot, sp);
                if (old) return ByNameReleaseThenNext(old, next, top, c);
                return VM_NextLeanAfterPop(next, top, c);
            }
        }
    }
    return kNameArgument ? DoPushArgument(ins, sp, c) : DoPushLocal(ins, sp, c);
}

// Those forms by the call, whether its result is dropped (a set's only), the
// name's source, the struct's (a local or an argument each).
#define VM_BY_NAME_SOURCES(what, dropped)                                                                     \
    {                                                                                                         \
        {ByNameFromPushes<what, dropped, false, false>, ByNameFromPushes<what, dropped, false, true>},        \
        {                                                                                                     \
            ByNameFromPushes<what, dropped, true, false>, ByNameFromPushes<what, dropped, true, true>         \
        }                                                                                                     \
    }
constexpr VMHandler kByNameFromPushes[3][2][2][2] = {
    {VM_BY_NAME_SOURCES(ByName::Get, false), {}},
    {VM_BY_NAME_SOURCES(ByName::Set, false), VM_BY_NAME_SOURCES(ByName::Set, true)},
    {VM_BY_NAME_SOURCES(ByName::Exists, false), {}},
};
#undef VM_BY_NAME_SOURCES

constexpr VMHandler kCallBuiltinArgs[] = {DoCallBuiltinArgs<1>, DoCallBuiltinArgs<2>, DoCallBuiltinArgs<3>,
                                          DoCallBuiltinArgs<4>};
constexpr VMHandler kStoreAndCallBuiltinArgs[] = {StoreAndCallBuiltinArgs<1>, StoreAndCallBuiltinArgs<2>,
                                                  StoreAndCallBuiltinArgs<3>, StoreAndCallBuiltinArgs<4>};
// The by-name calls, each beside its form for a dropped result.
constexpr VMHandler kCallByName[][2] = {
    {DoCallByName<ByName::Get, false>, DoCallByName<ByName::Get, true>},
    {DoCallByName<ByName::Set, false>, DoCallByName<ByName::Set, true>},
    {DoCallByName<ByName::Exists, false>, DoCallByName<ByName::Exists, true>},
};
} // namespace

VMHandler VM_CallBuiltinOwnHandler(int32_t argc, int32_t id)
{
    if (id < 0 || id >= g_BuiltinFunctionCount) return nullptr;
    const TRoutine handler = g_BuiltinFunctions[id].handler;
    if (!handler) return nullptr;
    if (argc == 2 && handler == g_StructGetByName) return kCallByName[0][0];
    if (argc == 3 && handler == g_StructSetByName) return kCallByName[1][0];
    if (argc == 2 && handler == g_StructExistsByName) return kCallByName[2][0];
    return nullptr;
}

VMHandler VM_ByNameFromPushesHandler(const VMOp* ops, int32_t k, int32_t n)
{
    if (k + 2 >= n) return nullptr;
    const int32_t name = VM_PlainPushSourceOf(ops[k]), holder = VM_PlainPushSourceOf(ops[k + 1]);
    if (name < 0 || holder < 0) return nullptr;
    for (size_t what = 0; what < std::size(kCallByName); ++what)
        for (size_t dropped = 0; dropped < 2; ++dropped)
            if (ops[k + 2].handler == kCallByName[what][dropped])
                return kByNameFromPushes[what][dropped][name][holder];
    return nullptr;
}

VMHandler VM_CallBuiltinDroppedHandler(const VMOp* call)
{
    if (!VM_IsPlainDrop(&call[1])) return nullptr;
    for (const auto& twins : kCallByName)
        if (call->handler == twins[0]) return twins[1];
    return nullptr;
}

VMHandler VM_CallBuiltinHandler(int32_t argc)
{
    return argc >= 1 && argc <= int32_t(std::size(kCallBuiltinArgs)) ? kCallBuiltinArgs[argc - 1]
                                                                     : DoCallBuiltinFused;
}

VMHandler VM_CallBuiltinRunEntry(VMHandler handler)
{
    for (size_t i = 0; i < std::size(kCallBuiltinArgs); ++i)
        if (handler == kCallBuiltinArgs[i]) return kStoreAndCallBuiltinArgs[i];
    return nullptr;
}

// ret in the bottom frame, and of anything but a value item.
uint8_t* VM_RetGeneral(uint32_t word, uint8_t* sp, VMContext* c)
{
    if (c->callDepth <= 0)
    {
        VM_JumpToEnd(c);
        return sp;
    }
    const uint32_t type = (word >> 16) & 0xFF;
    if (type == VMT_VAR && VM_IsItem(c, sp, VMT_VAR)) return VM_ReturnValue(sp, c);
    RValue value;
    int32_t size = 0;
    if (type <= VMT_STRING || type == VMT_UNDEFINED)
    {
        if (!VM_IsItem(c, sp, type)) return VM_Underflow(c, sp);
        // The value moves out of the stack (a string keeps its reference).
        VM_PeekOperand(c, sp, type, &value, &size);
        if (size) std::memset(VM_Tag(c, sp), TAG_FREE, size_t(size / 4));
    }
    sp = VM_PopFrame(sp + size, c);
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &value, 16);
    RValue_InitUnset(&value);
    return VM_Continue(sp, c);
}

uint8_t* DoExit(const VMOp*, uint8_t* sp, VMContext* c)
{
    if (c->callDepth <= 0)
    {
        VM_JumpToEnd(c);
        return sp;
    }
    sp = VM_PopFrame(sp, c);
    // Written as bytes: above an int32 item of the caller the slot lies 4
    // bytes off a value's alignment.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    VM_PushValueBytes(c, sp, undefined);
    return VM_Continue(sp, c);
}

// ---------------------------------------------------------------------------
// set.

namespace
{
enum class Class
{
    Double,
    Float,
    Int32,
    Int64,
    Bool,
    String,
    Ref,
    Array,
    Undefined,
    Bad,
};

struct Operand
{
    Class cls;
    double d;
    int64_t i;
    const void* ref;
    const char* text;
};

// A string's text as the compares read it: none reads as empty.
const char* TextOf(const RefCountedString* h)
{
    return h && h->Text() ? h->Text() : "";
}

Operand Classify(uint8_t* p, uint32_t type)
{
    Operand o{Class::Bad, 0, 0, nullptr, ""};
    switch (type)
    {
    case VMT_DOUBLE:
        o.cls = Class::Double;
        o.d = VM_Read<double>(p);
        break;
    case VMT_FLOAT:
        o.cls = Class::Float;
        o.d = VM_Read<float>(p);
        break;
    case VMT_INT:
        o.cls = Class::Int32;
        o.i = VM_Read<int32_t>(p);
        break;
    case VMT_LONG:
        o.cls = Class::Int64;
        o.i = VM_Read<int64_t>(p);
        break;
    case VMT_BOOL:
        o.cls = Class::Bool;
        o.i = VM_Read<int32_t>(p);
        break;
    case VMT_STRING:
    case VMT_DEBUGSTRING:
    {
        o.cls = Class::String;
        o.text = TextOf(VM_Read<RefCountedString*>(p));
        break;
    }
    case VMT_VAR:
    {
        // A value item may lie 4 bytes off a value's alignment (above an
        // int32 item): it is read through a copy.
        BorrowedValue held;
        std::memcpy(static_cast<void*>(&held.v), p, 16);
        const RValue* v = &held.v;
        switch (v->Kind())
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            o.cls = Class::Double;
            o.d = v->val;
            break;
        case VALUE_STRING:
            o.cls = Class::String;
            o.text = TextOf(v->pString);
            break;
        case VALUE_INT32:
        case VALUE_REF:
            o.cls = Class::Int32;
            o.i = v->v32;
            break;
        case VALUE_INT64:
            o.cls = Class::Int64;
            o.i = v->v64;
            break;
        case VALUE_ARRAY:
            o.cls = Class::Array;
            o.ref = v->pArray;
            break;
        case VALUE_PTR:
        case VALUE_OBJECT:
            o.cls = Class::Ref;
            o.ref = v->ptr;
            break;
        case VALUE_UNDEFINED:
            o.cls = Class::Undefined;
            break;
        default:
            break;
        }
        break;
    }
    default:
        o.cls = Class::Undefined;
        break;
    }
    return o;
}

bool IsNumeric(Class k)
{
    return k == Class::Double || k == Class::Int32 || k == Class::Int64 || k == Class::Bool;
}

bool Order(int kind, int cmp)
{
    switch (kind)
    {
    case 1:
        return cmp < 0;
    case 2:
        return cmp <= 0;
    case 3:
        return cmp == 0;
    case 4:
        return cmp != 0;
    case 5:
        return cmp >= 0;
    case 6:
        return cmp > 0;
    default:
        return false;
    }
}


// Converts the string side to the other side's class; false when it does not convert.
bool StringTo(const char* text, Class cls, bool raise, Operand* out)
{
    bool ok = false;
    if (cls == Class::Bool)
    {
        out->i = String_ToBool(text, raise, &ok) ? 1 : 0;
        out->cls = Class::Bool;
    }
    else if (cls == Class::Int32 || cls == Class::Int64)
    {
        out->i = String_ToInt64(text, raise, &ok);
        out->cls = cls;
    }
    else
    {
        out->d = String_ToReal(text, raise, &ok);
        out->cls = Class::Double;
    }
    return ok;
}

std::atomic<uint32_t> g_AddressOrders{0};

[[gnu::cold]] void NoteAddressOrder()
{
    g_AddressOrders.fetch_add(1, std::memory_order_relaxed);
}

bool CompareTyped(int kind, Operand l, Operand r)
{
    const bool equality = kind == 3 || kind == 4;
    if (l.cls == Class::String && r.cls == Class::String) return Order(kind, std::strcmp(l.text, r.text));
    if (l.cls == Class::String && (IsNumeric(r.cls) || r.cls == Class::Float))
    {
        if (!StringTo(l.text, r.cls == Class::Float ? Class::Double : r.cls, !equality, &l) && equality)
            return kind == 4;
        if (r.cls == Class::Float) r.cls = Class::Double;
    }
    else if (r.cls == Class::String && (IsNumeric(l.cls) || l.cls == Class::Float))
    {
        if (!StringTo(r.text, l.cls == Class::Float ? Class::Double : l.cls, !equality, &r) && equality)
            return kind == 4;
        if (l.cls == Class::Float) l.cls = Class::Double;
    }
    if ((l.cls == Class::Double && IsNumeric(r.cls)) || (r.cls == Class::Double && IsNumeric(l.cls)))
    {
        const double a = l.cls == Class::Double ? l.d : double(l.i);
        const double b = r.cls == Class::Double ? r.d : double(r.i);
        return VM_CompareNumbers(kind, a, b);
    }
    if (IsNumeric(l.cls) && IsNumeric(r.cls)) return Order(kind, l.i < r.i ? -1 : l.i > r.i ? 1 : 0);
    if ((l.cls == Class::Ref && r.cls == Class::Ref) || (l.cls == Class::Array && r.cls == Class::Array))
    {
        if (!equality && l.ref != r.ref) NoteAddressOrder();
        return Order(kind, l.ref < r.ref ? -1 : l.ref > r.ref ? 1 : 0);
    }
    if (l.cls == Class::Undefined && r.cls == Class::Undefined) return Order(kind, 0);
    return kind == 4;
}

// Whether the general compare of kind 1 to 6 takes l and r without raising:
// any two operands but a malformed one, an ordering of an array, and an
// ordering of a string and a number (the string is converted, which raises
// when it does not convert). CompareTyped then gives the result.
bool DecidedWithoutError(int kind, const Operand& l, const Operand& r)
{
    if (l.cls == Class::Bad || r.cls == Class::Bad) return false;
    if (kind == 3 || kind == 4) return true;
    return l.cls != Class::Array && r.cls != Class::Array && (l.cls == Class::String) == (r.cls == Class::String);
}

// Whether a value of the kind is classified a struct, an array or undefined
// (Classify): one that no number equals.
bool HoldsNoNumber(uint32_t kind)
{
    return kind == VALUE_OBJECT || kind == VALUE_ARRAY || kind == VALUE_UNDEFINED;
}

// Whether the item at p of type t is classified a number (Classify): an
// int32 or double item, or a value of a number's kind.
bool IsNumberItem(const uint8_t* p, uint32_t t)
{
    if (t == VMT_INT || t == VMT_DOUBLE) return true;
    if (t != VMT_VAR) return false;
    const uint32_t kind = VM_ItemKind(p);
    return kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
           kind == VALUE_REF;
}

bool Missing(const RValue& v, const char* message)
{
    if (v.Kind() != VALUE_UNSET) return false;
    JS_ThrowReferenceError(message);
    return true;
}

// Kinds 7 to 15; false when nothing is to be pushed.
bool CompareValues(int kind, RValue* l, RValue* r, bool* out)
{
    switch (kind)
    {
    case 7:
    case 8:
    case 9:
    case 10:
    {
        if (Missing(*l, "could not find lhs variable on assignment") ||
            Missing(*r, "could not find lhs variable on assignment"))
            return false;
        RValue result;
        const bool swap = kind == 8 || kind == 9;
        if (JS_AbstractRelational(&result, swap ? r : l, swap ? l : r, !swap) == JS_STATUS_THROWING)
            return false;
        const bool undefined = result.Kind() != VALUE_REAL;
        const bool less = !undefined && result.val != 0;
        *out = undefined ? false : (kind <= 8 ? less : !less);
        return true;
    }
    case 11:
    {
        if (Missing(*l, "could not find variable before 'in'") ||
            Missing(*r, "could not find variable after 'in'"))
            return false;
        if (r->Kind() != VALUE_OBJECT || !r->pObj)
        {
            JS_ThrowError("right-hand side of in operator must be an object");
            return false;
        }
        RValue key;
        if (JS_ToString(&key, l) != JS_STATUS_DONE || key.Kind() != VALUE_STRING)
        {
            JS_ThrowError("could not convert left-hand side of in operator to a string");
            return false;
        }
        RValue found;
        RValue_InitUnset(&found);
        JS_GetProperty(r->pObj, &found, key.pString && key.pString->Text() ? key.pString->Text() : "");
        *out = found.Kind() != VALUE_UNSET;
        return true;
    }
    case 12:
    case 13:
    {
        if (Missing(*l, "could not find variable before comparison") ||
            Missing(*r, "could not find variable after comparison"))
            return false;
        double result = 0;
        if (JS_AbstractEquals(&result, l, r) == JS_STATUS_THROWING) return false;
        *out = (result != 0) == (kind == 12);
        return true;
    }
    case 14:
    case 15:
        if (Missing(*l, "could not find variable before '==='/'!=='") ||
            Missing(*r, "could not find variable after '==='/'!=='"))
            return false;
        *out = JS_StrictEquals(l, r) == (kind == 14);
        return true;
    default:
        return false;
    }
}
} // namespace

namespace
{
uint8_t* SetRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    const int kind = int((word >> 8) & 15);
    if (!VM_IsItem(c, sp, t1)) return VM_Underflow(c, sp);
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!VM_IsItem(c, left, t2)) return VM_Underflow(c, sp);
    uint8_t* end = left + VM_ItemSize(t2);
    bool result = false;
    bool push = true;
    if (kind >= 1 && kind <= 6)
    {
        const Operand r = Classify(sp, t1);
        const Operand l = Classify(left, t2);
        if (DecidedWithoutError(kind, l, r))
            result = CompareTyped(kind, l, r);
        else if (r.cls == Class::Bad)
            VM_Error(c, "DoSet :1: Malformed variable");
        else if (l.cls == Class::Bad)
            VM_Error(c, "DoSet :2: Malformed variable");
        else if ((l.cls == Class::Array || r.cls == Class::Array) && kind != 3 && kind != 4)
            VM_Error(c, "illegal array use");
        else
            result = CompareTyped(kind, l, r);
    }
    else
    {
        BorrowedValue rb, lb;
        RValue& r = rb.v;
        RValue& l = lb.v;
        int32_t size;
        VM_PeekOperand(c, sp, t1, &r, &size);
        VM_PeekOperand(c, left, t2, &l, &size);
        push = CompareValues(kind, &l, &r, &result);
        // The peeked values share the items' references.
        RValue_InitUnset(&l);
        RValue_InitUnset(&r);
    }
    VM_ReleaseItems(c, sp, end);
    if (!push) return end;
    return VM_PushR4(c, end, result ? 1 : 0);
}
} // namespace

uint32_t VM_AddressOrderCount()
{
    return g_AddressOrders.load(std::memory_order_relaxed);
}

VMCompared VM_CompareByRule(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    const int kind = int((word >> 8) & 15);
    if (kind < 1 || kind > 6 || !VM_IsItem(c, sp, t1)) return {nullptr, false};
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!VM_IsItem(c, left, t2)) return {nullptr, false};
    uint8_t* end = left + VM_ItemSize(t2);
    if (const VMCompared texts = VM_CompareTexts(ins, sp, c); texts.end) return texts;
    // The commonest pair first, as CompareTyped takes it: a struct, array
    // or undefined (none owns anything from the stack) is equal to no
    // number (node != noone).
    if (kind == 3 || kind == 4)
    {
        const bool rightHeld = t1 == VMT_VAR && HoldsNoNumber(VM_ItemKind(sp));
        const bool leftHeld = t2 == VMT_VAR && HoldsNoNumber(VM_ItemKind(left));
        if (rightHeld ? IsNumberItem(left, t2) : leftHeld && IsNumberItem(sp, t1))
        {
            // As VM_ReleaseItems leaves them: neither owns anything.
            if (t1 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
            if (t2 == VMT_VAR) *VM_Tag(c, left) = TAG_FREE;
            return {end, kind == 4};
        }
    }
    const Operand r = Classify(sp, t1);
    const Operand l = Classify(left, t2);
    if (!DecidedWithoutError(kind, l, r)) return {nullptr, false};
    const bool result = CompareTyped(kind, l, r);
    VM_ReleaseItems(c, sp, end);
    return {end, result};
}

uint8_t* DoSet(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(SetRun(ins, sp, c), c);
}

namespace
{
CompareEnd EndOf(uint32_t branchIndex)
{
    return branchIndex == 23 ? CompareEnd::BranchTrue : branchIndex == 24 ? CompareEnd::BranchFalse : CompareEnd::Push;
}

// The compare forms for kind 1 to 6 (all share them); null for any other kind.
const VMCompareForms* CompareFormsOf(uint32_t kind)
{
    return kind >= 1 && kind <= 6 ? &g_VMCompareForms : nullptr;
}

VMHandler PushedCompareHandler(uint32_t kind, uint32_t t2, uint32_t branchIndex, VMOperandFrom from)
{
    const VMCompareForms* forms = CompareFormsOf(kind);
    return forms ? forms->operand(t2, EndOf(branchIndex), from) : nullptr;
}
} // namespace

VMHandler VM_CompareHandler(uint32_t kind, uint32_t t1, uint32_t t2, uint32_t branchIndex)
{
    const VMCompareForms* forms = CompareFormsOf(kind);
    return forms ? VM_Lean(forms->numbers(t1, t2, EndOf(branchIndex))) : nullptr;
}

VMHandler VM_LocalCompareHandler(uint32_t kind, uint32_t t2, uint32_t branchIndex, bool argument)
{
    return VM_Lean(PushedCompareHandler(kind, t2, branchIndex,
                                        argument ? VMOperandFrom::Argument : VMOperandFrom::Local));
}

VMHandler VM_OperandPairCompareHandler(uint32_t kind, VMOperandFrom left, VMOperandFrom right, uint32_t branchIndex)
{
    const VMCompareForms* forms = CompareFormsOf(kind);
    return forms ? VM_Lean(forms->pair(left, right, EndOf(branchIndex))) : nullptr;
}

VMHandler VM_ElementCompareHandler(uint32_t kind, uint32_t t2, VMOperandFrom element, uint32_t branchIndex)
{
    if (!VM_IsElementOperand(element)) return nullptr;
    return VM_Lean(PushedCompareHandler(kind, t2, branchIndex, element));
}

VMHandler VM_ConstantCompareHandler(uint32_t kind, VMOperandFrom from, uint32_t branchIndex)
{
    if (!VM_IsConstantOperand(from)) return nullptr;
    return VM_Lean(PushedCompareHandler(kind, VMT_VAR, branchIndex, from));
}

// ---------------------------------------------------------------------------
// The extended opcode 0xFF.

namespace
{
// The array owner saved by pushac for popaf, and by savearef.
int64_t g_PushacOwner = 0;
int64_t g_SavedArrayOwner = 0;

// The element an element pointer names (VM_ElementPointer), found in its
// array as it is now: an array made shorter since pushac grows again to
// hold it, as pushac grew it, so that the next step goes on as it would
// have had nothing changed in between.
RValue* PointedElement(const RValue* pointer)
{
    if (RValue* element = VM_ElementPointerTarget(pointer)) return element;
    RValueArray* array = VM_ElementPointerArray(pointer);
    const int32_t index = VM_ElementPointerIndex(pointer);
    RValueArray_Resize(array, index + 1);
    return &array->m_Array[index];
}

// The bytes of the value item at p, aligned: the item lies above the int32
// index, 4 bytes off a value's alignment. The copy owns nothing (the item
// keeps what it holds); a change to it is copied back by its bytes.
struct ItemView
{
    explicit ItemView(const uint8_t* p) { std::memcpy(bytes, p, 16); }
    RValue* operator->() { return reinterpret_cast<RValue*>(bytes); }
    RValue* get() { return reinterpret_cast<RValue*>(bytes); }
    alignas(16) unsigned char bytes[16];
};
} // namespace

uint8_t* DoBreak(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t* operand = ins->operand;
    switch (word & 0xFFFF)
    {
    case 0xFFFF: // chkindex
    {
        if (!VM_IsItem(c, sp, VMT_INT)) return VM_Underflow(c, sp);
        const int32_t index = VM_Read<int32_t>(sp);
        if (index < 0)
            VM_Error(c, "Array index must be positive");
        else if (index >= 32000)
            VM_Error(c, "Array index must be < %d", 32000);
        return sp;
    }
    case 0xFFFE: // pushaf
    {
        if (!VM_IsItem(c, sp, VMT_INT) || !VM_IsItem(c, sp + 4, VMT_VAR)) return VM_Underflow(c, sp);
        const int32_t index = VM_Read<int32_t>(sp);
        ItemView slot(sp + 4);
        RValue* array = VM_IsElementPointer(slot.get()) ? PointedElement(slot.get()) : slot.get();
        RValue element;
        RValue_InitUnset(&element);
        if (!RValue_GetIndexed(&element, array, c->self, index, false, false))
            Error_Raise("Variable Index [%d] out of range [%d]", index, g_ArrayRangeError.length);
        if (element.Kind() == VALUE_UNSET) RValue_SetUndefined(&element);
        RValue_Free(slot.get());
        std::memcpy(sp + 4, &element, 16);
        RValue_InitUnset(&element);
        return sp + 4;
    }
    case 0xFFFD: // popaf
    {
        if (!VM_IsItem(c, sp, VMT_INT) || !VM_IsItem(c, sp + 4, VMT_VAR) || !VM_IsItem(c, sp + 20, VMT_VAR))
            return VM_Underflow(c, sp);
        const int32_t index = VM_Read<int32_t>(sp);
        ItemView target(sp + 4);
        if (!VM_IsElementPointer(target.get()))
            Error_Raise("Array setup incorrect");
        else
        {
            RValue* array = PointedElement(target.get());
            const int64_t saved = g_CurrentArrayOwner;
            g_CurrentArrayOwner = g_PushacOwner;
            g_ArrayRangeError.flag = 0;
            ItemView value(sp + 20);
            {
                // An array made in the element (a copy for another owner, or
                // one over a value that was none) is barriered into the
                // array that holds the element.
                GCOwnerScope container(VM_ElementPointerArray(target.get())->m_pHolder);
                Array_SetValue(array, value.get(), c->self, index);
            }
            g_CurrentArrayOwner = saved;
            if (g_ArrayRangeError.flag)
            {
                g_ArrayRangeError.flag = 0;
                Error_Raise("Variable Index [%d] out of range [%d]", index, g_ArrayRangeError.length);
            }
        }
        VM_ReleaseItems(c, sp, sp + 36);
        return sp + 36;
    }
    case 0xFFFC: // pushac
    {
        if (!VM_IsItem(c, sp, VMT_INT) || !VM_IsItem(c, sp + 4, VMT_VAR)) return VM_Underflow(c, sp);
        const int32_t index = VM_Read<int32_t>(sp);
        ItemView slot(sp + 4);
        RValue* value = VM_IsElementPointer(slot.get()) ? PointedElement(slot.get()) : slot.get();
        if (value->Kind() != VALUE_ARRAY || !value->pArray)
        {
            Error_Raise("variable is not an array");
            return sp + 4;
        }
        // The length is an int32, so the last int32 is past every array's reach.
        if (index < 0 || index == 0x7FFFFFFF)
        {
            Error_Raise("Variable Index [%d] out of range [%d]", index, value->pArray->m_Length);
            return sp + 4;
        }
        RValueArray* array = value->pArray;
        if (array->m_Owner == 0) array->m_Owner = g_CurrentArrayOwner;
        if (index >= array->m_Length) RValueArray_Resize(array, index + 1);
        RValue* element = &array->m_Array[index];
        if (element->Kind() != VALUE_ARRAY)
        {
            RValue_Free(element);
            RValue_SetArray(element, Array_Create());
            GC_WriteBarrier(array->m_pHolder, element->pArray->m_pHolder);
        }
        g_PushacOwner = array->m_Owner;
        RValue_Free(slot.get());
        const RValue pointer = VM_ElementPointer(array, index);
        std::memcpy(sp + 4, &pointer, 16);
        return sp + 4;
    }
    case 0xFFFB: // setowner
        if (!VM_IsItem(c, sp, VMT_INT)) return VM_Underflow(c, sp);
        g_CurrentArrayOwner = VM_Read<int32_t>(sp);
        return sp + 4;
    case 0xFFFA: // isstaticok
    {
        KXObjectBase* statics = c->code ? c->code->GetStaticStruct() : nullptr;
        if (statics && !statics->m_class) statics->m_class = c->Name();
        const RValue* marker = statics ? statics->FindSlot(STATICS_MARKER_ID) : nullptr;
        return VM_PushR4(c, sp, marker && marker->Kind() != VALUE_UNSET ? 1 : 0);
    }
    case 0xFFF9: // setstatic
        if (KXObjectBase* statics = c->code ? c->code->GetStaticStruct() : nullptr)
            if (RValue* marker = statics->GetSlot(STATICS_MARKER_ID)) *marker = RValue(1.0);
        return sp;
    case 0xFFF8:
        g_SavedArrayOwner = g_PushacOwner;
        return sp;
    case 0xFFF7:
        g_PushacOwner = g_SavedArrayOwner;
        g_SavedArrayOwner = 0;
        return sp;
    case 0xFFF6: // isnullish
    {
        if (!VM_IsItem(c, sp, VMT_VAR)) return VM_Underflow(c, sp);
        const RValue* v = VM_Var(sp);
        const bool nullish = v->Kind() == VALUE_UNDEFINED || (v->Kind() == VALUE_PTR && !v->ptr);
        return VM_PushR4(c, sp, nullish ? 1 : 0);
    }
    case 0xFFF5: // pushref
    {
        RValue ref;
        RValue_SetRef(&ref, int32_t(*operand & 0xFFFFFF), int32_t(0x1000000u + (*operand >> 24)));
        VM_PushValueBytes(c, sp, ref);
        return sp;
    }
    case 0: // break: no debugger link in this build
        return sp;
    default:
        VM_Error(c, "Unhandled break instruction %08x", word);
        return sp;
    }
}

// ---------------------------------------------------------------------------
// The nested element steps a[i][j] (pushaf reads an element, pushac points at
// one that holds an array, popaf stores through that pointer) for their usual
// case: an int32 index within the length of an array on the stack, an
// element of a kind read or written by the rule. Everything else, the errors,
// growth, the arrays pushac makes and the copies on write included, runs the
// general step: each fast path only ever does what it would.

namespace
{
// The general step, the record stored first (the fast forms are lean).
[[gnu::noinline]] uint8_t* NestedGeneral(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    VM_Enter(ins, sp, c);
    ++g_VMGeneralAccesses;
    return VM_Continue(DoBreak(ins, sp, c), c);
}

// The element an element pointer item at p names while it lies within its
// array's length (VM_ElementPointerTarget); null for any other item, and
// where the general step decides.
[[gnu::always_inline]] inline RValue* PointedElementAt(const uint8_t* p)
{
    const uint32_t flags = VM_Read<uint32_t>(p + offsetof(RValue, flags));
    if (VM_ItemKind(p) != VALUE_PTR || !(flags & VM_ELEMENT_POINTER)) return nullptr;
    RValueArray* array = VM_Read<RValueArray*>(p);
    const uint32_t index = flags & ~VM_ELEMENT_POINTER;
    if (!array || index >= uint32_t(array->m_Length)) return nullptr;
    return &array->m_Array[index];
}

// The array a nested step works on, from the value item at p (4 bytes off a
// value's alignment, above the index): the array it holds, or the one held
// by the element a pointer made by pushac names. Null for anything else.
[[gnu::always_inline]] inline RValueArray* NestedArray(const uint8_t* p)
{
    uint32_t kind = VM_ItemKind(p);
    const RValue* value = nullptr;
    if (kind == VALUE_PTR)
    {
        value = PointedElementAt(p);
        if (!value) return nullptr;
        kind = value->Kind();
    }
    if (kind != VALUE_ARRAY) return nullptr;
    return value ? value->pArray : VM_Read<RValueArray*>(p);
}

enum class Nested
{
    Read,    // pushaf: the element's copy takes the array's place
    Pointer, // pushac: a pointer to the element, an array, for the next step
    Store,   // popaf: the value below the pointer stored through it
};

// A value item moved into an element through pushac's pointer (holder, the
// element that holds the array), as the general store leaves it, then on to
// next: out of line, so that the number stores save no registers.
[[gnu::noinline]] uint8_t* NestedStoreCounted(RValue* element, const RValue* holder, uint8_t* valueAt,
                                              const VMOp* next, VMContext* c)
{
    VM_MoveCounted(element, holder, valueAt, c);
    return VM_NextAfterPop(next, valueAt + 16, c);
}

// The usual case of a nested step with its index given and its items from
// at (the array or pointer, for a store the value above it), then on to
// next; general() where the general step decides (nothing changed yet).
// Read: the element of a kind the rule copies, as RValue_GetIndexed copies
// it (the current owner in the barrier of an array or struct; one with more
// to do than its inline part goes the general way). Pointer: an element that
// holds an array already, of an array that has an owner (or takes the
// current one, as there). Store: an element the general store would write
// in place (an array pushac's owner may change without a copy, the index
// within the length or one past it inside the allocation), as Array_SetValue
// stores it with that owner current.
// The read or pointer step's usual case on the element at index k of
// array (an ElementIndex: beyond every length where the step's index is
// negative or no int32), into the value item at to (its tags the
// caller's): false, nothing changed, where the general step decides.
template <Nested step>
[[gnu::always_inline]] inline bool NestedTake(RValueArray* array, uint64_t k, uint8_t* to)
{
    if (!array || k >= uint64_t(uint32_t(array->m_Length))) return false;
    RValue* element = &array->m_Array[k];
    if constexpr (step == Nested::Read)
    {
        const VMCopy copy = VM_CopyOf(element);
        if (__builtin_expect(copy == VMCopy::kBits, 1))
            std::memcpy(to, element, 16);
        else if (copy != VMCopy::kCounted || !VM_CopyCountedQuick(VM_Var(to), element, GC_CurrentOwner(), false))
            return false;
    }
    else
    {
        if (element->Kind() != VALUE_ARRAY) return false;
        if (array->m_Owner == 0) array->m_Owner = g_CurrentArrayOwner;
        g_PushacOwner = array->m_Owner;
        const RValue pointer = VM_ElementPointer(array, int32_t(k));
        std::memcpy(to, &pointer, 16);
    }
    return true;
}

template <Nested step, typename General>
[[gnu::always_inline]] inline uint8_t* NestedStep(uint64_t k, uint8_t* at, const VMOp* next, VMContext* c,
                                                  General general)
{
    if (!VM_IsItem(c, at, VMT_VAR)) return general();
    if constexpr (step == Nested::Store)
    {
        uint8_t* const valueAt = at + 16;
        if (!VM_IsItem(c, valueAt, VMT_VAR) || !VM_StorableItem(VMT_VAR, valueAt)) return general();
        RValue* holder = PointedElementAt(at);
        RValue* element = holder ? PlainElementInPlace<true>(holder, k, g_PushacOwner) : nullptr;
        if (!element) return general();
        // (As the general store leaves it: no range error pending.)
        g_ArrayRangeError.flag = 0;
        if (__builtin_expect(VM_ElementHoldsCounted(element) || !RValue_IsPlainNumberKind(VM_ItemKind(valueAt)), 0))
            return NestedStoreCounted(element, holder, valueAt, next, c);
        std::memcpy(static_cast<void*>(element), valueAt, 16);
        *VM_Tag(c, valueAt) = TAG_FREE;
        return VM_NextLeanAfterPop(next, valueAt + 16, c);
    }
    else
    {
        if (!NestedTake<step>(NestedArray(at), k, at)) return general();
        return VM_NextLean(next, at, c);
    }
}

// The step with its index the int32 item on top.
template <Nested step> uint8_t* DoNested(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (__builtin_expect(!VM_IsItem(c, sp, VMT_INT), 0)) return NestedGeneral(ins, sp, c);
    return NestedStep<step>(ElementIndex(VM_Read<int32_t>(sp)), sp + 4, ins + 1, c,
                            [&] { return NestedGeneral(ins, sp, c); });
}

// push.l i (argument: push.v of argumentN); conv.v.i; the step: the index
// straight from a real, as the conv truncates it (ElementIndex: one out of
// the int32 range lies beyond every length, which the general step
// decides); else the push and conv as one, and the step as itself.
template <Nested step, bool argument> uint8_t* DoNestedAtLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const auto alone = [&] { return argument ? DoPushArgument(ins, sp, c) : DoPushLocalAsInt(ins, sp, c); };
    const RValue* at = VM_RealOperand<argument>(ins, c);
    if (__builtin_expect(!at, 0)) return alone();
    return NestedStep<step>(ElementIndex(at->val), sp, ins + 3, c, alone);
}

// push.l a of a plain local; push.l i (argument: push.v of argumentN);
// conv.v.i; pushaf or pushac (a[i] of a[i][j]): the step on the array the
// local holds, without pushing the array first (the push copies an array
// as its bits), the index as DoNestedAtLocal takes it; else the push as
// itself.
template <Nested step, bool argument> uint8_t* DoNestedOfLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const RValue* held = VMInlineLocals(c)[ins->id];
    const RValue* at = VM_RealOperand<argument>(ins + 1, c);
    if (__builtin_expect(held && held->Kind() == VALUE_ARRAY && at, 1))
    {
        uint8_t* const top = sp - 16;
        if (NestedTake<step>(held->pArray, ElementIndex(at->val), top))
        {
            VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
            return VM_NextLean(ins + 4, top, c);
        }
    }
    return DoPushLocal(ins, sp, c);
}

// The same with the second index pushed after the first step too (push.l j
// or push.v of argumentN, conv.v.i), then pushaf after pushaf, a[i][j]
// read, or popaf after pushac, a[i][j] = v (the value below): both steps
// on the array the local holds in one, as the two leave them (pushaf's copy
// of the inner array by the rule, its barrier's inline part, before the
// second step's read; pushac's owners, then the store); else the push as
// itself.
template <Nested step, bool firstArgument, bool secondArgument>
uint8_t* DoNestedPairOfLocal(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(step != Nested::Pointer);
    const RValue* held = VMInlineLocals(c)[ins->id];
    const RValue* i = VM_RealOperand<firstArgument>(ins + 1, c);
    const RValue* j = VM_RealOperand<secondArgument>(ins + 4, c);
    if (__builtin_expect(!held || held->Kind() != VALUE_ARRAY || !held->pArray || !i || !j, 0))
        return DoPushLocal(ins, sp, c);
    RValueArray* const array = held->pArray;
    // (ElementIndex: an index out of the int32 range lies beyond every
    // length, which the general steps decide, the same as the conv's.)
    const uint64_t first = ElementIndex(i->val), second = ElementIndex(j->val);
    if (__builtin_expect(first >= uint64_t(uint32_t(array->m_Length)), 0)) return DoPushLocal(ins, sp, c);
    RValue* const inner = &array->m_Array[first];
    if constexpr (step == Nested::Read)
    {
        uint8_t* const top = sp - 16;
        if (__builtin_expect(VM_CopyOf(inner) == VMCopy::kCounted && inner->Kind() == VALUE_ARRAY &&
                                 inner->pArray &&
                                 GC_WriteBarrierQuick(GC_CurrentOwner(), inner->pArray->m_pHolder) &&
                                 NestedTake<Nested::Read>(inner->pArray, second, top),
                             1))
        {
            VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
            return VM_NextLean(ins + 7, top, c);
        }
    }
    else
    {
        if (__builtin_expect(inner->Kind() == VALUE_ARRAY && VM_IsItem(c, sp, VMT_VAR) && VM_StorableItem(VMT_VAR, sp),
                             1))
        {
            // pushac's part first, as it leaves the owners.
            if (array->m_Owner == 0) array->m_Owner = g_CurrentArrayOwner;
            g_PushacOwner = array->m_Owner;
            if (RValue* element = PlainElementInPlace<true>(inner, second, g_PushacOwner))
            {
                g_ArrayRangeError.flag = 0;
                if (__builtin_expect(VM_ElementHoldsCounted(element) || !RValue_IsPlainNumberKind(VM_ItemKind(sp)), 0))
                    return NestedStoreCounted(element, inner, sp, ins + 7, c);
                std::memcpy(static_cast<void*>(element), sp, 16);
                *VM_Tag(c, sp) = TAG_FREE;
                return VM_NextLeanAfterPop(ins + 7, sp + 16, c);
            }
        }
    }
    return DoPushLocal(ins, sp, c);
}

template <Nested step, bool firstArgument> VMHandler NestedPairOfLocalOf(bool secondArgument)
{
    return secondArgument ? DoNestedPairOfLocal<step, firstArgument, true>
                          : DoNestedPairOfLocal<step, firstArgument, false>;
}

template <bool argument> VMHandler NestedAtLocalOf(uint32_t word)
{
    switch (word & 0xFFFF)
    {
    case 0xFFFE:
        return DoNestedAtLocal<Nested::Read, argument>;
    case 0xFFFC:
        return DoNestedAtLocal<Nested::Pointer, argument>;
    case 0xFFFD:
        return DoNestedAtLocal<Nested::Store, argument>;
    default:
        return nullptr;
    }
}
} // namespace

VMHandler VM_NestedAtLocalHandler(uint32_t word, bool argument)
{
    if ((word >> 24) != 0xFF) return nullptr;
    return VM_Lean(argument ? NestedAtLocalOf<true>(word) : NestedAtLocalOf<false>(word));
}

VMHandler VM_NestedOfLocalHandler(uint32_t word, bool argument)
{
    if ((word >> 24) != 0xFF) return nullptr;
    switch (word & 0xFFFF)
    {
    case 0xFFFE:
        return VM_Lean(argument ? DoNestedOfLocal<Nested::Read, true> : DoNestedOfLocal<Nested::Read, false>);
    case 0xFFFC:
        return VM_Lean(argument ? DoNestedOfLocal<Nested::Pointer, true> : DoNestedOfLocal<Nested::Pointer, false>);
    default:
        return nullptr;
    }
}

VMHandler VM_NestedPairOfLocalHandler(uint32_t first, uint32_t second, bool firstArgument, bool secondArgument)
{
    if ((first >> 24) != 0xFF || (second >> 24) != 0xFF) return nullptr;
    if ((first & 0xFFFF) == 0xFFFE && (second & 0xFFFF) == 0xFFFE)
        return VM_Lean(firstArgument ? NestedPairOfLocalOf<Nested::Read, true>(secondArgument)
                                     : NestedPairOfLocalOf<Nested::Read, false>(secondArgument));
    if ((first & 0xFFFF) == 0xFFFC && (second & 0xFFFF) == 0xFFFD)
        return VM_Lean(firstArgument ? NestedPairOfLocalOf<Nested::Store, true>(secondArgument)
                                     : NestedPairOfLocalOf<Nested::Store, false>(secondArgument));
    return nullptr;
}

VMHandler VM_NestedElementHandler(uint32_t word)
{
    if ((word >> 24) != 0xFF) return nullptr;
    switch (word & 0xFFFF)
    {
    case 0xFFFE:
        return VM_Lean(DoNested<Nested::Read>);
    case 0xFFFC:
        return VM_Lean(DoNested<Nested::Pointer>);
    case 0xFFFD:
        return VM_Lean(DoNested<Nested::Store>);
    default:
        return nullptr;
    }
}
