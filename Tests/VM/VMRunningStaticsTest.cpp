#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Object/Instance.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <gtest/gtest.h>
#include <vector>

using namespace bc;

// A member that a struct without a prototype does not hold is looked for in
// the static struct of the running code block, and from there up its chain.

namespace
{
constexpr int16_t kArgument = -15;
constexpr int16_t kStackTop = -9;
constexpr int16_t kStatics = -16;

class VMRunningStatics : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

// argument0.<member> after the running block's statics got <member> = 5
// (when storeStatic), for a struct with or without a prototype.
VMRun ReadThroughStruct(int32_t member, bool storeStatic, bool withPrototype, bool general)
{
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(s);
    if (withPrototype)
    {
        GCOwnerScope owner(s);
        s->SetPrototype(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    }
    ByteCodeAssembler a;
    if (storeStatic) a.PushD(5).Pop(V, D, kStatics, VarRef(member));
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    a.PushVar(kArgument, VarRef(argument0)).PushE(kStackTop).PushVar(0, VarRef(member, false)).Ret(V);
    std::vector<RValue> args(1);
    args[0].pObj = s;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    g_VMGeneralFormsOnly = general;
    VMRun r = VMTest_Run(a.Finish(), &args, nullptr, nullptr, 1);
    g_VMGeneralFormsOnly = false;
    Exception_ClearPending();
    GC_RemoveFromRootContainer(s);
    return r;
}
} // namespace

TEST_F(VMRunningStatics, AStructWithoutPrototypeReadsTheRunningBlocksStatics)
{
    const int32_t member = Variable_GetSlot("staticOnlyMember");
    for (bool general : {true, false})
    {
        VMRun found = ReadThroughStruct(member, true, false, general);
        ASSERT_FALSE(found.Failed()) << found.error;
        EXPECT_EQ(found.value.Kind(), VALUE_REAL);
        EXPECT_EQ(found.value.val, 5.0);
        RValue_Free(&found.value);

        // A struct with a prototype walks its own chain only; a block whose
        // statics were never made has nothing to give.
        for (auto [storeStatic, withPrototype] : {std::pair{true, true}, std::pair{false, false}})
        {
            VMRun missing = ReadThroughStruct(member, storeStatic, withPrototype, general);
            EXPECT_TRUE(missing.Failed()) << "general " << general << " statics " << storeStatic;
            EXPECT_NE(missing.error.find("Variable Get -9."), std::string::npos) << missing.error;
            RValue_Free(&missing.value);
        }
    }
}

namespace
{
void CollectEverything(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_CollectAll();
    result = RValue(0.0);
}
} // namespace

// A constructor runs with its block's statics as self's prototype and gives
// self its own prototype back when it returns. A collection inside it scans
// self (and finds nothing but a number in it); what self gets back must be
// seen by the next one, or a prototype held by self alone is freed.
TEST_F(VMRunningStatics, AConstructorGivesSelfItsPrototypeBackWhereTheCollectorSeesIt)
{
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(false);
    int32_t collect;
    if (!Function_Find("vm_test_collect_all", &collect))
    {
        Function_Add("vm_test_collect_all", CollectEverything, 0, false);
        collect = g_BuiltinFunctionCount - 1;
    }
    KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(self);
    self->SetMemberReal("n", 1, 0);
    KXObjectBase* prototype = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    self->SetPrototype(prototype);
    prototype->SetMemberReal("p", 2, 0);
    GC_CollectAll();

    ByteCodeAssembler constructor;
    constructor.Call(collect, 0).PopZ(V).PushI(0).Conv(I, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{constructor.Finish(), 0}});
    Script_Get(0)->m_code->m_flags |= CODE_FLAG_CONSTRUCTOR;
    ByteCodeAssembler a;
    a.Call(SCRIPT_ID_BASE, 0).Ret(V);
    VMRun r = VMTest_Run(a, nullptr, reinterpret_cast<CInstance*>(self));
    ASSERT_FALSE(r.Failed()) << r.error;
    ASSERT_EQ(self->m_prototype, prototype);

    GC_CollectAll();
    GC_CollectAll();
    const int32_t slot = prototype->m_slot;
    EXPECT_TRUE(slot >= 0 && slot < g_GCObjectTable.capacity && g_GCObjectTable.objects[slot] == prototype)
        << "the prototype held by self alone was freed";
    GC_RemoveFromRootContainer(self);
    GC_SetStressMode(stress);
}
