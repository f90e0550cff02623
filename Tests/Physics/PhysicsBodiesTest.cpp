// Fixture definitions, instance bodies and their categories, joints, contact
// records with several manifolds, debug drawing and the physics built-ins.
#include "Object/ObjectTestSupport.h"
#include "Physics/PhysicsTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw.h"
#include "Files/Physics/Physics.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

#include <cmath>
#include <numbers>

using namespace ObjectTest;
using PhysicsTest::Raised;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    A = 0,     // Collision with B runs code 0
    B = 1,     // no events
    CHILD = 2, // child of A: inherits A's pair, so shares A's slot
    LONE = 3,  // no pairs
    BALL = 4,  // physics enabled: a circle centred (8, 8) from the origin, radius 4
};

class PhysicsBodies : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("physics_world_create", &id)) Physics_RegisterFunctions();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(5);
        for (auto& d : o) d = ObjectDef{};
        o[A]->name = "oA";
        o[A]->events = {{EV_COLLISION, B, 0}};
        o[B]->name = "oB";
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = A;
        o[LONE]->name = "oLone";
        o[BALL]->name = "oBall";
        o[BALL]->usesPhysics = true;
        o[BALL]->shape = 0;
        o[BALL]->vertices = {{8, 8}, {4, 0}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        Sprite_Shutdown();
        sprite = Sprite_CreateNew();
        room = UseRoom();
        world = PhysicsWorld_Create(0.1f, 60);
        room->m_pPhysicsWorldObject = world;
        room->m_pixelsToMetres = 0.1f;
    }
    void TearDown() override
    {
        PhysicsWorld_Destroy(static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject));
        room->m_pPhysicsWorldObject = nullptr;
        Fixture::TearDown();
        Sprite_Shutdown();
        PhysicsFixture_ClearAll();
        g_PhysicsDebugDraw = saved;
    }

    RValue Call(const char* name, std::vector<double> args, CInstance* self = nullptr)
    {
        RValue result;
        CallInto(result, name, std::move(args), self);
        return result;
    }
    // The result stays what the built-in set when it raises.
    void CallInto(RValue& result, const char* name, std::vector<double> args, CInstance* self)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        std::vector<RValue> values;
        for (double d : args) values.emplace_back(d);
        Function_CallByIndex(id, result, self, self, int(values.size()), values.data());
    }
    double Real(const char* name, std::vector<double> args, CInstance* self = nullptr)
    {
        return Call(name, std::move(args), self).val;
    }
    // A box fixture definition of half size (h, h) room units and that density.
    int32_t BoxDef(float h, float density)
    {
        const int32_t f = int32_t(Real("physics_fixture_create", {}));
        Call("physics_fixture_set_box_shape", {double(f), h, h});
        Call("physics_fixture_set_density", {double(f), density});
        return f;
    }
    CInstance* Add(float x, float y, int32_t object, int32_t fixture = -1)
    {
        CInstance* inst = room->AddNewInstance(x, y, object);
        if (fixture >= 0) Call("physics_fixture_bind", {double(fixture), -1}, inst);
        return inst;
    }
    static CPhysicsObject* Obj(CInstance* i) { return static_cast<CPhysicsObject*>(i->m_pPhysicsObject); }
    // The scale of the world a room gets when it is built from a physics room
    // record of that scale; -1 when it gets none.
    float BuiltWorldScale(float recordScale)
    {
        CRoom definition;
        definition.m_physicsWorld = 1;
        definition.m_pixelsToMetres = recordScale;
        CRoom built;
        built.CopyFrom(&definition, false, false);
        auto* w = static_cast<PhysicsWorld*>(built.m_pPhysicsWorldObject);
        const float scale = w ? w->scale : -1;
        built.Destroy();
        Room_SetCurrent(room);
        return scale;
    }

    CRoom* room = nullptr;
    PhysicsWorld* world = nullptr;
    int32_t sprite = -1;
    PhysicsDebugDrawOps saved = g_PhysicsDebugDraw;
};
} // namespace

TEST_F(PhysicsBodies, FixtureDefinitionsKeepIdsPointsAndMaterial)
{
    const int32_t d = PhysicsFixture_Create()->id;
    PhysicsFixtureDef* e = PhysicsFixture_Create();
    EXPECT_EQ(e->id, d + 1);
    ASSERT_TRUE(PhysicsFixture_Delete(d));
    EXPECT_FALSE(PhysicsFixture_Delete(d));
    EXPECT_EQ(PhysicsFixture_Create()->id, e->id + 1); // ids are never reused

    struct Case
    {
        std::vector<b2Vec2> points;
        bool lastAccepted;
    };
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}}, true},  // clockwise on screen
        {{{0, 0}, {0, 10}, {10, 10}}, false}, // anti-clockwise
        {{{0, 0}, {5, 0}, {10, 0}}, true},    // collinear
    };
    for (const Case& c : cases)
    {
        PhysicsFixture_SetPolygonShape(e);
        std::string message;
        bool accepted = true;
        for (const b2Vec2& p : c.points)
        {
            accepted = false;
            message = Raised([&] { accepted = PhysicsFixture_AddPoint(e, p.x, p.y); });
        }
        EXPECT_EQ(accepted, c.lastAccepted);
        EXPECT_EQ(message, c.lastAccepted ? "" : "ERROR: The polygon shape for fixture " + std::to_string(e->id) +
                                                     " is concave or ordered anti-clockwise");
    }
    // A ninth polygon point, and any point on a box, circle or edge, is refused.
    PhysicsFixture_SetPolygonShape(e);
    for (int i = 0; i < 8; ++i) PhysicsFixture_AddPoint(e, 0, 0);
    EXPECT_FALSE(PhysicsFixture_AddPoint(e, 0, 0));
    PhysicsFixture_SetBoxShape(e, 1, 1);
    EXPECT_FALSE(PhysicsFixture_AddPoint(e, 0, 0));
    PhysicsFixture_SetEdgeShape(e, 0, 0, 1, 1);
    EXPECT_FALSE(PhysicsFixture_AddPoint(e, 0, 0));
    PhysicsFixture_SetPolygonShape(e); // the edge's two points go with it
    EXPECT_TRUE(e->points.empty());

    // A chain grows 8, 12, 18, 27.
    PhysicsFixture_SetChainShape(e, false);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 20; ++i)
    {
        PhysicsFixture_AddPoint(e, float(i), 0);
        if (capacities.empty() || capacities.back() != e->pointCapacity) capacities.push_back(e->pointCapacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 12, 18, 27}));

    // A point without a shape, and a polygon too short to bind.
    PhysicsFixtureDef* bare = PhysicsFixture_Create();
    EXPECT_EQ(Raised([&] { PhysicsFixture_AddPoint(bare, 0, 0); }),
              "physics_fixture_add_point called without shape having been set");
    PhysicsFixture_SetPolygonShape(bare);
    CInstance* inst = Add(0, 0, LONE);
    EXPECT_EQ(Raised([&] { PhysicsFixture_BuildShape(bare, inst); }),
              "Too few vertices in polygon shape fixture for oLone");
    // A chain of one point would have Box2D read past it: refused instead.
    PhysicsFixture_SetChainShape(bare, true);
    PhysicsFixture_AddPoint(bare, 0, 0);
    EXPECT_EQ(Raised([&] { PhysicsFixture_BuildShape(bare, inst); }), "count >= 3 ");

    // Friction below 0 is stored as 0.
    Call("physics_fixture_set_friction", {double(e->id), -1});
    EXPECT_EQ(e->def.friction, 0);
}

TEST_F(PhysicsBodies, BindingPlacesBodiesAndNumbersFixturesPerInstance)
{
    const int32_t f = BoxDef(4, 1);
    CInstance* inst = Add(100, 100, LONE);
    EXPECT_EQ(Real("physics_fixture_bind_ext", {double(f), -1, 16, 0}, inst), 0);
    b2Body* body = Obj(inst)->body;
    EXPECT_EQ(body->GetPosition(), b2Vec2(10, 10));
    EXPECT_EQ(body->GetType(), b2_dynamicBody);
    const auto* box = static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
    EXPECT_NEAR(box->m_vertices[0].x, 1.6f - 0.4f, 1e-6f); // the shape, 1.6 m to the right
    EXPECT_NEAR(static_cast<b2PolygonShape*>(PhysicsFixture_Find(f)->shape.get())->m_vertices[0].x, -0.4f, 1e-6f);

    EXPECT_EQ(Real("physics_fixture_bind", {double(f), -1}, inst), 1);
    EXPECT_EQ(Real("physics_remove_fixture", {-1, 0}, inst), 1);
    EXPECT_EQ(Real("physics_remove_fixture", {-1, 0}, inst), 0);
    EXPECT_EQ(Real("physics_fixture_bind", {double(f), -1}, inst), 2);

    // A target selecting nobody; an object index binds every instance of it.
    EXPECT_EQ(Real("physics_fixture_bind", {double(f), double(B)}, inst), -1);
    CInstance* b1 = Add(0, 0, B);
    CInstance* b2 = Add(0, 0, B);
    EXPECT_EQ(Real("physics_fixture_bind", {double(f), double(B)}, inst), 0);
    EXPECT_NE(Obj(b1), nullptr);
    EXPECT_NE(Obj(b2), nullptr);

    // Fixture values through the calling instance's body.
    Call("physics_set_density", {2, 3}, inst);
    EXPECT_EQ(Real("physics_get_density", {2}, inst), 3);
    Call("physics_set_friction", {2, -5}, inst);
    EXPECT_EQ(Real("physics_get_friction", {2}, inst), 0);
    EXPECT_EQ(Real("physics_get_restitution", {9}, inst), 0); // no fixture 9
}

TEST_F(PhysicsBodies, BodySettersForcesAndImpulses)
{
    // A static body given a speed turns kinematic and moves; a spin it ignores.
    CInstance* wall = Add(0, 0, LONE, BoxDef(5, 0));
    Physics_SetAngularVelocity(Obj(wall), 90);
    EXPECT_EQ(Obj(wall)->body->GetAngularVelocity(), 0);
    Physics_SetLinearVelocity(Obj(wall), 6, 0);
    EXPECT_EQ(Obj(wall)->body->GetType(), b2_kinematicBody);
    EXPECT_EQ(Obj(wall)->body->GetLinearVelocity().x, 6);
    // Forces act on dynamic bodies only, and last until the step clears them.
    Call("physics_apply_force", {0, 0, 5, 0}, wall);
    EXPECT_EQ(Obj(wall)->body->GetLinearVelocity().x, 6);
    world->world->SetGravity(b2Vec2(0, 0));
    CInstance* box = Add(100, 100, LONE, BoxDef(5, 1));
    const float mass = Obj(box)->body->GetMass();
    Call("physics_apply_local_impulse", {0, 0, 0, mass}, box);
    EXPECT_NEAR(Obj(box)->body->GetLinearVelocity().y, 1, 1e-5f);
    Call("physics_apply_force", {100, 100, 60 * mass, 0}, box);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(Obj(box)->body->GetLinearVelocity().x, 1, 1e-4f);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(Obj(box)->body->GetLinearVelocity().x, 1, 1e-4f); // cleared after one step
}

TEST_F(PhysicsBodies, OverlapTestsPlaceTheCallersFixturesAtAPoint)
{
    const int32_t f = BoxDef(5, 0);
    CInstance* a = Add(0, 0, LONE, f);
    CInstance* b = Add(100, 100, B, f);
    struct Case
    {
        double x, y, angle, target;
        double hit;
    };
    const Case cases[] = {
        {100, 100, 0, double(b->m_id), 1}, {100, 111, 0, double(b->m_id), 0}, // just clear below
        {100, 111, 45, double(b->m_id), 1},                                   // a turned corner reaches
        {100, 100, 0, double(B), 1},       {0, 0, 0, double(B), 0},
        {0, 0, 0, -1, 1},                                                      // its own body
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real("physics_test_overlap", {c.x, c.y, c.angle, c.target}, a), c.hit)
            << c.x << "," << c.y << " " << c.angle;
}

TEST_F(PhysicsBodies, PhyVariablesReadAndWriteTheBody)
{
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    const bool savedGeneration = g_Header.newGeneration;
    g_Header.newGeneration = false;
    room->m_speed = 60;
    CInstance* wall = Add(0, 0, LONE, BoxDef(5, 0));
    auto read = [&](const char* name, int32_t index = ARRAY_INDEX_NONE) {
        RValue out;
        EXPECT_TRUE(Variable_GetBuiltin(wall, Variable_FindBuiltin(name), index, &out)) << name;
        return out;
    };
    auto write = [&](const char* name, double v) {
        RValue value(v);
        return g_BuiltinVariables[Variable_FindBuiltin(name)].setter(wall, ARRAY_INDEX_NONE, &value);
    };
    ASSERT_TRUE(write("phy_linear_velocity_x", 6.0 / 0.1));
    EXPECT_EQ(read("phy_kinematic").val, 1); // a static body given a speed moves
    EXPECT_NEAR(read("phy_speed_x").val, 1, 1e-5); // 6 m/s at scale 0.1 and 60 steps a second
    write("phy_rotation", 90);
    EXPECT_NEAR(read("phy_rotation").val, 90, 1e-4);
    EXPECT_EQ(read("phy_collision_points").val, 0); // outside a Collision event
    EXPECT_EQ(Raised([&] { read("phy_collision_x", -1); }), "Invalid index passed to phy_collision_x -1");
    g_Header.newGeneration = savedGeneration;
}

// A write to a position, velocity or speed in a room without a world is
// refused for the room, whether the instance has a body or not; the other
// settable variables ask for the body alone.
TEST_F(PhysicsBodies, PhyWritesWithoutAWorldNameTheRoomFirst)
{
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    const std::string noWorld = "Can not set any physics properties as physics has not been in this room.";
    const std::string noBody = "Can not set the physics property for object \"oLone\", as physics have not been "
                               "enabled for this object.";
    CInstance* bare = Add(0, 0, LONE);
    CInstance* boxed = Add(0, 0, LONE, BoxDef(5, 1));
    struct Case
    {
        const char* name;
        bool needsWorld;
    };
    const Case cases[] = {
        {"phy_position_x", true},        {"phy_position_y", true},        {"phy_linear_velocity_x", true},
        {"phy_linear_velocity_y", true}, {"phy_speed_x", true},           {"phy_speed_y", true},
        {"phy_rotation", false},         {"phy_active", false},           {"phy_bullet", false},
        {"phy_fixed_rotation", false},   {"phy_angular_velocity", false}, {"phy_linear_damping", false},
        {"phy_angular_damping", false},
    };
    auto write = [&](CInstance* inst, const char* name) {
        RValue value(1.0);
        return Raised(
            [&] { g_BuiltinVariables[Variable_FindBuiltin(name)].setter(inst, ARRAY_INDEX_NONE, &value); });
    };
    void* const roomWorld = room->m_pPhysicsWorldObject;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        room->m_pPhysicsWorldObject = roomWorld;
        EXPECT_EQ(write(bare, c.name), noBody);
        EXPECT_EQ(write(boxed, c.name), "");
        room->m_pPhysicsWorldObject = nullptr;
        EXPECT_EQ(write(bare, c.name), c.needsWorld ? noWorld : noBody);
        EXPECT_EQ(write(boxed, c.name), c.needsWorld ? noWorld : "");
    }
    room->m_pPhysicsWorldObject = roomWorld;
}

TEST_F(PhysicsBodies, CategoriesComeFromCollisionPairsThroughParents)
{
    const int32_t f = BoxDef(1, 1);
    CInstance* a = Add(0, 0, A, f);
    CInstance* b = Add(0, 0, B, f);
    CInstance* child = Add(0, 0, CHILD, f);
    CInstance* lone = Add(0, 0, LONE, f);
    const PhysicsFilter32 fa = PhysicsLib_FixtureFilter(Obj(a)->body->GetFixtureList());
    const PhysicsFilter32 fb = PhysicsLib_FixtureFilter(Obj(b)->body->GetFixtureList());
    const PhysicsFilter32 fc = PhysicsLib_FixtureFilter(Obj(child)->body->GetFixtureList());
    const PhysicsFilter32 fl = PhysicsLib_FixtureFilter(Obj(lone)->body->GetFixtureList());
    // Only A names B, yet each takes the other's bit; A's mask reached A's
    // body, made before B's.
    EXPECT_EQ(fa.categoryBits, 1u);
    EXPECT_EQ(fb.categoryBits, 2u);
    EXPECT_EQ(fa.maskBits, 2u);
    EXPECT_EQ(fb.maskBits, 1u);
    EXPECT_EQ(Obj(child)->categorySlot, Obj(a)->categorySlot);
    EXPECT_EQ(fc.categoryBits, 1u);
    EXPECT_EQ(fl.categoryBits, 0u);
    EXPECT_EQ(fl.maskBits, 0u);

    // A and B touch, and the step performs A's Collision event.
    for (int i = 0; i < 2 && g_Calls.empty(); ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_FALSE(Codes(a).empty());
    EXPECT_TRUE(Codes(lone).empty());
}

TEST_F(PhysicsBodies, AnObjectWithPhysicsGetsItsBodyAtTheCircleCentre)
{
    CInstance* inst = room->AddNewInstance(100, 100, BALL);
    inst->SetSpriteIndex(sprite);
    inst->CreatePhysicsBody(room);
    ASSERT_NE(Obj(inst), nullptr);
    b2Body* body = Obj(inst)->body;
    EXPECT_NEAR(body->GetPosition().x, 10.8f, 1e-5f);
    EXPECT_NEAR(body->GetPosition().y, 10.8f, 1e-5f);
    EXPECT_NEAR(body->GetFixtureList()->GetShape()->m_radius, 0.4f, 1e-6f);
    world->world->SetGravity(b2Vec2(0, 0));
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(inst->m_x, 100, 1e-3f); // placed back 8 left and above the body
    EXPECT_NEAR(inst->m_y, 100, 1e-3f);

    // A circle needs equal image scales.
    CInstance* bad = room->AddNewInstance(0, 0, BALL);
    bad->SetSpriteIndex(sprite);
    bad->m_imageXScale = 2;
    EXPECT_EQ(Raised([&] { bad->CreatePhysicsBody(room); }),
              "Image scale for physics object using circle collision should not vary across axes: oBall\n");
    EXPECT_EQ(Obj(bad), nullptr);
}

TEST_F(PhysicsBodies, EachJointKindIsMadeAndRead)
{
    const int32_t f = BoxDef(5, 1);
    CInstance* a = Add(100, 100, LONE, f);
    CInstance* b = Add(200, 100, LONE, f);
    const double ia = a->m_id, ib = b->m_id;
    auto value = [&](double j, int32_t kind) { return float(Real("physics_joint_get_value", {j, double(kind)})); };

    const double distance = Real("physics_joint_distance_create", {ia, ib, 100, 100, 200, 100, 0});
    EXPECT_NEAR(value(distance, PJV_LENGTH), 100, 1e-3f);
    Call("physics_joint_set_value", {distance, PJV_LENGTH, 5}); // metres
    EXPECT_NEAR(value(distance, PJV_LENGTH), 50, 1e-3f);
    EXPECT_EQ(value(distance, PJV_MOTOR_SPEED), 0);
    Call("physics_joint_set_value", {distance, PJV_FREQUENCY, 4});
    Call("physics_joint_set_value", {distance, PJV_DAMPING_RATIO, 0.5});
    EXPECT_EQ(value(distance, PJV_FREQUENCY), 4); // kept as given, Box2D holds a stiffness
    EXPECT_EQ(value(distance, PJV_DAMPING_RATIO), 0.5f);
    auto* dj = static_cast<b2DistanceJoint*>(Physics_JointLookup(int32_t(distance))->joint);
    EXPECT_GT(dj->GetStiffness(), 0);

    const double rope = Real("physics_joint_rope_create", {ia, ib, 100, 100, 200, 100, 150, 0});
    EXPECT_NEAR(value(rope, PJV_MAX_LENGTH), 150, 1e-3f);
    EXPECT_EQ(value(rope, PJV_LENGTH), 0); // a rope is no distance joint to scripts

    const double revolute = Real("physics_joint_revolute_create", {ia, ib, 150, 100, -45, 45, 1, 10, 2, 1, 0});
    EXPECT_NEAR(value(revolute, PJV_LOWER_ANGLE_LIMIT), -45, 1e-4f);
    EXPECT_NEAR(value(revolute, PJV_UPPER_ANGLE_LIMIT), 45, 1e-4f);
    EXPECT_EQ(value(revolute, PJV_ANGLE_LIMITS), 1);
    EXPECT_EQ(value(revolute, PJV_MOTOR_SPEED), 2);
    Call("physics_joint_set_value", {revolute, PJV_MOTOR_SPEED, 3});
    EXPECT_EQ(value(revolute, PJV_MOTOR_SPEED), 3);

    const double prismatic =
        Real("physics_joint_prismatic_create", {ia, ib, 150, 100, 1, 0, -10, 10, 1, 5, 1, 1, 0});
    EXPECT_EQ(value(prismatic, PJV_MAX_MOTOR_FORCE), 5);
    const double pulley = Real("physics_joint_pulley_create", {ia, ib, 100, 0, 200, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_NEAR(value(pulley, PJV_LENGTH), 100, 1e-3f); // rope ends at the bodies' origins
    EXPECT_NEAR(value(pulley, PJV_LENGTH_2), 100, 1e-3f);
    const double wheel = Real("physics_joint_wheel_create", {ia, ib, 200, 100, 0, 1, 1, 7, 1, 2, 0.7, 0});
    EXPECT_EQ(value(wheel, PJV_MAX_MOTOR_TORQUE), 7);
    EXPECT_EQ(value(wheel, PJV_FREQUENCY), 2);
    const double weld = Real("physics_joint_weld_create", {ia, ib, 150, 100, 90, 0, 0, 0});
    EXPECT_NEAR(value(weld, PJV_ANGLE), -std::numbers::pi_v<float> / 2, 1e-6f);
    const double friction = Real("physics_joint_friction_create", {ia, ib, 150, 100, 3, 4, 0});
    EXPECT_EQ(value(friction, PJV_MAX_FORCE), 3);
    EXPECT_EQ(value(friction, PJV_MAX_TORQUE), 4);
    EXPECT_EQ(value(friction, 25), 0);
    EXPECT_EQ(value(friction, -1), 0);

    // Ids count up; a gear takes two revolute or prismatic joints only.
    EXPECT_EQ(rope, distance + 1);
    EXPECT_EQ(Real("physics_joint_gear_create", {ia, ib, distance, revolute, 1}), -1);
    const double gear = Real("physics_joint_gear_create", {ia, ib, revolute, prismatic, 1});
    EXPECT_EQ(gear, friction + 1);
    PhysicsWorld_Step(world, 60, false);

    // Deleting a joint a gear uses takes the gear with it (Box2D would keep a
    // freed joint in it); a body's joints go with it.
    Call("physics_joint_delete", {revolute});
    EXPECT_EQ(Physics_JointLookup(int32_t(gear)), nullptr);
    PhysicsWorld_Step(world, 60, false);
    Physics_DestroyObject(Obj(b));
    b->m_pPhysicsObject = nullptr;
    EXPECT_EQ(Physics_JointLookup(int32_t(distance)), nullptr);
    EXPECT_EQ(world->world->GetJointCount(), 0);
    PhysicsWorld_Step(world, 60, false);
}

// A destroyed instance leaves the room with its body and the joints on it,
// whether the room frees it at once or leaves it to the collector: no joint
// id reads a body that is no longer in the game, and the debug view does not
// draw it.
TEST_F(PhysicsBodies, AnInstanceLeavingTheRoomTakesItsBodyAndJoints)
{
    const bool collecting = g_GC.enabled;
    for (bool gc : {true, false})
    {
        SCOPED_TRACE(gc);
        g_GC.enabled = gc;
        const int32_t f = BoxDef(5, 1);
        CInstance* a = Add(100, 100, LONE, f);
        CInstance* b = Add(200, 100, LONE, f);
        const double j = Real("physics_joint_distance_create", {double(a->m_id), double(b->m_id), 100, 100, 200, 100, 0});
        ASSERT_GT(j, 0);
        const int32_t bodies = world->world->GetBodyCount();
        // Destroyed after the physics step, as in an End Step event.
        Command_InstanceDestroy(b);
        room->RemoveDeadInstances(false);
        EXPECT_EQ(world->world->GetBodyCount(), bodies - 1);
        EXPECT_EQ(world->world->GetJointCount(), 0);
        EXPECT_EQ(Raised([&] { Call("physics_joint_get_value", {j, PJV_LENGTH}); }), "A joint does not exist");
        if (gc)
        {
            EXPECT_EQ(b->m_pPhysicsObject, nullptr);
        }
        Physics_DestroyObject(Obj(a));
        a->m_pPhysicsObject = nullptr;
    }
    g_GC.enabled = collecting;
}

TEST_F(PhysicsBodies, ARecordKeepsOneManifoldPerSubStepAndAnswersItsPoints)
{
    world->updateSpeed = 60; // two sub-steps a step at 30 steps per second
    // A box resting on the ground from the start, touching in both sub-steps.
    CInstance* a = Add(100, 90, A, BoxDef(10, 1));
    Add(100, 200, B, BoxDef(100, 0));
    struct Seen
    {
        int32_t points = -1;
        std::vector<b2Vec2> at, normals;
        bool beyond = true;
    } seen;
    g_Hooks[0] = [&](CInstance* self, CInstance*) {
        seen.points = PhysicsWorld_GetContactPointCount(world, self);
        for (int32_t n = 0; n < seen.points; ++n)
        {
            b2Vec2 p, q;
            EXPECT_TRUE(PhysicsWorld_GetContactPoint(world, self, n, &p.x, &p.y));
            EXPECT_TRUE(PhysicsWorld_GetContactNormal(world, self, n, &q.x, &q.y));
            seen.at.push_back(p);
            seen.normals.push_back(q);
        }
        float x, y;
        seen.beyond = PhysicsWorld_GetContactPoint(world, self, seen.points, &x, &y);
    };
    PhysicsWorld_Step(world, 30, false);
    EXPECT_EQ(Codes(a), std::vector<int>{0}); // one event pair per record
    // Two manifolds of two points each: points 2 and 3 come from the second.
    ASSERT_EQ(seen.points, 4);
    EXPECT_FALSE(seen.beyond);
    for (const b2Vec2& p : seen.at) EXPECT_NEAR(p.y, 100, 0.5f);
    EXPECT_NEAR(seen.at[2].x, seen.at[0].x, 0.5f);
    EXPECT_NEAR(std::fabs(seen.normals[3].y), 1, 1e-4f);
    // Outside an event there is no current contact.
    EXPECT_EQ(PhysicsWorld_GetContactPointCount(world, a), 0);
}

TEST_F(PhysicsBodies, ABodyTakenAwayDuringTheEventsLeavesNoRecordBehind)
{
    // A rests on two B bodies: two records. A's first event takes both B
    // bodies away (as an object change does); the other record is skipped.
    const int32_t ground = BoxDef(20, 0);
    CInstance* a = Add(100, 80, A, BoxDef(30, 1));
    CInstance* b1 = Add(80, 120, B, ground);
    CInstance* b2 = Add(120, 120, B, ground);
    g_Hooks[0] = [&](CInstance*, CInstance*) {
        for (CInstance* b : {b1, b2})
        {
            Physics_DestroyObject(b->m_pPhysicsObject);
            b->m_pPhysicsObject = nullptr;
        }
    };
    for (int i = 0; i < 60 && g_Calls.empty(); ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(a), std::vector<int>{0});
    EXPECT_EQ(world->contactCount, 0);
}

// The record whose events are running names fixtures too: one its event takes
// away is forgotten there as well, so the collision variables read no points
// of a fixture that is gone (nor whatever Box2D puts in its place).
TEST_F(PhysicsBodies, AFixtureTakenAwayInItsOwnEventLeavesNoPointsBehind)
{
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    struct Case
    {
        const char* what;
        std::function<void(CInstance* self, CInstance* other)> takeAway;
    };
    const Case cases[] = {
        {"the other's fixture", [&](CInstance* self, CInstance* other)
         { EXPECT_EQ(Real("physics_remove_fixture", {double(other->m_id), 0}, self), 1); }},
        {"its own fixture, rebound", [&](CInstance* self, CInstance*)
         {
             EXPECT_EQ(Real("physics_remove_fixture", {-1, 0}, self), 1);
             Call("physics_fixture_bind", {double(BoxDef(10, 1)), -1}, self); // may reuse the freed memory
         }},
        {"the other's body", [&](CInstance*, CInstance* other)
         {
             Physics_DestroyObject(other->m_pPhysicsObject); // as an object change does
             other->m_pPhysicsObject = nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        CInstance* a = Add(100, 90, A, BoxDef(10, 1));
        CInstance* ground = Add(100, 200, B, BoxDef(100, 0));
        auto read = [&](const char* name, int32_t index = ARRAY_INDEX_NONE) {
            RValue out;
            EXPECT_TRUE(Variable_GetBuiltin(a, Variable_FindBuiltin(name), index, &out)) << name;
            return out;
        };
        RValue before, after, x;
        g_Calls.clear();
        g_Hooks[0] = [&](CInstance* self, CInstance* other) {
            before = read("phy_collision_points");
            c.takeAway(self, other);
            after = read("phy_collision_points");
            x = read("phy_collision_x", 0);
        };
        for (int i = 0; i < 60 && g_Calls.empty(); ++i) PhysicsWorld_Step(world, 60, false);
        EXPECT_EQ(Codes(a), std::vector<int>{0}) << c.what;
        EXPECT_GT(before.val, 0) << c.what;
        EXPECT_EQ(after.val, 0) << c.what;
        EXPECT_EQ(x.kind, VALUE_UNSET) << c.what; // no value stored
        EXPECT_EQ(world->currentContact, nullptr) << c.what;
        g_Hooks[0] = nullptr;
        for (CInstance* inst : {a, ground})
        {
            Physics_DestroyObject(inst->m_pPhysicsObject);
            inst->m_pPhysicsObject = nullptr;
        }
    }
}

TEST_F(PhysicsBodies, AChainLoopHoldsBodiesInsideAndCountsAsOneFixture)
{
    // A closed box of a chain; a ball dropped inside lands on its floor
    // and, rolled into a corner, touching two segments, gets one event pair.
    const double loop = Real("physics_fixture_create", {});
    Call("physics_fixture_set_chain_shape", {loop, 1});
    for (auto [x, y] : {std::pair{0, 0}, {200, 0}, {200, 200}, {0, 200}})
        Call("physics_fixture_add_point", {loop, double(x), double(y)});
    CInstance* wall = Add(0, 0, B, int32_t(loop));
    EXPECT_EQ(Obj(wall)->fixtures.size(), 1u);
    const double ball = Real("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {ball, 10});
    Call("physics_fixture_set_density", {ball, 1});
    CInstance* a = Add(100, 100, A, int32_t(ball));
    for (int i = 0; i < 120; ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(a->m_y, 190, 0.5f);
    Physics_SetPosition(Obj(a), 1.0f, 19.0f); // the bottom-left corner
    g_Calls.clear();
    PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(a), std::vector<int>{0});
    // Removing the chain removes every segment.
    EXPECT_EQ(Real("physics_remove_fixture", {-1, 0}, wall), 1);
    EXPECT_EQ(Obj(wall)->body->GetFixtureList(), nullptr);
}

TEST_F(PhysicsBodies, SensorsAreRecordedWhenTheyBeginToTouch)
{
    const int32_t f = BoxDef(10, 1);
    Call("physics_fixture_set_sensor", {double(f), 1});
    Add(100, 100, A, f);
    Add(100, 100, B, BoxDef(10, 0));
    PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(), std::vector<int>{0});
}

TEST_F(PhysicsBodies, BuiltinsRaiseTheirMessages)
{
    const int32_t f = BoxDef(5, 1);
    CInstance* with = Add(0, 0, LONE, f);
    CInstance* without = Add(0, 0, LONE);
    struct Case
    {
        const char* name;
        std::vector<double> args;
        CInstance* self;
        const char* message;
        double result;
    };
    const double w = with->m_id, wo = without->m_id;
    const Case withWorld[] = {
        {"physics_apply_force", {0, 0, 1, 1}, without,
         "The instance does not have an associated physics representation", NAN},
        {"physics_fixture_set_density", {99999, 1}, with, "The physics fixture does not exist", NAN},
        {"physics_joint_get_value", {-7, 0}, with, "A joint does not exist", NAN},
        {"physics_joint_distance_create", {123456, w, 0, 0, 0, 0, 0}, with, "Unable to find instance: 123456", -1},
        {"physics_joint_weld_create", {w, wo, 0, 0, 0, 0, 0, 0}, with,
         "physics_joint_weld_create: An instance does not have an associated physics representation", -1},
        {"physics_fixture_add_point", {double(f), 1, 1}, with,
         "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points", NAN},
        {"physics_test_overlap", {0, 0, 0, -1}, without,
         "The instance does not have an associated physics representation", 0},
        {"physics_get_density", {0}, without, "The instance does not have an associated physics representation",
         -1},
    };
    for (const Case& c : withWorld)
    {
        RValue result;
        EXPECT_EQ(Raised([&] { CallInto(result, c.name, c.args, c.self); }), c.message) << c.name;
        if (!std::isnan(c.result)) {
            EXPECT_EQ(result.val, c.result) << c.name;
        }
    }
    EXPECT_EQ(Real("physics_test_overlap", {0, 0, 0, -1}, with), 1); // its own body, in place

    PhysicsWorld_Destroy(world);
    room->m_pPhysicsWorldObject = nullptr;
    const Case withoutWorld[] = {
        {"physics_world_gravity", {0, 1}, with, "The current room does not have a physics world representation",
         NAN},
        {"physics_remove_fixture", {-1, 0}, with,
         "Cannot bind a fixture if no physics world exists for the current room", -1},
        {"physics_fixture_bind", {double(f), -1}, with,
         "Cannot bind a fixture if no physics world exists for the current room", NAN},
        {"physics_pause_enable", {1}, with,
         "physics_pause_enable() The current room does not have a physics world representation", NAN},
        {"physics_joint_delete", {1}, with, "The current room does not have a physics world representation", NAN},
    };
    for (const Case& c : withoutWorld)
    {
        RValue result;
        EXPECT_EQ(Raised([&] { CallInto(result, c.name, c.args, c.self); }), c.message) << c.name;
        if (!std::isnan(c.result)) {
            EXPECT_EQ(result.val, c.result) << c.name;
        }
    }
    Room_SetCurrent(nullptr);
    EXPECT_EQ(Raised([&] { Call("physics_world_create", {0.1}); }),
              "No room is available to create a physics world for");
    Room_SetCurrent(room);

    // physics_world_create makes a world; a second call changes scale and speed only.
    Call("physics_world_create", {0.05});
    auto* made = static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->scale, 0.05f);
    Call("physics_world_create", {0.2});
    EXPECT_EQ(room->m_pPhysicsWorldObject, made);
    EXPECT_EQ(made->scale, 0.2f);
    // A scale of 0 would divide every conversion by zero.
    Call("physics_world_create", {0});
    EXPECT_EQ(made->scale, 0.1f);
}

// Crossed prismatic limits matter only with the limit on: without it the
// joint is made (Box2D would assert on them) and acts as one without limits.
TEST_F(PhysicsBodies, CrossedPrismaticLimitsWithoutTheLimitMakeTheJoint)
{
    const int32_t f = BoxDef(5, 1);
    CInstance* a = Add(100, 100, LONE, BoxDef(5, 0));
    CInstance* b = Add(150, 100, LONE, f);
    double j = -1;
    EXPECT_EQ(Raised([&] {
                  j = Real("physics_joint_prismatic_create",
                           {double(a->m_id), double(b->m_id), 150, 100, 0, 1, 10, -10, 0, 0, 0, 0, 0});
              }),
              "");
    ASSERT_GT(j, 0);
    for (int i = 0; i < 30; ++i) PhysicsWorld_Step(world, 60, false);
    // Free to slide along its axis (down, under gravity), held on it across.
    EXPECT_GT(Real("physics_joint_get_value", {j, PJV_TRANSLATION}), 10);
    EXPECT_NEAR(b->m_x, 150, 0.01);
}

// Inputs the physics library asserts on (which would end the process) are
// refused before the call with the asserted expression as the script error;
// the world keeps stepping afterwards.
TEST_F(PhysicsBodies, InputsTheLibraryAssertsOnAreScriptErrors)
{
    const double inf = INFINITY, nan = NAN;
    struct Case
    {
        const char* what;
        std::function<void(CInstance* self, double a, double b)> call; // a, b: two bound instances
        const char* message;
    };
    auto fixture = [&](std::function<void(double)> shape, double density) {
        const double f = Real("physics_fixture_create", {});
        shape(f);
        Call("physics_fixture_set_density", {f, density});
        return f;
    };
    auto bind = [&](double f, CInstance* self) { Call("physics_fixture_bind", {f, -1}, self); };
    const Case cases[] = {
        {"a box of no size with density",
         [&](CInstance* self, double, double) {
             bind(fixture([&](double f) { Call("physics_fixture_set_box_shape", {f, 0, 0}); }, 1), self);
         },
         "area > b2_epsilon "},
        {"three collinear points (they pass the convexity test)",
         [&](CInstance* self, double, double) {
             const double f = fixture([&](double f) { Call("physics_fixture_set_polygon_shape", {f}); }, 1);
             for (double x : {0, 5, 10}) Call("physics_fixture_add_point", {f, x, 0});
             bind(f, self);
         },
         "false "},
        {"a circle too large for its mass to be finite",
         [&](CInstance* self, double, double) {
             bind(fixture([&](double f) { Call("physics_fixture_set_circle_shape", {f, 1e31}); }, 1), self);
         },
         "m_I > 0.0f "},
        {"a box too large for its inertia to be a number",
         [&](CInstance* self, double, double) { bind(BoxDef(1e15, 1), self); },
         "b2IsValid(m_mass) && b2IsValid(m_I) "},
        {"densities that sum to no mass, leaving no inertia about the centre",
         [&](CInstance* self, double, double) {
             // A negative density counts only when a later fixture makes the mass anew.
             Call("physics_fixture_bind_ext", {double(BoxDef(2.5f, -5)), -1, 2.5, 0}, self);
             bind(BoxDef(0.5f, 1e-6f), self);
         },
         "m_I > 0.0f "},
        {"a shape at an infinite place",
         [&](CInstance* self, double, double) {
             bind(fixture([&](double f) { Call("physics_fixture_set_edge_shape", {f, 0, 0, inf, 0}); }, 0), self);
         },
         "v.IsValid() "},
        {"a lower angle limit above the upper one",
         [&](CInstance*, double a, double b) {
             const double j = Real("physics_joint_revolute_create", {a, b, 150, 100, -45, 45, 1, 0, 0, 0, 0});
             Call("physics_joint_set_value", {j, PJV_LOWER_ANGLE_LIMIT, 90});
         },
         "lower <= upper "},
        {"an upper angle limit below the lower one",
         [&](CInstance*, double a, double b) {
             const double j = Real("physics_joint_revolute_create", {a, b, 150, 100, -45, 45, 1, 0, 0, 0, 0});
             Call("physics_joint_set_value", {j, PJV_UPPER_ANGLE_LIMIT, -90});
         },
         "lower <= upper "},
        {"a joint of a body with itself",
         [&](CInstance*, double a, double) { Call("physics_joint_distance_create", {a, a, 0, 0, 10, 0, 0}); },
         "def->bodyA != def->bodyB "},
        {"crossed translation limits",
         [&](CInstance*, double a, double b) {
             Call("physics_joint_prismatic_create", {a, b, 0, 0, 1, 0, 10, -10, 1, 0, 0, 0, 0});
         },
         "m_lowerTranslation <= m_upperTranslation "},
        {"a gear over a joint whose second body is static",
         [&](CInstance*, double a, double b) {
             const double ground = Add(300, 100, LONE, BoxDef(5, 0))->m_id;
             const double j1 = Real("physics_joint_revolute_create", {a, ground, 150, 100, 0, 0, 0, 0, 0, 0, 0});
             const double j2 = Real("physics_joint_revolute_create", {a, b, 150, 100, 0, 0, 0, 0, 0, 0, 0});
             Call("physics_joint_gear_create", {a, b, j1, j2, 1});
         },
         "m_bodyA->m_type == b2_dynamicBody "},
        {"a negative maximum friction force",
         [&](CInstance*, double a, double b) {
             const double j = Real("physics_joint_friction_create", {a, b, 0, 0, 1, 1, 0});
             Call("physics_joint_set_value", {j, PJV_MAX_FORCE, -1});
         },
         "b2IsValid(value) && value >= 0.0f "},
        {"a NaN motor speed",
         [&](CInstance*, double a, double b) {
             const double j = Real("physics_joint_revolute_create", {a, b, 150, 100, 0, 0, 0, 0, 0, 1, 0});
             Call("physics_joint_set_value", {j, PJV_MOTOR_SPEED, nan});
         },
         "b2IsValid(value) "},
        {"a negative fixture density", [&](CInstance* self, double, double) { Call("physics_set_density", {0, -1}, self); },
         "b2IsValid(density) && density >= 0.0f "},
        {"an inertia below what the centre of mass needs",
         [&](CInstance* self, double, double) { Call("physics_mass_properties", {1, 100, 0, 0.5}, self); },
         "m_I > 0.0f "},
        {"an infinite force", [&](CInstance* self, double, double) { Call("physics_apply_force", {0, 0, inf, 0}, self); },
         "v.IsValid() "},
        {"an infinite instance position when the body is made",
         [&](CInstance*, double, double) {
             CInstance* far = Add(0, 0, LONE);
             far->m_x = inf;
             bind(BoxDef(5, 1), far);
         },
         "v.IsValid() "},
        {"a negative damping", [&](CInstance* self, double, double) { Physics_SetLinearDamping(self->m_pPhysicsObject, -1); },
         "b2IsValid(value) && value >= 0.0f "},
        {"a particle group of collinear points",
         [&](CInstance*, double, double) {
             Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
             Call("physics_particle_group_polygon", {0});
             for (double x : {0, 5, 10}) Call("physics_particle_group_add_point", {x, 0, 0});
             Call("physics_particle_group_end", {});
         },
         "false "},
    };
    for (const Case& c : cases)
    {
        CInstance* a = Add(100, 100, LONE, BoxDef(5, 1));
        CInstance* b = Add(200, 100, LONE, BoxDef(5, 1));
        EXPECT_EQ(Raised([&] { c.call(a, a->m_id, b->m_id); }), c.message) << c.what;
        for (int i = 0; i < 3; ++i) PhysicsWorld_Step(world, 60, false);
        EXPECT_TRUE(std::isfinite(Obj(a)->body->GetPosition().y)) << c.what;
    }
}

TEST_F(PhysicsBodies, RegistrationFollowsTheTablesWithTheirArgumentCounts)
{
    struct Row
    {
        const char* name;
        int32_t arguments;
    };
    const Row rows[] = {{"physics_world_create", 1},          {"physics_pause_enable", 1},
                        {"physics_fixture_create", 0},        {"physics_fixture_set_edge_shape", 5},
                        {"physics_fixture_delete", 1},        {"physics_apply_force", 4},
                        {"physics_draw_debug", 0},            {"physics_set_restitution", 2},
                        {"physics_joint_distance_create", 7}, {"physics_joint_prismatic_create", 13},
                        {"physics_joint_gear_create", 5},     {"physics_joint_delete", 1}};
    int32_t previous = -1;
    for (const Row& r : rows)
    {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(r.name, &id)) << r.name;
        const char* name;
        TRoutine handler;
        int32_t count = -2;
        Function_GetEntry(id, &name, &handler, &count);
        EXPECT_EQ(count, r.arguments) << r.name;
        EXPECT_GT(id, previous) << r.name; // table order
        previous = id;
    }
    int32_t first, last;
    Function_Find("physics_world_create", &first);
    Function_Find("physics_joint_delete", &last);
    EXPECT_EQ(last - first + 1, 54);
}

namespace
{
struct Drawn
{
    char kind;
    float x1, y1, x2, y2;
    uint32_t colour;
};
std::vector<Drawn> g_Drawn;
uint32_t g_Colour = 0x123456;
} // namespace

TEST_F(PhysicsBodies, DebugDrawingMapsFlagsScalesAndRestoresTheColour)
{
    g_PhysicsDebugDraw.line = [](float x1, float y1, float x2, float y2) {
        g_Drawn.push_back({'l', x1, y1, x2, y2, g_Colour});
    };
    g_PhysicsDebugDraw.triangle = [](float x1, float y1, float x2, float y2, float, float, bool) {
        g_Drawn.push_back({'t', x1, y1, x2, y2, g_Colour});
    };
    g_PhysicsDebugDraw.ellipse = [](float x1, float y1, float x2, float y2, bool) {
        g_Drawn.push_back({'e', x1, y1, x2, y2, g_Colour});
    };
    g_PhysicsDebugDraw.point = [](float x, float y) { g_Drawn.push_back({'p', x, y, x, y, g_Colour}); };
    g_PhysicsDebugDraw.getColour = [] { return g_Colour; };
    g_PhysicsDebugDraw.setColour = [](uint32_t c) { g_Colour = c; };

    // Channels scale by 256 (0.9 gives 230) kept within a byte: 1.0 stays
    // full instead of wrapping to 0.
    EXPECT_EQ(PhysicsDebug_Colour(b2Color(0.9f, 1.0f, 0)), Colour_FromBytes(230, 255, 0));
    EXPECT_EQ(PhysicsDebug_Colour(b2Color(2.0f, -1.0f, 0.5f)), Colour_FromBytes(255, 0, 128));
    EXPECT_EQ(PhysicsDebug_Colour(b2Color(0.5f, 0.7f, 0.3f)), Colour_FromBytes(128, 179, 76));

    const int32_t f = BoxDef(5, 1);
    CInstance* a = Add(100, 100, LONE, f);
    CInstance* b = Add(200, 100, LONE, f);
    Call("physics_joint_revolute_create", {double(a->m_id), double(b->m_id), 150, 100, 0, 0, 0, 0, 0, 0, 0});
    struct Case
    {
        double flags;
        size_t triangles, lines;
    };
    // Which lines Box2D draws for a joint is its own affair: some, with flag 2.
    const Case cases[] = {{1, 4, 0}, {1 | 2, 4, 1}, {16, 0, 0}, {32, 0, 0}, {4, 0, 4}};
    for (const Case& c : cases)
    {
        g_Drawn.clear();
        Call("physics_world_draw_debug", {c.flags});
        size_t triangles = 0, lines = 0;
        for (const Drawn& d : g_Drawn) (d.kind == 't' ? triangles : lines) += d.kind == 't' || d.kind == 'l';
        EXPECT_EQ(triangles, c.triangles) << c.flags;
        EXPECT_EQ(std::min(lines, c.lines), c.lines) << c.flags;
        if (c.lines == 0) {
            EXPECT_EQ(lines, 0u) << c.flags;
        }
        EXPECT_EQ(g_Colour, 0x123456u);
        EXPECT_EQ(world->debugRender->GetFlags(), 0u);
    }
    // Centres of mass: red x axis, blue y axis, 0.4 m long.
    g_Drawn.clear();
    Call("physics_world_draw_debug", {4});
    ASSERT_EQ(g_Drawn.size(), 4u);
    EXPECT_EQ(g_Drawn[0].colour, 0x0000FFu);
    EXPECT_NEAR(g_Drawn[0].x2 - g_Drawn[0].x1, 4, 1e-4f);
    EXPECT_EQ(g_Drawn[1].colour, 0xFF0000u);

    // One body: its box and the joint's cross, in the current colour; its
    // edge and chain are not drawn.
    const double edge = Real("physics_fixture_create", {});
    Call("physics_fixture_set_edge_shape", {edge, -20, 0, 20, 0});
    Call("physics_fixture_bind", {edge, -1}, a);
    const double chain = Real("physics_fixture_create", {});
    Call("physics_fixture_set_chain_shape", {chain, 1});
    for (auto [x, y] : {std::pair{0, 0}, {20, 0}, {20, 20}}) Call("physics_fixture_add_point", {chain, double(x), double(y)});
    Call("physics_fixture_bind", {chain, -1}, a);
    g_Drawn.clear();
    Call("physics_draw_debug", {}, a);
    ASSERT_EQ(g_Drawn.size(), 6u);
    EXPECT_EQ(g_Drawn[0].x1, 95);
    EXPECT_EQ(g_Drawn[4].x1, 148);
    EXPECT_EQ(g_Drawn[4].y1, 98);
}

TEST_F(PhysicsBodies, ARoomWithScaleZeroGetsAUsableWorld)
{
    EXPECT_EQ(BuiltWorldScale(0), 0.1f);
}

// A scale below 0 would turn the world over (gravity pulling up the room,
// boxes and circles inside out, colliding with nothing): such a scale is
// refused as 0 is, from the built-in and from a room record.
TEST_F(PhysicsBodies, ANegativeScaleGivesAUsableWorld)
{
    PhysicsWorld_Destroy(world);
    room->m_pPhysicsWorldObject = nullptr;
    Call("physics_world_create", {-0.1});
    world = static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->scale, 0.1f);
    EXPECT_EQ(room->m_pixelsToMetres, 0.1f);
    world->updateSpeed = 60;
    Add(100, 200, B, BoxDef(50, 0));
    CInstance* box = Add(100, 100, A, BoxDef(5, 1));
    for (int i = 0; i < 120; ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(box->m_y, 145, 0.5f); // on the floor's top
    EXPECT_FALSE(Codes(box).empty());
    EXPECT_EQ(BuiltWorldScale(-0.05f), 0.1f);
}

// A dynamic body whose fixtures give it no mass still has a mass of 1: it
// falls with the rest instead of hanging where it was made (Box2D 2.4 alone
// leaves it massless, so gravity and forces never move it).
TEST_F(PhysicsBodies, ADynamicBodyWithoutMassFallsWithTheRest)
{
    auto shaped = [&](const char* setter, std::vector<double> args, double density) {
        const double f = Real("physics_fixture_create", {});
        args.insert(args.begin(), f);
        Call(setter, args);
        Call("physics_fixture_set_density", {f, density});
        return int32_t(f);
    };
    const int32_t edge = shaped("physics_fixture_set_edge_shape", {-10, 0, 10, 0}, 1);
    const double chain = Real("physics_fixture_create", {});
    Call("physics_fixture_set_chain_shape", {chain, 0});
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) Call("physics_fixture_add_point", {chain, double(x), double(y)});
    Call("physics_fixture_set_density", {chain, 1});
    struct Case
    {
        const char* what;
        std::function<CInstance*(float x)> make;
    };
    const Case cases[] = {
        {"an edge", [&](float x) { return Add(x, 100, LONE, edge); }},
        {"an open chain", [&](float x) { return Add(x, 100, LONE, int32_t(chain)); }},
        {"a circle of radius 0",
         [&](float x) { return Add(x, 100, LONE, shaped("physics_fixture_set_circle_shape", {0}, 1)); }},
        {"a box whose density is set to 0",
         [&](float x) {
             CInstance* i = Add(x, 100, LONE, BoxDef(5, 1));
             Call("physics_set_density", {0, 0}, i);
             return i;
         }},
        {"a box removed, an edge left",
         [&](float x) {
             CInstance* i = Add(x, 100, LONE, BoxDef(5, 1));
             Call("physics_fixture_bind", {double(edge), -1}, i);
             Call("physics_remove_fixture", {-1, 0}, i);
             return i;
         }},
        {"a massless body given a fixed rotation",
         [&](float x) {
             CInstance* i = Add(x, 100, LONE, edge);
             Physics_SetFixedRotation(i->m_pPhysicsObject, true);
             return i;
         }},
    };
    CInstance* reference = Add(0, 100, LONE, BoxDef(5, 1));
    std::vector<CInstance*> bodies;
    float x = 0;
    for (const Case& c : cases)
    {
        bodies.push_back(c.make(x += 100));
        EXPECT_EQ(Obj(bodies.back())->body->GetMass(), 1) << c.what;
    }
    for (int i = 0; i < 30; ++i) PhysicsWorld_Step(world, 60, false);
    ASSERT_GT(reference->m_y, 110);
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_NEAR(bodies[i]->m_y, reference->m_y, 1e-3f) << cases[i].what;
}

// Speeds per step count the whole steps the world takes in a second, as the
// room update steps it: at a game speed of 59.5 frames a second, 59.
TEST_F(PhysicsBodies, PhySpeedsCountTheWholeStepsOfASecond)
{
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    const bool savedGeneration = g_Header.newGeneration;
    const double savedRate = g_GameClock.GetTargetFPS();
    g_Header.newGeneration = true;
    world->world->SetGravity(b2Vec2(0, 0));
    CInstance* box = Add(0, 0, LONE, BoxDef(5, 1));
    auto read = [&](const char* name) {
        RValue out;
        EXPECT_TRUE(Variable_GetBuiltin(box, Variable_FindBuiltin(name), ARRAY_INDEX_NONE, &out)) << name;
        return out.val;
    };
    auto write = [&](const char* name, double v) {
        RValue value(v);
        EXPECT_TRUE(g_BuiltinVariables[Variable_FindBuiltin(name)].setter(box, ARRAY_INDEX_NONE, &value)) << name;
    };
    struct Case
    {
        double rate;
        double steps;
    };
    for (const Case c : {Case{60, 60}, Case{59.5, 59}, Case{30.9, 30}})
    {
        SCOPED_TRACE(c.rate);
        g_GameClock.SetFPS(c.rate);
        // One room unit a step in x, at scale 0.1.
        Physics_SetLinearVelocity(Obj(box), float(0.1 * c.steps), 0);
        EXPECT_NEAR(read("phy_speed_x"), 1, 1e-5);
        EXPECT_NEAR(read("phy_speed"), 1, 1e-5);
        write("phy_speed_y", 2);
        EXPECT_NEAR(Obj(box)->body->GetLinearVelocity().y, 0.2 * c.steps, 1e-4);
    }
    g_GameClock.SetFPS(savedRate);
    g_Header.newGeneration = savedGeneration;
}
