#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <gtest/gtest.h>

using namespace bc;

// call.v of a script method: the callee's self is the target when it is a
// struct, else the caller's, and the caller's self is back after the return,
// whether or not the method has members (a declared length).

namespace
{
// The global, fresh names and the internal functions; the id of "@@NewObject@@".
int32_t SetUpMethodCalls()
{
    VMTest_EnsureGlobal();
    VMTest_ResetNames(4, 4);
    JS_RegisterInternalFunctions();
    int32_t newObject = -1;
    Function_Find("@@NewObject@@", &newObject);
    return newObject;
}

TEST(VMMethodCall, SelfFollowsTheTargetAndComesBackAfterTheCall)
{
    const int32_t newObject = SetUpMethodCalls();
    const int32_t x = Variable_GetSlot("x");
    const int32_t m = Variable_GetSlot("vm_method");
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeStrings strings({"x"});

    // script 0(a): self.x * 10 + a
    ByteCodeAssembler f;
    f.PushVar(-1, VarRef(x)).PushI(10).Bin(MUL, I, V).PushVar(-15, VarRef(arg0)).Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{f.Finish(), 1}});

    KXObjectBase* callerSelf = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(callerSelf);
    RValue one(1.0);
    callerSelf->SetMemberRValue("x", &one, 0);

    enum Method
    {
        BARE,      // a method object of the script and nothing else
        FUNCTION,  // a function object, its "length" 0
        LENGTH_2,  // a function object whose "length" asks for two arguments
    };
    struct Case
    {
        const char* name;
        bool structTarget;
        Method method;
        double expected;
    };
    const Case cases[] = {
        {"a struct target, a bare method", true, BARE, 2 * 10 + 5 + 1},
        {"a number target, a bare method", false, BARE, 1 * 10 + 5 + 1},
        {"a struct target, a function object", true, FUNCTION, 2 * 10 + 5 + 1},
        {"a number target, a function object", false, FUNCTION, 1 * 10 + 5 + 1},
        {"a struct target, a length of 2", true, LENGTH_2, 2 * 10 + 5 + 1},
        {"a number target, a length of 2", false, LENGTH_2, 1 * 10 + 5 + 1},
    };
    for (const Case& c : cases)
    {
        RValue method;
        if (c.method == BARE)
        {
            auto* bare = new CScriptRef();
            bare->m_callScript = Script_Get(0);
            method.kind = VALUE_OBJECT;
            method.pObj = bare;
        }
        else
            ASSERT_TRUE(Method_CreateFromIndex(&method, 100000));
        GC_AddToRootContainer(method.pObj);
        if (c.method == LENGTH_2)
        {
            RValue two(2.0);
            method.pObj->SetMemberRValue("length", &two, 0);
        }
        g_pGlobal->SetMemberRValue("vm_method", &method, 0);
        // target.method(5) + self.x
        ByteCodeAssembler a;
        a.PushD(5).Conv(D, V);
        if (c.structTarget)
            a.PushD(2).Conv(D, V).PushS(0).Conv(S, V).Call(newObject, 2);
        else
            a.PushI(0).Conv(I, V);
        a.PushGlobal(m).CallV(1);
        a.PushVar(-1, VarRef(x)).Bin(ADD, V, V).Ret(V);
        VMRun r = VMTest_Run(a, nullptr, AsInstance(callerSelf));
        ASSERT_FALSE(r.Failed()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value.val, c.expected) << c.name;
        GC_RemoveFromRootContainer(method.pObj);
    }
    GC_RemoveFromRootContainer(callerSelf);
}
TEST(VMMethodCall, AScriptWithoutCodeLeavesTheCallersSelf)
{
    // A callee with nothing to run gives undefined without a frame: the
    // caller goes on with its own self, on the plain path and the general one.
    const int32_t newObject = SetUpMethodCalls();
    const int32_t x = Variable_GetSlot("x");
    const int32_t m = Variable_GetSlot("vm_method");
    ByteCodeStrings strings({"x"});
    AssembledScripts scripts;
    scripts.Load({{{}, 0}});

    KXObjectBase* callerSelf = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(callerSelf);
    RValue one(1.0);
    callerSelf->SetMemberRValue("x", &one, 0);
    for (const bool general : {false, true})
    {
        SCOPED_TRACE(general ? "general path" : "plain path");
        RValue method;
        ASSERT_TRUE(Method_CreateFromIndex(&method, 100000));
        GC_AddToRootContainer(method.pObj);
        // A length that pads the arguments takes the general path.
        RValue length(general ? 3.0 : 0.0);
        method.pObj->SetMemberRValue("length", &length, 0);
        g_pGlobal->SetMemberRValue("vm_method", &method, 0);
        // {x: 2}.vm_method(5); return self.x
        ByteCodeAssembler a;
        a.PushD(5).Conv(D, V);
        a.PushD(2).Conv(D, V).PushS(0).Conv(S, V).Call(newObject, 2);
        a.PushGlobal(m).CallV(1).PopZ(V);
        a.PushVar(-1, VarRef(x)).Ret(V);
        VMRun r = VMTest_Run(a, nullptr, AsInstance(callerSelf));
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, 1.0);
        GC_RemoveFromRootContainer(method.pObj);
    }
    GC_RemoveFromRootContainer(callerSelf);
}

TEST(VMMethodCall, ADeclaredLengthPadsTheArgumentsOnlyWhenItAsksForMore)
{
    // A function object's "length" above the count given pads with
    // undefined; one at or below it (or none) passes the arguments as they
    // are, whichever path the call takes.
    SetUpMethodCalls();
    const int32_t m = Variable_GetSlot("vm_method");
    // A built-in that answers how many arguments the running script has.
    int32_t count = -1;
    if (!Function_Find("vmtest_argument_count", &count))
    {
        Function_Add(
            "vmtest_argument_count",
            [](RValue& result, CInstance*, CInstance*, int, RValue*)
            {
                int32_t n = 0;
                Code_RunningArgs(&n);
                result = RValue(double(n));
            },
            0,
            false);
        Function_Find("vmtest_argument_count", &count);
    }

    // script 0: return vmtest_argument_count()
    ByteCodeAssembler f;
    f.Call(count, 0).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{f.Finish(), 1}});

    struct Case
    {
        const char* name;
        RValue length; // unset: no "length" set beyond what the object has
        int32_t given;
        double seen; // the callee's argument count
    };
    RValue text;
    RValue_SetString(&text, "3");
    const Case cases[] = {
        {"length 1, one given", RValue(1.0), 1, 1},
        {"length 0, two given", RValue(0.0), 2, 2},
        {"length 2, two given", RValue(2.0), 2, 2},
        {"length 2, one given", RValue(2.0), 1, 2},
        {"length \"3\" as text, one given", text, 1, 3},
        {"length 5000, one given", RValue(5000.0), 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue method;
        ASSERT_TRUE(Method_CreateFromIndex(&method, 100000));
        GC_AddToRootContainer(method.pObj);
        method.pObj->SetMemberRValue("length", &c.length, 0);
        g_pGlobal->SetMemberRValue("vm_method", &method, 0);
        // vm_method(7, 8 ...): the target stands for self
        ByteCodeAssembler a;
        for (int32_t i = c.given - 1; i >= 0; --i)
            a.PushD(7 + i).Conv(D, V);
        a.PushI(0).Conv(I, V).PushGlobal(m).CallV(c.given).Ret(V);
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.val, c.seen);
        RValue_Free(&r.value);
        GC_RemoveFromRootContainer(method.pObj);
    }
    RValue_Free(&text);
}

} // namespace

namespace
{
// The kinds a three-argument built-in sees in its arguments: kind k of
// argument k as digit k (undefined as 5, unset as 9).
void SeeThreeKinds(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    double seen = 0;
    for (int32_t k = 0; k < 3; ++k)
    {
        const uint32_t kind = args[k].Kind();
        seen = seen * 10 + (kind == VALUE_UNSET ? 9 : kind == VALUE_UNDEFINED ? 5 : kind);
    }
    result = RValue(seen);
}
} // namespace

TEST(VMMethodCall, ABuiltinGivenFewerArgumentsThanItDeclaresSeesNoneOfTheStack)
{
    // Byte code (damaged, or a method value called short) may give a
    // built-in fewer arguments than it declares; the ones it misses are
    // undefined, never the stack items under the arguments (here a string and a
    // real that the call must not show).
    SetUpMethodCalls();
    const int32_t m = Variable_GetSlot("vm_method");
    const int32_t see = VMTest_Builtin("vmtest_see_three_kinds", SeeThreeKinds, 3);
    for (const bool general : {false, true})
        for (const bool method : {false, true})
            for (const int32_t given : {0, 1, 2})
            {
                SCOPED_TRACE(std::string(method ? "a method" : "a call") + (general ? ", general" : ", prepared") +
                             ", given " + std::to_string(given));
                RValue made;
                ASSERT_TRUE(Method_CreateFromIndex(&made, see));
                GC_AddToRootContainer(made.pObj);
                g_pGlobal->SetMemberRValue("vm_method", &made, 0);
                ByteCodeAssembler a;
                a.PushS(0).Conv(S, V).PushD(4).Conv(D, V);
                for (int32_t i = 0; i < given; ++i)
                    a.PushD(1).Conv(D, V);
                if (method)
                    a.PushI(0).Conv(I, V).PushGlobal(m).CallV(given);
                else
                    a.Call(see, given);
                a.Ret(V);
                g_VMGeneralFormsOnly = general;
                ByteCodeStrings strings({"stale"});
                VMRun r = VMTest_Run(a);
                g_VMGeneralFormsOnly = false;
                ASSERT_FALSE(r.Failed()) << r.error;
                const double expected[] = {555, 55, 5};
                EXPECT_EQ(r.value.val, expected[given]);
                RValue_Free(&r.value);
                GC_RemoveFromRootContainer(made.pObj);
            }
}
