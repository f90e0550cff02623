#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace bc;

// Storing a whole array over a variable that holds one shares it: the array
// takes the current owner when it has none, and its count of holders stays
// as it was. A write by another owner then copies the array only when it
// was shared to begin with, however often it was stored.

namespace
{
class ArrayOwner : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

constexpr int64_t kMaker = 0x1234; // the owner that made the arrays
constexpr int16_t kWriter = 7;     // the owner that writes them

RValue MadeArray(double first, int32_t holders)
{
    RValue v;
    RValue_SetArray(&v, Array_Create());
    GC_AddToRootContainer(v.pArray->m_pHolder);
    RValue n(first);
    Array_SetElement(&v, &n, nullptr, 0);
    v.pArray->m_Owner = kMaker;
    v.pArray->m_refCount = holders;
    return v;
}

struct Stores
{
    const char* name;
    // Which argument each store writes over the target, after it first
    // takes argument1: the target ends holding argument0.
    std::vector<int32_t> sequence;
};
} // namespace

TEST_F(ArrayOwner, AnArrayStoredOverAnotherKeepsItsHoldersAndAnotherOwnersWriteCopiesOnlyAShared)
{
    // local3 = argument0; target = 0; target = argument1; target =
    // argument<k> for each k of the stores; setowner 7; target[0] = 9;
    // return local3[0], with target a local
    // or a global, argument0 counted as held once (made by one owner) or
    // twice (shared, as a literal is), through the general handlers and
    // the prepared ones. The write reaches argument0's array unless it was
    // shared.
    VMTest_ResetNames(4, 4);
    const int32_t base = g_InstanceBuiltinCount + 2;
    const int32_t global = Variable_GetSlot("array_owner_target");
    const Stores stores[] = {
        {"stored once", {0}},
        {"stored over itself", {0, 0, 0}},
        {"stored back and forth", {0, 1, 0, 1, 0}},
    };
    for (const int16_t target : {int16_t(-7), int16_t(-5)})
        for (const Stores& s : stores)
            for (const int32_t holders : {1, 2})
                for (const bool general : {true, false})
                {
                    const int32_t id = target == -7 ? 0 : global;
                    ByteCodeAssembler a;
                    a.PushVar(-15, VarRef(base)).Pop(V, V, -7, VarRef(3));
                    a.PushI(0).Conv(I, V).Pop(V, V, target, VarRef(id));
                    a.PushVar(-15, VarRef(base + 1)).Pop(V, V, target, VarRef(id));
                    for (const int32_t k : s.sequence)
                        a.PushVar(-15, VarRef(base + k)).Pop(V, V, target, VarRef(id));
                    a.PushI(kWriter).Ext(0xFFFB);
                    a.PushD(9.0).PushInt(0).Pop(V, D, target, VarRef(id, true, true));
                    a.PushInt(0).PushVar(-7, VarRef(3, true, true)).Ret(V);
                    std::vector<RValue> args{MadeArray(1.0, holders), MadeArray(2.0, 1)};
                    RValueArray* const made = args[0].pArray;
                    g_VMGeneralFormsOnly = general;
                    VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
                    g_VMGeneralFormsOnly = false;
                    const std::string what = std::string(target == -7 ? "a local" : "a global") + ", " + s.name +
                                             ", held " + std::to_string(holders) +
                                             (general ? ", general" : ", prepared");
                    ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
                    EXPECT_EQ(r.value.val, holders == 1 ? 9.0 : 1.0) << what;
                    // A copy takes one holder away from the array it copied.
                    EXPECT_EQ(made->m_refCount, 1) << what;
                    EXPECT_EQ(args[1].pArray->m_refCount, 1) << what;
                    RValue_Free(&r.value);
                    for (RValue& v : args)
                    {
                        GC_RemoveFromRootContainer(v.pArray->m_pHolder);
                        RValue_Free(&v);
                    }
                    g_CurrentArrayOwner = 0;
                }
}

TEST_F(ArrayOwner, ACopyANestedStoreMakesInAnOlderArrayOutlivesAYoungCollection)
{
    // argument0 = [inner], both promoted, inner shared; setowner 7;
    // argument0[0][1] = 9 copies inner into argument0's element through
    // pushac and popaf. The old array now holds a young copy, which a young
    // collection must find through the old array's remembered set.
    VMTest_ResetNames(4, 4);
    const int32_t base = g_InstanceBuiltinCount + 2;
    for (const bool general : {true, false})
    {
        RValue outer;
        RValue_SetArray(&outer, Array_Create());
        GC_AddToRootContainer(outer.pArray->m_pHolder);
        // No owner yet: pushac gives it the writer, which does not own inner.
        outer.pArray->m_Owner = 0;
        {
            RValue inner = MadeArray(1.0, 2);
            Array_SetElement(&outer, &inner, nullptr, 0);
            GC_RemoveFromRootContainer(inner.pArray->m_pHolder);
            RValue_Free(&inner);
        }
        RValueArray* const shared = outer.pArray->m_Array[0].pArray;
        GC_CollectAll();
        ASSERT_GE(outer.pArray->m_pHolder->m_generation, 1);

        ByteCodeAssembler a;
        a.PushI(kWriter).Ext(0xFFFB);
        a.PushD(9.0).Conv(D, V).PushVar(-15, VarRef(base)).PushInt(0).Ext(0xFFFC).PushInt(1).Ext(0xFFFD);
        a.PushI(0).Conv(I, V).Ret(V);
        std::vector<RValue> args{outer};
        g_VMGeneralFormsOnly = general;
        VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 2);
        g_VMGeneralFormsOnly = false;
        g_CurrentArrayOwner = 0;
        const char* what = general ? "general" : "prepared";
        ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
        const RValue& element = outer.pArray->m_Array[0];
        ASSERT_EQ(element.Kind(), VALUE_ARRAY) << what;
        ASSERT_NE(element.pArray, shared) << what << ": another owner's write copies a shared array";
        KXObjectBase* copy = element.pArray->m_pHolder;

        auto* watch = new CWeakRef();
        GC_AddToRootContainer(watch);
        watch->SetTarget(copy);
        copy->AddWeakRef(watch);
        GC_Collect(0);
        const bool alive = watch->FindProperty(Variable_GetSlot("ref"))->Kind() == VALUE_OBJECT;
        EXPECT_TRUE(alive) << what << ": the copy was collected while the old array holds it";
        if (alive)
        {
            EXPECT_EQ(element.pArray->m_Length, 2) << what;
            EXPECT_EQ(element.pArray->m_Array[1].val, 9.0) << what;
        }
        GC_RemoveFromRootContainer(watch);
        RValue_Free(&r.value);
        for (RValue& v : args)
            RValue_Free(&v);
        GC_RemoveFromRootContainer(outer.pArray->m_pHolder);
        RValue_Free(&outer);
    }
}

// a[i][f()] = v, and a[i][j][f()] = v, where f changes the arrays on the way
// (as a script's own stores and calls can): the pointer pushac left on the
// stack must still lead to the element, wherever its array's items went, and
// keep that array alive while it is there. Every form runs general and
// prepared, the outer array pushed from a global and from a local (the
// prepared step that takes a local's array straight).
namespace
{
enum class Change
{
    Grow,    // a store far past the end moves the items
    Shrink,  // to no items, within the allocation
    Replace, // the variable takes a new array; a collection
    Free,    // the variable takes a number; a collection
    Throw,   // Replace, then f throws; the caller's try catches it
    Raise,   // Replace, then f raises an error, which ends the run
};

struct NestedFixture
{
    int32_t global = -1;      // holds a
    CWeakRef* watch = nullptr; // on the array the change takes from a
    bool aliveInCallee = false;
};
NestedFixture g_Nested;

struct TryHooks
{
    int32_t tryHook = -1, tryUnhook = -1, throwId = -1, finishCatch = -1;
};
TryHooks g_NestedHooks;

void NestedFails(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Error_Raise("vmtest_nested_fail");
}

// vmtest_change_held(change, depth): changes a (depth 0) or a[0] (depth 1)
// as change says; returns 1, the index f hands back.
void ChangeHeld(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const auto change = Change(int32_t(args[0].val));
    RValue* a = g_pGlobal->GetSlot(g_Nested.global);
    RValue* target = args[1].val == 0 ? a : &a->pArray->m_Array[0];
    RValueArray* array = target->pArray;
    switch (change)
    {
    case Change::Grow:
    {
        RValue n(1.0);
        Array_SetElement(target, &n, nullptr, 64 + array->m_Capacity);
        break;
    }
    case Change::Shrink:
        RValueArray_Resize(array, 0);
        break;
    default:
    {
        g_Nested.watch = new CWeakRef();
        GC_AddToRootContainer(g_Nested.watch);
        g_Nested.watch->SetTarget(array->m_pHolder);
        array->m_pHolder->AddWeakRef(g_Nested.watch);
        RValue replacement(5.0);
        if (change != Change::Free)
        {
            RValue_SetArray(&replacement, Array_Create());
            RValue five(5.0);
            Array_SetElement(&replacement, &five, nullptr, 0);
        }
        // The arrays are the collector's: the old one is only let go.
        {
            GCOwnerScope owner(target == a ? g_pGlobal : a->pArray->m_pHolder);
            Value_AssignCopy(target, &replacement);
        }
        GC_CollectAll();
        g_Nested.aliveInCallee = g_Nested.watch->FindProperty(Variable_GetSlot("ref"))->Kind() == VALUE_OBJECT;
        break;
    }
    }
    result = RValue(1.0);
}

bool WatchedAlive()
{
    return g_Nested.watch && g_Nested.watch->FindProperty(Variable_GetSlot("ref"))->Kind() == VALUE_OBJECT;
}

// [[[1]]] in the global, its arrays made by one owner and held once: each
// stored as soon as it is made, where the collector sees it.
void MakeNestedGlobal()
{
    RValue* slot = g_pGlobal->GetSlot(g_Nested.global);
    RValue_Free(slot);
    RValue_InitUnset(slot);
    RValue made;
    RValue_SetArray(&made, Array_Create());
    {
        GCOwnerScope owner(g_pGlobal);
        Value_AssignCopy(slot, &made);
    }
    RValue* parent = slot;
    for (int32_t level = 0; level < 2; ++level)
    {
        RValue_SetArray(&made, Array_Create());
        Array_SetElement(parent, &made, nullptr, 0);
        parent = &parent->pArray->m_Array[0];
    }
    RValue one(1.0);
    Array_SetElement(parent, &one, nullptr, 0);
}

const RValue* ElementOf(const RValue* v, int32_t index)
{
    return v && v->Kind() == VALUE_ARRAY && index < v->pArray->m_Length ? &v->pArray->m_Array[index] : nullptr;
}
int32_t LengthOf(const RValue* v)
{
    return v && v->Kind() == VALUE_ARRAY ? v->pArray->m_Length : -1;
}
} // namespace

TEST_F(ArrayOwner, ANestedStoreWhoseIndexChangesTheArraysStoresWhereTheElementIsNow)
{
    VMTest_ResetNames(4, 4);
    if (!Function_Find("@@try_hook@@", &g_NestedHooks.tryHook)) JS_RegisterInternalFunctions();
    Function_Find("@@try_hook@@", &g_NestedHooks.tryHook);
    Function_Find("@@try_unhook@@", &g_NestedHooks.tryUnhook);
    Function_Find("@@throw@@", &g_NestedHooks.throwId);
    Function_Find("@@finish_catch@@", &g_NestedHooks.finishCatch);
    const int32_t change = VMTest_Builtin("vmtest_change_held", ChangeHeld, 2);
    const int32_t fail = VMTest_Builtin("vmtest_nested_fail", NestedFails, 0);
    g_Nested.global = Variable_GetSlot("nested_store_a");

    struct Case
    {
        const char* name;
        Change change;
        int32_t depth;  // 0: f changes a, 1: a[0]
        bool threeLevels; // a[0][0][f()] = 9, else a[0][f()] = 9
        // What a, the global, holds after the run.
        std::function<void(const RValue* a, const std::string& what)> check;
    };
    // a[0][1] (or a[0][0][1]) is 9 where the store could land in what a holds.
    const auto nineAt = [](const RValue* inner, int32_t length, const std::string& what)
    {
        ASSERT_EQ(LengthOf(inner), length) << what;
        const RValue* nine = ElementOf(inner, 1);
        ASSERT_TRUE(nine) << what;
        EXPECT_EQ(nine->Kind(), uint32_t(VALUE_REAL)) << what;
        EXPECT_EQ(nine->val, 9.0) << what;
    };
    const Case cases[] = {
        {"grow a", Change::Grow, 0, false,
         [&](const RValue* a, const std::string& what)
         {
             EXPECT_GT(LengthOf(a), 64) << what;
             nineAt(ElementOf(a, 0), 2, what);
         }},
        {"shrink a", Change::Shrink, 0, false,
         [&](const RValue* a, const std::string& what)
         {
             // The element is made again where it was, as pushac made it.
             ASSERT_EQ(LengthOf(a), 1) << what;
             nineAt(ElementOf(a, 0), 2, what);
         }},
        {"a new array in the variable", Change::Replace, 0, false,
         [&](const RValue* a, const std::string& what)
         {
             // The store goes to the array the pointer was taken from.
             ASSERT_EQ(LengthOf(a), 1) << what;
             EXPECT_EQ(ElementOf(a, 0)->val, 5.0) << what;
         }},
        {"the last reference freed", Change::Free, 0, false,
         [&](const RValue* a, const std::string& what)
         {
             EXPECT_EQ(a->Kind(), uint32_t(VALUE_REAL)) << what;
         }},
        {"three levels, grow a", Change::Grow, 0, true,
         [&](const RValue* a, const std::string& what) { nineAt(ElementOf(ElementOf(a, 0), 0), 2, what); }},
        {"three levels, grow a[0]", Change::Grow, 1, true,
         [&](const RValue* a, const std::string& what)
         {
             EXPECT_GT(LengthOf(ElementOf(a, 0)), 64) << what;
             nineAt(ElementOf(ElementOf(a, 0), 0), 2, what);
         }},
        {"three levels, shrink a[0]", Change::Shrink, 1, true,
         [&](const RValue* a, const std::string& what)
         {
             ASSERT_EQ(LengthOf(ElementOf(a, 0)), 1) << what;
             nineAt(ElementOf(ElementOf(a, 0), 0), 2, what);
         }},
        {"three levels, a new array in a[0]", Change::Replace, 1, true,
         [&](const RValue* a, const std::string& what)
         {
             ASSERT_EQ(LengthOf(ElementOf(a, 0)), 1) << what;
             EXPECT_EQ(ElementOf(ElementOf(a, 0), 0)->val, 5.0) << what;
         }},
        {"f throws", Change::Throw, 0, false,
         [&](const RValue* a, const std::string& what) { ASSERT_EQ(LengthOf(a), 1) << what; }},
        {"f raises an error", Change::Raise, 0, false,
         [&](const RValue* a, const std::string& what) { ASSERT_EQ(LengthOf(a), 1) << what; }},
    };
    for (const Case& k : cases)
        for (const bool fromLocal : {false, true})
            for (const bool general : {true, false})
            {
                const std::string what = std::string(k.name) + (fromLocal ? ", a in a local" : ", a global") +
                                         (general ? ", general" : ", prepared");
                // script 0 (f): vmtest_change_held(change, depth), then for
                // Throw a throw of 3, for Raise an error; returns 1.
                const bool replaces = k.change == Change::Throw || k.change == Change::Raise;
                ByteCodeAssembler f;
                f.PushD(k.depth).Conv(D, V);
                f.PushD(double(int32_t(replaces ? Change::Replace : k.change))).Conv(D, V).Call(change, 2);
                if (k.change == Change::Throw)
                    f.PushD(3).Conv(D, V).Call(g_NestedHooks.throwId, 1).PopZ(V);
                if (k.change == Change::Raise) f.Call(fail, 0).PopZ(V);
                f.Ret(V);
                AssembledScripts scripts;
                scripts.Load({{f.Finish(), 0}});

                // local1 = 0; [local0 = a;] [try {] (local0 or a)[local1][0..][f()] = 9;
                // [} catch (e) { return e }] return 0
                ByteCodeAssembler a;
                auto catchAt = a.NewLabel();
                a.PushI(0).Conv(I, V).Pop(V, V, -7, VarRef(1));
                if (fromLocal) a.PushGlobal(g_Nested.global).Pop(V, V, -7, VarRef(0));
                if (k.change == Change::Throw)
                {
                    a.PushOffset(ByteCodeAssembler::kNoLabel).Conv(I, V).PushOffset(catchAt).Conv(I, V);
                    a.Call(g_NestedHooks.tryHook, 2).PopZ(V);
                }
                a.PushD(9).Conv(D, V);
                if (fromLocal)
                    a.PushLocal(0).PushLocal(1).Conv(V, I).Ext(0xFFFC);
                else
                    a.PushGlobal(g_Nested.global).PushInt(0).Ext(0xFFFC);
                if (k.threeLevels) a.PushInt(0).Ext(0xFFFC);
                a.Call(100000, 0).Conv(V, I).Ext(0xFFFD);
                if (k.change == Change::Throw)
                {
                    a.Call(g_NestedHooks.tryUnhook, 0).PopZ(V);
                    a.PushI(0).Conv(I, V).Ret(V);
                    a.Bind(catchAt);
                    a.Call(g_NestedHooks.tryUnhook, 0).PopZ(V).Call(g_NestedHooks.finishCatch, 0).PopZ(V);
                    a.Ret(V);
                }
                a.PushI(0).Conv(I, V).Ret(V);

                MakeNestedGlobal();
                g_Nested.watch = nullptr;
                g_Nested.aliveInCallee = false;
                g_VMGeneralFormsOnly = general;
                VMRun r = VMTest_Run(a);
                g_VMGeneralFormsOnly = false;
                g_CurrentArrayOwner = 0;
                Exception_ClearPending();
                if (k.change == Change::Raise)
                    EXPECT_NE(r.error.find("vmtest_nested_fail"), std::string::npos) << what << ": " << r.error;
                else
                {
                    ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
                    EXPECT_EQ(r.value.val, k.change == Change::Throw ? 3.0 : 0.0) << what;
                }
                if (g_Nested.watch)
                {
                    // The old array lives while the pointer is on the stack
                    // (a local that shares it keeps it too), and is let go
                    // once the statement has ended, however it ended.
                    EXPECT_TRUE(g_Nested.aliveInCallee) << what << ": the array was collected under the pointer";
                    // What the local holds goes with the run's locals.
                    GC_CollectAll();
                    EXPECT_FALSE(WatchedAlive()) << what << ": the array stayed held after the store";
                    GC_RemoveFromRootContainer(g_Nested.watch);
                    g_Nested.watch = nullptr;
                }
                k.check(g_pGlobal->FindSlot(g_Nested.global), what);
                RValue_Free(&r.value);
                RValue* slot = g_pGlobal->GetSlot(g_Nested.global);
                RValue_Free(slot);
                RValue_InitUnset(slot);
            }
}

// a[i][0] = 9 with i the last int32: no array can reach it, so pushac raises
// the range error an element store gives there, and a is left as it was.
TEST_F(ArrayOwner, ANestedStoreAtTheLastInt32IndexRaisesTheRangeError)
{
    VMTest_ResetNames(4, 4);
    g_Nested.global = Variable_GetSlot("nested_store_a");
    for (const bool general : {true, false})
    {
        MakeNestedGlobal();
        ByteCodeAssembler a;
        a.PushD(9).Conv(D, V);
        a.PushGlobal(g_Nested.global).PushInt(0x7FFFFFFF).Ext(0xFFFC);
        a.PushInt(0).Ext(0xFFFD);
        a.PushI(0).Conv(I, V).Ret(V);
        g_VMGeneralFormsOnly = general;
        VMRun r = VMTest_Run(a);
        g_VMGeneralFormsOnly = false;
        g_CurrentArrayOwner = 0;
        EXPECT_NE(r.error.find("Variable Index [2147483647] out of range [1]"), std::string::npos) << r.error;
        EXPECT_EQ(LengthOf(g_pGlobal->FindSlot(g_Nested.global)), 1);
        RValue_Free(&r.value);
        RValue* slot = g_pGlobal->GetSlot(g_Nested.global);
        RValue_Free(slot);
        RValue_InitUnset(slot);
    }
}
