#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Arrays.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Element.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace bc;

// The type-specialised handlers that preparation installs give what the
// general handlers give, value kind, bits and error text alike, for every
// pair of operand kinds: each program runs once as prepared and once with
// only the general handlers.

namespace
{
class VMFastPaths : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

RValue Text(const char* t)
{
    RValue v;
    RValue_SetString(&v, t);
    return v;
}
RValue Int32(int32_t i)
{
    RValue v;
    v.v64 = 0;
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}
RValue Int64(int64_t i)
{
    RValue v;
    v.v64 = i;
    v.kind = VALUE_INT64;
    return v;
}
RValue Boolean(bool b)
{
    RValue v(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}
// {x: 2.5, s: "ab"}
RValue Struct()
{
    KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(o); // until the run ends (Run)
    *o->GetSlot(Variable_GetSlot("x")) = RValue(2.5);
    RValue_SetString(o->GetSlot(Variable_GetSlot("s")), "ab");
    RValue v;
    v.pObj = o;
    v.kind = VALUE_OBJECT;
    return v;
}
// [1.5, "ab"]
RValue Array()
{
    RValue v;
    RValue_SetArray(&v, Array_Create());
    GC_AddToRootContainer(v.pArray->m_pHolder); // until the run ends (Run)
    RValue one(1.5), text;
    RValue_SetString(&text, "ab");
    Array_SetElement(&v, &one, nullptr, 0);
    Array_SetElement(&v, &text, nullptr, 1);
    RValue_Free(&text);
    return v;
}
// The same array with room for eight more items past its end: a number
// written one past the end then only moves the length.
RValue ArrayWithRoom()
{
    RValue v = Array();
    RValueArray_Resize(v.pArray, 10);
    RValueArray_Resize(v.pArray, 2);
    return v;
}
RValue Undefined()
{
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

struct Kind
{
    const char* name;
    std::function<RValue()> make;
};

// What a run left: the error text, or the value's kind and bits (text for strings).
std::string Outcome(const VMRun& r)
{
    if (r.Failed()) return "error: " + r.error;
    const RValue& v = r.value;
    std::string out = "kind " + std::to_string(v.Kind()) + " ";
    if (v.Kind() == VALUE_STRING) return out + (v.pString ? v.pString->Text() : "");
    // Each run makes its own structs and arrays: their shapes are compared.
    if (v.Kind() == VALUE_OBJECT) return out + "object";
    if (v.Kind() == VALUE_ARRAY) return out + "array of " + std::to_string(v.pArray ? v.pArray->m_Length : -1);
    uint64_t bits = 0;
    std::memcpy(&bits, &v.val, 8);
    if (v.Kind() == VALUE_REAL && std::isnan(v.val)) bits = 0x7FF8000000000000ull; // any NaN
    return out + std::to_string(bits);
}

// self (when given) is a struct made for the run, {x: 2.5, s: "ab"}.
std::string Run(const std::vector<uint32_t>& words, const RValue& left, const RValue& right, bool general,
                bool withSelf = false)
{
    g_VMGeneralFormsOnly = general;
    std::vector<RValue> args{left, right};
    if (withSelf) args.push_back(Struct());
    CInstance* self = withSelf ? AsInstance(args.back().pObj) : nullptr;
    VMRun r = VMTest_Run(words, &args, self, nullptr, 2);
    g_VMGeneralFormsOnly = false;
    Exception_ClearPending();
    std::string out = Outcome(r);
    RValue_Free(&r.value);
    for (RValue& a : args)
    {
        if (a.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(a.pObj);
        if (a.Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(a.pArray->m_pHolder);
        RValue_Free(&a);
    }
    return out;
}

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"real", [] { return RValue(2.5); }},
        {"negative zero", [] { return RValue(-0.0); }},
        {"zero", [] { return RValue(0.0); }},
        {"nan", [] { return RValue(std::nan("")); }},
        {"infinity", [] { return RValue(INFINITY); }},
        {"int32", [] { return Int32(7); }},
        {"int64", [] { return Int64(int64_t{1} << 40); }},
        {"bool", [] { return Boolean(true); }},
        {"number string", [] { return Text("12"); }},
        {"text", [] { return Text("ab"); }},
        {"undefined", [] { return Undefined(); }},
        {"struct", [] { return Struct(); }},
        {"array", [] { return Array(); }},
    };
    return kinds;
}

// The operands: both arguments, or the first and an immediate of the
// instruction on the right or on the left.
enum class Right
{
    Variable,
    Double,
    Int,
    DoubleOnLeft,
    IntOnLeft,
};
constexpr Right kOperandShapes[] = {Right::Variable, Right::Double, Right::Int, Right::DoubleOnLeft,
                                    Right::IntOnLeft};

void PushOperands(ByteCodeAssembler& a, Right right)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    if (right == Right::DoubleOnLeft) a.PushD(0.5);
    if (right == Right::IntOnLeft) a.PushInt(3);
    a.PushVar(-15, VarRef(base));
    if (right == Right::Variable)
        a.PushVar(-15, VarRef(base + 1));
    else if (right == Right::Double)
        a.PushD(0.5);
    else if (right == Right::Int)
        a.PushInt(3);
}

// The types of the right and the left operand.
uint32_t TypeOf(Right right)
{
    return right == Right::Double ? D : right == Right::Int ? I : V;
}
uint32_t LeftTypeOf(Right right)
{
    return right == Right::DoubleOnLeft ? D : right == Right::IntOnLeft ? I : V;
}
std::string ShapeName(Right right)
{
    return "types " + std::to_string(TypeOf(right)) + ", " + std::to_string(LeftTypeOf(right));
}

bool IsReference(const char* kind)
{
    return std::string(kind) == "struct" || std::string(kind) == "array";
}
// Pairs whose result follows the addresses of the structs or arrays (each run
// makes new ones) are left out: orders of two references, numbers made of one.
bool BothReferences(const char* l, const char* r)
{
    return IsReference(l) && std::string(l) == r;
}
bool LeftReference(const char* l, const char*)
{
    return IsReference(l);
}

// The value an element store of type t2 takes in the tables below: 0.5 as a
// value or a double, 3 as an int32.
void PushStoredValue(ByteCodeAssembler& a, uint32_t t2)
{
    if (t2 == V)
        a.PushD(0.5).Conv(D, V);
    else if (t2 == I)
        a.PushInt(3);
    else
        a.PushD(0.5);
}

// Each program runs with the run's locals in a member map (no locals
// declared) and in inline slots, where the fast paths read and write them.
void ExpectSame(const std::vector<uint32_t>& words, const std::string& what,
                bool (*addressDependent)(const char*, const char*) = nullptr, bool withSelf = false)
{
    const int32_t declared = g_VariableCounts.maxLocals;
    for (const int32_t locals : {declared, 8})
    {
        g_VariableCounts.maxLocals = locals;
        for (const Kind& l : Kinds())
            for (const Kind& r : Kinds())
            {
                if (addressDependent && addressDependent(l.name, r.name)) continue;
                const std::string general = Run(words, l.make(), r.make(), true, withSelf);
                const std::string fast = Run(words, l.make(), r.make(), false, withSelf);
                EXPECT_EQ(fast, general) << what << " with " << l.name << " and " << r.name << ", " << locals
                                         << " inline locals";
            }
    }
    g_VariableCounts.maxLocals = declared;
}

// What a conversion's rows run over: a stack that grew past its first block,
// or an int32 item that puts the converted value off 8-byte alignment.
void PushBelowTheConversion(ByteCodeAssembler& a, bool grownStack, bool aboveAnInt)
{
    if (grownStack)
        for (int32_t n = 0; n < 4500; ++n)
            a.PushD(0.0);
    if (aboveAnInt) a.PushI(5);
}
} // namespace

TEST_F(VMFastPaths, ArithmeticMatchesTheGeneralHandlers)
{
    ByteCodeStrings strings({"held"});
    const std::pair<uint8_t, const char*> ops[] = {
        {ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}, {MOD, "mod"},
        {AND, "and"}, {OR, "or"},   {XOR, "xor"}, {SHL, "shl"}, {SHR, "shr"}};
    for (Right right : kOperandShapes)
        for (const auto& [op, name] : ops)
        {
            ByteCodeAssembler a;
            PushOperands(a, right);
            a.Bin(op, TypeOf(right), LeftTypeOf(right)).Ret(V);
            ExpectSame(a.Finish(), std::string(name) + " " + ShapeName(right));
            // The result stored into a local: one left unset, one holding a
            // string and one holding argument0 (a struct or array, say).
            for (int held = 0; held < 3; ++held)
            {
                ByteCodeAssembler store;
                const int32_t base = g_InstanceBuiltinCount + 2;
                if (held == 1) store.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(4));
                if (held == 2) store.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(4));
                PushOperands(store, right);
                store.Bin(op, TypeOf(right), LeftTypeOf(right)).Pop(V, V, -7, VarRef(4)).PushLocal(4).Ret(V);
                ExpectSame(store.Finish(),
                           std::string(name) + " into a local holding " + std::to_string(held) + ", " + ShapeName(right));
            }
        }
}

TEST_F(VMFastPaths, OperatorsWithALocalOnTheRightMatchTheGeneralHandlers)
{
    // local5 = argument1; then left op local5 with the left an argument, a
    // double or an int32, the result left on the stack or stored into a
    // local that is unset or holds a string, a number or argument0.
    ByteCodeStrings strings({"held"});
    const std::pair<uint8_t, const char*> ops[] = {
        {ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}, {MOD, "mod"},
        {AND, "and"}, {OR, "or"},   {XOR, "xor"}, {SHL, "shl"}, {SHR, "shr"}};
    const int32_t base = g_InstanceBuiltinCount + 2;
    for (const uint32_t left : {V, D, I})
        for (const auto& [op, name] : ops)
            for (int held = -1; held < 4; ++held)
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(5));
                if (held == 1) a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(4));
                if (held == 2) a.PushD(1.5).Conv(D, V).Pop(V, V, -7, VarRef(4));
                if (held == 3) a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(4));
                if (left == V) a.PushVar(-15, VarRef(base));
                if (left == D) a.PushD(0.5);
                if (left == I) a.PushInt(3);
                a.PushLocal(5).Bin(op, V, left);
                if (held >= 0) a.Pop(V, V, -7, VarRef(4)).PushLocal(4);
                a.Ret(V);
                ExpectSame(a.Finish(), std::string(name) + " of a local on the right, left type " +
                                           std::to_string(left) + ", stored over " + std::to_string(held));
            }
    // The compares of kinds 1 to 6, alone and followed by bt or bf.
    for (const uint32_t left : {V, D, I})
        for (uint32_t kind = 1; kind <= 6; ++kind)
            for (int branch = 0; branch < 3; ++branch)
            {
                ByteCodeAssembler a;
                const auto taken = a.NewLabel();
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(5));
                if (left == V) a.PushVar(-15, VarRef(base));
                if (left == D) a.PushD(0.5);
                if (left == I) a.PushInt(3);
                a.PushLocal(5).Set(kind, V, left);
                if (branch == 0) a.Conv(B, V).Ret(V);
                if (branch == 1) a.Bt(taken);
                if (branch == 2) a.Bf(taken);
                if (branch > 0) a.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
                ExpectSame(a.Finish(),
                           "set kind " + std::to_string(kind) + " of a local on the right, left type " +
                               std::to_string(left) + ", branch " + std::to_string(branch),
                           kind != 3 && kind != 4 ? BothReferences : nullptr);
            }
}

TEST_F(VMFastPaths, ComparesAndFusedBranchesMatchTheGeneralHandlers)
{
    for (Right right : kOperandShapes)
        for (uint32_t kind = 1; kind <= 6; ++kind)
        {
            const std::string what = "set kind " + std::to_string(kind) + " " + ShapeName(right);
            ByteCodeAssembler alone;
            PushOperands(alone, right);
            alone.Set(kind, TypeOf(right), LeftTypeOf(right)).Conv(B, V).Ret(V);
            ExpectSame(alone.Finish(), what, kind != 3 && kind != 4 ? BothReferences : nullptr);
            for (bool onTrue : {false, true})
            {
                ByteCodeAssembler a;
                const auto taken = a.NewLabel();
                PushOperands(a, right);
                a.Set(kind, TypeOf(right), LeftTypeOf(right));
                onTrue ? a.Bt(taken) : a.Bf(taken);
                a.PushD(1).Conv(D, V).Ret(V);
                a.Bind(taken).PushD(0).Conv(D, V).Ret(V);
                ExpectSame(a.Finish(), what + (onTrue ? " then bt" : " then bf"),
                           kind != 3 && kind != 4 ? BothReferences : nullptr);
            }
        }
}

namespace
{
// Pairs where either side is a struct or an array: made text, its address
// orders it.
bool EitherReference(const char* l, const char* r)
{
    return IsReference(l) || IsReference(r);
}
// Pairs of two references of any kinds: made numbers, a struct and an array
// order by their addresses too.
bool TwoReferences(const char* l, const char* r)
{
    return IsReference(l) && IsReference(r);
}
// A struct or array made a number is its address, which orders it against
// any number: such a side is left out of the orders too.
bool RightReference(const char*, const char* r)
{
    return IsReference(r);
}
bool IsNumberType(uint32_t t)
{
    return t == D || t == I || t == L;
}
} // namespace

TEST_F(VMFastPaths, ComparesOfEveryItemTypePairMatchTheGeneralHandlers)
{
    // argument0 (left) and argument1 (right), each kind of value, each made
    // an item of every type a compare takes (a value, a double, an int32, an
    // int64, a bool, a string), compared by each kind, alone and before bf
    // (and bt for the equalities): strings against strings, structs, arrays,
    // undefined, bools and int64s against numbers, NaN, and whatever raises.
    const int32_t base = g_InstanceBuiltinCount + 2;
    constexpr uint32_t kTypes[] = {V, D, I, L, B, S};
    for (uint32_t lt : kTypes)
        for (uint32_t rt : kTypes)
            for (uint32_t kind = 1; kind <= 6; ++kind)
                for (int branch = 0; branch < 3; ++branch)
                {
                    const bool equality = kind == 3 || kind == 4;
                    if (branch == 1 && !equality) continue;
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    a.PushVar(-15, VarRef(base));
                    if (lt != V) a.Conv(V, lt);
                    a.PushVar(-15, VarRef(base + 1));
                    if (rt != V) a.Conv(V, rt);
                    a.Set(kind, rt, lt);
                    if (branch == 0) a.Conv(B, V).Ret(V);
                    if (branch == 1) a.Bt(taken);
                    if (branch == 2) a.Bf(taken);
                    if (branch > 0) a.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
                    ExpectSame(a.Finish(),
                               "set kind " + std::to_string(kind) + " types " + std::to_string(rt) + ", " +
                                   std::to_string(lt) + ", branch " + std::to_string(branch),
                               lt == S || rt == S                     ? EitherReference
                               : equality                             ? nullptr
                               : IsNumberType(lt) && IsNumberType(rt) ? EitherReference
                               : IsNumberType(lt)                     ? LeftReference
                               : IsNumberType(rt)                     ? RightReference
                                                                      : TwoReferences);
                }
}

TEST_F(VMFastPaths, LocalStoresAndArgumentReadsMatchTheGeneralHandlers)
{
    // local0 = argument0; local0 = argument1; return local0 (a plain store
    // over each kind of slot, strings released by the sanitizer build's check).
    ByteCodeAssembler a;
    const int32_t base = g_InstanceBuiltinCount + 2;
    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
    a.PushLocal(0).Ret(V);
    ExpectSame(a.Finish(), "store");
    // local1 = argument1; local0 = argument0; local0 = local1 (local2, never
    // stored, in its place once; local0 itself once); return local0: a local
    // copied into a local over each kind of slot.
    for (const int32_t from : {1, 2, 0})
    {
        ByteCodeAssembler copy;
        copy.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
        copy.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        copy.PushLocal(from).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V);
        ExpectSame(copy.Finish(), "local" + std::to_string(from) + " copied into local0");
    }
    // local0 = argument0; local0 = a typed number; return local0: an int32
    // or a double over each kind of slot, the first store into a frame's
    // locals, and one into a local past the inline ones.
    for (const bool int32 : {true, false})
        for (const int32_t local : {0, 9})
        {
            ByteCodeAssembler number;
            number.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(local));
            (int32 ? number.PushInt(-7) : number.PushD(-0.0)).Pop(V, int32 ? I : D, -7, VarRef(local));
            number.PushLocal(local).Ret(V);
            ExpectSame(number.Finish(), std::string(int32 ? "int32" : "double") + " into local" +
                                            std::to_string(local));
            ByteCodeAssembler first;
            (int32 ? first.PushInt(2147483647) : first.PushD(1e300)).Pop(V, int32 ? I : D, -7, VarRef(local));
            first.PushLocal(local).Ret(V);
            ExpectSame(first.Finish(), std::string("first store of a typed number into local") +
                                           std::to_string(local));
        }
    // self.member = argument0; self.member = argument1; return self.member,
    // for a member self has (a number, a string) and one it lacks.
    for (const char* member : {"x", "s", "nope"})
    {
        const int32_t id = Variable_GetSlot(member);
        ByteCodeAssembler self;
        self.PushVar(-15, VarRef(base)).Pop(V, V, -1, VarRef(id));
        self.PushVar(-15, VarRef(base + 1)).Pop(V, V, -1, VarRef(id));
        self.PushVar(-1, VarRef(id)).Ret(V);
        ExpectSame(self.Finish(), std::string("store into self.") + member, nullptr, true);
    }
    // global.g = argument0; global.g = argument1; return global.g, from an
    // unset global and from a number with each kind of flags: the value, and
    // the flags the slot is left with (the store keeps a set global's flags).
    {
        const int32_t g = Variable_GetSlot("vm_fast_path_global");
        ByteCodeAssembler global;
        global.PushVar(-15, VarRef(base)).Pop(V, V, -5, VarRef(g));
        global.PushVar(-15, VarRef(base + 1)).Pop(V, V, -5, VarRef(g));
        global.PushGlobal(g).Ret(V);
        const std::vector<uint32_t> words = global.Finish();
        const auto reset = [&](bool set, uint32_t flags)
        {
            RValue* slot = g_pGlobal->GetSlot(g);
            RValue_Free(slot);
            if (set)
            {
                *slot = RValue(1.0);
                slot->flags = flags;
            }
            else
                RValue_InitUnset(slot);
        };
        for (const auto& [set, flags] : {std::pair{false, 0u}, {true, 0u}, {true, RVALUE_FLAGS_LITERAL}})
            for (const Kind& l : Kinds())
                for (const Kind& r : Kinds())
                {
                    std::string outcome[2];
                    for (const bool general : {true, false})
                    {
                        reset(set, flags);
                        outcome[general] = ::Run(words, l.make(), r.make(), general);
                        const RValue* slot = g_pGlobal->FindSlot(g);
                        outcome[general] += ", flags " + (slot ? std::to_string(slot->flags) : std::string("none"));
                    }
                    EXPECT_EQ(outcome[false], outcome[true]) << "store into a global with " << l.name << " and "
                                                             << r.name << (set ? ", set before" : ", unset before")
                                                             << " with flags " << flags;
                }
        reset(false, 0);
    }
    // dup.v of each kind: the copy, and the two added (each holds its own reference).
    ByteCodeAssembler dup;
    dup.PushVar(-15, VarRef(base)).Dup(V).PopZ(V).Ret(V);
    ExpectSame(dup.Finish(), "dup.v then popz");
    ByteCodeAssembler dupAdd;
    dupAdd.PushVar(-15, VarRef(base)).Dup(V).Bin(ADD, V, V).Ret(V);
    ExpectSame(dupAdd.Finish(), "dup.v then add", LeftReference);
    // conv.v.i of each kind, back to a variable.
    ByteCodeAssembler conv;
    conv.PushVar(-15, VarRef(base)).Conv(V, I).Conv(I, V).Ret(V);
    ExpectSame(conv.Finish(), "conv.v.i", LeftReference);
    // A missing argument reads as undefined on both paths.
    ByteCodeAssembler missing;
    missing.PushVar(-15, VarRef(base + 5)).Ret(V);
    ExpectSame(missing.Finish(), "argument5");
}

TEST_F(VMFastPaths, GlobalReadsAndDropsMatchTheGeneralHandlers)
{
    // push.glb of a global holding each kind (argument0 stored into it
    // first), read, dropped and read again, also above an int32 item; then
    // of a global never set and of one whose slot is unset: the errors.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t g = Variable_GetSlot("vm_fast_path_read_global");
    const auto stored = [&](const std::function<void(ByteCodeAssembler&)>& rest)
    {
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base)).Pop(V, V, -5, VarRef(g));
        rest(a);
        return a.Finish();
    };
    ExpectSame(stored([&](ByteCodeAssembler& a) { a.PushGlobal(g).Ret(V); }), "push.glb");
    ExpectSame(stored([&](ByteCodeAssembler& a) { a.PushGlobal(g).PopZ(V).PushGlobal(g).Ret(V); }),
               "push.glb, popz.v, push.glb");
    ExpectSame(stored([&](ByteCodeAssembler& a) { a.PushI(7).PushGlobal(g).PopZ(V).Conv(I, V).Ret(V); }),
               "push.glb and popz.v above an int32 item");
    ExpectSame(ByteCodeAssembler().PushGlobal(Variable_GetSlot("vm_fast_path_global_never_set")).Ret(V).Finish(),
               "push.glb of a global never set");
    RValue* slot = g_pGlobal->GetSlot(g);
    RValue_Free(slot);
    RValue_InitUnset(slot);
    ExpectSame(ByteCodeAssembler().PushGlobal(g).Ret(V).Finish(), "push.glb of an unset global");
}

TEST_F(VMFastPaths, AGlobalRemovedIsNotReadThroughTheSlotItHadBefore)
{
    // global.a = [1.5, "ab"]; a run reads a[0], a, and stores a[0] (the fast
    // paths keep the slot they find); struct_remove(global, "a") then frees
    // the slot and global.b takes it over with an array of its own. The
    // next runs of the same code must report a unset, as the general
    // handlers do, not reach b through the slot a had.
    int32_t removeId;
    if (!Function_Find("struct_remove", &removeId))
    {
        Struct_RegisterBuiltins();
        ASSERT_TRUE(Function_Find("struct_remove", &removeId));
    }
    const int32_t a = Variable_GetSlot("vm_fast_removed_global"), b = Variable_GetSlot("vm_fast_reusing_global");
    using Access = std::function<void(ByteCodeAssembler&)>;
    const std::pair<const char*, Access> accesses[] = {
        {"a[0]", [&](ByteCodeAssembler& x) { x.PushI(0).PushVar(-5, VarRef(a, true, true)).Ret(V); }},
        {"a[0] at a local index",
         [&](ByteCodeAssembler& x)
         { x.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Conv(V, I).PushVar(-5, VarRef(a, true, true)).Ret(V); }},
        {"push.glb a", [&](ByteCodeAssembler& x) { x.PushGlobal(a).Ret(V); }},
        {"push.v global.a", [&](ByteCodeAssembler& x) { x.PushVar(-5, VarRef(a)).Ret(V); }},
        {"a[0] = 7", [&](ByteCodeAssembler& x)
         { x.PushI(7).PushI(0).Pop(V, I, -5, VarRef(a, true, true)).PushGlobal(b).Ret(V); }},
        {"global.a = 7", [&](ByteCodeAssembler& x)
         { x.PushI(7).Conv(I, V).Pop(V, V, -5, VarRef(a)).PushGlobal(b).Ret(V); }},
        {"a[i] = 7 at a local index",
         [&](ByteCodeAssembler& x)
         {
             x.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushI(7).Conv(I, V).PushLocal(0).Conv(V, I);
             x.Pop(V, V, -5, VarRef(a, true, true)).PushGlobal(b).Ret(V);
         }},
        {"a[i + i], the index an expression",
         [&](ByteCodeAssembler& x)
         {
             x.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).PushLocal(0).Bin(12, V, V).Conv(V, I);
             x.PushVar(-5, VarRef(a, true, true)).Ret(V);
         }},
        {"a[i + i] = 7, the index an expression",
         [&](ByteCodeAssembler& x)
         {
             x.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushI(7).Conv(I, V).PushLocal(0).PushLocal(0);
             x.Bin(12, V, V).Conv(V, I).Pop(V, V, -5, VarRef(a, true, true)).PushGlobal(b).Ret(V);
         }},
    };
    RValue global;
    global.pObj = g_pGlobal;
    global.kind = VALUE_OBJECT;
    for (const auto& [what, access] : accesses)
    {
        ByteCodeAssembler x;
        access(x);
        const std::vector<uint32_t> words = x.Finish();
        ByteCodeAssembler remove;
        remove.PushVar(-15, VarRef(g_InstanceBuiltinCount + 3)).PushVar(-15, VarRef(g_InstanceBuiltinCount + 2));
        remove.Call(removeId, 2).PopZ(V).PushI(0).Conv(I, V).Ret(V);
        const std::vector<uint32_t> removal = remove.Finish();
        std::string seen[2];
        for (const bool general : {true, false})
        {
            RValue first = Array();
            Value_AssignCopy(g_pGlobal->GetSlot(a), &first);
            RValue_Free(&first);
            // Twice, so that a slot the first run finds is there for the second.
            seen[general] = ::Run(words, RValue(0.0), RValue(0.0), general);
            seen[general] += "; " + ::Run(words, RValue(0.0), RValue(0.0), general);
            const auto removeGlobal = [&](const char* removed)
            {
                RValue name;
                RValue_SetString(&name, removed);
                ::Run(removal, global, name, general);
                RValue_Free(&name);
            };
            removeGlobal("vm_fast_removed_global");
            EXPECT_EQ(g_pGlobal->FindSlot(a), nullptr) << what;
            RValue second = Array();
            RValueArray_Resize(second.pArray, 1);
            Value_AssignCopy(g_pGlobal->GetSlot(b), &second);
            RValue_Free(&second);
            seen[general] += "; " + ::Run(words, RValue(0.0), RValue(0.0), general);
            // b goes too, so that the next round's b takes the slot a frees.
            removeGlobal("vm_fast_reusing_global");
            removeGlobal("vm_fast_removed_global");
        }
        EXPECT_EQ(seen[false], seen[true]) << what;
    }
}

TEST_F(VMFastPaths, IntConstantsMadeValuesMatchTheGeneralHandlers)
{
    // pushi or push.i of an int32, then conv.i.v: returned, added to
    // argument0, above an int32 item, after the stack grew, and with a
    // branch into the conv carrying another int32 (which the conv takes as itself).
    const int32_t base = g_InstanceBuiltinCount + 2;
    struct Case
    {
        bool immediate;
        int32_t k;
    };
    const Case cases[] = {{true, 0},           {true, 1},      {true, -1},          {true, 32767}, {true, -32768},
                          {false, 2147483647}, {false, -2147483647 - 1}, {false, 40000}, {false, 0}};
    enum class Use
    {
        Returned,
        Added,
        AboveAnInt,
        GrownStack,
        BranchIntoTheConv,
    };
    for (const Case& k : cases)
        for (const Use use : {Use::Returned, Use::Added, Use::AboveAnInt, Use::GrownStack, Use::BranchIntoTheConv})
        {
            ByteCodeAssembler a;
            const auto conv = a.NewLabel(), other = a.NewLabel();
            PushBelowTheConversion(a, use == Use::GrownStack, use == Use::AboveAnInt);
            if (use == Use::BranchIntoTheConv) a.PushVar(-15, VarRef(base)).PushD(2.0).Set(1, D, V).Bf(other);
            k.immediate ? a.PushI(int16_t(k.k)) : a.PushInt(k.k);
            a.Bind(conv).Conv(I, V);
            if (use == Use::Added) a.PushVar(-15, VarRef(base)).Bin(ADD, V, V);
            if (use == Use::AboveAnInt) a.PopZ(V).Conv(I, V).PushVar(-15, VarRef(base)).Bin(ADD, V, V);
            a.Ret(V);
            if (use == Use::BranchIntoTheConv) a.Bind(other).PushI(9).B(conv);
            const std::vector<uint32_t> words = a.Finish();
            const int32_t declared = g_VariableCounts.maxLocals;
            for (const int32_t locals : {declared, 8})
            {
                g_VariableCounts.maxLocals = locals;
                for (const double x : {1.0, 3.0})
                    EXPECT_EQ(::Run(words, RValue(x), RValue(0.0), false), ::Run(words, RValue(x), RValue(0.0), true))
                        << (k.immediate ? "pushi " : "push.i ") << k.k << ", use " << int(use) << ", argument0 " << x
                        << ", " << locals << " inline locals";
            }
            g_VariableCounts.maxLocals = declared;
        }
}

TEST_F(VMFastPaths, NumberExpressionsMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
    {
        // local0 = argument0; local1 = argument1 (any kind, a string included);
        // local1 = ((local0 * 1.5 + 2) / 4 - 0.25); return local1
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
        a.PushLocal(0).PushD(1.5).Bin(MUL, D, V).PushI(2).Bin(ADD, I, V).PushInt(4).Bin(DIV, I, V);
        a.PushD(0.25).Bin(SUB, D, V).Pop(V, V, -7, VarRef(1));
        a.PushLocal(1).Ret(V);
        programs.push_back({"store into a local", a.Finish()});
    }
    {
        // argument0 - 0.5 left on the stack, through push.v of a local too.
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base)).PushD(0.5).Bin(SUB, D, V).Pop(V, V, -7, VarRef(2));
        a.PushVar(-7, VarRef(2)).PushE(3).Bin(MUL, I, V).Ret(V);
        programs.push_back({"value on the stack", a.Finish()});
    }
    {
        // local0 = argument0; while (local0 < 3) local0 = local0 + 1; return local0:
        // the step's store and the b back to the test run as one.
        ByteCodeAssembler a;
        const auto top = a.NewLabel(), done = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.Bind(top).PushLocal(0).PushInt(3).Set(1 /* less */, I, V).Bf(done);
        a.PushLocal(0).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(0)).B(top);
        a.Bind(done).PushLocal(0).Ret(V);
        programs.push_back({"store then b back to the loop's test", a.Finish()});
    }
    {
        // local0 = argument0; do local0 = local0 + 0.75 while (local0 * 2 - 1 < 7) by bt;
        // the step, the b and the test with its own constant steps run as one.
        ByteCodeAssembler a;
        const auto test = a.NewLabel(), body = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0)).B(body);
        a.Bind(test).PushLocal(0).PushI(2).Bin(MUL, I, V).PushD(1).Bin(SUB, D, V).PushInt(7);
        a.Set(1 /* less */, I, V).Bt(body);
        a.PushLocal(0).Ret(V);
        a.Bind(body).PushLocal(0).PushD(0.75).Bin(ADD, D, V).Pop(V, V, -7, VarRef(0)).B(test);
        programs.push_back({"store then b back to a test with steps, by bt", a.Finish()});
    }
    {
        // local0 = argument0; local0 = local0 * 2 + 0.5; if (local0 > 3) return local0 - 1; return local0:
        // the store and the if's test on what it stored run as one.
        ByteCodeAssembler a;
        const auto small = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).PushI(2).Bin(MUL, I, V).PushD(0.5).Bin(ADD, D, V).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).PushInt(3).Set(6 /* greater */, I, V).Bf(small);
        a.PushLocal(0).PushI(1).Bin(SUB, I, V).Ret(V);
        a.Bind(small).PushLocal(0).Ret(V);
        programs.push_back({"store then an if on the stored local", a.Finish()});
    }
    for (uint32_t op : {uint32_t(ADD), uint32_t(SUB)})
    {
        // local0 = argument0; local1 = argument1; local1 = local1 +/- (local0 * 0.5 + 1);
        // return local1: the push of local1, the expression, the operator and
        // the store back run as one when both are numbers.
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
        a.PushLocal(1).PushLocal(0).PushD(0.5).Bin(MUL, D, V).PushI(1).Bin(ADD, I, V);
        a.Bin(op, V, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
        programs.push_back({std::string("local1 ") + (op == ADD ? "+=" : "-=") + " an expression", a.Finish()});
    }
    {
        // The test reads another local than the step stores: not run with the step.
        ByteCodeAssembler a;
        const auto top = a.NewLabel(), done = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
        a.Bind(top).PushLocal(1).PushInt(3).Set(1 /* less */, I, V).Bf(done);
        a.PushLocal(0).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(1));
        a.PushLocal(0).PushD(0.5).Bin(ADD, D, V).Pop(V, V, -7, VarRef(0)).B(top);
        a.Bind(done).PushLocal(0).Ret(V);
        programs.push_back({"store then b back to a test of another local", a.Finish()});
    }
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (bool onTrue : {false, true})
            for (bool same : {true, false})
            {
                // local0 = argument0; local1 = local0 (same) or argument1;
                // local0 = local1 + 0.5; if (local0 <kind> 3) return local0 else
                // return local0 * 2, by bt or bf: the store and the test of
                // what it stored run as one, 2.5 landing on the constant.
                ByteCodeAssembler a;
                const auto taken = a.NewLabel();
                const int32_t from = same ? 0 : 1;
                a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
                if (!same) a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
                a.PushLocal(from).PushD(0.5).Bin(ADD, D, V).Pop(V, V, -7, VarRef(0));
                a.PushLocal(0).PushInt(3).Set(kind, I, V);
                onTrue ? a.Bt(taken) : a.Bf(taken);
                a.PushLocal(0).PushI(2).Bin(MUL, I, V).Ret(V);
                a.Bind(taken).PushLocal(0).Ret(V);
                programs.push_back({"store into " + std::string(same ? "its own" : "another") +
                                        " local then compare kind " + std::to_string(kind) +
                                        (onTrue ? " bt" : " bf"),
                                    a.Finish()});
            }
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (bool onTrue : {false, true})
        {
            // if (argument0 + 1 <kind> 3) return 0 else return 1, by bt or bf;
            // a branch into the middle of the expression runs its parts alone.
            ByteCodeAssembler a;
            const auto taken = a.NewLabel(), middle = a.NewLabel();
            a.PushVar(-15, VarRef(base)).PushI(1).Bin(ADD, I, V).Bind(middle).PushInt(3).Set(kind, I, V);
            onTrue ? a.Bt(taken) : a.Bf(taken);
            a.PushD(1).Conv(D, V).Ret(V);
            a.Bind(taken).PushVar(-15, VarRef(base + 1)).Conv(V, B).Bt(middle);
            a.PushD(0).Conv(D, V).Ret(V);
            programs.push_back({"compare kind " + std::to_string(kind) + (onTrue ? " bt" : " bf"), a.Finish()});
        }
    for (const auto& [name, words] : programs)
        ExpectSame(words, name);
}

// A while loop's last store, of an operator on two operands, then the b back
// to the loop's test of the stored local: the store, the b and the test run
// as one where the test is a compare alone. Every compare kind by bt and bf,
// the left operand the stored local itself or another, over an int32 item
// too, and a test of another local that is not run with the store.
TEST_F(VMFastPaths, LoopStoresBackToTheLoopsTestMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    enum class Left
    {
        Itself,
        Argument,
        Constant,
    };
    struct Shape
    {
        uint32_t kind;
        bool onTrue;
        Left left;
        bool rightLocal;
        uint32_t op;
        bool overInt;
        bool testOther;
    };
    std::vector<Shape> shapes;
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (bool onTrue : {false, true})
            for (Left left : {Left::Itself, Left::Argument})
                for (bool rightLocal : {true, false})
                    for (uint32_t op : {uint32_t(ADD), uint32_t(MUL)})
                        shapes.push_back({kind, onTrue, left, rightLocal, op, false, false});
    for (uint32_t op : {uint32_t(ADD), uint32_t(SUB)})
    {
        shapes.push_back({2, false, Left::Itself, true, op, true, false});
        shapes.push_back({3, true, Left::Argument, false, op, true, false});
        shapes.push_back({1, false, Left::Constant, true, op, false, false});
        shapes.push_back({2, false, Left::Itself, true, op, false, true});
    }
    for (const Shape& shape : shapes)
    {
        // local0 = argument0; local1 = argument1; local2 = 0; (push 9;)
        // top: if (local<0 or 3> <kind> 5) goto done (by bt; by bf: unless);
        // local2 = local2 + 1; if (local2 > 6) goto done;
        // local0 = <local0, argument0 or 0.5> op <local1 or argument1>; b top;
        // done: return local0 + local2 * 1000 (+ 9). 2.5 steps onto 5.
        ByteCodeAssembler a;
        const auto top = a.NewLabel(), done = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(3));
        a.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(2));
        if (shape.overInt) a.PushInt(9);
        a.Bind(top).PushLocal(shape.testOther ? 3 : 0).PushInt(5).Set(shape.kind, I, V);
        shape.onTrue ? a.Bt(done) : a.Bf(done);
        a.PushLocal(2).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(2));
        a.PushLocal(2).PushInt(6).Set(6 /* greater */, I, V).Bt(done);
        uint32_t leftType = V;
        if (shape.left == Left::Itself)
            a.PushLocal(0);
        else if (shape.left == Left::Argument)
            a.PushVar(-15, VarRef(base));
        else
            a.PushD(0.5), leftType = D;
        shape.rightLocal ? a.PushLocal(1) : a.PushVar(-15, VarRef(base + 1));
        a.Bin(shape.op, V, leftType).Pop(V, V, -7, VarRef(0)).B(top);
        a.Bind(done).PushLocal(0).PushLocal(2).PushInt(1000).Bin(MUL, I, V).Bin(ADD, V, V);
        if (shape.overInt) a.Bin(ADD, V, I);
        a.Ret(V);
        const char* lefts[] = {"local0", "argument0", "0.5"};
        ExpectSame(a.Finish(), "test kind " + std::to_string(shape.kind) + (shape.onTrue ? " bt" : " bf") +
                                   ", local0 = " + lefts[int(shape.left)] +
                                   (shape.op == ADD ? " + " : shape.op == SUB ? " - " : " * ") +
                                   (shape.rightLocal ? "local1" : "argument1") +
                                   (shape.overInt ? ", over an int32 item" : "") +
                                   (shape.testOther ? ", the test of another local" : ""));
    }
    {
        // The b after the store goes to a string constant's push, which
        // holds its string where a test would hold its expression.
        ByteCodeStrings strings({"held"});
        ByteCodeAssembler a;
        const auto text = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
        a.PushLocal(0).PushLocal(1).Bin(ADD, V, V).Pop(V, V, -7, VarRef(0)).B(text);
        a.PushLocal(0).Ret(V);
        a.Bind(text).PushS(0).Conv(S, V).PushLocal(0).Bin(ADD, V, V).Ret(V);
        ExpectSame(a.Finish(), "a b to a string constant after the store");
    }
}

// The order compares of a number expression decide by one compare of the
// difference against the epsilon: values on it, a step either side of it
// and past it in both directions, with the compare's own group and after a
// store (with the loop step's store into the local it read, x = x * 1).
TEST_F(VMFastPaths, OrderComparesAtTheEpsilonMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const double e = g_GMLMathEpsilon;
    const double values[] = {e,
                             -e,
                             std::nextafter(e, 1.0),
                             std::nextafter(e, 0.0),
                             -std::nextafter(e, 1.0),
                             -std::nextafter(e, 0.0),
                             0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             INFINITY,
                             -INFINITY,
                             std::nan("")};
    const int32_t declared = g_VariableCounts.maxLocals;
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (bool onTrue : {false, true})
            for (bool stored : {false, true})
            {
                // if (argument0 <kind> 0) return 1 else return 2, by bt or bf;
                // stored: local0 = argument0; local0 = local0 * 1; then the same of local0.
                ByteCodeAssembler a;
                const auto taken = a.NewLabel();
                if (stored)
                {
                    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
                    a.PushLocal(0).PushI(1).Bin(MUL, I, V).Pop(V, V, -7, VarRef(0));
                    a.PushLocal(0);
                }
                else
                    a.PushVar(-15, VarRef(base));
                a.PushInt(0).Set(kind, I, V);
                onTrue ? a.Bt(taken) : a.Bf(taken);
                a.PushD(2).Conv(D, V).Ret(V);
                a.Bind(taken).PushD(1).Conv(D, V).Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    for (const double v : values)
                    {
                        const std::string general = ::Run(words, RValue(v), RValue(0.0), true);
                        const std::string fast = ::Run(words, RValue(v), RValue(0.0), false);
                        EXPECT_EQ(fast, general) << "compare kind " << kind << (onTrue ? " bt" : " bf")
                                                 << (stored ? " after a store" : "") << " of " << v << ", "
                                                 << locals << " inline locals";
                    }
                }
                g_VariableCounts.maxLocals = declared;
            }
}

TEST_F(VMFastPaths, MemberAndElementReadsMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t x = Variable_GetSlot("x"), text = Variable_GetSlot("s"), missing = Variable_GetSlot("nope");
    std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
    for (int32_t member : {x, text, missing})
    {
        // argument0.member through the struct on the stack
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base)).PushE(-9).PushVar(0, VarRef(member, false)).Ret(V);
        programs.push_back({"member " + std::to_string(member) + " of argument0", a.Finish()});
    }
    for (int32_t index : {0, 1, 2, -1})
    {
        // local0 = argument1; return local0[index]
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        a.PushInt(index).PushVar(-7, VarRef(0, true, true)).Ret(V);
        programs.push_back({"element " + std::to_string(index) + " of a local", a.Finish()});
    }
    {
        // local0 = argument1; local1 = argument0; return local0[local1]: the
        // index local of every kind (a fraction, NaN, a string, unset ...).
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
        a.PushLocal(1).Conv(V, I).PushVar(-7, VarRef(0, true, true)).Ret(V);
        // A struct or array index is a number made of its address.
        ExpectSame(a.Finish(), "element by an index local", LeftReference);
    }
    {
        // The same with the array in a global or a member of self: holder =
        // argument1; local1 = argument0; return holder[local1].
        const int32_t global = Variable_GetSlot("vm_fast_element_global");
        const int32_t member = Variable_GetSlot("vm_fast_element_member");
        for (const auto& [target, id] : {std::pair<int16_t, int32_t>{-5, global}, {-1, member}})
        {
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
            a.PushLocal(1).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
            ExpectSame(a.Finish(), "element by an index local of target " + std::to_string(target), LeftReference,
                       target == -1);
            for (double index : {0.0, 1.0, 1.5, 2.0, -0.5, -1.0, 4294967296.0})
            {
                ByteCodeAssembler b;
                b.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                b.PushD(index).Pop(V, D, -7, VarRef(1));
                b.PushLocal(1).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
                ExpectSame(b.Finish(),
                           "element " + std::to_string(index) + " by an index local of target " +
                               std::to_string(target),
                           nullptr, target == -1);
            }
        }
    }
    {
        // local0 = argument1; local1 = 1.75; return local0[local1]: the string
        // element through a real index local, over a local of every kind.
        ByteCodeAssembler a;
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        a.PushD(1.75).Pop(V, D, -7, VarRef(1));
        a.PushLocal(1).Conv(V, I).PushVar(-7, VarRef(0, true, true)).Ret(V);
        programs.push_back({"element 1 by a real index local", a.Finish()});
    }
    for (double index : {-0.5, 0.25, 1.0, 1.999, 2.0, 5.0})
        for (uint32_t op : {uint32_t(ADD), uint32_t(SUB)})
        {
            // local0 = argument1; local1 = index; local2 = argument0;
            // local2 = local2 +/- local0[local1]; return local2: one step when
            // the total, the index and the element are numbers.
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
            a.PushD(index).Pop(V, D, -7, VarRef(1));
            a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(2));
            a.PushLocal(2).PushLocal(1).Conv(V, I).PushVar(-7, VarRef(0, true, true));
            a.Bin(op, V, V).Pop(V, V, -7, VarRef(2)).PushLocal(2).Ret(V);
            programs.push_back({"local2 " + std::string(op == ADD ? "+=" : "-=") + " element " +
                                    std::to_string(index) + " of a local",
                                a.Finish()});
        }
    {
        // The index local's int32 alone; when argument1 is false, a branch
        // into the conv after the push (the conv then runs as itself on argument1).
        ByteCodeAssembler a;
        const auto conv = a.NewLabel(), intoConv = a.NewLabel();
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
        a.PushVar(-15, VarRef(base + 1)).Conv(V, B).Bf(intoConv);
        a.PushLocal(1).Bind(conv).Conv(V, I).Conv(I, V).Ret(V);
        a.Bind(intoConv).PushVar(-15, VarRef(base + 1)).B(conv);
        ExpectSame(a.Finish(), "index local as int32", LeftReference);
    }
    for (const auto& [name, words] : programs)
        ExpectSame(words, name);
}

// local.m and argument.m read and written in one step each (push.l of the
// local or push.v of the argument; push.e -9; push.v or pop.v.v of a member of
// the struct on the stack), over holders of every kind and values of every
// kind, on a fresh stack and on one grown by the items pushed before (the
// stack moves to a new block under them).
TEST_F(VMFastPaths, LocalAndArgumentMemberReadsAndWritesMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t x = Variable_GetSlot("x"), text = Variable_GetSlot("s"), missing = Variable_GetSlot("nope");
    for (const bool local : {true, false})
        for (const int32_t grow : {0, 4500})
        {
            const auto start = [&](ByteCodeAssembler& a)
            {
                for (int32_t k = 0; k < grow; ++k)
                    a.PushD(0.0);
                if (local) a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0)); // local0 = argument0
            };
            const auto holder = [&](ByteCodeAssembler& a) -> ByteCodeAssembler&
            { return local ? a.PushLocal(0) : a.PushVar(-15, VarRef(base)); };
            const std::string where = std::string(local ? " of local0" : " of argument0") + (grow ? ", grown stack" : "");
            for (int32_t member : {x, text, missing})
            {
                const std::string name = " member " + std::to_string(member) + where;
                {
                    // return holder.member
                    ByteCodeAssembler a;
                    start(a);
                    holder(a).PushE(-9).PushVar(0, VarRef(member, false)).Ret(V);
                    ExpectSame(a.Finish(), "read of" + name);
                }
                {
                    // holder.member = argument1; return holder.member
                    ByteCodeAssembler a;
                    start(a);
                    a.PushVar(-15, VarRef(base + 1));
                    holder(a).PushE(-9).Pop(V, V, 0, VarRef(member, false));
                    holder(a).PushE(-9).PushVar(0, VarRef(member, false)).Ret(V);
                    ExpectSame(a.Finish(), "write and read of" + name);
                }
                {
                    // holder.member = argument1; return holder.x: a write that the
                    // read of another member must see (or not) as the general path does.
                    ByteCodeAssembler a;
                    start(a);
                    a.PushVar(-15, VarRef(base + 1));
                    holder(a).PushE(-9).Pop(V, V, 0, VarRef(member, false));
                    holder(a).PushE(-9).PushVar(0, VarRef(x, false)).Ret(V);
                    ExpectSame(a.Finish(), "write of" + name + ", then x");
                }
                {
                    // When argument1 is false, a branch into the push.e after the
                    // holder's push, argument0 pushed instead: the push.e and push.v
                    // run as themselves.
                    ByteCodeAssembler a;
                    const auto pushE = a.NewLabel(), intoPush = a.NewLabel();
                    start(a);
                    a.PushVar(-15, VarRef(base + 1)).Conv(V, B).Bf(intoPush);
                    holder(a).Bind(pushE).PushE(-9).PushVar(0, VarRef(member, false)).Ret(V);
                    a.Bind(intoPush).PushVar(-15, VarRef(base)).B(pushE);
                    ExpectSame(a.Finish(), "read into the middle of" + name);
                }
                for (const bool written : {false, true})
                    for (const bool intoHolder : {false, true})
                    {
                        if (grow) continue; // (the stack is not read)
                        // [holder.member = argument1;] l = holder.member; local2 =
                        // holder.x; local3 = holder.member: a run of reads into
                        // locals off one holder, l local1, or local0 itself (the
                        // holder, when it is a local: the reads after it look into
                        // what it stored). Returns local2 then, else local3.
                        ByteCodeAssembler a;
                        start(a);
                        if (written)
                        {
                            a.PushVar(-15, VarRef(base + 1));
                            holder(a).PushE(-9).Pop(V, V, 0, VarRef(member, false));
                        }
                        const int32_t targets[] = {intoHolder ? 0 : 1, 2, 3}, members[] = {member, x, member};
                        for (int32_t k = 0; k < 3; ++k)
                            holder(a).PushE(-9).PushVar(0, VarRef(members[k], false)).Pop(V, V, -7, VarRef(targets[k]));
                        a.PushLocal(intoHolder ? 2 : 3).Ret(V);
                        ExpectSame(a.Finish(), std::string(written ? "written, then " : "") + "reads in a run" +
                                                   (intoHolder ? " the first into local0" : "") + name);
                    }
                for (const int32_t returned : {1, 3})
                {
                    if (grow) continue;
                    // local1 = local2 = local3 = argument1; local1 = holder.member;
                    // local2 = holder.x; local3 = holder.member: the run's locals
                    // hold a value of each kind before it (a string to give
                    // back, a struct, an array). Returns local1 (the first
                    // read's) or local3 (a later one's).
                    ByteCodeAssembler a;
                    start(a);
                    for (int32_t k = 1; k <= 3; ++k)
                        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(k));
                    const int32_t members[] = {member, x, member};
                    for (int32_t k = 0; k < 3; ++k)
                        holder(a).PushE(-9).PushVar(0, VarRef(members[k], false)).Pop(V, V, -7, VarRef(k + 1));
                    a.PushLocal(returned).Ret(V);
                    ExpectSame(a.Finish(), "reads in a run over locals holding argument1, local" +
                                               std::to_string(returned) + " returned," + name);
                }
            }
        }
}

TEST_F(VMFastPaths, ElementWritesMatchTheGeneralHandlers)
{
    // holder = argument1; holder[index] = value; return holder[index], with
    // the holder a local, a global or a member of self, and the value
    // argument0, an int32 or a double: the element stores of one step give
    // what the general pop gives, over a holder of every kind (an array
    // holding a string at 1 among them, and one with room past its end) and
    // indices inside, at and past the end; once more with the stack grown
    // under the store (8,000 items below it).
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (uint32_t type : {V, I, D})
            for (int32_t index : {0, 1, 2, 3, 5, -1})
                for (const int32_t padding : {0, 8000})
                {
                    if (padding && index != 2) continue;
                    ByteCodeAssembler a;
                    for (int32_t k = 0; k < padding; ++k)
                        a.PushInt(k);
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                    if (type == V)
                        a.PushVar(-15, VarRef(base));
                    else if (type == I)
                        a.PushInt(3);
                    else
                        a.PushD(0.5);
                    a.PushInt(index).Pop(V, type, target, VarRef(id, true, true));
                    a.PushInt(index).PushVar(target, VarRef(id, true, true)).Ret(V);
                    const std::vector<uint32_t> words = a.Finish();
                    const std::string what = "element " + std::to_string(index) + " of target " +
                                             std::to_string(target) + " from type " + std::to_string(type) +
                                             (padding ? " over a grown stack" : "");
                    ExpectSame(words, what, nullptr, target == -1);
                    // The store into room past the end lands (the tables above compare errors too).
                    if (index >= 0)
                    {
                        VMRun stored;
                        stored.value = RValue(type == I ? 3.0 : 0.5);
                        EXPECT_EQ(::Run(words, RValue(0.5), ArrayWithRoom(), false, target == -1), Outcome(stored))
                            << what;
                    }
                    for (const int32_t locals : {g_VariableCounts.maxLocals, 8})
                    {
                        const int32_t declared = g_VariableCounts.maxLocals;
                        g_VariableCounts.maxLocals = locals;
                        for (const Kind& value : Kinds())
                            EXPECT_EQ(::Run(words, value.make(), ArrayWithRoom(), false, target == -1),
                                      ::Run(words, value.make(), ArrayWithRoom(), true, target == -1))
                                << what << " with " << value.name << " into an array with room, " << locals
                                << " inline locals";
                        g_VariableCounts.maxLocals = declared;
                    }
                }
}

TEST_F(VMFastPaths, ElementWritesAtAnIndexLocalMatchTheGeneralHandlers)
{
    // holder = argument1; i = index; holder[i] = value; return holder[i]:
    // push.l i, conv.v.i and the store run as one step, over a holder of every
    // kind, with reals inside, at and past the end, fractions, negatives, NaN
    // and numbers past the int32 range as the index; then with argument0 of
    // every kind as the index and a double as the value.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const int32_t i = 1;
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (uint32_t type : {V, I, D})
        {
            for (double index : {0.0, 1.5, 2.0, 3.0, 5.0, -0.5, -1.0, 4294967297.0, std::nan("")})
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                a.PushD(index).Pop(V, D, -7, VarRef(i));
                if (type == V)
                    a.PushVar(-15, VarRef(base));
                else if (type == I)
                    a.PushInt(3);
                else
                    a.PushD(0.5);
                a.PushLocal(i).Conv(V, I).Pop(V, type, target, VarRef(id, true, true));
                a.PushLocal(i).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                const std::string what = "element at local " + std::to_string(index) + " of target " +
                                         std::to_string(target) + " from type " + std::to_string(type);
                ExpectSame(words, what, nullptr, target == -1);
                const int32_t declared = g_VariableCounts.maxLocals;
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    for (const Kind& value : Kinds())
                        EXPECT_EQ(::Run(words, value.make(), ArrayWithRoom(), false, target == -1),
                                  ::Run(words, value.make(), ArrayWithRoom(), true, target == -1))
                            << what << " with " << value.name << " into an array with room, " << locals
                            << " inline locals";
                }
                g_VariableCounts.maxLocals = declared;
            }
            // A struct or array index is a number made of its address.
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(i));
            a.PushD(0.5).PushLocal(i).Conv(V, I).Pop(V, D, target, VarRef(id, true, true));
            a.PushLocal(i).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
            ExpectSame(a.Finish(), "element at an index local of every kind, target " + std::to_string(target),
                       LeftReference, target == -1);
        }
}

TEST_F(VMFastPaths, ElementReadsAndWritesAtAnArgumentIndexMatchTheGeneralHandlers)
{
    // holder = argument1; return holder[argument0], and holder[argument0] =
    // value; return holder[1]: push.v argument0, conv.v.i and the read or the
    // store run as one step, over an index and a holder of every kind, and
    // over reals inside, at and past the end of an array with room.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
    {
        std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
        {
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            a.PushVar(-15, VarRef(base)).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
            programs.push_back({"read at argument0 of target " + std::to_string(target), a.Finish()});
        }
        for (uint32_t type : {V, I, D})
        {
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            if (type == V)
                a.PushD(0.5).Conv(D, V);
            else if (type == I)
                a.PushInt(3);
            else
                a.PushD(0.5);
            a.PushVar(-15, VarRef(base)).Conv(V, I).Pop(V, type, target, VarRef(id, true, true));
            a.PushInt(1).PushVar(target, VarRef(id, true, true)).Ret(V);
            programs.push_back(
                {"store of type " + std::to_string(type) + " at argument0 of target " + std::to_string(target),
                 a.Finish()});
        }
        for (const auto& [what, words] : programs)
        {
            // A struct or array index is a number made of its address.
            ExpectSame(words, what, LeftReference, target == -1);
            const int32_t declared = g_VariableCounts.maxLocals;
            for (const int32_t locals : {declared, 8})
            {
                g_VariableCounts.maxLocals = locals;
                for (double index : {0.0, 1.0, 1.5, 2.0, 3.0, 10.0, -0.5})
                    EXPECT_EQ(::Run(words, RValue(index), ArrayWithRoom(), false, target == -1),
                              ::Run(words, RValue(index), ArrayWithRoom(), true, target == -1))
                        << what << " with index " << index << " into an array with room, " << locals
                        << " inline locals";
            }
            g_VariableCounts.maxLocals = declared;
        }
    }
}

TEST_F(VMFastPaths, ElementsAsTheRightOperandOfAnOperatorMatchTheGeneralHandlers)
{
    // left op holder[i], alone and stored into a local: the index push, its
    // conv, the read, the operator and the store run as one step. The holder
    // is argument1 (every kind; an array holds 1.5 then "ab") in a local, a
    // global or self's member, the left of each type, the index a local of
    // each value (the left then argument0, of every kind, as a value) or
    // argument0 itself (the left then a local holding 0.5 as a value).
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const std::pair<uint8_t, const char*> ops[] = {{ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}};
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    const double kArgumentIndex = -2; // not an index: argument0 is
    for (const auto& [target, id] : holders)
        for (const auto& [op, name] : ops)
            for (const uint32_t left : {V, D, I})
                for (const bool store : {false, true})
                    for (const double index : {0.0, 1.0, 1.5, 2.0, -1.0, kArgumentIndex})
                    {
                        const bool argumentIndex = index == kArgumentIndex;
                        ByteCodeAssembler a;
                        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                        if (argumentIndex)
                            a.PushD(0.5).Pop(V, D, -7, VarRef(3));
                        else
                            a.PushD(index).Pop(V, D, -7, VarRef(1));
                        if (left == V && argumentIndex) a.PushLocal(3);
                        if (left == V && !argumentIndex) a.PushVar(-15, VarRef(base));
                        if (left == D) a.PushD(0.5);
                        if (left == I) a.PushInt(3);
                        if (argumentIndex)
                            a.PushVar(-15, VarRef(base));
                        else
                            a.PushLocal(1);
                        a.Conv(V, I).PushVar(target, VarRef(id, true, true)).Bin(op, V, left);
                        if (store) a.Pop(V, V, -7, VarRef(2)).PushLocal(2);
                        a.Ret(V);
                        const std::string what =
                            std::string(name) + " of element " +
                            (argumentIndex ? std::string("argument0") : std::to_string(index)) +
                            " of target " + std::to_string(target) + ", left type " + std::to_string(left) +
                            (store ? ", stored" : "");
                        // A struct or array index is a number made of its address.
                        ExpectSame(a.Finish(), what, argumentIndex ? LeftReference : nullptr, target == -1);
                    }
}

TEST_F(VMFastPaths, ElementReadsAndWritesAtAComputedIndexMatchTheGeneralHandlers)
{
    // holder = argument1; then holder[index] read, or written with a value of
    // each type and read back at 1, where the index is a number that the
    // conv.v.i before the access takes from the stack: a global holding
    // argument0 (pushed as itself) or argument0 + 0 (an expression).
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const int32_t index = Variable_GetSlot("vm_fast_element_index");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (const bool expression : {false, true})
        {
            const auto pushIndex = [&](ByteCodeAssembler& a)
            {
                if (expression)
                    a.PushVar(-15, VarRef(base)).PushI(0).Bin(ADD, I, V);
                else
                    a.PushGlobal(index);
                a.Conv(V, I);
            };
            const std::string at = expression ? "argument0 + 0" : "a global index";
            std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                a.PushVar(-15, VarRef(base)).Pop(V, V, -5, VarRef(index));
                pushIndex(a);
                a.PushVar(target, VarRef(id, true, true)).Ret(V);
                programs.push_back({"read at " + at + " of target " + std::to_string(target), a.Finish()});
            }
            for (uint32_t type : {V, I, D})
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                a.PushVar(-15, VarRef(base)).Pop(V, V, -5, VarRef(index));
                PushStoredValue(a, type);
                pushIndex(a);
                a.Pop(V, type, target, VarRef(id, true, true));
                a.PushInt(1).PushVar(target, VarRef(id, true, true)).Ret(V);
                programs.push_back({"store of type " + std::to_string(type) + " at " + at + " of target " +
                                        std::to_string(target),
                                    a.Finish()});
            }
            for (const auto& [what, words] : programs)
            {
                // A struct or array index is a number made of its address.
                ExpectSame(words, what, LeftReference, target == -1);
                const int32_t declared = g_VariableCounts.maxLocals;
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    for (double i : {0.0, 1.0, 1.5, 2.0, 3.0, 10.0, -0.5, -1.0})
                        EXPECT_EQ(::Run(words, RValue(i), ArrayWithRoom(), false, target == -1),
                                  ::Run(words, RValue(i), ArrayWithRoom(), true, target == -1))
                            << what << " with index " << i << " into an array with room, " << locals
                            << " inline locals";
                }
                g_VariableCounts.maxLocals = declared;
            }
        }
}

TEST_F(VMFastPaths, ElementAccessesAtAnIndexExpressionMatchTheGeneralHandlers)
{
    // holder = argument1; local1 = k, local2 = 1; then holder[index] read, or
    // holder[index] = argument0 and holder[index] read back, the index
    // local1 + 1 (a number expression), local1 + local2 or argument0 - local2
    // (operator pairs): the expression's or the pair's step does the access
    // itself where it can. Over values and holders of every kind, and into an
    // array with room at indices inside it, one past its end, beyond,
    // fractional and negative.
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const int32_t base = g_InstanceBuiltinCount + 2;
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    const char* shapes[] = {"local1 + 1", "local1 + local2", "argument0 - local2"};
    for (const auto& [target, id] : holders)
        for (int shape = 0; shape < 3; ++shape)
            for (const bool store : {false, true})
                for (const double k : {-2.0, -1.0, 0.0, 0.5, 1.0, 1.5, 8.0, 9.0})
                {
                    // argument0 as the index leaves no value to store.
                    if (shape == 2 && store) continue;
                    const auto pushIndex = [&](ByteCodeAssembler& a)
                    {
                        if (shape == 0) a.PushLocal(1).PushI(1).Bin(ADD, I, V);
                        if (shape == 1) a.PushLocal(1).PushLocal(2).Bin(ADD, V, V);
                        if (shape == 2) a.PushVar(-15, VarRef(base)).PushLocal(2).Bin(SUB, V, V);
                        a.Conv(V, I);
                    };
                    ByteCodeAssembler a;
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                    a.PushD(k).Pop(V, D, -7, VarRef(1));
                    a.PushD(1).Pop(V, D, -7, VarRef(2));
                    if (store)
                    {
                        a.PushVar(-15, VarRef(base));
                        pushIndex(a);
                        a.Pop(V, V, target, VarRef(id, true, true));
                    }
                    pushIndex(a);
                    a.PushVar(target, VarRef(id, true, true)).Ret(V);
                    const std::vector<uint32_t> words = a.Finish();
                    const std::string what = std::string(store ? "store and read" : "read") + " at " + shapes[shape] +
                                             ", local1 " + std::to_string(k) + ", target " + std::to_string(target);
                    // A struct or array index is a number made of its address.
                    ExpectSame(words, what, shape == 2 ? LeftReference : nullptr, target == -1);
                    const int32_t declared = g_VariableCounts.maxLocals;
                    for (const int32_t locals : {declared, 8})
                    {
                        g_VariableCounts.maxLocals = locals;
                        for (const Kind& x : Kinds())
                        {
                            if (IsReference(x.name)) continue; // a read back shows the address
                            // argument0 as the index: k itself, once.
                            const auto first = [&] { return shape == 2 ? RValue(k) : x.make(); };
                            EXPECT_EQ(::Run(words, first(), ArrayWithRoom(), false, target == -1),
                                      ::Run(words, first(), ArrayWithRoom(), true, target == -1))
                                << what << " with " << x.name << " into an array with room, " << locals
                                << " inline locals";
                            if (shape == 2) break;
                        }
                    }
                    g_VariableCounts.maxLocals = declared;
                }
}

TEST_F(VMFastPaths, ElementReadsAndWritesAtAConstantIndexMatchTheGeneralHandlers)
{
    // holder = argument1; then holder[K] read, or written with argument0 (or
    // an int32 or a double) and read back, where K is pushed by pushi (an
    // immediate) or push.i (an operand word) right before the access: over a
    // holder and a value of every kind, and over an array with room.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (const bool immediate : {true, false})
            for (const int32_t k : {0, 1, 2, 3, 10, -1, 40000})
            {
                if (immediate && k > 32767) continue;
                const auto pushK = [&](ByteCodeAssembler& a)
                {
                    if (immediate)
                        a.PushI(int16_t(k));
                    else
                        a.PushInt(k);
                };
                const std::string at = std::string(immediate ? "pushi " : "push.i ") + std::to_string(k) +
                                       " of target " + std::to_string(target);
                std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
                {
                    ByteCodeAssembler a;
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                    pushK(a);
                    a.PushVar(target, VarRef(id, true, true)).Ret(V);
                    programs.push_back({"read at " + at, a.Finish()});
                }
                for (uint32_t type : {V, I, D})
                {
                    ByteCodeAssembler a;
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                    if (type == V)
                        a.PushVar(-15, VarRef(base));
                    else if (type == I)
                        a.PushInt(3);
                    else
                        a.PushD(0.5);
                    pushK(a);
                    a.Pop(V, type, target, VarRef(id, true, true));
                    pushK(a);
                    a.PushVar(target, VarRef(id, true, true)).Ret(V);
                    programs.push_back({"store of type " + std::to_string(type) + " at " + at, a.Finish()});
                }
                for (const auto& [what, words] : programs)
                {
                    ExpectSame(words, what, nullptr, target == -1);
                    const int32_t declared = g_VariableCounts.maxLocals;
                    for (const int32_t locals : {declared, 8})
                    {
                        g_VariableCounts.maxLocals = locals;
                        for (const Kind& value : Kinds())
                            EXPECT_EQ(::Run(words, value.make(), ArrayWithRoom(), false, target == -1),
                                      ::Run(words, value.make(), ArrayWithRoom(), true, target == -1))
                                << what << " with " << value.name << " into an array with room, " << locals
                                << " inline locals";
                    }
                    g_VariableCounts.maxLocals = declared;
                }
            }
}

TEST_F(VMFastPaths, ElementAccessesAtIndicesAtAndPastTheIntegerLimitsMatchTheGeneralHandlers)
{
    // holder = argument1; then holder[argument0] read, or written with a
    // value of each type and read back at 0, with the index a number from a
    // local, an argument or an expression (argument0 + 0) before conv.v.i:
    // numbers whose truncation wraps to a small index in 32 bits, lies past
    // the int32 or int64 range, is no number at all, or is zero from below.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const double indices[] = {-0.0,         -0.999,        -1.0,        2147483647.0, 2147483647.5,
                              2147483648.0, -2147483648.0, -2147483649.0, 4294967296.0, 4294967297.0,
                              4294967298.5, 9.3e18,        -9.3e18,     1.9e19,       1e300,
                              INFINITY,     -INFINITY,     std::nan("")};
    enum class From
    {
        Local,
        Argument,
        Expression,
    };
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (const From from : {From::Local, From::Argument, From::Expression})
        {
            const auto start = [&](ByteCodeAssembler& a)
            {
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                if (from == From::Local) a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
            };
            const auto pushIndex = [&](ByteCodeAssembler& a)
            {
                if (from == From::Local)
                    a.PushLocal(1);
                else if (from == From::Argument)
                    a.PushVar(-15, VarRef(base));
                else
                    a.PushVar(-15, VarRef(base)).PushI(0).Bin(ADD, I, V);
                a.Conv(V, I);
            };
            const std::string at = std::string(from == From::Local      ? "a local"
                                               : from == From::Argument ? "argument0"
                                                                        : "argument0 + 0") +
                                   " of target " + std::to_string(target);
            std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
            {
                ByteCodeAssembler a;
                start(a);
                pushIndex(a);
                a.PushVar(target, VarRef(id, true, true)).Ret(V);
                programs.push_back({"read at " + at, a.Finish()});
            }
            for (uint32_t type : {V, I, D})
            {
                ByteCodeAssembler a;
                start(a);
                PushStoredValue(a, type);
                pushIndex(a);
                a.Pop(V, type, target, VarRef(id, true, true));
                a.PushInt(0).PushVar(target, VarRef(id, true, true)).Ret(V);
                programs.push_back({"store of type " + std::to_string(type) + " at " + at, a.Finish()});
            }
            for (const auto& [what, words] : programs)
            {
                const int32_t declared = g_VariableCounts.maxLocals;
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    for (const double i : indices)
                        EXPECT_EQ(::Run(words, RValue(i), ArrayWithRoom(), false, target == -1),
                                  ::Run(words, RValue(i), ArrayWithRoom(), true, target == -1))
                            << what << " with index " << i << ", " << locals << " inline locals";
                }
                g_VariableCounts.maxLocals = declared;
            }
        }
}

TEST_F(VMFastPaths, ConstantsStoredAtAnIndexLocalOrArgumentMatchTheGeneralHandlers)
{
    // holder = argument1; holder[i] = K; return holder[i], with K pushed by
    // pushi, push.i or push.d and i a local holding argument0 or argument0
    // itself: the constant, the index push, the conv and the store run as
    // one step. Over an index and a holder of every kind, reals inside, at
    // and past the end of an array with room, and a stack grown under the
    // store; then with a branch into the index push carrying another value,
    // which the store takes as itself.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    enum class Constant
    {
        Immediate,
        Int32,
        Double,
    };
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (const bool argument : {false, true})
            for (const Constant k : {Constant::Immediate, Constant::Int32, Constant::Double})
                for (const int32_t grow : {0, 4500})
                    for (const bool intoPush : {false, true})
                    {
                        const uint32_t type = k == Constant::Double ? D : I;
                        const auto pushK = [&](ByteCodeAssembler& a, int32_t v)
                        {
                            if (k == Constant::Immediate)
                                a.PushI(int16_t(v));
                            else if (k == Constant::Int32)
                                a.PushInt(v);
                            else
                                a.PushD(v + 0.25);
                        };
                        const auto pushIndex = [&](ByteCodeAssembler& a) -> ByteCodeAssembler&
                        { return argument ? a.PushVar(-15, VarRef(base)) : a.PushLocal(1); };
                        ByteCodeAssembler a;
                        for (int32_t n = 0; n < grow; ++n)
                            a.PushD(0.0);
                        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                        if (!argument) a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
                        const auto store = a.NewLabel(), other = a.NewLabel();
                        // With intoPush, an index from 2 up stores 9 by the branch.
                        if (intoPush) a.PushVar(-15, VarRef(base)).PushD(2.0).Set(1, D, V).Bf(other);
                        pushK(a, 3);
                        a.Bind(store);
                        pushIndex(a).Conv(V, I).Pop(V, type, target, VarRef(id, true, true));
                        pushIndex(a).Conv(V, I).PushVar(target, VarRef(id, true, true)).Ret(V);
                        if (intoPush)
                        {
                            a.Bind(other);
                            pushK(a, 9);
                            a.B(store);
                        }
                        const std::vector<uint32_t> words = a.Finish();
                        const std::string what =
                            "constant " + std::to_string(int(k)) + " stored at " +
                            (argument ? "argument0" : "a local") + " of target " + std::to_string(target) +
                            (grow ? ", grown stack" : "") + (intoPush ? ", a branch into the index push" : "");
                        // A struct or array index is a number made of its address.
                        ExpectSame(words, what, LeftReference, target == -1);
                        const int32_t declared = g_VariableCounts.maxLocals;
                        for (const int32_t locals : {declared, 8})
                        {
                            g_VariableCounts.maxLocals = locals;
                            for (double index : {0.0, 1.0, 1.5, 2.0, 3.0, 10.0, -0.5, -1.0, 4294967297.0})
                                EXPECT_EQ(::Run(words, RValue(index), ArrayWithRoom(), false, target == -1),
                                          ::Run(words, RValue(index), ArrayWithRoom(), true, target == -1))
                                    << what << " with index " << index << " into an array with room, " << locals
                                    << " inline locals";
                        }
                        g_VariableCounts.maxLocals = declared;
                    }
}

TEST_F(VMFastPaths, LocalsArgumentsAndElementsStoredIntoElementsMatchTheGeneralHandlers)
{
    // holder = argument1; holder[i] = x; return holder[i], x a local holding
    // argument0, argument0 itself, or an element: of local4's array [x] at
    // pushi 0 or at a local holding 0, holder[0] or holder[i] itself, or of a
    // global's array [x] at pushi 0 (the local holder's form then takes the
    // global's lookup out of line); i a local (0, 1,
    // 2, -1), argument0 (x then a local holding 0.5) or a constant (pushi 1,
    // push.i 0): the value's pushes, the index's and the store run as one
    // step. Over a value and a holder of every kind, and into an array with room.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const int32_t source = Variable_GetSlot("vm_fast_element_source");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    enum IndexFrom
    {
        kLocalIndex,
        kArgumentIndex,
        kImmediateIndex,
        kInt32Index,
    };
    const std::pair<IndexFrom, int32_t> indices[] = {{kLocalIndex, 0},     {kLocalIndex, 1},  {kLocalIndex, 2},
                                                     {kLocalIndex, -1},    {kArgumentIndex, 0},
                                                     {kImmediateIndex, 1}, {kInt32Index, 0}};
    for (const auto& [target, id] : holders)
        for (const auto& [from, value] : indices)
            for (const int valueFrom : {0, 1, 2, 3, 4, 5, 6})
            {
                const bool argumentValue = valueFrom == 1;
                if (from == kArgumentIndex && argumentValue) continue;
                const auto pushIndex = [&](ByteCodeAssembler& a)
                {
                    if (from == kLocalIndex) a.PushLocal(1).Conv(V, I);
                    if (from == kArgumentIndex) a.PushVar(-15, VarRef(base)).Conv(V, I);
                    if (from == kImmediateIndex) a.PushI(int16_t(value));
                    if (from == kInt32Index) a.PushInt(value);
                };
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                a.PushD(value).Pop(V, D, -7, VarRef(1));
                if (from == kArgumentIndex)
                    a.PushD(0.5).Pop(V, D, -7, VarRef(3));
                else
                    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(3));
                a.PushLocal(3).PushI(0).Pop(V, V, -7, VarRef(4, true, true));
                if (valueFrom == 6) a.PushLocal(3).PushI(0).Pop(V, V, -5, VarRef(source, true, true));
                a.PushD(0).Pop(V, D, -7, VarRef(5));
                if (valueFrom == 0) a.PushLocal(3);
                if (valueFrom == 1) a.PushVar(-15, VarRef(base));
                if (valueFrom == 2) a.PushI(0).PushVar(-7, VarRef(4, true, true));
                if (valueFrom == 3) a.PushLocal(5).Conv(V, I).PushVar(-7, VarRef(4, true, true));
                if (valueFrom == 4) a.PushI(0).PushVar(target, VarRef(id, true, true));
                // The element being stored: at the length it is out of range
                // before the store as much as after.
                if (valueFrom == 5) pushIndex(a), a.PushVar(target, VarRef(id, true, true));
                if (valueFrom == 6) a.PushI(0).PushVar(-5, VarRef(source, true, true));
                pushIndex(a);
                a.Pop(V, V, target, VarRef(id, true, true));
                pushIndex(a);
                a.PushVar(target, VarRef(id, true, true)).Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                const char* values[] = {"a local", "argument0", "an element at pushi 0", "an element at a local",
                                        "holder[0]", "holder[i]", "a global's element at pushi 0"};
                const std::string what = std::string(values[valueFrom]) + " stored at index " +
                                         std::to_string(int(from)) + " " + std::to_string(value) + " of target " +
                                         std::to_string(target);
                // A struct or array index is a number made of its address.
                ExpectSame(words, what, from == kArgumentIndex ? LeftReference : nullptr, target == -1);
                const int32_t declared = g_VariableCounts.maxLocals;
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    for (const Kind& x : Kinds())
                    {
                        if (from == kArgumentIndex && IsReference(x.name)) continue;
                        EXPECT_EQ(::Run(words, x.make(), ArrayWithRoom(), false, target == -1),
                                  ::Run(words, x.make(), ArrayWithRoom(), true, target == -1))
                            << what << " with " << x.name << " into an array with room, " << locals
                            << " inline locals";
                    }
                }
                g_VariableCounts.maxLocals = declared;
            }
}

TEST_F(VMFastPaths, ElementWritesOfSharedImmutableAndUnownedArraysMatchTheGeneralHandlers)
{
    // local1 = local0 = argument1; local0[index] = argument0 (9), then 0.5,
    // twice when asked; return the element of local0 or local1: the array
    // argument held by another owner (a write copies it), immutable (the
    // write fails) or without an owner yet (the write takes it).
    const int32_t base = g_InstanceBuiltinCount + 2;
    const Kind arrays[] = {
        {"owned array", [] { return Array(); }},
        {"array of another owner",
         []
         {
             RValue v = Array();
             v.pArray->m_Owner = 0x1234;
             v.pArray->m_refCount = 2;
             return v;
         }},
        {"immutable array",
         []
         {
             RValue v = Array();
             v.pArray->m_flags |= RValueArray::FLAG_IMMUTABLE;
             return v;
         }},
        {"array without an owner",
         []
         {
             RValue v = Array();
             v.pArray->m_Owner = 0;
             return v;
         }},
    };
    // Each also with room past its end, where a write one past it takes the
    // array as the other writes do (copied, refused or taken) before the
    // length moves.
    const auto make = [](const Kind& kind, bool room)
    {
        RValue v = kind.make();
        if (room)
        {
            RValueArray_Resize(v.pArray, 10);
            RValueArray_Resize(v.pArray, 2);
        }
        return v;
    };
    const int32_t declared = g_VariableCounts.maxLocals;
    for (const int32_t locals : {declared, 8})
    {
        g_VariableCounts.maxLocals = locals;
        for (const Kind& array : arrays)
            for (const bool room : {false, true})
                for (int32_t index : {0, 1, 2, 3})
                    for (bool twice : {false, true})
                        for (int32_t readFrom : {0, 1})
                        {
                            ByteCodeAssembler a;
                            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
                            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
                            a.PushVar(-15, VarRef(base)).PushInt(index).Pop(V, V, -7, VarRef(0, true, true));
                            if (twice) a.PushD(0.5).PushInt(index).Pop(V, D, -7, VarRef(0, true, true));
                            a.PushInt(index).PushVar(-7, VarRef(readFrom, true, true)).Ret(V);
                            const std::vector<uint32_t> words = a.Finish();
                            const std::string general = ::Run(words, RValue(9.0), make(array, room), true);
                            const std::string fast = ::Run(words, RValue(9.0), make(array, room), false);
                            EXPECT_EQ(fast, general)
                                << array.name << (room ? " with room" : "") << ", element " << index
                                << (twice ? " written twice" : "") << ", read from local" << readFrom << ", "
                                << locals << " inline locals";
                        }
    }
    g_VariableCounts.maxLocals = declared;
}

TEST_F(VMFastPaths, StringConstantsMatchTheGeneralHandlers)
{
    // Every push of a constant shares one string: what is built from it
    // leaves it as it was, turn after turn, and an index outside the table
    // gives the general push's error.
    ByteCodeStrings strings({"ab", "c"});
    ByteCodeAssembler a;
    const auto top = a.NewLabel(), end = a.NewLabel();
    a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0));
    a.PushInt(0).Conv(I, V).Pop(V, V, -7, VarRef(1));
    a.Bind(top).PushLocal(1).PushInt(3).Set(1, I, V).Bf(end);
    a.PushLocal(0).PushS(1).Bin(ADD, S, V).PushS(0).Bin(ADD, S, V).Pop(V, V, -7, VarRef(0));
    a.PushLocal(1).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(1)).B(top);
    a.Bind(end).PushS(0).PushLocal(0).Bin(ADD, V, S).Ret(V);
    ExpectSame(a.Finish(), "string constants in a loop");
    EXPECT_EQ(::Run(a.Finish(), RValue(0.0), RValue(0.0), false), "kind 1 ababcabcabcab");
    ByteCodeAssembler bad;
    bad.PushS(7).Conv(S, V).Ret(V);
    ExpectSame(bad.Finish(), "a string index outside the table");
}

TEST_F(VMFastPaths, StringItemsMadeValuesMatchTheGeneralHandlers)
{
    // conv.s.v of a constant or of argument0 made a string (conv.v.s, whatever
    // its kind): returned, stored in a local and read back, added to a
    // constant, above an int32 item, after the stack grew, and with a branch
    // into the conv carrying another string. The argument's own string keeps
    // the count of holders it had once the run's values are gone.
    ByteCodeStrings strings({"ab", "c"});
    const int32_t base = g_InstanceBuiltinCount + 2;
    enum class Use
    {
        Returned,
        StoredInALocal,
        Added,
        AboveAnInt,
        GrownStack,
        BranchIntoTheConv,
    };
    const char* uses[] = {"returned", "stored in a local", "added", "above an int32", "after the stack grew",
                          "branched into"};
    for (const bool constant : {true, false})
        for (const Use use : {Use::Returned, Use::StoredInALocal, Use::Added, Use::AboveAnInt, Use::GrownStack,
                              Use::BranchIntoTheConv})
        {
            ByteCodeAssembler a;
            const auto conv = a.NewLabel(), other = a.NewLabel();
            PushBelowTheConversion(a, use == Use::GrownStack, use == Use::AboveAnInt);
            if (use == Use::BranchIntoTheConv) a.PushVar(-15, VarRef(base + 1)).PushD(2.0).Set(1, D, V).Bf(other);
            if (constant)
                a.PushS(0);
            else
                a.PushVar(-15, VarRef(base)).Conv(V, S);
            a.Bind(conv).Conv(S, V);
            if (use == Use::StoredInALocal) a.Pop(V, V, -7, VarRef(0)).PushLocal(0);
            if (use == Use::Added) a.PushS(1).Bin(ADD, S, V);
            if (use == Use::AboveAnInt) a.PopZ(V).PushS(1).Conv(S, V).PushVar(-15, VarRef(base)).Bin(ADD, V, V);
            a.Ret(V);
            if (use == Use::BranchIntoTheConv) a.Bind(other).PushS(1).B(conv);
            const std::vector<uint32_t> words = a.Finish();
            const std::string what =
                std::string(constant ? "a constant " : "argument0 as a string ") + uses[int(use)];
            const int32_t declared = g_VariableCounts.maxLocals;
            for (const int32_t locals : {declared, 8})
            {
                g_VariableCounts.maxLocals = locals;
                for (const Kind& x : Kinds())
                    for (const double y : {1.0, 3.0})
                    {
                        // A struct's text is its address, which each run's own struct changes.
                        if (std::string(x.name) == "struct") continue;
                        EXPECT_EQ(::Run(words, x.make(), RValue(y), false), ::Run(words, x.make(), RValue(y), true))
                            << what << ", argument0 " << x.name << ", argument1 " << y << ", " << locals
                            << " inline locals";
                    }
            }
            g_VariableCounts.maxLocals = declared;
            for (const bool general : {false, true})
            {
                g_VMGeneralFormsOnly = general;
                std::vector<RValue> args{Text("xy"), RValue(3.0)};
                VMRun r = VMTest_Run(words, &args, nullptr, nullptr, 2);
                g_VMGeneralFormsOnly = false;
                ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
                RValue_Free(&r.value);
                EXPECT_EQ(args[0].pString->m_refCount, 1) << what << (general ? ", general" : ", fast");
                for (RValue& v : args)
                    RValue_Free(&v);
            }
        }
}

namespace
{
// An operand push that fused operators and compares read without the
// stack: a plain local or argument, a global (read through the stack, so
// the operator after it takes its left from there), or a number constant
// of each push form. Locals 4 and 5 hold argument0 and argument1, global
// "vm_fast_operand_global" argument0.
struct OperandSource
{
    const char* name;
    std::function<void(ByteCodeAssembler&)> push;
    uint32_t type;
    bool constant;
};
int32_t OperandGlobal()
{
    return Variable_GetSlot("vm_fast_operand_global");
}
void StoreOperands(ByteCodeAssembler& a)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(4));
    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(5));
    a.PushVar(-15, VarRef(base)).Pop(V, V, -5, VarRef(OperandGlobal()));
}
std::vector<OperandSource> Constants(const std::vector<double>& doubles, const std::vector<int32_t>& ints,
                                     const std::vector<int16_t>& immediates)
{
    std::vector<OperandSource> out;
    for (double d : doubles)
        out.push_back({"push.d", [d](ByteCodeAssembler& a) { a.PushD(d); }, D, true});
    for (int32_t i : ints)
        out.push_back({"push.i32", [i](ByteCodeAssembler& a) { a.PushInt(i); }, I, true});
    for (int16_t i : immediates)
    {
        out.push_back({"pushi", [i](ByteCodeAssembler& a) { a.PushI(i); }, I, true});
        out.push_back({"push.e", [i](ByteCodeAssembler& a) { a.PushE(i); }, I, true});
    }
    return out;
}
const std::vector<OperandSource>& Variables(bool left)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    static std::vector<OperandSource> sides[2];
    std::vector<OperandSource>& s = sides[left];
    if (s.empty())
    {
        s.push_back({"argument", [=](ByteCodeAssembler& a) { a.PushVar(-15, VarRef(base + (left ? 0 : 1))); }, V,
                     false});
        s.push_back({"local", [=](ByteCodeAssembler& a) { a.PushLocal(left ? 4 : 5); }, V, false});
        if (left)
            s.push_back({"global", [](ByteCodeAssembler& a) { a.PushVar(-5, VarRef(OperandGlobal())); }, V, false});
    }
    return s;
}
} // namespace

TEST_F(VMFastPaths, OperatorsOnPushedLocalsArgumentsAndConstantsMatchTheGeneralHandlers)
{
    // left op right for every pair of operand pushes but two constants, the
    // result left on the stack or stored into local6 (unset, or holding a
    // string); constants of each push form, with the values where the forms
    // part ways (negative zero, NaN, infinity, a divisor below mod's zero,
    // int32 limits, the int16 immediate's ends).
    ByteCodeStrings strings({"held"});
    const std::pair<uint8_t, const char*> ops[] = {
        {ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}, {MOD, "mod"},
        {AND, "and"}, {OR, "or"},   {XOR, "xor"}};
    std::vector<OperandSource> lefts = Variables(true), rights = Variables(false);
    for (const OperandSource& k : Constants({0.5}, {3}, {2}))
        lefts.push_back(k), rights.push_back(k);
    for (const OperandSource& k : Constants({-0.0, NAN, INFINITY, 1e-11}, {0, INT32_MAX, INT32_MIN}, {-32768, 32767}))
        rights.push_back(k);
    for (const OperandSource& k : Constants({-0.0, NAN}, {INT32_MIN}, {-1}))
        lefts.push_back(k);
    // The values where the forms part ways are read with a global (the
    // left through the stack) or a local on the other side.
    const size_t plainLefts = Variables(true).size() + 4, plainRights = Variables(false).size() + 4;
    for (size_t li = 0; li < lefts.size(); ++li)
        for (size_t ri = 0; ri < rights.size(); ++ri)
            for (const auto& [op, name] : ops)
                for (int held = -1; held < 3; ++held)
                {
                    const OperandSource& left = lefts[li];
                    const OperandSource& right = rights[ri];
                    const bool special = li >= plainLefts || ri >= plainRights;
                    // Over a string: one operator is enough. Stored back into
                    // the left's own local (held 2): local4 = local4 op right.
                    if ((left.constant && right.constant) || (held == 1 && op != ADD) ||
                        (special && std::string(left.name) == "argument" &&
                         std::string(right.name) != "local") ||
                        (held == 2 && std::string(left.name) != "local"))
                        continue;
                    ByteCodeAssembler a;
                    StoreOperands(a);
                    if (held == 1) a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(6));
                    left.push(a);
                    right.push(a);
                    a.Bin(op, right.type, left.type);
                    const int32_t into = held == 2 ? 4 : 6;
                    if (held >= 0) a.Pop(V, V, -7, VarRef(into)).PushLocal(into);
                    a.Ret(V);
                    ExpectSame(a.Finish(), std::string(left.name) + " " + name + " " + right.name +
                                               (held < 0    ? ""
                                                : held == 0 ? ", stored"
                                                : held == 1 ? ", stored over a string"
                                                            : ", stored back into its left"));
                }
}

TEST_F(VMFastPaths, ComparesWithAConstantOnTheRightMatchTheGeneralHandlers)
{
    // left (an argument or a local, read from its slot; a global, through
    // the stack) compared with a constant of each push form, alone and
    // before bt or bf.
    const std::vector<OperandSource> constants =
        Constants({0.5, -0.0, NAN, INFINITY, 2.5 + 1e-6}, {7, INT32_MIN}, {-32768, 2});
    for (const OperandSource& left : Variables(true))
        for (const OperandSource& right : constants)
            for (uint32_t kind = 1; kind <= 6; ++kind)
                for (int branch = 0; branch < 3; ++branch)
                {
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    StoreOperands(a);
                    left.push(a);
                    right.push(a);
                    a.Set(kind, right.type, V);
                    if (branch == 0) a.Conv(B, V).Ret(V);
                    if (branch == 1) a.Bt(taken);
                    if (branch == 2) a.Bf(taken);
                    if (branch > 0) a.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
                    ExpectSame(a.Finish(), std::string(left.name) + " set kind " + std::to_string(kind) + " with " +
                                               right.name + " on the right, branch " + std::to_string(branch));
                }
}

TEST_F(VMFastPaths, ComparesOfTwoPushedOperandsMatchTheGeneralHandlers)
{
    // left compared with right, the left a local, an argument, a global
    // (through the stack) or a constant of each push form, the right a local
    // or an argument; alone, before bf, and (kinds 1 and 3) before bt.
    std::vector<OperandSource> lefts = Variables(true);
    for (const OperandSource& k : Constants({0.5, NAN}, {INT32_MIN}, {2}))
        lefts.push_back(k);
    for (const OperandSource& left : lefts)
        for (const OperandSource& right : Variables(false))
            for (uint32_t kind = 1; kind <= 6; ++kind)
                for (int branch = 0; branch < 3; ++branch)
                {
                    if (branch == 1 && kind != 1 && kind != 3) continue;
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    StoreOperands(a);
                    left.push(a);
                    right.push(a);
                    a.Set(kind, V, left.type);
                    if (branch == 0) a.Conv(B, V).Ret(V);
                    if (branch == 1) a.Bt(taken);
                    if (branch == 2) a.Bf(taken);
                    if (branch > 0) a.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
                    ExpectSame(a.Finish(),
                               std::string(left.name) + " set kind " + std::to_string(kind) + " " + right.name +
                                   ", branch " + std::to_string(branch),
                               kind != 3 && kind != 4 ? BothReferences : nullptr);
                }
}

TEST_F(VMFastPaths, ElementsAsEitherOperandOfOperatorsAndComparesMatchTheGeneralHandlers)
{
    // holder[index] beside another operand, on either side of an operator
    // (the result left, or for add stored into a local) or of a compare
    // (alone, before bt or bf): both operands' pushes, the operator and what
    // follows run as one step. holder is argument1 (every kind; an array
    // holds 1.5 then "ab") in a local, a global or self's member; the index a
    // local (0, 1, -1: a real, a string, none), argument0, or a constant
    // (pushi 0, push.i 1); the other operand argument0 (a local holding 0.5
    // where argument0 is the index), a global holding argument0 (read
    // through the stack: the element then a right operand alone) or a
    // constant of each push form.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_pair_global");
    const int32_t member = Variable_GetSlot("vm_fast_pair_member");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    enum IndexFrom
    {
        kLocalIndex,
        kArgumentIndex,
        kImmediateIndex,
        kInt32Index,
    };
    struct Index
    {
        IndexFrom from;
        double value;
    };
    const Index indices[] = {{kLocalIndex, 0}, {kLocalIndex, 1}, {kLocalIndex, -1},
                             {kArgumentIndex, 0}, {kImmediateIndex, 0}, {kInt32Index, 1}};
    const auto indexName = [](const Index& index)
    {
        switch (index.from)
        {
        case kLocalIndex:
            return "local " + std::to_string(index.value);
        case kArgumentIndex:
            return std::string("argument0");
        case kImmediateIndex:
            return "pushi " + std::to_string(index.value);
        default:
            return "push.i " + std::to_string(index.value);
        }
    };
    struct Other
    {
        const char* name;
        uint32_t type;
    };
    // The global holds argument0 and is read through the stack.
    const Other others[] = {{"variable", V}, {"push.d 0.5", D}, {"push.i 3", I}, {"pushi 2", I}, {"global", V}};
    // An operator (kind 0; store: into a local) or a compare of a kind,
    // alone (0), before bt (1) or before bf (2).
    struct Form
    {
        uint8_t op;
        uint32_t kind;
        int branch;
        bool store;
    };
    const Form forms[] = {{ADD, 0, 0, true}, {ADD, 0, 0, false}, {SUB, 0, 0, false}, {MUL, 0, 0, false},
                          {DIV, 0, 0, false}, {MOD, 0, 0, false}, {0, 1, 0, false}, {0, 2, 1, false},
                          {0, 3, 2, false},   {0, 4, 2, false},   {0, 5, 0, false},   {0, 6, 1, false}};
    const auto program = [&](int16_t target, int32_t id, const Index& index, const Other& other, bool elementLeft,
                             const Form& form)
    {
        ByteCodeAssembler a;
        const auto taken = a.NewLabel();
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
        a.PushD(index.value).Pop(V, D, -7, VarRef(1));
        a.PushD(0.5).Pop(V, D, -7, VarRef(3));
        StoreOperands(a);
        const auto element = [&]
        {
            if (index.from == kLocalIndex) a.PushLocal(1).Conv(V, I);
            if (index.from == kArgumentIndex) a.PushVar(-15, VarRef(base)).Conv(V, I);
            if (index.from == kImmediateIndex) a.PushI(int16_t(index.value));
            if (index.from == kInt32Index) a.PushInt(int32_t(index.value));
            a.PushVar(target, VarRef(id, true, true));
        };
        const auto operand = [&]
        {
            const bool global = other.name[0] == 'g';
            if (global) a.PushVar(-5, VarRef(OperandGlobal()));
            if (!global && other.type == V && index.from == kArgumentIndex) a.PushLocal(3);
            if (!global && other.type == V && index.from != kArgumentIndex) a.PushVar(-15, VarRef(base));
            if (other.type == D) a.PushD(0.5);
            if (other.type == I && other.name[4] == 'i') a.PushI(2);
            if (other.type == I && other.name[4] != 'i') a.PushInt(3);
        };
        if (elementLeft)
            element(), operand();
        else
            operand(), element();
        const uint32_t right = elementLeft ? other.type : V, left = elementLeft ? V : other.type;
        if (form.kind == 0)
        {
            a.Bin(form.op, right, left);
            if (form.store) a.Pop(V, V, -7, VarRef(2)).PushLocal(2);
            a.Ret(V);
        }
        else
        {
            a.Set(form.kind, right, left);
            if (form.branch == 0) a.Conv(B, V).Ret(V);
            if (form.branch == 1) a.Bt(taken);
            if (form.branch == 2) a.Bf(taken);
            if (form.branch > 0) a.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
        }
        return a.Finish();
    };
    const auto check = [&](int16_t target, int32_t id, const Index& index, const Other& other)
    {
        for (const bool elementLeft : {true, false})
            for (const Form& form : forms)
            {
                const std::string what =
                    std::string(elementLeft ? "element " : "") + other.name + (elementLeft ? "" : " element") +
                    ", op " + std::to_string(form.op) + " kind " + std::to_string(form.kind) + " branch " +
                    std::to_string(form.branch) + (form.store ? " stored" : "") + ", index " + indexName(index) +
                    ", target " + std::to_string(target);
                // A struct or array index is a number made of its address.
                ExpectSame(program(target, id, index, other, elementLeft, form), what,
                           index.from == kArgumentIndex ? LeftReference : nullptr, target == -1);
            }
    };
    // Every index on every holder beside a variable, and on a local's array
    // beside the global; every constant beside three indices of a local's array.
    for (const auto& [target, id] : holders)
        for (const Index& index : indices)
            check(target, id, index, others[0]);
    for (const Index& index : indices)
        check(-7, 0, index, others[4]);
    for (const Other& other : others)
        if (other.type != V)
            for (const Index& index : {indices[0], indices[3], indices[4]})
                check(-7, 0, index, other);
}

TEST_F(VMFastPaths, ProductsAddedToALocalMatchTheGeneralHandlers)
{
    // local0 = local0 +/- left * right, run as one step: the left and right
    // operands plain locals (local0 itself among them) or arguments,
    // constants on the left, or elements of a local's array (at a local's
    // index or a constant one) or of a global's; over an int32 item too, and
    // stored into another local than the one pushed (not run as one).
    // local0 = argument0; local2 = argument1 (an array holds 1.5 then "ab");
    // local1 = 0; the global holds argument1 too; local4, local5 as StoreOperands.
    const int32_t base = g_InstanceBuiltinCount + 2;
    struct Source
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> push;
        uint32_t type;
        bool constant;
        bool element;
    };
    const Source sources[] = {
        {"argument1", [&](ByteCodeAssembler& a) { a.PushVar(-15, VarRef(base + 1)); }, V, false, false},
        {"local5", [](ByteCodeAssembler& a) { a.PushLocal(5); }, V, false, false},
        {"local0", [](ByteCodeAssembler& a) { a.PushLocal(0); }, V, false, false},
        {"push.d 0.5", [](ByteCodeAssembler& a) { a.PushD(0.5); }, D, true, false},
        {"pushi 2", [](ByteCodeAssembler& a) { a.PushI(2); }, I, true, false},
        {"local2[local1]", [](ByteCodeAssembler& a) { a.PushLocal(1).Conv(V, I).PushVar(-7, VarRef(2, true, true)); },
         V, false, true},
        {"local2[pushi 0]", [](ByteCodeAssembler& a) { a.PushI(0).PushVar(-7, VarRef(2, true, true)); }, V, false,
         true},
        {"global[local1]",
         [](ByteCodeAssembler& a) { a.PushLocal(1).Conv(V, I).PushVar(-5, VarRef(OperandGlobal(), true, true)); }, V,
         false, true},
    };
    for (const Source& left : sources)
        for (const Source& right : sources)
            for (const uint8_t acc : {ADD, SUB})
                for (const int shape : {0, 1, 2})
                {
                    // shape 1: over an int32 item; 2: stored into local3.
                    if ((left.element && right.element) || (left.constant && right.constant) ||
                        (!left.element && !right.element && right.constant) || (shape > 0 && acc == SUB))
                        continue;
                    ByteCodeAssembler a;
                    StoreOperands(a);
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -5, VarRef(OperandGlobal()));
                    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(0));
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(2));
                    a.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(1));
                    if (shape == 1) a.PushInt(9);
                    a.PushLocal(0);
                    left.push(a);
                    right.push(a);
                    a.Bin(MUL, right.type, left.type).Bin(acc, V, V).Pop(V, V, -7, VarRef(shape == 2 ? 3 : 0));
                    a.PushLocal(shape == 2 ? 3 : 0);
                    if (shape == 1) a.Bin(ADD, V, I);
                    a.Ret(V);
                    ExpectSame(a.Finish(), std::string("local0 ") + (acc == ADD ? "+" : "-") + " " + left.name +
                                               " * " + right.name +
                                               (shape == 1   ? ", over an int32 item"
                                                : shape == 2 ? ", stored into another local"
                                                             : ""));
                }
}

// local0 = local0 + e, e worked out of arguments, locals and constants by
// more than one operator: the push of local0 is held back while it holds a
// real and the add reads it from its slot. Every kind of local0 and of the
// operands (a string's error raised inside e, a right operand that is a
// string, local0 never set); e reading local0 itself; a store into another
// local (nothing held back); local0 set before, or its first use the push.
TEST_F(VMFastPaths, AddsOfAnExpressionIntoItsOwnLocalMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const auto arg = [&](ByteCodeAssembler& a, int32_t k) -> ByteCodeAssembler& { return a.PushVar(-15, VarRef(base + k)); };
    struct Shape
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> e;
    };
    const Shape shapes[] = {
        {"((argument1 >> 3) & 7) ^ (argument1 & 1)",
         [&](ByteCodeAssembler& a)
         {
             arg(a, 1).PushI(3).Bin(SHR, I, V).PushI(7).Bin(AND, I, V);
             arg(a, 1).PushI(1).Bin(AND, I, V).Bin(XOR, V, V);
         }},
        {"local0 * 2 - argument1", [&](ByteCodeAssembler& a) { arg(a.PushLocal(0).PushI(2).Bin(MUL, I, V), 1).Bin(SUB, V, V); }},
        {"(argument1 + 1) * (local1 - 0.5)",
         [&](ByteCodeAssembler& a)
         { arg(a, 1).PushI(1).Bin(ADD, I, V).PushLocal(1).PushD(0.5).Bin(SUB, D, V).Bin(MUL, V, V); }},
        {"argument1 + argument1", [&](ByteCodeAssembler& a) { arg(arg(a, 1), 1).Bin(ADD, V, V); }},
    };
    for (const Shape& shape : shapes)
        for (const bool set : {true, false})
            for (const int32_t into : {0, 3})
            {
                ByteCodeAssembler a;
                a.PushD(0.25).Pop(V, D, -7, VarRef(1));
                if (set) arg(a, 0).Pop(V, V, -7, VarRef(0));
                a.PushLocal(0);
                shape.e(a);
                a.Bin(ADD, V, V).Pop(V, V, -7, VarRef(into)).PushLocal(into).Ret(V);
                ExpectSame(a.Finish(), std::string("local") + std::to_string(into) + " = local0 + " + shape.name +
                                           (set ? "" : ", local0 never set"));
            }
}

TEST_F(VMFastPaths, FusedOperatorsInAFrameAfterTheStackGrewMatchTheGeneralHandlers)
{
    // script 0(n, x): n > 0 ? script0(n - 1, x) : the fused shapes on x in
    // the deepest frame, whose stack has grown several times: local0 = x;
    // local1 = local0 * local0; local1 = 2 * local0 + local1; return
    // (local1 - 0.5 < 100) + local1 % 3; the global read by push.glb and
    // dropped there too.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler s;
    const auto leaf = s.NewLabel(), less = s.NewLabel(), sum = s.NewLabel();
    s.PushVar(-15, VarRef(arg0)).PushI(0).Set(6, I, V).Bf(leaf);
    // Arguments are pushed last first.
    s.PushVar(-15, VarRef(arg0 + 1)).PushVar(-15, VarRef(arg0)).PushI(1).Bin(SUB, I, V).Call(100000, 2).Ret(V);
    s.Bind(leaf).PushGlobal(OperandGlobal()).PopZ(V);
    s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0));
    s.PushLocal(0).PushLocal(0).Bin(MUL, V, V).Pop(V, V, -7, VarRef(1));
    s.PushI(2).PushLocal(0).Bin(MUL, V, I).PushLocal(1).Bin(ADD, V, V).Pop(V, V, -7, VarRef(1));
    s.PushLocal(1).Dup(V).Pop(V, V, -7, VarRef(2)).PushD(0.5).Bin(SUB, D, V).PushD(100).Set(1, D, V).Bt(less);
    s.PushD(0).Conv(D, V).B(sum);
    s.Bind(less).PushD(1).Conv(D, V);
    s.Bind(sum).PushVar(-5, VarRef(OperandGlobal())).Pop(V, V, -7, VarRef(3)).PushLocal(2).PushI(3).Bin(MOD, I, V);
    s.Bin(ADD, V, V).Ret(V);
    ByteCodeAssembler a;
    a.PushVar(-15, VarRef(arg0)).Pop(V, V, -5, VarRef(OperandGlobal()));
    a.PushVar(-15, VarRef(arg0)).PushI(1500).Conv(I, V).Call(100000, 2).Ret(V);
    // Each side loads the script anew, so that its code is prepared with
    // that side's handlers.
    const auto run = [&](const Kind& x, int32_t slots, bool general)
    {
        g_VMGeneralFormsOnly = general;
        AssembledScripts scripts;
        scripts.Load({{s.Finish(), 2}}, slots);
        return ::Run(a.Finish(), x.make(), RValue(0.0), general);
    };
    for (int32_t slots : {0, 4})
        for (const Kind& x : Kinds())
            EXPECT_EQ(run(x, slots, false), run(x, slots, true))
                << "in a frame 1500 calls deep, " << slots << " inline slots, x " << x.name;
}

namespace
{
// A callee's body in the return tables.
struct ReturnShape
{
    const char* name;
    std::function<void(ByteCodeAssembler&)> body;
};

// Script 1(n, a, b) of the return tables: calls script 0(a, b) n frames deep
// and gives back what it returned. overInt: the innermost call lies over an
// int32 item, which is then added to its result.
// dropFirst: the innermost frame calls script 0 twice more first and drops
// what it returns (twice: a script's first call is the general one, which
// prepares it).
std::vector<uint32_t> DeepReturnCaller(bool overInt, bool dropFirst = false)
{
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler deep;
    const auto leaf = deep.NewLabel();
    deep.PushVar(-15, VarRef(arg0)).PushI(0).Set(6, I, V).Bf(leaf);
    deep.PushVar(-15, VarRef(arg0 + 2)).PushVar(-15, VarRef(arg0 + 1)).PushVar(-15, VarRef(arg0)).PushI(1);
    deep.Bin(SUB, I, V).Call(100001, 3).Ret(V);
    deep.Bind(leaf);
    if (overInt) deep.PushI(3);
    for (int32_t i = 0; dropFirst && i < 2; ++i)
        deep.PushVar(-15, VarRef(arg0 + 2)).PushVar(-15, VarRef(arg0 + 1)).Call(100000, 2).PopZ(V);
    deep.PushVar(-15, VarRef(arg0 + 2)).PushVar(-15, VarRef(arg0 + 1)).Call(100000, 2);
    if (overInt) deep.Bin(ADD, V, I);
    deep.Ret(V);
    return deep.Finish();
}

// What script 1(depth, a, b) over script 0 (callee) gives, both prepared
// with one side's handlers, with slots locals declared.
std::string RunDeepReturn(const std::vector<uint32_t>& callee, const std::vector<uint32_t>& deep,
                          int32_t depth, int32_t slots, const Kind& l, const Kind& r, bool general)
{
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler a;
    a.PushVar(-15, VarRef(arg0 + 1)).PushVar(-15, VarRef(arg0)).PushInt(depth).Conv(I, V);
    a.Call(100001, 3).Ret(V);
    g_VMGeneralFormsOnly = general;
    AssembledScripts scripts;
    scripts.Load({{callee, 2}, {deep, 3}}, slots);
    return Run(a.Finish(), l.make(), r.make(), general, true);
}

// Every row of a return table: each shape 0 and 300 frames deep (after the
// stack grew), with no locals declared and with 4, for every pair of kinds.
// check(row's name, b's kind, run) where run(general) gives what the row gives
// with that side's handlers.
template <typename Shapes, typename Check>
void ForEachDeepReturn(const Shapes& shapes, const std::vector<uint32_t>& deep, Check check)
{
    for (const ReturnShape& shape : shapes)
        for (const int32_t depth : {0, 300})
        {
            ByteCodeAssembler callee;
            shape.body(callee);
            const std::vector<uint32_t> words = callee.Finish();
            for (const int32_t slots : {0, 4})
                for (const Kind& l : Kinds())
                    for (const Kind& r : Kinds())
                    {
                        const std::string what = std::string(shape.name) + ", " + std::to_string(depth) +
                                                 " deep, " + std::to_string(slots) + " locals, a " + l.name +
                                                 ", b " + r.name;
                        check(what, r,
                              [&](bool general)
                              { return RunDeepReturn(words, deep, depth, slots, l, r, general); });
                    }
        }
}

// Every row of a return table against the general handlers, with the
// innermost call plain, over an int32 item, and after a call whose result
// it drops.
template <typename Shapes> void ExpectDeepReturnsMatchTheGeneralHandlers(const Shapes& shapes)
{
    const struct
    {
        bool overInt, dropFirst;
        const char* how;
    } callers[] = {{false, false, ""}, {true, false, ", over an int32 item"}, {false, true, ", after dropped calls"}};
    for (const auto& caller : callers)
        ForEachDeepReturn(shapes, DeepReturnCaller(caller.overInt, caller.dropFirst),
                          [&](const std::string& what, const Kind&, const auto& run)
                          { EXPECT_EQ(run(false), run(true)) << what << caller.how; });
}
} // namespace

TEST_F(VMFastPaths, ReturnsMatchTheGeneralHandlers)
{
    // script 0(a, b) returns b in each of the ways below; script 1(n, a, b)
    // calls it n frames deep (after the stack grew, for n = 300) and gives
    // back what it returned; the run returns script1(n, a, b). Each side
    // loads the scripts anew, so that their code is prepared with that
    // side's handlers, with no locals declared and with 4.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const ReturnShape shapes[] = {
        {"the value alone", [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0 + 1)).Ret(V); }},
        {"the value above an item",
         [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1)).Ret(V); }},
        {"the value through a local", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V); }},
        {"the value from inside a with on self",
         [&](ByteCodeAssembler& s)
         {
             const auto end = s.NewLabel(), body = s.NewLabel();
             s.PushI(-1).PushEnv(end).Bind(body).PushVar(-15, VarRef(arg0 + 1)).Ret(V);
             s.Bind(end).PopEnv(body).PushVar(-15, VarRef(arg0)).Ret(V);
         }},
    };
    // (Also after a call of the shape whose result the caller drops.)
    for (const bool dropFirst : {false, true})
        ForEachDeepReturn(shapes, DeepReturnCaller(false, dropFirst),
                          [](const std::string& what, const Kind& r, const auto& run)
                          {
                              // Every shape gives b back.
                              VMRun b;
                              b.value = r.make();
                              const std::string expected = Outcome(b);
                              if (b.value.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(b.value.pObj);
                              if (b.value.Kind() == VALUE_ARRAY)
                                  GC_RemoveFromRootContainer(b.value.pArray->m_pHolder);
                              RValue_Free(&b.value);
                              const std::string general = run(true);
                              EXPECT_EQ(general, expected) << what;
                              EXPECT_EQ(run(false), general) << what;
                          });
}

TEST_F(VMFastPaths, ReturnsOfAPushedArgumentLocalOrConstantMatchTheGeneralHandlers)
{
    // script 0(a, b) pushes one of its arguments, locals or a constant and returns it
    // at once (the push and the ret run as one step), or takes the push and
    // the ret apart where the step does not apply. Script 1(n, a, b) calls it
    // n frames deep (after the stack grew, for n = 300), over an int32 item
    // that it then adds to the result or not, and gives back what it got.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const ReturnShape shapes[] = {
        {"argument 0", [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0)).Ret(V); }},
        {"argument 1", [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0 + 1)).Ret(V); }},
        {"an argument past those given",
         [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0 + 3)).Ret(V); }},
        {"argument 1 after a local's store", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0)).PushVar(-15, VarRef(arg0 + 1)).Ret(V); }},
        {"argument 1 after a store into argument 0",
         [&](ByteCodeAssembler& s) {
             s.PushVar(-15, VarRef(arg0 + 1))
                 .Pop(V, V, -15, VarRef(arg0))
                 .PushVar(-15, VarRef(arg0 + 1))
                 .Ret(V);
         }},
        {"pushi 7", [&](ByteCodeAssembler& s) { s.PushI(7).Conv(I, V).Ret(V); }},
        {"push.i -100000", [&](ByteCodeAssembler& s) { s.PushInt(-100000).Conv(I, V).Ret(V); }},
        {"pushi 7 after a local's store", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0)).PushI(7).Conv(I, V).Ret(V); }},
        {"local 1 holding argument 1 beside argument 0 in local 0",
         [&](ByteCodeAssembler& s)
         {
             s.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0));
             s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
         }},
        {"a local before any store", [&](ByteCodeAssembler& s) { s.PushLocal(2).Ret(V); }},
        {"a local never stored beside one stored", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0)).PushLocal(1).Ret(V); }},
        {"pushi 7 inside a with on self",
         [&](ByteCodeAssembler& s)
         {
             const auto end = s.NewLabel(), body = s.NewLabel();
             s.PushI(-1).PushEnv(end).Bind(body).PushI(7).Conv(I, V).Ret(V);
             s.Bind(end).PopEnv(body).PushVar(-15, VarRef(arg0)).Ret(V);
         }},
    };
    ExpectDeepReturnsMatchTheGeneralHandlers(shapes);
}

TEST_F(VMFastPaths, AFramesFirstLocalStoreMatchesTheGeneralHandlers)
{
    // script 0(a, b)'s first store makes its locals and goes straight into
    // the new slot: a value, an int32, a double or an operator's result, into
    // the first or last declared local or one past them, then a store over
    // it; script 1 calls
    // it 0 and 300 frames deep, over an int32 item or not, with no locals
    // declared and with 4.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeStrings strings({"held"});
    const ReturnShape shapes[] = {
        {"argument 1 into local 3", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(3)).PushLocal(3).Ret(V); }},
        {"argument 1 into local 4, past those declared", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(4)).PushLocal(4).Ret(V); }},
        {"a string into local 0, then argument 1 over it",
         [&](ByteCodeAssembler& s)
         {
             s.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0));
             s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V);
         }},
        {"an int32 into local 0, then argument 1 into local 1", [&](ByteCodeAssembler& s)
         {
             s.PushInt(-100000).Pop(V, I, -7, VarRef(0));
             s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(1)).PushLocal(0).Ret(V);
         }},
        {"a double into local 3", [&](ByteCodeAssembler& s)
         { s.PushD(-0.0).Pop(V, D, -7, VarRef(3)).PushLocal(3).Ret(V); }},
        {"a double into local 4, past those declared", [&](ByteCodeAssembler& s)
         { s.PushD(1e300).Pop(V, D, -7, VarRef(4)).PushLocal(4).Ret(V); }},
        // An expression's store (its operator and store one step) as the first.
        {"argument 1 - 1 into local 3", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).PushI(1).Bin(SUB, I, V).Pop(V, V, -7, VarRef(3)).PushLocal(3).Ret(V); }},
        {"argument 1 * 0.5 into local 4, past those declared",
         [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).PushD(0.5).Bin(MUL, D, V).Pop(V, V, -7, VarRef(4)).PushLocal(4).Ret(V); }},
        {"argument 1 + 1 into local 0, then its test",
         [&](ByteCodeAssembler& s)
         {
             const auto taken = s.NewLabel();
             s.PushVar(-15, VarRef(arg0 + 1)).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(0));
             s.PushLocal(0).PushInt(3).Set(2, I, V).Bt(taken).PushLocal(0).Ret(V);
             s.Bind(taken).PushI(9).Conv(I, V).Ret(V);
         }},
    };
    ExpectDeepReturnsMatchTheGeneralHandlers(shapes);
}

TEST_F(VMFastPaths, OperatorChainsMatchTheGeneralHandlers)
{
    // script 0(a, b) works out an expression of a, b and self.x (2.5) in
    // which an operator's result is the next operator's or compare's operand
    // (handed over in a register where both give numbers), that other
    // operand a local, an argument, a constant, an element or an item below;
    // the last result returned, stored into a local (unset, or holding a
    // string) or taken by a compare and its branch. The ways the register
    // does not apply (no number, mod by zero, an element of a global's
    // array, a branch into the second operator) push and run the rest as
    // themselves. Unary chains (neg.v; conv.v.b, not.b, conv.b.v) on an
    // argument or local stored into a local ride along. Script 1 calls it 0
    // and 300 frames deep, over an int32 item or not, with no locals declared
    // and with 4.
    const int32_t arg0 = g_InstanceBuiltinCount + 2, x = Variable_GetSlot("x");
    const int32_t global = Variable_GetSlot("vm_fast_chain_global");
    ByteCodeStrings strings({"held"});
    const auto a = [&](ByteCodeAssembler& s) -> ByteCodeAssembler& { return s.PushVar(-15, VarRef(arg0)); };
    const auto b = [&](ByteCodeAssembler& s) -> ByteCodeAssembler& { return s.PushVar(-15, VarRef(arg0 + 1)); };
    const auto selfX = [&](ByteCodeAssembler& s) -> ByteCodeAssembler& { return s.PushVar(-1, VarRef(x)); };
    // The compares' ends: 1 when the branch is not taken, 0 when it is.
    const auto branchEnd = [](ByteCodeAssembler& s, bool onTrue)
    {
        const auto taken = s.NewLabel();
        onTrue ? s.Bt(taken) : s.Bf(taken);
        s.PushD(1).Conv(D, V).Ret(V).Bind(taken).PushD(0).Conv(D, V).Ret(V);
    };
    const ReturnShape shapes[] = {
        {"a * b + b * a",
         [&](ByteCodeAssembler& s)
         {
             b(a(s)).Bin(MUL, V, V);
             a(b(s)).Bin(MUL, V, V).Bin(ADD, V, V).Ret(V);
         }},
        {"(a - b) * 0.5",
         [&](ByteCodeAssembler& s) { b(a(s)).Bin(SUB, V, V).PushD(0.5).Bin(MUL, D, V).Ret(V); }},
        {"(a - b) * b into local 0", [&](ByteCodeAssembler& s)
         { b(b(a(s)).Bin(SUB, V, V)).Bin(MUL, V, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V); }},
        {"(a - b) * b into local 0 holding a string",
         [&](ByteCodeAssembler& s)
         {
             s.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0));
             b(b(a(s)).Bin(SUB, V, V)).Bin(MUL, V, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V);
         }},
        {"((a + b) * a - b) / b", [&](ByteCodeAssembler& s)
         { b(b(a(b(a(s)).Bin(ADD, V, V)).Bin(MUL, V, V)).Bin(SUB, V, V)).Bin(DIV, V, V).Ret(V); }},
        {"0.5 - a * b",
         [&](ByteCodeAssembler& s) { b(a(s.PushD(0.5))).Bin(MUL, V, V).Bin(SUB, V, D).Ret(V); }},
        {"-100000 - a * b into local 3",
         [&](ByteCodeAssembler& s) {
             b(a(s.PushInt(-100000)))
                 .Bin(MUL, V, V)
                 .Bin(SUB, V, I)
                 .Pop(V, V, -7, VarRef(3))
                 .PushLocal(3)
                 .Ret(V);
         }},
        {"self.x * self.x + a - b", [&](ByteCodeAssembler& s)
         { b(a(selfX(selfX(s)).Bin(MUL, V, V)).Bin(ADD, V, V)).Bin(SUB, V, V).Ret(V); }},
        {"a * 0.5 + b into local 1", [&](ByteCodeAssembler& s)
         { b(a(s).PushD(0.5).Bin(MUL, D, V)).Bin(ADD, V, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V); }},
        {"b % (a - a)", [&](ByteCodeAssembler& s) { a(a(b(s))).Bin(SUB, V, V).Bin(MOD, V, V).Ret(V); }},
        {"(a + b) << b", [&](ByteCodeAssembler& s) { b(b(a(s)).Bin(ADD, V, V)).Bin(SHL, V, V).Ret(V); }},
        {"b >> (a - b)", [&](ByteCodeAssembler& s) { b(a(b(s))).Bin(SUB, V, V).Bin(SHR, V, V).Ret(V); }},
        {"-100000 >> (a + b)",
         [&](ByteCodeAssembler& s) { b(a(s.PushInt(-100000))).Bin(ADD, V, V).Bin(SHR, V, I).Ret(V); }},
        {"(a * b) div b and a div (a + b)",
         [&](ByteCodeAssembler& s)
         {
             b(b(a(s)).Bin(MUL, V, V)).Bin(REM, V, V);
             b(a(a(s))).Bin(ADD, V, V).Bin(REM, V, V).Bin(ADD, V, V).Ret(V);
         }},
        {"(a - b) div 0.5",
         [&](ByteCodeAssembler& s) { b(a(s)).Bin(SUB, V, V).PushD(0.5).Bin(REM, D, V).Ret(V); }},
        {"(a - b) & b ^ (a * a) | 3",
         [&](ByteCodeAssembler& s)
         {
             b(b(a(s)).Bin(SUB, V, V)).Bin(AND, V, V);
             a(a(s)).Bin(MUL, V, V).Bin(XOR, V, V).PushI(3).Bin(OR, I, V).Ret(V);
         }},
        {"-b into local 0, then -local 0 into local 0",
         [&](ByteCodeAssembler& s)
         {
             b(s).Neg(V).Pop(V, V, -7, VarRef(0));
             s.PushLocal(0).Neg(V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V);
         }},
        {"!b into local 0, then its truth into local 1 holding a string",
         [&](ByteCodeAssembler& s)
         {
             s.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(1));
             b(s).Conv(V, B).Not(B).Conv(B, V).Pop(V, V, -7, VarRef(0));
             s.PushLocal(0).Conv(V, B).Conv(B, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
         }},
        {"(a >> b) & b", [&](ByteCodeAssembler& s) { b(b(a(s)).Bin(SHR, V, V)).Bin(AND, V, V).Ret(V); }},
        {"(a >>> b) + b, unsigned",
         [&](ByteCodeAssembler& s) { b(b(a(s)).Bin(SHR, V, V, 0, true)).Bin(ADD, V, V).Ret(V); }},
        {"(a << b) * 0.5",
         [&](ByteCodeAssembler& s) { b(a(s)).Bin(SHL, V, V).PushD(0.5).Bin(MUL, D, V).Ret(V); }},
        {"(a div b) - b into local 0", [&](ByteCodeAssembler& s)
         { b(b(a(s)).Bin(REM, V, V)).Bin(SUB, V, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V); }},
        {"(a & b) ^ (a | b)",
         [&](ByteCodeAssembler& s)
         {
             b(a(s)).Bin(AND, V, V);
             b(a(s)).Bin(OR, V, V).Bin(XOR, V, V).Ret(V);
         }},
        {"(a ^ b) < b, then bt",
         [&](ByteCodeAssembler& s)
         {
             b(b(a(s)).Bin(XOR, V, V)).Set(1, V, V);
             branchEnd(s, true);
         }},
        {"b * b + local 2[0], local 2 holding a",
         [&](ByteCodeAssembler& s)
         {
             a(s).Pop(V, V, -7, VarRef(2));
             b(b(s)).Bin(MUL, V, V).PushI(0).PushVar(-7, VarRef(2, true, true)).Bin(ADD, V, V).Ret(V);
         }},
        {"b * b + global[0], the global holding a",
         [&](ByteCodeAssembler& s)
         {
             a(s).Pop(V, V, -5, VarRef(global));
             b(b(s)).Bin(MUL, V, V).PushI(0).PushVar(-5, VarRef(global, true, true)).Bin(ADD, V, V).Ret(V);
         }},
        {"a * b < 4, then bf",
         [&](ByteCodeAssembler& s)
         {
             b(a(s)).Bin(MUL, V, V).PushD(4).Set(1, D, V);
             branchEnd(s, false);
         }},
        {"a - b >= b, then bt",
         [&](ByteCodeAssembler& s)
         {
             b(b(a(s)).Bin(SUB, V, V)).Set(5, V, V);
             branchEnd(s, true);
         }},
        {"0.5 < a * b",
         [&](ByteCodeAssembler& s) { b(a(s.PushD(0.5))).Bin(MUL, V, V).Set(1, V, D).Conv(B, V).Ret(V); }},
        {"a != b * b, then bf",
         [&](ByteCodeAssembler& s)
         {
             b(b(a(s))).Bin(MUL, V, V).Set(4, V, V);
             branchEnd(s, false);
         }},
        {"a * b + 0.5, or a + 0.5 by a branch to the add",
         [&](ByteCodeAssembler& s)
         {
             const auto product = s.NewLabel(), add = s.NewLabel();
             b(s).PushI(0).Set(3, I, V).Bf(product);
             a(s).B(add);
             s.Bind(product);
             b(a(s)).Bin(MUL, V, V);
             s.Bind(add).PushD(0.5).Bin(ADD, D, V).Ret(V);
         }},
    };
    ExpectDeepReturnsMatchTheGeneralHandlers(shapes);
}

TEST_F(VMFastPaths, PushesInARowMatchTheGeneralHandlers)
{
    // script 0(a, b) pushes its arguments, locals and int constants two or
    // three in a row (the pushes run as one step), drops what it does not
    // return and returns the rest; a missing argument or local, a string or
    // an unset one takes the pushes apart, and a jump to the second push
    // runs it alone.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    // Local 0 holds b, local 1 stays unset.
    const auto setLocal = [&](ByteCodeAssembler& s) -> ByteCodeAssembler&
    { return s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0)); };
    const ReturnShape shapes[] = {
        {"local 0 and argument 0, the top dropped",
         [&](ByteCodeAssembler& s) { setLocal(s).PushLocal(0).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V); }},
        {"argument 0 and local 0, the top dropped",
         [&](ByteCodeAssembler& s) { setLocal(s).PushVar(-15, VarRef(arg0)).PushLocal(0).PopZ(V).Ret(V); }},
        {"argument 0 and local 0, the top returned",
         [&](ByteCodeAssembler& s) { setLocal(s).PushVar(-15, VarRef(arg0)).PushLocal(0).Ret(V); }},
        {"local 0 twice, then argument 0",
         [&](ByteCodeAssembler& s)
         { setLocal(s).PushLocal(0).PushLocal(0).PushVar(-15, VarRef(arg0)).PopZ(V).PopZ(V).Ret(V); }},
        {"an int constant and local 0, the top dropped",
         [&](ByteCodeAssembler& s) { setLocal(s).PushI(5).Conv(I, V).PushLocal(0).PopZ(V).Ret(V); }},
        {"an int constant and local 0, the top returned",
         [&](ByteCodeAssembler& s) { setLocal(s).PushInt(70000).Conv(I, V).PushLocal(0).Ret(V); }},
        {"local 0 and an int constant, the top dropped",
         [&](ByteCodeAssembler& s) { setLocal(s).PushLocal(0).PushI(-3).Conv(I, V).PopZ(V).Ret(V); }},
        {"argument 1 and an int constant, the top dropped",
         [&](ByteCodeAssembler& s) { s.PushVar(-15, VarRef(arg0 + 1)).PushI(7).Conv(I, V).PopZ(V).Ret(V); }},
        {"an int constant and argument 1, the top returned",
         [&](ByteCodeAssembler& s) { s.PushInt(-70000).Conv(I, V).PushVar(-15, VarRef(arg0 + 1)).Ret(V); }},
        {"two int constants added",
         [&](ByteCodeAssembler& s) { s.PushI(2).Conv(I, V).PushInt(70000).Conv(I, V).Bin(ADD, V, V).Ret(V); }},
        {"unset local 1 and argument 0", [&](ByteCodeAssembler& s)
         { setLocal(s).PushLocal(1).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V); }},
        {"argument 0 and unset local 1", [&](ByteCodeAssembler& s)
         { setLocal(s).PushVar(-15, VarRef(arg0)).PushLocal(1).PopZ(V).Ret(V); }},
        {"local 4, past those declared, and argument 0",
         [&](ByteCodeAssembler& s)
         {
             s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(4));
             s.PushLocal(4).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V);
         }},
        {"local 0 before any store, and argument 0", [&](ByteCodeAssembler& s)
         { s.PushLocal(0).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V); }},
        {"local 0 and argument 1 over an int32 item",
         [&](ByteCodeAssembler& s)
         { setLocal(s).PushI(3).PushLocal(0).PushVar(-15, VarRef(arg0 + 1)).PopZ(V).Bin(ADD, V, I).Ret(V); }},
        {"an int constant and local 0 over an int32 item",
         [&](ByteCodeAssembler& s)
         { setLocal(s).PushI(3).PushI(4).Conv(I, V).PushLocal(0).PopZ(V).Bin(ADD, V, I).Ret(V); }},
        {"a jump to the local after an int constant",
         [&](ByteCodeAssembler& s)
         {
             const auto second = s.NewLabel();
             setLocal(s).PushVar(-15, VarRef(arg0)).B(second).PushI(1).Conv(I, V);
             s.Bind(second).PushLocal(0).PopZ(V).Ret(V);
         }},
        {"a jump to the argument after a local",
         [&](ByteCodeAssembler& s)
         {
             const auto second = s.NewLabel();
             setLocal(s).PushLocal(0).B(second).PushLocal(1);
             s.Bind(second).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V);
         }},
        {"arguments 1 and 0, the top dropped", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 1)).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V); }},
        {"arguments 0 and 1, the top dropped", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1)).PopZ(V).Ret(V); }},
        {"arguments 1, 0 and 1, two dropped",
         [&](ByteCodeAssembler& s)
         {
             s.PushVar(-15, VarRef(arg0 + 1))
                 .PushVar(-15, VarRef(arg0))
                 .PushVar(-15, VarRef(arg0 + 1))
                 .PopZ(V)
                 .PopZ(V)
                 .Ret(V);
         }},
        {"argument 0 and one past those given", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 3)).PopZ(V).Ret(V); }},
        {"one past those given and argument 0", [&](ByteCodeAssembler& s)
         { s.PushVar(-15, VarRef(arg0 + 3)).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V); }},
        {"arguments 1 and 0 over an int32 item",
         [&](ByteCodeAssembler& s) {
             s.PushI(3)
                 .PushVar(-15, VarRef(arg0 + 1))
                 .PushVar(-15, VarRef(arg0))
                 .PopZ(V)
                 .Bin(ADD, V, I)
                 .Ret(V);
         }},
        {"a jump to the second push",
         [&](ByteCodeAssembler& s)
         {
             const auto second = s.NewLabel();
             s.PushVar(-15, VarRef(arg0 + 1)).B(second).PushVar(-15, VarRef(arg0));
             s.Bind(second).PushVar(-15, VarRef(arg0)).PopZ(V).Ret(V);
         }},
    };
    ExpectDeepReturnsMatchTheGeneralHandlers(shapes);
}

TEST_F(VMFastPaths, ReturnsOfANumberResultMatchTheGeneralHandlers)
{
    // script 0(a, b) returns an operator's result on a and b at once (the
    // operator and the ret run as one step), or leaves the result and runs
    // the ret where the step does not apply. The branch before the operator
    // keeps its operands' pushes apart from it, as a call's result is.
    // Script 1(n, a, b) calls it n frames deep (after the stack grew, for
    // n = 300), over an int32 item that it then adds to the result or not.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    struct Operator
    {
        const char* name;
        uint8_t op;
    };
    const auto operands = [&](ByteCodeAssembler& s)
    { s.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1)); };
    const auto then = [](ByteCodeAssembler& s, uint8_t op, uint32_t right, uint32_t left)
    {
        const auto at = s.NewLabel();
        s.B(at).Bind(at).Bin(op, right, left).Ret(V);
    };
    std::vector<ReturnShape> shapes;
    for (const Operator& o : {Operator{"a + b", ADD}, Operator{"a - b", SUB}, Operator{"a * b", MUL},
                              Operator{"a / b", DIV}, Operator{"a % b", MOD}})
        shapes.push_back({o.name, [&, o](ByteCodeAssembler& s) {
                              operands(s);
                              then(s, o.op, V, V);
                          }});
    shapes.push_back({"b - int32 1", [&](ByteCodeAssembler& s) {
                          s.PushVar(-15, VarRef(arg0 + 1)).PushI(1);
                          then(s, SUB, I, V);
                      }});
    shapes.push_back({"double 0.5 * b", [&](ByteCodeAssembler& s) {
                          s.PushD(0.5).PushVar(-15, VarRef(arg0 + 1));
                          then(s, MUL, V, D);
                      }});
    // The operator taking its right operand, or both, straight from their
    // pushes: an argument, a local, a constant.
    shapes.push_back({"a + b pushed together", [&](ByteCodeAssembler& s) {
                          operands(s);
                          s.Bin(ADD, V, V).Ret(V);
                      }});
    shapes.push_back({"double 2.5 - b pushed together", [&](ByteCodeAssembler& s) {
                          s.PushD(2.5).PushVar(-15, VarRef(arg0 + 1)).Bin(SUB, V, D).Ret(V);
                      }});
    shapes.push_back({"a % b with b's push", [&](ByteCodeAssembler& s) {
                          const auto at = s.NewLabel();
                          s.PushVar(-15, VarRef(arg0)).B(at).Bind(at);
                          s.PushVar(-15, VarRef(arg0 + 1)).Bin(MOD, V, V).Ret(V);
                      }});
    shapes.push_back({"int32 3 * local b", [&](ByteCodeAssembler& s) {
                          const auto at = s.NewLabel();
                          s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0));
                          s.PushI(3).B(at).Bind(at).PushLocal(0).Bin(MUL, V, I).Ret(V);
                      }});
    shapes.push_back({"local b / local b pushed together", [&](ByteCodeAssembler& s) {
                          s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0));
                          s.PushLocal(0).PushLocal(0).Bin(DIV, V, V).Ret(V);
                      }});
    shapes.push_back({"b + int32 1 with the constant's push", [&](ByteCodeAssembler& s) {
                          const auto at = s.NewLabel();
                          s.PushVar(-15, VarRef(arg0 + 1)).B(at).Bind(at).PushI(1).Bin(ADD, I, V).Ret(V);
                      }});
    shapes.push_back({"a + b above an item", [&](ByteCodeAssembler& s) {
                          s.PushVar(-15, VarRef(arg0));
                          operands(s);
                          then(s, ADD, V, V);
                      }});
    shapes.push_back({"a + b after a local's store", [&](ByteCodeAssembler& s) {
                          s.PushVar(-15, VarRef(arg0 + 1)).Pop(V, V, -7, VarRef(0));
                          operands(s);
                          then(s, ADD, V, V);
                      }});
    shapes.push_back({"a + b inside a with on self", [&](ByteCodeAssembler& s) {
                          const auto end = s.NewLabel(), body = s.NewLabel();
                          s.PushI(-1).PushEnv(end).Bind(body);
                          operands(s);
                          then(s, ADD, V, V);
                          s.Bind(end).PopEnv(body).PushVar(-15, VarRef(arg0)).Ret(V);
                      }});
    ExpectDeepReturnsMatchTheGeneralHandlers(shapes);
}

TEST_F(VMFastPaths, CallsOfEveryArgumentCountMatchTheGeneralHandlers)
{
    // Script k (k = 0 .. 5 arguments) passes self.x and then each argument
    // through its local 0 and returns the last one it stored. Script 6(n, a,
    // b, target) calls itself n frames deep (after the stack grew, for n =
    // 300), stores b in its local 0, calls script k with (a, b, 3, 4, 5)
    // cut to k, as a script or as target's method, and then gives back one
    // thing: the call's result, its own local, its own argument or self.x,
    // each of which the call must have left as it was. Self is {x: 2.5}, the
    // target {x: 4}. Each side loads the scripts anew, so that their code is
    // prepared with that side's handlers, with no locals declared and with 4,
    // and with script k declaring k arguments or one more (which the general
    // call pads with undefined). The target's method lies at its home place
    // in the target's member map, or past it, behind a member put there first.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const int32_t x = Variable_GetSlot("x");
    // The method's name is one whose home place is never x's (an odd step
    // from it): the names' ids follow the order the tests ran in.
    int32_t method = -1;
    for (int32_t i = 0; method < 0 || (method - x) % 2 == 0; ++i)
        method = Variable_GetSlot(("vm_fast_call_m" + (i ? std::to_string(i) : std::string())).c_str());
    // A member whose home place is the method's in every map of up to 64 places.
    int32_t before = -1;
    for (int32_t i = 0; before < 0 || (before - method) % 64 != 0; ++i)
        before = Variable_GetSlot(("vm_fast_call_before" + std::to_string(i)).c_str());
    constexpr int32_t kCallees = 6;
    const auto pushArg = [&](ByteCodeAssembler& s, int32_t k) { s.PushVar(-15, VarRef(arg0 + k)); };
    std::vector<std::vector<uint32_t>> callees;
    for (int32_t k = 0; k < kCallees; ++k)
    {
        ByteCodeAssembler s;
        s.PushVar(-1, VarRef(x)).Pop(V, V, -7, VarRef(0));
        for (int32_t i = 0; i < k; ++i)
        {
            pushArg(s, i);
            s.Pop(V, V, -7, VarRef(0));
        }
        s.PushLocal(0).Ret(V);
        callees.push_back(s.Finish());
    }
    struct After
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> code;
    };
    const After afters[] = {
        {"the result", [](ByteCodeAssembler& s) { s.Ret(V); }},
        {"the caller's local", [](ByteCodeAssembler& s) { s.PopZ(V).PushLocal(0).Ret(V); }},
        {"the caller's argument", [&](ByteCodeAssembler& s) { s.PopZ(V), pushArg(s, 1), s.Ret(V); }},
        {"the caller's self", [&](ByteCodeAssembler& s) { s.PopZ(V).PushVar(-1, VarRef(x)).Ret(V); }},
    };
    const auto caller = [&](int32_t k, bool asMethod, const After& after)
    {
        ByteCodeAssembler s;
        const auto leaf = s.NewLabel();
        pushArg(s, 0);
        s.PushI(0).Set(6, I, V).Bf(leaf);
        pushArg(s, 3), pushArg(s, 2), pushArg(s, 1), pushArg(s, 0);
        s.PushI(1).Bin(SUB, I, V).Call(100000 + kCallees, 4).Ret(V);
        s.Bind(leaf);
        pushArg(s, 2);
        s.Pop(V, V, -7, VarRef(0));
        // The arguments are pushed last first.
        for (int32_t i = k - 1; i >= 0; --i)
            if (i < 2)
                pushArg(s, i + 1);
            else
                s.PushD(i + 1).Conv(D, V);
        if (asMethod)
        {
            pushArg(s, 3);
            s.Dup(V).PushE(-9).PushVar(0, VarRef(method, false)).CallV(k);
        }
        else
            s.Call(100000 + k, k);
        after.code(s);
        return s.Finish();
    };
    const auto outcomeOf = [](RValue v)
    {
        VMRun r;
        r.value = v;
        std::string out = Outcome(r);
        if (v.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(v.pObj);
        if (v.Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(v.pArray->m_pHolder);
        RValue_Free(&r.value);
        return out;
    };
    // What the run gives back, made anew: the caller's a and b, the other
    // arguments and the two selves.
    const auto expected = [&](const After& after, int32_t k, bool asMethod, const Kind& a, const Kind& b)
    {
        const std::string name = after.name;
        if (name == "the caller's local") return outcomeOf(b.make());
        if (name == "the caller's argument") return outcomeOf(a.make());
        if (name == "the caller's self") return outcomeOf(RValue(2.5));
        if (k == 0) return outcomeOf(RValue(asMethod ? 4.0 : 2.5));
        if (k <= 2) return outcomeOf(k == 1 ? a.make() : b.make());
        return outcomeOf(RValue(double(k)));
    };
    const auto run = [&](const std::vector<uint32_t>& deep, int32_t k, int32_t declaredExtra, int32_t depth,
                         const Kind& a, const Kind& b, int32_t slots, bool away, bool general)
    {
        g_VMGeneralFormsOnly = general;
        AssembledScripts scripts;
        std::vector<std::pair<std::vector<uint32_t>, int32_t>> bodies;
        for (int32_t i = 0; i < kCallees; ++i)
            bodies.push_back({callees[size_t(i)], i + declaredExtra});
        bodies.push_back({deep, 4});
        scripts.Load(bodies, slots);
        KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(target);
        *target->GetSlot(x) = RValue(4.0);
        if (away) *target->GetSlot(before) = RValue(1.0);
        auto* ref = new CScriptRef();
        ref->m_callScript = Script_Get(k);
        GC_AddToRootContainer(ref);
        RValue* member = target->GetSlot(method);
        member->pObj = ref;
        member->kind = VALUE_OBJECT;
        EXPECT_EQ(target->m_yyvarsMap && target->m_yyvarsMap->FindAtHome(uint32_t(method)) == member, !away);
        KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(self);
        *self->GetSlot(x) = RValue(2.5);
        std::vector<RValue> args{RValue(double(depth)), a.make(), b.make(), RValue()};
        args[3].pObj = target;
        args[3].kind = VALUE_OBJECT;
        VMRun r = VMTest_Run(deep, &args, AsInstance(self), nullptr, 4);
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
        const std::string out = Outcome(r);
        RValue_Free(&r.value);
        for (RValue& v : args)
        {
            if (v.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(v.pObj);
            if (v.Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(v.pArray->m_pHolder);
            RValue_Free(&v);
        }
        GC_RemoveFromRootContainer(ref);
        GC_RemoveFromRootContainer(self);
        return out;
    };
    // Every kind as a with a real b, and as b with a real a.
    std::vector<std::pair<const Kind*, const Kind*>> pairs;
    for (const Kind& kind : Kinds())
    {
        pairs.push_back({&kind, &Kinds()[0]});
        if (&kind != &Kinds()[0]) pairs.push_back({&Kinds()[0], &kind});
    }
    for (int32_t k = 0; k < kCallees; ++k)
        for (const auto& [asMethod, away] : {std::pair{false, false}, {true, false}, {true, true}})
            for (const After& after : afters)
            {
                const std::vector<uint32_t> deep = caller(k, asMethod, after);
                for (const int32_t extra : {0, 1})
                    for (const int32_t depth : {0, 300})
                        for (const int32_t slots : {0, 4})
                            for (const auto& [a, b] : pairs)
                            {
                                const std::string what =
                                    std::to_string(k) + " arguments (" + std::to_string(k + extra) +
                                    " declared), " + (asMethod ? away ? "a method past its home place" : "a method" : "a script") + ", giving " +
                                    after.name + ", " + std::to_string(depth) + " deep, " +
                                    std::to_string(slots) + " locals, a " + a->name + ", b " + b->name;
                                const std::string general = run(deep, k, extra, depth, *a, *b, slots, away, true);
                                EXPECT_EQ(general, expected(after, k, asMethod, *a, *b)) << what;
                                EXPECT_EQ(run(deep, k, extra, depth, *a, *b, slots, away, false), general) << what;
                            }
            }
}

TEST_F(VMFastPaths, ModIsFmodsValueBitForBitOnEveryPath)
{
    // Whole numbers take a remainder of their own: it must be fmod's, the
    // sign of a zero included, in the fused, typed and general forms alike.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const std::pair<double, double> pairs[] = {
        {7, 3},        {-7, 3},          {7, -3},          {-7, -3},      {-4, 2},       {4, -2},
        {-0.0, 5},     {0, -5},          {2147483647, 2},  {-2147483647, -1}, {-2147483648.0, 7},
        {2147483648.0, 7}, {7, 2147483648.0}, {1e15 + 1, 10}, {7.5, 2},   {-7.5, 2},     {7, 0.5},
        {5, INFINITY}, {NAN, 3},         {3, NAN},         {INFINITY, 3}, {1, 1e-9}};
    ByteCodeAssembler a;
    a.PushVar(-15, VarRef(base)).PushVar(-15, VarRef(base + 1)).Bin(MOD, V, V).Ret(V);
    for (const auto& [l, r] : pairs)
        for (bool general : {false, true})
        {
            const std::string got = ::Run(a.Finish(), RValue(l), RValue(r), general);
            RValue expected(std::fmod(l, r));
            VMRun want;
            want.value = expected;
            EXPECT_EQ(got, Outcome(want)) << l << " mod " << r << (general ? ", general" : ", fast");
        }
}

TEST_F(VMFastPaths, AddAndMulOfTwoNaNsGiveTheRightOnesOnEveryPath)
{
    // Two NaNs told apart by their payloads: the sum and the product are the
    // right operand's NaN whichever form runs them (the compiler may order
    // the operands of a commutative operator either way).
    const int32_t base = g_InstanceBuiltinCount + 2;
    const auto nanOf = [](uint64_t bits)
    {
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    constexpr uint64_t kA = 0x7FF8000000000001ull, kB = 0x7FF8000000000002ull;
    // local1 = argument0 (a), local2 = argument1 (b), local3 = [a, b].
    const auto prologue = [&](ByteCodeAssembler& a)
    {
        a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(2));
        a.PushLocal(1).PushI(0).Pop(V, V, -7, VarRef(3, true, true));
        a.PushLocal(2).PushI(1).Pop(V, V, -7, VarRef(3, true, true));
    };
    struct Shape
    {
        const char* name;
        std::function<void(ByteCodeAssembler&, uint8_t)> body;
        uint64_t expected;
    };
    const Shape shapes[] = {
        {"two arguments", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushVar(-15, VarRef(base)).PushVar(-15, VarRef(base + 1)).Bin(op, V, V); }, kB},
        {"two locals", [&](ByteCodeAssembler& a, uint8_t op) { a.PushLocal(1).PushLocal(2).Bin(op, V, V); }, kB},
        {"an argument and a local", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushVar(-15, VarRef(base)).PushLocal(2).Bin(op, V, V); }, kB},
        {"an argument and a double", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushVar(-15, VarRef(base)).PushD(nanOf(kB)).Bin(op, D, V); }, kB},
        {"two elements", [&](ByteCodeAssembler& a, uint8_t op)
         {
             a.PushI(0).PushVar(-7, VarRef(3, true, true)).PushI(1).PushVar(-7, VarRef(3, true, true)).Bin(op, V, V);
         }, kB},
        {"stored into a local", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushLocal(1).PushLocal(2).Bin(op, V, V).Pop(V, V, -7, VarRef(4)).PushLocal(4); }, kB},
        {"the result on the left", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushLocal(1).PushLocal(2).Bin(op, V, V).PushLocal(1).Bin(op, V, V); }, kA},
        {"the result on the right", [&](ByteCodeAssembler& a, uint8_t op)
         { a.PushLocal(2).PushLocal(1).PushLocal(2).Bin(op, V, V).Bin(op, V, V); }, kB},
    };
    const int32_t declared = g_VariableCounts.maxLocals;
    for (const int32_t locals : {declared, 8})
    {
        g_VariableCounts.maxLocals = locals;
        for (const Shape& shape : shapes)
            for (const uint8_t op : {ADD, MUL})
                for (bool general : {false, true})
                {
                    ByteCodeAssembler a;
                    prologue(a);
                    shape.body(a, op);
                    a.Ret(V);
                    g_VMGeneralFormsOnly = general;
                    std::vector<RValue> args{RValue(nanOf(kA)), RValue(nanOf(kB))};
                    VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
                    g_VMGeneralFormsOnly = false;
                    uint64_t bits = 0;
                    std::memcpy(&bits, &r.value.val, 8);
                    EXPECT_EQ(r.error, "");
                    EXPECT_EQ(bits, shape.expected) << (op == ADD ? "add" : "mul") << " of " << shape.name
                                                    << (general ? ", general" : ", fast") << ", " << locals
                                                    << " inline locals";
                    RValue_Free(&r.value);
                    for (RValue& v : args)
                        RValue_Free(&v);
                }
    }
    g_VariableCounts.maxLocals = declared;
}

TEST_F(VMFastPaths, BitwiseOperatorsAndWholeDivisionMatchTheGeneralHandlers)
{
    // Reals truncate to 64 bits (out of its range, to its least), an int32
    // item on the left shifts and divides in 32 bits, counts wrap, and an
    // unsigned shift right and a divisor that truncates to zero stay with
    // the general form: for values on either side of each
    // edge, as arguments, locals and constants of each push form, the result
    // returned, stored into a local or taken on by another operator.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const double values[] = {2.5,  -2.5, 0.99, 3e9, -3e9,         1e19,     -1e19, 9007199254740993.0,
                             40.0, 70.0, -1.0, NAN, INFINITY};
    const double doubles[] = {2.5, -3e9, 70.0};
    const int32_t ints[] = {3, 40, -1, INT32_MIN};
    struct Operator
    {
        uint8_t op;
        bool unsignedShift;
        const char* name;
    };
    const Operator ops[] = {{AND, false, "and"}, {OR, false, "or"},
                            {XOR, false, "xor"}, {SHL, false, "shl"},
                            {SHR, false, "shr"}, {SHR, true, "unsigned shr"},
                            {REM, false, "div"}};
    const auto argument = [&](int32_t k) { return [=](ByteCodeAssembler& a) { a.PushVar(-15, VarRef(base + k)); }; };
    struct Shape
    {
        std::string name;
        std::function<void(ByteCodeAssembler&)> left, right;
        uint32_t leftType, rightType;
        bool bothValues;
    };
    std::vector<Shape> shapes = {
        {"argument, argument", argument(0), argument(1), V, V, true},
        {"local, local", [](ByteCodeAssembler& a) { a.PushLocal(4); }, [](ByteCodeAssembler& a) { a.PushLocal(5); },
         V, V, true}};
    for (double d : doubles)
    {
        const auto push = [d](ByteCodeAssembler& a) { a.PushD(d); };
        shapes.push_back({"argument, push.d " + std::to_string(d), argument(0), push, V, D, false});
        shapes.push_back({"push.d " + std::to_string(d) + ", argument", push, argument(0), D, V, false});
    }
    for (int32_t i : ints)
    {
        const auto push = [i](ByteCodeAssembler& a) { a.PushInt(i); };
        shapes.push_back({"argument, push.i32 " + std::to_string(i), argument(0), push, V, I, false});
        shapes.push_back({"push.i32 " + std::to_string(i) + ", argument", push, argument(0), I, V, false});
    }
    for (const Operator& o : ops)
        for (const Shape& shape : shapes)
            for (int ending = 0; ending < 3; ++ending)
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(4));
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(5));
                shape.left(a);
                shape.right(a);
                a.Bin(o.op, shape.rightType, shape.leftType, 0, o.unsignedShift);
                if (ending == 1) a.Pop(V, V, -7, VarRef(6)).PushLocal(6);
                if (ending == 2) a.PushD(0.0).Bin(ADD, D, V);
                a.Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                for (double l : values)
                    for (double r : values)
                    {
                        if (!shape.bothValues && r != values[0]) continue;
                        const std::string general = ::Run(words, RValue(l), RValue(r), true);
                        const std::string fast = ::Run(words, RValue(l), RValue(r), false);
                        EXPECT_EQ(fast, general) << o.name << " of " << shape.name << " with " << l << " and " << r
                                                 << ", ending " << ending;
                    }
            }
}

TEST_F(VMFastPaths, TruthTestsNegationAndNotMatchTheGeneralHandlers)
{
    // conv.v.b (a value's truth) then conv.b.v, not.b or a branch; neg.v;
    // neg.d of a constant: plain, above an int32 item and after the stack
    // grew, for every kind of value, and for reals about the half that
    // parts true from false. The chains from a value to a value also on a
    // local, and stored into a local (unset, holding a string, or the
    // local they read), as b = -a and b = !a run in one step; the branches
    // by bf and bt also on a local, as if (a) runs in one step.
    const int32_t base = g_InstanceBuiltinCount + 2;
    enum class Shape
    {
        Truth,
        NotTruth,
        NotNotTruth,
        BranchOnTruth,
        BranchOnFalsehood,
        Negated,
        NegatedConstant,
    };
    enum class Into
    {
        Returned,
        FromLocalReturned,
        Local,
        LocalHoldingAString,
        FromLocalIntoItself,
        FromLocalIntoAnother,
    };
    ByteCodeStrings strings({"held"});
    for (const Shape shape : {Shape::Truth, Shape::NotTruth, Shape::NotNotTruth, Shape::BranchOnTruth,
                              Shape::BranchOnFalsehood, Shape::Negated, Shape::NegatedConstant})
        for (const Into into :
             {Into::Returned, Into::FromLocalReturned, Into::Local, Into::LocalHoldingAString,
              Into::FromLocalIntoItself, Into::FromLocalIntoAnother})
            for (int place = 0; place < 3; ++place)
            {
                const bool valueChain = shape == Shape::Truth || shape == Shape::NotTruth ||
                                        shape == Shape::NotNotTruth || shape == Shape::Negated;
                const bool branch = shape == Shape::BranchOnTruth || shape == Shape::BranchOnFalsehood;
                if (into != Into::Returned && !valueChain && !(branch && into == Into::FromLocalReturned))
                    continue;
                const bool fromLocal = into == Into::FromLocalReturned || into == Into::FromLocalIntoItself ||
                                       into == Into::FromLocalIntoAnother;
                ByteCodeAssembler a;
                const auto no = a.NewLabel();
                PushBelowTheConversion(a, place == 2, place == 1);
                if (into == Into::LocalHoldingAString) a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(6));
                if (fromLocal) a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(4));
                if (shape == Shape::NegatedConstant)
                    a.PushD(-0.0).Neg(D).Conv(D, V).PushD(2.5).Neg(D).Conv(D, V).Bin(ADD, V, V);
                else if (fromLocal)
                    a.PushLocal(4);
                else
                    a.PushVar(-15, VarRef(base));
                if (shape == Shape::Truth || shape == Shape::NotTruth || shape == Shape::NotNotTruth ||
                    branch)
                    a.Conv(V, B);
                if (shape == Shape::NotTruth || shape == Shape::NotNotTruth) a.Not(B);
                if (shape == Shape::NotNotTruth) a.Not(B);
                if (shape == Shape::Truth || shape == Shape::NotTruth || shape == Shape::NotNotTruth)
                    a.Conv(B, V);
                if (shape == Shape::Negated) a.Neg(V);
                if (branch)
                {
                    shape == Shape::BranchOnTruth ? a.Bf(no) : a.Bt(no);
                    a.PushD(1).Conv(D, V).Ret(V).Bind(no).PushD(0).Conv(D, V);
                }
                const int32_t target = into == Into::FromLocalIntoItself ? 4 : 6;
                if (into == Into::Local || into == Into::LocalHoldingAString ||
                    into == Into::FromLocalIntoItself || into == Into::FromLocalIntoAnother)
                    a.Pop(V, V, -7, VarRef(target)).PushLocal(target);
                a.Ret(V);
                const std::vector<uint32_t> words = a.Finish();
                const std::string what = "shape " + std::to_string(int(shape)) + ", into " +
                                         std::to_string(int(into)) + ", place " + std::to_string(place);
                ExpectSame(words, what);
                for (const double x : {0.5, 0.5000000001, 0.4999999999, -1.0, 1.0})
                    EXPECT_EQ(::Run(words, RValue(x), RValue(0.0), false),
                              ::Run(words, RValue(x), RValue(0.0), true))
                        << what << ", argument0 " << x;
            }
}

TEST_F(VMFastPaths, StringSumsMatchTheGeneralHandlers)
{
    // A typed add of two strings sums at once; every other pair, and each
    // shape of constant and value on either side, goes on as the general
    // form. Sums made from a value only the stack holds (argument0 with the
    // constant, twice over) may reuse it: the arguments keep their texts.
    ByteCodeStrings strings({"ab", "0123456789abc"});
    const int32_t base = g_InstanceBuiltinCount + 2;
    const struct
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> body;
    } shapes[] = {
        {"constant + constant", [](auto& a) { a.PushS(0).PushS(1).Bin(ADD, S, S).Conv(S, V); }},
        {"argument + constant", [&](auto& a) { a.PushVar(-15, VarRef(base)).PushS(0).Bin(ADD, S, V); }},
        {"constant + argument", [&](auto& a) { a.PushS(0).PushVar(-15, VarRef(base)).Bin(ADD, V, S); }},
        {"argument + argument",
         [&](auto& a) { a.PushVar(-15, VarRef(base)).PushVar(-15, VarRef(base + 1)).Bin(ADD, V, V); }},
        {"sum of a sum and both arguments",
         [&](auto& a)
         {
             a.PushS(0).PushVar(-15, VarRef(base)).Bin(ADD, V, S).PushS(0).Bin(ADD, S, V);
             a.PushVar(-15, VarRef(base + 1)).Bin(ADD, V, V).PushS(1).Bin(ADD, S, V);
         }},
        {"into a local, then the arguments",
         [&](auto& a)
         {
             a.PushS(0).PushVar(-15, VarRef(base + 1)).Bin(ADD, V, S).Pop(V, V, -7, VarRef(4));
             a.PushLocal(4).PushS(0).Bin(ADD, S, V).Pop(V, V, -7, VarRef(4));
             a.PushLocal(4).PushVar(-15, VarRef(base)).Bin(ADD, V, V).PushVar(-15, VarRef(base + 1));
             a.Bin(ADD, V, V);
         }},
    };
    for (const auto& shape : shapes)
    {
        ByteCodeAssembler a;
        shape.body(a);
        a.Ret(V);
        ExpectSame(a.Finish(), shape.name);
        // The arguments as they were after the sums: read back, summed once more.
        ByteCodeAssembler again;
        shape.body(again);
        again.PopZ(V).PushVar(-15, VarRef(base)).PushS(0).Bin(ADD, S, V).PushVar(-15, VarRef(base + 1));
        again.Bin(ADD, V, V).Ret(V);
        ExpectSame(again.Finish(), std::string(shape.name) + ", arguments read after");
    }
}

TEST_F(VMFastPaths, StringComparesMatchTheGeneralHandlers)
{
    // Every order of a string constant against a constant or a value (each
    // kind of argument0, strings among them) and the branch on its result.
    ByteCodeStrings strings({"ab", "12", "abc"});
    const int32_t base = g_InstanceBuiltinCount + 2;
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (uint32_t constant = 0; constant < 3; ++constant)
        {
            const std::string what = "compare " + std::to_string(kind) + " with constant " + std::to_string(constant);
            ByteCodeAssembler right;
            right.PushVar(-15, VarRef(base)).PushS(constant).Set(kind, S, V).Conv(B, V).Ret(V);
            ExpectSame(right.Finish(), what + " on the right");
            ByteCodeAssembler left;
            left.PushS(constant).PushVar(-15, VarRef(base)).Set(kind, V, S).Conv(B, V).Ret(V);
            ExpectSame(left.Finish(), what + " on the left");
            ByteCodeAssembler both;
            const auto yes = both.NewLabel();
            both.PushS(0).PushS(constant).Set(kind, S, S).Bt(yes).PushD(0).Conv(D, V).Ret(V);
            both.Bind(yes).PushVar(-15, VarRef(base + 1)).Ret(V);
            ExpectSame(both.Finish(), what + " and a constant, then a branch");
        }
}

namespace
{
int32_t BuiltinId(const char* name, TRoutine handler)
{
    int32_t id;
    if (!Function_Find(name, &id))
    {
        Function_Add(name, handler, -1, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}

// Built-ins for the call rows: each sees its arguments as the VM left them.
void GiveLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) VM_CopyValue(&result, &args[argc - 1]);
}
// An array of the arguments, with a struct made between each two stores: the
// array must stay reachable while it is filled (under ORVANE_GC_STRESS=1
// every allocation collects).
void Gather(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue made;
    RValue_SetArray(&made, Array_Create());
    GCOwnerScope owner(made.pArray->m_pHolder);
    VM_CopyValue(&result, &made);
    for (int i = 0; i < argc; ++i)
    {
        (void)KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        Array_SetElement(&result, &args[i], nullptr, i);
    }
}
void Raise(RValue&, CInstance*, CInstance*, int argc, RValue*)
{
    Error_Raise("raised with %d arguments", argc);
}
void ThrowFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue thrown = argc > 0 ? args[0] : RValue(1.5);
    F_Throw(result, self, other, 1, &thrown);
}
} // namespace

TEST_F(VMFastPaths, BuiltinCallsOfEveryArgumentCountMatchTheGeneralCall)
{
    // A built-in takes 0 to 4 arguments (a and b of every kind, then numbers)
    // and the run gives back its result, or drops it and gives back the
    // caller's a, which the release of the arguments must have left alive.
    struct Callee
    {
        const char* name;
        TRoutine handler;
    };
    const Callee callees[] = {
        {"vm_fast_builtin_last", GiveLast},
        {"vm_fast_builtin_gather", Gather},
        {"vm_fast_builtin_raise", Raise},
        {"vm_fast_builtin_throw", ThrowFirst},
    };
    const int32_t base = g_InstanceBuiltinCount + 2;
    for (const Callee& callee : callees)
    {
        const int32_t id = BuiltinId(callee.name, callee.handler);
        for (int32_t k = 0; k <= 4; ++k)
            for (const bool keepResult : {true, false})
            {
                ByteCodeAssembler a;
                // The arguments are pushed last first.
                for (int32_t i = k - 1; i >= 0; --i)
                    if (i < 2)
                        a.PushVar(-15, VarRef(base + i));
                    else
                        a.PushD(i + 0.5).Conv(D, V);
                a.Call(id, k);
                if (!keepResult)
                {
                    a.PopZ(V);
                    a.PushVar(-15, VarRef(base));
                }
                a.Ret(V);
                ExpectSame(a.Finish(),
                           std::string(callee.name) + " with " + std::to_string(k) + " arguments, " +
                               (keepResult ? "its result" : "the caller's argument"));
            }
    }
}

namespace
{
// A value of one kind that the element and member tables below hold, made
// once for both runs of a case so that each run's result can be told to be
// that very value, and a string's count read after each.
struct HeldValue
{
    const char* name;
    RValue value;
    bool fast; // whether the fast paths take it (unset, say, takes the general read for its error)
};

std::vector<HeldValue> HeldValues()
{
    std::vector<HeldValue> values;
    values.push_back({"real", RValue(2.5), true});
    values.push_back({"string", Text("held text"), true});
    values.push_back({"struct", Struct(), true});
    values.push_back({"array", Array(), true});
    RValue method;
    auto* bare = new CScriptRef();
    GC_AddToRootContainer(bare);
    method.kind = VALUE_OBJECT;
    method.pObj = bare;
    values.push_back({"method", method, true});
    RValue unset;
    RValue_InitUnset(&unset);
    values.push_back({"unset", unset, false});
    return values;
}

void DropHeldValues(std::vector<HeldValue>& values)
{
    for (HeldValue& v : values)
    {
        if (v.value.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(v.value.pObj);
        if (v.value.Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(v.value.pArray->m_pHolder);
        RValue_Free(&v.value);
    }
}

int32_t CountOf(const RValue& v)
{
    return v.Kind() == VALUE_STRING && v.pString ? v.pString->m_refCount : 0;
}

// The outcome of a run whose result should be the held value: its kind and
// whether it is that very value (a string: its text), or the error.
std::string HeldOutcome(const VMRun& r, const RValue& held)
{
    if (r.Failed()) return "error: " + r.error;
    const RValue& v = r.value;
    std::string out = "kind " + std::to_string(v.Kind());
    if (v.Kind() == VALUE_STRING) return out + " " + (v.pString ? v.pString->Text() : "");
    if (v.Kind() == VALUE_OBJECT) return out + (v.pObj == held.pObj ? " the held one" : " another");
    if (v.Kind() == VALUE_ARRAY) return out + (v.pArray == held.pArray ? " the held one" : " another");
    return out + " " + std::to_string(v.val);
}

// An array [first, second], a root until the caller takes it out.
RValue PairArray(const RValue& first, const RValue& second)
{
    RValue v;
    RValue_SetArray(&v, Array_Create());
    GC_AddToRootContainer(v.pArray->m_pHolder);
    Array_SetElement(&v, &first, nullptr, 0);
    Array_SetElement(&v, &second, nullptr, 1);
    return v;
}
} // namespace

// Element reads and stores of every value kind (a string, a struct, an array
// held in an element, a method) and member reads of a local or an argument
// holding a struct: each fused form takes the value on its fast path, with
// the string's count and the barrier the general copy gives, and leaves
// what the general handlers leave (the very value, the error of an unset
// one, the counts of the stored value and of the string it overwrote).
TEST_F(VMFastPaths, EveryValueKindTakesTheElementAndHeldMemberFastPathsAsTheGeneralHandlersDo)
{
    ByteCodeStrings strings({"ab", "c"});
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const int32_t m = Variable_GetSlot("m");
    enum class Holder
    {
        ArrayWithValue, // [value, 1.5]
        ArrayToStore,   // [1.5, old]
        StructWithValue, // {m: value}
        ArrayOfStruct,   // [{m: value}, 1.5]
    };
    struct Case
    {
        std::string name;
        std::vector<uint32_t> words;
        Holder holder;
        bool withSelf;
    };
    std::vector<Case> cases;
    const std::pair<int16_t, int32_t> targets[] = {{-7, 0}, {-5, global}, {-1, member}};
    // Reads of holder[0]: local1 = 0 first; holder = argument1.
    for (const auto& [target, id] : targets)
    {
        const std::string where = " of target " + std::to_string(target);
        const auto start = [&, target = target, id = id](ByteCodeAssembler& a)
        {
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            a.PushI(0).Pop(V, I, -7, VarRef(1));
        };
        const auto element = [&, target = target, id = id](ByteCodeAssembler& a) -> ByteCodeAssembler&
        { return a.PushVar(target, VarRef(id, true, true)); };
        {
            ByteCodeAssembler a; // holder[local1]
            start(a);
            element(a.PushLocal(1).Conv(V, I)).Ret(V);
            cases.push_back({"read at an index local" + where, a.Finish(), Holder::ArrayWithValue, target == -1});
        }
        {
            ByteCodeAssembler a; // holder[argument2]
            start(a);
            element(a.PushVar(-15, VarRef(base + 2)).Conv(V, I)).Ret(V);
            cases.push_back({"read at an index argument" + where, a.Finish(), Holder::ArrayWithValue, target == -1});
        }
        {
            ByteCodeAssembler a; // holder[local1 + local1]
            start(a);
            element(a.PushLocal(1).PushLocal(1).Bin(ADD, V, V).Conv(V, I)).Ret(V);
            cases.push_back({"read at an index expression" + where, a.Finish(), Holder::ArrayWithValue, target == -1});
        }
        {
            ByteCodeAssembler a; // holder[(local1 + local1) % 2]: the mod hands the index over in a register
            start(a);
            element(a.PushLocal(1).PushLocal(1).Bin(ADD, V, V).PushI(2).Bin(MOD, I, V).Conv(V, I)).Ret(V);
            cases.push_back({"read at an index of two operators" + where, a.Finish(), Holder::ArrayWithValue,
                             target == -1});
        }
        {
            ByteCodeAssembler a; // holder[0]
            start(a);
            element(a.PushInt(0)).Ret(V);
            cases.push_back({"read at a constant index" + where, a.Finish(), Holder::ArrayWithValue, target == -1});
        }
        // local = holder[local1] (or holder[argument2]): the element straight
        // into a local made with a number, or into local0 (for a local's
        // array, the slot that holds it).
        for (const bool atArgument : {false, true})
            for (const int32_t into : {2, 0})
            {
                ByteCodeAssembler a;
                start(a);
                a.PushI(0).Pop(V, I, -7, VarRef(2));
                element(atArgument ? a.PushVar(-15, VarRef(base + 2)).Conv(V, I) : a.PushLocal(1).Conv(V, I));
                a.Pop(V, V, -7, VarRef(into)).PushLocal(into).Ret(V);
                cases.push_back({std::string("read into local") + std::to_string(into) + " at an index " +
                                     (atArgument ? "argument" : "local") + where,
                                 a.Finish(), Holder::ArrayWithValue, target == -1});
            }
        // The same at an index made by an expression (local1 % 2), the read
        // and the store after it done by the expression's own form.
        for (const int32_t into : {2, 0})
        {
            ByteCodeAssembler a;
            start(a);
            a.PushI(0).Pop(V, I, -7, VarRef(2));
            element(a.PushLocal(1).PushI(2).Bin(MOD, I, V).Conv(V, I));
            a.Pop(V, V, -7, VarRef(into)).PushLocal(into).Ret(V);
            cases.push_back({"read into local" + std::to_string(into) + " at an index expression" + where, a.Finish(),
                             Holder::ArrayWithValue, target == -1});
        }
        // The same into local2 holding a string that another holder keeps (a
        // constant's), a string it alone holds (a join, freed by the store),
        // or the element itself read before (a value over itself).
        // Each at an index local and at an index expression (local1 % 2).
        for (const char* prior : {"a kept string", "its own string", "the element"})
            for (const bool byExpression : {false, true})
            {
                if (target != -7) break;
                const auto index = [&](ByteCodeAssembler& at) -> ByteCodeAssembler&
                {
                    if (byExpression) return at.PushLocal(1).PushI(2).Bin(MOD, I, V).Conv(V, I);
                    return at.PushLocal(1).Conv(V, I);
                };
                ByteCodeAssembler a;
                start(a);
                if (prior[0] == 'a') a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(2));
                if (prior[0] == 'i') a.PushS(0).Conv(S, V).PushS(1).Bin(ADD, S, V).Pop(V, V, -7, VarRef(2));
                if (prior[0] == 't') element(index(a)).Pop(V, V, -7, VarRef(2));
                element(index(a));
                a.Pop(V, V, -7, VarRef(2)).PushLocal(2).Ret(V);
                cases.push_back({std::string("read into local2 holding ") + prior + where +
                                     (byExpression ? " at an index expression" : ""),
                                 a.Finish(), Holder::ArrayWithValue, false});
            }
        // (A local's array: a global's or self's element read goes its own way, then the member read.)
        for (const bool atArgument : {false, true})
        {
            if (target != -7) break;
            ByteCodeAssembler a; // holder[local1].m (or holder[argument2].m)
            start(a);
            element(atArgument ? a.PushVar(-15, VarRef(base + 2)).Conv(V, I) : a.PushLocal(1).Conv(V, I));
            a.PushE(-9).PushVar(0, VarRef(m, false)).Ret(V);
            cases.push_back({std::string("member of the element at an index ") + (atArgument ? "argument" : "local") +
                                 where,
                             a.Finish(), Holder::ArrayOfStruct, target == -1});
        }
        // Stores of argument0 into holder[1], then holder[1] read back. The
        // value pushed alone (an int pushed and dropped after it keeps it
        // from the operand forms) or as an operand of the store.
        const auto store = [&, target = target, id = id](ByteCodeAssembler& a, bool alone, int index)
        {
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
            a.PushI(1).Pop(V, I, -7, VarRef(1));
            a.PushVar(-15, VarRef(base));
            if (alone) a.PushI(7).PopZ(I);
            if (index == 0) a.PushInt(1);
            if (index == 1) a.PushLocal(1).Conv(V, I);
            if (index == 2) a.PushLocal(1).PushLocal(1).Bin(MUL, V, V).Conv(V, I);
            if (index == 3) a.PushVar(-15, VarRef(base + 2)).PushI(1).Conv(I, V).Bin(ADD, V, V).Conv(V, I);
            if (index == 4) a.PushLocal(1).PushLocal(1).Bin(MUL, V, V).PushI(2).Bin(MOD, I, V).Conv(V, I);
            a.Pop(V, V, target, VarRef(id, true, true));
            a.PushInt(1).PushVar(target, VarRef(id, true, true)).Ret(V);
        };
        const char* indices[] = {"a constant index", "an index local", "an index expression", "an index argument + 1",
                                 "an index of two operators"};
        for (const bool alone : {true, false})
            for (int index = 0; index < 5; ++index)
            {
                if (!alone && index >= 2) continue; // the operand forms take a local, an argument or a constant
                ByteCodeAssembler a;
                store(a, alone, index);
                cases.push_back({std::string(alone ? "store" : "operand store") + " at " + indices[index] + where,
                                 a.Finish(), Holder::ArrayToStore, target == -1});
            }
    }
    {
        ByteCodeAssembler a; // return argument1[0], the nested step's read
        a.PushVar(-15, VarRef(base + 1)).PushInt(0).Ext(0xFFFE).Ret(V);
        cases.push_back({"nested read at a constant index", a.Finish(), Holder::ArrayWithValue, false});
    }
    {
        ByteCodeAssembler a; // local1 = 0; return argument1[local1], the nested step's read
        a.PushI(0).Pop(V, I, -7, VarRef(1));
        a.PushVar(-15, VarRef(base + 1)).PushLocal(1).Conv(V, I).Ext(0xFFFE).Ret(V);
        cases.push_back({"nested read at an index local", a.Finish(), Holder::ArrayWithValue, false});
    }
    {
        ByteCodeAssembler a; // local0 = argument1; local0 = local0[0]; return local0: a store over an array
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).PushInt(0).Ext(0xFFFE).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).Ret(V);
        cases.push_back({"local store over an array", a.Finish(), Holder::ArrayWithValue, false});
    }
    {
        ByteCodeAssembler a; // local0 = argument1; return local0.m
        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).PushE(-9).PushVar(0, VarRef(m, false)).Ret(V);
        cases.push_back({"member of a local", a.Finish(), Holder::StructWithValue, false});
    }
    {
        ByteCodeAssembler a; // return argument1.m
        a.PushVar(-15, VarRef(base + 1)).PushE(-9).PushVar(0, VarRef(m, false)).Ret(V);
        cases.push_back({"member of an argument", a.Finish(), Holder::StructWithValue, false});
    }
    // var l = node.m, the member read straight into a local: local1 made
    // with a number first, local2 holding the struct itself (a walk that
    // steps from node to node), the holder a local or an argument.
    for (const bool fromLocal : {true, false})
        for (const int32_t into : {1, 2})
        {
            ByteCodeAssembler a;
            a.PushI(0).Pop(V, I, -7, VarRef(1));
            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(fromLocal ? 0 : 2));
            if (fromLocal) a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(2));
            (fromLocal ? a.PushLocal(0) : a.PushVar(-15, VarRef(base + 1))).PushE(-9).PushVar(0, VarRef(m, false));
            a.Pop(V, V, -7, VarRef(into)).PushLocal(into).Ret(V);
            cases.push_back({std::string("member of ") + (fromLocal ? "a local" : "an argument") + " into local" +
                                 std::to_string(into),
                             a.Finish(), Holder::StructWithValue, false});
        }
    // var a = node.m, b = node.m, c = node.m: a run of reads off one holder,
    // the later ones taking the member map as the first found it; local1
    // made with a number first, the others unset until the run.
    for (const bool fromLocal : {true, false})
    {
        ByteCodeAssembler a;
        a.PushI(0).Pop(V, I, -7, VarRef(1));
        if (fromLocal) a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
        for (int32_t into = 1; into <= 3; ++into)
        {
            (fromLocal ? a.PushLocal(0) : a.PushVar(-15, VarRef(base + 1))).PushE(-9).PushVar(0, VarRef(m, false));
            a.Pop(V, V, -7, VarRef(into));
        }
        a.PushLocal(3).Ret(V);
        cases.push_back({std::string("a run of members of ") + (fromLocal ? "a local" : "an argument") +
                             " into locals",
                         a.Finish(), Holder::StructWithValue, false});
    }

    std::vector<HeldValue> values = HeldValues();
    const RValue oldKinds[] = {RValue(0.5), Text("old text"), Struct()};
    const int32_t declared = g_VariableCounts.maxLocals;
    for (const Case& k : cases)
    {
        uint64_t baseline[3][2] = {}; // the general accesses of a real's run, by old kind and locals
        for (const HeldValue& held : values)
            for (const RValue& old : oldKinds)
            {
                if (k.holder != Holder::ArrayToStore && &old != &oldKinds[0]) continue;
                uint64_t* realGeneral = baseline[&old - oldKinds];
                // An unset value is no store's: the push of it fails first on both paths.
                for (const int32_t locals : {declared, 8})
                {
                    g_VariableCounts.maxLocals = locals;
                    std::string outcome[2];
                    int32_t counts[2][2];
                    uint64_t general[2];
                    for (const bool generalOnly : {true, false})
                    {
                        // The counts are taken with earlier runs' garbage (and this
                        // run's, its holder a root still) collected: under collector
                        // stress it goes at any registration. The global lets go of
                        // the last run's holder first.
                        const RValue zero(0.0);
                        Variable_SetGlobal(global, ARRAY_INDEX_NONE, &zero);
                        GC_CollectAll();
                        const int32_t heldBefore = CountOf(held.value), oldBefore = CountOf(old);
                        std::vector<RValue> args(3);
                        if (k.holder == Holder::StructWithValue)
                        {
                            args[1] = Struct();
                            if (held.value.Kind() != VALUE_UNSET)
                                Value_AssignCopy(args[1].pObj->GetSlot(m), &held.value);
                        }
                        else if (k.holder == Holder::ArrayWithValue)
                            args[1] = PairArray(held.value, RValue(1.5));
                        else if (k.holder == Holder::ArrayOfStruct)
                        {
                            RValue inner = Struct();
                            if (held.value.Kind() != VALUE_UNSET)
                                Value_AssignCopy(inner.pObj->GetSlot(m), &held.value);
                            args[1] = PairArray(inner, RValue(1.5));
                            GC_RemoveFromRootContainer(inner.pObj);
                            RValue_Free(&inner);
                        }
                        else
                            args[1] = PairArray(RValue(1.5), old);
                        args[0] = held.value;
                        args[2] = RValue(0.0);
                        if (k.withSelf) args.push_back(Struct());
                        CInstance* self = k.withSelf ? AsInstance(args.back().pObj) : nullptr;
                        g_VMGeneralFormsOnly = generalOnly;
                        const uint64_t before = g_VMGeneralAccesses;
                        VMRun r = VMTest_Run(k.words, &args, self, nullptr, 3);
                        general[generalOnly] = g_VMGeneralAccesses - before;
                        g_VMGeneralFormsOnly = false;
                        Exception_ClearPending();
                        outcome[generalOnly] = HeldOutcome(r, held.value);
                        RValue_Free(&r.value);
                        // The counts while the holder still lives (its array is the collector's to free).
                        GC_CollectAll();
                        counts[generalOnly][0] = CountOf(held.value) - heldBefore;
                        counts[generalOnly][1] = CountOf(old) - oldBefore;
                        for (RValue& arg : args)
                        {
                            // The held value stays a root until the end.
                            if (&arg != &args[0] && arg.Kind() == VALUE_OBJECT) GC_RemoveFromRootContainer(arg.pObj);
                            if (&arg != &args[0] && arg.Kind() == VALUE_ARRAY)
                                GC_RemoveFromRootContainer(arg.pArray->m_pHolder);
                            RValue_Free(&arg);
                        }
                    }
                    const std::string what = k.name + " of a " + held.name + " over " +
                                             std::to_string(old.Kind()) + ", " + std::to_string(locals) +
                                             " inline locals";
                    EXPECT_EQ(outcome[false], outcome[true]) << what;
                    EXPECT_EQ(counts[false][0], counts[true][0]) << what << ": the held string's count";
                    EXPECT_EQ(counts[false][1], counts[true][1]) << what << ": the old string's count";
                    // Every kind the way a number goes: the fast path, but
                    // for a store into self's array that has no owner yet,
                    // whose first write takes one by the general path.
                    if (&held == &values[0]) realGeneral[locals == 8] = general[false];
                    if (locals == 8 && held.fast)
                    {
                        EXPECT_EQ(general[false], realGeneral[1]) << what << " went another way than a number";
                        if (!k.withSelf || k.holder != Holder::ArrayToStore)
                        {
                            EXPECT_EQ(general[false], 0u) << what << " went the general way";
                        }
                    }
                    if (locals == 8 && !held.fast && k.holder != Holder::ArrayToStore)
                    {
                        EXPECT_GT(general[false], 0u) << what << " should take the general read";
                    }
                }
            }
    }
    g_VariableCounts.maxLocals = declared;
    GC_RemoveFromRootContainer(oldKinds[2].pObj);
    // Every string the runs copied gave its reference back once the arrays
    // and structs that held them are gone: the test's own is all that is left.
    GC_CollectAll();
    EXPECT_EQ(CountOf(oldKinds[1]), 1);
    for (const HeldValue& held : values)
    {
        if (held.value.Kind() == VALUE_STRING)
        {
            EXPECT_EQ(CountOf(held.value), 1);
        }
    }
    DropHeldValues(values);
}

namespace
{
// An array [first, second] held in an element of the array being made: a
// root no longer once the caller stored it there.
RValue InnerArray(const RValue& first, const RValue& second)
{
    return PairArray(first, second);
}
RValue OuterArray(RValue inner0, RValue inner1)
{
    RValue outer = PairArray(inner0, inner1);
    for (RValue* inner : {&inner0, &inner1})
        if (inner->Kind() == VALUE_ARRAY) GC_RemoveFromRootContainer(inner->pArray->m_pHolder);
    RValue_Free(&inner0);
    RValue_Free(&inner1);
    return outer;
}
} // namespace

// a[i][j] read (pushaf), pointed at (pushac) and stored through (popaf),
// the index an int32 item or a local's number, with the arrays held in the
// elements shared by a local (the store then copies the element's array
// when another owner writes it), of another owner already, immutable, with
// room past their end, or numbers that pushac makes arrays of; indices in
// and out of range. Every outcome, and the count of a string stored or
// overwritten, as the general steps leave them.
TEST_F(VMFastPaths, NestedElementStepsMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const RValue heldText = Text("held text"), oldText = Text("old text");
    const auto plainInner = [&] { return InnerArray(RValue(1.5), oldText); };
    const Kind outers[] = {
        {"an array of arrays", [&] { return OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5))); }},
        {"an array of arrays of another owner",
         [&]
         {
             RValue outer = OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5)));
             outer.pArray->m_Array[0].pArray->m_Owner = 0x1234;
             outer.pArray->m_Array[0].pArray->m_refCount = 2;
             return outer;
         }},
        {"an array of immutable arrays",
         [&]
         {
             RValue outer = OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5)));
             outer.pArray->m_Array[0].pArray->m_flags |= RValueArray::FLAG_IMMUTABLE;
             return outer;
         }},
        {"an array of arrays with room",
         [&]
         {
             RValue outer = OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5)));
             RValueArray_Resize(outer.pArray->m_Array[0].pArray, 10);
             RValueArray_Resize(outer.pArray->m_Array[0].pArray, 2);
             return outer;
         }},
        {"an array of arrays without owners",
         [&]
         {
             RValue outer = OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5)));
             outer.pArray->m_Owner = 0;
             outer.pArray->m_Array[0].pArray->m_Owner = 0;
             return outer;
         }},
        {"an array of another owner",
         [&]
         {
             RValue outer = OuterArray(plainInner(), InnerArray(RValue(2.5), RValue(3.5)));
             outer.pArray->m_Owner = 0x99;
             outer.pArray->m_Array[0].pArray->m_Owner = 0;
             return outer;
         }},
        {"an array of a number and a string", [&] { return OuterArray(RValue(1.5), Text("ab")); }},
        {"an array held in its own first element",
         [&]
         {
             // a[0][0] = v then writes through a pointer to the element that holds the array.
             RValue outer = OuterArray(RValue(1.5), InnerArray(RValue(2.5), RValue(3.5)));
             outer.pArray->m_Array[0] = outer;
             return outer;
         }},
    };
    const Kind values[] = {
        {"real", [] { return RValue(0.5); }},
        {"string", [&] { return heldText; }},
        {"int64", [] { return Int64(int64_t{1} << 40); }},
        {"undefined", [] { return Undefined(); }},
        {"struct", [] { return Struct(); }},
        {"array", [] { return Array(); }},
    };
    // <index>: a constant, or local3 (i) / local4 (j) as a real.
    const auto index = [](ByteCodeAssembler& a, bool fromLocal, int32_t local, int32_t k)
    {
        if (fromLocal)
            a.PushLocal(local).Conv(V, I);
        else
            a.PushInt(k);
    };
    const int32_t declared = g_VariableCounts.maxLocals;
    for (const int32_t locals : {declared, 8})
    {
        g_VariableCounts.maxLocals = locals;
        for (const Kind& outer : outers)
            for (int32_t i : {0, 1, 2, -1})
                for (int32_t j : {0, 1, 2, 3, -1})
                    for (const bool fromLocal : {false, true})
                        for (const bool share : {false, true})
                            for (int32_t owner = 0; owner < 3; ++owner)
                                for (int32_t readBack = 0; readBack < 3; ++readBack)
                                    for (const Kind& value : values)
                                    {
                                        if (&value != &values[0] && (i != 0 || j == 0 || j == 3 || j == -1)) continue;
                                        if (readBack == 1 && !share) continue;
                                        ByteCodeAssembler a;
                                        // local0 = argument1; local3 = i; local4 = j
                                        a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
                                        a.PushInt(i).Pop(V, I, -7, VarRef(3));
                                        a.PushInt(j).Pop(V, I, -7, VarRef(4));
                                        // Another array owner from here on, or from after the share.
                                        if (owner == 1) a.PushI(7).Ext(0xFFFB);
                                        // local1 = argument1; local1 = local0[i]: an array over an array
                                        if (share)
                                        {
                                            a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(1));
                                            index(a.PushLocal(0), fromLocal, 3, i);
                                            a.Ext(0xFFFE).Pop(V, V, -7, VarRef(1));
                                        }
                                        if (owner == 2) a.PushI(7).Ext(0xFFFB);
                                        // local0[i][j] = argument0
                                        a.PushVar(-15, VarRef(base)).PushLocal(0);
                                        index(a, fromLocal, 3, i);
                                        a.Ext(0xFFFC);
                                        index(a, fromLocal, 4, j);
                                        a.Ext(0xFFFD);
                                        if (readBack == 1)
                                            index(a.PushLocal(1), fromLocal, 4, j);
                                        else
                                        {
                                            index(a.PushLocal(0), fromLocal, 3, i);
                                            a.Ext(0xFFFE);
                                            if (readBack == 0) index(a, fromLocal, 4, j);
                                        }
                                        if (readBack != 2) a.Ext(0xFFFE);
                                        a.Ret(V);
                                        const std::vector<uint32_t> words = a.Finish();
                                        std::string outcome[2];
                                        int32_t counts[2][2];
                                        for (const bool general : {true, false})
                                        {
                                            g_CurrentArrayOwner = 0;
                                            outcome[general] = ::Run(words, value.make(), outer.make(), general);
                                            g_CurrentArrayOwner = 0;
                                            GC_CollectAll();
                                            counts[general][0] = CountOf(heldText);
                                            counts[general][1] = CountOf(oldText);
                                        }
                                        const std::string what =
                                            std::string(value.name) + " into " + outer.name + "[" +
                                            std::to_string(i) + "][" + std::to_string(j) + "]" +
                                            (fromLocal ? " at index locals" : "") + (share ? ", shared" : "") +
                                            (owner == 1   ? ", another owner's"
                                             : owner == 2 ? ", then another owner's"
                                                          : "") + ", read back " +
                                            std::to_string(readBack) + ", " + std::to_string(locals) +
                                            " inline locals";
                                        EXPECT_EQ(outcome[false], outcome[true]) << what;
                                        EXPECT_EQ(counts[false][0], counts[true][0]) << what << ": the stored string";
                                        EXPECT_EQ(counts[false][1], counts[true][1]) << what << ": the old string";
                                    }
    }
    g_VariableCounts.maxLocals = declared;
}

// a[i][j] read, a[i] read alone and a[i][j] written (then a[0][0], a[0][1]
// and a[0][2] read back), with one index a number at or past the int32 and
// int64 limits, no number at all, zero from below, or one past the inner
// array's end (within its room): the array a local's or an argument's, the
// index from a local at either step, the other index 0. Every outcome as the
// general steps leave it.
TEST_F(VMFastPaths, NestedElementStepsAtIndicesAtAndPastTheIntegerLimitsMatchTheGeneralHandlers)
{
    const int32_t base = g_InstanceBuiltinCount + 2;
    const double indices[] = {0.0,          1.0,           1.5,           2.0,          -0.0,
                              -0.999,       -1.0,          2147483647.0,  2147483647.5, 2147483648.0,
                              -2147483648.0, -2147483649.0, 4294967296.0, 4294967297.0, 9.3e18,
                              -9.3e18,      1.9e19,        1e300,         INFINITY,     -INFINITY,
                              std::nan("")};
    const auto outer = [] { return OuterArray(ArrayWithRoom(), InnerArray(RValue(2.5), RValue(3.5))); };
    for (const bool fromArgument : {false, true})
        for (const bool first : {true, false})
        {
            // local0 = argument1 (the arrays); local1 = argument0 (the index); local2 = 0
            const auto start = [&](ByteCodeAssembler& a)
            {
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, -7, VarRef(0));
                a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(1));
                a.PushInt(0).Pop(V, I, -7, VarRef(2));
            };
            const auto array = [&](ByteCodeAssembler& a)
            {
                if (fromArgument)
                    a.PushVar(-15, VarRef(base + 1));
                else
                    a.PushLocal(0);
            };
            const auto step = [&](ByteCodeAssembler& a, bool atIndex, uint32_t nested)
            {
                a.PushLocal(atIndex ? 1 : 2).Conv(V, I).Ext(nested);
            };
            const std::string at = std::string(fromArgument ? "argument1" : "local0") +
                                   (first ? "[i][0]" : "[0][i]");
            std::vector<std::pair<std::string, std::vector<uint32_t>>> programs;
            {
                ByteCodeAssembler a;
                start(a);
                array(a);
                step(a, first, 0xFFFE);
                step(a, !first, 0xFFFE);
                a.Ret(V);
                programs.push_back({"read of " + at, a.Finish()});
            }
            {
                ByteCodeAssembler a;
                start(a);
                array(a);
                step(a, true, 0xFFFE);
                a.Ret(V);
                programs.push_back({std::string("read of ") + (fromArgument ? "argument1" : "local0") + "[i]",
                                    a.Finish()});
            }
            for (int32_t back = 0; back < 3; ++back)
            {
                ByteCodeAssembler a;
                start(a);
                a.PushD(9.5).Conv(D, V);
                array(a);
                step(a, first, 0xFFFC);
                step(a, !first, 0xFFFD);
                a.PushLocal(0).PushInt(0).Ext(0xFFFE).PushInt(back).Ext(0xFFFE).Ret(V);
                programs.push_back({"store into " + at + ", read back at " + std::to_string(back), a.Finish()});
            }
            for (const auto& [what, words] : programs)
                for (const double i : indices)
                {
                    g_CurrentArrayOwner = 0;
                    const std::string fast = ::Run(words, RValue(i), outer(), false);
                    g_CurrentArrayOwner = 0;
                    const std::string general = ::Run(words, RValue(i), outer(), true);
                    EXPECT_EQ(fast, general) << what << " with index " << i;
                }
        }
}
