// Physics from the data file: a room record's world and the bodies that
// objects with physics settings get when their instances are made.
#include "Object/ObjectTestSupport.h"
#include "Physics/PhysicsTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

#include <array>
#include <cmath>

using namespace ObjectTest;
using PhysicsTest::Raised;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    CRATE = 0, // a dynamic box with every material setting; Collision with FLOOR runs code 0
    FLOOR = 1, // a static box
    LIFT = 2,  // a kinematic sensor box
    ODD = 3,   // a shape value that is neither circle, box nor polygon
    COIN = 4,  // a circle with only its centre stored
    BALL = 5,  // a circle of radius 8 centred on (8, 8)
    WHEEL = 6, // a polygon of ten points round (0, 0), clockwise on screen
    WEDGE = 7, // a polygon of three points anti-clockwise on screen
    SKATE = 8, // a dynamic box of negative friction; Collision with FLOOR runs code 1
};

class PhysicsDataFile : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        const std::vector<std::pair<float, float>> box = {{0, 0}, {32, 0}, {32, 16}, {0, 16}};
        std::vector<std::optional<ObjectDef>> o(9);
        for (auto& d : o)
        {
            d = ObjectDef{};
            d->usesPhysics = true;
            d->vertices = box;
            d->shape = 1;
        }
        o[CRATE]->name = "oCrate";
        o[CRATE]->sprite = 0;
        o[CRATE]->events = {{EV_COLLISION, FLOOR, 0}};
        o[CRATE]->density = 0.5f;
        o[CRATE]->restitution = 0.25f;
        o[CRATE]->friction = 0.7f;
        o[CRATE]->group = -3;
        o[CRATE]->linearDamping = 0.3f;
        o[CRATE]->angularDamping = 0.4f;
        o[CRATE]->awake = false;
        o[FLOOR]->name = "oFloor";
        o[FLOOR]->sprite = 0;
        o[FLOOR]->density = 0;
        o[LIFT]->name = "oLift";
        o[LIFT]->sprite = 0;
        o[LIFT]->density = 0;
        o[LIFT]->kinematic = true;
        o[LIFT]->sensor = true;
        // The rest have no sprite: their bodies are made by hand, so that a
        // refusal does not leave a room build half done.
        o[ODD]->name = "oOdd";
        o[ODD]->shape = 3;
        o[COIN]->name = "oCoin";
        o[COIN]->shape = 0;
        o[COIN]->vertices = {{8, 8}};
        o[BALL]->name = "oBall";
        o[BALL]->shape = 0;
        o[BALL]->vertices = {{8, 8}, {8, 0}};
        o[WHEEL]->name = "oWheel";
        o[WHEEL]->shape = 2;
        o[WHEEL]->vertices.clear();
        for (int i = 0; i < 10; ++i)
            o[WHEEL]->vertices.emplace_back(float(20 * std::cos(i * 0.2 * M_PI)), float(20 * std::sin(i * 0.2 * M_PI)));
        o[WEDGE]->name = "oWedge";
        o[WEDGE]->shape = 2;
        o[WEDGE]->vertices = {{0, 0}, {0, 10}, {10, 10}};
        o[SKATE]->name = "oSkate";
        o[SKATE]->sprite = 0;
        o[SKATE]->events = {{EV_COLLISION, FLOOR, 1}};
        o[SKATE]->density = 1;
        o[SKATE]->friction = -1;
        o[SKATE]->linearDamping = 0;

        std::vector<std::optional<DataFile::RoomDef>> rooms(2);
        rooms[0] = DataFile::RoomDef{};
        rooms[0]->name = "rPhysics";
        rooms[0]->physics = true;
        rooms[0]->gravityX = 2.7f; // whole numbers in the world
        rooms[0]->gravityY = 9.8f;
        rooms[0]->pixelsToMetres = 0.05f;
        rooms[0]->instances = {{100, 50, CRATE, 100001}, {100, 200, FLOOR, 100002}, {300, 200, LIFT, 100003}};
        // A room whose second instance's shape is refused once its object has a sprite.
        rooms[1] = rooms[0];
        rooms[1]->name = "rRefused";
        rooms[1]->instances = {{100, 50, CRATE, 100011}, {0, 0, WEDGE, 100012}};
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             w.AddObjects(o, 15);
                             w.AddRooms(rooms);
                         },
                         {0}));
        ObjectLists_Build();
        Sprite_Shutdown();
        sprite = Sprite_CreateNew();
        ASSERT_EQ(sprite, 0);
        room = UseRoom();
        room->CopyFrom(Room_Get(0), false, true);
        world = static_cast<PhysicsWorld*>(room->m_pPhysicsWorldObject);
        ASSERT_NE(world, nullptr);
    }
    void TearDown() override
    {
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    static b2Body* Body(int32_t id)
    {
        CInstance* inst = Instance_FindById(id);
        auto* o = inst ? static_cast<CPhysicsObject*>(inst->m_pPhysicsObject) : nullptr;
        return o ? o->body : nullptr;
    }

    CRoom* room = nullptr;
    PhysicsWorld* world = nullptr;
    int32_t sprite = -1;
};
} // namespace

TEST_F(PhysicsDataFile, ARoomRecordGivesItsWorldAndEachObjectItsBody)
{
    EXPECT_EQ(world->scale, 0.05f);
    EXPECT_EQ(world->world->GetGravity(), b2Vec2(2, 9));

    b2Body* crate = Body(100001);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->GetType(), b2_dynamicBody);
    EXPECT_EQ(crate->GetPosition(), b2Vec2(5, 2.5f));
    EXPECT_FALSE(crate->IsAwake());
    EXPECT_FLOAT_EQ(crate->GetLinearDamping(), 0.3f);
    EXPECT_FLOAT_EQ(crate->GetAngularDamping(), 0.4f);
    const b2Fixture* f = crate->GetFixtureList();
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->GetDensity(), 0.5f);
    EXPECT_FLOAT_EQ(f->GetFriction(), 0.7f);
    EXPECT_FLOAT_EQ(f->GetRestitution(), 0.25f);
    EXPECT_FALSE(f->IsSensor());
    EXPECT_EQ(PhysicsLib_FixtureFilter(f).groupIndex, -3);
    // The stored points in metres: 32 x 16 room units from the origin.
    b2AABB box;
    f->GetShape()->ComputeAABB(&box, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
    EXPECT_NEAR(box.upperBound.x - box.lowerBound.x, 1.6f + 2 * 0.01f, 1e-5f);
    EXPECT_NEAR(box.upperBound.y - box.lowerBound.y, 0.8f + 2 * 0.01f, 1e-5f);

    b2Body* floor = Body(100002);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->GetType(), b2_staticBody);
    b2Body* lift = Body(100003);
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->GetType(), b2_kinematicBody); // no density, kinematic flag
    EXPECT_TRUE(lift->GetFixtureList()->IsSensor());

    // Woken, the crate falls onto the floor and its Collision event runs.
    crate->SetAwake(true);
    for (int i = 0; i < 120 && g_Calls.empty(); ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(Instance_FindById(100001)), std::vector<int>{0});
}

// In its Collision event a data-file object reads where it touches the floor
// in room units, at the room record's scale, and the normal across the floor.
TEST_F(PhysicsDataFile, ACollisionEventReadsItsContactInRoomUnits)
{
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    CInstance* crate = Instance_FindById(100001);
    ASSERT_NE(crate, nullptr);
    auto read = [&](const char* name, int32_t index = ARRAY_INDEX_NONE) {
        RValue out;
        EXPECT_TRUE(Variable_GetBuiltin(crate, Variable_FindBuiltin(name), index, &out)) << name;
        return out.val;
    };
    std::vector<std::array<double, 4>> seen; // x, y, normal x, normal y
    g_Hooks[0] = [&](CInstance*, CInstance*) {
        if (!seen.empty()) return;
        const int32_t n = int32_t(read("phy_collision_points"));
        for (int32_t i = 0; i < n; ++i)
            seen.push_back({read("phy_collision_x", i), read("phy_collision_y", i), read("phy_col_normal_x", i),
                            read("phy_col_normal_y", i)});
    };
    PhysicsWorld_SetGravity(world, 0, 9); // straight down, so it lands flat
    for (int i = 0; i < 120 && g_Calls.empty(); ++i) PhysicsWorld_Step(world, 60, false);
    ASSERT_FALSE(seen.empty());
    for (const auto& [x, y, nx, ny] : seen)
    {
        EXPECT_GE(x, 99.5);
        EXPECT_LE(x, 132.5);
        EXPECT_NEAR(y, 200, 0.5);
        EXPECT_NEAR(nx, 0, 1e-3);
        EXPECT_NEAR(std::fabs(ny), 1, 1e-3);
    }
}

TEST_F(PhysicsDataFile, ShapesNoBodyCanBeMadeOfAreRefused)
{
    struct Case
    {
        int32_t object;
        float xscale, yscale;
        const char* message; // empty: the body is made
    };
    const Case cases[] = {
        {ODD, 1, 1, "No fixture shape data present for oOdd\n"},
        // The stored points are counted before the scales are compared.
        {COIN, 2, 1, "Corrupt shape data for oCoin\n"},
        {BALL, 1, 1.00005f, ""}, // close enough to be one scale
        {BALL, 1, 1.001f, "Image scale for physics object using circle collision should not vary across axes: oBall\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.object);
        CInstance* inst = room->AddNewInstance(0, 0, c.object);
        inst->m_imageXScale = c.xscale;
        inst->m_imageYScale = c.yscale;
        inst->SetSpriteIndex(sprite);
        EXPECT_EQ(Raised([&] { inst->CreatePhysicsBody(room); }), c.message) << c.yscale;
        EXPECT_EQ(inst->m_pPhysicsObject != nullptr, *c.message == 0) << c.yscale;
    }
}

// The stored points of a polygon go in as a script's would: past the eighth
// they are left out, and an order that is not clockwise on screen is refused.
TEST_F(PhysicsDataFile, PolygonPointsGoInAsAScriptAddsThem)
{
    CInstance* wheel = room->AddNewInstance(100, 100, WHEEL);
    wheel->SetSpriteIndex(sprite);
    EXPECT_EQ(Raised([&] { wheel->CreatePhysicsBody(room); }), "");
    b2Body* body = Body(wheel->m_id);
    ASSERT_NE(body, nullptr);
    const auto* shape = static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
    ASSERT_EQ(shape->m_count, 8);
    // The first eight points go from angle 0 to 252 degrees: the last two,
    // right of the centre and above it on screen, are left out.
    for (int32_t i = 0; i < shape->m_count; ++i)
        EXPECT_FALSE(shape->m_vertices[i].x > 0.01f && shape->m_vertices[i].y < -0.01f) << i;

    CInstance* wedge = room->AddNewInstance(0, 0, WEDGE);
    wedge->SetSpriteIndex(sprite);
    // Ids are handed out in turn: the definition the body is made from takes
    // the one after a probe's.
    const int32_t probe = PhysicsFixture_Create()->id;
    PhysicsFixture_Delete(probe);
    const int32_t id = probe + 1;
    EXPECT_EQ(Raised([&] { wedge->CreatePhysicsBody(room); }),
              "ERROR: The polygon shape for fixture " + std::to_string(id) + " is concave or ordered anti-clockwise");
    EXPECT_EQ(PhysicsFixture_Find(id), nullptr); // gone with the refusal
}

// A circle object turned half round by image scales of -1 keeps its size: the
// radius is as long as at scales of 1 and its centre is on the other side.
TEST_F(PhysicsDataFile, ACircleAtNegativeImageScalesKeepsItsRadius)
{
    for (float scale : {1.0f, -1.0f, -2.0f})
    {
        CInstance* ball = room->AddNewInstance(100, 100, BALL);
        ball->m_imageXScale = scale;
        ball->m_imageYScale = scale;
        ball->SetSpriteIndex(sprite);
        EXPECT_EQ(Raised([&] { ball->CreatePhysicsBody(room); }), "") << scale;
        b2Body* body = Body(ball->m_id);
        ASSERT_NE(body, nullptr) << scale;
        EXPECT_FLOAT_EQ(body->GetFixtureList()->GetShape()->m_radius, 8 * 0.05f * std::fabs(scale)) << scale;
        const b2Vec2 centre = (1 / 0.05f) * body->GetPosition();
        EXPECT_NEAR(centre.x, 100 + 8 * scale, 1e-3f) << scale;
        EXPECT_NEAR(centre.y, 100 + 8 * scale, 1e-3f) << scale;
    }
}

// A friction below 0 in an object's record is taken as 0, as a script's
// would be: Box2D mixes two frictions by the root of their product, and a
// negative one turned the body's place to NaN at its first touch.
TEST_F(PhysicsDataFile, ANegativeFrictionSlidesAsNone)
{
    PhysicsWorld_SetGravity(world, 0, 9);
    CInstance* skate = room->AddNewInstance(100, 184, SKATE); // on the floor's top
    b2Body* body = Body(skate->m_id);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetFixtureList()->GetFriction(), 0);
    body->SetLinearVelocity(b2Vec2(0.5f, 0));
    for (int i = 0; i < 30; ++i) PhysicsWorld_Step(world, 60, false);
    EXPECT_EQ(Codes(skate).size(), 30u); // in touch with the floor throughout
    EXPECT_NEAR(skate->m_x, 100 + 0.5f / 0.05f * 0.5f, 0.1f);
    EXPECT_NEAR(skate->m_y, 184, 0.5f); // the two skins apart
}

// An instance whose object's shape is refused raises the shape's error and is
// made all the same, without a body, like any other instance of the room
// (not left in its object's list alone, where the room never frees it).
TEST_F(PhysicsDataFile, AnInstanceWhoseBodyIsRefusedIsStillInTheRoom)
{
    Object_FindByIndex(WEDGE)->m_sprite = sprite;
    auto refused = [](const std::string& message) {
        return message.find("is concave or ordered anti-clockwise") != std::string::npos;
    };
    EXPECT_TRUE(refused(Raised([&] { room->CreateInstanceAtDepth(0, 0, 0, WEDGE); })));
    const CObjectDef* def = Object_FindByIndex(WEDGE);
    ASSERT_NE(def->m_instances.head, nullptr);
    CInstance* made = def->m_instances.head->instance;
    EXPECT_TRUE(room->m_active.Contains(made));
    EXPECT_EQ(Instance_FindById(made->m_id), made);
    EXPECT_EQ(made->m_pPhysicsObject, nullptr);

    // So does one of a room being built.
    CRoom built;
    EXPECT_TRUE(refused(Raised([&] { built.CopyFrom(Room_Get(1), false, true); })));
    CInstance* wedge = Instance_FindById(100012);
    ASSERT_NE(wedge, nullptr);
    EXPECT_TRUE(built.m_active.Contains(wedge));
    built.Destroy();
    Room_SetCurrent(room);
}
