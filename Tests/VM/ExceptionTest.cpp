#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"
#include "Host/Dialogs.h"
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace
{
RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

std::string Text(const RValue* v)
{
    return v && v->Kind() == VALUE_STRING ? RValue_StringOrEmpty(v) : "<not a string>";
}

std::string Member(const RValue& object, const char* name)
{
    if (object.Kind() != VALUE_OBJECT || !object.pObj) return "<no object>";
    return Text(object.pObj->FindMember(name));
}

void Throw(const RValue& value)
{
    RValue result;
    RValue argument = value;
    F_Throw(result, nullptr, nullptr, 1, &argument);
}

// What the built-ins of the tests saw, in order.
std::vector<std::string> g_Trail;

// vmtest_mark(n): notes "mark n".
void Mark(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_Trail.push_back("mark " + std::to_string(argc > 0 ? int(args[0].val) : -1));
    RValue_SetUndefined(&result);
}

// vmtest_callback(script id): calls the script back as array_foreach would,
// through a method value; returns at once when the call ends in a throw.
void CallsBack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    g_Trail.push_back("built-in");
    RValue method;
    if (argc < 1 || !Method_CreateFromIndex(&method, int32_t(args[0].val))) return;
    GCOwnerScope keep(method.pObj);
    RValue called;
    if (JS_CallMethod(AsObject(self), AsObject(other), &called, static_cast<CScriptRef*>(method.pObj), 0,
                      nullptr) == JS_STATUS_THROWING)
    {
        g_Trail.push_back("built-in sees the throw");
        return;
    }
    g_Trail.push_back("built-in after the callback");
    Value_AssignCopy(&result, &called);
}

// The arguments vmtest_callback_with calls its script with.
std::vector<RValue> g_GivenArgs;

// vmtest_callback_with(script id): calls the script back with g_GivenArgs.
void CallsBackWith(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue method;
    if (argc < 1 || !Method_CreateFromIndex(&method, int32_t(args[0].val))) return;
    GCOwnerScope keep(method.pObj);
    RValue called;
    if (JS_CallMethod(AsObject(self), AsObject(other), &called, static_cast<CScriptRef*>(method.pObj),
                      int(g_GivenArgs.size()), g_GivenArgs.data()) == JS_STATUS_THROWING)
        return;
    Value_AssignCopy(&result, &called);
}

// vmtest_fail(): an engine error raised by a built-in.
void Fails(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Error_Raise("bad index %d", 5);
}

// vmtest_compiled_try(script id): a compiled try around a call back into
// byte code; the caught value is the result.
void CompiledTry(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Script_TryCatch(
        [&]
        {
            EXPECT_FALSE(VM_HasTryHandler()) << "the run's try lies outside the compiled one";
            CallsBack(result, self, other, argc, args);
            g_Trail.push_back("not reached");
        },
        [&](const RValue& e)
        {
            g_Trail.push_back("compiled catch");
            Value_AssignCopy(&result, &e);
        });
}

// Byte code of try statements over the internal built-ins, as compiled
// scripts use them: "@@try_hook@@"(catch, finally) opens the try; the catch
// (or finally) code starts with the thrown value on the stack.
class VMExceptions : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        VMTest_ResetNames(4, 4);
        if (!Function_Find("@@try_hook@@", &tryHook)) JS_RegisterInternalFunctions();
        Function_Find("@@try_hook@@", &tryHook);
        Function_Find("@@try_unhook@@", &tryUnhook);
        Function_Find("@@throw@@", &throwId);
        Function_Find("@@finish_catch@@", &finishCatch);
        Function_Find("@@finish_finally@@", &finishFinally);
        mark = VMTest_Builtin("vmtest_mark", Mark, 1);
        callback = VMTest_Builtin("vmtest_callback", CallsBack, 1);
        callbackWith = VMTest_Builtin("vmtest_callback_with", CallsBackWith, 1);
        fail = VMTest_Builtin("vmtest_fail", Fails, 0);
        compiledTry = VMTest_Builtin("vmtest_compiled_try", CompiledTry, 1);
        Exception_Reset();
        g_Trail.clear();
        poolUsed = VM_StackPoolUsed();
    }
    void TearDown() override
    {
        EXPECT_FALSE(g_JSThrowInProgress);
        EXPECT_FALSE(Exception_IsPending());
        EXPECT_EQ(g_pStackTrace, nullptr);
        EXPECT_EQ(VM_StackPoolUsed(), poolUsed) << "every run gave its stack block back";
        Exception_ClearPending();
    }

    void Call(ByteCodeAssembler& a, int32_t id, int32_t argc) { a.Call(id, argc).PopZ(bc::V); }
    void Number(ByteCodeAssembler& a, double v) { a.PushD(v).Conv(bc::D, bc::V); }
    void Try(ByteCodeAssembler& a, ByteCodeAssembler::Label catchAt, ByteCodeAssembler::Label finallyAt)
    {
        a.PushOffset(finallyAt).Conv(bc::I, bc::V).PushOffset(catchAt).Conv(bc::I, bc::V);
        Call(a, tryHook, 2);
    }
    void ThrowNumber(ByteCodeAssembler& a, double v)
    {
        Number(a, v);
        Call(a, throwId, 1);
    }
    // catch: leaves the try, ends the exception, keeps the value on the stack.
    void CatchStart(ByteCodeAssembler& a)
    {
        Call(a, tryUnhook, 0);
        Call(a, finishCatch, 0);
    }
    void MarkAt(ByteCodeAssembler& a, int n)
    {
        Number(a, n);
        Call(a, mark, 1);
    }

    int32_t tryHook = -1, tryUnhook = -1, throwId = -1, finishCatch = -1, finishFinally = -1;
    int32_t mark = -1, callback = -1, callbackWith = -1, fail = -1, compiledTry = -1;
    int32_t poolUsed = 0;
    AssembledScripts scripts;
};

using bc::V;

TEST_F(VMExceptions, ThrowInACalledScriptIsCaughtByTheCallersTry)
{
    // script 0: mark 1; throw 20 + argument0; mark 99
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler callee;
    MarkAt(callee, 1);
    Number(callee, 20);
    callee.PushVar(-15, bc::VarRef(argument0)).Bin(bc::ADD, V, V);
    Call(callee, throwId, 1);
    MarkAt(callee, 99);
    scripts.Load({{callee.Finish(), 1}});

    // 7; try { script0(1) ; mark 98 } catch (e) { 7 + e + argument0 }
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel();
    Number(a, 7);
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    Number(a, 1);
    Call(a, 100000, 1);
    MarkAt(a, 98);
    a.Exit();
    a.Bind(catchAt);
    CatchStart(a);
    a.Bin(bc::ADD, V, V).PushVar(-15, bc::VarRef(argument0)).Bin(bc::ADD, V, V);
    std::vector<RValue> args = {RValue(100.0)};
    VMRun r = VMTest_Run(a, &args);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 128.0) << "the value below the try, the thrown value and the run's argument";
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"mark 1"}));
}

// A try opened over an int32 item (as inside a repeat, whose counter lies
// there) gets its arguments aligned like any built-in, and its catch still
// starts with the thrown value where the try left the stack: over the int32.
TEST_F(VMExceptions, ATryOpenedOverAnInt32ItemCatchesWithTheStackItLeft)
{
    for (bool general : {true, false})
    {
        SCOPED_TRACE(general ? "general forms" : "fast forms");
        // 1; try { 5; throw 20 } catch (e) { 1 + e }
        ByteCodeAssembler a;
        auto catchAt = a.NewLabel();
        a.PushI(1);
        Try(a, catchAt, ByteCodeAssembler::kNoLabel);
        Number(a, 5);
        ThrowNumber(a, 20);
        a.Exit();
        a.Bind(catchAt);
        CatchStart(a);
        a.Bin(bc::ADD, V, bc::I);
        g_VMGeneralFormsOnly = general;
        VMRun r = VMTest_Run(a);
        g_VMGeneralFormsOnly = false;
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.Kind(), VALUE_REAL);
        EXPECT_EQ(r.value.val, 21.0);
    }
}

TEST_F(VMExceptions, ThrowStraightAfterChainedCallsAndReturnsIsCaughtWithTheCallersStack)
{
    // The throw comes before anything in the callee hands back to the loop:
    // the call (and a nested call's return) run straight on from the
    // caller's instruction, so the unwinding alone says where the stack is.
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        bool nested; // the callee first calls script 1, which returns 20
    };
    for (const Case& k : {Case{"throw at once", false}, Case{"throw after a nested return", true}})
    {
        SCOPED_TRACE(k.name);
        g_Trail.clear();
        // script 0: throw 20 + argument0 (20 from script 1 when nested)
        ByteCodeAssembler callee;
        if (k.nested)
            callee.Call(100001, 0);
        else
            Number(callee, 20);
        callee.PushVar(-15, bc::VarRef(argument0)).Bin(bc::ADD, V, V);
        Call(callee, throwId, 1);
        ByteCodeAssembler twenty;
        Number(twenty, 20);
        twenty.Ret(V);
        scripts.Load({{callee.Finish(), 1}, {twenty.Finish(), 0}});

        // 7; try { 5; script0(1) ; mark 98 } catch (e) { 7 + e + argument0 }
        ByteCodeAssembler a;
        auto catchAt = a.NewLabel();
        Number(a, 7);
        Try(a, catchAt, ByteCodeAssembler::kNoLabel);
        Number(a, 5);
        Number(a, 1);
        a.Call(100000, 1);
        MarkAt(a, 98);
        a.Exit();
        a.Bind(catchAt);
        CatchStart(a);
        a.Bin(bc::ADD, V, V).PushVar(-15, bc::VarRef(argument0)).Bin(bc::ADD, V, V);
        std::vector<RValue> args = {RValue(100.0)};
        VMRun r = VMTest_Run(a, &args);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 128.0) << "the value below the try, the thrown value and the run's argument";
        EXPECT_TRUE(g_Trail.empty());
    }
}

TEST_F(VMExceptions, ThrowAcrossANativeCallbackWithAFinallyInTheInnerRun)
{
    // script 0 (called back by the built-in): try { throw 5 } finally { mark 2 }; mark 99
    ByteCodeAssembler inner;
    auto finallyAt = inner.NewLabel();
    Try(inner, ByteCodeAssembler::kNoLabel, finallyAt);
    ThrowNumber(inner, 5);
    MarkAt(inner, 99);
    inner.Exit();
    inner.Bind(finallyAt);
    Call(inner, tryUnhook, 0);
    MarkAt(inner, 2);
    inner.Call(finishFinally, 0).PopZ(V);
    MarkAt(inner, 98);
    scripts.Load({{inner.Finish(), 0}});

    // try { mark 1; vmtest_callback(script 0); mark 97 } catch (e) { mark 3; e }
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel();
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    MarkAt(a, 1);
    Number(a, 100000);
    Call(a, callback, 1);
    MarkAt(a, 97);
    a.Exit();
    a.Bind(catchAt);
    CatchStart(a);
    MarkAt(a, 3);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 5.0);
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"mark 1", "built-in", "mark 2", "built-in sees the throw",
                                                 "mark 3"}));
}

TEST_F(VMExceptions, EngineErrorOfABuiltinIsCaughtAsTheExceptionStruct)
{
    // try { vmtest_fail() } catch (e) { e }
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel();
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    Call(a, fail, 0);
    a.Exit();
    a.Bind(catchAt);
    CatchStart(a);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    ASSERT_TRUE(Exception_IsEngineError(&r.value));
    EXPECT_EQ(Member(r.value, "message"), "bad index 5");
    // The VM put the built-in on the script call stack for the report.
    EXPECT_EQ(Member(r.value, "script"), "vmtest_fail");
    RValue* stack = r.value.pObj->FindMember("stacktrace");
    ASSERT_TRUE(stack && stack->Kind() == VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(stack->pArray), 1);
    EXPECT_EQ(Text(RValueArray_Item(stack->pArray, 0)), "vmtest_fail");
}

// The owner stack's depth where a catch resumes after an engine error is the
// depth at the try, whichever call form opened it (with a debugger
// connected every call takes the general form): the owners pushed before
// the run, here one of the test's, stay pushed after it.
TEST_F(VMExceptions, ACatchAfterAnEngineErrorKeepsTheOwnersPushedBeforeTheTry)
{
    // try { vmtest_fail() } catch (e) { e }, and the same inside script 0
    ByteCodeAssembler body;
    auto catchAt = body.NewLabel();
    Try(body, catchAt, ByteCodeAssembler::kNoLabel);
    Call(body, fail, 0);
    body.Exit();
    body.Bind(catchAt);
    CatchStart(body);
    body.Ret(V);
    scripts.Load({{body.Finish(), 0}});
    ByteCodeAssembler caller;
    caller.Call(100000, 0);
    KXObjectBase* owner = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    for (bool general : {true, false})
        for (bool inScript : {false, true})
        {
            SCOPED_TRACE(std::string(general ? "general forms" : "fast forms") + (inScript ? ", in a script" : ""));
            ByteCodeAssembler direct;
            auto at = direct.NewLabel();
            Try(direct, at, ByteCodeAssembler::kNoLabel);
            Call(direct, fail, 0);
            direct.Exit();
            direct.Bind(at);
            CatchStart(direct);
            const int32_t before = GC_PopOwner(0);
            GC_PushOwner(owner);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(inScript ? caller : direct);
            g_VMGeneralFormsOnly = false;
            EXPECT_EQ(GC_PopOwner(0), before + 1);
            GC_PopOwner(std::max(GC_PopOwner(0) - before, 0));
            ASSERT_FALSE(r.Failed()) << r.error;
            EXPECT_TRUE(Exception_IsEngineError(&r.value));
        }
}

TEST_F(VMExceptions, ThrowAfterTheStackGrewResumesWhereTheTryBegan)
{
    // script 0: f(n) = n <= 0 ? throw 35 : f(n - 1)
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler f;
    auto recurse = f.NewLabel();
    f.PushVar(-15, bc::VarRef(argument0)).PushI(0).Conv(bc::I, V).Set(2, V, V).Bf(recurse);
    ThrowNumber(f, 35);
    f.Bind(recurse)
        .PushVar(-15, bc::VarRef(argument0))
        .PushI(1)
        .Bin(bc::SUB, bc::I, V)
        .Call(100000, 1)
        .Ret(V);
    scripts.Load({{f.Finish(), 1}});

    // 7; try { f(2000) } catch (e) { 7 + e + argument0 }: the try's stack
    // position and argument pointer are still right after the stack moved.
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel();
    Number(a, 7);
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    a.PushInt(2000).Conv(bc::I, V);
    Call(a, 100000, 1);
    a.Exit();
    a.Bind(catchAt);
    CatchStart(a);
    a.Bin(bc::ADD, V, V).PushVar(-15, bc::VarRef(argument0)).Bin(bc::ADD, V, V);
    std::vector<RValue> args = {RValue(100.0)};
    VMRun r = VMTest_Run(a, &args);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 142.0);
}

TEST_F(VMExceptions, WhatACalleeLeftOpenEndsWithItsReturnAndTheNextCalleeInItsPlaceStartsClear)
{
    // script 0(a) returns a from inside a try it opened, a with-statement on
    // other, both or neither; the caller then calls script 1, whose frame lies
    // where script 0's lay and which throws 7. The caller's own try catches
    // it and gives script 0's result plus the thrown value, noting self and
    // other after the first call and in the catch. With "caller in a with",
    // both calls are made from a with-statement of the caller on other.
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    KXObjectBase* other = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    GC_AddToRootContainer(other);
    static KXObjectBase* s_Self;
    static KXObjectBase* s_Other;
    s_Self = self;
    s_Other = other;
    const int32_t scope = VMTest_Builtin(
        "vmtest_frame_scope",
        [](RValue& result, CInstance* s, CInstance* o, int, RValue*)
        {
            auto name = [](CInstance* i) {
                return AsObject(i) == s_Self ? "self" : AsObject(i) == s_Other ? "other" : "?";
            };
            g_Trail.push_back(std::string(name(s)) + "/" + name(o));
            RValue_SetUndefined(&result);
        },
        0);
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        bool calleeTry, calleeWith, callerWith;
    };
    const Case cases[] = {
        {"nothing left open", false, false, false},
        {"a try left open", true, false, false},
        {"a with left open", false, true, false},
        {"a try and a with left open", true, true, false},
        {"caller in a with", false, false, true},
        {"caller in a with, a try left open", true, false, true},
        {"caller in a with, a with left open", false, true, true},
        {"caller in a with, both left open", true, true, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        g_Trail.clear();
        ByteCodeAssembler first, second;
        auto calleeCatch = first.NewLabel(), withEnd = first.NewLabel(), withBody = first.NewLabel();
        if (k.calleeTry) Try(first, calleeCatch, ByteCodeAssembler::kNoLabel);
        if (k.calleeWith) first.PushI(-2).PushEnv(withEnd).Bind(withBody);
        first.PushVar(-15, bc::VarRef(argument0)).Ret(V);
        if (k.calleeWith) first.Bind(withEnd).PopEnv(withBody);
        MarkAt(first, 90);
        Number(first, 0);
        first.Ret(V);
        first.Bind(calleeCatch);
        CatchStart(first);
        MarkAt(first, 91);
        first.Ret(V);
        ThrowNumber(second, 7);
        MarkAt(second, 92);
        Number(second, 0);
        second.Ret(V);
        scripts.Load({{first.Finish(), 1}, {second.Finish(), 0}});

        ByteCodeAssembler a;
        auto catchAt = a.NewLabel(), end = a.NewLabel(), body = a.NewLabel();
        Try(a, catchAt, ByteCodeAssembler::kNoLabel);
        if (k.callerWith) a.PushI(-2).PushEnv(end).Bind(body);
        Number(a, 5);
        a.Call(100000, 1).Pop(V, V, -7, bc::VarRef(0));
        Call(a, scope, 0);
        Call(a, 100001, 0);
        if (k.callerWith) a.Bind(end).PopEnv(body);
        MarkAt(a, 93);
        a.Exit();
        a.Bind(catchAt);
        CatchStart(a);
        a.PushVar(-7, bc::VarRef(0)).Bin(bc::ADD, V, V);
        Call(a, scope, 0);
        a.Ret(V);
        VMRun r = VMTest_Run(a, nullptr, AsInstance(self), AsInstance(other));
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 12.0);
        EXPECT_EQ(g_Trail,
                  (std::vector<std::string>{k.callerWith ? "other/self" : "self/other", "self/other"}));
    }
    GC_RemoveFromRootContainer(self);
    GC_RemoveFromRootContainer(other);
}

TEST_F(VMExceptions, CatchRestoresSelfAndOtherAndDropsAWithOpenedInTheTry)
{
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    KXObjectBase* other = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    GC_AddToRootContainer(other);
    static std::vector<std::pair<KXObjectBase*, KXObjectBase*>> seen;
    seen.clear();
    const int32_t record = VMTest_Builtin(
        "vmtest_scope",
        [](RValue& result, CInstance* s, CInstance* o, int, RValue*)
        {
            seen.push_back({AsObject(s), AsObject(o)});
            RValue_SetUndefined(&result);
        },
        0);

    // try { with (other) { scope(); throw 1 } } catch (e) { scope() }
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel(), body = a.NewLabel(), end = a.NewLabel();
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    a.PushI(-2).PushEnv(end);
    a.Bind(body);
    Call(a, record, 0);
    ThrowNumber(a, 1);
    a.Bind(end).PopEnv(body);
    a.Exit();
    a.Bind(catchAt);
    CatchStart(a);
    Call(a, record, 0);
    VMRun r = VMTest_Run(a, nullptr, AsInstance(self), AsInstance(other));
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(seen, (std::vector<std::pair<KXObjectBase*, KXObjectBase*>>{{other, self}, {self, other}}));
    GC_RemoveFromRootContainer(self);
    GC_RemoveFromRootContainer(other);
}

TEST_F(VMExceptions, CompiledTryInsideARunIsNearerThanTheRunsTry)
{
    // script 0: throw 3
    ByteCodeAssembler inner;
    ThrowNumber(inner, 3);
    scripts.Load({{inner.Finish(), 0}});

    // try { vmtest_compiled_try(script 0) + 1 } catch (e) { mark 9 }
    ByteCodeAssembler a;
    auto catchAt = a.NewLabel();
    Try(a, catchAt, ByteCodeAssembler::kNoLabel);
    Number(a, 100000);
    a.Call(compiledTry, 1);
    Number(a, 1);
    a.Bin(bc::ADD, V, V).Exit();
    a.Bind(catchAt);
    CatchStart(a);
    MarkAt(a, 9);
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 4.0);
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"built-in", "compiled catch"}));
}

TEST_F(VMExceptions, WithoutAHandlerTheErrorReachesTheCaller)
{
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> program;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"thrown number", [&](ByteCodeAssembler& a) { ThrowNumber(a, 42); },
         "Unable to find a handler for exception 42\n"},
        {"engine error", [&](ByteCodeAssembler& a) { Call(a, fail, 0); }, "bad index 5"},
        // A finally without a catch passes the exception on to nothing.
        {"finally only",
         [&](ByteCodeAssembler& a)
         {
             auto finallyAt = a.NewLabel();
             Try(a, ByteCodeAssembler::kNoLabel, finallyAt);
             ThrowNumber(a, 6);
             a.Bind(finallyAt);
             Call(a, tryUnhook, 0);
             MarkAt(a, 2);
             Call(a, finishFinally, 0);
         },
         "Unable to find a handler for exception 6\n"},
        // A catch target inside an instruction is damaged code (reported at the throw).
        {"bad catch offset",
         [&](ByteCodeAssembler& a)
         {
             a.PushInt(-1).Conv(bc::I, V).PushInt(2).Conv(bc::I, V);
             Call(a, tryHook, 2);
             ThrowNumber(a, 1);
         },
         "Malformed byte code in gml_Test at offset 52: catch or finally offset is not an instruction"},
    };
    for (const Case& c : cases)
    {
        ByteCodeAssembler a;
        c.program(a);
        VMRun r = VMTest_Run(a);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_FALSE(g_JSThrowInProgress) << c.name;
        Exception_ClearPending();
    }
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"mark 2"}));

    // Without a running VM the try built-ins do nothing.
    RValue scratch;
    F_TryHook(scratch, nullptr, nullptr, 0, nullptr);
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
}

// What a script assigns to its arguments reaches the caller's array when the
// run returns, never when it ends in an exception: then the caller keeps the
// values it gave, with their references.
TEST_F(VMExceptions, ArgumentsAssignedByAScriptReachTheCallerOnlyWhenItReturns)
{
    struct Case
    {
        const char* name;
        bool throws, caughtOutside;
    };
    const Case cases[] = {
        {"returns", false, false},
        {"throw caught by the outer run", true, true},
        {"throw caught by no one", true, false},
    };
    const int32_t b = g_InstanceBuiltinCount;
    for (const Case& k : cases)
    {
        // script 0(a, b): a = 100; b = 200; throw 5 (or return 7)
        ByteCodeAssembler callee;
        Number(callee, 100);
        callee.Pop(V, V, -15, bc::VarRef(b + 2));
        Number(callee, 200);
        callee.Pop(V, V, -15, bc::VarRef(b + 3));
        if (k.throws)
            ThrowNumber(callee, 5);
        else
        {
            Number(callee, 7);
            callee.Ret(V);
        }
        scripts.Load({{callee.Finish(), 2}});

        // [try {] vmtest_callback_with(script 0) [} catch (e) { e }]
        ByteCodeAssembler a;
        auto catchAt = a.NewLabel();
        if (k.caughtOutside) Try(a, catchAt, ByteCodeAssembler::kNoLabel);
        Number(a, 100000);
        a.Call(callbackWith, 1);
        a.Exit();
        a.Bind(catchAt);
        CatchStart(a);

        g_GivenArgs.assign(2, RValue{});
        RValue_SetString(&g_GivenArgs[0], "given");
        g_GivenArgs[1] = RValue(1.0);
        RefCountedString* given = g_GivenArgs[0].pString;
        given->Inc(); // the test's own, to count the caller's after the run
        VMRun r = VMTest_Run(a);
        Exception_ClearPending();
        EXPECT_EQ(r.Failed(), k.throws && !k.caughtOutside) << k.name << ": " << r.error;
        if (!k.throws)
        {
            EXPECT_EQ(g_GivenArgs[0].Kind(), VALUE_REAL) << k.name;
            EXPECT_EQ(g_GivenArgs[0].val, 100.0) << k.name;
            EXPECT_EQ(g_GivenArgs[1].val, 200.0) << k.name;
            EXPECT_EQ(given->m_refCount, 1) << k.name << ": the caller's reference went with the old value";
        }
        else
        {
            ASSERT_EQ(g_GivenArgs[0].Kind(), VALUE_STRING) << k.name;
            EXPECT_EQ(g_GivenArgs[0].pString, given) << k.name;
            EXPECT_EQ(given->m_refCount, 2) << k.name << ": the caller's reference is kept";
            EXPECT_EQ(g_GivenArgs[1].val, 1.0) << k.name;
        }
        for (RValue& v : g_GivenArgs)
            RValue_Free(&v);
        g_GivenArgs.clear();
        given->Release();
    }
}

// Runs f on a thread of its own with a small native stack.
template <class F> void OnSmallStack(F f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void*
                  {
                      (*static_cast<F*>(p))();
                      return nullptr;
                  },
                  &f),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Shows each box on standard error, where a death test can read it.
class BoxesToStderr : public ScriptedDialogProvider
{
  public:
    int ShowMessageBox(const HostMessageBox& box) override
    {
        std::fprintf(stderr, "box [%s] [%s]\n", box.caption, box.text);
        return HOST_DIALOG_OK;
    }
};

// Script 0 calls back into itself through a built-in until the native stack
// runs low: with -headless the error reaches the caller; without it a message
// box names the code and the process ends with exit code 1.
TEST_F(VMExceptions, RunningOutOfNativeStackInNestedRuns)
{
    ByteCodeAssembler recurse;
    Number(recurse, 100000);
    Call(recurse, callback, 1);
    scripts.Load({{recurse.Finish(), 0}});
    ByteCodeAssembler a;
    Number(a, 100000);
    Call(a, callback, 1);
    const std::vector<uint32_t> words = a.Finish();

    const bool headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true;
    VMRun r;
    testing::internal::CaptureStdout();
    OnSmallStack([&] { r = VMTest_Run(words); });
    const std::string out = testing::internal::GetCapturedStdout();
    g_RunnerOptions.headless = headless;
    Exception_ClearPending();
    EXPECT_EQ(r.error, "Stack overflow detected - gml_Script_vm");
    EXPECT_EQ(out, "Stack Overflow detected!!! exiting...\n");
    g_Trail.clear();

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static BoxesToStderr boxes;
            Host_SetDialogProvider(&boxes);
            g_RunnerOptions.headless = false;
            OnSmallStack([&] { VMTest_Run(words); });
            std::exit(0);
        },
        testing::ExitedWithCode(1), "box \\[Stack overflow\\.\\.\\.\\] \\[gml_Script_vm\\]");
}

// A code block whose length is not a whole number of words ends at its last
// whole instruction: a catch offset at the end of the words is no instruction
// (it used to resume in the cut-off word).
TEST_F(VMExceptions, ACatchOutOfAWithBodyWritesArraysAsTheSelfOfTheTry)
{
    // self.arr = self.keep = argument0, an array of self's shared with one
    // more holder; try { with (other) { [f()]; throw 1 } } catch { arr[1] = 20 }
    // return keep[1]. The catch runs as self again, so its write goes into
    // the shared array (20), however the body ended: thrown in it, after a
    // call in it returned, or in a script it called.
    const int32_t arr = Variable_GetSlot("vm_catch_owned_array");
    const int32_t keep = Variable_GetSlot("vm_catch_owned_keep");
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler returns, throws;
    Number(returns, 0);
    returns.Ret(V);
    ThrowNumber(throws, 1);
    Number(throws, 0);
    throws.Ret(V);
    scripts.Load({{returns.Finish(), 0}, {throws.Finish(), 0}});
    KXObjectBase* scope[2];
    for (KXObjectBase*& o : scope)
    {
        o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(o);
    }
    enum class End
    {
        Thrown,
        ThrownAfterACall,
        ThrownInACalledScript,
    };
    for (const End end : {End::Thrown, End::ThrownAfterACall, End::ThrownInACalledScript})
    {
        ByteCodeAssembler a;
        auto catchAt = a.NewLabel(), body = a.NewLabel(), after = a.NewLabel();
        a.PushVar(-15, bc::VarRef(argument0)).Pop(V, V, -1, bc::VarRef(arr));
        a.PushVar(-15, bc::VarRef(argument0)).Pop(V, V, -1, bc::VarRef(keep));
        Try(a, catchAt, ByteCodeAssembler::kNoLabel);
        a.PushI(-2).PushEnv(after).Bind(body);
        if (end == End::ThrownAfterACall) Call(a, 100000, 0);
        if (end == End::ThrownInACalledScript)
            Call(a, 100001, 0);
        else
            ThrowNumber(a, 1);
        a.Bind(after).PopEnv(body);
        Number(a, 99);
        a.Ret(V);
        a.Bind(catchAt);
        CatchStart(a);
        a.PopZ(V);
        a.PushD(20).PushInt(1).Pop(V, bc::D, -1, bc::VarRef(arr, true, true));
        a.PushInt(1).PushVar(-1, bc::VarRef(keep, true, true)).Ret(V);

        std::vector<RValue> args{VMTest_SharedArray(scope[0], 3)};
        VMRun r = VMTest_Run(a, &args, AsInstance(scope[0]), AsInstance(scope[1]));
        GC_RemoveFromRootContainer(args[0].pArray->m_pHolder);
        ASSERT_FALSE(r.Failed()) << int(end) << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), VALUE_REAL) << int(end);
        EXPECT_EQ(r.value.val, 20.0) << int(end);
    }
    for (KXObjectBase* o : scope)
        GC_RemoveFromRootContainer(o);
}

TEST_F(VMExceptions, ACatchOffsetInACutOffLastWordIsDamagedCode)
{
    auto program = [&](int32_t catchAt)
    {
        ByteCodeAssembler a;
        a.PushInt(-1).Conv(bc::I, V).PushInt(catchAt).Conv(bc::I, V);
        Call(a, tryHook, 2);
        ThrowNumber(a, 1);
        return a.Finish();
    };
    const int32_t end = int32_t(program(0).size() * 4);
    AssembledCode code(program(end));
    code.code->m_code->m_size = end + 2;
    std::string error;
    RValue result;
    try
    {
        Code_Execute(nullptr, nullptr, code.code, result, 0);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Malformed byte code in gml_Test at offset 52: catch or finally offset is not an instruction");
    EXPECT_FALSE(g_JSThrowInProgress);
    Exception_ClearPending();
}

class Exceptions : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        Exception_Reset();
    }
    void TearDown() override { Exception_ClearPending(); }
};

// ---------------------------------------------------------------------------
// Compiled code and native callers.

void ThrowingCompiled(CInstance*, CInstance*, RValue*, int, RValue**)
{
    StackTraceScope frame("gml_Script_inner", 7);
    g_Trail.push_back("callback");
    Throw(Str("from the callback"));
    g_Trail.push_back("after the throw");
}

// A built-in that calls script code back, as array_foreach would.
void CallsBackCompiled(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    g_Trail.push_back("built-in");
    RValue result;
    if (argc > 0 && args[0].Kind() == VALUE_OBJECT)
        JS_CallMethod(AsObject(self), AsObject(other), &result, static_cast<CScriptRef*>(args[0].pObj), 0,
                      nullptr);
    g_Trail.push_back("built-in after the callback");
}

TEST_F(Exceptions, TryCatchFinallyAcrossNestedCallsAndANativeBuiltin)
{
    g_Trail.clear();
    CScriptRef* callback = JS_CreateFunctionObject(nullptr, 0, false);
    callback->m_callBuiltin = nullptr;
    callback->m_callCompiled = ThrowingCompiled;
    RValue method;
    method.kind = VALUE_OBJECT;
    method.pObj = callback;
    GC_AddToRootContainer(callback);

    RValue caught;
    Script_TryCatchFinally(
        [&]
        {
            Script_TryCatchFinally(
                [&]
                {
                    RValue result;
                    CallsBackCompiled(result, nullptr, nullptr, 1, &method);
                },
                nullptr, [&] { g_Trail.push_back("inner finally"); });
        },
        [&](const RValue& e)
        {
            g_Trail.push_back("outer catch");
            caught = e;
        },
        [&] { g_Trail.push_back("outer finally"); });
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"built-in", "callback", "inner finally", "outer catch",
                                                 "outer finally"}));
    EXPECT_EQ(Text(&caught), "from the callback");
    EXPECT_EQ(g_pStackTrace, nullptr) << "the callback's stack frame was popped";

    // A throw from a catch handler runs that try's finally and reaches the
    // next handler out.
    g_Trail.clear();
    Script_TryCatch(
        [&]
        {
            Script_TryCatchFinally([&] { Throw(RValue(1.0)); },
                                   [&](const RValue& e) { Throw(RValue(e.val + 1)); },
                                   [&] { g_Trail.push_back("finally"); });
        },
        [&](const RValue& e) { caught = e; });
    EXPECT_EQ(caught.val, 2.0);
    EXPECT_EQ(g_Trail, (std::vector<std::string>{"finally"}));
    GC_RemoveFromRootContainer(callback);
}

TEST_F(Exceptions, EngineErrorCaughtAsTheExceptionStruct)
{
    RValue caught;
    Script_TryCatch(
        [&]
        {
            StackTraceScope outer("gml_Script_outer", -1);
            StackTraceScope inner("gml_Script_inner", 12);
            Error_Raise("value %s is bad", "x");
        },
        [&](const RValue& e) { caught = e; });
    ASSERT_TRUE(Exception_IsEngineError(&caught));
    KXObjectBase* object = caught.pObj;
    EXPECT_STREQ(object->m_class, "KXTSLException");
    EXPECT_EQ(Member(caught, "message"), "value x is bad");
    EXPECT_EQ(Member(caught, "script"), "gml_Script_inner");
    std::string longMessage = Member(caught, "longMessage");
    EXPECT_NE(longMessage.find("\n\n\nvalue x is bad\n"), std::string::npos) << longMessage;
    RValue* line = object->FindMember("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Kind(), VALUE_REAL);
    EXPECT_EQ(line->val, 12.0);
    RValue* stack = object->FindMember("stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(stack->pArray), 2);
    EXPECT_EQ(Text(RValueArray_Item(stack->pArray, 0)), "gml_Script_inner (line 12)");
    EXPECT_EQ(Text(RValueArray_Item(stack->pArray, 1)), "gml_Script_outer");

    KXObjectBase* prototype = object->m_prototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(prototype->m_class, "[[KXTSLException]]");
    EXPECT_EQ(prototype->m_kind, OBJECT_KIND_STRUCT_CONSTRUCTED);
    RValue* toString = prototype->FindMember("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_TRUE(JS_IsCallable(toString));
    RValue text;
    ASSERT_EQ(JS_ToString(&text, &caught), JS_STATUS_DONE);
    EXPECT_NE(Text(&text).find("value x is bad"), std::string::npos) << Text(&text);
}

// A value that no handler takes is reported by its text.
TEST_F(Exceptions, UncaughtValuesAreReportedByTheirText)
{
    struct Case
    {
        const char* what;
        RValue value;
        std::string expected;
    };
    RValue bare; // an object without toString has no text form
    bare.kind = VALUE_OBJECT;
    bare.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(bare.pObj);
    std::vector<Case> cases = {
        {"number", RValue(42.0), "Unable to find a handler for exception 42\n"},
        {"string", Str("oops"), "Unable to find a handler for exception oops\n"},
        {"no text", bare, "Unable to find a handler for exception <no text>\n"},
    };
    for (const Case& c : cases)
    {
        std::string message;
        try
        {
            Throw(c.value);
        }
        catch (const KXTSLException& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.expected) << c.what;
        EXPECT_FALSE(g_JSThrowInProgress) << c.what;
    }
    GC_RemoveFromRootContainer(bare.pObj);

    // An uncaught reference error has a text form: it is reported too.
    std::string message;
    try
    {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
    }
    catch (const KXTSLException& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("Unable to find a handler for exception ", 0), 0u) << message;
    EXPECT_EQ(message.find("<no text>"), std::string::npos) << message;
    EXPECT_NE(message.find("lhs of instanceof does not exist"), std::string::npos) << message;

    // An engine error carried as a value goes on natively with its message.
    RValue carried;
    try
    {
        Error_Raise("inner failure");
    }
    catch (const KXTSLException& e)
    {
        carried = e.Value();
        GC_AddToRootContainer(carried.pObj); // kept once the exception is gone
    }
    try
    {
        Throw(carried);
        ADD_FAILURE() << "not reached";
    }
    catch (const KXTSLException& e)
    {
        EXPECT_STREQ(e.what(), "inner failure");
        EXPECT_EQ(e.Value().pObj, carried.pObj);
    }
    GC_RemoveFromRootContainer(carried.pObj);
}

TEST_F(Exceptions, ReferenceErrorObject)
{
    RValue caught;
    Script_TryCatch([&] { JS_ThrowReferenceError("Trying to find a constructor which does not exist"); },
                    [&](const RValue& e) { caught = e; });
    ASSERT_EQ(caught.Kind(), VALUE_OBJECT);
    EXPECT_STREQ(caught.pObj->m_class, "Error");
    EXPECT_EQ(Member(caught, "name"), "ReferenceError");
    EXPECT_EQ(Member(caught, "message"), "Trying to find a constructor which does not exist");
    EXPECT_EQ(Member(caught, "callstack"), "");
    ASSERT_NE(caught.pObj->m_yyvars, nullptr);
    RValue& holder = caught.pObj->m_yyvars[0];
    ASSERT_EQ(holder.Kind(), VALUE_OBJECT);
    RValue* constructor = holder.pObj->FindMember("constructor");
    ASSERT_NE(constructor, nullptr);
    EXPECT_EQ(constructor->pObj, caught.pObj);
    EXPECT_EQ(constructor->flags, 6u);
}

TEST_F(Exceptions, CarrierKeepsAnExceptionOffACLibrarysStack)
{
    ExceptionCarrier carrier;
    int calls = 0;
    auto callback = [&]
    {
        ++calls;
        Error_Raise("in a comparator");
    };
    EXPECT_FALSE(carrier.Run(callback));
    EXPECT_FALSE(carrier.Run(callback)) << "not run again after a throw";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(carrier.Caught());
    EXPECT_THROW(carrier.Rethrow(), KXTSLException);
    EXPECT_FALSE(carrier.Caught());
}

// ---------------------------------------------------------------------------
// exception_unhandled_handler.

void ReturnsThree(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(3.0);
}

TEST_F(Exceptions, UnhandledHandlerSettingReturnsThePreviousOne)
{
    RValue first;
    first.kind = VALUE_OBJECT;
    first.pObj = JS_CreateFunctionObject(ReturnsThree, 1, false);
    GC_AddToRootContainer(first.pObj);
    RValue second;
    second.kind = VALUE_OBJECT;
    second.pObj = JS_CreateFunctionObject(ReturnsThree, 1, false);
    GC_AddToRootContainer(second.pObj);

    RValue previous;
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &first);
    EXPECT_EQ(previous.Kind(), VALUE_UNDEFINED);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &second);
    EXPECT_EQ(previous.pObj, first.pObj);
    EXPECT_EQ(Exception_GetUnhandledHandler().pObj, second.pObj);

    // Bad arguments raise; the handler stays as it was after a raise that returns.
    struct Case
    {
        RValue argument;
        const char* message;
    };
    RValue undefined;
    std::vector<Case> cases = {
        {RValue(99999.0), "attempting to call invalid function with script index 99999"},
        {Str("f"), "argument needs to be callable"}};
    for (const Case& c : cases)
    {
        RValue argument = c.argument;
        std::string message;
        try
        {
            F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &argument);
        }
        catch (const KXTSLException& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(Exception_GetUnhandledHandler().pObj, second.pObj);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &undefined);
    EXPECT_EQ(Exception_GetUnhandledHandler().Kind(), VALUE_UNDEFINED);
    GC_RemoveFromRootContainer(first.pObj);
    GC_RemoveFromRootContainer(second.pObj);
}
} // namespace
