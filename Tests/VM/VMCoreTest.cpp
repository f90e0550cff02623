#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>

using namespace bc;

namespace
{
int32_t g_SumCalls = 0;

// Adds its arguments; a string argument makes it return that string.
void Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_SumCalls;
    double total = 0;
    for (int i = 0; i < argc; ++i)
    {
        if (args[i].Kind() == VALUE_STRING)
        {
            Value_AssignCopy(&result, &args[i]);
            return;
        }
        total += args[i].val;
    }
    result = RValue(total);
}

int32_t SumId()
{
    int32_t id;
    if (!Function_Find("vmtest_sum", &id))
    {
        Function_Add("vmtest_sum", Sum, -1, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}

class VMCore : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        VMTest_ResetNames(4, 4);
        x = Variable_GetSlot("vm_x");
        y = Variable_GetSlot("vm_y");
    }
    void TearDown() override { VMTest_ClearScripts(); }

    void Scripts(const std::vector<std::pair<std::vector<uint32_t>, int32_t>>& bodies)
    {
        scripts.Load(bodies);
    }

    int32_t x = 0, y = 0;
    AssembledScripts scripts;
};

} // namespace

// ---------------------------------------------------------------------------
// Preparation.

TEST_F(VMCore, PreparationMapsWordsToInstructionsAndSharesTheForm)
{
    ByteCodeAssembler a;
    a.PushD(1.5)
        .PushI(2)
        .Conv(I, V)
        .Call(123, 0)
        .Call(100001, 0)
        .Call(499999, 1)
        .Call(500000, 0)
        .Pop(V, V, -7, VarRef(0))
        .Op(0x05, V, V, 0, 0xFFF9)
        .Conv(I, V, 1);
    std::vector<uint32_t> words = a.Finish();
    VMBuffer first, second;
    first.m_pBuffer = second.m_pBuffer = words.data();
    first.m_size = second.m_size = int32_t(words.size() * 4);
    const int32_t before = VMBuffer_CachedFormCount();
    first.Prepare();
    auto* records = static_cast<VMOp*>(first.m_prepared);
    auto* map = static_cast<int32_t*>(first.m_offsetMap);
    // The end of the code maps to the end record.
    const std::vector<int32_t> expectedMap = {0, -1, -1, 1, 2, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1, 8, 9, 10};
    EXPECT_EQ(std::vector<int32_t>(map, map + expectedMap.size()), expectedMap);
    const std::vector<VMHandler> expected = {DoPush,
                                             DoPushIntAsValue,
                                             DoConvIntFused,
                                             DoCallBuiltinFused,
                                             VM_CallScriptHandler(0),
                                             DoCall,
                                             DoCall,
                                             DoPopLocalFused,
                                             DoPop,
                                             DoConv,
                                             DoEndOfCode};
    std::vector<VMHandler> handlers;
    for (size_t i = 0; i < expected.size(); ++i)
        handlers.push_back(records[i].handler);
    EXPECT_EQ(handlers, expected);
    // Each record knows its instruction's offset and words.
    EXPECT_EQ(records[3].offset, 20);
    EXPECT_EQ(records[3].word, words[5]);
    EXPECT_EQ(records[3].operand, words.data() + 6);
    EXPECT_EQ(records[10].offset, first.m_size);

    second.Prepare();
    EXPECT_EQ(second.m_prepared, first.m_prepared);
    EXPECT_EQ(VMBuffer_CachedFormCount(), before + 1);
    first.Prepare(); // already prepared: nothing changes
    EXPECT_EQ(first.m_prepared, records);
    // The form outlives whichever buffer goes first.
    first.ReleasePrepared();
    EXPECT_EQ(second.m_prepared, records);
    EXPECT_EQ(second.m_offsetMap, map);
    second.ReleasePrepared();
    EXPECT_EQ(VMBuffer_CachedFormCount(), before);
}

TEST_F(VMCore, EmptyBufferHasOnlyTheEndRecordAndOneZeroEntry)
{
    uint32_t none = 0;
    VMBuffer empty;
    empty.m_pBuffer = &none;
    empty.m_size = 0;
    empty.Prepare();
    EXPECT_EQ(static_cast<VMOp*>(empty.m_prepared)[0].handler, DoEndOfCode);
    EXPECT_EQ(static_cast<int32_t*>(empty.m_offsetMap)[0], 0);
}

// ---------------------------------------------------------------------------
// The loop, branches and the stack.

TEST_F(VMCore, LoopCountsWithBranches)
{
    // i = 0; while (i < 10) i = i + 1; result i
    ByteCodeAssembler a;
    auto top = a.NewLabel(), done = a.NewLabel();
    a.PushI(0).Pop(I, I, -7, VarRef(x));
    a.Bind(top).PushVar(-7, VarRef(x)).PushI(10).Conv(I, V).Set(1, V, V).Bf(done);
    a.PushVar(-7, VarRef(x)).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(x)).B(top);
    a.Bind(done).PushVar(-7, VarRef(x));
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.Kind(), VALUE_REAL);
    EXPECT_EQ(r.value.val, 10.0);
}

// Fast handlers run the next instruction themselves. Where the compiler does
// not turn those calls into jumps (sanitizer builds), a chain must still hand
// back to the loop before it uses up the native stack.
TEST_F(VMCore, LongChainsOfFastHandlersRunInASmallNativeStack)
{
    // A loop turned by the fused step and test, then a long straight run of pushes.
    ByteCodeAssembler a;
    auto top = a.NewLabel(), done = a.NewLabel();
    a.PushInt(0).Conv(I, V).Pop(V, V, -7, VarRef(x));
    a.Bind(top).PushVar(-7, VarRef(x)).PushInt(200000).Set(1, I, V).Bf(done);
    a.PushVar(-7, VarRef(x)).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(x)).B(top);
    a.Bind(done);
    for (int k = 0; k < 20000; ++k)
        a.PushI(1);
    a.PushVar(-7, VarRef(x));
    struct Job
    {
        const ByteCodeAssembler* program;
        VMRun run;
    } job{&a, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* data) -> void*
                  {
                      auto* j = static_cast<Job*>(data);
                      j->run = VMTest_Run(*j->program);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_FALSE(job.run.Failed()) << job.run.error;
    EXPECT_EQ(job.run.value.Kind(), VALUE_REAL);
    EXPECT_EQ(job.run.value.val, 200000.0);
}

// A loop runs its turns in the fused handlers without the loop between
// instructions, so those take the window's messages themselves now and then
// (one in 4096 branches): a quit posted before a long loop is taken while it
// runs, and the loop still ends with its own result. The loops go on by
// their test's untaken way: the b back to the test is what counts.
TEST_F(VMCore, LongLoopsTakeTheWindowsMessagesWhileTheyRun)
{
    struct Restore
    {
        ~Restore()
        {
            g_GameRunning = false;
            g_QuitRequested = false;
        }
    } restore;
    // while (x < turns) { [y = y + 2;] x = x + 1; } then x + y
    const auto loop = [&](int32_t turns, bool body)
    {
        ByteCodeAssembler a;
        auto top = a.NewLabel(), done = a.NewLabel();
        a.PushInt(0).Conv(I, V).Pop(V, V, -7, VarRef(x));
        a.PushInt(0).Conv(I, V).Pop(V, V, -7, VarRef(y));
        a.Bind(top).PushVar(-7, VarRef(x)).PushInt(turns).Set(1, I, V).Bf(done);
        if (body) a.PushVar(-7, VarRef(y)).PushI(2).Bin(ADD, I, V).Pop(V, V, -7, VarRef(y));
        a.PushVar(-7, VarRef(x)).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(x)).B(top);
        a.Bind(done).PushVar(-7, VarRef(x)).PushVar(-7, VarRef(y)).Bin(ADD, V, V);
        return a;
    };
    for (const bool body : {false, true})
        for (const int32_t turns : {4096, 50000})
        {
            SCOPED_TRACE(testing::Message() << "body " << body << ", turns " << turns);
            g_GameRunning = true;
            g_QuitRequested = false;
            Host_PostQuitMessage(0);
            VMRun r = VMTest_Run(loop(turns, body));
            ASSERT_FALSE(r.Failed()) << r.error;
            EXPECT_EQ(r.value.val, double(turns) * (body ? 3 : 1));
            EXPECT_TRUE(g_QuitRequested);
            EXPECT_FALSE(g_GameRunning);
            Win32_ProcessMessages(); // nothing is left for the next test
        }
}

TEST_F(VMCore, StackOpcodes)
{
    struct Case
    {
        const char* name;
        ByteCodeAssembler program;
        uint32_t kind;
        double value;
    };
    std::vector<Case> cases;
    cases.push_back({"push.i sign-extends", ByteCodeAssembler().PushI(-1).Conv(I, V), VALUE_REAL, -1});
    cases.push_back({"push.e", ByteCodeAssembler().PushE(-3).Conv(I, V), VALUE_REAL, -3});
    cases.push_back(
        {"push.l", ByteCodeAssembler().PushLong(1ll << 40).Conv(L, V), VALUE_INT64, double(1ll << 40)});
    cases.push_back(
        {"dup.i then add", ByteCodeAssembler().PushI(21).Dup(I).Bin(ADD, I, I).Conv(I, V), VALUE_REAL, 42});
    cases.push_back(
        {"popz.i discards", ByteCodeAssembler().PushI(5).PushI(6).PopZ(I).Conv(I, V), VALUE_REAL, 5});
    cases.push_back({"bt with 2 branches",
                     []
                     {
                         ByteCodeAssembler a;
                         auto l = a.NewLabel();
                         a.PushI(2).Bt(l).PushI(0).Conv(I, V).Exit().Bind(l).PushI(1).Conv(I, V);
                         return a;
                     }(),
                     VALUE_REAL, 1});
    // dup swap: [1][2] with 2 on top -> 1 on top
    cases.push_back({"dup swap",
                     ByteCodeAssembler().PushI(1).PushI(2).Dup(I, 0x8000 | 1 | (1 << 11)).PopZ(I).Conv(I, V),
                     VALUE_REAL, 2});
    for (auto& c : cases)
    {
        VMRun r = VMTest_Run(c.program);
        ASSERT_FALSE(r.Failed()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), c.kind) << c.name;
        const double got = r.value.Kind() == VALUE_INT64 ? double(r.value.v64) : r.value.val;
        EXPECT_EQ(got, c.value) << c.name;
    }
}

TEST_F(VMCore, DupOfValuesCopiesWithReferences)
{
    ByteCodeStrings strings({"abc"});
    ByteCodeAssembler a;
    // Two string values duplicated, the copies discarded, the originals concatenated.
    a.PushS(0).Conv(S, V).PushS(0).Conv(S, V).Dup(V, 1).PopZ(V).PopZ(V).Bin(ADD, V, V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    ASSERT_EQ(r.value.Kind(), VALUE_STRING);
    EXPECT_STREQ(r.value.pString->Text(), "abcabc");
}

// ---------------------------------------------------------------------------
// Variables.

TEST_F(VMCore, GlobalsLocalsAndSelf)
{
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    ByteCodeAssembler a;
    a.PushI(7)
        .Conv(I, V)
        .Pop(V, V, -5, VarRef(x)) // global.x = 7
        .PushGlobal(x)
        .Pop(V, V, -1, VarRef(y)) // self.y = global.x
        .PushVar(-1, VarRef(y))
        .PushI(1)
        .Bin(ADD, I, V);
    VMRun r = VMTest_Run(a, nullptr, AsInstance(self));
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 8.0);
    RValue* slot = self->FindSlot(y);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->val, 7.0);
    GC_RemoveFromRootContainer(self);
}

TEST_F(VMCore, ReadErrorsNameTheVariable)
{
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    VMRun r = VMTest_Run(ByteCodeAssembler().PushLocal(y));
    const std::string name = Variable_GetName(y);
    EXPECT_EQ(r.error, "local variable " + name + "(" + std::to_string(y) + ") not set before reading it.");
    r = VMTest_Run(ByteCodeAssembler().PushGlobal(y));
    EXPECT_EQ(r.error, "global variable name '" + name + "' index (" + std::to_string(y) +
                           ") not set before reading it.");
    r = VMTest_Run(ByteCodeAssembler().PushVar(-4, VarRef(y)));
    EXPECT_EQ(r.error, "Unable to find any instance for object index '-4' name '(null)'");
    r = VMTest_Run(ByteCodeAssembler().PushI(1).Conv(I, V).Pop(V, V, -3, VarRef(y)));
    EXPECT_EQ(r.error, "Pop :: Execution Error - Variable references invalid object (-3)." + name);
    GC_RemoveFromRootContainer(self);
}

// A call or return runs the next instruction straight on: an error there is
// reported as in its own step, and the strings that the caller and callee hold
// on the stack are released once (the sanitizer build checks).
TEST_F(VMCore, ErrorsRightAfterACallOrAReturnUnwindOnce)
{
    const std::string unset = "local variable " + std::string(Variable_GetName(y)) + "(" + std::to_string(y) +
                              ") not set before reading it.";
    ByteCodeStrings strings({"held"});
    struct Case
    {
        const char* name;
        bool calleeFails; // the callee's first instruction, else the caller's after the return
    };
    for (const Case& c : {Case{"in the callee", true}, Case{"after the return", false}})
    {
        ByteCodeAssembler callee;
        if (c.calleeFails)
            callee.PushLocal(y).Ret(V);
        else
            callee.PushS(0).Conv(S, V).Ret(V);
        Scripts({{callee.Finish(), 0}});
        ByteCodeAssembler a;
        a.PushS(0).Conv(S, V).Call(100000, 0).PushLocal(y).Bin(ADD, V, V).Bin(ADD, V, V).Ret(V);
        VMRun r = VMTest_Run(a);
        EXPECT_EQ(r.error, unset) << c.name;
    }
}

TEST_F(VMCore, ArgumentsAreReadWrittenAndHandedBack)
{
    // argument1 = argument0 + 1; result argument[0]
    const int32_t b = g_InstanceBuiltinCount;
    ByteCodeAssembler a;
    a.PushVar(-15, VarRef(b + 2)).PushI(1).Bin(ADD, I, V).Pop(V, V, -15, VarRef(b + 3));
    a.PushI(0).PushVar(-15, VarRef(b + 1, true, true)).PushVar(-15, VarRef(b + 9));
    a.PopZ(V); // argument 7 lies beyond the count: undefined
    std::vector<RValue> args(2);
    args[0] = RValue(4.0);
    VMRun r = VMTest_Run(a, &args);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 4.0);
    EXPECT_EQ(args[1].val, 5.0); // the caller sees the assignment
}

// With errors silenced a failing instruction only stops the run: a general
// handler that fails in the middle of a run of instructions hands back to the
// loop, and the store after it does not run.
TEST_F(VMCore, ASilencedErrorStopsTheRunAtTheFailingInstruction)
{
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> failing;
    };
    const std::vector<Case> cases = {
        {"unset local", [&](ByteCodeAssembler& a) { a.PushLocal(y); }},
        {"unset global", [&](ByteCodeAssembler& a) { a.PushGlobal(y); }},
        {"missing instance", [&](ByteCodeAssembler& a) { a.PushVar(-4, VarRef(y)); }},
    };
    for (const Case& c : cases)
    {
        // global.x = 1, then global.x = the failing read.
        ByteCodeAssembler a;
        a.PushI(1).Conv(I, V).Pop(V, V, -5, VarRef(x));
        c.failing(a);
        a.Pop(V, V, -5, VarRef(x));
        g_ErrorRaised = false;
        {
            ErrorSilenceScope silence;
            VMTest_Run(a);
        }
        EXPECT_TRUE(g_ErrorRaised) << c.name;
        const RValue* slot = g_pGlobal->FindSlot(x);
        ASSERT_NE(slot, nullptr) << c.name;
        EXPECT_EQ(slot->Kind(), VALUE_REAL) << c.name;
        EXPECT_EQ(slot->val, 1.0) << c.name;
    }
    g_ErrorRaised = false;
}

TEST_F(VMCore, ContainerTargetsIndexArraysAndStructs)
{
    std::vector<RValue> args(1);
    KXObjectBase* object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(object); // before anything else is allocated
    args[0].pObj = object;
    args[0].kind = VALUE_OBJECT;
    JS_InitGenericStruct(&args[0]);
    ByteCodeStrings strings({"key"});
    const int32_t b = g_InstanceBuiltinCount;
    ByteCodeAssembler a;
    // args[0]["key"] = 3; result args[0]["key"] * 2
    a.PushI(3)
        .Conv(I, V)
        .PushS(0)
        .Conv(S, V)
        .PushVar(-15, VarRef(b + 2))
        .PushE(-10)
        .Pop(V, V, 0, VarRef(-1 & 0x7FFFFFF, false));
    a.PushS(0).Conv(S, V).PushVar(-15, VarRef(b + 2)).PushE(-10).PushVar(0, VarRef(-1 & 0x7FFFFFF, false));
    a.PushI(2).Bin(MUL, I, V);
    VMRun r = VMTest_Run(a, &args);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 6.0);
    GC_RemoveFromRootContainer(object);
}

// ---------------------------------------------------------------------------
// Calls and returns.

TEST_F(VMCore, BuiltinCallsTakeTheirArgumentsAndPushTheResult)
{
    const int32_t id = SumId();
    g_SumCalls = 0;
    ByteCodeAssembler a;
    a.PushI(2).Conv(I, V).PushI(3).Conv(I, V).Call(id, 2).PushI(1).Bin(ADD, I, V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 6.0);
    EXPECT_EQ(g_SumCalls, 1);
    // The plain (unfused) handler does the same.
    std::vector<uint32_t> words = ByteCodeAssembler().PushI(2).Conv(I, V).Call(id, 1).Finish();
    words[2] = (words[2] & ~0xFF000000u) | 0x99000000u | 0x40000000u; // 0xD9 spelled through the table
    r = VMTest_Run(words);
    EXPECT_EQ(r.value.val, 2.0);
}

TEST_F(VMCore, ScriptCallsPadArgumentsAndReturn)
{
    const int32_t b = g_InstanceBuiltinCount;
    // Script 0 (declares 3 arguments): returns argument2 is undefined ? argument0 * 10 : -1.
    ByteCodeAssembler s0;
    auto other = s0.NewLabel();
    s0.PushVar(-15, VarRef(b + 4))
        .Ext(0xFFF6)
        .Bf(other)
        .PopZ(V)
        .PushVar(-15, VarRef(b + 2))
        .PushI(10)
        .Bin(MUL, I, V)
        .Ret(V)
        .Bind(other)
        .PushI(-1)
        .Conv(I, V)
        .Ret(V);
    // Script 1: no ret; its caller gets real 0.
    ByteCodeAssembler s1;
    s1.PushI(9).PopZ(I);
    Scripts({{s0.Finish(), 3}, {s1.Finish(), 0}});
    ByteCodeAssembler a;
    a.PushI(4).Conv(I, V).Call(100000, 1).Call(100001, 0).Bin(ADD, V, V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 40.0);
}

// While the frame is profiled, each script-to-script call is timed under its
// callee's code block, nested in its caller's, and every way out of a call
// (ret, the end of the code, an error) closes its marker.
TEST_F(VMCore, ScriptCallsAreProfiledUnderTheirCodeBlocks)
{
    ByteCodeAssembler s0; // returns argument0 + script 1's result
    s0.PushVar(-15, VarRef(g_InstanceBuiltinCount + 2)).Call(100001, 0).Bin(ADD, V, V).Ret(V);
    ByteCodeAssembler s1; // no ret: real 0
    s1.PushI(9).PopZ(I);
    ByteCodeAssembler s2; // an error inside the call
    s2.PushVar(-1, VarRef(x)).Ret(V);
    Scripts({{s0.Finish(), 1}, {s1.Finish(), 0}, {s2.Finish(), 0}});
    // The nodes of the runs' code blocks, the calls' under them.
    const auto child = [](int32_t parent) { return g_Profiler.nodes[size_t(parent)].firstChild; };
    const auto calls = [](int32_t node) { return g_Profiler.nodes[size_t(node)].calls; };
    Profiler_Init(&g_Profiler, "/nowhere/profile.txt", 0);
    Profiler_StartFrame(&g_Profiler);
    ASSERT_EQ(g_ProfilerActive, 1);
    ByteCodeAssembler a;
    a.PushI(4).Conv(I, V).Call(100000, 1).Ret(V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 4.0);
    EXPECT_TRUE(g_Profiler.markers.empty());
    const int32_t run = child(0);
    ASSERT_GT(run, 0);
    const int32_t call0 = child(run);
    ASSERT_GT(call0, 0);
    const int32_t call1 = child(call0);
    ASSERT_GT(call1, 0);
    EXPECT_EQ(g_Profiler.nodes[size_t(call0)].id >> 28, uint32_t(PROFILE_CODE));
    EXPECT_EQ(calls(call0), 1u);
    EXPECT_EQ(calls(call1), 1u);
    ByteCodeAssembler failing;
    failing.Call(100002, 0).Ret(V);
    EXPECT_TRUE(VMTest_Run(failing).Failed());
    EXPECT_TRUE(g_Profiler.markers.empty());
    EXPECT_EQ(calls(run), 2u);
    EXPECT_EQ(calls(call0), 2u); // the code blocks here share one index
    // A call above an int32 item (its frame aligned) closes its marker on return too.
    ByteCodeAssembler overInt;
    overInt.PushI(1).PushI(4).Conv(I, V).Call(100000, 1).Bin(ADD, V, I).Ret(V);
    r = VMTest_Run(overInt);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 5.0);
    EXPECT_TRUE(g_Profiler.markers.empty());
    EXPECT_EQ(calls(call0), 3u);
    Profiler_EndFrame(&g_Profiler);
    Profiler_Free(&g_Profiler);
}

// Calls start from a record kept with the callee's buffer: a form made
// again (as breakpoints do) must be the one the next call starts in, and a
// start that is no instruction is reported on every call, not only the first.
TEST_F(VMCore, RepeatedCallsFollowARebuiltFormAndReportABadStartEachTime)
{
    const int32_t b = g_InstanceBuiltinCount;
    ByteCodeAssembler s0; // argument0 * 10
    s0.PushVar(-15, VarRef(b + 2)).PushI(10).Bin(MUL, I, V).Ret(V);
    ByteCodeAssembler s1;
    s1.PushI(9).Conv(I, V).Ret(V);
    ByteCodeAssembler s2; // no arguments: its result takes the place of its frame
    s2.PushI(7).Conv(I, V).Ret(V);
    Scripts({{s0.Finish(), 1}, {s1.Finish(), 0}, {s2.Finish(), 0}});
    Script_Get(1)->GetCode()->m_start = 2;
    ByteCodeAssembler a;
    a.PushI(4).Conv(I, V).Call(100000, 1).PushI(5).Conv(I, V).Call(100000, 1).Bin(ADD, V, V);
    a.Call(100002, 0).Bin(ADD, V, V);
    VMBuffer* buffer = Script_Get(0)->GetCode()->m_code;
    for (int round = 0; round < 3; ++round)
    {
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 97.0) << round;
        EXPECT_NE(buffer->m_callStart, nullptr);
        buffer->ReleasePrepared();
        EXPECT_EQ(buffer->m_callStart, nullptr);
    }
    ByteCodeAssembler bad;
    bad.Call(100001, 0);
    for (int round = 0; round < 2; ++round)
    {
        VMRun r = VMTest_Run(bad);
        EXPECT_EQ(r.error, "Malformed byte code in gml_Script_vm at offset 0: start offset is not an instruction")
            << round;
    }
}

// A method called with its bound this takes the elements of its
// "[[BoundArgs]]" array in front of the given arguments, for built-in and
// script methods alike; without a bound this they are not used.
TEST_F(VMCore, CallVPrependsBoundArguments)
{
    const int32_t b = g_InstanceBuiltinCount;
    // Script 0: argument0 * 100 + argument1 * 10 + argument2.
    ByteCodeAssembler s0;
    s0.PushVar(-15, VarRef(b + 2))
        .PushI(100)
        .Bin(MUL, I, V)
        .PushVar(-15, VarRef(b + 3))
        .PushI(10)
        .Bin(MUL, I, V)
        .Bin(ADD, V, V)
        .PushVar(-15, VarRef(b + 4))
        .Bin(ADD, V, V)
        .Ret(V);
    Scripts({{s0.Finish(), 3}});
    KXObjectBase* bound = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(bound);
    const int32_t m = Variable_GetSlot("vm_m");

    struct Case
    {
        int32_t function;
        bool bindThis;
        double expected;
    };
    const Case cases[] = {
        {SumId(), true, 1 + 2 + 3},  // sum of [1, 2] and 3
        {100000, true, 123},         // argument0 = 1, argument1 = 2, argument2 = 3
        {SumId(), false, 3},         // only the given argument
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.function) + (c.bindThis ? " bound" : ""));
        RValue method;
        ASSERT_TRUE(Method_CreateFromIndex(&method, c.function));
        auto* ref = static_cast<CScriptRef*>(method.pObj);
        GC_AddToRootContainer(ref);
        if (c.bindThis)
        {
            ref->m_boundThis.kind = VALUE_OBJECT;
            ref->m_boundThis.pObj = bound;
        }
        RValue args;
        RValue_SetArray(&args, Array_Create());
        RValueArray_Resize(args.pArray, 2);
        args.pArray->m_Array[0] = RValue(1.0);
        args.pArray->m_Array[1] = RValue(2.0);
        ref->SetMemberRValue("[[BoundArgs]]", &args, 0);
        g_pGlobal->SetMemberRValue("vm_m", &method, 0);

        ByteCodeAssembler a;
        a.PushI(3).Conv(I, V).PushI(0).Conv(I, V).PushGlobal(m).CallV(1).PushI(0).Bin(ADD, I, V);
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, c.expected);
        GC_RemoveFromRootContainer(ref);
    }
    GC_RemoveFromRootContainer(bound);
}

TEST_F(VMCore, DeepRecursionGrowsTheStack)
{
    const int32_t b = g_InstanceBuiltinCount;
    // f(n) = n <= 0 ? 0 : 1 + f(n - 1)
    ByteCodeAssembler f;
    auto recurse = f.NewLabel();
    f.PushVar(-15, VarRef(b + 2)).PushI(0).Conv(I, V).Set(2, V, V).Bf(recurse).PushI(0).Conv(I, V).Ret(V);
    f.Bind(recurse)
        .PushVar(-15, VarRef(b + 2))
        .PushI(1)
        .Bin(SUB, I, V)
        .Call(100000, 1)
        .PushI(1)
        .Bin(ADD, I, V)
        .Ret(V);
    Scripts({{f.Finish(), 1}});
    const int32_t usedBefore = VM_StackPoolUsed();
    VMRun r = VMTest_Run(ByteCodeAssembler().PushI(2000).Conv(I, V).Call(100000, 1));
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 2000.0);
    EXPECT_EQ(VM_StackPoolUsed(), usedBefore);
    // Forty thousand calls deep still fit under the stack's limit.
    r = VMTest_Run(ByteCodeAssembler().PushInt(40000).Conv(I, V).Call(100000, 1));
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 40000.0);
    // Runaway recursion ends in an error, not in exhausted memory.
    r = VMTest_Run(ByteCodeAssembler().PushInt(60000).Conv(I, V).Call(100000, 1));
    EXPECT_EQ(r.error, "Stack overflow detected - gml_Script_vm");
}

// A built-in that runs a full collection, as gc_collect does.
void CollectNow(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_CollectAll();
    RValue_SetUndefined(&result);
}

TEST_F(VMCore, ACollectionInsideACallKeepsTheRunsLocals)
{
    int32_t collect;
    if (!Function_Find("vmtest_collect", &collect))
    {
        Function_Add("vmtest_collect", CollectNow, 0, false);
        collect = g_BuiltinFunctionCount - 1;
    }
    // script 0: x = 5 (in its own locals); collect(); return x + 1
    ByteCodeAssembler f;
    f.PushI(5).Conv(I, V).Pop(V, V, -7, VarRef(x)).Call(collect, 0).PopZ(V);
    f.PushVar(-7, VarRef(x)).PushI(1).Bin(ADD, I, V).Ret(V);
    Scripts({{f.Finish(), 0}});
    // y = 30 in the run's own locals; script0() + y
    ByteCodeAssembler a;
    a.PushI(30).Conv(I, V).Pop(V, V, -7, VarRef(y)).Call(100000, 0).PushVar(-7, VarRef(y)).Bin(ADD, V, V);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 36.0);
}

TEST_F(VMCore, CallOfAMissingScript)
{
    VMRun r = VMTest_Run(ByteCodeAssembler().Call(100077, 0));
    EXPECT_EQ(r.error, "call to non-existent script\n");
}

// ---------------------------------------------------------------------------
// The extended opcode.

TEST_F(VMCore, ExtendedOpcodes)
{
    VMRun r = VMTest_Run(ByteCodeAssembler().PushInt(32000).Ext(0xFFFF));
    EXPECT_EQ(r.error, "Array index must be < 32000");
    r = VMTest_Run(ByteCodeAssembler().PushInt(-1).Ext(0xFFFF));
    EXPECT_EQ(r.error, "Array index must be positive");
    r = VMTest_Run(ByteCodeAssembler().Ext(0x1234));
    EXPECT_EQ(r.error, "Unhandled break instruction ff0f1234");
    r = VMTest_Run(ByteCodeAssembler().PushRef(0x06000005));
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.Kind(), VALUE_REF);
    EXPECT_EQ(r.value.v64, (int64_t(0x1000006) << 32) | 5);
}

// ---------------------------------------------------------------------------
// Damaged byte code: a clear error, never a crash.

TEST_F(VMCore, DamagedByteCodeIsReported)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> words;
        const char* error;
    };
    const std::string prefix = "Malformed byte code in gml_Test at offset ";
    const std::vector<Case> cases = {
        {"branch before the code", {0xB6000000u | 0x7FFFF0u}, "0: branch target outside the code"},
        {"branch past the end", {0xB6000002u}, "0: branch target outside the code"},
        {"branch into an operand",
         {0xC0020000u, 5, 0xB6000000u | (0x7FFFFFu & uint32_t(-1))},
         "8: branch target outside the code"},
        {"operand cut off", {0xC0000000u, 1}, "0: instruction runs past the end of the code"},
        {"push.l without operand", {0xC1050000u & ~0x40000000u}, "0: instruction lacks its operand"},
        {"add on an empty stack", {0x0C220000u}, "0: stack item missing or of the wrong type"},
        {"popz.v of an int", {0x84000001u, 0x9E050000u}, "4: stack item missing or of the wrong type"},
        {"popenv without pushenv", {0xBB000000u}, "0: with-statement state missing"},
        {"pop into the frame", {0x9E000000u}, "0: stack item missing or of the wrong type"},
        {"string outside the table", {0xC0060000u, 99}, "0: string index outside the string table"},
        // Reached through a chain of fast handlers: still its own offset.
        {"bad operand after fast pushes",
         {0x84000001u, 0x84000002u, 0xC1050000u & ~0x40000000u},
         "8: instruction lacks its operand"},
        {"truncated after a taken branch",
         {0xB6000002u, 0x84000001u, 0xC0000000u, 1},
         "8: instruction runs past the end of the code"},
    };
    for (const Case& c : cases)
    {
        VMRun r = VMTest_Run(c.words);
        EXPECT_EQ(r.error, prefix + c.error) << c.name;
    }
    // A branch to the end of the code ends it.
    VMRun end = VMTest_Run({0x84000007u, 0xB6000002u, 0x84000001u});
    EXPECT_FALSE(end.Failed()) << end.error;
    // Unknown opcode bytes still run through the handler of their low five bits.
    VMRun r = VMTest_Run({0x84000005u, 0x84000002u, 0x2C220000u, 0x07520000u});
    EXPECT_EQ(r.value.val, 7.0);
    EXPECT_FALSE(r.Failed()) << r.error;
}

TEST_F(VMCore, StackPoolBlocksComeBack)
{
    const int32_t used = VM_StackPoolUsed();
    for (int i = 0; i < 40; ++i)
        VMTest_Run(ByteCodeAssembler().PushI(1).Conv(I, V));
    EXPECT_EQ(VM_StackPoolUsed(), used);
    VMTest_Run({0x0C220000u});
    EXPECT_EQ(VM_StackPoolUsed(), used);
}
