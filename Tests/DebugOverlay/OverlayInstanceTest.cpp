// Debug references to the variables of instances.
#include "Object/ObjectTestSupport.h"
#include "OverlayTestSupport.h"

#include "Files/Code/Error.h"
#include "Files/DebugOverlay/OverlayViews.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

namespace
{
// Every test starts from a loaded data file holding one object, oShip at index 0, so a real room
// can create instances whose variables the overlay then refers to.
class OverlayInstances : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        // Registration skips families that are already present, so running it before each test is
        // harmless.
        OverlayTest::RegisterBuiltins();
        DebugView_Init();
        std::vector<std::optional<DataFile::ObjectDef>> objects(1);
        objects[0] = DataFile::ObjectDef{};
        objects[0]->name = "oShip";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(objects, 15); }));
    }
    void TearDown() override
    {
        // The overlay is closed before the base fixture takes down the objects its references
        // point at.
        DebugView_Shutdown();
        g_DebugOverlayVisible = 0;
        ObjectTest::Fixture::TearDown();
    }
};

TEST_F(OverlayInstances, AReferenceToADestroyedInstanceCannotBeRead)
{
    CInstance* ship = UseRoom()->CreateInstanceAtDepth(10, 20, 0, 0);
    ASSERT_NE(ship, nullptr);
    const int32_t hp = Variable_GetSlot("hp");
    const RValue five(5.0);
    // ARRAY_INDEX_NONE addresses the variable itself rather than an element of an array.
    Variable_SetOnObject(ship, hp, ARRAY_INDEX_NONE, &five);

    RValue target;
    target.pObj = ship;
    target.kind = VALUE_OBJECT;
    RValue name;
    RValue_SetString(&name, "hp");
    RValue args[2] = {target, name};
    RValue handle;
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("ref_create", &id));
    Function_CallByIndex(id, handle, nullptr, nullptr, 2, args);
    // The built-in answers with a handle, not a pointer. Its 32-bit field is looked up to reach
    // the reference object.
    DebugRef* ref = DebugRef_FromHandle(handle.v32);
    ASSERT_NE(ref, nullptr);
    RValue v;
    ASSERT_TRUE(DebugRef_Get(ref, &v));
    EXPECT_EQ(v.val, 5.0);
    // A deactivated instance keeps its variables readable.
    ship->m_instanceFlags |= INST_DEACTIVATED;
    EXPECT_TRUE(DebugRef_Get(ref, &v));
    ship->m_instanceFlags &= ~INST_DEACTIVATED;

    // Only the flag is set and the instance is not really destroyed, so its memory stays valid and
    // the flag can be taken back at the end.
    ship->m_instanceFlags |= INST_DEAD;
    EXPECT_FALSE(DebugRef_Get(ref, &v));
    EXPECT_FALSE(DebugRef_Set(ref, &five)); // writes fail silently
    // Its watch draws "Unable to evaluate" without complaint.
    Function_Find("dbg_watch", &id);
    RValue none;
    Function_CallByIndex(id, none, nullptr, nullptr, 1, &handle);
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayDebugViewBit;
    DebugView_BeginFrame();
    DebugView_DrawMainWindow();
    ship->m_instanceFlags &= ~INST_DEAD;
}

// A write that the variable refuses (a built-in without a setter) fails
// silently, from a control and from a paste alike: the overlay draws inside
// the frame, where no script error can be raised.
TEST_F(OverlayInstances, AWriteTheVariableRefusesFailsSilently)
{
    // The table of built-in variables outlives a test, so it is filled only when no earlier test
    // has done it.
    if (g_InstanceBuiltinCount == 0)
        Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    CInstance* ship = UseRoom()->CreateInstanceAtDepth(10, 20, 0, 0);
    ASSERT_NE(ship, nullptr);
    RValue target;
    target.pObj = ship;
    target.kind = VALUE_OBJECT;
    RValue name;
    RValue_SetString(&name, "id");
    RValue args[2] = {target, name};
    RValue handle;
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("ref_create", &id));
    Function_CallByIndex(id, handle, nullptr, nullptr, 2, args);
    DebugRef* ref = DebugRef_FromHandle(handle.v32);
    ASSERT_NE(ref, nullptr);
    // The id is kept so that the last checks can show that neither the direct write, the drop-down
    // nor the paste changed it.
    const int32_t before = ship->m_id;
    const RValue five(5.0);
    EXPECT_FALSE(DebugRef_Set(ref, &five));
    RValue items;
    RValue_SetString(&items, "A:1,B:2");
    RValue dropArgs[2] = {handle, items};
    ASSERT_TRUE(Function_Find("dbg_drop_down", &id));
    RValue none;
    Function_CallByIndex(id, none, nullptr, nullptr, 2, dropArgs);
    // The new control is reached by following the last entry at each level: view, section,
    // control. It works because nothing is added after the drop-down.
    OVDebugViewControl* root = DebugView_GetViewRoot();
    ASSERT_NE(root->last, nullptr);
    DBGSection* section = root->last->last;
    ASSERT_NE(section, nullptr);
    auto* drop = dynamic_cast<DBGDropDown*>(section->last);
    ASSERT_NE(drop, nullptr);
    drop->Choose(1);
    // The paste reports success although its write is refused. The true result is no proof that
    // the value 7 arrived, which is why the id is compared next.
    EXPECT_TRUE(section->LoadText("{\"id\": 7}"));
    EXPECT_EQ(ship->m_id, before);
    EXPECT_FALSE(g_ErrorRaised);
}
} // namespace
