#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Exception.h"
#include "Files/Variable/Arrays.h"
#include "Files/Code/VM.h"
#include "Files/Runner/Binding.h"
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
} // namespace

TEST_F(VMFastPaths, ArithmeticMatchesTheGeneralHandlers)
{
    ByteCodeStrings strings({"held"});
    const std::pair<uint8_t, const char*> ops[] = {
        {ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}, {MOD, "mod"}};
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
        {ADD, "add"}, {SUB, "sub"}, {MUL, "mul"}, {DIV, "div"}, {MOD, "mod"}};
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

TEST_F(VMFastPaths, ElementWritesMatchTheGeneralHandlers)
{
    // holder = argument1; holder[index] = value; return holder[index], with
    // the holder a local, a global or a member of self, and the value
    // argument0, an int32 or a double: the element stores of one step give
    // what the general pop gives, over a holder of every kind (an array
    // holding a string at 1 among them) and indices inside, at and past the end.
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_fast_element_global");
    const int32_t member = Variable_GetSlot("vm_fast_element_member");
    const std::pair<int16_t, int32_t> holders[] = {{-7, 0}, {-5, global}, {-1, member}};
    for (const auto& [target, id] : holders)
        for (uint32_t type : {V, I, D})
            for (int32_t index : {0, 1, 2, 5, -1})
            {
                ByteCodeAssembler a;
                a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                if (type == V)
                    a.PushVar(-15, VarRef(base));
                else if (type == I)
                    a.PushInt(3);
                else
                    a.PushD(0.5);
                a.PushInt(index).Pop(V, type, target, VarRef(id, true, true));
                a.PushInt(index).PushVar(target, VarRef(id, true, true)).Ret(V);
                ExpectSame(a.Finish(),
                           "element " + std::to_string(index) + " of target " + std::to_string(target) +
                               " from type " + std::to_string(type),
                           nullptr, target == -1);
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
    for (const Kind& array : arrays)
        for (int32_t index : {0, 1, 2})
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
                    const std::string general = ::Run(words, RValue(9.0), array.make(), true);
                    const std::string fast = ::Run(words, RValue(9.0), array.make(), false);
                    EXPECT_EQ(fast, general) << array.name << ", element " << index << (twice ? " written twice" : "")
                                             << ", read from local" << readFrom;
                }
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
