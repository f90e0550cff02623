#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A stand-in for the byte-code machine: runs with frames, each frame with its
// try list, and a small stack block. Only the hooks' contract matters here.
struct FakeRun
{
    FakeRun* previous = nullptr;
    std::vector<TryRecord*> frames{nullptr}; // the bottom frame
    int32_t pc = 0;
    bool stopped = false;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    alignas(16) uint8_t stack[1024] = {};

    ~FakeRun()
    {
        for (TryRecord* t : frames)
            TryRecord_FreeList(t);
    }
    VMContext* Context() { return reinterpret_cast<VMContext*>(this); }
    RValue* At(int32_t offset) { return reinterpret_cast<RValue*>(stack + offset); }
};
FakeRun* g_Current = nullptr;

FakeRun* Run(VMContext* c)
{
    return reinterpret_cast<FakeRun*>(c);
}

const VMExceptionHooks kFakeHooks = {
    [] { return g_Current ? g_Current->Context() : nullptr; },
    [](VMContext* c) { return Run(c)->previous ? Run(c)->previous->Context() : nullptr; },
    [](VMContext* c) { return &Run(c)->frames.back(); },
    [](VMContext* c) {
        FakeRun* r = Run(c);
        if (r->frames.size() <= 1) return false;
        TryRecord_FreeList(r->frames.back());
        r->frames.pop_back();
        return true;
    },
    [](VMContext* c, int32_t offset) { Run(c)->pc = offset; },
    [](VMContext* c) { return Run(c)->stack; },
    [](VMContext* c) {
        FakeRun* r = Run(c);
        for (auto it = r->frames.rbegin(); it != r->frames.rend(); ++it)
            if (*it) return (*it)->catchOffset != -1 || (*it)->finallyOffset != -1;
        return false;
    },
    [](VMContext* c, CInstance* self, CInstance* other) {
        Run(c)->self = self;
        Run(c)->other = other;
    },
    [](VMErrorInfo* out) { out->running = false; },
    [](VMContext* c) { Run(c)->stopped = true; },
};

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

// Opens a try record in the running frame as "@@try_hook@@" does from byte
// code: its two arguments lie at stack offset 512.
void Hook(FakeRun& run, int32_t catchOffset, int32_t finallyOffset, CInstance* self = nullptr)
{
    RValue* args = run.At(512);
    args[0] = RValue(double(catchOffset));
    args[1] = RValue(double(finallyOffset));
    RValue result;
    F_TryHook(result, self, nullptr, 2, args);
}

void Throw(const RValue& value)
{
    RValue result;
    RValue argument = value;
    F_Throw(result, nullptr, nullptr, 1, &argument);
}

class Exceptions : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        Exception_Reset();
        Exception_SetVMHooks(&kFakeHooks);
        g_Current = nullptr;
        m_savedArgs = g_VMArgs;
        m_savedCount = g_VMArgCount;
    }
    void TearDown() override
    {
        Exception_SetVMHooks(nullptr);
        Exception_ClearPending();
        g_Current = nullptr;
        g_VMArgs = m_savedArgs;
        g_VMArgCount = m_savedCount;
    }
    RValue* m_savedArgs = nullptr;
    int32_t m_savedCount = 0;
};

// ---------------------------------------------------------------------------
// Byte-code runs.

TEST_F(Exceptions, ThrowInAnInnerRunUnwindsToTheOuterRunsCatch)
{
    FakeRun outer;
    outer.frames.push_back(nullptr); // a called function
    g_Current = &outer;
    g_VMArgs = outer.At(800);
    g_VMArgCount = 2;
    Hook(outer, 40, 96);
    const TryRecord* record = outer.frames.back();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->stack, 512 + 32);
    EXPECT_EQ(record->catchOffset, 40);
    EXPECT_EQ(record->finallyOffset, 96);
    EXPECT_EQ(record->args, 800);
    EXPECT_EQ(record->argc, 2);

    // A built-in of the outer run calls back into script: a second run with
    // two nested calls and no try of its own.
    FakeRun inner;
    inner.previous = &outer;
    inner.frames.push_back(nullptr);
    inner.frames.push_back(nullptr);
    g_Current = &inner;
    g_VMArgs = inner.At(900);
    g_VMArgCount = 0;
    EXPECT_TRUE(VM_HasTryHandler());

    Throw(Str("boom"));
    EXPECT_EQ(inner.frames.size(), 1u) << "the inner run's calls end";
    EXPECT_EQ(outer.pc, 40) << "the catch code, not the finally code";
    EXPECT_TRUE(g_JSThrowInProgress);
    EXPECT_TRUE(Exception_LeavesRun(inner.Context()));
    EXPECT_FALSE(Exception_LeavesRun(outer.Context()));
    EXPECT_EQ(Exception_ResumeHere(inner.Context(), false), nullptr);

    // The inner run has ended; the outer one resumes with the value pushed.
    g_Current = &outer;
    uint8_t* sp = Exception_ResumeHere(outer.Context(), true);
    ASSERT_EQ(sp, outer.stack + 512 + 32 - 16);
    EXPECT_EQ(Text(reinterpret_cast<RValue*>(sp)), "boom");
    EXPECT_EQ(g_VMArgs, outer.At(800));
    EXPECT_EQ(g_VMArgCount, 2);
    EXPECT_FALSE(g_JSThrowInProgress);
    EXPECT_TRUE(Exception_IsPending());
    RValue scratch;
    F_FinishCatch(scratch, nullptr, nullptr, 0, nullptr);
    EXPECT_FALSE(Exception_IsPending());
    RValue_Free(reinterpret_cast<RValue*>(sp));
}

TEST_F(Exceptions, FinallyOnlyRunsThenPassesTheExceptionOutward)
{
    FakeRun outer;
    g_Current = &outer;
    Hook(outer, 40, -1);
    FakeRun inner;
    inner.previous = &outer;
    inner.frames.push_back(nullptr);
    g_Current = &inner;
    Hook(inner, -1, 64);

    Throw(RValue(7.0));
    EXPECT_EQ(inner.pc, 64) << "the finally code runs first";
    ASSERT_NE(Exception_ResumeHere(inner.Context(), false), nullptr);
    // The finally code leaves its try and ends with "@@finish_finally@@".
    RValue scratch;
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
    RValue result;
    F_FinishFinally(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 7.0);
    EXPECT_EQ(outer.pc, 40);
    EXPECT_TRUE(Exception_LeavesRun(inner.Context()));

    // Without a pending exception the finally code just ends.
    Exception_ClearPending();
    RValue none;
    F_FinishFinally(none, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
}

TEST_F(Exceptions, TryUnhookRestoresSelfAndOtherAndFreesTheRecord)
{
    FakeRun run;
    g_Current = &run;
    auto* self = reinterpret_cast<CInstance*>(g_pGlobal);
    Hook(run, 8, -1, self);
    Hook(run, 16, -1);
    RValue scratch;
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(run.frames.back(), nullptr);
    EXPECT_EQ(run.frames.back()->catchOffset, 8);
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(run.frames.back(), nullptr);
    EXPECT_EQ(run.self, self);
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr); // nothing open: no effect

    // Without a running VM the try built-ins do nothing.
    g_Current = nullptr;
    F_TryHook(scratch, nullptr, nullptr, 0, nullptr);
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
}

TEST_F(Exceptions, EngineErrorFromABuiltinBecomesAScriptThrowInTheRun)
{
    FakeRun run;
    run.frames.push_back(nullptr);
    g_Current = &run;
    Hook(run, 24, -1);
    try
    {
        Error_Raise("bad index %d", 5);
        FAIL() << "a bound game's raise throws";
    }
    catch (const KXTSLException& e)
    {
        ASSERT_TRUE(Exception_CatchInRun(run.Context(), e));
        uint8_t* sp = Exception_ResumeHere(run.Context(), true);
        ASSERT_NE(sp, nullptr);
        const RValue* value = reinterpret_cast<RValue*>(sp);
        ASSERT_TRUE(Exception_IsEngineError(value));
        EXPECT_EQ(Member(*value, "message"), "bad index 5");
        EXPECT_EQ(run.pc, 24);
        RValue_Free(const_cast<RValue*>(value));
    }

    // With no try anywhere the exception goes on to the native caller.
    RValue scratch;
    F_TryUnhook(scratch, nullptr, nullptr, 0, nullptr);
    try
    {
        Error_Raise("second");
    }
    catch (const KXTSLException& e)
    {
        EXPECT_FALSE(VM_HasTryHandler());
        EXPECT_THROW(Exception_CatchInRun(run.Context(), e), KXTSLException);
    }
}

TEST_F(Exceptions, CompiledTryInsideARunIsNearerThanTheRunsTry)
{
    FakeRun outer;
    g_Current = &outer;
    Hook(outer, 40, -1);
    FakeRun inner;
    inner.previous = &outer;
    RValue caught;
    Script_TryCatch(
        [&] {
            g_Current = &inner; // compiled code calls back into byte code
            EXPECT_FALSE(VM_HasTryHandler()) << "the run's try lies outside the compiled one";
            Throw(RValue(3.0));
            ADD_FAILURE() << "not reached";
        },
        [&](const RValue& e) { caught = e; });
    g_Current = &outer;
    EXPECT_EQ(caught.val, 3.0);
    EXPECT_EQ(outer.pc, 0) << "the run's handler was not chosen";
    EXPECT_FALSE(g_JSThrowInProgress);
    EXPECT_FALSE(Exception_IsPending());
    EXPECT_TRUE(VM_HasTryHandler());
}

// ---------------------------------------------------------------------------
// Compiled code and native callers.

std::vector<std::string> g_Trail;

void ThrowingCompiled(CInstance*, CInstance*, RValue*, int, RValue**)
{
    StackTraceScope frame("gml_Script_inner", 7);
    g_Trail.push_back("callback");
    Throw(Str("from the callback"));
    g_Trail.push_back("after the throw");
}

// A built-in that calls script code back, as array_foreach would.
void CallsBack(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    g_Trail.push_back("built-in");
    RValue result;
    if (argc > 0 && args[0].Kind() == VALUE_OBJECT)
        JS_CallMethod(AsObject(self), AsObject(other), &result, static_cast<CScriptRef*>(args[0].pObj), 0, nullptr);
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
        [&] {
            Script_TryCatchFinally(
                [&] {
                    RValue result;
                    CallsBack(result, nullptr, nullptr, 1, &method);
                },
                nullptr, [&] { g_Trail.push_back("inner finally"); });
        },
        [&](const RValue& e) {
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
        [&] {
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
        [&] {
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
    auto callback = [&] {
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
    std::vector<Case> cases = {{RValue(99999.0), "attempting to call invalid function with script index 99999"},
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
