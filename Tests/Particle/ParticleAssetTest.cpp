// PSEM and PSYS: reading them, instancing, bursting, damage, and room changes.
#include "ParticleTestSupport.h"

#include "DataFile/Writer.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/LoadGame.h"

using namespace parttest;
using DataFile::ParticleEmitterDef;
using DataFile::ParticleSystemDef;

namespace
{
// Each test here starts from one of two places: asset tests build a small data file in memory and
// run the two chunk loaders over it, while room tests create systems directly and drive the
// room-end and room-start handlers. The tests then read the emitter and system tables, the live
// systems and the room's layers. The loaders fill global state, so the fixture owns the file bytes
// for the whole test and clears the global file record afterwards.
class ParticleAssets : public Fixture
{
  protected:
    void TearDown() override
    {
        // The base fixture cleans up first, while the file record still points at live bytes. The
        // record is global and outlives m_bytes, so it must not keep the pointer into the next
        // test.
        Fixture::TearDown();
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        g_WAD.damaged = false;
    }
    // Builds a file with both chunks and reads them; false when a loader refused.
    // damage(bytes, psemStart, psysStart) may change the built bytes first.
    template <typename Damage>
    bool Load(const std::vector<ParticleEmitterDef>& emitters, const std::vector<ParticleSystemDef>& systems,
              Damage damage)
    {
        // Payload positions are asked for only after Build, and the damage step runs before
        // anything is read, so the loaders see the altered bytes. With both chunks in one file,
        // their offsets share one base, the start of m_bytes.
        DataFile::Writer w;
        w.AddHeader(DataFile::Header{});
        const int32_t psem = w.AddParticleEmitters(emitters).Id();
        const int32_t psys = w.AddParticleSystems(systems).Id();
        m_bytes = w.Build();
        damage(m_bytes, w.PayloadStart(psem), w.PayloadStart(psys));
        g_WAD.base = m_bytes.data();
        g_WAD.size = uint32_t(m_bytes.size());
        // A chunk's size is the 32-bit word directly before its payload. It is read from the bytes
        // after the damage step, not from the writer.
        auto size = [&](uint32_t start) { return DataReader::LoadU32(m_bytes.data() + start - 4); };
        const bool a = Particle_LoadEmittersChunk(m_bytes.data() + w.PayloadStart(psem),
                                                  size(w.PayloadStart(psem)), m_bytes.data());
        // Systems name their emitters by index, so their chunk is read only once the emitters are
        // in. If the first loader refuses, the second never runs.
        const bool b = a && Particle_LoadSystemsChunk(m_bytes.data() + w.PayloadStart(psys),
                                                      size(w.PayloadStart(psys)), m_bytes.data());
        return a && b;
    }
    bool Load(const std::vector<ParticleEmitterDef>& emitters, const std::vector<ParticleSystemDef>& systems)
    {
        // The undamaged form goes through the same path with a step that does nothing.
        return Load(emitters, systems, [](std::vector<uint8_t>&, uint32_t, uint32_t) {});
    }
    static ParticleEmitterDef Emitter(const char* name, uint32_t mode, float number)
    {
        // Fields not set here keep the record's defaults: enabled, no delay, and a 64-pixel square
        // region about (0, 0).
        ParticleEmitterDef e;
        e.name = name;
        e.mode = mode;
        e.number = number;
        return e;
    }
    // Kept as a member because g_WAD.base is a bare pointer into it that must stay valid after
    // Load returns.
    std::vector<uint8_t> m_bytes;
};

TEST_F(ParticleAssets, RecordsFillEmittersAndTheirTypes)
{
    ParticleEmitterDef e = Emitter("emA", 1, 2.5f);
    // The position is the centre of the region: 100 with width 40 gives 80 to 120, and 50 with
    // height 20 gives 40 to 60.
    e.x = 100;
    e.y = 50;
    e.width = 40;
    e.height = 20;
    // The top byte of each colour is its alpha: 0xFF becomes 1, 0x80 becomes 128/255 and 0x00
    // becomes 0. The type still stores the whole word, alpha byte included.
    e.colour[0] = 0xFF0000FF;
    e.colour[1] = 0x80FFFFFF;
    e.colour[2] = 0x00FFFFFF;
    // Fractions are cut off, not rounded, when the type is filled: 10.9 becomes 10, 20.2 becomes
    // 20 and the frame 2.7 becomes 2.
    e.lifeMin = 10.9f;
    e.lifeMax = 20.2f;
    e.frame = 2.7f;
    e.delayMin = 3;
    e.delayMax = 4;
    e.deathType = 7;
    e.stepNumber = -2;
    ASSERT_TRUE(Load({e}, {ParticleSystemDef{"psA", 5, 6, 1, 1, {0}}}));
    ASSERT_EQ(g_ParticleEmitterAssets.size(), 1u);
    const ParticleEmitter* em = g_ParticleEmitterAssets[0];
    EXPECT_STREQ(em->name, "emA");
    EXPECT_EQ(em->mode, 1);
    EXPECT_FLOAT_EQ(em->number, 2.5f);
    EXPECT_FLOAT_EQ(em->xmin, 80);
    EXPECT_FLOAT_EQ(em->xmax, 120);
    EXPECT_FLOAT_EQ(em->ymin, 40);
    EXPECT_FLOAT_EQ(em->ymax, 60);
    // The asset holds the delay range from the record, while its running delay stays at 0.
    EXPECT_DOUBLE_EQ(em->delay_min, 3);
    EXPECT_DOUBLE_EQ(em->delay, 0);
    const ParticleType* t = ParticleType_Get(em->type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colourMode, 2);
    EXPECT_EQ(t->colour[0], 0xFF0000FFu);
    EXPECT_FLOAT_EQ(t->alpha1, 1);
    EXPECT_FLOAT_EQ(t->alpha2, 128 / 255.0f);
    EXPECT_FLOAT_EQ(t->alpha3, 0);
    EXPECT_EQ(t->life_min, 10);
    EXPECT_EQ(t->life_max, 20);
    EXPECT_EQ(t->subimage, 2);
    EXPECT_EQ(t->death_type, 7);
    EXPECT_EQ(t->step_number, -2);
    ASSERT_EQ(g_ParticleSystemAssets.size(), 1u);
    const ParticleSystemAsset* a = g_ParticleSystemAssets[0];
    EXPECT_STREQ(a->name, "psA");
    EXPECT_EQ(a->xorigin, 5);
    EXPECT_EQ(a->drawOrder, 1);
    EXPECT_TRUE(a->globalSpace);
}

TEST_F(ParticleAssets, InstancingReversesEmittersAndBurstsAtCreation)
{
    ParticleEmitterDef delayed = Emitter("third", 1, 4);
    // Equal bounds leave nothing to chance, so the step on which this emitter bursts can be
    // checked exactly.
    delayed.delayMin = delayed.delayMax = 30;
    ASSERT_TRUE(Load({Emitter("first", 1, 5), Emitter("second", 0, 1), delayed},
                     {ParticleSystemDef{"ps", 0, 0, 1, 0, {0, 1, 2}}}));
    const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, -1);
    ASSERT_GE(s, 0);
    const ParticleSystem* sys = ParticleSystem_Get(s);
    ASSERT_EQ(sys->emitterCount, 3);
    EXPECT_STREQ(sys->emitters[0].name, "third");
    EXPECT_STREQ(sys->emitters[1].name, "second");
    EXPECT_STREQ(sys->emitters[2].name, "first");
    // The record's draw order of 1 means new to old, so the flag comes out false.
    EXPECT_FALSE(sys->oldtonew);
    EXPECT_EQ(sys->asset, 0);
    // The undelayed burst emitter burst during creation, the delayed one waits 30 steps.
    EXPECT_EQ(sys->emitters[2].count, 5);
    EXPECT_EQ(sys->emitters[0].count, 0);
    // Updates 1 to 29 must leave the emitter empty. The 30th brings its four particles, so an
    // error of one step either way fails.
    for (int32_t u = 1; u <= 30; ++u)
    {
        ParticleSystem_Update(s);
        EXPECT_EQ(sys->emitters[0].count, u == 30 ? 4 : 0) << u;
    }

    // Two systems of one asset share the emitters' types.
    const int32_t other = ParticleSystem_CreateFromAsset(0, -1, true, -1);
    EXPECT_EQ(ParticleSystem_Get(other)->emitters[1].type, sys->emitters[1].type);

    // Without layers and without an element nothing is made.
    g_Header.major = 1;
    EXPECT_EQ(ParticleSystem_CreateFromAsset(0, -1, true, -1), -1);
}

TEST_F(ParticleAssets, BurstingAnAssetMakesTheEmittersItNeeds)
{
    ParticleEmitterDef off = Emitter("off", 1, 9);
    // A disabled emitter still takes its slot in the system, but bursts nothing.
    off.enabled = 0;
    ASSERT_TRUE(Load({Emitter("a", 1, 2), Emitter("b", 0, 3), off},
                     {ParticleSystemDef{"ps", 0, 0, 0, 0, {0, 1, 2}}}));
    const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
    // The system starts without emitters and gets three from the asset. Emitter "b" has mode 0,
    // yet an explicit burst still gives its three particles at once.
    ParticleSystem_BurstAsset(s, 1000, 0, 0);
    const ParticleSystem* sys = ParticleSystem_Get(s);
    ASSERT_EQ(sys->emitterCount, 3);
    // Reverse order: emitter 0 gets the disabled "off", 1 gets "b", 2 gets "a".
    EXPECT_EQ(sys->emitters[0].count, 0);
    EXPECT_EQ(sys->emitters[1].count, 3);
    EXPECT_EQ(sys->emitters[2].count, 2);
    // The region reaches 32 pixels left of the burst position, so the leftmost possible x is 968.
    EXPECT_GE(sys->emitters[2].particles[0]->x, 1000 - 32);

    // Each call has just one bad argument, so each message can be tied to its cause: first asset 5
    // when only asset 0 is loaded, then system 42 with a valid asset.
    ParticleSystem_BurstAsset(s, 0, 0, 5);
    ParticleSystem_BurstAsset(42, 0, 0, 0);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"part_particles_burst :: particle system asset does not exist!",
                                        "part_particles_burst :: particle system does not exist!"}));
}

TEST_F(ParticleAssets, DamagedChunksAreRefused)
{
    struct Case
    {
        const char* what;
        bool inSystems;
        // Counted in bytes from the start of the payload of the chunk chosen by inSystems.
        uint32_t at;
        uint32_t value;
    };
    // With one record per chunk, the count is at 4, the single record offset at 8 and the record
    // itself at 12. Inside a system record the emitter count is 20 bytes in and the first emitter
    // index follows at 24, so the last two cases write at 32 and 36.
    const Case cases[] = {
        {"emitter count past the chunk", false, 4, 1000000},
        {"emitter record past the file", false, 8, 0x7FFFFFF0},
        {"emitter name past the file", false, 12, 0x7FFFFFF0}, // the record follows the one slot
        {"system record past the file", true, 8, 0x7FFFFFF0},
        {"system emitter count past the file", true, 12 + 20, 0x00FFFFFF},
        {"system naming a missing emitter", true, 12 + 24, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case left the flag set. Without this reset, a refusal that failed to mark
        // the file would go unnoticed.
        g_WAD.damaged = false;
        const bool loaded =
            Load({Emitter("a", 1, 1)}, {ParticleSystemDef{"ps", 0, 0, 0, 0, {0}}},
                 [&](std::vector<uint8_t>& bytes, uint32_t psem, uint32_t psys)
                 { DataReader::StoreU32(bytes.data() + (c.inSystems ? psys : psem) + c.at, c.value); });
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(g_WAD.damaged);
        // In the system cases the emitters load before the second chunk is refused, so they are
        // freed to give the next case empty tables.
        Particle_FreeAssets();
    }
}

TEST_F(ParticleAssets, RoomEndKeepsOnlyPersistentSystems)
{
    CRoom first, second;
    Room_SetCurrent(&first);
    const int32_t kept = ParticleSystem_CreateOnLayer(-1, true);
    const int32_t gone = ParticleSystem_CreateOnLayer(-1, false);
    int32_t e;
    e = ParticleEmitter_Create(kept);
    Particle_Create(kept, e, 7, 8, ParticleType_Create(), 1, false, 0);
    // The fraction is dropped when a layer is chosen, so 12.75 puts the system at depth 12 in the
    // next room.
    ParticleSystem_SetDepth(kept, 12.75f);
    Particle_OnRoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(gone));
    ASSERT_TRUE(ParticleSystem_Exists(kept));
    // A persistent system outlives the room but not its place in it: the element is given up here,
    // and room start makes a new one. Its particles stay, as the x of 7 shows below.
    EXPECT_EQ(ParticleSystem_Get(kept)->element, -1);
    Particle_OnRoomStart();
    const int32_t element = ParticleSystem_Get(kept)->element;
    EXPECT_NE(element, -1);
    float depth = 0;
    EXPECT_TRUE(PartLayer_GetElementDepth(element, &depth));
    EXPECT_FLOAT_EQ(depth, 12);
    EXPECT_FLOAT_EQ(At(kept, e, 0)->x, 7);
    // The rooms are locals, so the system is detached and the current room cleared before they go
    // out of scope.
    Particle_OnRoomEnd();
    Room_SetCurrent(nullptr);
}

// A persistent system on a named layer goes to the next room's layer of that
// name, made at its depth when missing; one on a layer made for instance
// depth goes to a layer at its depth.
TEST_F(ParticleAssets, PersistentSystemsFollowTheirLayerName)
{
    CRoom first, second, third;
    Room_SetCurrent(&first);
    const int32_t fx = Layer_CreateNamed(&first, 300, "fx")->m_id;
    // The second argument makes the system persistent. The next call leaves it out, and that
    // system is destroyed at room end.
    const RValue named = Call("part_system_create_layer", {mathstr::Num(fx), mathstr::Num(1)});
    const RValue local = Call("part_system_create_layer", {mathstr::Str("fx")});
    const int32_t byDepth = ParticleSystem_CreateOnLayer(-1, true);
    CLayer* zero = Layer_FindById(&first, ParticleSystem_GetLayer(byDepth));
    ASSERT_NE(zero, nullptr);
    EXPECT_FLOAT_EQ(Layer_GetDepth(zero), 0);
    ASSERT_EQ(ParticleSystem_GetLayer(named.v32), fx);
    EXPECT_FLOAT_EQ(ParticleSystem_Get(named.v32)->depth, 300);
    EXPECT_TRUE(ParticleSystem_Get(local.v32)->destroyAtRoomEnd);
    // Writing the field directly leaves the element where it is, so only room start can act on the
    // new depth.
    ParticleSystem_Get(byDepth)->depth = 40;

    Particle_OnRoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(local.v32));
    Room_SetCurrent(&second);
    // This layer has the same name but depth 10, not 300, which shows that the name decides and
    // not the depth.
    const int32_t otherFx = Layer_CreateNamed(&second, 10, "fx")->m_id;
    Particle_OnRoomStart();
    EXPECT_EQ(ParticleSystem_GetLayer(named.v32), otherFx);
    CLayer* atDepth = Layer_FindById(&second, ParticleSystem_GetLayer(byDepth));
    ASSERT_NE(atDepth, nullptr);
    EXPECT_FLOAT_EQ(Layer_GetDepth(atDepth), 40);

    Particle_OnRoomEnd();
    Room_SetCurrent(&third);
    Particle_OnRoomStart();
    // The third room has no "fx", so one is made. It gets depth 300, the system's own, although
    // the layer it last sat on was at 10.
    CLayer* made = Layer_FindById(&third, ParticleSystem_GetLayer(named.v32));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->m_pName, "fx");
    EXPECT_FLOAT_EQ(Layer_GetDepth(made), 300);
    Particle_OnRoomEnd();
    Room_SetCurrent(nullptr);
}
// Systems moved between layers, and effects on a layer or at a depth.
TEST_F(ParticleAssets, LayersOfSystemsAndEffects)
{
    CRoom room;
    Room_SetCurrent(&room);
    const int32_t fx = Layer_CreateNamed(&room, -20, "fx")->m_id;
    const RValue s = Call("part_system_create", {});
    Call("part_system_layer", {s, mathstr::Str("fx")});
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {s}), fx);
    EXPECT_FLOAT_EQ(ParticleSystem_Get(s.v32)->depth, -20);
    // A depth change moves the element to a layer at that depth when the main loop flushes it.
    Call("part_system_depth", {s, mathstr::Num(7.9)});
    // Setting the depth alone does not move the system; this call does the move the main loop
    // would make. 7.9 is cut to 7.
    ParticleSystem_FollowDepth(s.v32);
    CLayer* layer = Layer_FindById(&room, ParticleSystem_GetLayer(s.v32));
    ASSERT_NE(layer, nullptr);
    EXPECT_FLOAT_EQ(Layer_GetDepth(layer), 7);

    Call("effect_create_layer", {mathstr::Num(fx), mathstr::Num(6), mathstr::Num(1), mathstr::Num(2),
                                 mathstr::Num(1), mathstr::Num(0)});
    const int32_t onLayer = Effect_GetLayerSystem(fx);
    ASSERT_TRUE(ParticleSystem_Exists(onLayer));
    EXPECT_EQ(ParticleSystem_GetLayer(onLayer), fx);
    EXPECT_EQ(ParticleSystem_CountParticles(onLayer), 1);
    EXPECT_TRUE(ParticleSystem_Get(onLayer)->destroyAtRoomEnd);
    EXPECT_EQ(Layer_FindById(&room, fx)->m_effectSystem, onLayer); // the layer keeps it

    Call("effect_create_depth", {mathstr::Num(-300), mathstr::Num(7), mathstr::Num(1), mathstr::Num(2),
                                 mathstr::Num(1), mathstr::Num(0)});
    CLayer* made = Layer_FindAtDepth(&room, -300, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_GetLayerSystem(made->m_id)), 1);
    Particle_OnRoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(onLayer));
    // A destroyed system is forgotten by its layer: a later system in that slot gets no effects.
    EXPECT_EQ(Layer_FindById(&room, fx)->m_effectSystem, -1);
    Room_SetCurrent(nullptr);
}
} // namespace

namespace
{
// part_system_clear puts a system back to its defaults but keeps its
// persistence, and moves it to a layer at depth 0 unless it is on one.
TEST_F(ParticleAssets, ClearingASystemResetsItOntoDepthZero)
{
    CRoom room;
    Room_SetCurrent(&room);
    const int32_t fx = Layer_CreateNamed(&room, -20, "fx")->m_id;
    const int32_t zero = Layer_CreateNamed(&room, 0, "zero")->m_id;
    const RValue s = Call("part_system_create_layer", {mathstr::Str("fx"), mathstr::Num(1)});
    const RValue t = Call("part_type_create", {});
    Call("part_particles_create", {s, mathstr::Num(0), mathstr::Num(0), t, mathstr::Num(3)});
    // Position, automatic drawing and draw order are all moved off their defaults, so the checks
    // below pass only if clearing resets them. A draw order of 0 means new to old in this call,
    // the reverse of the field in an asset record.
    Call("part_system_position", {s, mathstr::Num(5), mathstr::Num(6)});
    Call("part_system_automatic_draw", {s, mathstr::Num(0)});
    Call("part_system_draw_order", {s, mathstr::Num(0)});
    Call("part_system_clear", {s});
    const ParticleSystem* sys = ParticleSystem_Get(s.v32);
    EXPECT_EQ(sys->emitterCount, 0);
    EXPECT_FLOAT_EQ(sys->x, 0);
    EXPECT_FLOAT_EQ(sys->depth, 0);
    EXPECT_TRUE(sys->automaticDraw);
    EXPECT_TRUE(sys->oldtonew);
    EXPECT_FALSE(sys->destroyAtRoomEnd);
    CLayer* now = Layer_FindById(&room, ParticleSystem_GetLayer(s.v32));
    ASSERT_NE(now, nullptr);
    // The room already has "zero" at depth 0, but clearing does not pick it: the system lands on a
    // layer created for instance depth.
    EXPECT_NE(now->m_id, fx);
    EXPECT_FLOAT_EQ(Layer_GetDepth(now), 0);
    EXPECT_TRUE(Layer_IsCreatedForDepth(now));

    // On a layer at depth 0 already, it stays there.
    Call("part_system_layer", {s, mathstr::Num(zero)});
    Call("part_system_clear", {s});
    EXPECT_EQ(ParticleSystem_GetLayer(s.v32), zero);
    Particle_OnRoomEnd();
    Room_SetCurrent(nullptr);
}
} // namespace

namespace
{
// Gives null for a value that is not an object, since pObj can be read only for that kind.
const RValue* Member(const RValue& object, const char* name)
{
    return object.Kind() == VALUE_OBJECT ? object.pObj->FindMember(name) : nullptr;
}

// particle_get_info on a particle-system asset of the data file describes
// the asset and each emitter it lists with that emitter's own type.
TEST_F(ParticleAssets, InfoOnADataFileAsset)
{
    ParticleEmitterDef e = Emitter("burst", 1, 3);
    e.colour[1] = 0x80123456;
    ASSERT_TRUE(Load({Emitter("stream", 0, 1), e},
                     {ParticleSystemDef{"psStream", 0, 0, 0, 0, {0}}, ParticleSystemDef{"psBurst", 5, 6, 0, 0, {1}}}));
    // Asset 1 lists emitter 1, while asset 0 lists emitter 0, so mixing up either index would
    // bring back the wrong name or type.
    const RValue info = Call("particle_get_info", {Ref(1, REFTYPE_PARTICLESYSTEM_RESOURCE)});
    ASSERT_EQ(info.Kind(), VALUE_OBJECT);
    Root(info.pObj);
    EXPECT_EQ(mathstr::Text(*Member(info, "name")), "psBurst");
    EXPECT_DOUBLE_EQ(Member(info, "xorigin")->val, 5);
    EXPECT_DOUBLE_EQ(Member(info, "yorigin")->val, 6);
    EXPECT_EQ(Member(info, "oldtonew")->Kind(), VALUE_BOOL);
    EXPECT_EQ(RValue_AsReal(Member(info, "oldtonew")), 1); // draw order 0 is old to new
    const RValue* list = Member(info, "emitters");
    ASSERT_TRUE(list && list->Kind() == VALUE_ARRAY);
    ASSERT_EQ(list->pArray->m_Length, 1);
    const RValue& emitter = list->pArray->m_Array[0];
    EXPECT_EQ(mathstr::Text(*Member(emitter, "name")), "burst");
    EXPECT_DOUBLE_EQ(Member(emitter, "mode")->val, 1);
    EXPECT_DOUBLE_EQ(Member(emitter, "number")->val, 3);
    EXPECT_DOUBLE_EQ(Member(emitter, "xmin")->val, -32); // a 64-pixel region about (0, 0)
    const RValue* type = Member(emitter, "parttype");
    ASSERT_TRUE(type && type->Kind() == VALUE_OBJECT);
    EXPECT_DOUBLE_EQ(Member(*type, "ind")->val, g_ParticleEmitterAssets[1]->type);
    // A double holds any 32-bit value exactly, so the colour can be compared whole, with its alpha
    // byte of 0x80 still in place.
    EXPECT_DOUBLE_EQ(Member(*type, "color2")->val, double(0x80123456u)); // stored whole
    EXPECT_NEAR(Member(*type, "alpha2")->val, 128 / 255.0, 1e-6);

    // Every member is there: six for the asset, eighteen per emitter, 45 for its type.
    int32_t id;
    // The function table may already hold the struct built-ins, so they are registered only when
    // the lookup fails.
    if (!Function_Find("variable_struct_names_count", &id)) Struct_RegisterBuiltins();
    EXPECT_DOUBLE_EQ(Real("variable_struct_names_count", {info}), 6);
    EXPECT_DOUBLE_EQ(Real("variable_struct_names_count", {emitter}), 18);
    EXPECT_DOUBLE_EQ(Real("variable_struct_names_count", {*type}), 45);
}
} // namespace
