// The particle built-ins: registration, argument kinds and their errors,
// particle_get_info, and the ready-made effects.
#include "ParticleTestSupport.h"

#include "Files/Base/GameClock.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"

#include <cmath>
#include <cstring>

using namespace parttest;
using mathstr::Num;
using mathstr::Str;

namespace
{
// Calls the particle built-ins by name, as a script would, and checks the reference kinds, error
// texts, info objects and particles that come back. The tests then look behind the built-ins
// through the engine's own functions, using the handle number in a returned reference. The
// ready-made effects also depend on global state: the target and measured frame rates, the current
// room, the header's major version and the two shared effect system handles. A second fixture
// therefore sets up the rates and the room and puts them back. Since particles stay in the shared
// systems between calls, a test clears or resets them before it counts.
class ParticleBuiltins : public Fixture
{
  protected:
    // Wraps a bare number without looking up whether such a system exists, so a test can also ask
    // for a missing one, as with Sys(9) below.
    RValue Sys(int32_t s) { return Ref(s, REFTYPE_PARTICLESYSTEM_INSTANCE); }
    RValue Em(int32_t e) { return Ref(e, REFTYPE_PARTICLE_EMITTER); }
    RValue Type(int32_t t) { return Ref(t, REFTYPE_PARTICLE_TYPE); }
    // Checks the kind before it touches pObj, so a value that is not an object gives null instead
    // of being read as an object pointer.
    static const RValue* Member(const RValue& object, const char* name)
    {
        return object.Kind() == VALUE_OBJECT ? object.pObj->FindMember(name) : nullptr;
    }
};

TEST_F(ParticleBuiltins, RegistrationOrderAndArgumentCounts)
{
    const struct
    {
        const char* name;
        // A count of -1 goes with built-ins that take a varying number of arguments:
        // part_system_create is called below both with none and with one.
        int32_t args;
    } expected[] = {{"part_type_create", 0},
                    {"part_type_color1", 2},
                    {"part_type_colour_rgb", 7},
                    {"part_type_blend", 2},
                    {"particle_get_info", 1},
                    {"part_system_create", -1},
                    {"part_system_create_layer", -1},
                    {"part_system_get_info", 1},
                    {"part_particles_create_color", 6},
                    {"part_emitter_region", 8},
                    {"part_emitter_relative", 3},
                    {"effect_create_depth", 6},
                    {"effect_clear", 0}};
    int32_t first = -1;
    // Every id below is counted from this one, so the test stops here if the name is not
    // registered.
    ASSERT_TRUE(Function_Find("part_type_create", &first));
    std::vector<std::string> names;
    // The ids must form one unbroken run of 78, from part_type_create to effect_clear. A built-in
    // registered in between moves all later ids and breaks the positions checked after the loop.
    for (int32_t id = first; id < first + 78; ++id)
    {
        const char* name;
        TRoutine handler;
        int32_t args;
        Function_GetEntry(id, &name, &handler, &args);
        names.emplace_back(name);
        for (const auto& e : expected)
            if (std::strcmp(e.name, name) == 0)
            {
                EXPECT_EQ(args, e.args) << name;
            }
    }
    EXPECT_EQ(names.front(), "part_type_create");
    // Positions count from zero, so this is id first + 34.
    EXPECT_EQ(names[34], "particle_get_info");
    EXPECT_EQ(names[36], "part_system_create");
    EXPECT_EQ(names[55], "part_particles_create");
    EXPECT_EQ(names[61], "part_emitter_create");
    EXPECT_EQ(names.back(), "effect_clear");
}

TEST_F(ParticleBuiltins, HandlesComeBackAsReferences)
{
    const RValue t = Call("part_type_create", {});
    EXPECT_EQ(t.Kind(), VALUE_REF);
    // The kind says merely that the value is a reference; what it refers to is a separate tag, and
    // that is what tells a particle type from a system or an emitter.
    EXPECT_EQ(RValue_RefType(&t), REFTYPE_PARTICLE_TYPE);
    const RValue s = Call("part_system_create", {});
    EXPECT_EQ(RValue_RefType(&s), REFTYPE_PARTICLESYSTEM_INSTANCE);
    const RValue e = Call("part_emitter_create", {s});
    EXPECT_EQ(RValue_RefType(&e), REFTYPE_PARTICLE_EMITTER);
    // Plain numbers are accepted too.
    Call("part_particles_create", {Num(s.v32), Num(1), Num(2), Num(t.v32), Num(3)});
    // Three particles can be counted here only if both bare numbers, the system's and the type's,
    // led to the things made above.
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {s}), 3);
}

TEST_F(ParticleBuiltins, ArgumentChecks)
{
    // A real system and emitter let the cases below get past the first arguments, so that the
    // error comes from the argument under test.
    const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
    const int32_t e = ParticleEmitter_Create(s);
    const RValue sprite = Ref(3, REFTYPE_SPRITE);
    // Arguments are counted from 1 in the messages. In the part_emitter_delay case the system and
    // emitter pass, and the fifth value, 2, is refused as a unit; the interval case does the same
    // with -1.
    const struct
    {
        const char* name;
        std::vector<RValue> args;
        // A part of the message that must appear; the raised text may have more before or after
        // it.
        const char* error;
    } cases[] = {
        {"part_system_update",
         {Sys(9)},
         "part_system_update argument 1 invalid reference to (particle system instance) - requested 9"},
        {"part_type_size",
         {Type(0), Num(1), Num(1), Num(0), Num(0)},
         "part_type_size argument 1 invalid reference"},
        {"part_emitter_clear", {Sys(s), Em(4)}, "part_emitter_clear argument 2 invalid reference"},
        {"part_emitter_delay",
         {Sys(s), Em(e), Num(1), Num(2), Num(2)},
         "part_emitter_delay invalid argument 5 expecting a time source unit"},
        {"part_emitter_interval",
         {Sys(s), Em(e), Num(1), Num(2), Num(-1)},
         "part_emitter_interval invalid argument 5 expecting a time source unit"},
        {"part_system_create",
         {Ref(4, REFTYPE_PARTICLESYSTEM_RESOURCE)},
         "part_system_create particle system resource 4 does not exist"},
        {"part_system_create_layer",
         {Num(77)},
         "part_system_create_layer invalid argument 1 layer ID (77) does not exist"},
        {"part_system_create_layer",
         {Str("fx")},
         "part_system_create_layer invalid argument 1 layer name (fx) does not exist"},
        {"part_system_update", {sprite}, "part_system_update argument 1 incorrect type"},
        {"effect_create_layer",
         {Num(3), Num(0), Num(0), Num(0), Num(0), Num(0)},
         "Specified layer does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Raised gives an empty string when the call raises nothing, and none of the expected
        // texts is found in that, so a missing error fails the case too.
        const std::string error = Raised(c.name, c.args);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Lenient and unchecked handles.
    EXPECT_DOUBLE_EQ(Real("part_system_exists", {sprite}), 0);
    // The existence queries answer 0 for a wrong kind or a missing handle, where
    // part_system_update raises an error for the same sprite reference.
    EXPECT_DOUBLE_EQ(Real("part_system_exists", {Sys(s)}), 1);
    EXPECT_DOUBLE_EQ(Real("part_emitter_exists", {Sys(s), Em(9)}), 0);
    EXPECT_DOUBLE_EQ(Real("part_type_exists", {Type(0)}), 0);
    const RValue exists = Call("particle_exists", {Ref(0, REFTYPE_PARTICLESYSTEM_RESOURCE)});
    // The kind of the answer is what counts here, not its value.
    EXPECT_EQ(exists.Kind(), VALUE_BOOL);
    // Destroying a system that is not there is silently accepted, unlike updating one.
    EXPECT_EQ(Raised("part_system_destroy", {Sys(40)}), "");
    EXPECT_EQ(Raised("part_emitter_destroy", {Sys(40), Em(40)}), "");
    // A retired emitter still passes the emitter check.
    ParticleEmitter_Destroy(s, e);
    // The table above has Em(4) refused, yet e passes after its destruction, so passing the check
    // does not mean that the emitter is still alive.
    EXPECT_EQ(Raised("part_emitter_enable", {Sys(s), Em(e), Num(0)}), "");
}

TEST_F(ParticleBuiltins, StreamNumbersAreTruncatedAndPersistenceFollowsTheArgument)
{
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    const RValue t = Call("part_type_create", {});
    // The fraction is dropped, not rounded: 2.9 must give 2 particles in the single update that
    // follows, where rounding would give 3.
    Call("part_emitter_stream", {s, e, t, Num(2.9)});
    Call("part_system_update", {s});
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {s}), 2);
    EXPECT_FALSE(ParticleSystem_Get(s.v32)->destroyAtRoomEnd);

    // part_system_create_layer needs a layer of the room: refused until one exists.
    ParticleSystem_Get(s.v32)->destroyAtRoomEnd = false;
    // The system needs an existing layer id, so the layer is made within the same call, and the
    // engine function is used instead of the built-in.
    const int32_t made = ParticleSystem_Create(-1, false, PartLayer_AddAtDepth(-1, 0));
    // The flag is the reverse of the persistence argument: false was passed above, so the system
    // is to be destroyed at the end of the room.
    EXPECT_TRUE(ParticleSystem_Get(made)->destroyAtRoomEnd);
}

TEST_F(ParticleBuiltins, GetInfoDescribesSystemsAndAssets)
{
    const RValue s = Call("part_system_create", {});
    const RValue e = Call("part_emitter_create", {s});
    const RValue t = Call("part_type_create", {});
    Call("part_type_alpha2", {t, Num(1), Num(0)});
    Call("part_emitter_stream", {s, e, t, Num(3)});
    Call("part_system_position", {s, Num(4.5), Num(-2)});
    const RValue info = Call("particle_get_info", {s});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    Root(info.pObj);
    EXPECT_EQ(mathstr::Text(*Member(info, "name")), "");
    EXPECT_DOUBLE_EQ(Member(info, "xorigin")->val, 4.5);
    EXPECT_EQ(Member(info, "oldtonew")->Kind(), VALUE_BOOL);
    const RValue* emitters = Member(info, "emitters");
    ASSERT_EQ(emitters->Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(emitters->pArray), 1);
    const RValue* emitter = RValueArray_Item(emitters->pArray, 0);
    // No update has run, so the 3 comes from the stream setting and not from a count of living
    // particles.
    EXPECT_DOUBLE_EQ(Member(*emitter, "number")->val, 3);
    EXPECT_DOUBLE_EQ(Member(*emitter, "interval_unit")->val, 1);
    const RValue* type = Member(*emitter, "parttype");
    ASSERT_NE(type, nullptr);
    // Two alphas were given, 1 and 0, and the type keeps three; the middle one is halfway, (1 + 0)
    // / 2 = 0.5.
    EXPECT_DOUBLE_EQ(Member(*type, "alpha2")->val, 0.5);
    // Neither the life nor the colour was set in this test, so these two are the values a type
    // starts with.
    EXPECT_DOUBLE_EQ(Member(*type, "life_max")->val, 100);
    EXPECT_DOUBLE_EQ(Member(*type, "color1")->val, double(0xFFFFFF));

    // Anything else must be an existing asset.
    const std::string error = Raised("particle_get_info", {Num(0)});
    EXPECT_NE(error.find("invalid reference to (particle"), std::string::npos) << error;
}

// Holds the rates and the room that the effects read. They are global, so they are saved before
// each test and restored after it, which leaves a test free to change them through Speed and
// Room_SetCurrent.
class ParticleEffects : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        m_fps = g_GameClock.GetTargetFPS();
        m_measured = g_FrameTiming.fps;
        m_room.m_width = 640;
        // The height matters to the tables below: rain lives 480 × 0.2 = 96 steps and snow-like
        // kind 11 lives 480 × 0.5 = 240.
        m_room.m_height = 480;
        Room_SetCurrent(&m_room);
    }
    void TearDown() override
    {
        // The current room points at a member of this fixture, so it must be unset before the
        // fixture is gone.
        Room_SetCurrent(nullptr);
        g_GameClock.SetFPS(m_fps);
        g_FrameTiming.fps = m_measured;
        Fixture::TearDown();
    }
    void Speed(double target, int32_t measured)
    {
        g_GameClock.SetFPS(target);
        g_FrameTiming.fps = measured;
    }
    // Collects the particles emitter by emitter in stored order, so a test can rely on positions
    // such as made[20]. A missing system gives an empty list, just like an empty one. The pointers
    // lead to the system's own particles, so fetch the list again after a clear or reset.
    std::vector<const Particle*> Particles(int32_t s)
    {
        std::vector<const Particle*> out;
        const ParticleSystem* sys = ParticleSystem_Get(s);
        for (int32_t e = 0; sys && e < sys->emitterCount; ++e)
            for (int32_t i = 0; i < sys->emitters[e].count; ++i)
                out.push_back(sys->emitters[e].particles[i]);
        return out;
    }
    CRoom m_room;
    double m_fps = 0;
    int32_t m_measured = 0;
};

TEST_F(ParticleEffects, SpeedFactor)
{
    const struct
    {
        double target;
        int32_t measured;
        // The factor is 30 divided by a frame rate and is at most 1. The target rate is used while
        // the measured one is close to it, otherwise the measured one. At a target of 120, 101
        // measured gives 30 / 120 = 0.25 but 100 gives 30 / 100 = 0.3. At 60 with 20 measured, 30
        // / 20 = 1.5 is held at 1.
        double f;
    } cases[] = {{60, 60, 0.5}, {30, 30, 1},     {60, 20, 1},     {60, 45, 30.0 / 45},
                 {60, 55, 0.5}, {120, 100, 0.3}, {120, 101, 0.25}};
    for (const auto& c : cases)
    {
        Speed(c.target, c.measured);
        EXPECT_DOUBLE_EQ(Effect_SpeedFactor(), c.f) << c.target << " " << c.measured;
    }
}

TEST_F(ParticleEffects, ExplosionRecipeAtFullAndHalfSpeed)
{
    // Twice the frame rate halves the speed and doubles the lives, so a particle covers about the
    // same distance in the same time: 2 a step for 10 to 15 steps, or 1 a step for 20 to 30.
    for (const auto& c : {std::tuple{30.0, 30, 2.0f, 10, 15}, std::tuple{60.0, 60, 1.0f, 20, 30}})
    {
        const auto [target, measured, speed, lifeMin, lifeMax] = c;
        SCOPED_TRACE(target);
        Speed(target, measured);
        // Without this the second round would also count the particles of the first.
        Call("effect_clear", {});
        Call("effect_create_below", {Num(0), Num(50), Num(60), Num(0), Num(0x00FF00)});
        const auto made = Particles(g_EffectSystemBelow);
        // Twenty coloured particles and, last, one of smoke.
        ASSERT_EQ(made.size(), 21u);
        for (size_t i = 0; i < 20; ++i)
        {
            EXPECT_FLOAT_EQ(made[i]->speed, speed);
            EXPECT_GE(made[i]->lifetime, lifeMin);
            EXPECT_LE(made[i]->lifetime, lifeMax);
            EXPECT_EQ(made[i]->colour, 0x00FF00u);
            // No update has run yet, so the particles have a speed but are still where they were
            // made.
            EXPECT_FLOAT_EQ(made[i]->x, 50);
        }
        // The smoke stays black and does not take the green passed to the call.
        EXPECT_EQ(made[20]->colour, 0u);
        const ParticleType* smoke = ParticleType_Get(made[20]->type);
        // At 60 steps a second this is 15 / 0.5 = 30, and at 30 it is 15. Growth per step is
        // scaled the other way, by the factor itself, so the final size stays about the same.
        EXPECT_EQ(smoke->life_min, int32_t(std::nearbyint(15 / (30 / target))));
        EXPECT_FLOAT_EQ(smoke->size_xincr, float(30 / target) * 0.1f);
    }
}

TEST_F(ParticleEffects, KindsSizesAndRooms)
{
    Speed(30, 30);
    Call("effect_create_above", {Num(4), Num(100), Num(200), Num(2), Num(0xFF)});
    auto made = Particles(g_EffectSystemAbove);
    ASSERT_EQ(made.size(), 16u);
    for (const Particle* p : made)
    {
        EXPECT_LE(std::fabs(p->x - 100), 30);
        EXPECT_LE(std::fabs(p->y - 200), 30);
    }
    EXPECT_FLOAT_EQ(ParticleSystem_Get(g_EffectSystemAbove)->depth, -15000);
    // The call asked for an effect above, yet the system below exists as well: the two are made
    // together.
    EXPECT_FLOAT_EQ(ParticleSystem_Get(g_EffectSystemBelow)->depth, 50);

    // Unknown kinds make nothing; the systems and the 35 types exist anyway.
    Particle_Reset();
    EXPECT_EQ(ParticleType_Count(), 0);
    // The values on either side of the valid kinds, 0 to 11.
    for (int32_t kind : {12, -1})
        Call("effect_create_below", {Num(kind), Num(0), Num(0), Num(1), Num(0)});
    EXPECT_TRUE(ParticleSystem_Exists(g_EffectSystemBelow));
    EXPECT_TRUE(ParticleSystem_Exists(g_EffectSystemAbove));
    // Two calls were made and the count is still 35, so the second did not create the types again.
    EXPECT_EQ(ParticleType_Count(), 35);
    EXPECT_TRUE(Particles(g_EffectSystemBelow).empty());

    // After a reset that destroys every system, a script's new system that
    // takes the old handle receives no effects: the effect systems are made anew.
    const int32_t below = g_EffectSystemBelow;
    Particle_Reset();
    // The rest of this step proves something only if the script's system really gets the freed
    // handle, hence the check.
    EXPECT_EQ(ParticleSystem_CreateOnLayer(-1, true), below);
    Call("effect_create_below", {Num(1), Num(0), Num(0), Num(1), Num(0)});
    EXPECT_NE(g_EffectSystemBelow, below);
    EXPECT_TRUE(Particles(below).empty());
    // Empties the system so that the particles of kind 1 are not counted with the rain.
    Call("effect_clear", {});

    // Rain needs a room; with one it falls from above the top edge.
    Call("effect_create_below", {Num(10), Num(0), Num(0), Num(2), Num(0)});
    made = Particles(g_EffectSystemBelow);
    ASSERT_EQ(made.size(), 9u);
    for (const Particle* p : made)
    {
        EXPECT_LT(p->y, -10);
        EXPECT_EQ(p->lifetime, 96); // room height × 0.2
    }
    Room_SetCurrent(nullptr);
    Call("effect_clear", {});
    // With a room this call would make 7 particles, as the table in EveryKindAndSize shows.
    Call("effect_create_below", {Num(11), Num(0), Num(0), Num(2), Num(0)});
    EXPECT_TRUE(Particles(g_EffectSystemBelow).empty());

    // A room change clears the effects but keeps their systems.
    Room_SetCurrent(&m_room);
    Call("effect_create_below", {Num(3), Num(0), Num(0), Num(0), Num(0)});
    EXPECT_EQ(Particles(g_EffectSystemBelow).size(), 75u);
    // The three calls of a room change in order. The effects are there beforehand, 75 of them, so
    // the empty list at the end is the work of these calls.
    Particle_OnRoomEnd();
    Particle_ClearEffects();
    Particle_OnRoomStart();
    EXPECT_TRUE(ParticleSystem_Exists(g_EffectSystemBelow));
    EXPECT_TRUE(Particles(g_EffectSystemBelow).empty());
}

// A game without layers cannot make the effect systems: effects make nothing.
TEST_F(ParticleEffects, WithoutLayersEffectsMakeNothing)
{
    // Removes effect systems left from before, which would otherwise still exist and hide that
    // none can be made.
    Particle_Reset();
    const auto major = g_Header.major;
    g_Header.major = 1;
    Call("effect_create_above", {Num(4), Num(100), Num(200), Num(2), Num(0xFF)});
    Call("effect_create_below", {Num(3), Num(100), Num(200), Num(0), Num(0xFF)});
    // Both answers are taken while the major version is still 1; the checks wait until it has been
    // put back.
    const bool above = ParticleSystem_Exists(g_EffectSystemAbove), below = ParticleSystem_Exists(g_EffectSystemBelow);
    g_Header.major = major;
    EXPECT_FALSE(above);
    EXPECT_FALSE(below);
}

// effect_create_depth needs a room layer to hold its system: in a game without
// layers, or with no room to make the layer in, no system comes into being.
TEST_F(ParticleEffects, DepthEffectsWithoutALayerMakeNothing)
{
    const auto major = g_Header.major;
    // Layers together with a room is the one combination left out, as that is where a system can
    // be made.
    const struct
    {
        int32_t major;
        bool room;
    } cases[] = {{1, true}, {1, false}, {2, false}};
    for (const auto& c : cases)
    {
        // The count below runs over all systems, so each case has to start without any.
        Particle_Reset();
        g_Header.major = c.major;
        Room_SetCurrent(c.room ? &m_room : nullptr);
        // The depth comes first here, then the kind, position, size and colour.
        Call("effect_create_depth", {Num(-300), Num(3), Num(100), Num(200), Num(0), Num(0xFF)});
        int32_t made = 0;
        // The count is used as an upper bound for handles, and each one is still tested for
        // existence. The two shared effect systems are left out, since the question is whether the
        // call made a system of its own.
        for (int32_t s = 0; s < ParticleSystem_Count(); ++s)
            made += ParticleSystem_Exists(s) && s != g_EffectSystemBelow && s != g_EffectSystemAbove;
        EXPECT_EQ(made, 0) << "major " << c.major << (c.room ? " with a room" : " without a room");
    }
    // The fixture's TearDown restores the rates and the room but not the major version, so the
    // test does it.
    g_Header.major = major;
    Room_SetCurrent(&m_room);
}
} // namespace

namespace
{
// Every kind in every size at 30 steps a second (no speed factor): how many
// particles it makes, and the shape, lives and sizes of the first one's type.
TEST_F(ParticleEffects, EveryKindAndSize)
{
    Speed(30, 30);
    const struct
    {
        int32_t kind, shape;
        // Indexed by the size argument: 0 small, 1 medium, 2 large. Kind 3, for example, makes 75,
        // 150 or 250 particles.
        int32_t count[3], lifeMin[3], lifeMax[3];
        float sizeMin[3], sizeMax[3];
        // Kinds 1 and 2 have the same row apart from this: 0.5 flattens the ring of kind 1 into
        // the ellipse of kind 2.
        float yscale;
    } kinds[] = {
        {0, 10, {21, 21, 21}, {10, 12, 15}, {15, 17, 20}, {0.1f, 0.3f, 0.4f}, {0.1f, 0.3f, 0.4f}, 1},
        {1, 6, {1, 1, 1}, {10, 13, 18}, {12, 15, 20}, {0, 0, 0}, {0, 0, 0}, 1},
        {2, 6, {1, 1, 1}, {10, 13, 18}, {12, 15, 20}, {0, 0, 0}, {0, 0, 0}, 0.5f},
        {3, 8, {75, 150, 250}, {15, 20, 30}, {25, 30, 40}, {0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, 1},
        {4, 10, {6, 11, 16}, {25, 30, 50}, {25, 30, 50}, {0.2f, 0.4f, 0.4f}, {0.4f, 0.7f, 1}, 1},
        {5, 10, {6, 11, 16}, {25, 30, 50}, {25, 30, 50}, {0.2f, 0.4f, 0.4f}, {0.4f, 0.7f, 1}, 1},
        {6, 4, {1, 1, 1}, {20, 25, 30}, {20, 25, 30}, {0.4f, 0.75f, 1.2f}, {0.3f, 0.75f, 1.2f}, 1},
        {7, 9, {1, 1, 1}, {20, 25, 30}, {20, 25, 30}, {0.4f, 0.75f, 1.2f}, {0.4f, 0.75f, 1.2f}, 1},
        {8, 8, {1, 1, 1}, {20, 25, 30}, {20, 25, 30}, {0.4f, 0.75f, 1.2f}, {0.4f, 0.75f, 1.2f}, 1},
        {9, 10, {1, 1, 1}, {100, 100, 100}, {100, 100, 100}, {2, 4, 8}, {2, 4, 8}, 0.5f},
        {10, 3, {2, 5, 9}, {96, 96, 96}, {96, 96, 96}, {0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}, 1},
        {11, 13, {1, 3, 7}, {240, 240, 240}, {240, 240, 240}, {0.1f, 0.1f, 0.1f}, {0.25f, 0.25f, 0.25f}, 1},
    };
    for (const auto& k : kinds)
        for (int32_t size = 0; size < 3; ++size)
        {
            SCOPED_TRACE(testing::Message() << "kind " << k.kind << " size " << size);
            // Keeps the count to the particles of this one call.
            Call("effect_clear", {});
            Call("effect_create_above", {Num(k.kind), Num(100), Num(200), Num(size), Num(0xFF)});
            const auto made = Particles(g_EffectSystemAbove);
            ASSERT_EQ(int32_t(made.size()), k.count[size]);
            // An effect may mix types, as kind 0 does with its smoke at the end, so the row
            // describes the type of the first particle alone.
            const ParticleType* t = ParticleType_Get(made[0]->type);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->shape, k.shape);
            EXPECT_EQ(t->life_min, k.lifeMin[size]);
            EXPECT_EQ(t->life_max, k.lifeMax[size]);
            EXPECT_FLOAT_EQ(t->size_xmin, k.sizeMin[size]);
            EXPECT_FLOAT_EQ(t->size_xmax, k.sizeMax[size]);
            EXPECT_FLOAT_EQ(t->yscale, k.yscale);
            EXPECT_EQ(made[0]->colour, 0xFFu);
        }
    // Sizes other than 0 and 2 are medium.
    Call("effect_clear", {});
    // Size 7 gives 150 particles, the middle count of kind 3 in the table.
    Call("effect_create_above", {Num(3), Num(0), Num(0), Num(7), Num(0)});
    EXPECT_EQ(Particles(g_EffectSystemAbove).size(), 150u);
}
} // namespace
