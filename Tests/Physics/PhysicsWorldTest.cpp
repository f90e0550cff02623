// The physics world: the step against Box2D stepped directly, sub-steps,
// copy-back to instances, the 32-bit category filter and Collision events
// from contact records.
#include "Object/ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Path/Path.h"
#include "Files/Physics/Physics.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"

#include <cmath>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    BALL = 0,   // Collision with GROUND runs code 0
    GROUND = 1, // Collision with BALL runs code 1
    WALKER = 2, // End of Path runs code 2
};

class PhysicsWorldTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(3);
        o[BALL] = ObjectDef{};
        o[BALL]->name = "oBall";
        o[BALL]->events = {{EV_COLLISION, GROUND, 0}};
        o[GROUND] = ObjectDef{};
        o[GROUND]->name = "oGround";
        o[GROUND]->events = {{EV_COLLISION, BALL, 1}};
        o[WALKER] = ObjectDef{};
        o[WALKER]->name = "oWalker";
        o[WALKER]->events = {{EV_OTHER, 8, 2}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        room = UseRoom();
        world = PhysicsWorld_Create(0.1f, 60);
        room->m_pPhysicsWorldObject = world;
    }
    void TearDown() override
    {
        PhysicsWorld_Destroy(world);
        room->m_pPhysicsWorldObject = nullptr;
        Fixture::TearDown();
    }

    CPhysicsObject* Body(float x, float y, int32_t object, b2BodyType type, const b2Shape& shape)
    {
        CInstance* inst = room->AddNewInstance(x, y, object);
        CPhysicsObject* o = Physics_CreateBody(world, inst, type);
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = 1;
        o->body->CreateFixture(&fd);
        return o;
    }
    static CInstance* Inst(CPhysicsObject* o)
    {
        return reinterpret_cast<CInstance*>(o->body->GetUserData().pointer);
    }

    CRoom* room = nullptr;
    PhysicsWorld* world = nullptr;
};

b2CircleShape Circle(float r)
{
    b2CircleShape c;
    c.m_radius = r;
    return c;
}
b2PolygonShape Box(float hw, float hh)
{
    b2PolygonShape p;
    p.SetAsBox(hw, hh);
    return p;
}
} // namespace

TEST_F(PhysicsWorldTest, ADroppedBallLandsWhereBox2DSays)
{
    const b2CircleShape ball = Circle(1);
    const b2PolygonShape ground = Box(20, 1);
    CPhysicsObject* b = Body(100, 0, BALL, b2_dynamicBody, ball);
    Body(100, 200, GROUND, b2_staticBody, ground);

    // The same scene in Box2D alone, stepped at 1/60 s with 10 iterations.
    b2World ref(b2Vec2(0, 10));
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(10, 0);
    b2Body* rb = ref.CreateBody(&bd);
    b2FixtureDef fd;
    fd.shape = &ball;
    fd.density = 1;
    rb->CreateFixture(&fd);
    b2BodyDef gd;
    gd.position.Set(10, 20);
    fd.shape = &ground;
    ref.CreateBody(&gd)->CreateFixture(&fd);

    for (int i = 0; i < 180; ++i)
    {
        PhysicsWorld_Step(world, 60, false);
        ref.Step(1.0f / 60, 10, 10);
        ref.ClearForces();
    }
    EXPECT_EQ(b->body->GetPosition().y, rb->GetPosition().y);
    EXPECT_NEAR(rb->GetPosition().y, 18, 0.05f); // resting on the ground's top at 19
    EXPECT_FLOAT_EQ(Inst(b)->m_y, rb->GetPosition().y / 0.1f);
    EXPECT_FLOAT_EQ(Inst(b)->m_x, 100);
}

TEST_F(PhysicsWorldTest, SubStepsFollowTheUpdateSpeedRatio)
{
    struct Case
    {
        int32_t updateSpeed;
        uint32_t speed;
        float seconds; // simulated time of one game step
    };
    const Case cases[] = {
        {60, 60, 1.0f / 60}, {60, 30, 2.0f / 60}, {60, 45, (1 + (60.0f / 45 - 1)) / 60}, {30, 60, 0.5f / 30}, {0, 60, 0},
    };
    const b2CircleShape ball = Circle(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.updateSpeed << " at " << c.speed);
        world->updateSpeed = c.updateSpeed;
        CPhysicsObject* b = Body(0, 0, BALL, b2_dynamicBody, ball);
        // A force given before the step acts in each of its sub-steps.
        CPhysicsObject* pushed = Body(100, 0, BALL, b2_dynamicBody, ball);
        const b2Vec2 centre = pushed->body->GetWorldCenter();
        Physics_ApplyForce(pushed, centre.x, centre.y, 0, pushed->body->GetMass() * 10);
        PhysicsWorld_Step(world, c.speed, false);
        EXPECT_NEAR(b->body->GetLinearVelocity().y, 10 * c.seconds, 1e-5f);
        EXPECT_NEAR(pushed->body->GetLinearVelocity().y, 20 * c.seconds, 1e-5f);
        // Cleared once, after the last: the next step feels gravity only.
        const float before = pushed->body->GetLinearVelocity().y;
        PhysicsWorld_Step(world, c.speed, false);
        EXPECT_NEAR(pushed->body->GetLinearVelocity().y - before, 10 * c.seconds, 1e-5f);
        for (CPhysicsObject* o : {b, pushed})
        {
            Inst(o)->m_pPhysicsObject = nullptr;
            Physics_DestroyObject(o);
        }
    }
    // A speed of 0 or less does nothing.
    world->updateSpeed = 60;
    CPhysicsObject* b = Body(0, 0, BALL, b2_dynamicBody, ball);
    PhysicsWorld_Step(world, 0, false);
    EXPECT_EQ(b->body->GetLinearVelocity().y, 0);
}

TEST_F(PhysicsWorldTest, CopyBackTurnsTheOffsetAndSetsTheAngle)
{
    const b2PolygonShape box = Box(1, 1);
    CPhysicsObject* o = Body(50, 50, BALL, b2_staticBody, box);
    o->offsetX = 10;
    o->body->SetTransform(o->body->GetPosition(), std::numbers::pi_v<float> / 2);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(Inst(o)->m_x, 50, 1e-4f);
    EXPECT_NEAR(Inst(o)->m_y, 60, 1e-4f); // 10 below: y grows downwards
    EXPECT_NEAR(Inst(o)->m_imageAngle, -90, 1e-3f);

    o->offsetX = 0;
    o->body->SetTransform(o->body->GetPosition(), 0.5f);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(Inst(o)->m_imageAngle, -28.6479f, 1e-3f);
    EXPECT_EQ(Inst(o)->m_x, 50);
}

TEST_F(PhysicsWorldTest, ContactRecordsGiveACollisionEventToEachSide)
{
    const b2CircleShape ball = Circle(1);
    const b2PolygonShape ground = Box(20, 1);
    CPhysicsObject* b = Body(100, 170, BALL, b2_dynamicBody, ball);
    CPhysicsObject* g = Body(100, 200, GROUND, b2_staticBody, ground);
    int steps = 0;
    while (g_Calls.empty() && steps < 120)
    {
        PhysicsWorld_Step(world, 60, false);
        ++steps;
    }
    // One event per side, the first fixture's instance first.
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(Codes(Inst(b)), std::vector<int>{0});
    EXPECT_EQ(Codes(Inst(g)), std::vector<int>{1});
    EXPECT_EQ(g_Calls[0].other, g_Calls[1].self);
    EXPECT_EQ(world->contactCount, 0); // every record consumed
    EXPECT_EQ(world->currentContact, nullptr);

    // While resting, each step still gives exactly one event per side.
    g_Calls.clear();
    PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(Inst(b)), std::vector<int>{0});
    EXPECT_EQ(Codes(Inst(g)), std::vector<int>{1});

    // A dead instance loses its body before the next step and gets no events.
    CInstance* dead = Inst(g);
    dead->m_instanceFlags |= INST_DEAD;
    g_Calls.clear();
    PhysicsWorld_Step(world, 60, false);
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(dead->m_pPhysicsObject, nullptr);
    dead->m_instanceFlags &= ~uint32_t(INST_DEAD);
}

TEST_F(PhysicsWorldTest, ThirtyTwoBitCategoriesDecideContacts)
{
    struct Case
    {
        PhysicsFilter32 a, b;
        bool collide;
    };
    const Case cases[] = {
        {{1u << 20, 1u << 21, 0}, {1u << 21, 1u << 20, 0}, true},
        {{1u << 20, 1u << 20, 0}, {1u << 21, 1u << 20, 0}, false}, // a does not take b's category
        {{1u << 31, 0xFFFFFFFFu, 0}, {1, 1u << 31, 0}, true},
        {{1, 0, 3}, {1, 0, 3}, true},         // same positive group always
        {{1, 1, -3}, {1, 1, -3}, false},      // same negative group never
        {{1, 1, 2}, {1, 1, -2}, true},        // different groups fall back to the words
    };
    const b2CircleShape ball = Circle(1);
    PhysicsContactFilter32 filter;
    for (const Case& c : cases)
    {
        CPhysicsObject* x = Body(0, 0, BALL, b2_dynamicBody, ball);
        CPhysicsObject* y = Body(0, 0, BALL, b2_dynamicBody, ball);
        PhysicsFilter32 fa = c.a, fb = c.b;
        x->body->GetFixtureList()->GetUserData().pointer = reinterpret_cast<uintptr_t>(&fa);
        y->body->GetFixtureList()->GetUserData().pointer = reinterpret_cast<uintptr_t>(&fb);
        EXPECT_EQ(filter.ShouldCollide(x->body->GetFixtureList(), y->body->GetFixtureList()), c.collide)
            << fa.categoryBits << " " << fb.categoryBits;
        x->body->GetFixtureList()->GetUserData().pointer = 0;
        y->body->GetFixtureList()->GetUserData().pointer = 0;
    }
}

TEST_F(PhysicsWorldTest, OnlyNonZeroGravityWakesBodies)
{
    const b2CircleShape ball = Circle(1);
    CPhysicsObject* b = Body(0, 0, BALL, b2_dynamicBody, ball);
    b->body->SetAwake(false);
    PhysicsWorld_SetGravity(world, 0, 0);
    EXPECT_FALSE(b->body->IsAwake());
    PhysicsWorld_SetGravity(world, 0, 5);
    EXPECT_TRUE(b->body->IsAwake());
    EXPECT_EQ(world->world->GetGravity().y, 5);

    // A gravity Box2D would assert on is refused with a script error and changes nothing.
    std::string message;
    try
    {
        PhysicsWorld_SetGravity(world, std::nanf(""), 0);
    }
    catch (const ScriptErrorRaised& e)
    {
        message = e.what();
    }
    EXPECT_NE(message.find("gravity.IsValid() "), std::string::npos) << message;
    EXPECT_EQ(world->world->GetGravity().y, 5);
}

TEST_F(PhysicsWorldTest, PausedWorldSimulatesNothing)
{
    const b2CircleShape ball = Circle(1);
    CPhysicsObject* b = Body(0, 0, BALL, b2_dynamicBody, ball);
    world->paused = true;
    PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(b->body->GetLinearVelocity().y, 0);
}

TEST_F(PhysicsWorldTest, ARoomBuiltWithPhysicsOwnsAWorldUntilItGoes)
{
    struct Case
    {
        bool newGeneration;
        double gameSpeed;
        int32_t expectedUpdateSpeed;
    };
    const Case cases[] = {{false, 60.7, 30}, {true, 60.7, 60}};
    const bool savedGeneration = g_Header.newGeneration;
    const double savedSpeed = g_Header.gameSpeed;
    for (const Case& c : cases)
    {
        g_Header.newGeneration = c.newGeneration;
        g_Header.gameSpeed = c.gameSpeed;
        CRoom definition;
        definition.m_physicsWorld = 1;
        definition.m_pixelsToMetres = 0.05f;
        definition.m_gravityY = 20;
        definition.m_speed = 30;
        CRoom built;
        built.CopyFrom(&definition, false, false);
        auto* w = static_cast<PhysicsWorld*>(built.m_pPhysicsWorldObject);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->scale, 0.05f);
        EXPECT_EQ(w->updateSpeed, c.expectedUpdateSpeed);
        EXPECT_EQ(w->iterations, 10);
        EXPECT_EQ(w->world->GetGravity().y, 20);
        built.Destroy();
        EXPECT_EQ(built.m_pPhysicsWorldObject, nullptr);
    }
    g_Header.newGeneration = savedGeneration;
    g_Header.gameSpeed = savedSpeed;
    Room_SetCurrent(room);
}

// Paths advance inside the physics step: a kinematic body is carried to its
// instance's place on the path, a dynamic one is not (its instance is copied
// back from the body), and a paused world still walks the paths, carries the
// kinematic body and reports the path's end, copying nothing back.
TEST_F(PhysicsWorldTest, PathsMoveNonDynamicBodiesEvenWhilePaused)
{
    Path_Reset();
    const int32_t path = Path_Add();
    Path_Get(path)->AddPoint(0, 0, 100);
    Path_Get(path)->AddPoint(100, 0, 100);
    Path_Get(path)->SetClosed(false);
    PhysicsWorld_SetGravity(world, 0, 0);
    const b2PolygonShape box = Box(1, 1);
    CPhysicsObject* k = Body(0, 100, WALKER, b2_kinematicBody, box);
    CPhysicsObject* d = Body(0, 200, WALKER, b2_dynamicBody, box);
    for (CPhysicsObject* o : {k, d}) Inst(o)->StartPath(path, 25, 1, 0, true, 0);

    PhysicsWorld_Step(world, 60, true);
    EXPECT_NEAR(Inst(k)->m_x, 25, 1e-3);
    EXPECT_NEAR(k->body->GetPosition().x, 2.5f, 1e-4);
    EXPECT_NEAR(Inst(d)->m_x, 0, 1e-3);
    EXPECT_EQ(d->body->GetPosition().x, 0);

    world->paused = true;
    for (int i = 0; i < 3; ++i) PhysicsWorld_Step(world, 60, true);
    EXPECT_NEAR(Inst(k)->m_x, 100, 1e-3);
    EXPECT_NEAR(k->body->GetPosition().x, 10, 1e-4);
    EXPECT_NEAR(Inst(d)->m_x, 100, 1e-3); // walked by its path, nothing copied back
    EXPECT_EQ(d->body->GetPosition().x, 0);
    EXPECT_EQ(Codes(Inst(k)), std::vector<int>{2});
    EXPECT_EQ(Codes(Inst(d)), std::vector<int>{2});
    // Without the paths flag nothing walks.
    world->paused = false;
    Inst(k)->StartPath(path, 25, 1, 0, true, 0);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_NEAR(Inst(k)->m_x, 100, 1e-3);
    Path_FreeAll();
}
