#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Variable/Variable.h"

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
