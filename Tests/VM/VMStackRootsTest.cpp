#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Method.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <functional>
#include <string>
#include <gtest/gtest.h>

using namespace bc;

// Under the stress switch every new object runs a full collection first: what
// a running script holds only on its VM stack, in a local or as an argument
// must survive it.

namespace
{
class VMStackRoots : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        Function_Free();
        JS_RegisterInternalFunctions();
        Exception_Reset();
        x = Variable_GetSlot("x");
        Function_Find("@@NewObject@@", &newObject);
        wasStress = GC_GetStressMode();
        GC_SetStressMode(true);
    }
    void TearDown() override
    {
        GC_SetStressMode(wasStress);
        Function_Free();
        VMTest_ClearScripts();
        Exception_ClearPending();
    }
    // {x: 7} left on the stack.
    void MakeStruct(ByteCodeAssembler& a) const
    {
        a.PushD(7).Conv(D, V).PushS(0).Conv(S, V).Call(newObject, 2);
    }
    // A new object that nothing keeps: its registration collects.
    void Allocate(ByteCodeAssembler& a) const { a.Call(newObject, 0).PopZ(V); }
    // .x of the struct on top of the stack.
    void ReadX(ByteCodeAssembler& a) const { a.PushE(-9).PushVar(0, VarRef(x, false)); }

    int32_t x = -1;
    int32_t newObject = -1;
    bool wasStress = false;
};

TEST_F(VMStackRoots, ValuesHeldOnlyByARunSurviveACollection)
{
    ByteCodeStrings strings({"x"});
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        std::function<void(ByteCodeAssembler&)> program;
        std::vector<uint32_t> script; // script 0 (one argument), when used
    };
    ByteCodeAssembler callee;
    Allocate(callee);
    callee.PushVar(-15, VarRef(arg0));
    ReadX(callee);
    callee.Ret(V);
    // A struct read from its holder's member straight into a local of the
    // frame, the member then cleared: the local alone keeps it. (A number
    // stored first makes the frame's locals, so that the read takes its slot.)
    ByteCodeAssembler intoLocal;
    intoLocal.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(1));
    intoLocal.PushVar(-15, VarRef(arg0)).PushE(-9).PushVar(0, VarRef(x, false)).Pop(V, V, -7, VarRef(0));
    intoLocal.PushI(0).Conv(I, V).PushVar(-15, VarRef(arg0)).PushE(-9).Pop(V, V, 0, VarRef(x, false));
    Allocate(intoLocal);
    intoLocal.PushLocal(0);
    ReadX(intoLocal);
    intoLocal.Ret(V);
    const std::vector<Case> cases = {
        {"on the stack",
         [&](ByteCodeAssembler& a)
         {
             MakeStruct(a);
             Allocate(a);
             ReadX(a);
             a.Ret(V);
         },
         {}},
        // The collector reads the item 4 bytes off a value's alignment.
        {"on the stack over an int32 item",
         [&](ByteCodeAssembler& a)
         {
             a.PushI(1);
             MakeStruct(a);
             Allocate(a);
             ReadX(a);
             a.Bin(ADD, V, I).PushI(-1).Bin(ADD, I, V).Ret(V);
         },
         {}},
        {"in a local",
         [&](ByteCodeAssembler& a)
         {
             MakeStruct(a);
             a.Pop(V, V, -7, VarRef(0));
             Allocate(a);
             a.PushLocal(0);
             ReadX(a);
             a.Ret(V);
         },
         {}},
        // The first handler that can collect after a chain of lean ones,
        // which store nothing for themselves: it stores the stack pointer.
        {"below a chain of lean handlers",
         [&](ByteCodeAssembler& a)
         {
             const auto skip = a.NewLabel();
             const auto on = a.NewLabel();
             MakeStruct(a);
             a.PushI(1).Conv(I, V).PushI(2).Conv(I, V).Set(1, V, V).Bf(skip);
             a.PushI(3).Conv(I, V).PushI(4).Conv(I, V).Bin(ADD, V, V).Conv(V, I).Conv(I, V).PopZ(V);
             a.Bind(skip);
             a.PushI(5).Conv(I, V).PushI(6).Conv(I, V).Bin(MUL, V, V).PushI(7).Set(6, I, V).Bt(on).Bind(on);
             Allocate(a);
             ReadX(a);
             a.Ret(V);
         },
         {}},
        {"as a script argument",
         [&](ByteCodeAssembler& a)
         {
             MakeStruct(a);
             a.Call(100000, 1).Ret(V);
         },
         callee.Finish()},
        {"read from a member into a script's local",
         [&](ByteCodeAssembler& a)
         {
             MakeStruct(a);
             a.PushS(0).Conv(S, V).Call(newObject, 2).Call(100000, 1).Ret(V);
         },
         intoLocal.Finish()},
    };
    for (const Case& c : cases)
    {
        AssembledScripts scripts;
        if (!c.script.empty()) scripts.Load({{c.script, 1}}, 2);
        ByteCodeAssembler a;
        c.program(a);
        VMRun r = VMTest_Run(a);
        ASSERT_FALSE(r.Failed()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), uint32_t(VALUE_REAL)) << c.name;
        EXPECT_EQ(r.value.val, 7.0) << c.name;
        RValue_Free(&r.value);
    }
}

// A call's frame bears no tags of its own: its words keep those of the items
// that lay there before (here the struct arguments of an earlier call, whose
// return leaves their tags), and the collection inside the callee must step
// over it by the frame chain and still find what the caller holds past it:
// a struct on the caller's stack, above an int32 item too (the call aligns
// its arguments and the frame keeps a word), and one in the callee's local.
TEST_F(VMStackRoots, ACollectionInACalleeStepsOverFramesThatLieOnOldItems)
{
    ByteCodeStrings strings({"x"});
    for (const bool overInt32 : {false, true})
        for (const bool calleeLocal : {false, true})
        {
            const std::string what = std::string(overInt32 ? "over an int32 item" : "aligned") +
                                     (calleeLocal ? ", a struct in the callee's local" : "");
            // script 0 (six arguments): 1; script 1: a collection, then 7
            // (the x of a struct it keeps in a local, or a constant).
            ByteCodeAssembler first, second;
            first.PushD(1).Conv(D, V).Ret(V);
            if (calleeLocal)
            {
                MakeStruct(second);
                second.Pop(V, V, -7, VarRef(0));
            }
            Allocate(second);
            if (calleeLocal)
            {
                second.PushLocal(0);
                ReadX(second);
            }
            else
                second.PushD(7).Conv(D, V);
            second.Ret(V);
            AssembledScripts scripts;
            scripts.Load({{first.Finish(), 6}, {second.Finish(), 0}});
            ByteCodeAssembler a;
            MakeStruct(a);
            if (overInt32) a.PushI(1);
            for (int i = 0; i < 6; ++i)
                MakeStruct(a);
            a.Call(100000, 6).PopZ(V).Call(100001, 0).Pop(V, V, -7, VarRef(1));
            if (overInt32) a.PopZ(I);
            ReadX(a);
            a.PushLocal(1).Bin(ADD, V, V).Ret(V);
            VMRun r = VMTest_Run(a);
            ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.val, 14.0) << what;
            RValue_Free(&r.value);
        }
}

TEST_F(VMStackRoots, ScriptsWithoutLocalsMakeNoLocalsStruct)
{
    // Script 0 returns argument0 + 1; the run's own frame uses no locals either.
    ByteCodeAssembler callee;
    callee.PushVar(-15, VarRef(g_InstanceBuiltinCount + 2)).PushI(1).Bin(ADD, I, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{callee.Finish(), 1}});
    ByteCodeAssembler a;
    a.PushD(1).Conv(D, V).Call(100000, 1).Ret(V);
    GC_SetStressMode(false);
    const int32_t before = g_GCObjectTable.count;
    VMRun r = VMTest_Run(a);
    ASSERT_FALSE(r.Failed()) << r.error;
    EXPECT_EQ(r.value.val, 2.0);
    EXPECT_EQ(g_GCObjectTable.count, before);
}
} // namespace

namespace
{
// What the compiled callee below saw of the struct it stored.
struct StoredSeen
{
    int32_t calls = 0;
    bool aliveAfterCollection = false;
};
StoredSeen g_StoredSeen;

// A compiled callee that assigns a new struct to its last argument, as a
// compiled script's assignment to an argument does, then makes another object
// (under the stress switch its registration collects) and looks whether the
// struct it stored lived through that.
void StoreAStructInTheLastArgument(CInstance*, CInstance*, RValue* result, int argc, RValue** args)
{
    ++g_StoredSeen.calls;
    RValue made;
    Struct_Create(&made);
    CWeakRef* watch = nullptr;
    {
        GCOwnerScope hold(made.pObj); // the weak reference's registration may collect
        watch = new CWeakRef();
        GC_AddToRootContainer(watch);
        watch->SetTarget(made.pObj);
        made.pObj->AddWeakRef(watch);
    }
    RValue_Free(args[argc - 1]);
    *args[argc - 1] = made;
    KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    g_StoredSeen.aliveAfterCollection = watch->m_pWeakRef == made.pObj;
    GC_RemoveFromRootContainer(watch);
    *result = RValue(0.0);
}

// A method of the compiled game called with 1 or 9 arguments (a copy within
// the call's own room and one beyond it), straight on the stack and over an
// int32 item, where the arguments are copied to a value's alignment: what it
// stores in an argument is the caller's stack item, which a collection sees.
TEST_F(VMStackRoots, AnObjectACompiledMethodStoresInItsArgumentSurvivesACollection)
{
    const int32_t method = Variable_GetSlot("vm_roots_compiled");
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(target);
    auto* ref = new CScriptRef();
    {
        GCOwnerScope hold(ref);
        ref->m_callCompiled = StoreAStructInTheLastArgument;
        RValue* member = target->GetSlot(method);
        member->pObj = ref;
        member->kind = VALUE_OBJECT;
        GC_WriteBarrier(target, ref);
    }
    for (int32_t argc : {1, 9})
        for (bool overInt32 : {false, true})
        {
            const std::string what = std::to_string(argc) + (argc == 1 ? " argument" : " arguments") +
                                     (overInt32 ? " over an int32 item" : "");
            ByteCodeAssembler a;
            if (overInt32) a.PushI(1);
            for (int32_t i = 0; i < argc; ++i)
                a.PushD(double(i)).Conv(D, V);
            a.PushVar(-15, VarRef(arg0)).Dup(V).PushE(-9).PushVar(0, VarRef(method, false)).CallV(argc);
            if (overInt32) a.Bin(ADD, V, I);
            a.Ret(V);
            RValue targetValue;
            targetValue.pObj = target;
            targetValue.kind = VALUE_OBJECT;
            std::vector<RValue> args{targetValue};
            g_StoredSeen = StoredSeen{};
            VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 1);
            ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.val, overInt32 ? 1.0 : 0.0) << what;
            EXPECT_EQ(g_StoredSeen.calls, 1) << what;
            EXPECT_TRUE(g_StoredSeen.aliveAfterCollection) << what;
        }
    GC_RemoveFromRootContainer(target);
}
} // namespace
