// Instances (construction, motion), event dispatch (nesting limit, current
// event, room-change filter) and iteration over every kind of target id.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Option/CommandLine.h"
#include "Files/Object/InstanceIterator.h"
#include "Host/Window.h"

#include <cmath>
#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    PARENT = 0, // solid, persistent, depth 10, mask 3; Create 0, Step 1, Alarm 0 without code
    CHILD = 1,  // parent PARENT; Draw 2
    OTHER = 2,  // invisible; Create 5
};

class InstanceEventTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(3);
        o[PARENT] = ObjectDef{};
        o[PARENT]->name = "oParent";
        o[PARENT]->solid = true;
        o[PARENT]->persistent = true;
        o[PARENT]->depth = 10;
        o[PARENT]->mask = 3;
        o[PARENT]->events = {{EV_CREATE, 0, 0}, {EV_STEP, 0, 1}, {EV_ALARM, 0, -1}};
        o[CHILD] = ObjectDef{};
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = PARENT;
        o[CHILD]->events = {{EV_DRAW, 0, 2}};
        o[OTHER] = ObjectDef{};
        o[OTHER]->name = "oOther";
        o[OTHER]->visible = false;
        o[OTHER]->events = {{EV_CREATE, 0, 5}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
    }

    // An instance outside any room, kept alive until the fixture ends.
    static CInstance& Make(float x, float y, int32_t id, int32_t object, bool listed)
    {
        auto* inst = new CInstance(x, y, id, object, listed);
        GC_AddToRootContainer(inst);
        Instance_MapAdd(inst);
        return *inst;
    }
};
} // namespace

TEST_F(InstanceEventTest, ConstructionTakesTheObjectsSettings)
{
    CInstance& parent = Make(3, 4, 100001, PARENT, true);
    EXPECT_EQ(parent.m_kind, OBJECT_KIND_CINSTANCE);
    EXPECT_EQ(parent.m_id, 100001);
    EXPECT_EQ(parent.m_instanceFlags, uint32_t(INST_DRAWN_BY_SEQUENCE | INST_SOLID | INST_VISIBLE |
                                               INST_PERSISTENT | INST_BBOX_DIRTY));
    EXPECT_EQ(parent.m_depth, 10.0f);
    EXPECT_EQ(parent.m_maskIndex, 3);
    EXPECT_EQ(parent.m_xstart, 3.0f);
    EXPECT_EQ(parent.m_yprevious, 4.0f);
    EXPECT_EQ(parent.m_direction, 0.0f);
    EXPECT_EQ(parent.m_gravityDirection, 270.0f);
    for (int i = 0; i < INSTANCE_ALARMS; ++i)
        EXPECT_EQ(parent.GetAlarm(uint32_t(i)), -1);
    EXPECT_EQ(parent.GetAlarm(12), -1);
    parent.SetAlarm(12, 5); // ignored
    EXPECT_EQ(parent.PathTimelineIfAny(), nullptr);
    ASSERT_NE(parent.m_prototype, nullptr);
    EXPECT_STREQ(parent.m_prototype->m_class, "[[Instance]]");

    CInstance& other = Make(0, 0, 100002, OTHER, false);
    EXPECT_EQ(other.m_instanceFlags, uint32_t(INST_DRAWN_BY_SEQUENCE | INST_BBOX_DIRTY));
    EXPECT_EQ(Object_FindByIndex(OTHER)->m_instances.count, 0); // not entered

    // Lists: own and with-descendants.
    CInstance& child = Make(0, 0, 100003, CHILD, true);
    EXPECT_EQ(Object_FindByIndex(PARENT)->m_instances.count, 1);
    EXPECT_EQ(Object_FindByIndex(PARENT)->m_instancesWithDescendants.count, 2);
    Object_RemoveInstance(child.m_pObject, &child);
    EXPECT_EQ(Object_FindByIndex(PARENT)->m_instancesWithDescendants.count, 1);

    CInstance& none = Make(0, 0, 100004, 99, true);
    EXPECT_EQ(none.m_pObject, nullptr);
    EXPECT_EQ(Instance_FindById(-5), nullptr);
}

TEST_F(InstanceEventTest, MotionInSinglePrecision)
{
    CInstance& inst = Make(0, 0, 100001, OTHER, false);
    inst.SetHSpeed(3);
    inst.SetVSpeed(-4);
    EXPECT_EQ(inst.m_speed, 5.0f);
    EXPECT_NEAR(inst.m_direction, 53.13010f, 1e-4);

    struct Case
    {
        float set, direction;
    };
    for (Case c : {Case{-90, 270}, Case{725, 5}, Case{360, 0}, Case{-360, 0}})
    {
        inst.SetDirection(c.set);
        EXPECT_EQ(inst.m_direction, c.direction) << c.set;
    }
    inst.SetDirection(270);
    EXPECT_EQ(inst.m_hspeed, 0.0f); // cos(270) * 5 is snapped to 0
    EXPECT_EQ(inst.m_vspeed, 5.0f);

    // Setting the stored value changes nothing; snapping of near-whole values.
    inst.m_direction = 12.5f;
    inst.SetVSpeed(5.0f);
    EXPECT_EQ(inst.m_direction, 12.5f);
    inst.SetVSpeed(0);
    inst.SetHSpeed(2.99995f);
    EXPECT_EQ(inst.m_speed, 3.0f);
    EXPECT_EQ(inst.m_direction, 0.0f);

    // Friction stops at zero rather than reversing; gravity adds along its direction.
    inst.SetSpeed(0.5f);
    inst.m_friction = 1;
    inst.ApplyFrictionGravity();
    EXPECT_EQ(inst.m_speed, 0.0f);
    inst.m_friction = 0;
    inst.m_gravity = 2;
    inst.ApplyFrictionGravity();
    EXPECT_EQ(inst.m_vspeed, 2.0f);
    EXPECT_EQ(inst.m_direction, 270.0f);

    inst.SetPathPosition(1.5f);
    EXPECT_EQ(inst.PathTimelineIfAny()->pathPosition, 1.0f);
    EXPECT_EQ(inst.PathTimelineIfAny()->pathIndex, -1);
    inst.SetImageXScale(2);
    EXPECT_FALSE(inst.m_instanceFlags & INST_UNTRANSFORMED);
    inst.SetImageXScale(1);
    EXPECT_TRUE(inst.m_instanceFlags & INST_UNTRANSFORMED);
}

TEST_F(InstanceEventTest, DispatchPublishesTheRunningEventAndRestoresIt)
{
    CRoom* room = UseRoom();
    CInstance* child = room->AddNewInstance(0, 0, CHILD);
    int32_t seen[3] = {};
    g_Hooks[0] = [&](CInstance*, CInstance*)
    { seen[0] = g_EventType, seen[1] = g_EventNumber, seen[2] = g_EventObject; };
    g_EventType = 77;
    PerformEvent(child, child, CHILD, EV_CREATE, 0);
    EXPECT_EQ(Codes(), std::vector<int>{0});
    EXPECT_EQ(seen[0], EV_CREATE);
    EXPECT_EQ(seen[2], PARENT); // the defining object, not the instance's
    EXPECT_EQ(g_EventType, 77);
    EXPECT_EQ(g_EventDepth, 0);

    // Nothing for a missing object or event; a non-instance is refused.
    PerformEvent(child, child, 55, EV_CREATE, 0);
    PerformEvent(child, child, CHILD, EV_STEP, 3);
    EXPECT_EQ(g_Calls.size(), 1u);
    EXPECT_THROW(PerformEvent(g_pGlobal, g_pGlobal, CHILD, EV_CREATE, 0), ScriptErrorRaised);

    // Without a room nothing runs.
    Room_SetCurrent(nullptr);
    PerformEvent(child, child, CHILD, EV_CREATE, 0);
    EXPECT_EQ(g_Calls.size(), 1u);
}

TEST_F(InstanceEventTest, TheNestingLimitRaisesAndRecoversAfterExceptions)
{
    CRoom* room = UseRoom();
    CInstance* inst = room->AddNewInstance(0, 0, PARENT);
    g_Hooks[0] = [&](CInstance* self, CInstance*) { PerformEvent(self, self, PARENT, EV_CREATE, 0); };
    std::string message;
    try
    {
        PerformEvent(inst, inst, PARENT, EV_CREATE, 0);
    }
    catch (const ScriptErrorRaised& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message,
              "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    EXPECT_EQ(g_Calls.size(), size_t(EVENT_MAX_DEPTH)); // the 33rd does not run
    EXPECT_EQ(g_EventDepth, 0);

    // Exceptions caught outside the event leave no depth behind.
    g_Hooks[0] = [](CInstance*, CInstance*) { {
        KXTSLException::Report report;
        report.message = "thrown";
        throw KXTSLException(report);
    } };
    for (int i = 0; i < 40; ++i)
        EXPECT_THROW(PerformEvent(inst, inst, PARENT, EV_CREATE, 0), ScriptErrorRaised);
    EXPECT_EQ(g_EventDepth, 0);
    g_Hooks[0] = nullptr;
    g_Calls.clear();
    PerformEvent(inst, inst, PARENT, EV_CREATE, 0);
    EXPECT_EQ(Codes(), std::vector<int>{0});

    // The guarded form reports the exception as unhandled, which ends the
    // process with code 1 (caught here through the exit function).
    struct ProcessExit
    {
        int32_t code;
    };
    const RunnerOptions options = g_RunnerOptions;
    const int32_t pendingRoom = PendingRoom;
    g_RunnerOptions.noErrors = true;
    Error_SetExitFunction([](int32_t code) { throw ProcessExit{code}; });
    g_Hooks[0] = [](CInstance*, CInstance*) { {
        KXTSLException::Report report;
        report.message = "thrown";
        throw KXTSLException(report);
    } };
    try
    {
        Event_PerformGuarded(inst, inst, EV_CREATE, 0);
        ADD_FAILURE() << "the process did not end";
    }
    catch (const ProcessExit& e)
    {
        EXPECT_EQ(e.code, 1);
    }
    Error_SetExitFunction(nullptr);
    Error_ResetState();
    g_RunnerOptions = options;
    // The fatal report also asked the main loop to quit (a posted quit and the
    // quit room), which only the ended process would have read: a game started
    // later in this process stopped at its first message.
    PendingRoom = pendingRoom;
    HostMessage posted;
    while (Host_PeekMessage(&posted))
    {
    }
}

TEST_F(InstanceEventTest, PendingRoomChangeFiltersEvents)
{
    CRoom* room = UseRoom();
    CInstance* persistent = room->AddNewInstance(0, 0, PARENT);
    CInstance* plain = room->AddNewInstance(0, 0, OTHER);
    PendingRoom = 3;
    PerformEvent(plain, plain, OTHER, EV_CREATE, 0);
    PerformEvent(persistent, persistent, PARENT, EV_STEP, 0);
    PerformEvent(persistent, persistent, PARENT, EV_CREATE, 0);
    EXPECT_EQ(Codes(), std::vector<int>{0});
    Event_PerformAllInstances(EV_STEP, 0);
    EXPECT_EQ(g_Calls.size(), 1u);
    room->m_persistent = 1;
    PerformEvent(plain, plain, OTHER, EV_CREATE, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{0, 5}));
    PendingRoom = -1;
    Event_PerformAllInstances(EV_STEP, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{0, 5, 1}));
}

TEST_F(InstanceEventTest, IterationOverEveryTargetId)
{
    CRoom* room = UseRoom();
    CInstance* p = room->AddNewInstance(0, 0, PARENT);
    CInstance* c = room->AddNewInstance(0, 0, CHILD);
    CInstance* o = room->AddNewInstance(0, 0, OTHER);
    auto visit = [&](int32_t target, bool inactive = false)
    {
        std::vector<KXObjectBase*> out;
        InstanceIterator it;
        InstanceIter_Init(it, target, p, o, inactive);
        while (KXObjectBase* x = InstanceIter_Get(it))
        {
            out.push_back(x);
            InstanceIter_Next(it);
        }
        return out;
    };
    using V = std::vector<KXObjectBase*>;
    EXPECT_EQ(visit(-1), V{p});
    EXPECT_EQ(visit(-2), V{o});
    EXPECT_EQ(visit(-3), (V{p, c, o}));
    EXPECT_EQ(visit(-4), V{});
    EXPECT_EQ(visit(-5), V{g_pGlobal});
    EXPECT_EQ(visit(-7), V{});
    EXPECT_EQ(visit(PARENT), (V{p, c}));
    EXPECT_EQ(visit(CHILD), V{c});
    EXPECT_EQ(visit(77), V{}); // no such object
    EXPECT_EQ(visit(c->m_id), V{c});
    EXPECT_EQ(visit(999999), V{});

    // Deactivated instances: gone from the active list and the object's lists,
    // found again with include-inactive.
    c->m_instanceFlags |= INST_DEACTIVATED;
    Room_UpdateActiveLists(room);
    EXPECT_EQ(visit(-3), (V{p, o}));
    EXPECT_EQ(visit(PARENT), V{p});
    EXPECT_EQ(visit(PARENT, true), (V{p, c}));

    // A destroyed but not yet swept instance is still found by id.
    o->m_instanceFlags |= INST_DEAD;
    EXPECT_EQ(visit(o->m_id), V{o});

    Room_SetCurrent(nullptr);
    EXPECT_EQ(visit(-3), V{});
    EXPECT_EQ(Instance_ForEachTarget(
                  -3, [](KXObjectBase*, void*) { return true; }, nullptr),
              -1);
    Room_SetCurrent(room);
    EXPECT_EQ(Instance_ForEachTarget(
                  PARENT, [](KXObjectBase*, void*) { return true; }, nullptr),
              1);
}
