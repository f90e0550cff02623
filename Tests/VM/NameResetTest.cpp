// A fresh name table gives the ids of the old names to new ones: nothing may
// go on reading members or finding its own names under the old ids.
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable.h"

#include <gtest/gtest.h>

#include <string>

using namespace bc;

namespace
{
int g_Called = 0;
void CountCall(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ++g_Called;
    RValue_SetUndefined(&result);
}

void GiveUnset(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_InitUnset(&result);
}

class NameReset : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        VMTest_ResetNames(4, 4);
    }
    void TearDown() override { Run_SetGameRunning(false); }
};

// The harness's part: a run that ends in an error no script caught leaves no
// exception held (the runner would have ended the game there), and what the
// global object held is gone before the names change.
TEST_F(NameReset, NothingAnEarlierTestHeldLivesOnUnderTheOldNames)
{
    // An operand that is no value: the engine's error goes out as an exception.
    int32_t unset = -1;
    if (!Function_Find("vm_reset_unset", &unset)) Function_Add("vm_reset_unset", GiveUnset, 0, false);
    ASSERT_TRUE(Function_Find("vm_reset_unset", &unset));
    ByteCodeAssembler failing;
    failing.Call(unset, 0).PushD(1).Bin(SUB, D, V, 1);
    VMRun r = VMTest_Run(failing);
    ASSERT_TRUE(r.Failed());
    EXPECT_FALSE(Exception_IsPending());
    EXPECT_FALSE(g_JSThrowInProgress);

    KXObjectBase* held = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    const int32_t slot = held->m_slot;
    {
        GCOwnerScope hold(held);
        held->SetMemberReal("vm_reset_member", 1, 0);
        g_pGlobal->SetMemberObject("vm_reset_global", held, 0);
    }
    VMTest_ResetNames(4, 4);
    // Only the pointer is compared: the struct is freed by now.
    EXPECT_NE(g_GCObjectTable.objects[slot], held) << "the struct the global object held outlived the reset";
}

// The collector's id of the dispose member's name is looked up again in a new
// table: kept, it would name whatever new name took that id, and a dead
// struct's callable under that name would be called as its dispose method.
TEST_F(NameReset, TheDisposeNameIsFoundAgainInANewTable)
{
    const int32_t disposeId = Variable_GetSlot("@@Dispose@@");
    Run_SetGameRunning(true);
    GC_CollectAll(); // the collector finds the dispose name now
    VMTest_ResetNames(4, 4);
    int32_t reused = -1;
    std::string name;
    for (int i = 0; i < 64 && reused != disposeId; ++i)
    {
        name = "vm_reset_name" + std::to_string(i);
        reused = Variable_GetSlot(name.c_str());
    }
    ASSERT_EQ(reused, disposeId) << "no new name took the old id";

    auto* method = new CScriptRef();
    method->m_callBuiltin = CountCall;
    KXObjectBase* dead = nullptr;
    {
        GCOwnerScope holdMethod(method);
        dead = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GCOwnerScope holdDead(dead);
        RValue value;
        value.pObj = method;
        value.kind = VALUE_OBJECT;
        dead->SetMemberRValue(name.c_str(), &value, 0);
    }
    g_Called = 0;
    GC_CollectAll();
    EXPECT_EQ(g_Called, 0);
}
} // namespace
