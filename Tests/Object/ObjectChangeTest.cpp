// instance_change takes effect in two stages: the instance is marked during
// the phase (still listed under its old object, found for the new one through
// the changed-object list) and relinked between phases.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Main.h"

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    ROCK = 0,
    BIRD = 1,
    BOSS = 2,
};

class ObjectChange : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Run_ClearDeferredLists();
        std::vector<std::optional<ObjectDef>> o(3);
        for (int32_t i : {ROCK, BIRD, BOSS})
        {
            o[size_t(i)] = ObjectDef{};
            o[size_t(i)]->name = "obj" + std::to_string(i);
        }
        o[BOSS]->depth = -7;
        o[ROCK]->events = {{EV_DESTROY, 0, 1}, {EV_CLEANUP, 0, 2}, {EV_PRECREATE, 0, 5}, {EV_CREATE, 0, 6}};
        o[BIRD]->events = {{EV_DESTROY, 0, 7}, {EV_CLEANUP, 0, 8}, {EV_PRECREATE, 0, 3}, {EV_CREATE, 0, 4}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        m_inst = UseRoom()->AddNewInstance(0, 0, ROCK);
    }
    void TearDown() override
    {
        Run_ClearDeferredLists();
        Fixture::TearDown();
    }
    static int32_t Listed(int32_t object) { return Object_FindByIndex(object)->m_instances.count; }
    // The instances a with-loop over the target visits.
    static int32_t Visited(int32_t target)
    {
        InstanceIterator it;
        InstanceIter_Init(it, target, nullptr, nullptr, false);
        int32_t n = 0;
        for (; InstanceIter_Get(it); InstanceIter_Next(it))
            ++n;
        return n;
    }
    CInstance* m_inst = nullptr;
};
} // namespace

TEST_F(ObjectChange, TwoChangesInAStepRelinkOnceIntoTheLastObject)
{
    Command_InstanceChange(m_inst, BIRD, false);
    Command_InstanceChange(m_inst, BOSS, false);
    EXPECT_EQ(m_inst->m_objectIndex, BOSS);
    EXPECT_EQ(m_inst->m_pPreviousObject, Object_FindByIndex(ROCK)); // the step's start
    EXPECT_TRUE(m_inst->m_instanceFlags & INST_OBJECT_CHANGED);
    // During the phase: still in the rock's lists, and seen by both targets once.
    EXPECT_EQ(Listed(ROCK), 1);
    EXPECT_EQ(Listed(BOSS), 0);
    EXPECT_EQ(Visited(ROCK), 1);
    EXPECT_EQ(Visited(BOSS), 1);
    EXPECT_EQ(Visited(BIRD), 0);
    EXPECT_EQ(Run_ChangedObjectInstances().count, 1); // recorded once
    // A newer data file keeps the depth; the object's mask and sprite come along.
    EXPECT_EQ(m_inst->m_depth, 0);

    Run_ProcessPending();
    EXPECT_EQ(Listed(ROCK), 0);
    EXPECT_EQ(Listed(BIRD), 0);
    EXPECT_EQ(Listed(BOSS), 1);
    EXPECT_EQ(Visited(ROCK), 0);
    EXPECT_EQ(Visited(BOSS), 1);
    EXPECT_EQ(m_inst->m_pPreviousObject, nullptr);
    EXPECT_FALSE(m_inst->m_instanceFlags & INST_OBJECT_CHANGED);
    EXPECT_EQ(Run_ChangedObjectInstances().count, 0);
}

TEST_F(ObjectChange, AnInstanceRemovedBeforeTheRelinkLeavesItsOldLists)
{
    Command_InstanceChange(m_inst, BOSS, false);
    Command_InstanceDestroy(m_inst);
    Room_GetCurrent()->RemoveDeadInstances(false);
    EXPECT_EQ(Listed(ROCK), 0);
    EXPECT_EQ(Listed(BOSS), 0);
    Run_ProcessPending(); // nothing left to relink
    EXPECT_EQ(Listed(BOSS), 0);
}

// With events the old object's Destroy and Clean up run before the change
// and the new object's Pre-create and Create after it; an instance already
// in its destroy sequence gets only the second pair.
TEST_F(ObjectChange, EventsRunAroundTheChangeFromTheRightObjects)
{
    struct Case
    {
        const char* what;
        bool events, destroyStarted;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"without events", false, false, {}},
        {"with events", true, false, {1, 2, 3, 4}},
        {"with events, destroy under way", true, true, {3, 4}},
    };
    for (const Case& c : cases)
    {
        CInstance* inst = m_room->AddNewInstance(0, 0, ROCK);
        if (c.destroyStarted) inst->m_instanceFlags |= INST_DESTROY_STARTED;
        g_Calls.clear();
        Command_InstanceChange(inst, BIRD, c.events);
        EXPECT_EQ(Codes(inst), c.codes) << c.what;
        EXPECT_EQ(inst->m_objectIndex, BIRD) << c.what;
        g_Calls.clear();
        Command_InstanceChange(inst, BIRD, c.events); // into its own object: nothing
        EXPECT_TRUE(g_Calls.empty()) << c.what;
        Run_ProcessPending();
    }
    std::string error;
    try
    {
        Command_InstanceChange(m_inst, 42, true);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_NE(error.find("Asking to change into non-existing object: 42"), std::string::npos) << error;
    EXPECT_EQ(m_inst->m_objectIndex, ROCK);
}
