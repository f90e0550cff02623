// The instance and collision-query built-ins.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Function/Families.h"
#include "Files/Object/Object_Init.h"
#include "Files/Option/Option.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    BASE = 0,
    CHILD = 1, // parent BASE
    LONE = 2,
};

class InstanceBuiltins : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("instance_find", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(3);
        o[BASE] = ObjectDef{};
        o[BASE]->name = "oBase";
        o[CHILD] = ObjectDef{};
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = BASE;
        o[LONE] = ObjectDef{};
        o[LONE]->name = "oLone";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        Sprite_Shutdown();
        m_box = Sprite_CreateNew();
        CSprite* s = Sprite_Get(m_box);
        s->m_numFrames = 1;
        s->m_width = s->m_height = 10;
        s->m_bboxRight = s->m_bboxBottom = 9;
        s->m_collisionKind = COLLISION_BOX;
        g_Options.collisionCompat = false;
        g_CollisionWholeRoom = false;
        UseRoom();
        CollisionTree_Reset();
    }
    void TearDown() override
    {
        CollisionTree_Destroy();
        g_CollisionWholeRoom = false;
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    CInstance* Add(float x, float y, int32_t object)
    {
        CInstance* inst = m_room->AddNewInstance(x, y, object);
        inst->SetSpriteIndex(m_box);
        CollisionTree_Add(inst);
        return inst;
    }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        return result;
    }
    // The instance id a result names, or -4 for noone.
    static int32_t Id(const RValue& v)
    {
        if (v.Kind() == VALUE_REF) return v.v32;
        return int32_t(v.val);
    }
    int32_t m_box = -1;
};
} // namespace

TEST_F(InstanceBuiltins, FindCountAndExist)
{
    CInstance* a = Add(0, 0, BASE);
    CInstance* b = Add(50, 0, CHILD);
    Add(90, 0, LONE);
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 2); // with descendants
    EXPECT_EQ(Id(Call("instance_find", {RValue(double(BASE)), RValue(1.0)})), b->m_id);
    EXPECT_EQ(Id(Call("instance_find", {RValue(double(BASE)), RValue(-1.0)})), -4);
    EXPECT_EQ(Id(Call("instance_find", {RValue(double(BASE)), RValue(2.0)})), -4);
    EXPECT_EQ(Call("instance_exists", {RValue(double(a->m_id))}).val, 1);
    EXPECT_EQ(Call("instance_exists", {RValue()}).val, 0);
    a->m_instanceFlags |= INST_DEAD;
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 1);
    EXPECT_EQ(Id(Call("instance_find", {RValue(double(BASE)), RValue(0.0)})), b->m_id);
    a->m_instanceFlags &= ~INST_DEAD;
}

TEST_F(InstanceBuiltins, NearestAndFurthestKeepTheFirstOnTies)
{
    CInstance* left = Add(-10, 0, BASE);
    CInstance* right = Add(10, 0, BASE);
    EXPECT_EQ(Id(Call("instance_nearest", {RValue(0.0), RValue(0.0), RValue(double(BASE))})), left->m_id);
    EXPECT_EQ(Id(Call("instance_furthest", {RValue(0.0), RValue(0.0), RValue(double(BASE))})), left->m_id);
    EXPECT_EQ(Id(Call("instance_nearest", {RValue(9.0), RValue(0.0), RValue(-3.0)})), right->m_id);
    EXPECT_EQ(Id(Call("instance_nearest", {RValue(0.0), RValue(0.0), RValue(-1.0)}, left)), -4);
}

TEST_F(InstanceBuiltins, FailedCreationAnswersNoone)
{
    Room_SetCurrent(nullptr);
    const RValue depth = Call("instance_create_depth", {RValue(0.0), RValue(0.0), RValue(0.0), RValue(double(BASE))});
    EXPECT_EQ(depth.Kind(), VALUE_REAL);
    EXPECT_EQ(depth.val, -4);
    const RValue layer = Call("instance_create_layer", {RValue(0.0), RValue(0.0), RValue(3.0), RValue(double(BASE))});
    EXPECT_EQ(layer.val, -4);
    UseRoom();
    const RValue made = Call("instance_create_depth", {RValue(5.0), RValue(6.0), RValue(0.0), RValue(double(LONE))});
    ASSERT_EQ(made.Kind(), VALUE_REF);
    EXPECT_EQ(Instance_FindById(made.v32)->m_objectIndex, LONE);
}

TEST_F(InstanceBuiltins, CreationErrorsNameWhatIsMissingAndMakeNothing)
{
    struct Case
    {
        const char* builtin;
        RValue where; // depth, layer id or layer name
        double object;
        const char* raised; // "" when only logged
    };
    RValue nowhere;
    RValue_SetString(&nowhere, "Nowhere");
    const Case cases[] = {
        {"instance_create_depth", RValue(0.0), 9999, "Creating instance for non-existing object: 9999"},
        {"instance_create_layer", RValue(0.0), 9999, "Creating instance for non-existing object: 9999"},
        {"instance_create_layer", RValue(12345.0), LONE, ""},
        {"instance_create_layer", nowhere, LONE,
         "instance_create_layer :: specified layer \"Nowhere\" does not exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.raised);
        std::string message;
        RValue made;
        try
        {
            made = Call(c.builtin, {RValue(0.0), RValue(0.0), c.where, RValue(c.object)});
        }
        catch (const ScriptErrorRaised& e)
        {
            message = e.what();
        }
        if (*c.raised)
            EXPECT_NE(message.find(c.raised), std::string::npos) << message;
        else
        {
            EXPECT_EQ(message, "");
            EXPECT_EQ(made.val, -4);
        }
        EXPECT_EQ(Call("instance_number", {RValue(-3.0)}).val, 0);
    }
}

namespace
{
CInstance* g_CalledSelf = nullptr;
void RecordSelf(CInstance* self, CInstance*, RValue*, int, RValue**)
{
    g_CalledSelf = self;
}
} // namespace

// A struct of initial variables whose method refers to the struct: the new
// instance's copy, and the struct's own method, run with the instance as self
// wherever they are called from.
TEST_F(InstanceBuiltins, AVariablesStructsOwnMethodIsRunByTheNewInstance)
{
    CInstance* caller = Add(0, 0, BASE);
    struct Case
    {
        const char* what;
        bool boundSelfToo; // method(struct, fn) binds both; compiled code's literals only this
    };
    for (const Case& c : {Case{"compiled literal", false}, Case{"method()", true}})
    {
        SCOPED_TRACE(c.what);
        RValue vars;
        Struct_Create(&vars);
        GC_AddToRootContainer(vars.pObj);
        RValue method;
        Method_CreateForFunction(&method, RecordSelf, vars.pObj);
        if (c.boundSelfToo) static_cast<CScriptRef*>(method.pObj)->m_boundSelf = vars;
        vars.pObj->SetMemberRValue("m", &method, 0);
        vars.pObj->SetMemberReal("a", 5, 0);

        const RValue made = Call("instance_create_depth",
                                 {RValue(0.0), RValue(0.0), RValue(0.0), RValue(double(LONE)), vars}, caller);
        ASSERT_EQ(made.Kind(), VALUE_REF);
        CInstance* inst = Instance_FindById(made.v32);
        ASSERT_NE(inst, nullptr);
        ASSERT_NE(inst->FindMember("a"), nullptr);
        EXPECT_EQ(inst->FindMember("a")->val, 5);
        for (KXObjectBase* holder : {static_cast<KXObjectBase*>(inst), vars.pObj})
        {
            const RValue* held = holder->FindMember("m");
            ASSERT_NE(held, nullptr);
            g_CalledSelf = nullptr;
            RValue result;
            Method_Call(caller, caller, &result, 0, held, nullptr);
            EXPECT_EQ(g_CalledSelf, inst) << (holder == inst ? "instance's" : "struct's");
        }
        GC_RemoveFromRootContainer(vars.pObj);
    }
}

TEST_F(InstanceBuiltins, DeactivateThenActivateInOneStep)
{
    CInstance* a = Add(0, 0, BASE);
    Call("instance_deactivate_object", {RValue(double(BASE))});
    EXPECT_TRUE(a->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 0);
    Call("instance_activate_object", {RValue(double(BASE))});
    EXPECT_FALSE(a->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_EQ(Run_ActivationChangedInstances().count, 1); // recorded once
    Run_ProcessPending();
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 1);

    // Deactivating everything but self.
    CInstance* b = Add(30, 0, LONE);
    Call("instance_deactivate_all", {RValue(1.0)}, b);
    EXPECT_TRUE(a->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_FALSE(b->m_instanceFlags & INST_DEACTIVATED);
    Run_ProcessPending();
    Call("instance_activate_all", {});
    EXPECT_FALSE(a->m_instanceFlags & INST_DEACTIVATED);
    Run_ProcessPending();
}

TEST_F(InstanceBuiltins, PointRectangleAndPositionQueries)
{
    CInstance* a = Add(0, 0, BASE);
    CInstance* c = Add(40, 0, LONE); // uninterested: the query prepares the tree for it
    EXPECT_EQ(Id(Call("collision_point", {RValue(5.0), RValue(5.0), RValue(-3.0), RValue(0.0), RValue(0.0)})), a->m_id);
    EXPECT_EQ(Id(Call("collision_point", {RValue(5.0), RValue(5.0), RValue(-3.0), RValue(0.0), RValue(1.0)}, a)), -4);
    EXPECT_EQ(Id(Call("collision_point", {RValue(10.0), RValue(5.0), RValue(-3.0), RValue(0.0), RValue(0.0)})), -4);
    EXPECT_EQ(Id(Call("collision_rectangle", {RValue(30.0), RValue(0.0), RValue(45.0), RValue(3.0), RValue(double(LONE)),
                                              RValue(0.0), RValue(0.0)})),
              c->m_id);
    EXPECT_EQ(Id(Call("instance_position", {RValue(45.0), RValue(5.0), RValue(double(BASE))})), -4);
    EXPECT_EQ(Call("position_meeting", {RValue(45.0), RValue(5.0), RValue(-1.0)}, c).val, 1);
    EXPECT_EQ(Call("position_empty", {RValue(25.0), RValue(5.0)}).val, 1);
    EXPECT_EQ(Id(Call("instance_place", {RValue(35.0), RValue(0.0), RValue(double(LONE))}, a)), c->m_id);
    EXPECT_FLOAT_EQ(a->m_x, 0); // left where it was
}

TEST_F(InstanceBuiltins, DestroyRunsTheEventsOnce)
{
    CInstance* a = Add(0, 0, BASE);
    CInstance* b = Add(0, 0, LONE);
    Call("instance_destroy", {}, a);
    EXPECT_TRUE(a->m_instanceFlags & INST_DEAD);
    Call("instance_destroy", {RValue(double(b->m_id)), RValue(0.0)}, a);
    EXPECT_TRUE(b->m_instanceFlags & INST_DEAD);
    EXPECT_FALSE(b->m_instanceFlags & INST_DESTROY_STARTED); // only Clean up ran
    EXPECT_EQ(g_DeadInstanceCount, 2);
    m_room->RemoveDeadInstances(false);
    EXPECT_EQ(g_DeadInstanceCount, 0);
}

TEST_F(InstanceBuiltins, CopyTakesEverythingButTheId)
{
    CInstance* a = Add(12, 34, BASE);
    a->SetHSpeed(3);
    a->SetAlarm(2, 9);
    const int32_t var = Variable_GetSlot("copy_score");
    RValue v{77.0};
    Value_AssignCopy(a->FindOrAddSlotInMap(var), &v);
    g_Calls.clear();
    const RValue made = Call("instance_copy", {RValue(1.0)}, a);
    ASSERT_EQ(made.Kind(), VALUE_REF);
    CInstance* c = Instance_FindById(made.v32);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->m_id, a->m_id);
    EXPECT_FLOAT_EQ(c->m_x, 12);
    EXPECT_FLOAT_EQ(c->m_hspeed, 3);
    EXPECT_EQ(c->GetAlarm(2), 9);
    EXPECT_EQ(c->FindOrAddSlotInMap(var)->val, 77);
    EXPECT_TRUE(c->m_instanceFlags & INST_CREATE_RUN);
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 2);
    Room_SetCurrent(nullptr);
    EXPECT_EQ(Call("instance_copy", {RValue(0.0)}, a).val, -1);
}

TEST_F(InstanceBuiltins, RegionsCountTouchingBoxesAsInside)
{
    CInstance* touching = Add(100, 50, BASE); // box 100..110: touches the right edge
    CInstance* away = Add(150, 50, BASE);
    CInstance* me = Add(10, 10, LONE);
    Call("instance_deactivate_region", {RValue(0.0), RValue(0.0), RValue(100.0), RValue(100.0), RValue(1.0), RValue(1.0)},
         me);
    EXPECT_TRUE(touching->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_FALSE(away->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_FALSE(me->m_instanceFlags & INST_DEACTIVATED);
    Run_ProcessPending();
    // No sprite: the position is tested as a point, the edge counting as inside.
    touching->SetSpriteIndex(-1);
    Call("instance_activate_region", {RValue(100.0), RValue(0.0), RValue(10.0), RValue(50.0), RValue(1.0)});
    EXPECT_FALSE(touching->m_instanceFlags & INST_DEACTIVATED);
    Run_ProcessPending();
}

TEST_F(InstanceBuiltins, SnappedAndPointActions)
{
    CInstance* a = Add(32, 16, BASE);
    CInstance* b = Add(100, 100, LONE);
    EXPECT_EQ(Call("place_snapped", {RValue(16.0), RValue(16.0)}, a).val, 1);
    EXPECT_EQ(Call("place_snapped", {RValue(0.0), RValue(0.0)}, b).val, 1);
    EXPECT_EQ(Call("place_snapped", {RValue(16.0), RValue(0.0)}, b).val, 0);
    Call("position_change", {RValue(105.0), RValue(105.0), RValue(double(BASE)), RValue(0.0)});
    EXPECT_EQ(b->m_objectIndex, BASE);
    Call("position_destroy", {RValue(35.0), RValue(20.0)});
    EXPECT_TRUE(a->m_instanceFlags & INST_DEAD);
    EXPECT_FALSE(b->m_instanceFlags & INST_DEAD);
    m_room->RemoveDeadInstances(false);
}

TEST_F(InstanceBuiltins, ListQueriesAppendNearestFirst)
{
    CInstance* far = Add(40, 0, BASE);
    CInstance* near = Add(5, 0, CHILD);
    Add(200, 200, BASE);
    const int32_t list = DS_ListCreate();
    const RValue n = Call("collision_circle_list", {RValue(0.0), RValue(0.0), RValue(60.0), RValue(double(BASE)),
                                                    RValue(0.0), RValue(0.0), RValue(double(list)), RValue(1.0)});
    EXPECT_EQ(n.val, 2);
    CDS_List* l = DS_GetList(list);
    ASSERT_EQ(l->Size(), 2);
    EXPECT_EQ(l->GetValue(0)->v32, near->m_id);
    EXPECT_EQ(l->GetValue(1)->v32, far->m_id);
    // The list is not cleared first.
    Call("instance_position_list", {RValue(45.0), RValue(5.0), RValue(-3.0), RValue(double(list)), RValue(0.0)});
    EXPECT_EQ(l->Size(), 3);
    EXPECT_EQ(l->GetValue(2)->v32, far->m_id);
    // Self placed at x, y: nearest to (x, y) first, measured to the origins.
    CInstance* me = Add(300, 300, LONE);
    me->SetImageXScale(4); // 40 wide: at x 10 it spans both
    const RValue placed = Call("instance_place_list",
                               {RValue(10.0), RValue(0.0), RValue(-3.0), RValue(double(list)), RValue(1.0)}, me);
    EXPECT_EQ(placed.val, 2);
    ASSERT_EQ(l->Size(), 5);
    EXPECT_EQ(l->GetValue(3)->v32, near->m_id);
    EXPECT_EQ(l->GetValue(4)->v32, far->m_id);
    EXPECT_FLOAT_EQ(me->m_x, 300);
    DS_ListDestroy(list);
}

// instance_change into an ancestor: the instance stands in its old object's
// list (inside the ancestor's) and in the changed-object list until the
// relink, and is still seen once.
TEST_F(InstanceBuiltins, AChangedInstanceIsVisitedAndCountedOnce)
{
    Run_ClearDeferredLists();
    Add(0, 0, BASE);
    CInstance* c = Add(50, 0, CHILD);
    Command_InstanceChange(c, BASE, false);
    auto visited = [](int32_t target)
    { return Instance_ForEachTarget(target, [](KXObjectBase*, void*) { return true; }, nullptr); };
    struct Case
    {
        int32_t target;
        int32_t visited, counted;
    };
    // The old object's with-loop still reaches it; its count leaves it out.
    const Case during[] = {{BASE, 2, 2}, {CHILD, 1, 0}, {-3, 2, 2}};
    const Case after[] = {{BASE, 2, 2}, {CHILD, 0, 0}, {-3, 2, 2}};
    for (const Case& k : during)
    {
        EXPECT_EQ(visited(k.target), k.visited) << "during the step, target " << k.target;
        EXPECT_EQ(Call("instance_number", {RValue(double(k.target))}).val, k.counted) << "target " << k.target;
    }
    Run_ProcessPending();
    for (const Case& k : after)
    {
        EXPECT_EQ(visited(k.target), k.visited) << "after the relink, target " << k.target;
        EXPECT_EQ(Call("instance_number", {RValue(double(k.target))}).val, k.counted) << "target " << k.target;
    }
    Run_ClearDeferredLists();
}

// A copy made after its source changed object this step is already in the
// new object's lists: it counts there, and a later change of the copy moves it.
TEST_F(InstanceBuiltins, ACopyOfAChangedInstanceCountsAndChangesLikeAnyOther)
{
    Run_ClearDeferredLists();
    CInstance* a = Add(0, 0, BASE);
    Call("instance_change", {RValue(double(LONE)), RValue(0.0)}, a);
    const RValue made = Call("instance_copy", {RValue(0.0)}, a);
    CInstance* c = Instance_FindById(made.v32);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Call("instance_number", {RValue(double(LONE))}).val, 2);
    Run_ProcessPending();
    EXPECT_EQ(Call("instance_number", {RValue(double(LONE))}).val, 2);
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 0);

    Call("instance_change", {RValue(double(BASE)), RValue(0.0)}, c);
    Run_ProcessPending();
    EXPECT_EQ(Call("instance_number", {RValue(double(LONE))}).val, 1);
    EXPECT_EQ(Call("instance_number", {RValue(double(BASE))}).val, 1);
    auto visited = [](int32_t target)
    { return Instance_ForEachTarget(target, [](KXObjectBase*, void*) { return true; }, nullptr); };
    EXPECT_EQ(visited(BASE), 1);
    EXPECT_EQ(visited(LONE), 1);
    Run_ClearDeferredLists();
}

TEST_F(InstanceBuiltins, CopyReplacesTheMembersAndTakesTheCollisionSkeleton)
{
    CInstance* from = Add(0, 0, BASE);
    CInstance* to = Add(50, 0, BASE);
    const int32_t kept = Variable_GetSlot("copy_kept"), dropped = Variable_GetSlot("copy_dropped");
    RValue one{1.0}, two{2.0};
    Value_AssignCopy(from->FindOrAddSlotInMap(kept), &one);
    Value_AssignCopy(to->FindOrAddSlotInMap(dropped), &two);
    from->m_pCollisionSkeleton = new CInstanceSkeleton;
    const int32_t id = to->m_id;
    to->CopyFrom(from, true);
    to->m_id = id;
    ASSERT_NE(to->FindSlotInMap(kept), nullptr);
    EXPECT_EQ(to->FindSlotInMap(kept)->val, 1);
    EXPECT_EQ(to->FindSlotInMap(dropped), nullptr);
    EXPECT_NE(to->m_pCollisionSkeleton, nullptr);
    EXPECT_NE(to->m_pCollisionSkeleton, from->m_pCollisionSkeleton);
}

// Point, ellipse and position queries answer the first hit in list order,
// whatever order the collision tree keeps.
TEST_F(InstanceBuiltins, PointEllipseAndPositionQueriesAnswerTheFirstInListOrder)
{
    std::vector<CInstance*> all;
    for (int32_t i = 0; i < 200; ++i)
        all.push_back(Add(float((i * 37) % 90), float((i * 53) % 90), i % 3 == 0 ? CHILD : BASE));
    auto firstAt = [&](float x, float y, bool ellipse)
    {
        for (CInstance* inst : all)
            if (ellipse ? inst->CollisionEllipse(x - 3, y - 3, x + 3, y + 3, false) : inst->CollisionPoint(x, y, false))
                return inst->m_id;
        return -4;
    };
    int32_t probes = 0;
    for (float y = 1; y < 100; y += 5)
        for (float x = 1; x < 100; x += 5)
        {
            const int32_t expected = firstAt(x, y, false);
            if (expected == -4) continue;
            ++probes;
            for (double target : {-3.0, double(BASE)})
            {
                EXPECT_EQ(Id(Call("collision_point", {RValue(x), RValue(y), RValue(target), RValue(0.0), RValue(0.0)})),
                          expected)
                    << x << "," << y;
                EXPECT_EQ(Id(Call("instance_position", {RValue(x), RValue(y), RValue(target)})), expected)
                    << x << "," << y;
            }
            EXPECT_EQ(Id(Call("collision_circle",
                              {RValue(x), RValue(y), RValue(3.0), RValue(-3.0), RValue(0.0), RValue(0.0)})),
                      firstAt(x, y, true))
                << x << "," << y;
        }
    EXPECT_GT(probes, 50);
}

// Instances activated by their layer rejoin the collision tree as those
// activated by object do, also after the tree was rebuilt without them (a
// loaded game, a stored room entered again).
TEST_F(InstanceBuiltins, ALayerActivatedInstanceIsFoundByCollisionQueries)
{
    int32_t id;
    if (!Function_Find("instance_activate_layer", &id)) Layer_RegisterBuiltins();
    CLayer* layer = Layer_CreateNamed(m_room, 100, "Walls");
    struct Case
    {
        const char* activate;
        std::vector<RValue> args;
    };
    const Case cases[] = {{"instance_activate_layer", {RValue(double(layer->m_id))}},
                          {"instance_activate_object", {RValue(double(BASE))}}};
    for (const Case& c : cases)
    {
        CInstance* a = Add(40, 40, BASE);
        Layer_RemoveInstance(m_room, a);
        Layer_AddInstanceToLayer(m_room, layer, a);
        Call("instance_deactivate_layer", {RValue(double(layer->m_id))});
        Run_ProcessPending();
        ASSERT_TRUE(a->m_instanceFlags & INST_IN_INACTIVE_LIST) << c.activate;
        CollisionTree_Rebuild(false);
        Call(c.activate, c.args);
        Run_ProcessPending();
        EXPECT_EQ(Id(Call("collision_point", {RValue(45.0), RValue(45.0), RValue(double(BASE)), RValue(0.0),
                                              RValue(0.0)})),
                  a->m_id)
            << c.activate;
        Instance_Destroy(a, false, true);
        m_room->RemoveDeadInstances(false);
    }
}

// A copy shares its source's arrays and structs and takes its path and
// timeline state; what it shares outlives the source and a collection.
TEST_F(InstanceBuiltins, ACopyKeepsSharedArraysStructsAndItsPathAfterTheSourceGoes)
{
    CInstance* a = Add(0, 0, BASE);
    const int32_t list = Variable_GetSlot("copy_list"), bag = Variable_GetSlot("copy_bag");
    {
        RValue array;
        RValue_SetArray(&array, Array_Create());
        GCOwnerScope owner(a);
        RValueArray_Resize(array.pArray, 3);
        RValueArray_Item(array.pArray, 2)->val = 7;
        Value_AssignCopy(a->FindOrAddSlotInMap(list), &array);
        RValue s;
        s.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        s.kind = VALUE_OBJECT;
        s.flags = 0;
        RValue five{5.0};
        Value_AssignCopy(s.pObj->FindOrAddSlotInMap(list), &five);
        Value_AssignCopy(a->FindOrAddSlotInMap(bag), &s);
    }
    a->SetPathIndex(3);
    a->SetPathPosition(0.5f);
    a->SetTimelineIndex(2);
    a->SetTimelinePosition(40);
    a->SetAlarm(11, 4);
    CInstance* c = Instance_FindById(Call("instance_copy", {RValue(0.0)}, a).v32);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FindSlotInMap(list)->pArray, a->FindSlotInMap(list)->pArray); // shared
    Instance_Destroy(a, false, true);
    m_room->RemoveDeadInstances(false);
    GC_CollectAll();
    const RValue* copied = c->FindSlotInMap(list);
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(copied->pArray), 3);
    EXPECT_EQ(RValueArray_Item(copied->pArray, 2)->val, 7);
    const RValue* s = c->FindSlotInMap(bag);
    ASSERT_EQ(s->Kind(), VALUE_OBJECT);
    ASSERT_NE(s->pObj->FindSlotInMap(list), nullptr);
    EXPECT_EQ(s->pObj->FindSlotInMap(list)->val, 5);
    ASSERT_NE(c->m_pPathTimeline, nullptr);
    EXPECT_EQ(c->m_pPathTimeline->pathIndex, 3);
    EXPECT_FLOAT_EQ(c->m_pPathTimeline->pathPosition, 0.5f);
    EXPECT_EQ(c->m_pPathTimeline->timelineIndex, 2);
    EXPECT_FLOAT_EQ(c->m_pPathTimeline->timelinePosition, 40);
    EXPECT_EQ(c->GetAlarm(11), 4);
}

// An instance moved while it was deactivated is found where it now stands
// once activated, by whichever built-in activates it.
TEST_F(InstanceBuiltins, AnInstanceMovedWhileDeactivatedIsFoundWhereItNowStands)
{
    int32_t id;
    if (!Function_Find("instance_activate_layer", &id)) Layer_RegisterBuiltins();
    CLayer* layer = Layer_CreateNamed(m_room, 100, "Crates");
    const char* activators[] = {"instance_activate_layer", "instance_activate_object", "instance_activate_all"};
    for (const char* activate : activators)
    {
        SCOPED_TRACE(activate);
        CInstance* a = Add(40, 40, BASE);
        Layer_RemoveInstance(m_room, a);
        Layer_AddInstanceToLayer(m_room, layer, a);
        auto rectangle = [&](double x)
        {
            return Id(Call("collision_rectangle", {RValue(x), RValue(x), RValue(x + 5), RValue(x + 5),
                                                   RValue(double(BASE)), RValue(0.0), RValue(0.0)}));
        };
        ASSERT_EQ(rectangle(42), a->m_id);
        Call("instance_deactivate_layer", {RValue(double(layer->m_id))});
        Run_ProcessPending();
        EXPECT_EQ(rectangle(42), -4);
        a->SetPosition(200, 200); // what `a.x = 200; a.y = 200` does
        EXPECT_EQ(rectangle(202), -4);
        if (activate == activators[0])
            Call(activate, {RValue(double(layer->m_id))});
        else if (activate == activators[1])
            Call(activate, {RValue(double(a->m_id))});
        else
            Call(activate, {});
        Run_ProcessPending();
        EXPECT_EQ(rectangle(202), a->m_id);
        EXPECT_EQ(rectangle(42), -4);
        Instance_Destroy(a, false, true);
        m_room->RemoveDeadInstances(false);
    }
}
