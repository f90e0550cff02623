// Value items written by the VM over an int32 item, which puts them 4 bytes
// off a value's alignment: each is written as bytes, so the sanitizer build
// (which stops at a misaligned value access) runs them as the plain one does.
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <functional>
#include <gtest/gtest.h>

using namespace bc;

namespace
{
constexpr int16_t kSelf = -1;

class VMStackAlignment : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        JS_RegisterInternalFunctions();
        VMTest_ResetNames(4, 4);
    }
    void TearDown() override { VMTest_ClearScripts(); }
};

// Every case leaves the int32 1 under one value item; the run gives 1 plus
// that value (or 1 where the value is no number, after dropping it).
TEST_F(VMStackAlignment, ValuesPushedOverAnInt32ItemReadAsTheyWereWritten)
{
    const int32_t x = Variable_GetSlot("vm_align_x");
    int32_t thisId = -1;
    ASSERT_TRUE(Function_Find("@@This@@", &thisId));
    // Script 0 has no code: its call runs nothing and pushes no frame.
    AssembledScripts scripts;
    scripts.Load({{{}, 0}});
    ASSERT_EQ(Script_Get(0)->GetCode()->m_code->m_size, 0);
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    *self->GetSlot(x) = RValue(41.0);

    struct Case
    {
        const char* what;
        std::function<void(ByteCodeAssembler&)> push; // pushes one value item
        bool number;                                  // added to the 1, else dropped
        double expected;
    };
    const Case cases[] = {
        {"a member read by the general path", [&](ByteCodeAssembler& a) { a.PushVar(kSelf, VarRef(x)); }, true, 42},
        {"the undefined of a script without code", [](ByteCodeAssembler& a) { a.Call(100000, 0); }, false, 1},
        {"self from @@This@@", [&](ByteCodeAssembler& a) { a.Call(thisId, 0); }, false, 1},
        {"a pushed reference", [](ByteCodeAssembler& a) { a.PushRef(0x06000005); }, false, 1},
    };
    for (const Case& c : cases)
        for (bool general : {true, false})
        {
            ByteCodeAssembler a;
            a.PushI(1);
            c.push(a);
            if (c.number)
                a.Bin(ADD, V, I);
            else
                a.PopZ(V).Conv(I, V);
            a.Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a, nullptr, AsInstance(self));
            g_VMGeneralFormsOnly = false;
            ASSERT_FALSE(r.Failed()) << c.what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), VALUE_REAL) << c.what;
            EXPECT_EQ(r.value.val, c.expected) << c.what << (general ? " (general forms)" : "");
        }
    GC_RemoveFromRootContainer(self);
}

// A script called with an int32 item under its arguments: its frame and
// arguments keep a value's alignment, its general argument, member and local
// reads see what was passed, and the caller goes on with its own state.
// Callee k (k arguments, 2 locals) gives self.x + arg0.x + arg1 + .. into
// local 0; the caller pushes the int32 1, calls it with ({x: 100}, 2, 4) cut
// to k, as a script or as the target's method, and adds the result, the 1
// and its own argument 8.
TEST_F(VMStackAlignment, ScriptsCalledOverAnInt32ItemReadTheirArgumentsAndLocalsAsPassed)
{
    const int32_t x = Variable_GetSlot("x");
    const int32_t method = Variable_GetSlot("vm_align_m");
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    constexpr int32_t kCallees = 4;
    std::vector<std::pair<std::vector<uint32_t>, int32_t>> bodies;
    for (int32_t k = 0; k < kCallees; ++k)
    {
        ByteCodeAssembler s;
        s.PushVar(kSelf, VarRef(x)).Pop(V, V, -7, VarRef(0));
        if (k > 0)
        {
            // The member of the struct argument, through a local.
            s.PushVar(-15, VarRef(arg0)).PushE(-9).PushVar(0, VarRef(x, false)).Pop(V, V, -7, VarRef(1));
            s.PushLocal(0).PushLocal(1).Bin(ADD, V, V).Pop(V, V, -7, VarRef(0));
        }
        for (int32_t i = 1; i < k; ++i)
            s.PushLocal(0).PushVar(-15, VarRef(arg0 + i)).Bin(ADD, V, V).Pop(V, V, -7, VarRef(0));
        s.PushLocal(0).Ret(V);
        bodies.push_back({s.Finish(), k});
    }
    // Each is rooted as soon as it is made: the next one's allocation may collect.
    const auto rooted = [](KXObjectBase* o)
    {
        GC_AddToRootContainer(o);
        return o;
    };
    KXObjectBase* self = rooted(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    KXObjectBase* target = rooted(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    KXObjectBase* passed = rooted(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    auto* ref = static_cast<CScriptRef*>(rooted(new CScriptRef()));
    *self->GetSlot(x) = RValue(0.5);
    *target->GetSlot(x) = RValue(0.25);
    *passed->GetSlot(x) = RValue(100.0);
    RValue* member = target->GetSlot(method);
    member->pObj = ref;
    member->kind = VALUE_OBJECT;
    const auto structValue = [](KXObjectBase* o)
    {
        RValue v;
        v.pObj = o;
        v.kind = VALUE_OBJECT;
        return v;
    };

    for (int32_t k = 0; k < kCallees; ++k)
        for (bool asMethod : {false, true})
            for (bool general : {true, false})
            {
                g_VMGeneralFormsOnly = general;
                AssembledScripts scripts;
                scripts.Load(bodies, 2);
                ref->m_callScript = Script_Get(k);
                ByteCodeAssembler a;
                a.PushI(1);
                for (int32_t i = k - 1; i > 0; --i)
                    a.PushD(double(2 * i)).Conv(D, V);
                if (k > 0) a.PushVar(-15, VarRef(arg0 + 1));
                if (asMethod)
                    a.PushVar(-15, VarRef(arg0 + 2)).Dup(V).PushE(-9).PushVar(0, VarRef(method, false)).CallV(k);
                else
                    a.Call(100000 + k, k);
                a.Bin(ADD, V, I).PushVar(-15, VarRef(arg0)).Bin(ADD, V, V).Ret(V);
                std::vector<RValue> args{RValue(8.0), structValue(passed), structValue(target)};
                VMRun r = VMTest_Run(a.Finish(), &args, AsInstance(self), nullptr, 3);
                g_VMGeneralFormsOnly = false;
                const std::string what = std::to_string(k) + " arguments" + (asMethod ? " as a method" : "") +
                                         (general ? " (general forms)" : "");
                ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
                const double expected = 9 + (asMethod ? 0.25 : 0.5) + (k > 0 ? 100 : 0) + (k > 1 ? 2 : 0) +
                                        (k > 2 ? 4 : 0);
                EXPECT_EQ(r.value.Kind(), VALUE_REAL) << what;
                EXPECT_EQ(r.value.val, expected) << what;
            }
    for (KXObjectBase* o : {self, target, passed, static_cast<KXObjectBase*>(ref)})
        GC_RemoveFromRootContainer(o);
}
} // namespace

namespace
{
// What the native callee below saw of its last call.
struct NativeSeen
{
    int32_t calls = 0;
    bool misaligned = false;
    int32_t argc = -1;
};
NativeSeen g_NativeSeen;

// Gives 1 x arg0 + 2 x arg1 + .., reading its arguments as values, and then
// changes its last argument in place (a string), as a built-in may: the
// caller releases what the callee left there.
void WeighArguments(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ++g_NativeSeen.calls;
    g_NativeSeen.argc = argc;
    if (argc > 0) g_NativeSeen.misaligned = reinterpret_cast<uintptr_t>(args) % alignof(RValue) != 0;
    double sum = 0;
    for (int i = 0; i < argc; ++i)
        sum += (i + 1) * args[i].val;
    if (argc > 0)
    {
        RValue_Free(&args[argc - 1]);
        RValue_SetString(&args[argc - 1], "changed in place");
    }
    result = RValue(sum);
}

// A built-in, a built-in method and a script named by its first argument,
// called with an int32 item under their arguments: the native callees get
// their arguments at a value's alignment, each form reads them as passed,
// and the caller goes on with the 1 under them. Argument i is 10 (i + 1).
TEST_F(VMStackAlignment, NativeCalleesOverAnInt32ItemGetTheirArgumentsAligned)
{
    int32_t weigh = -1;
    if (!Function_Find("vm_align_weigh", &weigh)) Function_Add("vm_align_weigh", WeighArguments, -1, false);
    ASSERT_TRUE(Function_Find("vm_align_weigh", &weigh));
    const int32_t method = Variable_GetSlot("vm_align_native");
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(target);
    auto* ref = new CScriptRef();
    ref->m_callBuiltin = WeighArguments;
    RValue* member = target->GetSlot(method);
    member->pObj = ref;
    member->kind = VALUE_OBJECT;
    GC_WriteBarrier(target, ref);
    // Script 0 weighs its two arguments as the built-in does.
    ByteCodeAssembler s;
    s.PushVar(-15, VarRef(arg0)).PushVar(-15, VarRef(arg0 + 1)).Bin(ADD, V, V);
    s.PushVar(-15, VarRef(arg0 + 1)).Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{s.Finish(), 2}});

    enum Form
    {
        kBuiltin,
        kMethod,
        kScriptByFirstItem
    };
    struct Case
    {
        const char* what;
        Form form;
        int32_t argc;
    };
    const Case cases[] = {
        {"a built-in of no arguments", kBuiltin, 0},
        {"a built-in of one argument", kBuiltin, 1},
        {"a built-in of three arguments", kBuiltin, 3},
        {"a built-in of nine arguments (more than the inline room)", kBuiltin, 9},
        {"a built-in method of one argument", kMethod, 1},
        {"a built-in method of three arguments", kMethod, 3},
        {"a script named by its first item", kScriptByFirstItem, 2},
    };
    for (const Case& k : cases)
        for (bool general : {true, false})
        {
            const std::string what = std::string(k.what) + (general ? " (general forms)" : "");
            ByteCodeAssembler a;
            a.PushI(1);
            double expected = 1;
            for (int32_t i = k.argc - 1; i >= 0; --i)
            {
                a.PushD(10.0 * (i + 1)).Conv(D, V);
                expected += (i + 1) * 10.0 * (i + 1);
            }
            switch (k.form)
            {
            case kBuiltin:
                a.Call(weigh, k.argc);
                break;
            case kMethod:
                a.PushVar(-15, VarRef(arg0)).Dup(V).PushE(-9).PushVar(0, VarRef(method, false)).CallV(k.argc);
                break;
            case kScriptByFirstItem:
                a.PushD(0).Conv(D, V).Call(499999, k.argc + 1);
                expected = 1 + 10 + 2 * 20;
                break;
            }
            a.Bin(ADD, V, I).Ret(V);
            g_NativeSeen = NativeSeen{};
            RValue targetValue;
            targetValue.pObj = target;
            targetValue.kind = VALUE_OBJECT;
            std::vector<RValue> args{targetValue};
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 1);
            g_VMGeneralFormsOnly = false;
            ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), VALUE_REAL) << what;
            EXPECT_EQ(r.value.val, expected) << what;
            if (k.form == kScriptByFirstItem) continue;
            EXPECT_EQ(g_NativeSeen.calls, 1) << what;
            EXPECT_EQ(g_NativeSeen.argc, k.argc) << what;
            EXPECT_FALSE(g_NativeSeen.misaligned) << what;
        }
    GC_RemoveFromRootContainer(target);
}
} // namespace

namespace
{
// `1 + f(n - 1)`: every call lies above the int32 item of its left operand,
// so every frame is aligned on the way in and taken apart on the way out,
// deep enough for the stack to grow under the frames.
TEST_F(VMStackAlignment, RecursionOverAnInt32ItemReturnsEveryResultWhereItsCallerLeftOff)
{
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    for (bool withLocal : {false, true})
    {
        ByteCodeAssembler s;
        const auto leaf = s.NewLabel();
        const auto pushN = [&]
        {
            if (withLocal)
                s.PushLocal(0);
            else
                s.PushVar(-15, VarRef(arg0));
        };
        if (withLocal) s.PushVar(-15, VarRef(arg0)).Pop(V, V, -7, VarRef(0));
        pushN();
        s.PushI(0).Set(6, I, V).Bf(leaf);
        s.PushI(1);
        pushN();
        s.PushI(1).Bin(SUB, I, V).Call(100000, 1).Bin(ADD, V, I).Ret(V);
        s.Bind(leaf);
        s.PushD(0).Conv(D, V).Ret(V);
        const std::vector<std::pair<std::vector<uint32_t>, int32_t>> bodies{{s.Finish(), 1}};
        for (int32_t depth : {1, 7, 300, 2000})
            for (bool general : {true, false})
            {
                g_VMGeneralFormsOnly = general;
                AssembledScripts scripts;
                scripts.Load(bodies, withLocal ? 1 : 0);
                ByteCodeAssembler a;
                a.PushI(1).PushD(double(depth)).Conv(D, V).Call(100000, 1).Bin(ADD, V, I).Ret(V);
                VMRun r = VMTest_Run(a.Finish(), nullptr, nullptr, nullptr, 0);
                g_VMGeneralFormsOnly = false;
                const std::string what = "depth " + std::to_string(depth) + (withLocal ? " with a local" : "") +
                                         (general ? " (general forms)" : "");
                ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
                EXPECT_EQ(r.value.Kind(), VALUE_REAL) << what;
                EXPECT_EQ(r.value.val, double(depth + 1)) << what;
            }
    }
}
} // namespace
