#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/CHashMap.h"

#include <unordered_map>
#include <unordered_set>

// Preparation of byte code into threaded code: one record per instruction
// (its handler, with fused handlers for the commonest forms, its word,
// operand, offset and branch target) and a map from word offset to
// instruction index. Prepared forms are cached per words address and shared
// by every buffer over the same words; each buffer holds one use of its form,
// and the form is freed with its last use, so no buffer is left with a
// released form.

const VMHandler OpcodeHandlerTable[32] = {
    DoPush,        DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushI, DoPop,  DoDup,     DoConv,
    DoMul,         DoDiv,       DoRem,        DoMod,         DoAdd,   DoSub,  DoAnd,     DoOr,
    DoXor,         DoNeg,       DoNot,        DoShl,         DoShr,   DoSet,  DoBranch,  DoBranchTrue,
    DoBranchFalse, DoCall,      DoPushEnv,    DoPopEnv,      DoRet,   DoExit, DoPopNull, DoPopNull,
};

namespace
{
// The handlers that a chain runs without storing the record and stack
// pointer first (VMOp::run). Named ones are listed here; the families of
// fast forms are marked where they are chosen (VM_Lean). A handler belongs
// here only when every path of it was read through: none reaches an error,
// a call, an allocation, stack growth or the loop unless it stores them
// first (VM_Enter).
std::unordered_set<VMHandler>& LeanHandlers()
{
    static std::unordered_set<VMHandler> lean = {
        // Constant pushes: a push and the next instruction, nothing else.
        DoPushI,
        DoPushString,
        // Branches: their errors and the window pump store first.
        DoBranch,
        DoBranchLean,
        DoBranchTrue,
        DoBranchFalse,
        // int32 conversions (conv.i.v, conv.v.i, push.l then conv.v.i):
        // their general paths store first.
        DoConvNumberToInt,
        DoPushLocalAsInt,
        DoConvIntFused,
        DoConvStringFused,
        // conv.v.b, conv.b.v, neg and not of numbers and bools: their
        // general paths store first.
        DoConvValueToBool,
        DoConvBoolToValue,
        DoNegNumber,
        DoNotBool,
        // Local, argument, element and member reads and writes: their
        // general paths store first.
        DoPushLocal,
        DoPushArgument,
        DoPushArgumentPair,
        DoPushElement,
        DoPushLocalElement,
        DoPushMember,
        DoPushSelfMember,
        DoPushStackMember,
        DoPopElement,
        DoPopLocalFused,
        DoPopLocalNumber,
        DoPopSelfFused,
        DoPopGlobalFused,
        DoDupValue,
        // The global read and the drop: their general paths store first.
        DoPushGlobalFused,
        DoPopNull,
        // A value constant: nothing to fail.
        DoPushIntAsValue,
    };
    return lean;
}
} // namespace

namespace
{
std::unordered_map<VMHandler, VMHandler>& LeanTwins()
{
    static std::unordered_map<VMHandler, VMHandler> twins;
    return twins;
}
} // namespace

namespace
{
struct LoopTestForm
{
    VMHandler twin;
    int32_t jumpAt;
};
std::unordered_map<VMHandler, LoopTestForm>& LoopTestTwins()
{
    static std::unordered_map<VMHandler, LoopTestForm> twins;
    return twins;
}
} // namespace

namespace
{
std::unordered_map<VMHandler, VMResultStep>& ResultSteps()
{
    static std::unordered_map<VMHandler, VMResultStep> steps;
    return steps;
}
} // namespace

VMHandler VM_TakesResult(VMHandler handler, VMResultStep step)
{
    if (handler) ResultSteps()[handler] = step;
    return handler;
}

VMResultStep VM_ResultStepOf(VMHandler handler)
{
    const auto found = ResultSteps().find(handler);
    return found == ResultSteps().end() ? nullptr : found->second;
}

namespace
{
std::unordered_map<VMHandler, VMHandler>& PassingTwins()
{
    static std::unordered_map<VMHandler, VMHandler> twins;
    return twins;
}
} // namespace

VMHandler VM_PassingTwin(VMHandler plain, VMHandler passing)
{
    if (plain && passing) PassingTwins()[plain] = passing;
    return plain;
}

VMHandler VM_LoopTestTwin(VMHandler plain, VMHandler twin, int32_t jumpAt)
{
    LoopTestTwins()[plain] = {twin, jumpAt};
    return plain;
}

VMHandler VM_LeanTwin(VMHandler storing, VMHandler lean)
{
    VM_Lean(lean);
    LeanTwins()[VM_Lean(storing)] = lean;
    return storing;
}

VMHandler VM_Lean(VMHandler handler)
{
    if (handler) LeanHandlers().insert(handler);
    return handler;
}

VMHandler VM_RunEntry(VMHandler handler)
{
    if (LeanHandlers().count(handler)) return handler;
    if (handler == DoRet) return VM_StoreAndReturn;
    if (VMHandler entry = VM_CallScriptRunEntry(handler)) return entry;
    if (VMHandler entry = VM_CallBuiltinRunEntry(handler)) return entry;
    return VM_StoreAndRun;
}

namespace
{
using PreparedForm = VMPreparedForm;

struct WordsKeyTraits
{
    static constexpr bool kCompareKeys = true;
    static constexpr bool kHasDeleteHook = false;
    static uint32_t Hash(const uint32_t* key)
    {
        return (uint32_t(reinterpret_cast<uintptr_t>(key)) + 1u) & 0x7FFFFFFFu;
    }
    static bool Equal(const uint32_t* a, const uint32_t* b) { return a == b; }
};
using FormMap = CHashMap<const uint32_t*, PreparedForm*, WordsKeyTraits>;

// Every form in use, cached or not: attaching a debugger prepares them again.
std::unordered_set<PreparedForm*>& LiveForms()
{
    static std::unordered_set<PreparedForm*> live;
    return live;
}

FormMap& Forms()
{
    // Made on first use and kept for the process.
    static FormMap* map = new FormMap(8);
    return *map;
}

// Bytes of extra operand that the handler of w reads.
int32_t OperandNeeded(uint32_t w)
{
    const uint32_t index = (w >> 24) & 0x1F;
    const uint32_t t1 = (w >> 16) & 15;
    switch (index)
    {
    case 0:
        if (t1 == VMT_DOUBLE || t1 == VMT_LONG) return 8;
        if (t1 == VMT_FLOAT || t1 == VMT_INT || t1 == VMT_BOOL || t1 == VMT_STRING || t1 == VMT_DEBUGSTRING)
            return 4;
        return (t1 == VMT_VAR && (w & 0x40000000u)) ? 4 : 0;
    case 1:
    case 2:
    case 3:
        return 4;
    case 5:
        return (w & 0x40000000u) ? 4 : 0;
    case 25:
        return t1 == VMT_INT ? 4 : 0;
    case 31:
        return (w >> 24) == 0xFF && (w & 0xFFFF) == 0xFFF5 ? 4 : 0;
    default:
        return 0;
    }
}

bool IsBranchHandler(uint32_t index)
{
    return (index >= 22 && index <= 24) || index == 26 || index == 27;
}

// The offset of the instruction after the one at o (word w).
int64_t NextOffset(uint32_t w, int64_t o)
{
    return o + 4 + ((w & 0x40000000u) ? g_VMOperandSize[(w >> 16) & 15] : 0);
}

// Whether the instruction after a compare at o is bt or bf with a good target.
bool BranchFollows(const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    const int64_t next = o + 4;
    if (next + 4 > size) return false;
    const uint32_t w = words[next >> 2];
    const uint32_t index = (w >> 24) & 0x1F;
    if ((index != 23 && index != 24) || (w & 0x40000000u)) return false;
    const int64_t target = next + 4 * int64_t{VM_BranchOffset(w)};
    return target >= 0 && target <= size && (target == size || offsetMap[target >> 2] >= 0);
}

// Whether the instruction after the one at o (word w0) is a plain conversion
// from type `from` to type `to` (conv.v.i, conv.i.v).
bool ConvFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, uint32_t from, uint32_t to)
{
    const int64_t next = NextOffset(w0, o);
    if (next + 4 > size) return false;
    const uint32_t w = words[next >> 2];
    return ((w >> 24) & 0x1F) == 7 && !(w & 0x40000000u) && ((w >> 8) & 15) == 0 && ((w >> 16) & 15) == from &&
           ((w >> 20) & 15) == to;
}

bool ConvToIntFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    return ConvFollows(w0, words, o, size, VMT_VAR, VMT_INT);
}

bool IntToValueFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    return ConvFollows(w0, words, o, size, VMT_INT, VMT_VAR);
}

// Whether the instruction after the one at o (word w0) is ret.v.
bool ValueReturnFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const int64_t next = NextOffset(w0, o);
    if (next + 4 > size) return false;
    const uint32_t w = words[next >> 2];
    return ((w >> 24) & 0x1F) == 28 && ((w >> 16) & 0xFF) == VMT_VAR;
}

// The target (-7, -5 or -1) of the instruction at offset at when it is
// push.v of an element of a local's, global's or self's array (target in
// the instruction, index on the stack); 0 for any other.
int16_t ElementReadAt(const uint32_t* words, int64_t at, int32_t size)
{
    if (at + 8 > size) return 0;
    const uint32_t w = words[at >> 2];
    const int16_t target = int16_t(w & 0xFFFF);
    if (((w >> 24) & 0x1F) != 0 || !(w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR ||
        (words[(at >> 2) + 1] & 0xF0000000u) != 0x20000000u || (target != -7 && target != -5 && target != -1))
        return 0;
    return target;
}

// The same for pop.v.v, pop.v.i or pop.v.d into such an element, with the
// value's type in t2.
int16_t ElementStoreAt(const uint32_t* words, int64_t at, int32_t size, uint32_t* t2)
{
    if (at + 8 > size) return 0;
    const uint32_t w = words[at >> 2];
    *t2 = (w >> 20) & 15;
    const int16_t target = int16_t(w & 0xFFFF);
    if (((w >> 24) & 0x1F) != 5 || !(w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR ||
        (*t2 != VMT_VAR && *t2 != VMT_INT && *t2 != VMT_DOUBLE) ||
        (words[(at >> 2) + 1] & 0xF0000000u) != 0x20000000u || (target != -7 && target != -5 && target != -1))
        return 0;
    return target;
}

bool LocalStoreFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size);
bool StackMemberReadFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size);

// Whether push.e -9 at offset at starts a read of a member of the struct on
// the stack (push.v, no index).
bool StackMemberAfter(const uint32_t* words, int64_t at, int32_t size)
{
    if (at + 4 > size) return false;
    const uint32_t w = words[at >> 2];
    return ((w >> 24) & 0x1F) == 0 && ((w >> 16) & 15) == VMT_ERROR && (w & 0xFFFF) == 0xFFF7 &&
           StackMemberReadFollows(w, words, at, size);
}

// The handler of the push.l at o (word w0; argument: push.v of argumentN)
// when its conv.v.i is followed by an element read or store (above); else null.
VMHandler LocalElementAccessFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, bool argument)
{
    const int64_t next = NextOffset(w0, o) + 4;
    uint32_t t2 = 0;
    if (const int16_t target = ElementStoreAt(words, next, size, &t2))
        return VM_PopElementAtLocalHandler(t2, target, argument);
    if (const int16_t target = ElementReadAt(words, next, size))
    {
        if (LocalStoreFollows(words[next >> 2], words, next, size)) return VM_ElementToLocalHandler(target, argument);
        if (StackMemberAfter(words, next + 8, size)) return VM_ElementMemberHandler(target, argument);
        return VM_PushElementAtLocalHandler(target, argument);
    }
    if (next + 4 <= size) return VM_NestedAtLocalHandler(words[next >> 2], argument);
    return nullptr;
}

bool OperandPush(uint32_t w0, const uint32_t* words, int64_t o, VMOperandFrom* from, uint32_t* type);

// The handler of the push.l of a plain local at o (word w0) when the push
// of an index (push.l of a plain local or push.v of argumentN, then
// conv.v.i) and pushaf or pushac follow, a[i] of a[i][j] (with a second
// such index and pushaf or popaf after it, a[i][j] itself); else null.
VMHandler NestedOfLocalFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const int64_t push = NextOffset(w0, o);
    if (push + 8 > size) return nullptr;
    const uint32_t w = words[push >> 2];
    VMOperandFrom index;
    uint32_t type;
    if (!OperandPush(w, words, push, &index, &type) ||
        (index != VMOperandFrom::Local && index != VMOperandFrom::Argument) || !ConvToIntFollows(w, words, push, size))
        return nullptr;
    const int64_t step = NextOffset(w, push) + 4;
    if (step + 4 > size) return nullptr;
    // A second index and step after it: a[i][j] read or stored in one.
    const int64_t again = step + 4;
    VMOperandFrom second;
    if (again + 8 <= size && OperandPush(words[again >> 2], words, again, &second, &type) &&
        (second == VMOperandFrom::Local || second == VMOperandFrom::Argument) &&
        ConvToIntFollows(words[again >> 2], words, again, size))
    {
        const int64_t last = NextOffset(words[again >> 2], again) + 4;
        if (last + 4 <= size)
            if (VMHandler pair = VM_NestedPairOfLocalHandler(words[step >> 2], words[last >> 2],
                                                             index == VMOperandFrom::Argument,
                                                             second == VMOperandFrom::Argument))
                return pair;
    }
    return VM_NestedOfLocalHandler(words[step >> 2], index == VMOperandFrom::Argument);
}

bool OperandAt(const uint32_t* words, int64_t o, int32_t size, VMOperandFrom* from, uint32_t* type, int64_t* end,
               bool anyArray = false);

// The handler of the pushes of a value at o (a plain local or
// argument, an element, or pushi, push.i or push.d of a number) when an index push
// follows (push.l of a plain local or push.v of argumentN and conv.v.i, or
// pushi or push.i of an int32) and then an element store of the value's
// type; else null.
VMHandler OperandIntoElementFollows(const uint32_t* words, int64_t o, int32_t size)
{
    VMOperandFrom value, index;
    uint32_t type, indexType;
    int64_t push;
    if (!OperandAt(words, o, size, &value, &type, &push, true) || push + 8 > size) return nullptr;
    const uint32_t wp = words[push >> 2];
    const uint32_t pushIndex = (wp >> 24) & 0x1F;
    if (!OperandPush(wp, words, push, &index, &indexType)) return nullptr;
    int64_t store = NextOffset(wp, push);
    if (index == VMOperandFrom::Local || index == VMOperandFrom::Argument)
    {
        if (!ConvToIntFollows(wp, words, push, size)) return nullptr;
        store += 4;
    }
    else if (pushIndex == 4 || index == VMOperandFrom::Int32)
        index = VMOperandFrom::Int32;
    else
        return nullptr;
    uint32_t t2 = 0;
    const int16_t target = ElementStoreAt(words, store, size, &t2);
    return target && t2 == type ? VM_OperandIntoElementHandler(value, index, target == TARGET_LOCAL) : nullptr;
}

// The handler of the conv.v.i at o (word w), or of the push of a constant
// there, when an element read or store (above) follows; else null.
VMHandler ElementAccessAfter(uint32_t w, const uint32_t* words, int64_t o, int32_t size, bool constant)
{
    const int64_t next = NextOffset(w, o);
    uint32_t t2 = 0;
    if (const int16_t target = ElementStoreAt(words, next, size, &t2))
        return constant ? VM_ConstantElementStoreHandler(t2, target) : VM_ConvElementStoreHandler(t2, target);
    if (const int16_t target = ElementReadAt(words, next, size))
        return constant ? VM_ConstantElementReadHandler(target) : VM_ConvElementReadHandler(target);
    return nullptr;
}

// Whether the instruction after the one at o (word w0) is pop.v.v into a
// local, target in the instruction, no index.
bool LocalStoreFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const int64_t next = NextOffset(w0, o);
    if (next + 8 > size) return false;
    const uint32_t w = words[next >> 2];
    return (w >> 24) == 0x45 && ((w >> 16) & 0xFF) == (VMT_VAR | VMT_VAR << 4) && (w & 0xFFFF) == 0xFFF9 &&
           (words[(next >> 2) + 1] & 0xF0000000u) == 0xA0000000u;
}

// The handler of push.l at o (word w0) of a plain local, or of push.v of
// argumentN, when the typed form of a number operator or a compare of kind
// 1 to 6 with that value as its right operand follows; null otherwise.
VMHandler OperandFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    const uint32_t index0 = (w0 >> 24) & 0x1F;
    const bool argument = index0 == 0;
    if ((w0 & 0xFFFF) != (argument ? 0xFFF1 : 0xFFF9) || ((w0 >> 16) & 15) != VMT_VAR || !(w0 & 0x40000000u) ||
        (words[(o >> 2) + 1] & 0xF0000000u) != 0xA0000000u)
        return nullptr;
    const int64_t next = NextOffset(w0, o);
    if (next + 4 > size) return nullptr;
    const uint32_t w = words[next >> 2];
    const uint32_t index = (w >> 24) & 0x1F;
    const uint32_t t2 = (w >> 20) & 15;
    const uint32_t mode = (w >> 8) & 15;
    if ((w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || (t2 != VMT_VAR && t2 != VMT_DOUBLE && t2 != VMT_INT))
        return nullptr;
    if (index == 21 && mode >= 1 && mode <= 6)
        return VM_LocalCompareHandler(
            mode, t2, BranchFollows(words, next, size, offsetMap) ? (words[(next >> 2) + 1] >> 24) & 0x1F : 0, argument);
    if (mode != 0) return nullptr;
    if (ValueReturnFollows(w, words, next, size))
        if (VMHandler returned = VM_OperandReturnHandler(
                index, t2, argument ? VMOperandFrom::Argument : VMOperandFrom::Local))
            return returned;
    return VM_LocalOperandHandler(index, t2, LocalStoreFollows(w, words, next, size), argument);
}

// Whether the instruction at o (word w0) pushes an operand that fused
// operators read without the stack: a plain local (push.l) or argument
// (push.v of argumentN), or a number constant (push.d, push.i32, pushi or
// push.e); *from tells which and *type the type it is pushed as.
bool OperandPush(uint32_t w0, const uint32_t* words, int64_t o, VMOperandFrom* from, uint32_t* type)
{
    const uint32_t index0 = (w0 >> 24) & 0x1F;
    const uint32_t type0 = (w0 >> 16) & 15;
    const bool extended = (w0 & 0x40000000u) != 0;
    *type = VMT_INT;
    if ((index0 == 0 || index0 == 1) && type0 == VMT_VAR && extended &&
        (w0 & 0xFFFF) == (index0 == 0 ? 0xFFF1 : 0xFFF9) && (words[(o >> 2) + 1] & 0xF0000000u) == 0xA0000000u)
        *from = index0 == 0 ? VMOperandFrom::Argument : VMOperandFrom::Local, *type = VMT_VAR;
    else if (index0 == 0 && extended && type0 == VMT_DOUBLE)
        *from = VMOperandFrom::Double, *type = VMT_DOUBLE;
    else if (index0 == 0 && extended && type0 == VMT_INT)
        *from = VMOperandFrom::Int32;
    else if ((index0 == 4 && !extended) || (index0 == 0 && !extended && type0 == VMT_ERROR))
        *from = VMOperandFrom::Immediate;
    else
        return false;
    return true;
}

// The handler of a push of a number constant at o (word w0) when the typed
// form of a number operator or a compare of kind 1 to 6 with that constant
// as its right operand and a variable as its left follows; null otherwise.
VMHandler ConstantOperandFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    VMOperandFrom from;
    uint32_t pushed;
    if (!OperandPush(w0, words, o, &from, &pushed) || !VM_IsConstantOperand(from)) return nullptr;
    const int64_t next = NextOffset(w0, o);
    if (next + 4 > size) return nullptr;
    const uint32_t w = words[next >> 2];
    const uint32_t index = (w >> 24) & 0x1F;
    const uint32_t mode = (w >> 8) & 15;
    if ((w & 0x40000000u) || ((w >> 16) & 15) != pushed || ((w >> 20) & 15) != VMT_VAR) return nullptr;
    if (index == 21 && mode >= 1 && mode <= 6)
        return VM_ConstantCompareHandler(
            mode, from, BranchFollows(words, next, size, offsetMap) ? (words[(next >> 2) + 1] >> 24) & 0x1F : 0);
    if (mode != 0) return nullptr;
    if (ValueReturnFollows(w, words, next, size))
        if (VMHandler returned = VM_OperandReturnHandler(index, VMT_VAR, from)) return returned;
    return VM_ConstantOperandHandler(index, from, LocalStoreFollows(w, words, next, size));
}

// What an operator pair's result goes on to after the operator at o (word
// w0), as VM_OperandPairHandler takes it.
VMPairEnd PairFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    if (LocalStoreFollows(w0, words, o, size)) return VMPairEnd::StoreLocal;
    if (!ConvToIntFollows(w0, words, o, size)) return VMPairEnd::Push;
    const int64_t access = NextOffset(w0, o) + 4;
    uint32_t t2 = 0;
    if (ElementStoreAt(words, access, size, &t2)) return t2 == VMT_VAR ? VMPairEnd::StoreElement : VMPairEnd::Push;
    return ElementReadAt(words, access, size) ? VMPairEnd::ReadElement : VMPairEnd::Push;
}

// The handler of two pushes at o, a plain local, argument or constant (word
// w0) then a plain local or argument, when the typed form of a number
// operator or a compare of kind 1 to 6 that takes them as its left and right
// operands follows; null otherwise.
VMHandler OperandPairFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    VMOperandFrom left, right;
    uint32_t leftType, rightType;
    if (!OperandPush(w0, words, o, &left, &leftType)) return nullptr;
    const int64_t second = NextOffset(w0, o);
    if (second + 8 > size) return nullptr;
    const uint32_t w1 = words[second >> 2];
    if (!OperandPush(w1, words, second, &right, &rightType) || VM_IsConstantOperand(right)) return nullptr;
    const int64_t next = NextOffset(w1, second);
    if (next + 4 > size) return nullptr;
    const uint32_t w = words[next >> 2];
    const uint32_t mode = (w >> 8) & 15;
    if ((w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || ((w >> 20) & 15) != leftType) return nullptr;
    if (((w >> 24) & 0x1F) == 21 && mode >= 1 && mode <= 6)
        return VM_OperandPairCompareHandler(
            mode, left, right, BranchFollows(words, next, size, offsetMap) ? (words[(next >> 2) + 1] >> 24) & 0x1F : 0);
    if (mode != 0) return nullptr;
    if (ValueReturnFollows(w, words, next, size))
        if (VMHandler returned = VM_OperandPairReturnHandler((w >> 24) & 0x1F, left, right)) return returned;
    return VM_OperandPairHandler((w >> 24) & 0x1F, left, right, PairFollows(w, words, next, size));
}

// The handler of push.l x at o (word w0) when an operand pair follows (two
// operands as OperandPairFollows or ElementPairFollows take them) with the
// typed mul on them, then add.v.v or sub.v.v and the store back into x:
// x = x +/- a * b. Null otherwise.
VMHandler AccumulateProductFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    VMOperandFrom x, left, right;
    uint32_t xType, leftType, rightType;
    int64_t second, next;
    if (!OperandPush(w0, words, o, &x, &xType) || x != VMOperandFrom::Local ||
        !OperandAt(words, NextOffset(w0, o), size, &left, &leftType, &second) ||
        !OperandAt(words, second, size, &right, &rightType, &next) ||
        (VM_IsElementOperand(left) && VM_IsElementOperand(right)) ||
        (!VM_IsElementOperand(left) && !VM_IsElementOperand(right) && VM_IsConstantOperand(right)) ||
        next + 8 > size)
        return nullptr;
    const uint32_t mul = words[next >> 2];
    if ((mul & 0x40000000u) || ((mul >> 24) & 0x1F) != 8 || ((mul >> 8) & 15) != 0 ||
        ((mul >> 16) & 15) != rightType || ((mul >> 20) & 15) != leftType)
        return nullptr;
    const int64_t add = next + 4;
    const uint32_t acc = words[add >> 2];
    if ((acc & 0x40000000u) || ((acc >> 8) & 15) != 0 || ((acc >> 16) & 15) != VMT_VAR ||
        ((acc >> 20) & 15) != VMT_VAR || !LocalStoreFollows(acc, words, add, size) ||
        (words[(add >> 2) + 2] & 0x7FFFFFF) != (words[(o >> 2) + 1] & 0x7FFFFFF))
        return nullptr;
    return VM_AccumulateProductHandler((acc >> 24) & 0x1F, left, right);
}

// Whether an element of the array of target (ElementReadAt; 0 for none) is
// one OperandAt folds.
bool IsFoldedArray(int16_t target, bool anyArray)
{
    return anyArray ? target != 0 : target == TARGET_LOCAL;
}

// The operand whose pushes start at o, as fused operators read it: what
// OperandPush takes, or an element of a local's array (an index pushed by a
// plain local or argument then conv.v.i, or by pushi or push.i of an int32,
// then the element read); *type is the type it is pushed as and *end the
// offset after its last push. False for anything else. anyArray: an
// element of a global's or self's array too, for the two forms that take
// one (CompareOperandPair, OperandIntoElement); elsewhere it is left to the
// element read's own forms, since its lookup would cost each form a second
// copy or its local arrays' path the scratch registers.
bool OperandAt(const uint32_t* words, int64_t o, int32_t size, VMOperandFrom* from, uint32_t* type, int64_t* end,
               bool anyArray)
{
    if (o + 4 > size) return false;
    const uint32_t w = words[o >> 2];
    if (((w & 0x40000000u) && o + 8 > size) || !OperandPush(w, words, o, from, type)) return false;
    *end = NextOffset(w, o);
    const uint32_t index = (w >> 24) & 0x1F;
    if ((*from == VMOperandFrom::Local || *from == VMOperandFrom::Argument) && ConvToIntFollows(w, words, o, size) &&
        IsFoldedArray(ElementReadAt(words, *end + 4, size), anyArray))
    {
        *from = *from == VMOperandFrom::Local ? VMOperandFrom::ElementAtLocal : VMOperandFrom::ElementAtArgument;
        *type = VMT_VAR;
        *end += 12;
    }
    else if ((index == 4 || *from == VMOperandFrom::Int32) && IsFoldedArray(ElementReadAt(words, *end, size), anyArray))
    {
        *from = VMOperandFrom::ElementAtConstant;
        *type = VMT_VAR;
        *end += 8;
    }
    return true;
}

// The handler of an element at o (above) when the typed form of a number
// operator or a compare of kind 1 to 6 follows that takes it as its right
// operand and a variable, double or int32 below it as its left; null otherwise.
VMHandler ElementOperandFollows(const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    VMOperandFrom from;
    uint32_t type;
    int64_t next;
    if (!OperandAt(words, o, size, &from, &type, &next) || !VM_IsElementOperand(from) || next + 4 > size)
        return nullptr;
    const uint32_t w = words[next >> 2];
    const uint32_t t2 = (w >> 20) & 15;
    const uint32_t mode = (w >> 8) & 15;
    if ((w & 0x40000000u) || ((w >> 16) & 15) != VMT_VAR || (t2 != VMT_VAR && t2 != VMT_DOUBLE && t2 != VMT_INT))
        return nullptr;
    if (((w >> 24) & 0x1F) == 21 && mode >= 1 && mode <= 6)
        return VM_ElementCompareHandler(
            mode, t2, from, BranchFollows(words, next, size, offsetMap) ? (words[(next >> 2) + 1] >> 24) & 0x1F : 0);
    if (mode != 0) return nullptr;
    return VM_ElementOperandHandler((w >> 24) & 0x1F, t2, from, LocalStoreFollows(w, words, next, size));
}

// The handler of two operands at o (above), one of them an element and the
// other a plain local, argument or constant, when the typed form of a number
// operator or a compare of kind 1 to 6 that takes them as its left and right
// operands follows; null otherwise.
VMHandler ElementPairFollows(const uint32_t* words, int64_t o, int32_t size, const int32_t* offsetMap)
{
    VMOperandFrom left, right;
    uint32_t leftType, rightType;
    int64_t second, next;
    if (!OperandAt(words, o, size, &left, &leftType, &second, true) ||
        !OperandAt(words, second, size, &right, &rightType, &next, true) ||
        VM_IsElementOperand(left) == VM_IsElementOperand(right) || next + 4 > size)
        return nullptr;
    const uint32_t w = words[next >> 2];
    const uint32_t mode = (w >> 8) & 15;
    if ((w & 0x40000000u) || ((w >> 16) & 15) != rightType || ((w >> 20) & 15) != leftType) return nullptr;
    if (((w >> 24) & 0x1F) == 21 && mode >= 1 && mode <= 6)
        return VM_OperandPairCompareHandler(
            mode, left, right, BranchFollows(words, next, size, offsetMap) ? (words[(next >> 2) + 1] >> 24) & 0x1F : 0);
    if (mode != 0) return nullptr;
    // The operator forms take a local's array alone.
    VMOperandFrom localLeft, localRight;
    if (!OperandAt(words, o, size, &localLeft, &leftType, &second) || localLeft != left ||
        !OperandAt(words, second, size, &localRight, &rightType, &next) || localRight != right)
        return nullptr;
    return VM_OperandPairHandler((w >> 24) & 0x1F, left, right, PairFollows(w, words, next, size));
}

// Whether the push.e at o (word w0) is followed by push.v of a member of
// the struct on the stack, without index.
bool StackMemberReadFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const int64_t next = NextOffset(w0, o);
    if (next + 8 > size) return false;
    const uint32_t w = words[next >> 2];
    return ((w >> 24) & 0x1F) == 0 && (w & 0x40000000u) && ((w >> 16) & 15) == VMT_VAR &&
           (words[(next >> 2) + 1] & 0xF0000000u) == 0x80000000u;
}

// The handler of the push.l of a plain local or the push.v of argumentN at
// o (word w0) followed by push.e -9 and then push.v (read) or pop.v.v
// (write) of a member of the struct on the stack, without index; null otherwise.
VMHandler HeldMemberFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const uint32_t index0 = (w0 >> 24) & 0x1F;
    const bool argument = index0 == 0;
    if ((index0 != 0 && index0 != 1) || (w0 & 0xFFFF) != (argument ? 0xFFF1 : 0xFFF9) ||
        ((w0 >> 16) & 15) != VMT_VAR || !(w0 & 0x40000000u) || (words[(o >> 2) + 1] & 0xF0000000u) != 0xA0000000u)
        return nullptr;
    const int64_t push = NextOffset(w0, o);
    if (push + 4 > size) return nullptr;
    const uint32_t w = words[push >> 2];
    if (((w >> 24) & 0x1F) != 0 || ((w >> 16) & 15) != VMT_ERROR || (w & 0xFFFF) != 0xFFF7) return nullptr;
    if (StackMemberReadFollows(w, words, push, size))
    {
        const int64_t read = NextOffset(w, push);
        return VM_HeldMemberHandler(argument, false, LocalStoreFollows(words[read >> 2], words, read, size));
    }
    const int64_t pop = NextOffset(w, push);
    if (pop + 8 > size) return nullptr;
    const uint32_t wp = words[pop >> 2];
    return ((wp >> 24) & 0x1F) == 5 && ((wp >> 16) & 0xFF) == (VMT_VAR | VMT_VAR << 4) && (wp & 0x40000000u) &&
                   (words[(pop >> 2) + 1] & 0xF0000000u) == 0x80000000u
               ? VM_HeldMemberHandler(argument, true)
               : nullptr;
}

// Whether the dup.v at o (word w0) starts a method call on the struct it
// copies: push.e -9; push.v of a member of the struct on the stack; call.v.
bool MemberCallFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    const int64_t push = NextOffset(w0, o);
    if (push + 4 > size) return false;
    const uint32_t w = words[push >> 2];
    if (((w >> 24) & 0x1F) != 0 || ((w >> 16) & 15) != VMT_ERROR || (w & 0xFFFF) != 0xFFF7 ||
        !StackMemberReadFollows(w, words, push, size))
        return false;
    const int64_t read = NextOffset(w, push);
    const int64_t call = NextOffset(words[read >> 2], read);
    if (call + 4 > size) return false;
    const uint32_t wc = words[call >> 2];
    return ((wc >> 24) & 0x1F) == 25 && ((wc >> 16) & 15) == VMT_VAR && !(wc & 0x40000000u);
}

// The handler of the push at o (word w0) of a plain local or argument when
// a unary chain from a value to a value follows (neg.v; conv.v.b, not.b or
// not, conv.b.v) and then the plain pop.v.v into a local; null otherwise.
VMHandler UnaryToLocalFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size, bool argument)
{
    int64_t at = NextOffset(w0, o), last = at;
    uint32_t lastWord = 0;
    // Whether the next instruction is the typed (mode 0) step index on type t1 (to t2 for a conv).
    const auto step = [&](uint32_t index, uint32_t t1, uint32_t t2)
    {
        if (at + 4 > size) return false;
        const uint32_t w = words[at >> 2];
        if (((w >> 24) & 0x1F) != index || (w & 0x40000000u) || ((w >> 8) & 15) != 0 ||
            ((w >> 16) & 15) != t1 || (index == 7 && ((w >> 20) & 15) != t2))
            return false;
        last = at, lastWord = w, at += 4;
        return true;
    };
    VMUnaryChain chain;
    if (step(17, VMT_VAR, 0))
        chain = VMUnaryChain::Negate;
    else if (step(7, VMT_VAR, VMT_BOOL))
    {
        chain = step(18, VMT_BOOL, 0) ? VMUnaryChain::NotTruth : VMUnaryChain::Truth;
        if (!step(7, VMT_BOOL, VMT_VAR)) return nullptr;
    }
    else
        return nullptr;
    return LocalStoreFollows(lastWord, words, last, size) ? VM_UnaryToLocalHandler(chain, argument) : nullptr;
}

// The handler of the push at o (word w0) of a plain local or argument when
// the plain conv.v.b and a bt or bf with a good target follow: a branch on
// its truth; null otherwise.
VMHandler TruthBranchFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size,
                             const int32_t* offsetMap, bool argument)
{
    const int64_t conv = NextOffset(w0, o);
    if (!ConvFollows(w0, words, o, size, VMT_VAR, VMT_BOOL) || !BranchFollows(words, conv, size, offsetMap))
        return nullptr;
    return VM_LocalTruthBranchHandler((words[(conv >> 2) + 1] >> 24) & 0x1F, argument);
}

VMHandler ChooseHandler(uint32_t w, const uint32_t* operand, const uint32_t* words, int64_t o, int32_t size,
                        const int32_t* offsetMap, VMNumberExpression** expression)
{
    const uint32_t index = (w >> 24) & 0x1F;
    const uint32_t t1 = (w >> 16) & 15;
    const uint32_t t2 = (w >> 20) & 15;
    if (g_VMGeneralFormsOnly) return OpcodeHandlerTable[index];
    if (index == 0 || index == 1) *expression = VM_DecodeNumberExpression(words, int32_t(o), size, offsetMap);
    if ((index == 0 || index == 1) && *expression) return VM_NumberExpressionHandler(*expression);
    // A unary chain on a plain local or argument stored into a local: b = -a,
    // b = !a; a branch on its truth: if (a).
    if (uint32_t pushed; index == 0 || index == 1)
        if (VMOperandFrom from; OperandPush(w, words, o, &from, &pushed) &&
                                (from == VMOperandFrom::Local || from == VMOperandFrom::Argument))
        {
            const bool argument = from == VMOperandFrom::Argument;
            if (VMHandler unary = UnaryToLocalFollows(w, words, o, size, argument)) return unary;
            if (VMHandler branch = TruthBranchFollows(w, words, o, size, offsetMap, argument)) return branch;
        }
    if (index == 1)
        if (VMHandler fused = AccumulateProductFollows(w, words, o, size)) return fused;
    if (index == 0 || index == 1)
        if (VMHandler fused = OperandFollows(w, words, o, size, offsetMap)) return fused;
    if (index == 0 || index == 4)
        if (VMHandler fused = ConstantOperandFollows(w, words, o, size, offsetMap)) return fused;
    if (index == 0 || index == 1 || index == 4)
        if (VMHandler fused = OperandPairFollows(w, words, o, size, offsetMap)) return fused;
    if (index == 0 || index == 1 || index == 4)
        if (VMHandler fused = ElementPairFollows(words, o, size, offsetMap)) return fused;
    if (index == 0 || index == 1 || index == 4)
        if (VMHandler fused = ElementOperandFollows(words, o, size, offsetMap)) return fused;
    // A local, argument or constant stored into an element at a local's,
    // argument's or constant index.
    if (index == 0 || index == 1 || index == 4)
        if (VMHandler store = OperandIntoElementFollows(words, o, size)) return store;
    // pushi or push.i of an int32 constant: an element index, when an access follows.
    if (index == 4 || (index == 0 && t1 == VMT_INT && (w & 0x40000000u)))
        if (VMHandler access = ElementAccessAfter(w, words, o, size, true)) return access;
    if (index == 1 && (w & 0xFFFF) == 0xFFF9 && t1 == VMT_VAR && (w & 0x40000000u) &&
        (*operand & 0xF0000000u) == 0xA0000000u)
        if (VMHandler nested = NestedOfLocalFollows(w, words, o, size)) return nested;
    if (index == 1 && (*operand & 0xF0000000u) == 0xA0000000u && ConvToIntFollows(w, words, o, size))
    {
        if (VMHandler access = LocalElementAccessFollows(w, words, o, size, false)) return access;
        return DoPushLocalAsInt;
    }
    if (index == 0 || index == 1)
        if (VMHandler member = HeldMemberFollows(w, words, o, size)) return member;
    if (index == 7 && ((w >> 8) & 15) == 0 && t1 == VMT_VAR && t2 == VMT_INT)
    {
        if (VMHandler access = ElementAccessAfter(w, words, o, size, false)) return access;
        return DoConvNumberToInt;
    }
    // Operands that the number forms read: a variable, double or int32 on
    // either side and a variable on at least one, the typed (mode 0) form.
    const auto numberType = [](uint32_t t) { return t == VMT_VAR || t == VMT_DOUBLE || t == VMT_INT; };
    const bool numberOperands =
        numberType(t1) && numberType(t2) && (t1 == VMT_VAR || t2 == VMT_VAR) && !(w & 0x40000000u);
    if (numberOperands && ((w >> 8) & 15) == 0 && ValueReturnFollows(w, words, o, size))
        if (VMHandler number = VM_NumberReturnHandler(index, t1, t2)) return number;
    if (numberOperands && ((w >> 8) & 15) == 0)
        if (VMHandler number = VM_NumberHandler(index, t1, t2, LocalStoreFollows(w, words, o, size))) return number;
    // A typed add of a string constant and a string constant or a value.
    const auto textType = [](uint32_t t) { return t == VMT_STRING || t == VMT_VAR; };
    if (index == 12 && ((w >> 8) & 15) == 0 && textType(t1) && textType(t2) &&
        (t1 == VMT_STRING || t2 == VMT_STRING) && !(w & 0x40000000u))
        return DoAddStrings;
    // A compare of kind 1 to 6 of any types: the number forms, or for any
    // other operands the form their kinds decide.
    if (index == 21 && ((w >> 8) & 15) >= 1 && ((w >> 8) & 15) <= 6 && !(w & 0x40000000u))
        if (VMHandler compare = VM_CompareHandler((w >> 8) & 15, t1, t2,
                                                  BranchFollows(words, o, size, offsetMap)
                                                      ? (words[(o >> 2) + 1] >> 24) & 0x1F
                                                      : 0))
            return compare;
    // A plain local or argument stored into a local: a = b.
    uint32_t pushed;
    if (VMOperandFrom from; (index == 0 || index == 1) && OperandPush(w, words, o, &from, &pushed) &&
                            (from == VMOperandFrom::Local || from == VMOperandFrom::Argument) &&
                            LocalStoreFollows(w, words, o, size))
        return VM_CopyToLocalHandler(from == VMOperandFrom::Argument);
    if (index == 0 && t1 == VMT_VAR && (w & 0x40000000u) && (w & 0xFFFF) == 0xFFF1 &&
        (*operand & 0xF0000000u) == 0xA0000000u)
    {
        if (ConvToIntFollows(w, words, o, size))
            if (VMHandler access = LocalElementAccessFollows(w, words, o, size, true)) return access;
        // Its fast path cannot fail, and every other path is DoPushArgument's.
        if (ValueReturnFollows(w, words, o, size)) return VM_Lean(DoPushArgumentReturn);
        return DoPushArgument;
    }
    // push.e (the target of every struct.x, for one) pushes its immediate as pushi.e does.
    if (index == 0 && t1 == VMT_ERROR)
        return (w & 0xFFFF) == 0xFFF7 && StackMemberReadFollows(w, words, o, size) ? DoPushStackMember : DoPushI;
    if (index == 0 && t1 == VMT_VAR && (w & 0x40000000u))
    {
        const uint32_t ref = *operand & 0xF0000000u;
        const int16_t target = int16_t(w & 0xFFFF);
        if (ref == 0xA0000000u && target == -1) return DoPushSelfMember;
        if (ref == 0x80000000u) return DoPushMember;
        if (ref == 0x20000000u && (target == -7 || target == -5 || target == -1)) return DoPushElement;
    }
    if (index == 5 && t1 == VMT_VAR && (t2 == VMT_VAR || t2 == VMT_INT || t2 == VMT_DOUBLE) &&
        (w & 0x40000000u) && (*operand & 0xF0000000u) == 0x20000000u)
    {
        const int16_t target = int16_t(w & 0xFFFF);
        if (target == -7 || target == -5 || target == -1) return VM_PopElementHandler(t2, target);
    }
    if (index == 5 && t1 == VMT_VAR && t2 == VMT_VAR && (w & 0xFFFF) == 0xFFF9 && (w & 0x40000000u))
        return DoPopLocalFused;
    if (index == 5 && t1 == VMT_VAR && (t2 == VMT_INT || t2 == VMT_DOUBLE) && (w & 0xFFFF) == 0xFFF9 &&
        (w & 0x40000000u))
        return DoPopLocalNumber;
    if (index == 5 && t1 == VMT_VAR && t2 == VMT_VAR && (w & 0x40000000u) &&
        (((w & 0xFFFF) == 0xFFFF && (*operand & 0xF0000000u) == 0xA0000000u) ||
         (*operand & 0xF0000000u) == 0x80000000u))
        return DoPopSelfFused;
    if (index == 5 && t1 == VMT_VAR && t2 == VMT_VAR && (w & 0x40000000u) && (w & 0xFFFF) == 0xFFFB &&
        (*operand & 0xF0000000u) == 0xA0000000u)
        return DoPopGlobalFused;
    if (index == 7 && ((w >> 8) & 15) == 0 && t1 == VMT_INT && t2 == VMT_VAR) return DoConvIntFused;
    if (index == 7 && ((w >> 8) & 15) == 0 && t1 == VMT_STRING && t2 == VMT_VAR) return DoConvStringFused;
    if (index == 7 && ((w >> 8) & 15) == 0 && t1 == VMT_VAR && t2 == VMT_BOOL)
        return DoConvValueToBool;
    if (index == 7 && ((w >> 8) & 15) == 0 && t1 == VMT_BOOL && t2 == VMT_VAR) return DoConvBoolToValue;
    if (index == 17 && ((w >> 8) & 15) == 0 && (t1 == VMT_VAR || t1 == VMT_DOUBLE)) return DoNegNumber;
    if (index == 18 && ((w >> 8) & 15) == 0 && t1 == VMT_BOOL) return DoNotBool;
    if (index == 6 && ((w >> 16) & 0xFF) == VMT_VAR && (w & 0xFFFF) == 0)
        return MemberCallFollows(w, words, o, size) ? DoCallMemberFused : DoDupValue;
    if (index == 25 && t1 == VMT_INT)
    {
        const int32_t id = int32_t(*operand);
        if (id >= 100000 && id < 500000 && id != 499999) return VM_CallScriptHandler(int32_t(w & 0xFFFF));
        // A call short of its built-in's declared arguments takes the general
        // call, which pads them.
        if (id >= 0 && id < 100000 && id < g_BuiltinFunctionCount &&
            int32_t(w & 0xFFFF) < g_BuiltinFunctions[id].argumentCount)
            return DoCallBuiltinFused;
        if (id >= 0 && id < 100000)
        {
            if (VMHandler own = VM_CallBuiltinOwnHandler(int32_t(w & 0xFFFF), id)) return own;
            return VM_CallBuiltinHandler(int32_t(w & 0xFFFF));
        }
        if (id < 100000) return DoCallBuiltinFused;
    }
    if (index == 28 && ((w >> 16) & 0xFF) == VMT_VAR) return DoRetValue;
    if (index == 31)
        if (VMHandler nested = VM_NestedElementHandler(w)) return nested;
    if (index == 2) return DoPushGlobalFused;
    // (Like the argument's: a fast path that cannot fail, else DoPushLocal.)
    if (index == 1 && t1 == VMT_VAR && (w & 0x40000000u) && ValueReturnFollows(w, words, o, size))
        return VM_Lean(DoPushLocalReturn);
    if ((index == 4 || (index == 0 && t1 == VMT_INT && (w & 0x40000000u))) && IntToValueFollows(w, words, o, size))
    {
        // (As for the argument's: a fast path that cannot fail, else DoPushIntAsValue.)
        if (ValueReturnFollows(words[NextOffset(w, o) >> 2], words, NextOffset(w, o), size))
            return VM_Lean(DoPushIntAsValueReturn);
        return DoPushIntAsValue;
    }
    return OpcodeHandlerTable[index];
}

// x = x + e: the push of a plain local x (k, its handler still the plain
// push), then records that push plain locals, arguments or number
// constants, convert or work out numbers, never reaching below x's item,
// then add.v.v of x and e's last operator's result, then the plain pop.v.v
// back into x. Nothing between writes x, calls or branches, no branch lands
// inside, and the record before the push ends a statement (a pop, or none),
// so no form before runs the push itself. The end's record (the add) or -1.
int32_t HeldBackAddAt(const VMOp* ops, int32_t k, int32_t n, const std::vector<bool>& targets)
{
    const auto plainRef = [](const VMOp& op) { return (*op.operand & 0xF0000000u) == 0xA0000000u; };
    const auto isOperator = [](uint32_t w)
    {
        const uint32_t code = w >> 24;
        return (code >= 8 && code <= 16) || code == 19 || code == 20;
    };
    if (ops[k].handler != DoPushLocal || ((ops[k].word >> 16) & 15) != VMT_VAR || !plainRef(ops[k]) ||
        (k > 0 && (ops[k - 1].word >> 24) != 0x45))
        return -1;
    int32_t depth = 0; // the items above x's
    for (int32_t m = k + 1; m + 1 < n; ++m)
    {
        if (targets[m]) return -1;
        const uint32_t w = ops[m].word, code = w >> 24, type = (w >> 16) & 15;
        if (code == 0x0C && depth == 1 && type == VMT_VAR && ((w >> 20) & 15) == VMT_VAR && ((w >> 8) & 15) == 0 &&
            isOperator(ops[m - 1].word))
        {
            const uint32_t pop = ops[m + 1].word;
            if (targets[m + 1] || (pop >> 24) != 0x45 || ((pop >> 16) & 0xFF) != (VMT_VAR | VMT_VAR << 4) ||
                (pop & 0xFFFF) != 0xFFF9 || !plainRef(ops[m + 1]) || ops[m + 1].id != ops[k].id)
                return -1;
            return m;
        }
        const bool local = (code == 0xC1 && (w & 0xFFFF) == 0xFFF9) || (code == 0xC0 && (w & 0xFFFF) == 0xFFF1);
        if ((local && type == VMT_VAR && plainRef(ops[m])) || code == 0x84 ||
            (code == 0xC0 && (type == VMT_INT || type == VMT_DOUBLE)))
            ++depth;
        else if (isOperator(w) && depth >= 2)
            --depth;
        else if (code != 0x07 || depth < 1)
            return -1;
    }
    return -1;
}

void HoldBackAddedPushes(VMOp* ops, int32_t n, const int32_t* offsetMap, int32_t size)
{
    // Every record a branch may land on.
    std::vector<bool> targets(size_t(n) + 1, false);
    for (int32_t k = 0; k < n; ++k)
        if (IsBranchHandler((ops[k].word >> 24) & 0x1F))
        {
            const int64_t target = ops[k].offset + 4 * int64_t{VM_BranchOffset(ops[k].word)};
            if (target >= 0 && target < size && offsetMap[target >> 2] >= 0) targets[offsetMap[target >> 2]] = true;
        }
    for (int32_t k = 0; k < n; ++k)
        if (const int32_t m = HeldBackAddAt(ops, k, n, targets); m > 0)
        {
            ops[k].handler = VM_HeldBackPushHandler();
            ops[m].handler = VM_AddIntoHeldLocalHandler();
            k = m;
        }
}

PreparedForm* Build(const uint32_t* words, int32_t size)
{
    if (size < 0) size = 0;
    size &= ~3;
    const int32_t wordCount = size / 4;
    int32_t n = 0;
    for (int64_t o = 0; o < size; ++n)
    {
        const uint32_t w = words[o >> 2];
        o += 4 + ((w & 0x40000000u) ? g_VMOperandSize[(w >> 16) & 15] : 0);
    }
    auto* form = new PreparedForm{
        words, size, 1, false, new VMOp[size_t(n) + 2](), new int32_t[size_t(wordCount) + 1](), n};
    for (int32_t i = 0; i < wordCount; ++i)
        form->offsetMap[i] = -1;
    // The end of the code maps to the end record.
    form->offsetMap[wordCount] = n;
    VMOp* ops = form->Ops();
    int32_t i = 0;
    for (int64_t o = 0; o < size; ++i)
    {
        const uint32_t w = words[o >> 2];
        form->offsetMap[o >> 2] = i;
        ops[i].word = w;
        ops[i].offset = int32_t(o);
        ops[i].operand = words + (o >> 2) + 1;
        // The same word operand[0] reads, wherever it lies inside the code.
        if (o + 8 <= size) ops[i].id = int32_t(words[(o >> 2) + 1] & 0x7FFFFFF);
        if (((w >> 24) & 0x1F) == 21) ops[i].hint = VM_CompareMaskOf((w >> 8) & 15);
        // A pop into a local or into an element of one.
        if (((w >> 24) & 0x1F) == 5 && (w & 0xFFFF) == 0xFFF9) form->storesLocals = true;
        o += 4 + ((w & 0x40000000u) ? g_VMOperandSize[(w >> 16) & 15] : 0);
    }
    // The record before the first instruction is never run; the end record runs the code's end.
    form->records[0].handler = DoEndOfCode;
    ops[n].handler = DoEndOfCode;
    ops[n].offset = size;
    ops[n].operand = words + wordCount;
    i = 0;
    for (int64_t o = 0; o < size; ++i)
    {
        const uint32_t w = words[o >> 2];
        const int32_t available = (w & 0x40000000u) ? g_VMOperandSize[(w >> 16) & 15] : 0;
        const uint32_t index = (w >> 24) & 0x1F;
        VMHandler handler;
        if (o + 4 + available > size)
            handler = DoBadTruncated;
        else if (OperandNeeded(w) > available)
            handler = DoBadOperand;
        else
        {
            VMNumberExpression* expression = nullptr;
            handler = ChooseHandler(w, words + (o >> 2) + 1, words, o, size, form->offsetMap, &expression);
            // Room in the global slot table for each global the code names.
            if (available >= 4 && (index == 2 || ((index == 0 || index == 5) && int16_t(w & 0xFFFF) == TARGET_GLOBAL)))
                VM_CoverGlobalSlot(int32_t(words[(o >> 2) + 1] & 0x7FFFFFF));
            if (expression)
            {
                VM_ResolveNumberExpression(expression, ops, form->offsetMap);
                ops[i].expression = expression;
            }
            // A string constant's string is made once, with the form, and
            // every push of it takes a reference: no allocation and copy per
            // push. An index outside the table keeps the general push's error.
            if (handler == DoPush && !g_VMGeneralFormsOnly && ((w >> 16) & 15) == VMT_STRING)
                if (const char* text = WAD_GetString(words[(o >> 2) + 1]))
                {
                    ops[i].text = RefCountedString_New(text);
                    handler = DoPushString;
                }
            // popenv with 0xF0 in bits 16-23 leaves the statement without branching.
            if (IsBranchHandler(index) && !(index == 27 && ((w >> 16) & 0xFF) == 0xF0))
            {
                const int64_t target = o + 4 * int64_t{VM_BranchOffset(w)};
                if (target < 0 || target > size || (target < size && form->offsetMap[target >> 2] < 0))
                    handler = DoBadBranch;
                else if (!expression)
                    ops[i].target = ops + form->offsetMap[target >> 2];
            }
        }
        ops[i].handler = handler;
        o += 4 + available;
    }
    // A script call whose result is dropped tells its frame so, and a
    // by-name call passes the drop over; the drop keeps its handler for a
    // jump to it and every other return.
    if (!g_VMGeneralFormsOnly)
        for (int32_t k = 0; k + 1 < n; ++k)
        {
            if (VMHandler dropped = VM_CallScriptDroppedHandler(&ops[k]))
                ops[k].handler = dropped;
            else if (VMHandler builtin = VM_CallBuiltinDroppedHandler(&ops[k]))
                ops[k].handler = builtin;
        }
    // A by-name call of a local's or an argument's struct by a local's or
    // an argument's name reads them where they lie (after the drops: its
    // form knows whether the call's result is dropped); the pushes and the
    // call keep their handlers for a jump to them.
    if (!g_VMGeneralFormsOnly)
        for (int32_t k = 0; k + 2 < n; ++k)
            if (VMHandler byName = VM_ByNameFromPushesHandler(ops, k, n)) ops[k].handler = VM_Lean(byName);
    // A plain push whose next record is one too runs both (after the by-name
    // calls, which take their pushes first); the second keeps its own
    // handler for a jump to it.
    if (!g_VMGeneralFormsOnly)
        for (int32_t k = 0; k + 1 < n; ++k)
            if (VMHandler pair = VM_PushPairHandler(ops, k, n)) ops[k].handler = VM_Lean(pair);
    if (!g_VMGeneralFormsOnly) HoldBackAddedPushes(ops, n, form->offsetMap, size);
    // Last, once every record has its handler.
    for (int32_t k = 0; k < n + 2; ++k)
        form->records[k].run = VM_RunEntry(form->records[k].handler);
    // A group that ends in a branch to lean handlers either way goes on
    // without storing. A number expression knows where it goes; any other
    // group's branch is the first bt or bf from its record on.
    const auto& twins = LeanTwins();
    const auto lean = [](const VMOp* op) { return op->run == op->handler; };
    for (int32_t k = 0; k < n; ++k)
    {
        if (ops[k].handler == DoBranch && !g_VMGeneralFormsOnly && ops[k].target && lean(ops[k].target))
        {
            ops[k].handler = ops[k].run = DoBranchLean;
            continue;
        }
        // A store then b back to the loop's test of what it stored.
        if (const auto loop = LoopTestTwins().find(ops[k].handler); loop != LoopTestTwins().end())
        {
            const int32_t j = k + loop->second.jumpAt;
            if (j < n && (ops[j].handler == DoBranch || ops[j].handler == DoBranchLean) && ops[j].target &&
                ops[j].target < ops + n && VM_IsLoopTestOf(ops[j].target, int32_t(ops[j - 1].operand[0] & 0x7FFFFFF)))
                ops[k].handler = ops[k].run = loop->second.twin;
            continue;
        }
        const auto twin = twins.find(ops[k].handler);
        if (twin == twins.end()) continue;
        if (((ops[k].word >> 24) & 0x1F) <= 1 && ops[k].expression)
        {
            if (VM_NumberExpressionGoesToLean(ops[k].expression, lean))
                ops[k].handler = ops[k].run = twin->second;
            continue;
        }
        int32_t b = k;
        while (b < n && b < k + 4 && (((ops[b].word >> 24) & 0x1F) < 23 || ((ops[b].word >> 24) & 0x1F) > 24))
            ++b;
        if (b < n && b < k + 4 && ops[b].target && lean(ops[b].target) && lean(&ops[b + 1]))
            ops[k].handler = ops[k].run = twin->second;
    }
    // An operator whose result the next record takes as an operand hands it
    // over in a register, where the fast forms make it (last: the next
    // record's handler is the one it keeps).
    if (!g_VMGeneralFormsOnly)
        for (int32_t k = 0; k + 1 < n; ++k)
        {
            const uint32_t index = (ops[k].word >> 24) & 0x1F;
            // Every number operator: mul, div, whole division, mod, add,
            // sub, and, or, xor and the shifts.
            if ((index >= 8 && index <= 16) || index == 19 || index == 20)
                ops[k].resultStep = VM_ResultStepOf(ops[k + 1].handler);
        }
    // Then the number expressions whose value goes on so take the form that hands it over.
    if (!g_VMGeneralFormsOnly)
        for (int32_t k = 0; k < n; ++k)
            if (((ops[k].word >> 24) & 0x1F) <= 1 && ops[k].handler != DoPushString && ops[k].expression)
                if (const auto twin = PassingTwins().find(ops[k].handler);
                    twin != PassingTwins().end() && VM_NumberExpressionPasses(ops[k].expression))
                    ops[k].handler = ops[k].run = twin->second;
    return form;
}

void FreeForm(PreparedForm* form)
{
    LiveForms().erase(form);
    VMOp* ops = form->Ops();
    for (int32_t i = 0; i < form->count; ++i)
    {
        // Pushes hold a number expression, a string or nothing; branches hold their target.
        if (ops[i].handler == DoPushString)
            ops[i].text->Release();
        else if (((ops[i].word >> 24) & 0x1F) <= 1 && ops[i].expression)
            VM_FreeNumberExpression(const_cast<VMNumberExpression*>(ops[i].expression));
    }
    delete[] form->records;
    delete[] form->offsetMap;
    delete form;
}
} // namespace

bool VM_LocalStoreFollows(uint32_t w0, const uint32_t* words, int64_t o, int32_t size)
{
    return LocalStoreFollows(w0, words, o, size);
}

void VMBuffer_Prepare(VMBuffer* buffer)
{
    if (buffer->m_prepared) return;
    FormMap& map = Forms();
    PreparedForm* form = nullptr;
    if (PreparedForm** found = map.FindValue(buffer->m_pBuffer))
    {
        if ((*found)->size == (buffer->m_size & ~3))
        {
            form = *found;
            ++form->uses;
        }
    }
    if (!form)
    {
        // Break words of the debugger are taken out while the code is read,
        // so the form is that of the real instructions.
        // While a debugger is attached every instruction gets its own
        // handler, so a breakpoint or a step can stop at any of them.
        const bool breakWords = Debug_BreakWordsLive();
        const bool generalOnly = g_VMGeneralFormsOnly;
        if (breakWords) Debug_RestoreBreakpointWords();
        if (Debug_IsConnected()) g_VMGeneralFormsOnly = true;
        form = Build(buffer->m_pBuffer, buffer->m_size);
        g_VMGeneralFormsOnly = generalOnly;
        if (breakWords) Debug_ApplyBreakpointWords();
        LiveForms().insert(form);
        // One stretch of words is cached once; a buffer that claims another
        // length over the same words gets a form of its own.
        if (!map.Contains(buffer->m_pBuffer))
        {
            form->cached = true;
            map.Insert(buffer->m_pBuffer, form);
        }
    }
    buffer->m_form = form;
    buffer->m_prepared = form->Ops();
    buffer->m_offsetMap = form->offsetMap;
}

void VMBuffer_ReleasePrepared(VMBuffer* buffer)
{
    auto* form = static_cast<PreparedForm*>(buffer->m_form);
    if (!form) return;
    // Live calls from this buffer stop trusting their saved records.
    VM_ForgetSavedRecords(form->records, form->records + form->count + 2);
    buffer->m_form = nullptr;
    buffer->m_prepared = nullptr;
    buffer->m_offsetMap = nullptr;
    buffer->m_callStart = nullptr;
    buffer->m_callLocals = 0;
    if (--form->uses > 0) return;
    if (form->cached) Forms().Remove(form->words);
    FreeForm(form);
}

void VMBuffer_PrepareAllForDebugger()
{
    // A fused handler runs a group of instructions out of sight of the
    // debugger's check before each instruction, so a breakpoint or step inside
    // the group would never stop. Every instruction gets its general handler
    // instead, in place: buffers and running frames keep their records, and
    // what a record holds besides its handler (a number expression, a branch
    // target) stays as it is until the form goes. A held-back push and its
    // add stay too: a frame may be between them, its push not made (both
    // run each record as its own step).
    const VMHandler heldBack = VM_HeldBackPushHandler(), addInto = VM_AddIntoHeldLocalHandler();
    for (PreparedForm* form : LiveForms())
    {
        VMOp* ops = form->Ops();
        for (int32_t i = 0; i < form->count; ++i)
        {
            VMHandler& handler = ops[i].handler;
            if (handler != DoBadTruncated && handler != DoBadOperand && handler != DoBadBranch &&
                handler != heldBack && handler != addInto)
                handler = OpcodeHandlerTable[(ops[i].word >> 24) & 0x1F];
            ops[i].run = VM_RunEntry(handler);
        }
    }
}

int32_t VMBuffer_CachedFormCount()
{
    int32_t n = 0;
    for (auto& entry : Forms())
    {
        (void)entry;
        ++n;
    }
    return n;
}

void VMBuffer::Prepare()
{
    VMBuffer_Prepare(this);
}

void VMBuffer::ReleasePrepared()
{
    VMBuffer_ReleasePrepared(this);
}

VMBuffer::~VMBuffer()
{
    // Breakpoints in code that goes away go with it: nothing is ever
    // written into the freed words.
    Debug_ForgetCode(m_pBuffer, m_size);
    VMBuffer_ReleasePrepared(this);
}

// ---------------------------------------------------------------------------
// Handlers in place of damaged instructions.

uint8_t* DoBadTruncated(const VMOp*, uint8_t* sp, VMContext* c)
{
    return VM_BadCode(c, sp, "instruction runs past the end of the code");
}

uint8_t* DoBadOperand(const VMOp*, uint8_t* sp, VMContext* c)
{
    return VM_BadCode(c, sp, "instruction lacks its operand");
}

uint8_t* DoBadBranch(const VMOp*, uint8_t* sp, VMContext* c)
{
    return VM_BadCode(c, sp, "branch target outside the code");
}
