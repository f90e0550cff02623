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
} // namespace
