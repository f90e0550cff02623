// Types, emitters and systems, and the simulation with a seeded generator.
#include "ParticleTestSupport.h"

#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Draw.h"

#include <cmath>
#include <cstring>

using namespace parttest;

namespace
{
// Drives the particle types, emitters, systems and the simulation, both by direct calls and
// through the built-ins, and checks the counts, ages, positions and colours that result. The usual
// path is to make a type, set its ranges, put particles into an emitter, run updates, and read the
// particles back by system, emitter and index. Types and systems live in shared tables addressed
// by handle, and several tests expect the first handle to be 0, so a test has to start with empty
// tables. Where the random generator matters, a test reseeds and replays it, checks bounds, or
// accepts a band round the expected mean.
class ParticleSim : public Fixture
{
};

TEST_F(ParticleSim, HandlesAreReusedAndTypesClearAsDocumented)
{
    const int32_t t0 = ParticleType_Create(), t1 = ParticleType_Create();
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1);
    ParticleType_Destroy(t0);
    EXPECT_FALSE(ParticleType_Exists(t0));
    // The freed handle 0 is handed out again before a new one, so the count is back to 2 and not
    // 3.
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Count(), 2);

    const int32_t s0 = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_Destroy(s0);
    EXPECT_EQ(ParticleSystem_CreateOnLayer(-1, true), s0);

    // Clear keeps additive and the last three colour values.
    const uint32_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Six distinct values fill every colour slot, so the checks after the clear can tell a kept
    // slot (4, 6) from a reset one (white).
    ParticleType_Colour(t1, 3, 6, rgb);
    ParticleType_Blend(t1, true);
    // Two alphas set three: the middle one becomes the mean of the ends, (1 + 0) / 2 = 0.5.
    ParticleType_Alpha2(t1, 1, 0);
    const ParticleType* t = ParticleType_Get(t1);
    EXPECT_FLOAT_EQ(t->alpha1, 1);
    EXPECT_FLOAT_EQ(t->alpha2, 0.5f);
    EXPECT_FLOAT_EQ(t->alpha3, 0);
    ParticleType_Clear(t1);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colourMode, 0);
    EXPECT_EQ(t->colour[0], 0xFFFFFFu);
    EXPECT_EQ(t->colour[2], 0xFFFFFFu);
    EXPECT_EQ(t->colour[3], 4u);
    EXPECT_EQ(t->colour[5], 6u);
    EXPECT_FLOAT_EQ(t->alpha2, 1);
    EXPECT_EQ(t->life_max, 100);
    EXPECT_FLOAT_EQ(t->grav_dir, 270);
}

// The resource statistics count what exists and the highest index in use.
TEST_F(ParticleSim, ResourceCounts)
{
    int32_t id;
    // The lookup serves as a test of whether the built-ins are registered, so they are not
    // registered a second time when they are already there. The id itself is not used.
    if (!Function_Find("debug_event", &id)) Misc_RegisterBuiltins();
    for (int i = 0; i < 3; ++i)
        ParticleType_Create();
    // Freeing the lowest of handles 0, 1 and 2 makes the three type figures distinguishable: 2
    // types exist, the highest index is still 2, and the array still has 3 entries.
    ParticleType_Destroy(0);
    const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
    ParticleEmitter_Create(s);
    // The inner call makes a second emitter, which is destroyed at once, so the expected emitter
    // count of 1 shows that destroyed emitters are left out.
    ParticleEmitter_Destroy(s, ParticleEmitter_Create(s));
    const RValue counts = Call("debug_event", {mathstr::Str("ResourceCounts"), RValue(1.0)});
    ASSERT_EQ(counts.Kind(), VALUE_OBJECT);
    Root(counts.pObj);
    const struct
    {
        const char* member;
        double value;
    } expected[] = {{"partTypeCount", 2},   {"partTypeMaxIndex", 2},   {"partTypeArrayAllocatedSize", 3},
                    {"partSystemCount", 1}, {"partSystemMaxIndex", 0}, {"partEmitterCount", 1}};
    for (const auto& e : expected)
    {
        const RValue* v = counts.pObj->FindMember(e.member);
        ASSERT_NE(v, nullptr) << e.member;
        EXPECT_DOUBLE_EQ(v->val, e.value) << e.member;
    }
}

TEST_F(ParticleSim, WithoutLayersNoSystemIsMadeOnALayer)
{
    // With this major version in the header the game has no layers, so creating a system on one is
    // refused with -1.
    g_Header.major = 1;
    EXPECT_EQ(ParticleSystem_CreateOnLayer(-1, true), -1);
    // The plain create call still works without layers. The system simply has no layer element,
    // which the -1 stands for.
    const int32_t s = ParticleSystem_Create(-1, true, 7);
    EXPECT_EQ(ParticleSystem_Get(s)->element, -1);
}

// The draws of a new particle, replayed by hand from the same seed.
TEST_F(ParticleSim, CreationDrawsInTheDocumentedOrder)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Speed(type, 1, 3, 0, 0);
    ParticleType_Direction(type, 10, 10, 0, 0); // no draw
    ParticleType_Orientation(type, 0, 90, 0, 0, false);
    ParticleType_Life(type, 20, 40);
    ParticleType_SizeX(type, 1, 2, 0, 0);
    ParticleType_SizeY(type, 2, 4, 0, 0);
    const uint32_t mix[2] = {0x0000FF, 0xFF0000};
    ParticleType_Colour(type, 5, 2, mix);

    // The hand replay makes the draws in the order creation must make them: speed, orientation,
    // life, colour mix, size, seed. Swapping any two lines here would pair the draws with the
    // wrong fields.
    Random_SetSeed(99);
    const float speed = float(Random_Real(1) * 2 + 1);
    const float angle = float(Random_Real(1) * 90);
    // The value is narrowed to float before it is truncated, as the expected result depends on
    // both steps. A draw of 0.99 gives 39.8 and so a life of 39.
    const int32_t life = int32_t(float(Random_Real(1) * 20 + 20));
    const float mixT = float(Random_Real(1));
    // One draw serves both axes, so width and height keep their proportion: 0.5 gives 1.5 in x and
    // 3 in y.
    const double r = Random_Real(1);
    const int32_t seed = int32_t(Random_IRandom(100000));
    // Taken after the last replayed draw and compared at the end of the test. It catches a draw
    // too many or too few that leaves the particle's own fields unchanged.
    const uint32_t next = Random_Next();

    Random_SetSeed(99);
    Particle_Create(s, e, 5, 6, type, 1, false, 0);
    ASSERT_EQ(Count(s, e), 1);
    const Particle* p = At(s, e, 0);
    EXPECT_FLOAT_EQ(p->speed, speed);
    EXPECT_FLOAT_EQ(p->direction, 10);
    EXPECT_FLOAT_EQ(p->angle, angle);
    EXPECT_EQ(p->lifetime, life);
    EXPECT_EQ(p->colour, Colour_Merge(0x0000FF, 0xFF0000, mixT));
    EXPECT_FLOAT_EQ(p->xsize, float(1.0 * r + 1));
    EXPECT_FLOAT_EQ(p->ysize, float(2.0 * r + 2));
    EXPECT_EQ(p->seed, seed);
    EXPECT_EQ(Random_Next(), next);
}

TEST_F(ParticleSim, EmissionCounts)
{
    const int32_t type = ParticleType_Create();
    // A life this long keeps deaths from noticeably lowering the count over the 1000 updates of
    // the stream below.
    ParticleType_Life(type, 1000, 1000);

    // A relative 100 x 100 emitter with number 10 makes 3 per emission.
    int32_t e;
    int32_t s = System(&e, 0, 100, 0, 100);
    ParticleEmitter_Relative(s, e, true);
    Particle_EmitterBurst(s, e, type, 10);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);

    // A stream of -4 makes one particle in about a quarter of the steps.
    s = System(&e, 0, 10, 0, 10);
    ParticleEmitter_Stream(s, e, type, -4);
    for (int i = 0; i < 1000; ++i)
        ParticleSystem_Update(s);
    // The mean is 1000 / 4 = 250 with a standard deviation of about 14, so the band of 45 is a
    // little over three deviations wide on either side.
    EXPECT_NEAR(ParticleSystem_CountParticles(s), 250, 45);

    // A number above -1 truncates to a chance range of 0: one particle, no division by zero.
    s = System(&e);
    Particle_EmitterBurst(s, e, type, -0.5f);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 1);

    // A number beyond what an emitter can hold makes nothing instead of overflowing.
    Particle_EmitterBurst(s, e, type, 1e12f);
    Particle_EmitterBurst(s, e, type, -1e12f); // a chance of one in 10^12, without an undefined conversion
    // The one particle is still that of the -0.5 burst: neither huge number has added to it.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 1);

    // A disabled emitter neither bursts nor ages its particles.
    ParticleEmitter_Enable(s, e, false);
    Particle_EmitterBurst(s, e, type, 4);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 1);
    // This particle has not been through an update before, so an age of 0 shows that the disabled
    // emitter's update passed it by.
    EXPECT_EQ(At(s, e, 0)->age, 0);
}

// One emitter setup together with the updates in which its particle count has to grow.
struct TimingCase
{
    const char* what;
    int32_t mode; // -1 script emitter, 1 burst
    double delay;
    double interval;
    std::vector<int32_t> emittingUpdates; // 1-based, within the first 12
};

TEST_F(ParticleSim, DelaysAndIntervals)
{
    // A delay of 10 ends in update 10 itself, not in the one after. The burst emitter then stops
    // while the stream goes on in 11 and 12. An interval is waited out before the first emission
    // too, hence 5 and 10 and not 1, 6 and 11.
    const TimingCase cases[] = {
        {"burst mode, delay 10", 1, 10, 0, {10}},
        {"script stream, delay 10", -1, 10, 0, {10, 11, 12}},
        {"script stream, interval 5", -1, 0, 5, {5, 10}},
        {"script stream, no delay", -1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    const int32_t type = ParticleType_Create();
    // No particle may die within the 12 updates, because a death in the same update as an emission
    // would hide the rise in the count.
    ParticleType_Life(type, 1000, 1000);
    for (const TimingCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        int32_t e;
        const int32_t s = System(&e);
        ParticleEmitter_Stream(s, e, type, 1);
        // Equal minimum and maximum make the delay exact, and the unit 1 counts it in updates.
        ParticleEmitter_SetDelay(s, e, c.delay, c.delay, 1);
        ParticleEmitter_SetInterval(s, e, c.interval, c.interval, 1);
        // Written straight into the slot after the setters, so that the same stream setup can run
        // as a script emitter or as a burst emitter.
        ParticleEmitter_GetSlot(s, e)->mode = c.mode;
        std::vector<int32_t> emitted;
        for (int32_t u = 1; u <= 12; ++u)
        {
            const int32_t before = ParticleSystem_CountParticles(s);
            ParticleSystem_Update(s);
            if (ParticleSystem_CountParticles(s) > before) emitted.push_back(u);
        }
        EXPECT_EQ(emitted, c.emittingUpdates);
    }
}

TEST_F(ParticleSim, AZeroRangeDelayDrawsNothing)
{
    int32_t e;
    const int32_t s = System(&e);
    // The generator's first value after this seed is noted and the seed set again. If setting the
    // delay took a draw, the last line of the test would see the second value instead.
    Random_SetSeed(5);
    const uint32_t first = Random_Next();
    Random_SetSeed(5);
    ParticleEmitter_SetDelay(s, e, 2.25, 2.75, 1); // whole-step range of 0
    // The delay is the minimum as given, fraction included, and is not rounded to a whole step.
    EXPECT_DOUBLE_EQ(ParticleEmitter_GetSlot(s, e)->delay, 2.25);
    EXPECT_EQ(Random_Next(), first);
}

TEST_F(ParticleSim, GravityAcceleratesARestingParticle)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Gravity(type, 0.5f, 270);
    Particle_Create(s, e, 0, 0, type, 1, false, 0);
    float y = 0;
    // Gravity is added to the speed before the move, so the first update already travels 0.5. The
    // positions are y = 0.5, 1.5 and 3, as direction 270 points towards growing y.
    for (float speed : {0.5f, 1.0f, 1.5f})
    {
        ParticleSystem_Update(s);
        const Particle* p = At(s, e, 0);
        EXPECT_NEAR(p->speed, speed, 1e-5);
        EXPECT_NEAR(p->direction, 270, 1e-3);
        y += speed;
        EXPECT_NEAR(p->y, y, 1e-4);
        EXPECT_NEAR(p->x, 0, 1e-4);
    }
}

// Stepping under gravity, with turning, wiggles and speed change, gives the
// same bits as before: a digest of every particle's position, speed and
// direction after each step is pinned.
TEST_F(ParticleSim, GravityStepsArePinnedToTheBit)
{
    int32_t e;
    const int32_t s = System(&e);
    // The rows cover gravity alone and combined with turning, wiggles and speed change. They
    // include a gravity direction just short of a full circle and a turn of 400 degrees a step,
    // which goes past one.
    struct Case
    {
        float gravity, gravDir, dirIncr, dirWiggle, speedIncr, speedWiggle;
    } cases[] = {
        {0.3f, 270, 0, 0, 0, 0},        {0.05f, 33.5f, 1.5f, 0, -0.01f, 0}, {1.25f, 180, 0, 12, 0, 0.4f},
        {0.2f, 90, -3, 0, 0.02f, 0.1f}, {2.0f, 359.5f, 0, 0, -0.5f, 0},     {0.7f, 0, 400, 0, 0, 0},
    };
    // The starting speeds and directions are drawn at random, so the pinned digest holds for this
    // seed and this order of cases alone.
    Random_SetSeed(12345);
    for (const Case& c : cases)
    {
        const int32_t type = ParticleType_Create();
        // A life of 200 outlasts the 60 steps, so the 6 cases of 40 particles are all still there
        // at the end: 240.
        ParticleType_Life(type, 200, 200);
        ParticleType_Speed(type, 0, 6, c.speedIncr, c.speedWiggle);
        ParticleType_Direction(type, -720, 720, c.dirIncr, c.dirWiggle);
        ParticleType_Gravity(type, c.gravity, c.gravDir);
        Particle_Create(s, e, 10, -20, type, 40, false, 0);
    }
    uint64_t digest = 1469598103934665603ull;
    // Folds the raw bits of a float into the digest. Bits tell apart values that compare equal,
    // such as 0 and -0, and the multiplication makes the order of the values count. The unsigned
    // product wraps round, which is well defined.
    const auto mix = [&](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        digest = (digest ^ bits) * 1099511628211ull;
    };
    for (int32_t step = 0; step < 60; ++step)
    {
        ParticleSystem_Update(s);
        for (int32_t i = 0; i < Count(s, e); ++i)
        {
            const Particle* p = At(s, e, i);
            mix(p->x);
            mix(p->y);
            mix(p->speed);
            mix(p->direction);
        }
    }
    ASSERT_EQ(Count(s, e), 240);
    // A change in rounding alone, for instance from reordering a float expression in the step
    // code, is enough to alter this value.
    EXPECT_EQ(digest, 292016692233572336ull);
}

TEST_F(ParticleSim, WigglesAreATriangleWave)
{
    Particle p{};
    p.seed = 0;
    // One period of 16 steps sampled at every second age: from -1 at age 0 it climbs 0.25 a step
    // to 1 at age 8, then falls to -0.5 at age 14.
    const float expected[] = {-1, -0.5f, 0, 0.5f, 1, 0.5f, 0, -0.5f};
    for (int32_t age = 0; age < 8; ++age)
    {
        p.age = age * 2;
        EXPECT_FLOAT_EQ(Particle_Wiggle(&p, 1, 16), expected[age]) << age;
    }
}

TEST_F(ParticleSim, StepAndDeathSpawning)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t parent = ParticleType_Create(), child = ParticleType_Create();
    // With a life of 1 the parent dies in the first update, so only its three children are left to
    // count.
    ParticleType_Life(parent, 1, 1);
    ParticleType_Life(child, 5, 5);
    ParticleType_Death(parent, 3, child);
    Particle_Create(s, e, 4, 4, parent, 1, false, 0);
    ParticleSystem_Update(s);
    // Death particles made during the update are aged in it too.
    ASSERT_EQ(Count(s, e), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(At(s, e, i)->type, child);
        EXPECT_EQ(At(s, e, i)->age, 1);
    }

    // A type that steps itself raises, and leaves the system consistent.
    ParticleSystem_ClearParticles(s);
    ParticleType_Step(child, 1, child);
    Particle_Create(s, e, 0, 0, child, 2, false, 0);
    const std::string error = Raised("part_system_update", {Ref(s, REFTYPE_PARTICLESYSTEM_INSTANCE)});
    EXPECT_NE(error.find("Error: a particle cannot spawn another of the same type"), std::string::npos)
        << error;
    // The two original particles remain and nothing has been added, while the first one has
    // already counted the interrupted update in its age.
    EXPECT_EQ(Count(s, e), 2);
    EXPECT_EQ(At(s, e, 0)->age, 1);
}

TEST_F(ParticleSim, ASelfSpawningDeathChainIsBounded)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Life(type, 1, 1);
    // Each death leaves two particles that live one step, and since they are aged in the same
    // update they die in it too: 1, 2, 4, 8 and so on. Without a limit the update would not end.
    ParticleType_Death(type, 2, type);
    Particle_Create(s, e, 0, 0, type, 1, false, 0);
    ParticleSystem_Update(s); // returns
    EXPECT_EQ(Count(s, e), 0);
    // The emitter is empty by now, but its capacity still shows how far the array grew. The 200
    // leaves room for the array growing in blocks beyond the limit.
    EXPECT_LE(ParticleEmitter_GetSlot(s, e)->capacity, kParticleSpawnChainLimit + 200);
}

TEST_F(ParticleSim, DestroyedTypesAndEmitters)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Life(type, 3, 3);
    ParticleType_Speed(type, 2, 2, 0, 0);
    Particle_Create(s, e, 0, 0, type, 1, false, 0);
    ParticleSystem_Update(s);
    ParticleType_Destroy(type);
    // It keeps ageing and dies on time, but no longer moves.
    ParticleSystem_Update(s);
    ASSERT_EQ(Count(s, e), 1);
    // The 2 comes from the one update made while the type still existed. The second update added
    // nothing.
    EXPECT_FLOAT_EQ(At(s, e, 0)->x, 2);
    ParticleSystem_Update(s);
    EXPECT_EQ(Count(s, e), 0);

    // A destroyed emitter's particles live on; its slot is free once they are gone.
    const int32_t live = ParticleType_Create();
    ParticleType_Life(live, 2, 2);
    ParticleType_Speed(live, 1, 1, 0, 0);
    Particle_Create(s, e, 0, 0, live, 1, false, 0);
    ParticleEmitter_Destroy(s, e);
    EXPECT_FALSE(ParticleEmitter_Exists(s, e));
    // The destroyed emitter's slot still holds a particle, so the new emitter has to take the next
    // one.
    EXPECT_EQ(ParticleEmitter_Create(s), e + 1);
    ParticleSystem_Update(s);
    // The particle still moves after its emitter is gone, because its motion comes from the type,
    // which still exists.
    EXPECT_FLOAT_EQ(At(s, e, 0)->x, 1);
    // This second update brings the particle to its life of 2. Its death empties the slot, and
    // index e can be handed out again.
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleEmitter_Create(s), e);
}

TEST_F(ParticleSim, DistributionsStayInTheirRange)
{
    for (int32_t d : {0, 1, 2})
    {
        double sum = 0;
        for (int i = 0; i < 2000; ++i)
        {
            const float v = Particle_RandomByDistribution(10, 20, d);
            ASSERT_GE(v, 10);
            ASSERT_LE(v, 20);
            sum += v;
        }
        // The three distributions are symmetric about the middle, so they share the mean of 15.
        // This check finds a skewed one but does not tell them apart; the region test below
        // compares their spread.
        EXPECT_NEAR(sum / 2000, 15, 0.6) << d;
    }
    EXPECT_FLOAT_EQ(Particle_RandomByDistribution(7, 7, 1), 7);
}

// Colours over a particle's life are merged as merge_colour merges them (to
// the nearest whole value), and HSV ranges converted as make_colour_hsv does,
// through the part_type_colour built-ins.
TEST_F(ParticleSim, ColoursAreMergedAndConvertedAsTheColourBuiltinsDo)
{
    const RValue s = Call("part_system_create", {});
    // The values are chosen so that rounding shows: a quarter of 255 is 63.75, which gives 0x40
    // where truncation would give 0x3F, and three quarters is 191.25, which gives 0xBF. With three
    // colours, update 1 of 8 is a quarter into the first half and update 7 a quarter from the end,
    // so both give 0x40 in green. The hsv cases run no update and read the colour set at creation.
    const struct
    {
        const char* what;
        const char* builtin;
        std::vector<double> values;
        int32_t life, updates;
        uint32_t colour;
    } cases[] = {
        {"two colours a quarter through", "part_type_colour2", {0x000000, 0x0000FF}, 4, 1, 0x000040},
        {"two colours three quarters through", "part_type_colour2", {0x000000, 0x0000FF}, 4, 3, 0x0000BF},
        {"three colours, first half", "part_type_colour3", {0x000000, 0x00FF00, 0x000000}, 8, 1, 0x004000},
        {"three colours, second half", "part_type_colour3", {0x000000, 0x00FF00, 0x000000}, 8, 7, 0x004000},
        {"hsv where a float conversion rounds up", "part_type_colour_hsv", {113, 113, 94, 94, 163, 163}, 10, 0,
         Colour_FromHSV(Colour_ClampHSV(113, 94, 163))},
        {"hsv at the top of the hue", "part_type_colour_hsv", {202, 202, 242, 242, 177, 177}, 10, 0,
         Colour_FromHSV(Colour_ClampHSV(202, 242, 177))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the previous case's particle, so that index 0 below is this case's own.
        Call("part_particles_clear", {s});
        const RValue t = Call("part_type_create", {});
        std::vector<RValue> args = {t};
        for (double v : c.values) args.push_back(mathstr::Num(v));
        Call(c.builtin, args);
        Call("part_type_life", {t, mathstr::Num(c.life), mathstr::Num(c.life)});
        Call("part_particles_create", {s, mathstr::Num(0), mathstr::Num(0), t, mathstr::Num(1)});
        for (int32_t u = 0; u < c.updates; ++u) Call("part_system_update", {s});
        // The particle was made without naming an emitter; such particles are found in emitter 0
        // of the system.
        ASSERT_EQ(Count(s.v32, 0), 1);
        EXPECT_EQ(At(s.v32, 0, 0)->colour, c.colour) << std::hex << At(s.v32, 0, 0)->colour;
    }
    // The hsv cases above take their expected colour from the same conversion functions, so one
    // result is pinned as a number. Red is in the low byte: red 103, green 163, blue 143.
    EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(113, 94, 163)), 0x8FA367u);

    // A random mix of two colours reaches both of them.
    const RValue t = Call("part_type_create", {});
    Call("part_type_colour_mix", {t, mathstr::Num(0x000000), mathstr::Num(0x0000FF)});
    Call("part_particles_clear", {s});
    // With rounding to the nearest value, 0 and 255 each get half the share of the others, about 1
    // in 510. That is some 39 hits each in 20000 particles, so missing either is practically
    // impossible.
    Call("part_particles_create", {s, mathstr::Num(0), mathstr::Num(0), t, mathstr::Num(20000)});
    uint32_t lowest = 255, highest = 0;
    for (int32_t i = 0; i < Count(s.v32, 0); ++i)
    {
        lowest = std::min(lowest, At(s.v32, 0, i)->colour & 0xFF);
        highest = std::max(highest, At(s.v32, 0, i)->colour & 0xFF);
    }
    EXPECT_EQ(lowest, 0u);
    EXPECT_EQ(highest, 255u);
}
} // namespace

namespace
{
// A living particle spawns its step particles where it stands before it
// moves in that update; they are aged in the same update. A negative number
// is a chance of one in that many.
TEST_F(ParticleSim, StepParticlesAreSpawnedBeforeTheMove)
{
    const RValue s = Call("part_system_create", {});
    const RValue parent = Call("part_type_create", {}), child = Call("part_type_create", {});
    Call("part_type_speed", {parent, mathstr::Num(10), mathstr::Num(10), mathstr::Num(0), mathstr::Num(0)});
    Call("part_type_step", {parent, mathstr::Num(2), child});
    Call("part_type_life", {child, mathstr::Num(50), mathstr::Num(50)});
    Call("part_particles_create", {s, mathstr::Num(0), mathstr::Num(0), parent, mathstr::Num(1)});
    Call("part_system_update", {s});
    Call("part_system_update", {s});
    // The parent and two children from each of the two updates: 1 + 2 * 2 = 5.
    ASSERT_EQ(Count(s.v32, 0), 5);
    EXPECT_FLOAT_EQ(At(s.v32, 0, 0)->x, 20);
    std::vector<float> xs;
    for (int32_t i = 1; i < 5; ++i)
    {
        EXPECT_EQ(At(s.v32, 0, i)->type, child.v32);
        xs.push_back(At(s.v32, 0, i)->x);
    }
    // The first pair appeared at 0 before the parent's first move and the second pair at 10 before
    // its next. The children have no speed, so they still mark those places.
    EXPECT_EQ(xs, (std::vector<float>{0, 0, 10, 10}));
    EXPECT_EQ(At(s.v32, 0, 1)->age, 2);
    EXPECT_EQ(At(s.v32, 0, 3)->age, 1);

    // One in four: about a quarter of a thousand updates spawn one.
    Call("part_particles_clear", {s});
    Call("part_type_speed", {parent, mathstr::Num(0), mathstr::Num(0), mathstr::Num(0), mathstr::Num(0)});
    // Parent and children must both outlive the 1000 updates: the parent to keep spawning, the
    // children so that the final count includes each one spawned.
    Call("part_type_life", {parent, mathstr::Num(5000), mathstr::Num(5000)});
    Call("part_type_life", {child, mathstr::Num(5000), mathstr::Num(5000)});
    Call("part_type_step", {parent, mathstr::Num(-4), child});
    Call("part_particles_create", {s, mathstr::Num(0), mathstr::Num(0), parent, mathstr::Num(1)});
    for (int32_t u = 0; u < 1000; ++u) Call("part_system_update", {s});
    // The parent is taken off the count. The band is the same as for the stream of -4 in the
    // emission test, since the chance and the number of updates are the same.
    EXPECT_NEAR(Real("part_particles_count", {s}) - 1, 250, 45);
}
} // namespace

namespace
{
// Bursts from every region shape with every distribution land inside the
// shape: the rectangle, the ellipse and the diamond inscribed in it, and the
// diagonal line from (xmin, ymin) to (xmax, ymax). Gaussian bursts gather
// towards the middle.
TEST_F(ParticleSim, RegionShapesHoldTheirBursts)
{
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    const RValue t = Call("part_type_create", {});
    const char* names[] = {"rectangle", "ellipse", "diamond", "line"};
    for (int32_t shape = 0; shape < 4; ++shape)
    {
        // Sums the distance from the centre for each distribution. Every burst has 400 particles,
        // so the sums can be compared without dividing.
        double spread[3] = {};
        for (int32_t distribution = 0; distribution < 3; ++distribution)
        {
            SCOPED_TRACE(testing::Message() << names[shape] << ", distribution " << distribution);
            Call("part_particles_clear", {s});
            Call("part_emitter_region", {s, e, mathstr::Num(100), mathstr::Num(200), mathstr::Num(50),
                                         mathstr::Num(100), mathstr::Num(shape), mathstr::Num(distribution)});
            Call("part_emitter_burst", {s, e, t, mathstr::Num(400)});
            ASSERT_EQ(Count(s.v32, e.v32), 400);
            for (int32_t i = 0; i < 400; ++i)
            {
                // Maps the region, x 100 to 200 and y 50 to 100, onto -1 to 1 round its centre
                // (150, 75). The corner (200, 50) becomes u = 1, v = -1, and the shape tests below
                // need no sizes of their own.
                const float u = (At(s.v32, e.v32, i)->x - 150) / 50, v = (At(s.v32, e.v32, i)->y - 75) / 25;
                spread[distribution] += std::fabs(u) + std::fabs(v);
                // The bounding rectangle holds for the other shapes as well, so it is checked
                // before their tighter limits. The extra 0.0001 allows for float rounding at the
                // edge.
                ASSERT_LE(std::fabs(u), 1.0001f) << i;
                ASSERT_LE(std::fabs(v), 1.0001f) << i;
                if (shape == 1)
                {
                    ASSERT_LE(u * u + v * v, 1.0001f) << i;
                }
                if (shape == 2)
                {
                    ASSERT_LE(std::fabs(u) + std::fabs(v), 1.0001f) << i;
                }
                if (shape == 3)
                {
                    // On the diagonal both coordinates are the same fraction of the way along, so
                    // u equals v even though the region is twice as wide as it is high.
                    ASSERT_NEAR(u, v, 0.0001f) << i;
                }
            }
        }
        // Distribution 1 has to lie closer to the centre than distribution 0. Distribution 2 is
        // held to the shape's bounds alone.
        EXPECT_LT(spread[1], spread[0]) << names[shape];
    }
}
} // namespace
