// Debug references to the variables of instances.
#include "Object/ObjectTestSupport.h"
#include "OverlayTestSupport.h"

#include "Files/Variable/Variable.h"

namespace
{
class OverlayInstances : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        OverlayTest::RegisterBuiltins();
        DebugView_Init();
        std::vector<std::optional<DataFile::ObjectDef>> objects(1);
        objects[0] = DataFile::ObjectDef{};
        objects[0]->name = "oShip";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(objects, 15); }));
    }
    void TearDown() override
    {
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
    DebugRef* ref = DebugRef_FromHandle(handle.v32);
    ASSERT_NE(ref, nullptr);
    RValue v;
    ASSERT_TRUE(DebugRef_Get(ref, &v));
    EXPECT_EQ(v.val, 5.0);
    // A deactivated instance keeps its variables readable.
    ship->m_instanceFlags |= INST_DEACTIVATED;
    EXPECT_TRUE(DebugRef_Get(ref, &v));
    ship->m_instanceFlags &= ~INST_DEACTIVATED;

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
} // namespace
