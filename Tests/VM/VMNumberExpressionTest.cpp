#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Runner/Binding.h"
#include "Files/Variable/Variable.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace bc;

// Number expressions on one local or argument run their constant steps as
// one multiply and add where that gives the same bits, and their compares
// by the state of the difference (within the epsilon, below, above, NaN).
// Each program runs once as prepared and once with only the general
// handlers; kind, bits and error text must agree, for values on and around
// the compare's edges and for constants that are not numbers. Each runs
// with the locals in the frame's inline slots (where the fast forms run)
// and without (where their general forms run).

namespace
{
class VMNumberExpressions : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        m_savedLocals = g_VariableCounts.maxLocals;
    }
    void TearDown() override
    {
        g_VariableCounts.maxLocals = m_savedLocals;
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
    int32_t m_savedLocals = 0;
};

// Inline local slots of the run's frame: none, or enough for every program here.
constexpr int32_t kInlineSlots[] = {0, 8};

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

std::string RunWith(const std::vector<uint32_t>& words, std::vector<RValue> args, bool general)
{
    g_VMGeneralFormsOnly = general;
    VMRun r = VMTest_Run(words, &args, nullptr, nullptr, static_cast<int32_t>(args.size()));
    g_VMGeneralFormsOnly = false;
    Exception_ClearPending();
    std::string out = Outcome(r);
    RValue_Free(&r.value);
    for (RValue& a : args)
        RValue_Free(&a);
    return out;
}

std::string Run(const std::vector<uint32_t>& words, const RValue& argument, bool general)
{
    return RunWith(words, {argument}, general);
}

// Values on and around 3 and 0 (the constants the programs compare with),
// the edges of the epsilon (1e-5) included, reals that the whole steps
// (mod, whole division, the bitwise ones, the shifts) cut, in and beyond
// the int32 range, and values that are not plain numbers.
std::vector<std::pair<std::string, RValue>> Values()
{
    std::vector<std::pair<std::string, RValue>> values;
    for (double d : {3.0, 3.0 + 1e-6, 3.0 - 1e-6, 3.0 + 1e-5, 3.0 - 1e-5, 3.0 + 2e-5, 3.0 - 2e-5, 0.0, -0.0, 1e-5, -1e-5, -7.25,
                     65539.5, -7.0, 2147483647.0, -3e9, 1152921504606846976.0, -1152921504606846976.0,
                     -9223372036854775808.0, 18446744073709551616.0, 1e308, -1e308, double(INFINITY), -double(INFINITY), std::nan(""), -std::nan("")})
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
    bool unsignedShift = false;
};

// The step chains: those that fold into one multiply and add, and those that
// keep their steps (a division, two adds, three steps, a NaN constant, the
// other operators), with the constants that leave a step to the general
// form (a divisor taken as zero, an unsigned shift right) among them.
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
        {"mod 2", {{MOD, 2.0}}},
        {"mod -2.5", {{MOD, -2.5}}},
        {"mod 0", {{MOD, 0.0}}},
        {"div 2", {{REM, 2.0}}},
        {"div -1", {{REM, -1.0}}},
        {"div 0.5", {{REM, 0.5}}},
        // Whole divisors, whose tests the preparation makes once, at and past their limits.
        {"mod -3", {{MOD, -3.0}}},
        {"mod 1", {{MOD, 1.0}}},
        {"mod 2147483647", {{MOD, 2147483647.0}}},
        {"mod 2147483648", {{MOD, 2147483648.0}}},
        {"div -7", {{REM, -7.0}}},
        {"div 2147483647", {{REM, 2147483647.0}}},
        {"div 2147483648", {{REM, 2147483648.0}}},
        {"and 6", {{AND, 6.0}}},
        {"or 1 xor 5", {{OR, 1.0}, {XOR, 5.0}}},
        {"shl 3", {{SHL, 3.0}}},
        {"shl 70 shr 1", {{SHL, 70.0}, {SHR, 1.0}}},
        {"shr 1 unsigned", {{SHR, 1.0, true}}},
        {"* 75 + 74 mod 65537", {{MUL, 75.0}, {ADD, 74.0}, {MOD, 65537.0}}},
        {"shr 3 and 7", {{SHR, 3.0}, {AND, 7.0}}},
        {"div 3 mod 4", {{REM, 3.0}, {MOD, 4.0}}},
        {"mod 5 * 2", {{MOD, 5.0}, {MUL, 2.0}}},
        {"* 3 + 1 mod 7 and 3", {{MUL, 3.0}, {ADD, 1.0}, {MOD, 7.0}, {AND, 3.0}}},
        {"mod 7 and 3 xor 1 shl 2", {{MOD, 7.0}, {AND, 3.0}, {XOR, 1.0}, {SHL, 2.0}}},
        // Bit steps one after another: after a shift right or an and with a
        // mask below 2^53 the next takes the whole number as it is; after any
        // other (a shift left past 53 bits, a negative mask, an or) it takes
        // the real's truncation, as the operators one by one do.
        {"and 2^53-1 shl 11", {{AND, 9007199254740991.0}, {SHL, 11.0}}},
        {"and 2^53 shl 11", {{AND, 9007199254740992.0}, {SHL, 11.0}}},
        {"and -8 xor 3", {{AND, -8.0}, {XOR, 3.0}}},
        {"or 1 and 1", {{OR, 1.0}, {AND, 1.0}}},
        {"xor 3 and 7", {{XOR, 3.0}, {AND, 7.0}}},
        {"shl 11 shr 1", {{SHL, 11.0}, {SHR, 1.0}}},
        {"shr 64 and 1", {{SHR, 64.0}, {AND, 1.0}}},
        {"shl -1 shr 63", {{SHL, -1.0}, {SHR, 63.0}}},
        {"xor 2147483648 and 65535", {{XOR, 2147483648.0}, {AND, 65535.0}}},
        {"mod 5 xor 3", {{MOD, 5.0}, {XOR, 3.0}}},
        {"* 3 + 1 shr 1", {{MUL, 3.0}, {ADD, 1.0}, {SHR, 1.0}}},
        // An and, or or xor after one of those two, taken with it as one
        // step: each bit made 0, 1, kept or flipped.
        {"shr 1 xor -1", {{SHR, 1.0}, {XOR, -1.0}}},
        {"and 255 or 256", {{AND, 255.0}, {OR, 256.0}}},
        {"shr 2 or -16", {{SHR, 2.0}, {OR, -16.0}}},
        {"and 12 and 10", {{AND, 12.0}, {AND, 10.0}}},
        {"shr 63 xor 2^52", {{SHR, 63.0}, {XOR, 4503599627370496.0}}},
        {"* 3 + 1 shr 1 and 5", {{MUL, 3.0}, {ADD, 1.0}, {SHR, 1.0}, {AND, 5.0}}},
        {"and nan", {{AND, std::nan("")}}},
        {"mod inf", {{MOD, double(INFINITY)}}},
    };
    return chains;
}

void Steps(ByteCodeAssembler& a, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
        a.PushD(s.k).Bin(s.op, D, V, 0, s.unsignedShift);
}

void ExpectSame(const std::vector<uint32_t>& words, const std::string& what)
{
    for (int32_t slots : kInlineSlots)
    {
        g_VariableCounts.maxLocals = slots;
        for (const auto& [name, value] : Values())
        {
            const std::string general = Run(words, value, true);
            const std::string fast = Run(words, value, false);
            EXPECT_EQ(fast, general) << what << " with " << name << ", inline slots " << slots;
        }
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
        for (double with : {3.0, 0.0, double(INFINITY), -double(INFINITY), std::nan("")})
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
            for (double with : {3.0, 0.0, double(INFINITY)})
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

namespace
{
std::string RunPair(const std::vector<uint32_t>& words, const RValue& first, const RValue& second, bool general)
{
    return RunWith(words, {first, second}, general);
}

// Counters and values of every kind a loop may meet (no -infinity: a counter
// of it would never end the loop).
std::vector<std::pair<std::string, RValue>> LoopValues()
{
    std::vector<std::pair<std::string, RValue>> values;
    for (double d : {0.0, -0.0, 0.5, -0.5, -1.0, -1.5, 2.5, 3.99999, 4.0, std::nan(""), double(INFINITY)})
        values.push_back({std::to_string(d), RValue(d)});
    RValue i;
    i.v64 = 0;
    i.v32 = 1;
    i.kind = VALUE_INT32;
    values.push_back({"int32 1", i});
    RValue l;
    l.v64 = 2;
    l.kind = VALUE_INT64;
    values.push_back({"int64 2", l});
    RValue s;
    RValue_SetString(&s, "1");
    values.push_back({"string 1", s});
    RValue u;
    RValue_SetUndefined(&u);
    values.push_back({"undefined", u});
    return values;
}

// for (local1 = argument0; local1 < 4; local1 = local1 + 1) body; then what
// the program returns: each kind of counter with each kind of argument1.
void ExpectSameLoops(const std::function<void(ByteCodeAssembler&)>& before,
                     const std::function<void(ByteCodeAssembler&)>& body, int32_t result, const std::string& what)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler a;
    const auto top = a.NewLabel(), end = a.NewLabel();
    before(a);
    a.PushVar(-15, VarRef(argument)).Pop(V, V, -7, VarRef(1));
    a.Bind(top).PushLocal(1).PushInt(4).Set(1 /* less */, I, V).Bf(end);
    body(a);
    a.PushLocal(1).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(1)).B(top);
    a.Bind(end).PushLocal(result).Ret(V);
    const std::vector<uint32_t> words = a.Finish();
    for (int32_t slots : kInlineSlots)
    {
        g_VariableCounts.maxLocals = slots;
        for (const auto& [counter, first] : LoopValues())
            for (const auto& [name, second] : LoopValues())
            {
                const std::string general = RunPair(words, first, second, true);
                const std::string fast = RunPair(words, first, second, false);
                EXPECT_EQ(fast, general) << what << " with counter " << counter << " and argument1 " << name
                                         << ", inline slots " << slots;
            }
    }
}
} // namespace

TEST_F(VMNumberExpressions, LoopStepsRunAfterAGroupMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    auto second = [&](ByteCodeAssembler& a) { a.PushVar(-15, VarRef(argument + 1)).Pop(V, V, -7, VarRef(0)); };
    // local0 = local0 * 0.5 + 1, then the step.
    auto store = [](ByteCodeAssembler& a)
    { a.PushLocal(0).PushD(0.5).Bin(MUL, D, V).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(0)); };
    // local3 -= local0 * 2, then the step.
    auto accumulate = [](ByteCodeAssembler& a)
    { a.PushLocal(3).PushLocal(0).PushD(2).Bin(MUL, D, V).Bin(SUB, V, V).Pop(V, V, -7, VarRef(3)); };
    for (int32_t result : {0, 1})
        ExpectSameLoops(second, store, result, "a store then the step, local" + std::to_string(result));
    for (int32_t result : {1, 3})
        ExpectSameLoops(
            [&](ByteCodeAssembler& a)
            {
                second(a);
                a.PushD(0.75).Pop(V, D, -7, VarRef(3));
            },
            accumulate, result, "an accumulation then the step, local" + std::to_string(result));
}

TEST_F(VMNumberExpressions, ElementSumsWithTheStepMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    // local2 = [0.5, 1.25, argument1, 4]; local3 = 0.75; then
    // local3 += local2[local1] (or -=) in the loop.
    auto fill = [&](ByteCodeAssembler& a)
    {
        const double items[] = {0.5, 1.25, 0, 4};
        for (int32_t k = 0; k < 4; ++k)
        {
            if (k == 2)
                a.PushVar(-15, VarRef(argument + 1));
            else
                a.PushD(items[k]).Conv(D, V);
            a.PushInt(k).Pop(V, V, -7, VarRef(2, true, true));
        }
        a.PushD(0.75).Pop(V, D, -7, VarRef(3));
    };
    for (uint32_t op : {uint32_t(ADD), uint32_t(SUB)})
        for (int32_t result : {1, 3})
            ExpectSameLoops(
                fill,
                [&](ByteCodeAssembler& a)
                {
                    a.PushLocal(3).PushLocal(1).Conv(V, I).PushVar(-7, VarRef(2, true, true));
                    a.Bin(op, V, V).Pop(V, V, -7, VarRef(3));
                },
                result, std::string("local3 ") + (op == ADD ? "+=" : "-=") + " local2[local1], local" +
                            std::to_string(result));
    // The sum into the index itself: local1 += local2[local1], then the step
    // on local1, over positive elements only (so that every loop ends).
    ExpectSameLoops(
        [&](ByteCodeAssembler& a)
        {
            for (int32_t k = 0; k < 4; ++k)
                a.PushD(0.5 + k).Conv(D, V).PushInt(k).Pop(V, V, -7, VarRef(2, true, true));
        },
        [&](ByteCodeAssembler& a)
        {
            a.PushLocal(1).PushLocal(1).Conv(V, I).PushVar(-7, VarRef(2, true, true));
            a.Bin(ADD, V, V).Pop(V, V, -7, VarRef(1));
        },
        1, "local1 += local2[local1]");
}

TEST_F(VMNumberExpressions, AnElementStoreAfterAFailedElementReadSucceeds)
{
    // local0[0] = 1.5; return local0[-1]: the read fails.
    ByteCodeAssembler bad;
    bad.PushD(1.5).Conv(D, V).PushInt(0).Pop(V, V, -7, VarRef(0, true, true));
    bad.PushInt(-1).PushVar(-7, VarRef(0, true, true)).Ret(V);
    // local0[0] = 2.5; return local0[0]: a later run's store must not take up
    // what the failed read left behind.
    ByteCodeAssembler good;
    good.PushD(2.5).Conv(D, V).PushInt(0).Pop(V, V, -7, VarRef(0, true, true));
    good.PushInt(0).PushVar(-7, VarRef(0, true, true)).Ret(V);
    for (bool general : {true, false})
    {
        g_VMGeneralFormsOnly = general;
        VMRun failed = VMTest_Run(bad.Finish());
        EXPECT_TRUE(failed.Failed());
        RValue_Free(&failed.value);
        Exception_ClearPending();
        VMRun r = VMTest_Run(good.Finish());
        EXPECT_EQ(r.error, "") << (general ? "general" : "prepared");
        EXPECT_EQ(r.value.Kind(), uint32_t(VALUE_REAL));
        EXPECT_EQ(r.value.val, 2.5);
        RValue_Free(&r.value);
        Exception_ClearPending();
    }
}

TEST_F(VMNumberExpressions, ElementStoresOfNumbersMatchTheGeneralHandlers)
{
    const int32_t argument = g_InstanceBuiltinCount + 2;
    // local0 = [0, 0.5, 1, 1.5] filled forwards; then one more store of
    // argument0 at an index, and a read of an element of local0 or local1.
    struct Case
    {
        const char* what;
        std::function<void(ByteCodeAssembler&)> after;
    };
    auto store = [&](ByteCodeAssembler& a, int32_t local, int32_t index)
    { a.PushVar(-15, VarRef(argument)).PushInt(index).Pop(V, V, -7, VarRef(local, true, true)); };
    auto read = [](ByteCodeAssembler& a, int32_t local, int32_t index)
    { a.PushInt(index).PushVar(-7, VarRef(local, true, true)).Ret(V); };
    const std::vector<Case> cases = {
        {"over an element", [&](ByteCodeAssembler& a) { store(a, 0, 1), read(a, 0, 1); }},
        {"one past the end", [&](ByteCodeAssembler& a) { store(a, 0, 4), read(a, 0, 4); }},
        {"past a gap", [&](ByteCodeAssembler& a) { store(a, 0, 7), read(a, 0, 5); }},
        {"at a negative index", [&](ByteCodeAssembler& a) { store(a, 0, -1), read(a, 0, 0); }},
        {"over a string element",
         [&](ByteCodeAssembler& a)
         {
             a.PushS(0).Conv(S, V).PushInt(2).Pop(V, V, -7, VarRef(0, true, true));
             store(a, 0, 2), read(a, 0, 2);
         }},
        {"into a copy held by another local",
         [&](ByteCodeAssembler& a)
         {
             a.PushLocal(0).Pop(V, V, -7, VarRef(1));
             store(a, 1, 0), read(a, 0, 0);
         }},
        {"into a local that holds no array",
         [&](ByteCodeAssembler& a)
         {
             a.PushD(2).Pop(V, D, -7, VarRef(1));
             store(a, 1, 0), read(a, 1, 0);
         }},
    };
    ByteCodeStrings strings({"ab"});
    for (const Case& c : cases)
    {
        ByteCodeAssembler a;
        for (int32_t k = 0; k < 4; ++k)
            a.PushD(k * 0.5).Conv(D, V).PushInt(k).Pop(V, V, -7, VarRef(0, true, true));
        c.after(a);
        ExpectSame(a.Finish(), std::string("a store ") + c.what);
    }
}
