// Liquid particles: falling, resting on a body, destroyed in shapes, groups
// (slots, centre, rigid motion, joining), particle data in buffers, and the
// particle built-ins' registration and messages.
#include "Object/ObjectTestSupport.h"
#include "Physics/PhysicsTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Function.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Support/Support_Data_Structures.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace ObjectTest;

namespace
{
constexpr float kScale = 0.1f; // metres per room unit

class PhysicsParticleTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(Load(15, [](DataFile::Writer&) {}));
        room = UseRoom();
        world = PhysicsWorld_Create(kScale, 60);
        room->m_pPhysicsWorldObject = world;
    }
    void TearDown() override
    {
        PhysicsWorld_Destroy(world);
        room->m_pPhysicsWorldObject = nullptr;
        Fixture::TearDown();
    }

    ParticleSystem& System() { return PhysicsParticles_Get(world)->system; }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) PhysicsWorld_Step(world, 60, false);
    }
    // A static box given in room units.
    void Ground(float x, float y, float halfWidth, float halfHeight)
    {
        b2BodyDef bd;
        bd.position.Set(x * kScale, y * kScale);
        b2PolygonShape box;
        box.SetAsBox(halfWidth * kScale, halfHeight * kScale);
        world->world->CreateBody(&bd)->CreateFixture(&box, 0);
    }
    int32_t BoxGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float hw, float hh, float vx = 0,
                     float spin = 0)
    {
        PhysicsWorld_BeginParticleGroup(world, flags, groupFlags, x, y, 0, vx, 0, spin, 0xFFFFFF, 1, 1, 0);
        PhysicsWorld_SetParticleGroupBox(world, hw, hh);
        return PhysicsWorld_EndParticleGroup(world);
    }

    CRoom* room = nullptr;
    PhysicsWorld* world = nullptr;
};

const auto RaisedBy = PhysicsTest::Raised;
} // namespace

TEST_F(PhysicsParticleTest, AParticleFallsUnderGravity)
{
    const int32_t i = PhysicsWorld_CreateParticle(world, 0, 100, 0, 0, 0, 0xFF, 1, 0);
    ASSERT_EQ(i, 0);
    Steps(30);
    // Velocity first, then position, every 1/60 s at 10 m/s^2.
    const float dt = 1.0f / 60;
    const b2Vec2 p = System().GetPositionBuffer()[0];
    EXPECT_NEAR(p.y / kScale, 10 * dt * dt * 30 * 31 / 2 / kScale, 1e-3);
    EXPECT_FLOAT_EQ(p.x / kScale, 100);
    EXPECT_NEAR(System().GetVelocityBuffer()[0].y, 10 * dt * 30, 1e-4);

    // A wall particle never moves; gravity scale 0 stops falling.
    PhysicsWorld_SetParticleFlags(world, 0, kParticleWall);
    Steps(5);
    EXPECT_EQ(System().GetPositionBuffer()[0].x, p.x);
    EXPECT_EQ(System().GetPositionBuffer()[0].y, p.y);
    PhysicsWorld_SetParticleFlags(world, 0, 0);
    PhysicsWorld_SetParticleParam(world, kParticleParamGravityScale, 0);
    const float vy = System().GetVelocityBuffer()[0].y;
    Steps(5);
    EXPECT_FLOAT_EQ(System().GetVelocityBuffer()[0].y, vy);
}

TEST_F(PhysicsParticleTest, ParticlesComeToRestOnAStaticBody)
{
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1); // 0.1 m
    Ground(100, 210, 1000, 10); // floor, top at y = 200
    Ground(55, 150, 5, 50);     // walls: the inside runs from x = 60 to 140
    Ground(145, 150, 5, 50);
    const int32_t slot = BoxGroup(0, 0, 100, 150, 30, 10);
    const int32_t count = PhysicsWorld_GetParticleCount(world);
    ASSERT_GT(count, 100);
    // A lone particle on the body as well.
    PhysicsWorld_CreateParticle(world, 0, 500, 180, 0, 0, 0, 1, 7);
    Steps(600);
    ASSERT_EQ(PhysicsWorld_GetParticleCount(world), count + 1);
    float lowest = 0;
    for (int32_t i = 0; i <= count; ++i)
    {
        const b2Vec2 p = System().GetPositionBuffer()[i];
        lowest = std::max(lowest, p.y / kScale);
        EXPECT_LE(p.y / kScale, 198.91f) << i;
        EXPECT_LT(System().GetVelocityBuffer()[i].Length(), 0.25f) << i;
    }
    EXPECT_GT(lowest, 198.5f);
    // The lone particle sits one radius above the body's skin (0.01 m above its top).
    EXPECT_NEAR(System().GetPositionBuffer()[count].y / kScale, 198.9, 0.01);
    EXPECT_EQ(PhysicsWorld_GetParticleGroupValue(world, slot, kGroupCount), count);
}

TEST_F(PhysicsParticleTest, ParticlesFarSmallerThanABodyStillFindIt)
{
    // Cells of the particle size would make some billion rows across the
    // floor: each particle is tested instead, and the step ends.
    Ground(100, 0, 1000, 10); // across the origin, where the cells are not clamped
    PhysicsWorld_CreateParticle(world, 0, 100, -10, 0, 0, 0, 1, 0);
    PhysicsWorld_CreateParticle(world, 0, 100, 100, 0, 0, 0, 1, 0);
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1e-30f);
    Steps(1);
    EXPECT_EQ(System().GetBodyContactCount(), 1); // the one on the floor's top
}

TEST_F(PhysicsParticleTest, ParticlesPushADynamicBody)
{
    // A light box under a falling block of particles is pushed down.
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(10, 20);
    bd.gravityScale = 0;
    b2PolygonShape box;
    box.SetAsBox(3, 0.5f);
    b2Body* body = world->world->CreateBody(&bd);
    body->CreateFixture(&box, 0.1f);
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    BoxGroup(0, 0, 100, 180, 20, 10, 0);
    Steps(40);
    EXPECT_GT(body->GetLinearVelocity().y, 0.1f);
}

TEST_F(PhysicsParticleTest, ParticlesAreDestroyedInEachShape)
{
    struct Case
    {
        const char* shape;
        std::function<int32_t(PhysicsWorld*)> destroy;
        int32_t destroyed;
    };
    const float triangle[] = {-5, -5, 100, -5, -5, 100};
    const Case cases[] = {
        {"circle", [](PhysicsWorld* w) { return PhysicsWorld_DeleteParticlesInCircle(w, 0, 0, 15); }, 4},
        {"box", [](PhysicsWorld* w) { return PhysicsWorld_DeleteParticlesInBox(w, 45, 45, 10, 10); }, 4},
        {"polygon", [&](PhysicsWorld* w) { return PhysicsWorld_DeleteParticlesInPolygon(w, triangle, 3); }, 55},
    };
    PhysicsWorld_SetGravity(world, 0, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shape);
        for (int32_t i = 0; i < 100; ++i) PhysicsWorld_CreateParticle(world, 0, float(i % 10 * 10), float(i / 10 * 10), 0, 0, 0, 1, 0);
        const int32_t before = PhysicsWorld_GetParticleCount(world);
        EXPECT_EQ(c.destroy(world), c.destroyed);
        // Marked particles keep their indices until the next step removes them.
        EXPECT_EQ(PhysicsWorld_GetParticleCount(world), before);
        PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 0.1f);
        Steps(1);
        EXPECT_EQ(PhysicsWorld_GetParticleCount(world), before - c.destroyed);
        PhysicsWorld_DeleteParticlesInBox(world, 0, 0, 1000, 1000);
        Steps(1);
        EXPECT_EQ(PhysicsWorld_GetParticleCount(world), 0);
    }
    // Single particles by index; out-of-range indexes are ignored.
    PhysicsWorld_CreateParticle(world, 0, 0, 0, 0, 0, 0, 1, 0);
    PhysicsWorld_CreateParticle(world, 0, 50, 0, 0, 0, 0, 1, 0);
    PhysicsWorld_DeleteParticle(world, 0);
    PhysicsWorld_DeleteParticle(world, 5);
    PhysicsWorld_DeleteParticle(world, -1);
    Steps(1);
    ASSERT_EQ(PhysicsWorld_GetParticleCount(world), 1);
    EXPECT_FLOAT_EQ(System().GetPositionBuffer()[0].x / kScale, 50);
    // Fewer than three points is refused with the polygon check's text.
    const float two[] = {0, 0, 10, 0};
    EXPECT_EQ(RaisedBy([&] { PhysicsWorld_DeleteParticlesInPolygon(world, two, 2); }),
              "3 <= count && count <= b2_maxPolygonVertices ");
}

TEST_F(PhysicsParticleTest, GroupsFillTheirShapeAndTakeSlots)
{
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    PhysicsWorld_SetGravity(world, 0, 0);
    // One begin, two shapes: the last shape counts; ending twice makes two groups.
    PhysicsWorld_BeginParticleGroup(world, 0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 3);
    PhysicsWorld_SetParticleGroupBox(world, 50, 50);
    PhysicsWorld_SetParticleGroupCircle(world, -10);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 0);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 1);
    const double n = PhysicsWorld_GetParticleGroupValue(world, 0, kGroupCount);
    // A circle of radius 10 on a lattice of 1.5: about pi * 10^2 / 1.5^2 particles.
    EXPECT_NEAR(n, 3.14159 * 100 / 2.25, 8);
    EXPECT_EQ(PhysicsWorld_GetParticleGroupValue(world, 1, kGroupCount), n);
    EXPECT_NEAR(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupCentreX), 100, 1);
    EXPECT_NEAR(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupCentreY), 100, 1);
    EXPECT_FLOAT_EQ(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupX), 100);
    EXPECT_NEAR(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupMass), n * System().GetParticleMass(), 1e-3);

    // A deleted slot is reused; the array grows to (count + 1) * 3 / 2.
    PhysicsWorld_DeleteParticleGroup(world, 0);
    EXPECT_EQ(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupCount), 0);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 0);
    EXPECT_EQ(PhysicsParticles_Get(world)->groups.size(), 3u);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 2);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 3);
    EXPECT_EQ(PhysicsParticles_Get(world)->groups.size(), 6u);

    // Joining frees the second slot and keeps the groups' particles together.
    PhysicsWorld_JoinParticleGroups(world, 1, 3);
    EXPECT_EQ(PhysicsWorld_GetParticleGroup(world, 3), nullptr);
    EXPECT_EQ(PhysicsWorld_GetParticleGroupValue(world, 1, kGroupCount), 2 * n);
    Steps(1);
    ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetParticleCount(), 2 * n);
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i)
        EXPECT_EQ(System().GetGroupBuffer()[i], g);
    // The readers answer 0 for free and out-of-range slots.
    for (int32_t slot : {3, 9, -1}) EXPECT_EQ(PhysicsWorld_GetParticleGroupValue(world, slot, kGroupMass), 0);

    // A group whose particles all go leaves its slot at the next step.
    PhysicsWorld_DeleteParticlesInCircle(world, 100, 100, 1000);
    Steps(1);
    EXPECT_EQ(PhysicsWorld_GetParticleGroup(world, 1), nullptr);

    // A polygon group takes up to eight points; fewer than three is refused.
    PhysicsWorld_SetParticleGroupPolygon(world);
    for (float p : {0.0f, 40.0f}) PhysicsWorld_AddParticleGroupPoint(world, p, p);
    EXPECT_EQ(RaisedBy([&] { PhysicsWorld_EndParticleGroup(world); }), "3 <= count && count <= b2_maxPolygonVertices ");
    PhysicsWorld_AddParticleGroupPoint(world, 0, 40);
    EXPECT_GE(PhysicsWorld_EndParticleGroup(world), 0);
}

TEST_F(PhysicsParticleTest, AGroupFarFromTheOriginEndsItsLattice)
{
    // A lattice step of 0.125 m at 6,000 km vanishes in the rounding (the
    // coordinates there are 0.5 m apart): the walk still ends.
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 0.125f / 1.5f / kScale);
    PhysicsWorld_BeginParticleGroup(world, 0, 0, 0, 6.0e6f / kScale, 0, 0, 0, 0, 0xFF, 1, 1, 0);
    PhysicsWorld_SetParticleGroupBox(world, 2 / kScale, 2 / kScale);
    EXPECT_EQ(PhysicsWorld_EndParticleGroup(world), 0);
    EXPECT_LT(PhysicsWorld_GetParticleGroupValue(world, 0, kGroupCount), 40 * 40);
}

TEST_F(PhysicsParticleTest, ACrowdSqueezedTogetherKeepsItsContactsBounded)
{
    // A radius raised far above the lattice spacing puts every particle in
    // touch with every other: the pairs stay a bounded number per particle.
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    PhysicsWorld_BeginParticleGroup(world, 0, 0, 100, 100, 0, 0, 0, 0, 0xFF, 1, 1, 0);
    PhysicsWorld_SetParticleGroupBox(world, 20, 20);
    ASSERT_EQ(PhysicsWorld_EndParticleGroup(world), 0);
    const int32_t n = System().GetParticleCount();
    ASSERT_GT(n, 500);
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1000);
    PhysicsWorld_Step(world, 60, false);
    EXPECT_GT(System().GetContactCount(), 0);
    EXPECT_LE(System().GetContactCount(), 32 * n);
}

TEST_F(PhysicsParticleTest, ARigidGroupMovesAndTurnsAsOne)
{
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    PhysicsWorld_SetGravity(world, 0, 0);
    const int32_t slot = BoxGroup(0, kParticleGroupRigid, 100, 100, 10, 5, 50, 90);
    ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot);
    ASSERT_NE(g, nullptr);
    auto value = [&](PhysicsGroupValue v) { return PhysicsWorld_GetParticleGroupValue(world, slot, v); };
    const int32_t first = g->GetBufferIndex(), last = first + g->GetParticleCount() - 1;
    const b2Vec2* p = System().GetPositionBuffer();
    const float span = b2Distance(p[first], p[last]);
    // The lattice's centre is not exactly the group's position, so the spin
    // adds a little to the velocity the group was given.
    const double vx = value(kGroupVelocityX), vy = value(kGroupVelocityY);
    const double cx = value(kGroupCentreX), cy = value(kGroupCentreY);
    EXPECT_NEAR(vx, 50, 1);
    Steps(60);
    EXPECT_NEAR(b2Distance(p[first], p[last]), span, 1e-3f * span);
    EXPECT_NEAR(value(kGroupVelocityX), vx, 0.01);
    EXPECT_NEAR(value(kGroupCentreX), cx + vx, 0.01);
    EXPECT_NEAR(value(kGroupCentreY), cy + vy, 0.01);
    EXPECT_NEAR(value(kGroupAngularVelocity), 90, 0.05);
    EXPECT_NEAR(value(kGroupAngle), 90, 0.1);
    EXPECT_EQ(value(kGroupFlags), kParticleGroupRigid);
}

TEST_F(PhysicsParticleTest, ParticleDataIsWrittenAtTheBufferPosition)
{
    const int32_t index = Buffer_Create(4, BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_Get(index);
    ASSERT_NE(buffer, nullptr);
    for (int32_t i = 0; i < 3; ++i) PhysicsWorld_CreateParticle(world, kParticleViscous, 10.0f * i, 20, 30, -40, 0x0000FF, 1, 5 + i);
    RValue v;
    buffer->Write(1, &(v = RValue(7.0))); // a byte before the data
    PhysicsWorld_WriteParticleData(world, buffer, kParticleDataPosition | kParticleDataCategory, 0, 3);
    EXPECT_EQ(buffer->Position(), 1);
    EXPECT_EQ(buffer->UsedSize(), 1 + 36);
    float x = 0, y = 0;
    int32_t category = 0;
    std::memcpy(&x, buffer->Data() + 1 + 12, 4);
    std::memcpy(&y, buffer->Data() + 1 + 16, 4);
    std::memcpy(&category, buffer->Data() + 1 + 20, 4);
    EXPECT_FLOAT_EQ(x, 10);
    EXPECT_FLOAT_EQ(y, 20);
    EXPECT_EQ(category, 6);

    // Every field of one particle: flags, position, velocity, colour, category.
    PhysicsWorld_WriteParticleData(world, buffer, 31, 2, 3);
    uint32_t words[7];
    std::memcpy(words, buffer->Data() + 1, sizeof words);
    EXPECT_EQ(words[0], kParticleViscous);
    float f[4];
    std::memcpy(f, words + 1, sizeof f);
    EXPECT_FLOAT_EQ(f[0], 20);
    EXPECT_FLOAT_EQ(f[2], 30);
    EXPECT_FLOAT_EQ(f[3], -40);
    EXPECT_EQ(words[5], 0xFFFF0000u); // alpha 255, red 255
    EXPECT_EQ(words[6], 7u);

    // Out-of-range ranges write nothing.
    const int32_t used = buffer->UsedSize();
    PhysicsWorld_WriteParticleData(world, buffer, 31, 3, 4);
    PhysicsWorld_WriteParticleData(world, buffer, 31, -1, 1);
    PhysicsWorld_WriteGroupParticleData(world, buffer, 31, 0);
    EXPECT_EQ(buffer->UsedSize(), used);
    Buffer_Free(index);
}

// ---------------------------------------------------------------------------
// Built-ins

namespace
{
RValue V(double d)
{
    return RValue(d);
}

class PhysicsParticleBuiltins : public PhysicsParticleTest
{
  protected:
    void SetUp() override
    {
        PhysicsParticleTest::SetUp();
        int32_t id = -1;
        if (!Function_Find("physics_particle_create", &id)) PhysicsParticle_RegisterBuiltins();
    }
    RValue Call(const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        return result;
    }
    std::string Error(const char* name, std::vector<RValue> args)
    {
        return RaisedBy([&] { Call(name, std::move(args)); });
    }
};
} // namespace

TEST_F(PhysicsParticleBuiltins, RegisteredInOrderWithTheirCounts)
{
    const std::pair<const char*, int32_t> rows[] = {
        {"physics_particle_create", 8}, {"physics_particle_delete", 1}, {"physics_particle_delete_region_circle", 3},
        {"physics_particle_delete_region_box", 4}, {"physics_particle_delete_region_poly", 1},
        {"physics_particle_set_flags", 2}, {"physics_particle_set_category_flags", 2}, {"physics_particle_draw", 4},
        {"physics_particle_draw_ext", 9}, {"physics_particle_count", 0}, {"physics_particle_get_data", 2},
        {"physics_particle_get_data_particle", 3}, {"physics_particle_get_max_count", 0},
        {"physics_particle_get_radius", 0}, {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1}, {"physics_particle_set_damping", 1},
        {"physics_particle_set_gravity_scale", 1}, {"physics_particle_group_begin", 12},
        {"physics_particle_group_circle", 2}, {"physics_particle_group_box", 3}, {"physics_particle_group_polygon", 1},
        {"physics_particle_group_add_point", 3}, {"physics_particle_group_end", 0}, {"physics_particle_group_join", 2},
        {"physics_particle_group_delete", 1}, {"physics_particle_group_count", 1},
        {"physics_particle_group_get_data", 3}, {"physics_particle_group_get_mass", 1},
        {"physics_particle_group_get_inertia", 1}, {"physics_particle_group_get_centre_x", 1},
        {"physics_particle_group_get_centre_y", 1}, {"physics_particle_group_get_vel_x", 1},
        {"physics_particle_group_get_vel_y", 1}, {"physics_particle_group_get_ang_vel", 1},
        {"physics_particle_group_get_x", 1}, {"physics_particle_group_get_y", 1},
        {"physics_particle_group_get_angle", 1}, {"physics_particle_set_group_flags", 2},
        {"physics_particle_get_group_flags", 1},
    };
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(rows[0].first, &id));
    for (const auto& [name, count] : rows)
    {
        const char* registered = nullptr;
        TRoutine fn = nullptr;
        int32_t argc = -2;
        Function_GetEntry(id++, &registered, &fn, &argc);
        ASSERT_NE(registered, nullptr);
        EXPECT_STREQ(registered, name);
        EXPECT_EQ(argc, count) << name;
    }
}

TEST_F(PhysicsParticleBuiltins, WithoutAWorldEachNamesItsPrefix)
{
    room->m_pPhysicsWorldObject = nullptr;
    const struct
    {
        const char* name;
        int32_t args;
        const char* prefix;
        double result; // -1 for the getters that set it first; NaN: untouched
    } cases[] = {
        {"physics_particle_count", 0, "physics_particle_count", -1},
        {"physics_particle_create", 8, "physics_particle_create", -1},
        {"physics_particle_draw", 4, "physics_particles_draw", NAN},
        {"physics_particle_draw_ext", 9, "physics_particles_draw", NAN},
        {"physics_particle_get_data", 2, "physics_particle_data", -1},
        {"physics_particle_get_max_count", 0, "physics_particle_max_count", -1},
        {"physics_particle_get_radius", 0, "physics_particle_radius", -1},
        {"physics_particle_group_end", 0, "physics_particle_group_end", -1},
        {"physics_particle_group_circle", 1, "physics_particle_group_circle", NAN},
        {"physics_particle_get_group_flags", 1, "physics_particle_get_group_flags", NAN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args(size_t(c.args), V(0));
        EXPECT_EQ(Error(c.name, args), std::string(c.prefix) + "() The current room does not have a physics world representation");
        if (!std::isnan(c.result))
        {
            RValue r;
            int32_t id = -1;
            Function_Find(c.name, &id);
            try
            {
                Function_CallByIndex(id, r, nullptr, nullptr, c.args, args.data());
            }
            catch (const ScriptErrorRaised&)
            {
            }
            EXPECT_EQ(RValue_AsReal(&r), c.result);
        }
    }
    room->m_pPhysicsWorldObject = world;
}

TEST_F(PhysicsParticleBuiltins, ConvertUnitsAndReportBadBuffersAndLists)
{
    RValue made = Call("physics_particle_create", {V(0), V(50), V(60), V(0), V(0), V(0xFF), V(0.5), V(2)});
    EXPECT_EQ(RValue_AsReal(&made), 0);
    EXPECT_FLOAT_EQ(System().GetPositionBuffer()[0].x, 50 * kScale);
    EXPECT_EQ(System().GetColourBuffer()[0].a, 127);
    RValue count = Call("physics_particle_count", {});
    EXPECT_EQ(RValue_AsReal(&count), 1);
    Call("physics_particle_set_radius", {V(4)});
    RValue radius = Call("physics_particle_get_radius", {});
    EXPECT_FLOAT_EQ(float(RValue_AsReal(&radius)), 4);
    EXPECT_FLOAT_EQ(System().GetRadius(), 0.4f);

    // The shape built-ins registered with one argument extra read only what they take.
    Call("physics_particle_group_begin", {V(0), V(0), V(100), V(100), V(0), V(0), V(0), V(0), V(0), V(1), V(1), V(0)});
    Call("physics_particle_group_circle", {V(20)});
    Call("physics_particle_group_box", {V(10), V(10)});
    Call("physics_particle_group_polygon", {});
    for (double p : {0.0, 30.0}) Call("physics_particle_group_add_point", {V(p), V(0)});
    Call("physics_particle_group_add_point", {V(0), V(30)});
    RValue slot = Call("physics_particle_group_end", {});
    EXPECT_EQ(RValue_AsReal(&slot), 0);
    RValue n = Call("physics_particle_group_count", {V(0)});
    EXPECT_GT(RValue_AsReal(&n), 0);

    EXPECT_EQ(Error("physics_particle_get_data", {V(999), V(2)}), "Illegal Buffer Index");
    EXPECT_EQ(Error("physics_particle_group_get_data", {V(0), V(999), V(2)}), "Illegal Buffer Index");
    EXPECT_EQ(Error("physics_particle_delete_region_poly", {V(999)}), "Data structure with index does not exist.");

    // A list of x, y pairs; an odd last number is ignored.
    const int32_t list = DS_ListCreate();
    for (double c : {0.0, 0.0, 200.0, 0.0, 0.0, 200.0, 55.0})
    {
        const RValue item(c);
        DS_GetList(list)->Add(&item);
    }
    Call("physics_particle_delete_region_poly", {V(list)});
    EXPECT_NE(System().GetFlagsBuffer()[0] & kParticleZombie, 0u);

    // Values the solver cannot use are refused and change nothing.
    const int32_t before = PhysicsWorld_GetParticleCount(world);
    EXPECT_EQ(Error("physics_particle_create", {V(0), V(NAN), V(0), V(0), V(0), V(0), V(1), V(0)}),
              "def.position.IsValid() && def.velocity.IsValid() ");
    EXPECT_EQ(PhysicsWorld_GetParticleCount(world), before);
    for (double r : {0.0, -3.0, double(INFINITY)})
        EXPECT_EQ(Error("physics_particle_set_radius", {V(r)}), "radius > 0 ") << r;
    EXPECT_FLOAT_EQ(System().GetRadius(), 0.4f);
    EXPECT_EQ(Error("physics_particle_group_box", {V(1)}), "physics_particle_group_box() - wrong number of arguments");
}

// Particle parameters reach every particle's speed and, through the
// particles, the bodies they touch: a NaN or an infinity is refused, and a
// push too large for a float leaves a body's speed as it was, so the
// instance's place stays a number.
TEST_F(PhysicsParticleBuiltins, ParametersThatGiveNoNumberReachNoBody)
{
    b2BodyDef bd;
    bd.type = b2_dynamicBody;
    bd.position.Set(100 * kScale, 100 * kScale);
    b2Body* body = world->world->CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(20 * kScale, 20 * kScale);
    body->CreateFixture(&box, 1);
    BoxGroup(0, 0, 100, 70, 30, 10); // water resting on the box's top
    const struct
    {
        const char* setter;
        const char* getter;
    } params[] = {
        {"physics_particle_set_density", "physics_particle_get_density"},
        {"physics_particle_set_damping", "physics_particle_get_damping"},
        {"physics_particle_set_gravity_scale", "physics_particle_get_gravity_scale"},
    };
    for (const auto& p : params)
        for (double v : {double(NAN), double(INFINITY), 1e39})
        {
            const RValue before = Call(p.getter, {});
            EXPECT_EQ(Error(p.setter, {V(v)}), "b2IsValid(value) ") << p.setter << " " << v;
            const RValue after = Call(p.getter, {});
            EXPECT_EQ(RValue_AsReal(&after), RValue_AsReal(&before)) << p.setter;
        }
    // A density a float holds whose particles' mass it does not.
    EXPECT_EQ(Error("physics_particle_set_density", {V(1e38)}), "");
    Steps(60);
    EXPECT_TRUE(body->GetPosition().IsValid());
    EXPECT_TRUE(std::isfinite(body->GetAngle()));
}

TEST_F(PhysicsParticleTest, FlagsChangeHowParticlesMeet)
{
    // Two particles a radius (1 unit) apart or closer, without gravity: each
    // flag moves them in its own way where water leaves them be.
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    PhysicsWorld_SetGravity(world, 0, 0);
    const struct
    {
        const char* what;
        uint32_t flags;
        float dy;       // second particle's offset
        float vx;       // velocities +vx and -vx
        bool distance;  // measure the distance (else the speed difference)
        bool grows;     // the flagged measure ends larger than water's
    } cases[] = {
        {"tensile pulls together", kParticleTensile, 1.5f, 0, true, false},
        {"powder pushes apart", kParticlePowder, 0.2f, 0, true, true},
        {"viscous evens out speeds", kParticleViscous, 1.0f, 1, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        double measured[2] = {0, 0};
        for (int flagged = 0; flagged < 2; ++flagged)
        {
            const uint32_t flags = flagged ? c.flags : 0;
            const int32_t a = PhysicsWorld_CreateParticle(world, flags, 100, 100, c.vx, 0, 0, 1, 0);
            const int32_t b = PhysicsWorld_CreateParticle(world, flags, 100, 100 + c.dy, -c.vx, 0, 0, 1, 0);
            Steps(10);
            const b2Vec2* p = System().GetPositionBuffer();
            const b2Vec2* v = System().GetVelocityBuffer();
            measured[flagged] = c.distance ? b2Distance(p[a], p[b]) : (v[a] - v[b]).Length();
            PhysicsWorld_DeleteParticlesInCircle(world, 0, 0, 1e6f);
            Steps(1);
        }
        if (c.grows)
            EXPECT_GT(measured[1], measured[0] * 1.5);
        else
            EXPECT_LT(measured[1], measured[0] * 0.9);
    }
}

TEST_F(PhysicsParticleTest, SpringAndElasticGroupsKeepTheirShapeWhereWaterSpreads)
{
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1);
    Ground(100, 210, 2000, 10);
    const struct
    {
        const char* what;
        uint32_t flags;
        double widest; // of the 30-unit block after landing
    } cases[] = {{"water", 0, 1e9}, {"spring", kParticleSpring, 90}, {"elastic", kParticleElastic, 40}};
    double water = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int32_t slot = BoxGroup(c.flags, 0, 100, 180, 15, 15);
        Steps(180);
        const ParticleGroup* g = PhysicsWorld_GetParticleGroup(world, slot);
        ASSERT_NE(g, nullptr);
        float lo = 1e9f, hi = -1e9f;
        for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i)
        {
            lo = std::min(lo, System().GetPositionBuffer()[i].x / kScale);
            hi = std::max(hi, System().GetPositionBuffer()[i].x / kScale);
        }
        if (c.flags == 0) water = hi - lo;
        EXPECT_LT(hi - lo, c.widest);
        PhysicsWorld_DeleteParticleGroup(world, slot);
        Steps(1);
    }
    EXPECT_GT(water, 200); // water runs out over the floor
}
