#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Code.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"
#include "Orvane.h"
#include "Platform/MemoryManager.h"

#include <functional>
#include <gtest/gtest.h>

using namespace bc;

// The locals of script frames live in the VM's arena, not in collected
// structs: what they hold must survive collections while the frame runs,
// frames must make no collected object for them, and they must go with
// their frame however it ends.

namespace
{
// vmtest_collect_now(): a whole collection, at once.
void CollectNow(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_CollectAll();
    RValue_SetUndefined(&result);
}

class VMLocals : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        Function_Free();
        JS_RegisterInternalFunctions();
        Function_Add("vmtest_collect_now", CollectNow, 0, false);
        collect = g_BuiltinFunctionCount - 1;
        Exception_Reset();
        x = Variable_GetSlot("x");
        Function_Find("@@NewObject@@", &newObject);
        Function_Find("@@try_hook@@", &tryHook);
        Function_Find("@@try_unhook@@", &tryUnhook);
        Function_Find("@@throw@@", &throwId);
        Function_Find("@@finish_catch@@", &finishCatch);
        wasStress = GC_GetStressMode();
    }
    void TearDown() override
    {
        GC_SetStressMode(wasStress);
        EXPECT_EQ(VM_LocalsArenaRegions(), 0) << "every frame's locals went with it";
        Function_Free();
        VMTest_ClearScripts();
        Exception_ClearPending();
    }
    // {x: 7} left on the stack.
    void MakeStruct(ByteCodeAssembler& a) const
    {
        a.PushD(7).Conv(D, V).PushS(0).Conv(S, V).Call(newObject, 2);
    }
    void Collect(ByteCodeAssembler& a) const { a.Call(collect, 0).PopZ(V); }
    // .x of the struct on top of the stack.
    void ReadX(ByteCodeAssembler& a) const { a.PushE(-9).PushVar(0, VarRef(x, false)); }
    // Script 0's code gets that many inline local slots (0: its locals are all map members).
    static void SetLocalSlots(int32_t count) { Script_Get(0)->GetCode()->m_locals = count; }

    int32_t x = -1;
    int32_t newObject = -1, collect = -1;
    int32_t tryHook = -1, tryUnhook = -1, throwId = -1, finishCatch = -1;
    bool wasStress = false;
};

TEST_F(VMLocals, WhatFramesKeepInLocalsSurvivesACollectionInsideACall)
{
    ByteCodeStrings strings({"x"});
    const int32_t arg0 = g_InstanceBuiltinCount + 2;

    // script 0, a leaf that collects and returns 0.
    ByteCodeAssembler collects;
    Collect(collects);
    collects.PushD(0).Conv(D, V).Ret(V);
    // script 0, with its own local: local0 = {x: 7}; collect; return local0.x
    ByteCodeAssembler ownLocal;
    MakeStruct(ownLocal);
    ownLocal.Pop(V, V, -7, VarRef(0));
    Collect(ownLocal);
    ownLocal.PushLocal(0);
    ReadX(ownLocal);
    ownLocal.Ret(V);
    // script 0(n): local0 = {x: 7}; r = n > 0 ? script0(n - 1) : collect, 0; return r + local0.x
    ByteCodeAssembler recursive;
    {
        const auto leaf = recursive.NewLabel(), done = recursive.NewLabel();
        MakeStruct(recursive);
        recursive.Pop(V, V, -7, VarRef(0));
        recursive.PushVar(-15, VarRef(arg0)).PushI(0).Set(6, I, V).Bf(leaf);
        recursive.PushVar(-15, VarRef(arg0)).PushI(1).Bin(SUB, I, V).Call(100000, 1).B(done);
        recursive.Bind(leaf);
        Collect(recursive);
        recursive.PushD(0).Conv(D, V);
        recursive.Bind(done);
        recursive.PushLocal(0);
        ReadX(recursive);
        recursive.Bin(ADD, V, V).Ret(V);
    }

    struct Case
    {
        const char* name;
        std::vector<uint32_t> script;
        int32_t declared;
        int32_t slots; // inline local slots of script 0
        std::function<void(ByteCodeAssembler&)> program;
        double expected;
    };
    const auto callerKeeps = [&](ByteCodeAssembler& a)
    {
        MakeStruct(a);
        a.Pop(V, V, -7, VarRef(0));
        a.Call(100000, 0).PopZ(V);
        a.PushLocal(0);
        ReadX(a);
        a.Ret(V);
    };
    const auto callsOnce = [](ByteCodeAssembler& a) { a.Call(100000, 0).Ret(V); };
    const auto recurses = [](ByteCodeAssembler& a) { a.PushInt(300).Conv(I, V).Call(100000, 1).Ret(V); };
    const std::vector<Case> cases = {
        {"the caller's local while the callee collects", collects.Finish(), 0, 0, callerKeeps, 7},
        {"the callee's own local, a member", ownLocal.Finish(), 0, 0, callsOnce, 7},
        {"the callee's own local, an inline slot", ownLocal.Finish(), 0, 4, callsOnce, 7},
        {"every frame of a deep recursion, members", recursive.Finish(), 1, 0, recurses, 7 * 301},
        {"every frame of a deep recursion, inline slots", recursive.Finish(), 1, 2, recurses, 7 * 301},
    };
    for (const Case& c : cases)
    {
        AssembledScripts scripts;
        scripts.Load({{c.script, c.declared}});
        SetLocalSlots(c.slots);
        ByteCodeAssembler a;
        c.program(a);
        GC_SetStressMode(true);
        VMRun r = VMTest_Run(a);
        GC_SetStressMode(false);
        ASSERT_FALSE(r.Failed()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), uint32_t(VALUE_REAL)) << c.name;
        EXPECT_EQ(r.value.val, c.expected) << c.name;
        EXPECT_EQ(VM_LocalsArenaRegions(), 0) << c.name;
        // A deep recursion's extra entries go once the run has ended.
        EXPECT_LE(VM_LocalsArenaEntries(), 64) << c.name;
        RValue_Free(&r.value);
    }
}

TEST_F(VMLocals, FramesThatUseLocalsMakeNoCollectedObject)
{
    // script 0(a): local0 = a * 2; local1 = local0 + 1; return local1
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler callee;
    callee.PushVar(-15, VarRef(arg0)).PushI(2).Bin(MUL, I, V).Pop(V, V, -7, VarRef(0));
    callee.PushLocal(0).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(1));
    callee.PushLocal(1).Ret(V);
    for (int32_t slots : {0, 2})
    {
        AssembledScripts scripts;
        scripts.Load({{callee.Finish(), 1}});
        SetLocalSlots(slots);
        // local0 = script0(3) + script0(4), in the run's own locals too.
        ByteCodeAssembler a;
        a.PushD(3).Conv(D, V).Call(100000, 1).PushD(4).Conv(D, V).Call(100000, 1).Bin(ADD, V, V);
        a.Pop(V, V, -7, VarRef(0)).PushLocal(0).Ret(V);
        GC_SetStressMode(false);
        const int32_t before = g_GCObjectTable.count;
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 16.0) << slots << " slots";
        EXPECT_EQ(g_GCObjectTable.count, before) << slots << " slots";
    }
}

TEST_F(VMLocals, ALocalsValueGoesWithItsFrameHoweverTheFrameEnds)
{
    ByteCodeStrings strings({"x"});
    // script 0: local0 = {x: 7}; then it returns, fails or throws.
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> end;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"a return", [](ByteCodeAssembler& a) { a.PushD(1).Conv(D, V).Ret(V); }, false},
        {"an engine error", [](ByteCodeAssembler& a) { a.Call(100000 + 77, 0).Ret(V); }, true},
        {"a throw the caller catches",
         [&](ByteCodeAssembler& a) { a.PushD(1).Conv(D, V).Call(throwId, 1).PopZ(V).Exit(); }, false},
    };
    for (const Case& c : cases)
    {
        for (int32_t slots : {0, 3})
        {
            ByteCodeAssembler callee;
            MakeStruct(callee);
            callee.Pop(V, V, -7, VarRef(0));
            c.end(callee);
            AssembledScripts scripts;
            scripts.Load({{callee.Finish(), 0}});
            SetLocalSlots(slots);
            // try { return script0() } catch (e) { return e }, or the call alone when it fails
            ByteCodeAssembler a;
            const auto catchAt = a.NewLabel();
            if (!c.fails)
            {
                a.PushOffset(ByteCodeAssembler::kNoLabel).Conv(I, V).PushOffset(catchAt).Conv(I, V);
                a.Call(tryHook, 2).PopZ(V);
            }
            a.Call(100000, 0).Ret(V);
            a.Bind(catchAt);
            a.Call(tryUnhook, 0).PopZ(V).Call(finishCatch, 0).PopZ(V).Ret(V);
            GC_SetStressMode(false);
            GC_CollectAll();
            const int32_t before = g_GCObjectTable.count;
            VMRun r = VMTest_Run(a);
            EXPECT_EQ(r.Failed(), c.fails) << c.name << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), c.fails ? uint32_t(VALUE_UNSET) : uint32_t(VALUE_REAL)) << c.name;
            EXPECT_EQ(VM_LocalsArenaRegions(), 0) << c.name;
            RValue_Free(&r.value);
            Exception_ClearPending();
            GC_CollectAll();
            EXPECT_EQ(g_GCObjectTable.count, before) << c.name << ", " << slots << " slots: the struct was freed";
        }
    }
}
TEST_F(VMLocals, AStringInAnyLocalIsGivenBackByTheUsualReturn)
{
    // script 0: local k = a global's string; return 1. The usual return
    // (no argument that owns something) ends the locals and must give the
    // string's reference back wherever its slot lies: among the first four,
    // which the end tests at once, and past them. Called twice: the first
    // call makes its locals at its first store, the second with its frame.
    // The caller stores argument0 into the global first and 0 after.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("vm_locals_text");
    for (const int32_t count : {1, 3, 4, 5, 9})
        for (int32_t k = 0; k < count; ++k)
        {
            ByteCodeAssembler callee;
            callee.PushGlobal(global).Pop(V, V, -7, VarRef(k));
            callee.PushI(1).Conv(I, V).Ret(V);
            AssembledScripts scripts;
            scripts.Load({{callee.Finish(), 0}}, count);
            ByteCodeAssembler a;
            a.PushVar(-15, VarRef(arg0)).Pop(V, V, -5, VarRef(global));
            a.Call(100000, 0).PopZ(V).Call(100000, 0);
            a.PushI(0).Conv(I, V).Pop(V, V, -5, VarRef(global)).Ret(V);
            std::vector<RValue> args(1);
            RValue_SetString(&args[0], "a local's text");
            RefCountedString* text = args[0].pString;
            const int32_t before = text->m_refCount;
            VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 1);
            ASSERT_FALSE(r.Failed()) << r.error;
            EXPECT_EQ(r.value.val, 1.0);
            EXPECT_EQ(text->m_refCount, before) << count << " locals, the string in local " << k;
            RValue_Free(&args[0]);
        }
}

TEST_F(VMLocals, AFrameFindsNoneOfTheLocalsAnEarlierFrameLeftAtItsDepth)
{
    // The struct and slots of a frame's depth are kept for the next frame
    // there: script 0 stores local0 and returns; script 1, called next at
    // the same depth, stores local1 (which makes its locals) and reads
    // local0, which must not be set.
    ByteCodeStrings strings({"x", "text"});
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> value; // what script 0 stores
        int32_t firstSlots, secondSlots;               // 0: the locals are map members
    };
    const auto number = [](ByteCodeAssembler& a) { a.PushD(5).Conv(D, V); };
    const auto text = [](ByteCodeAssembler& a) { a.PushS(1).Conv(S, V); };
    const auto structValue = [&](ByteCodeAssembler& a) { MakeStruct(a); };
    const std::vector<Case> cases = {
        {"a number, the same slots", number, 2, 2},
        {"a number, more slots next", number, 1, 6},
        {"a number, fewer slots next", number, 6, 1},
        {"a string (released at the return)", text, 2, 2},
        {"a struct", structValue, 2, 2},
        {"a number in a member, then inline slots", number, 0, 2},
        {"a number inline, then members", number, 2, 0},
        {"a string in a member, then members", text, 0, 0},
    };
    for (const Case& c : cases)
    {
        ByteCodeAssembler first;
        c.value(first);
        first.Pop(V, V, -7, VarRef(0)).PushD(1).Conv(D, V).Ret(V);
        ByteCodeAssembler second;
        second.PushD(2).Conv(D, V).Pop(V, V, -7, VarRef(1)).PushLocal(0).Ret(V);
        AssembledScripts scripts;
        scripts.Load({{first.Finish(), 0}, {second.Finish(), 0}});
        Script_Get(0)->GetCode()->m_locals = c.firstSlots;
        Script_Get(1)->GetCode()->m_locals = c.secondSlots;
        // script0(); script0(); return script1()
        ByteCodeAssembler a;
        a.Call(100000, 0).PopZ(V).Call(100000, 0).PopZ(V).Call(100001, 0).Ret(V);
        VMRun r = VMTest_Run(a);
        EXPECT_NE(r.error.find("not set before reading it"), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(VM_LocalsArenaRegions(), 0) << c.name;
        RValue_Free(&r.value);
    }
}

TEST_F(VMLocals, LocalsMadeWithTheFrameReadAndEndAsLocalsMadeAtTheFirstStore)
{
    // A script's first call makes its locals at their first use; once its
    // start is known, a call makes them with the frame. Script 0(n) is
    // called as script0(1) + script0(1) + script0(0), the last two the
    // second way: script0(1) returns n before any store (its frame leaves
    // nothing behind), or stores local1 and returns it; script0(0) reads
    // local2, which no frame stored (the error of every read before a
    // store), or stores 10 in local1 and returns it.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        bool storeFirst; // script0(1) stores local1 first
        bool readUnset;  // script0(0) reads local2
        double expected;
    };
    const std::vector<Case> cases = {
        {"a read before any store in a frame that has its locals", true, true, 0},
        {"frames that end before any store, then one that stores", false, false, 12},
    };
    const auto body = [&](ByteCodeAssembler& a, const Case& c)
    {
        const auto zero = a.NewLabel();
        a.PushVar(-15, VarRef(arg0)).PushI(0).Set(6, I, V).Bf(zero);
        if (c.storeFirst)
            a.PushD(1).Conv(D, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
        else
            a.PushVar(-15, VarRef(arg0)).Ret(V);
        a.Bind(zero);
        if (c.readUnset)
            a.PushLocal(2).Ret(V);
        else
            a.PushD(10).Conv(D, V).Pop(V, V, -7, VarRef(1)).PushLocal(1).Ret(V);
    };
    for (const Case& c : cases)
        for (int32_t slots : {0, 3})
        {
            ByteCodeAssembler callee;
            body(callee, c);
            AssembledScripts scripts;
            scripts.Load({{callee.Finish(), 1}});
            SetLocalSlots(slots);
            ByteCodeAssembler a;
            a.PushD(1).Conv(D, V).Call(100000, 1).PushD(1).Conv(D, V).Call(100000, 1).Bin(ADD, V, V);
            a.PushD(0).Conv(D, V).Call(100000, 1).Bin(ADD, V, V).Ret(V);
            VMRun r = VMTest_Run(a);
            if (c.readUnset)
                EXPECT_NE(r.error.find("not set before reading it"), std::string::npos)
                    << c.name << ", " << slots << " slots: " << r.error;
            else
            {
                ASSERT_FALSE(r.Failed()) << c.name << ", " << slots << " slots: " << r.error;
                EXPECT_EQ(r.value.val, c.expected) << c.name << ", " << slots << " slots";
            }
            EXPECT_EQ(VM_LocalsArenaRegions(), 0) << c.name << ", " << slots << " slots";
            RValue_Free(&r.value);
        }
}

// script 0(n): local0 = n; local1 = n > 0 ? script0(n - 1) : 0; return local1 + local0
// (the sum 0 + 1 + .. + n).
std::vector<uint32_t> SumScript()
{
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler sum;
    {
        const auto leaf = sum.NewLabel(), done = sum.NewLabel();
        sum.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0));
        sum.PushVar(-15, VarRef(arg0)).PushI(0).Set(6, I, V).Bf(leaf);
        sum.PushVar(-15, VarRef(arg0)).PushI(1).Bin(SUB, I, V).Call(100000, 1).B(done);
        sum.Bind(leaf);
        sum.PushD(0).Conv(D, V);
        sum.Bind(done);
        sum.Pop(V, V, -7, VarRef(1)).PushLocal(1).PushLocal(0).Bin(ADD, V, V).Ret(V);
    }
    return sum.Finish();
}

TEST_F(VMLocals, FramesOfEveryDepthKeepTheirOwnLocalsAcrossCallsAndReturns)
{
    // Every depth of SumScript reads back its own locals after its callee's
    // frame came and went, deeper each time than the last.
    AssembledScripts scripts;
    scripts.Load({{SumScript(), 1}});
    for (int32_t slots : {0, 2, 40})
    {
        SetLocalSlots(slots);
        // total = 0; for n in 0, 10, 70, 200: total += script0(n)
        ByteCodeAssembler a;
        a.PushD(0).Conv(D, V).Pop(V, V, -7, VarRef(0));
        for (int32_t n : {0, 10, 70, 200})
            a.PushLocal(0).PushInt(n).Conv(I, V).Call(100000, 1).Bin(ADD, V, V).Pop(V, V, -7, VarRef(0));
        a.PushLocal(0).Ret(V);
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << slots << " slots: " << r.error;
        EXPECT_EQ(r.value.val, 0.0 + 55 + 2485 + 20100) << slots << " slots";
        EXPECT_EQ(VM_LocalsArenaRegions(), 0) << slots << " slots";
    }
}

TEST_F(VMLocals, ACallerThatCatchesWhatItsCalleesThrewReadsItsOwnLocals)
{
    // The frames a throw unwinds give each caller back the locals it had,
    // inline slots included, whether the catch is one frame up or two.
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    const auto storeLocal = [](ByteCodeAssembler& a, int32_t id, double v)
    { a.PushD(v).Conv(D, V).Pop(V, V, -7, VarRef(id)); };
    // script 0(n): local0 = 1000; local1 = 2000; throw n + local0
    ByteCodeAssembler thrower;
    storeLocal(thrower, 0, 1000);
    storeLocal(thrower, 1, 2000);
    thrower.PushVar(-15, VarRef(arg0)).PushLocal(0).Bin(ADD, V, V).Call(throwId, 1).PopZ(V);
    thrower.PushD(0).Conv(D, V).Ret(V);
    // script 1(n): local0 = 500; local1 = 600; return script0(n)
    ByteCodeAssembler between;
    storeLocal(between, 0, 500);
    storeLocal(between, 1, 600);
    between.PushVar(-15, VarRef(arg0)).Call(100000, 1).Ret(V);
    for (const int32_t callee : {100000, 100001})
    {
        SCOPED_TRACE(callee == 100000 ? "the thrower's caller catches" : "a frame between them");
        // script 2: local0 = 7; local1 = 3; try { callee(5) } catch (e) { return e + local0 * 10 + local1 }
        ByteCodeAssembler catcher;
        const auto catchAt = catcher.NewLabel();
        storeLocal(catcher, 0, 7);
        storeLocal(catcher, 1, 3);
        catcher.PushOffset(ByteCodeAssembler::kNoLabel).Conv(I, V).PushOffset(catchAt).Conv(I, V);
        catcher.Call(tryHook, 2).PopZ(V);
        catcher.PushD(5).Conv(D, V).Call(callee, 1).Ret(V);
        catcher.Bind(catchAt);
        catcher.Call(tryUnhook, 0).PopZ(V).Call(finishCatch, 0).PopZ(V);
        catcher.PushLocal(0).PushI(10).Bin(MUL, I, V).Bin(ADD, V, V).PushLocal(1).Bin(ADD, V, V).Ret(V);
        AssembledScripts scripts;
        scripts.Load({{thrower.Finish(), 1}, {between.Finish(), 1}, {catcher.Finish(), 0}}, 2);
        // local0 = 40; return script2() + local0
        ByteCodeAssembler a;
        storeLocal(a, 0, 40);
        a.Call(100002, 0).PushLocal(0).Bin(ADD, V, V).Ret(V);
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 1005.0 + 73 + 40);
        EXPECT_EQ(VM_LocalsArenaRegions(), 0);
        Exception_ClearPending();
    }
}

// The engine's answer to a failed allocation (a script error), counted.
int g_memoryErrors = 0;
void RaiseMemoryError(const char* message, bool fatal)
{
    ++g_memoryErrors;
    Runner_MemoryErrorHook(message, fatal);
}
// vmtest_allocate_all(): no heap size refused any longer.
void AllocateAll(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    MemoryManager::RefuseHeapSize(UINT64_MAX);
    RValue_SetUndefined(&result);
}

TEST_F(VMLocals, AFrameWhoseLocalsCouldNotBeMadeLeavesTheirDepthForTheNextFrame)
{
    // script 1(n): local0 = 0; try { return script0(n) } catch { allocate
    // all; return script0(n) }, script 0 being SumScript with 123 slots a
    // frame. A first run makes the slots of every depth; those past the
    // depths the arena keeps when idle are made again by the next, whose
    // slots for the first of them are refused. Its catch, the arena not yet
    // idle, goes down to that depth again: it must find the depth as it was
    // and make its slots then.
    constexpr int32_t kSlots = 123, kDepth = 100;
    Function_Add("vmtest_allocate_all", AllocateAll, 0, false);
    const int32_t allocateAll = g_BuiltinFunctionCount - 1;
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler wrapper;
    {
        const auto catchAt = wrapper.NewLabel();
        wrapper.PushD(0).Conv(D, V).Pop(V, V, -7, VarRef(0));
        wrapper.PushOffset(ByteCodeAssembler::kNoLabel).Conv(I, V).PushOffset(catchAt).Conv(I, V);
        wrapper.Call(tryHook, 2).PopZ(V);
        wrapper.PushVar(-15, VarRef(arg0)).Call(100000, 1).Ret(V);
        wrapper.Bind(catchAt);
        wrapper.Call(tryUnhook, 0).PopZ(V).Call(finishCatch, 0).PopZ(V).PopZ(V);
        wrapper.Call(allocateAll, 0).PopZ(V);
        wrapper.PushVar(-15, VarRef(arg0)).Call(100000, 1).Ret(V);
    }
    AssembledScripts scripts;
    scripts.Load({{SumScript(), 1}, {wrapper.Finish(), 1}});
    SetLocalSlots(kSlots);
    Script_Get(1)->GetCode()->m_locals = 1;
    ByteCodeAssembler a;
    a.PushInt(kDepth).Conv(I, V).Call(100001, 1).Ret(V);
    // The run's error text, or its number.
    const auto run = [&](const char* what)
    {
        VMRun r = VMTest_Run(a);
        EXPECT_EQ(VM_LocalsArenaRegions(), 0) << what;
        const std::string out = r.Failed() ? r.error : std::to_string(r.value.val);
        RValue_Free(&r.value);
        return out;
    };
    const std::string sum = std::to_string(kDepth * (kDepth + 1) / 2.0);
    ASSERT_EQ(run("making every depth"), sum);

    const MemoryManager::OutOfMemoryHandler previous = MemoryManager::SetOutOfMemoryHandler(RaiseMemoryError);
    g_memoryErrors = 0;
    MemoryManager::RefuseHeapSize(sizeof(RValue) * kSlots);
    EXPECT_EQ(run("with the slots refused"), sum);
    MemoryManager::RefuseHeapSize(UINT64_MAX);
    MemoryManager::SetOutOfMemoryHandler(previous);
    EXPECT_EQ(g_memoryErrors, 1);
}
} // namespace
