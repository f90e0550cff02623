#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Runner/Binding.h"
#include "Files/Variable/Variable.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace bc;

// Lean handlers run without the record and stack pointer stored for them;
// each stores them itself before anything that reads them. A path that
// forgets shows as an error naming an earlier instruction, or as a run that
// goes on at a stale record.

namespace
{
class VMLeanDispatch : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

// A value item 1 below an int32 item 2, left by lean handlers only (the
// conversions end in the step that stores nothing).
void ValueBelowInt(ByteCodeAssembler& a)
{
    a.PushI(1).Conv(I, V).PushI(2).Conv(I, V).Conv(V, I);
}
// A value item, the last handler a lean one.
void OneValue(ByteCodeAssembler& a)
{
    a.PushI(1).Conv(I, V);
}
// A bool item alone, left by a compare (lean, ending in the step that stores nothing).
void BoolOnTop(ByteCodeAssembler& a)
{
    a.PushI(1).Conv(I, V).PushI(2).Conv(I, V).Set(1, V, V);
}
// A value item alone, left by a number operator (the same).
void SumValue(ByteCodeAssembler& a)
{
    a.PushI(1).Conv(I, V).PushI(2).Conv(I, V).Bin(ADD, V, V);
}

uint8_t* UnmarkedHandler(const VMOp*, uint8_t* sp, VMContext*)
{
    return sp;
}
uint8_t* MarkedHandler(const VMOp*, uint8_t* sp, VMContext*)
{
    return sp;
}
} // namespace

TEST_F(VMLeanDispatch, ErrorsOnTheGeneralPathsOfLeanHandlersNameTheirOwnOffset)
{
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> before;
        std::function<void(ByteCodeAssembler&)> failing; // the instruction whose offset the error names
    };
    const std::vector<Case> cases = {
        {"number operator over an int32 item", ValueBelowInt, [](auto& a) { a.Bin(ADD, V, V); }},
        {"number operator with its store", ValueBelowInt,
         [](auto& a) { a.Bin(MUL, V, V).Pop(V, V, -7, VarRef(0)); }},
        {"number operator with a constant left", [](auto& a) { a.PushI(3).Conv(I, V).Conv(V, I); },
         [](auto& a) { a.Bin(SUB, V, I); }},
        {"compare over an int32 item", ValueBelowInt, [](auto& a) { a.Set(1, V, V).Conv(B, V); }},
        {"compare and bf over an int32 item", ValueBelowInt,
         [](auto& a)
         {
             const auto end = a.NewLabel();
             a.Set(6, V, V).Bf(end).Bind(end);
         }},
        {"compare and bt with a constant right", [](auto& a) { a.PushI(1).Conv(I, V).Conv(V, I).PushI(4); },
         [](auto& a)
         {
             const auto end = a.NewLabel();
             a.Set(2, I, V).Bt(end).Bind(end);
         }},
        {"bt of a value", OneValue,
         [](auto& a)
         {
             const auto end = a.NewLabel();
             a.Bt(end).Bind(end);
         }},
        {"bf of a value", OneValue,
         [](auto& a)
         {
             const auto end = a.NewLabel();
             a.Bf(end).Bind(end);
         }},
        {"conv.i.v of a value", OneValue, [](auto& a) { a.Conv(I, V); }},
        {"conv.v.i of an int32", [](auto& a) { a.PushI(1).Conv(I, V).Conv(V, I); },
         [](auto& a) { a.Conv(V, I); }},
        // Local, element and member reads and writes, each over an item of
        // the wrong type that a lean handler left (it stored nothing).
        {"pop.v.v into a frame's first local", BoolOnTop, [](auto& a) { a.Pop(V, V, -7, VarRef(0)); }},
        {"pop.v.v into a local",
         [](auto& a) { a.PushI(1).Conv(I, V).Pop(V, V, -7, VarRef(1)), BoolOnTop(a); },
         [](auto& a) { a.Pop(V, V, -7, VarRef(0)); }},
        {"pop.v.i into a local", SumValue, [](auto& a) { a.Pop(V, I, -7, VarRef(0)); }},
        {"pop.v.d into a local", SumValue, [](auto& a) { a.Pop(V, D, -7, VarRef(0)); }},
        {"pop.v.v into a local's element at a value index", [](auto& a) { SumValue(a), SumValue(a); },
         [](auto& a) { a.Pop(V, V, -7, VarRef(0, true, true)); }},
        {"pop.v.i into a global's element at a value index", [](auto& a) { a.PushI(2), SumValue(a); },
         [](auto& a) { a.Pop(V, I, -5, VarRef(0, true, true)); }},
        {"pop.v.v into a local's element at a local's index over an int32",
         [](auto& a) { a.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(1)).PushI(7).PushLocal(1).Conv(V, I); },
         [](auto& a) { a.Pop(V, V, -7, VarRef(0, true, true)); }},
        {"pop.v.v into a local's element at a constant index over an int32",
         [](auto& a) { a.PushI(7).PushI(0); }, [](auto& a) { a.Pop(V, V, -7, VarRef(0, true, true)); }},
        {"push.v of a local's element at a value index", SumValue,
         [](auto& a) { a.PushVar(-7, VarRef(0, true, true)); }},
        {"pop.v.v into a global over a bool", BoolOnTop, [](auto& a) { a.Pop(V, V, -5, VarRef(0)); }},
        {"pop.v.v into self's member over a bool", BoolOnTop, [](auto& a) { a.Pop(V, V, -1, VarRef(0)); }},
        {"push.v of a member of a bool", [](auto& a) { BoolOnTop(a), a.PushE(-9); },
         [](auto& a) { a.PushVar(0, VarRef(0, false)); }},
        {"dup.v of a bool", BoolOnTop, [](auto& a) { a.Dup(V); }},
    };
    const std::string prefix = "Malformed byte code in gml_Test at offset ";
    for (const Case& c : cases)
    {
        ByteCodeAssembler a;
        c.before(a);
        const int32_t at = a.Offset();
        c.failing(a);
        for (const bool general : {false, true})
        {
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            EXPECT_EQ(r.error, prefix + std::to_string(at) + ": stack item missing or of the wrong type")
                << c.name << (general ? " (general handlers)" : "");
            RValue_Free(&r.value);
        }
        g_VMGeneralFormsOnly = false;
    }
}

TEST_F(VMLeanDispatch, LeanHandlersEnteredFromACallOrItsReturnNameTheirOwnOffset)
{
    // The plain call goes on at its callee's first record, and the usual
    // return at the record after the call, by their run entries: a lean one
    // there runs with the record and stack pointer of the caller's call still
    // in the context. Its failure must name its own offset, in its own code,
    // and the run must not go on at a stale record. Each callee returns one
    // of the ways the short returns take (its frame with arena locals or
    // none), its result kept or dropped; the caller then fails on the two
    // int32 items it pushed below the call (kept 8 bytes, so that the call's
    // arguments need no aligning). Then callees that fail themselves: at
    // their first record, and after their first store into their locals.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    struct Callee
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> body;
    };
    const std::vector<Callee> callees = {
        {"ret.v alone", [&](auto& a) { a.PushVar(-15, VarRef(arg0)).PushI(1).Conv(I, V).PopZ(V).Ret(V); }},
        {"push.l; ret.v of an arena local",
         [](auto& a) { a.PushI(3).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V); }},
        {"push.v argument; ret.v", [&](auto& a) { a.PushVar(-15, VarRef(arg0)).Ret(V); }},
        {"push.v argument; ret.v with arena locals",
         [&](auto& a) { a.PushI(3).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushVar(-15, VarRef(arg0)).Ret(V); }},
        {"pushi; conv.i.v; ret.v", [](auto& a) { a.PushI(3).Conv(I, V).Ret(V); }},
        {"a number operator; ret.v",
         [&](auto& a) { a.PushVar(-15, VarRef(arg0)).PushI(1).Conv(I, V).Bin(ADD, V, V).Ret(V); }},
        {"a number operator; ret.v with arena locals",
         [&](auto& a)
         {
             a.PushI(3).Conv(I, V).Pop(V, V, -7, VarRef(0));
             a.PushVar(-15, VarRef(arg0)).PushLocal(0).Bin(ADD, V, V).Ret(V);
         }},
    };
    const std::string prefix = "Malformed byte code in ";
    const std::string wrong = ": stack item missing or of the wrong type";
    ByteCodeAssembler failsFirst, failsAfterStore;
    failsFirst.Conv(V, I).Ret(V);
    failsAfterStore.PushI(3).Conv(I, V).Pop(V, V, -7, VarRef(0));
    const int32_t storeFailsAt = failsAfterStore.Offset();
    failsAfterStore.Conv(V, I).Ret(V);
    for (const Callee& callee : callees)
    {
        ByteCodeAssembler body;
        callee.body(body);
        AssembledScripts scripts;
        scripts.Load({{body.Finish(), 1}}, 2);
        for (const bool dropped : {false, true})
        {
            // pushi 7; pushi 8; script0(1)[; popz.v]; add.v.v over the int32 items.
            ByteCodeAssembler a;
            a.PushI(7).PushI(8).PushI(1).Conv(I, V).Call(100000, 1);
            if (dropped) a.PopZ(V).PushI(1).Conv(I, V);
            const int32_t at = a.Offset();
            a.Bin(ADD, V, V).Ret(V);
            for (const bool general : {false, true})
            {
                g_VMGeneralFormsOnly = general;
                VMRun r = VMTest_Run(a);
                EXPECT_EQ(r.error, prefix + "gml_Test at offset " + std::to_string(at) + wrong)
                    << callee.name << (dropped ? ", dropped" : "") << (general ? " (general handlers)" : "");
                RValue_Free(&r.value);
            }
            g_VMGeneralFormsOnly = false;
        }
    }
    AssembledScripts scripts;
    scripts.Load({{failsFirst.Finish(), 0}, {failsAfterStore.Finish(), 0}}, 2);
    for (const auto& [script, failsAt] : {std::pair{100000, 0}, std::pair{100001, storeFailsAt}})
    {
        ByteCodeAssembler a;
        a.PushI(7).PushI(8).Call(script, 0).Ret(V);
        for (const bool general : {false, true})
        {
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
            EXPECT_NE(r.error.find(" at offset " + std::to_string(failsAt) + wrong), std::string::npos)
                << "script " << script << (general ? " (general handlers)" : "") << ": " << r.error;
            EXPECT_EQ(r.error.find("gml_Test"), std::string::npos) << r.error;
            RValue_Free(&r.value);
        }
        g_VMGeneralFormsOnly = false;
    }
}

TEST_F(VMLeanDispatch, TheGeneralPathsOfLeanReadsAndStoresGoOnAtTheirNextRecord)
{
    // Each read or store below takes its general path (a string, a local
    // past the inline ones) straight after a lean handler that stored
    // nothing: one that went on from an earlier record would run some
    // instructions twice.
    ByteCodeStrings strings({"a", "b"});
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> code;
    };
    const std::vector<Case> cases = {
        {"push.l of string locals",
         [](auto& a)
         {
             a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0)).PushS(1).Conv(S, V).Pop(V, V, -7, VarRef(1));
             a.PushLocal(1).PushLocal(0).Bin(ADD, V, V).Ret(V);
         }},
        {"push.l of a string local alone",
         [](auto& a)
         {
             a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0)).PushI(1).Conv(I, V).Pop(V, V, -7, VarRef(1));
             a.PushLocal(0).Ret(V);
         }},
        {"push.v of string arguments",
         [&](auto& a)
         {
             a.PushI(1).Conv(I, V).Pop(V, V, -7, VarRef(0));
             a.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1)).Bin(ADD, V, V).Ret(V);
         }},
        {"pop.v.i into a frame's first local past the inline ones",
         [](auto& a)
         {
             SumValue(a);
             a.PushI(4).Pop(V, I, -7, VarRef(12)).PushLocal(12).Bin(ADD, V, V).Ret(V);
         }},
        {"pop.v.v of a string into a local past the inline ones",
         [](auto& a)
         {
             a.PushI(1).Conv(I, V).Pop(V, V, -7, VarRef(0)).PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(12));
             a.PushLocal(12).PushLocal(12).Bin(ADD, V, V).Ret(V);
         }},
        {"dup.v of a string", [](auto& a)
         { a.PushS(0).Conv(S, V).Pop(V, V, -7, VarRef(0)).PushLocal(0).Dup(V).Bin(ADD, V, V).Ret(V); }},
        // An element beside a local as one operand pair: local1 = ["a"], local0 = "b".
        {"a string local plus a string element at a constant index",
         [](auto& a)
         {
             a.PushS(0).Conv(S, V).PushI(0).Pop(V, V, -7, VarRef(1, true, true));
             a.PushS(1).Conv(S, V).Pop(V, V, -7, VarRef(0));
             a.PushLocal(0).PushI(0).PushVar(-7, VarRef(1, true, true)).Bin(ADD, V, V).Ret(V);
         }},
        {"a string element at a local's index plus a string local",
         [](auto& a)
         {
             a.PushS(0).Conv(S, V).PushI(0).Pop(V, V, -7, VarRef(1, true, true));
             a.PushS(1).Conv(S, V).Pop(V, V, -7, VarRef(0)).PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(2));
             a.PushLocal(2).Conv(V, I).PushVar(-7, VarRef(1, true, true)).PushLocal(0).Bin(ADD, V, V).Ret(V);
         }},
    };
    const auto outcome = [](const VMRun& r)
    {
        if (r.Failed()) return "error: " + r.error;
        if (r.value.Kind() == VALUE_STRING)
            return "string " + std::string(r.value.pString ? r.value.pString->Text() : "");
        return "value " + std::to_string(r.value.val);
    };
    for (const Case& c : cases)
    {
        ByteCodeAssembler a;
        c.code(a);
        std::string seen[2];
        for (const bool general : {false, true})
        {
            g_VMGeneralFormsOnly = general;
            std::vector<RValue> args(2);
            RValue_SetString(&args[0], "x");
            RValue_SetString(&args[1], "y");
            VMRun r = VMTest_Run(a, &args);
            seen[general] = outcome(r);
            RValue_Free(&r.value);
            for (RValue& v : args)
                RValue_Free(&v);
        }
        g_VMGeneralFormsOnly = false;
        EXPECT_EQ(seen[0], seen[1]) << c.name;
        EXPECT_EQ(seen[0].rfind("error", 0), std::string::npos) << c.name << ": " << seen[0];
    }
}

TEST_F(VMLeanDispatch, ACompareAndBranchGoesOnToLeanAndStoringHandlersAlike)
{
    // 1 < 2 and 2 < 1, with bf, as a compare of two values and as a number
    // expression on a local: the branch goes on by the run entry of either
    // place, which both fail on the item below: conv.i.v over a value item
    // (lean, it stores for the error itself) or conv.d.v over an int32 item
    // (the general conversion, not lean: its run entry stores first).
    for (const bool lean : {true, false})
        for (const bool expression : {false, true})
            for (const bool taken : {false, true})
            {
                const auto failing = [&](ByteCodeAssembler& a) { lean ? a.Conv(I, V) : a.Conv(D, V); };
                ByteCodeAssembler a;
                const auto there = a.NewLabel();
                a.PushI(5);
                if (lean) a.Conv(I, V);
                if (expression)
                    a.PushI(taken ? 2 : 1)
                        .Conv(I, V)
                        .Pop(V, V, -7, VarRef(0))
                        .PushLocal(0)
                        .PushI(2)
                        .Set(1, I, V)
                        .Bf(there);
                else
                    a.PushI(taken ? 2 : 1).Conv(I, V).PushI(taken ? 1 : 2).Conv(I, V).Set(1, V, V).Bf(there);
                const int32_t fallThrough = a.Offset();
                failing(a);
                a.Bind(there);
                const int32_t target = a.Offset();
                failing(a);
                for (const bool general : {false, true})
                {
                    g_VMGeneralFormsOnly = general;
                    VMRun r = VMTest_Run(a);
                    EXPECT_EQ(r.error, "Malformed byte code in gml_Test at offset " +
                                           std::to_string(taken ? target : fallThrough) +
                                           ": stack item missing or of the wrong type")
                        << (lean ? "conv.i.v, " : "conv.d.v, ") << (expression ? "expression, " : "compare, ")
                        << (taken ? "taken" : "not taken") << (general ? " (general handlers)" : "");
                    RValue_Free(&r.value);
                }
                g_VMGeneralFormsOnly = false;
            }
}

TEST_F(VMLeanDispatch, ALoopsStoreAndTestGoesOnToLeanAndStoringHandlersAlike)
{
    // while (local0 < 3) local0 = local0 + local1: the store, the b back and
    // the test run as one, which goes on after the loop by the run entry of
    // the record there, the one that fails: a conv.i.v over a value item
    // (lean, it stores for the error itself) or a conv.d.v over an int32
    // item (the general conversion, not lean: its run entry stores first).
    // The locals inline, where the store takes its fast form.
    const int32_t declared = g_VariableCounts.maxLocals;
    g_VariableCounts.maxLocals = 8;
    for (const bool lean : {true, false})
    {
        ByteCodeAssembler a;
        const auto top = a.NewLabel(), done = a.NewLabel();
        a.PushI(5);
        if (lean) a.Conv(I, V);
        a.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(0));
        a.PushI(1).Conv(I, V).Pop(V, V, -7, VarRef(1));
        a.Bind(top).PushLocal(0).PushInt(3).Set(1, I, V).Bf(done);
        a.PushLocal(0).PushLocal(1).Bin(ADD, V, V).Pop(V, V, -7, VarRef(0)).B(top);
        a.Bind(done);
        const int32_t after = a.Offset();
        lean ? a.Conv(I, V) : a.Conv(D, V);
        for (const bool general : {false, true})
        {
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            EXPECT_EQ(r.error, "Malformed byte code in gml_Test at offset " + std::to_string(after) +
                                   ": stack item missing or of the wrong type")
                << (lean ? "conv.i.v" : "conv.d.v") << (general ? " (general handlers)" : "");
            RValue_Free(&r.value);
        }
        g_VMGeneralFormsOnly = false;
    }
    g_VariableCounts.maxLocals = declared;
}

TEST_F(VMLeanDispatch, ComparesAndBranchesIntoLeanHandlersMatchTheGeneralHandlers)
{
    // Both places each branch goes are pushi (lean), so the compares take
    // their lean-step forms; strings and mixed pairs take the general paths.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const auto text = [](const char* t)
    {
        RValue v;
        RValue_SetString(&v, t);
        return v;
    };
    const std::vector<std::pair<std::function<RValue()>, std::function<RValue()>>> pairs = {
        {[] { return RValue(1.0); }, [] { return RValue(2.0); }},
        {[] { return RValue(2.0); }, [] { return RValue(1.0); }},
        {[] { return RValue(2.0); }, [] { return RValue(2.0); }},
        {[&] { return text("a"); }, [] { return RValue(1.0); }},
        {[&] { return text("a"); }, [&] { return text("b"); }},
    };
    const auto outcome = [](const VMRun& r)
    { return r.Failed() ? "error: " + r.error : "value " + std::to_string(r.value.val); };
    for (int shape = 0; shape < 3; ++shape)
        for (uint32_t kind = 1; kind <= 6; ++kind)
            for (const bool onTrue : {false, true})
                for (size_t p = 0; p < pairs.size(); ++p)
                {
                    ByteCodeAssembler a;
                    const auto taken = a.NewLabel();
                    // Two arguments; one in a local, pushed before the compare; or on the stack.
                    if (shape == 0) a.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1));
                    if (shape == 1)
                        a.PushVar(-15, VarRef(arg0 + 1))
                            .Pop(V, V, -7, VarRef(0))
                            .PushVar(-15, VarRef(arg0))
                            .PushLocal(0);
                    if (shape == 2)
                        a.PushVar(-15, VarRef(arg0))
                            .Dup(V)
                            .PopZ(V)
                            .PushVar(-15, VarRef(arg0 + 1))
                            .Dup(V)
                            .PopZ(V);
                    a.Set(kind, V, V);
                    onTrue ? a.Bt(taken) : a.Bf(taken);
                    a.PushI(1).Conv(I, V).Ret(V).Bind(taken).PushI(0).Conv(I, V).Ret(V);
                    std::string seen[2];
                    for (const bool general : {false, true})
                    {
                        g_VMGeneralFormsOnly = general;
                        std::vector<RValue> args = {pairs[p].first(), pairs[p].second()};
                        VMRun r = VMTest_Run(a, &args);
                        seen[general] = outcome(r);
                        RValue_Free(&r.value);
                        for (RValue& v : args)
                            RValue_Free(&v);
                    }
                    g_VMGeneralFormsOnly = false;
                    EXPECT_EQ(seen[0], seen[1]) << "shape " << shape << ", kind " << kind
                                                << (onTrue ? ", bt" : ", bf") << ", pair " << p;
                }
}

TEST_F(VMLeanDispatch, OnlyHandlersMarkedLeanRunWithoutTheStore)
{
    // The safe side is the default: a handler nobody marked, the general
    // handlers that call, return or look up, and the end of the code store first.
    for (const VMHandler h :
         {VMHandler(UnmarkedHandler), VMHandler(DoCall), VMHandler(DoPushGlobal), VMHandler(DoPop),
          VMHandler(DoPushBuiltin), VMHandler(DoEndOfCode), VMHandler(DoCallBuiltinFused)})
        EXPECT_EQ(VM_RunEntry(h), VMHandler(VM_StoreAndRun));
    EXPECT_EQ(VM_RunEntry(DoRet), VMHandler(VM_StoreAndReturn));
    EXPECT_EQ(VM_RunEntry(DoCallScriptFused), VMHandler(VM_StoreAndCallScript));
    // A script call of up to four arguments, and a built-in call of one to
    // four, has a handler of its own count, which stores first (through its
    // own entry); other counts take the general one.
    struct Counted
    {
        const char* what;
        VMHandler (*handler)(int32_t);
        VMHandler (*runEntry)(VMHandler);
        VMHandler general;
        int32_t fewest;
    };
    for (const Counted& k : {Counted{"script", VM_CallScriptHandler, VM_CallScriptRunEntry, DoCallScriptFused, 0},
                             Counted{"built-in", VM_CallBuiltinHandler, VM_CallBuiltinRunEntry, DoCallBuiltinFused, 1}})
    {
        for (int32_t argc = k.fewest; argc <= 4; ++argc)
        {
            const VMHandler call = k.handler(argc);
            EXPECT_NE(call, k.general) << k.what << " " << argc;
            EXPECT_NE(VM_RunEntry(call), call) << k.what << " " << argc;
            EXPECT_NE(VM_RunEntry(call), VMHandler(VM_StoreAndRun)) << k.what << " " << argc;
            EXPECT_EQ(k.runEntry(call), VM_RunEntry(call)) << k.what << " " << argc;
            if (argc > k.fewest)
            {
                EXPECT_NE(call, k.handler(argc - 1)) << k.what << " " << argc;
            }
        }
        for (const int32_t argc : {k.fewest - 1, 5, 65535})
            if (argc >= 0)
            {
                EXPECT_EQ(k.handler(argc), k.general) << k.what << " " << argc;
            }
        EXPECT_EQ(k.runEntry(DoCall), nullptr) << k.what;
    }
    EXPECT_EQ(VM_Lean(nullptr), nullptr);
    EXPECT_EQ(VM_Lean(MarkedHandler), VMHandler(MarkedHandler));
    EXPECT_EQ(VM_RunEntry(MarkedHandler), VMHandler(MarkedHandler));
    EXPECT_EQ(VM_RunEntry(DoPushI), VMHandler(DoPushI));
    EXPECT_EQ(VM_RunEntry(DoPushLocal), VMHandler(DoPushLocal));
    EXPECT_EQ(VM_RunEntry(DoPushGlobalFused), VMHandler(DoPushGlobalFused));
    EXPECT_EQ(VM_RunEntry(DoPopNull), VMHandler(DoPopNull));

    // Every record of a prepared form runs through its handler's entry.
    ByteCodeAssembler a;
    ValueBelowInt(a);
    a.Bin(ADD, V, V).PushLocal(0).Ret(V);
    const std::vector<uint32_t> words = a.Finish();
    VMBuffer buffer;
    buffer.m_pBuffer = words.data();
    buffer.m_size = int32_t(words.size() * 4);
    buffer.Prepare();
    const auto* ops = static_cast<const VMOp*>(buffer.m_prepared);
    for (const VMOp* op = ops;; ++op)
    {
        EXPECT_EQ(op->run, VM_RunEntry(op->handler)) << "offset " << op->offset;
        if (op->offset >= buffer.m_size) break;
    }
    buffer.ReleasePrepared();

    // A branch on a local's truth takes its form that stores nothing only
    // where both places it goes are lean (a compare's branch goes on by the
    // storing step wherever it goes).
    const auto compareHandler = [](bool leanTargets)
    {
        ByteCodeAssembler b;
        const auto there = b.NewLabel();
        b.PushLocal(0).Conv(V, B).Bf(there);
        if (leanTargets)
            b.PushI(3).Bind(there).PushI(4);
        else
            b.PushBuiltin(0).Bind(there).PushBuiltin(1);
        const std::vector<uint32_t> code = b.Finish();
        VMBuffer prepared;
        prepared.m_pBuffer = code.data();
        prepared.m_size = int32_t(code.size() * 4);
        prepared.Prepare();
        const VMOp* branch = static_cast<const VMOp*>(prepared.m_prepared);
        const VMHandler h = branch->handler;
        EXPECT_EQ(branch->run, h);
        prepared.ReleasePrepared();
        return h;
    };
    EXPECT_NE(compareHandler(true), compareHandler(false));
    // The same for a number expression that ends in a branch: i < 2 on a local.
    const auto expressionHandler = [](bool leanTargets)
    {
        ByteCodeAssembler b;
        const auto there = b.NewLabel();
        b.PushLocal(0).PushI(2).Set(1, I, V).Bf(there);
        if (leanTargets)
            b.PushI(3).Bind(there).PushI(4);
        else
            b.PushBuiltin(1).Bind(there).PushBuiltin(2);
        const std::vector<uint32_t> code = b.Finish();
        VMBuffer prepared;
        prepared.m_pBuffer = code.data();
        prepared.m_size = int32_t(code.size() * 4);
        prepared.Prepare();
        const VMOp* first = static_cast<const VMOp*>(prepared.m_prepared);
        EXPECT_NE(first->expression, nullptr);
        const VMHandler h = first->handler;
        prepared.ReleasePrepared();
        return h;
    };
    EXPECT_NE(expressionHandler(true), expressionHandler(false));
}
