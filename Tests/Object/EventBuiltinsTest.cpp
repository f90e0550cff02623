// event_perform, event_user, event_perform_object and event_inherited on
// instances of objects from the data file, with events inherited from
// parents and nested events.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Misc.h"

#include <string>
#include <vector>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    GRAND = 0,  // User 0 code 3, Step code 4, Collision with OTHER code 8
    PARENT = 1, // parent GRAND; User 0 code 5, Step code 7
    CHILD = 2,  // parent PARENT; no events of its own
    OTHER = 3,  // Draw code 9
};

class EventBuiltins : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        int32_t id = -1;
        if (!Function_Find("event_perform", &id)) Misc_RegisterEventBuiltins();
        std::vector<std::optional<ObjectDef>> o(4);
        o[GRAND] = ObjectDef{};
        o[GRAND]->name = "oGrand";
        o[GRAND]->events = {{EV_OTHER, 10, 3}, {EV_STEP, 0, 4}, {EV_COLLISION, OTHER, 8}};
        o[PARENT] = ObjectDef{};
        o[PARENT]->name = "oParent";
        o[PARENT]->parent = GRAND;
        o[PARENT]->events = {{EV_OTHER, 10, 5}, {EV_STEP, 0, 7}};
        o[CHILD] = ObjectDef{};
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = PARENT;
        o[OTHER] = ObjectDef{};
        o[OTHER]->name = "oOther";
        o[OTHER]->events = {{EV_DRAW, 0, 9}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        UseRoom();
    }
    static CInstance& Make(int32_t id, int32_t object)
    {
        auto* inst = new CInstance(0, 0, id, object, true);
        GC_AddToRootContainer(inst);
        Instance_MapAdd(inst);
        return *inst;
    }
    static void Run(const char* name, CInstance* self, std::vector<RValue> args)
    {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
    }
};
} // namespace

TEST_F(EventBuiltins, EventsRunTheNearestHandlerAndInheritedGoesOneParentUp)
{
    CInstance& child = Make(100001, CHILD);
    // The handler a call reaches, and what event_inherited from there adds.
    g_Hooks[5] = [](CInstance* self, CInstance*) { Run("event_inherited", self, {}); };
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"event_user", {RValue(0.0)}, {5, 3}},
        {"event_perform", {RValue(double(EV_OTHER)), RValue(10.0)}, {5, 3}},
        {"event_perform", {RValue(double(EV_STEP)), RValue(0.0)}, {7}},
        {"event_perform", {RValue(double(EV_COLLISION)), RValue(double(OTHER))}, {8}},
        {"event_perform_object", {RValue(double(GRAND)), RValue(double(EV_OTHER)), RValue(10.0)}, {3}},
        {"event_perform_object", {RValue(double(OTHER)), RValue(double(EV_DRAW)), RValue(0.0)}, {9}},
        // Events nobody has, and numbers no event has, run nothing.
        {"event_user", {RValue(5.0)}, {}},
        {"event_perform", {RValue(99.0), RValue(0.0)}, {}},
        {"event_perform", {RValue(-1.0), RValue(-1.0)}, {}},
        {"event_perform_object", {RValue(42.0), RValue(double(EV_STEP)), RValue(0.0)}, {}},
    };
    for (const Case& c : cases)
    {
        g_Calls.clear();
        Run(c.name, &child, c.args);
        EXPECT_EQ(Codes(), c.codes) << c.name;
        EXPECT_EQ(g_EventDepth, 0) << c.name;
    }
}

TEST_F(EventBuiltins, InheritedAfterANestedEventKeepsItsOwnEvent)
{
    CInstance& child = Make(100001, CHILD);
    // PARENT's Step performs a user event, then calls the inherited Step.
    g_Hooks[7] = [](CInstance* self, CInstance*)
    {
        Run("event_user", self, {RValue(0.0)});
        Run("event_inherited", self, {});
    };
    // GRAND's user event, reached by inheritance, has no parent to go to.
    g_Hooks[3] = [](CInstance* self, CInstance*) { Run("event_inherited", self, {}); };
    g_Hooks[5] = [](CInstance* self, CInstance*) { Run("event_inherited", self, {}); };
    Run("event_perform", &child, {RValue(double(EV_STEP)), RValue(0.0)});
    EXPECT_EQ(Codes(), (std::vector<int>{7, 5, 3, 4}));
    EXPECT_EQ(g_EventDepth, 0);
}
