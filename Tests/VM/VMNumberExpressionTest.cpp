#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace bc;

// Number expressions on one local or argument run their constant steps as
// one multiply and add where that gives the same bits, and their compares
// by the state of the difference (within the epsilon, below, above, NaN).
// Each program runs once as prepared and once with only the general
// handlers; kind, bits and error text must agree, for values on and around
// the compare's edges and for constants that are not numbers.

namespace
{
class VMNumberExpressions : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

std::string Outcome(const VMRun& r)
{
    if (r.Failed()) return "error: " + r.error;
    const RValue& v = r.value;
    std::string out = "kind " + std::to_string(v.Kind()) + " ";
    if (v.Kind() == VALUE_STRING) return out + (v.pString ? v.pString->Text() : "");
    uint64_t bits = 0;
    std::memcpy(&bits, &v.val, 8);
    return out + std::to_string(bits);
}

std::string Run(const std::vector<uint32_t>& words, const RValue& argument, bool general)
{
    g_VMGeneralFormsOnly = general;
    std::vector<RValue> args{argument};
    VMRun r = VMTest_Run(words, &args, nullptr, nullptr, 1);
    g_VMGeneralFormsOnly = false;
    Exception_ClearPending();
    std::string out = Outcome(r);
    RValue_Free(&r.value);
    for (RValue& a : args)
        RValue_Free(&a);
    return out;
}

// Values on and around 3 (the constant most programs compare with), the
// edges of the epsilon (1e-5) included, and values that are not plain numbers.
std::vector<std::pair<std::string, RValue>> Values()
{
    std::vector<std::pair<std::string, RValue>> values;
    for (double d : {3.0, 3.0 + 1e-6, 3.0 - 1e-6, 3.0 + 1e-5, 3.0 - 1e-5, 3.0 + 2e-5, 3.0 - 2e-5, 0.0, -0.0, -7.25,
                     1e308, -1e308, double(INFINITY), -double(INFINITY), std::nan(""), -std::nan("")})
        values.push_back({std::to_string(d), RValue(d)});
    RValue i;
    i.v64 = 0;
    i.v32 = 3;
    i.kind = VALUE_INT32;
    values.push_back({"int32 3", i});
    RValue s;
    RValue_SetString(&s, "3");
    values.push_back({"string 3", s});
    RValue u;
    RValue_SetUndefined(&u);
    values.push_back({"undefined", u});
    return values;
}

struct Step
{
    uint8_t op;
    double k;
};

// The step chains: those that fold into one multiply and add, and those that
// keep their steps (a division, two adds, three steps, a NaN constant).
const std::vector<std::pair<std::string, std::vector<Step>>>& Chains()
{
    static const std::vector<std::pair<std::string, std::vector<Step>>> chains = {
        {"none", {}},
        {"* 1.5", {{MUL, 1.5}}},
        {"* 0", {{MUL, 0.0}}},
        {"* -0", {{MUL, -0.0}}},
        {"+ 2", {{ADD, 2.0}}},
        {"- 0.25", {{SUB, 0.25}}},
        {"- 0", {{SUB, 0.0}}},
        {"* 1.5 + 2", {{MUL, 1.5}, {ADD, 2.0}}},
        {"* 0.5 - 0", {{MUL, 0.5}, {SUB, 0.0}}},
        {"* 2 - 3", {{MUL, 2.0}, {SUB, 3.0}}},
        {"/ 4", {{DIV, 4.0}}},
        {"+ 1 + 2", {{ADD, 1.0}, {ADD, 2.0}}},
        {"* 2 + 1 * 0.5", {{MUL, 2.0}, {ADD, 1.0}, {MUL, 0.5}}},
        {"- nan", {{SUB, std::nan("")}}},
        {"* inf + 1", {{MUL, double(INFINITY)}, {ADD, 1.0}}},
    };
    return chains;
}

void Steps(ByteCodeAssembler& a, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
        a.PushD(s.k).Bin(s.op, D, V);
}

void ExpectSame(const std::vector<uint32_t>& words, const std::string& what)
{
    for (const auto& [name, value] : Values())
    {
        const std::string general = Run(words, value, true);
        const std::string fast = Run(words, value, false);
        EXPECT_EQ(fast, general) << what << " with " << name;
    }
}

// What a branch leaves: the stored local when taken, a mark otherwise, so
// that both the direction and the stored bits are compared.
void Ends(ByteCodeAssembler& a, ByteCodeAssembler::Label taken)
{
    a.PushD(-1).Conv(D, V).Ret(V);
    a.Bind(taken).PushLocal(0).Ret(V);
}
} // namespace

TEST_F(VMNumberExpressions, BranchesOnAnArgumentMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    for (const auto& [chain, steps] : Chains())
        for (double with : {3.0, double(INFINITY), -double(INFINITY), std::nan("")})
            for (uint32_t kind = 1; kind <= 6; ++kind)
                for (bool onTrue : {false, true})
                {
                    // local0 = argument0; if (argument0 <steps> <kind> with) return local0 else return -1
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    a.PushVar(-15, VarRef(argument)).Pop(V, V, -7, VarRef(0));
                    a.PushVar(-15, VarRef(argument));
                    Steps(a, steps);
                    a.PushD(with).Set(kind, D, V);
                    onTrue ? a.Bt(taken) : a.Bf(taken);
                    Ends(a, taken);
                    ExpectSame(a.Finish(), "argument0 " + chain + " kind " + std::to_string(kind) + " with " +
                                               std::to_string(with) + (onTrue ? " bt" : " bf"));
                }
}

TEST_F(VMNumberExpressions, StoresWithTheirTestMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    const std::vector<std::vector<Step>> tests = {{}, {{MUL, 2.0}, {SUB, 3.0}}, {{DIV, 0.5}}};
    for (const auto& [chain, steps] : Chains())
    {
        if (steps.empty()) continue; // a store needs a step
        for (const auto& testSteps : tests)
            for (double with : {3.0, double(INFINITY)})
                for (uint32_t kind : {1u, 3u, 4u, 5u})
                {
                    // local0 = argument0; local0 = local0 <steps>; if (local0 <test steps> <kind> with) ...
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    a.PushVar(-15, VarRef(argument)).Pop(V, V, -7, VarRef(0));
                    a.PushLocal(0);
                    Steps(a, steps);
                    a.Pop(V, V, -7, VarRef(0));
                    a.PushLocal(0);
                    Steps(a, testSteps);
                    a.PushD(with).Set(kind, D, V).Bt(taken);
                    Ends(a, taken);
                    ExpectSame(a.Finish(), "local0 " + chain + " then test of " + std::to_string(testSteps.size()) +
                                               " steps, kind " + std::to_string(kind) + " with " +
                                               std::to_string(with));
                }
    }
}

TEST_F(VMNumberExpressions, ValuesAndAccumulationsMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    for (const auto& [chain, steps] : Chains())
    {
        if (steps.empty()) continue;
        {
            // return argument0 <steps> (left on the stack, then returned)
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(argument));
            Steps(a, steps);
            a.Ret(V);
            ExpectSame(a.Finish(), "value of argument0 " + chain);
        }
        for (uint32_t op : {uint32_t(ADD), uint32_t(SUB)})
        {
            // local0 = argument0; local1 = 0.75; local1 = local1 +/- (local0 <steps>); return local1
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(argument)).Pop(V, V, -7, VarRef(0));
            a.PushD(0.75).Pop(V, D, -7, VarRef(1));
            a.PushLocal(1).PushLocal(0);
            Steps(a, steps);
            a.Bin(op, V, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
            ExpectSame(a.Finish(), std::string("local1 ") + (op == ADD ? "+=" : "-=") + " local0 " + chain);
        }
    }
}
