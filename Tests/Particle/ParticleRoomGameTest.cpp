// Particle systems in a running game: systems that room layers of the data
// file make from its particle-system assets, scripts' systems and the
// ready-made effects across room changes, persistent rooms and a restart.
#include "DataFile/Writer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Conversions.h"
#include "Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"
#include "Support/Harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using DataFile::LayerDef;
using DataFile::ParticleEmitterDef;
using DataFile::ParticleSystemDef;
using DataFile::RoomDef;

namespace
{
RValue Num(double d)
{
    return RValue(d);
}

double Real(const char* name, std::vector<RValue> args)
{
    RValue r = CallBuiltin(name, std::move(args));
    return RValue_AsReal(&r);
}

// Asset 0 streams one particle a step from one emitter; asset 1 bursts three
// at creation from another.
std::vector<ParticleEmitterDef> Emitters()
{
    ParticleEmitterDef stream;
    stream.name = "stream";
    stream.mode = 0;
    stream.number = 1;
    ParticleEmitterDef burst;
    burst.name = "burst";
    burst.mode = 1;
    burst.number = 3;
    return {stream, burst};
}

std::vector<ParticleSystemDef> Systems()
{
    return {ParticleSystemDef{"psStream", 0, 0, 0, 0, {0}}, ParticleSystemDef{"psBurst", 0, 0, 0, 0, {1}}};
}

LayerDef AssetLayer(const char* name, int32_t id, int32_t depth, std::vector<int32_t> assets)
{
    LayerDef l;
    l.name = name;
    l.id = id;
    l.type = 3;
    l.depth = depth;
    for (int32_t a : assets)
    {
        DataFile::LayerParticleDef p;
        p.name = "p";
        p.system = a;
        l.particles.push_back(p);
    }
    return l;
}

RoomDef Room(const char* name, std::vector<LayerDef> layers, bool persistent = false)
{
    RoomDef r;
    r.name = name;
    r.version = 2;
    r.persistent = persistent;
    r.layers = std::move(layers);
    return r;
}

std::vector<uint8_t> MakeGame(const std::vector<std::optional<RoomDef>>& rooms, std::vector<uint32_t> order,
                              const std::vector<ParticleEmitterDef>& emitters = Emitters(),
                              const std::vector<ParticleSystemDef>& systems = Systems())
{
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "Particles";
    h.lastInstanceId = 100100;
    h.roomOrder = std::move(order);
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects({}, 15);
    w.AddRooms(rooms);
    w.AddParticleEmitters(emitters);
    w.AddParticleSystems(systems);
    return w.Build();
}

void NoCode(CodeLinkRecord*) {}

class ParticleRoomGame : public testing::Test
{
  protected:
    void TearDown() override { game.reset(); }
    void Start(std::vector<uint8_t> data)
    {
        game = std::make_unique<Harness::HeadlessGame>(std::move(data), &NoCode);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
    }
    void Goto(int32_t room)
    {
        Command_RoomGoto(room);
        game->RunFrames(1);
        ASSERT_EQ(g_CurrentRoomIndex, room);
    }
    // Handles of the systems that exist, in handle order.
    static std::vector<int32_t> Existing()
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < 16; ++i)
            if (Real("part_system_exists", {Num(i)}) != 0) out.push_back(i);
        return out;
    }
    // The asset name and emitter count particle_get_info gives for a system.
    static std::string Name(int32_t system)
    {
        RValue info = CallBuiltin("part_system_get_info", {Num(system)});
        const RValue* name = info.Kind() == VALUE_OBJECT ? info.pObj->FindMember("name") : nullptr;
        return name && name->Kind() == VALUE_STRING && name->pString ? name->pString->m_thing : "?";
    }
    static int32_t EmitterCount(int32_t system)
    {
        RValue info = CallBuiltin("part_system_get_info", {Num(system)});
        const RValue* emitters = info.Kind() == VALUE_OBJECT ? info.pObj->FindMember("emitters") : nullptr;
        return emitters && emitters->Kind() == VALUE_ARRAY ? emitters->pArray->m_Length : -1;
    }
    static int32_t LayerId(const char* name)
    {
        CLayer* l = Layer_FindByName(Room_GetCurrent(), name);
        return l ? l->m_id : -1;
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
};

// A room layer's particle elements make their systems when the room starts
// (one naming an index past the asset table makes an empty one); they go when
// the room ends, and a persistent room makes them again when it is entered.
TEST_F(ParticleRoomGame, RoomLayerSystemsComeAndGoWithTheirRoom)
{
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 100, {7, 0})}),
                    Room("r1", {AssetLayer("fx1", 900002, 50, {1})}, true)},
                   {0, 1}));
    ASSERT_EQ(Existing(), (std::vector<int32_t>{0, 1}));
    for (int32_t s : {0, 1})
        EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {Num(s)}), LayerId("fx")) << s;
    EXPECT_EQ(Name(0), "");
    EXPECT_EQ(EmitterCount(0), 0);
    EXPECT_EQ(Name(1), "psStream");
    game->RunFrames(3);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(1)}), 3); // one a step
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 0);
    // Without automatic updates only part_system_update steps it.
    CallBuiltin("part_system_automatic_update", {Num(1), Num(0)});
    game->RunFrames(2);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(1)}), 3);
    CallBuiltin("part_system_update", {Num(1)});
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(1)}), 4);
    // A script's first system takes the first free handle.
    EXPECT_EQ(CallBuiltin("part_system_create", {}).v32, 2);
    CallBuiltin("part_system_destroy", {Num(2)});

    Goto(1);
    ASSERT_EQ(Existing(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Name(0), "psBurst");
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 3); // burst at creation
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {Num(0)}), LayerId("fx1"));
    Goto(0);
    ASSERT_EQ(Existing(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Name(1), "psStream");
    Goto(1);
    ASSERT_EQ(Existing(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Name(0), "psBurst");
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 3);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {Num(0)}), LayerId("fx1"));
}
} // namespace

namespace
{
// The element ids of a layer of the current room, through layer_get_all_elements.
std::vector<int32_t> Elements(const CLayer* layer)
{
    std::vector<int32_t> out;
    if (!layer) return out;
    RValue all = CallBuiltin("layer_get_all_elements", {Num(layer->m_id)});
    for (int32_t i = 0; all.Kind() == VALUE_ARRAY && i < all.pArray->m_Length; ++i)
        out.push_back(RValue_ToInt32(&all.pArray->m_Array[i]));
    return out;
}

// Depth changes made in one phase move the system's element once, to the last
// depth asked for, when the phase is over.
TEST_F(ParticleRoomGame, DepthChangesMoveTheElementOnceAfterThePhase)
{
    Start(MakeGame({Room("r0", {})}, {0}));
    const RValue s = CallBuiltin("part_system_create", {});
    const std::vector<int32_t> before = Elements(Layer_FindAtDepth(Room_GetCurrent(), 0, true));
    ASSERT_EQ(before.size(), 1u);
    CallBuiltin("part_system_depth", {s, Num(30)});
    CallBuiltin("part_system_depth", {s, Num(-12.5)});
    CallBuiltin("part_system_depth", {s, Num(-12.5)});
    EXPECT_EQ(Elements(Layer_FindAtDepth(Room_GetCurrent(), 0, true)), before); // not yet
    game->RunFrames(1);
    EXPECT_EQ(Layer_FindAtDepth(Room_GetCurrent(), 0, true), nullptr); // left empty, it went
    EXPECT_EQ(Layer_FindAtDepth(Room_GetCurrent(), 30, true), nullptr);
    EXPECT_EQ(Elements(Layer_FindAtDepth(Room_GetCurrent(), -12, true)), (std::vector<int32_t>{before[0] + 1}));
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {s}), Layer_FindAtDepth(Room_GetCurrent(), -12, true)->m_id);
}

// A system destroyed with its depth change still queued takes the change with
// it: a system made in the same phase on the freed handle stays on its layer.
TEST_F(ParticleRoomGame, ADestroyedSystemsDepthChangeDoesNotMoveTheNextOnItsHandle)
{
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 100, {})})}, {0}));
    const RValue s = CallBuiltin("part_system_create", {});
    CallBuiltin("part_system_depth", {s, Num(30)});
    CallBuiltin("part_system_destroy", {s});
    RValue fx;
    RValue_SetString(&fx, "fx");
    const RValue next = CallBuiltin("part_system_create_layer", {fx});
    ASSERT_EQ(next.v32, s.v32);
    game->RunFrames(1);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {next}), LayerId("fx"));
    EXPECT_EQ(Layer_FindAtDepth(Room_GetCurrent(), 30, true), nullptr);
}

// A layer set after a depth in the same phase is where the system stays: the
// waiting depth change does not take it off that layer when the phase ends.
TEST_F(ParticleRoomGame, ALayerSetAfterADepthInOnePhaseKeepsTheSystem)
{
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 100, {})})}, {0}));
    const RValue s = CallBuiltin("part_system_create", {});
    CallBuiltin("part_system_depth", {s, Num(30)});
    RValue fx;
    RValue_SetString(&fx, "fx");
    CallBuiltin("part_system_layer", {s, fx});
    game->RunFrames(1);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {s}), LayerId("fx"));
    EXPECT_EQ(Layer_FindAtDepth(Room_GetCurrent(), 100, true), nullptr);
    // A depth set after the layer still moves it.
    CallBuiltin("part_system_depth", {s, Num(30)});
    game->RunFrames(1);
    ASSERT_NE(Layer_FindAtDepth(Room_GetCurrent(), 30, true), nullptr);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {s}), Layer_FindAtDepth(Room_GetCurrent(), 30, true)->m_id);
}
} // namespace

namespace
{
// Scripts' persistent systems follow their layer's name (or their depth) into
// the next room and through a restart; the others end with their room; the
// effect systems stay but lose their particles.
TEST_F(ParticleRoomGame, ScriptSystemsAndEffectsAcrossRoomsAndARestart)
{
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 100, {})}),
                    Room("r1", {AssetLayer("fx", 900002, 50, {})}, true), Room("r2", {})},
                   {0, 1, 2}));
    RValue fx;
    RValue_SetString(&fx, "fx");
    const RValue named = CallBuiltin("part_system_create_layer", {fx, RValue(true)});
    const RValue local = CallBuiltin("part_system_create_layer", {fx});
    const RValue deep = CallBuiltin("part_system_create", {});
    CallBuiltin("part_system_depth", {deep, Num(-7)});
    CallBuiltin("effect_create_above", {Num(3), Num(10), Num(10), Num(0), Num(255)});
    game->RunFrames(1);
    const int32_t above = g_EffectSystemAbove;
    ASSERT_NE(above, -1);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(above)}), 75);
    auto layerDepth = [](const RValue& s) {
        CLayer* l = Layer_FindById(Room_GetCurrent(), int32_t(Real("part_system_get_layer", {s})));
        return l ? Layer_GetDepth(l) : -99999.0f;
    };

    Goto(1);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {named}), LayerId("fx"));
    EXPECT_DOUBLE_EQ(Real("part_system_exists", {local}), 0);
    EXPECT_FLOAT_EQ(layerDepth(deep), -7);
    EXPECT_DOUBLE_EQ(Real("part_system_exists", {Num(above)}), 1);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(above)}), 0);
    EXPECT_FLOAT_EQ(layerDepth(Num(above)), -15000);

    Goto(2); // no layer of that name: one is made at the system's depth
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {named}), LayerId("fx"));
    EXPECT_FLOAT_EQ(layerDepth(named), 100);

    Command_GameRestart();
    game->RunFrames(1);
    ASSERT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {named}), LayerId("fx"));
    EXPECT_FLOAT_EQ(layerDepth(named), 100);
    EXPECT_FLOAT_EQ(layerDepth(deep), -7);
    EXPECT_FLOAT_EQ(layerDepth(Num(above)), -15000);
}
} // namespace

namespace
{
// An emitter whose delay is in seconds counts it down by the time between
// steps: half a second at 60 steps a second is about 30 updates.
TEST_F(ParticleRoomGame, DelaysInSecondsFollowTheStepTime)
{
    std::vector<ParticleEmitterDef> emitters = Emitters();
    emitters[1].delayMin = emitters[1].delayMax = 0.5f;
    emitters[1].delayUnit = 0;
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 0, {1})})}, {0}, emitters));
    ASSERT_EQ(Existing(), (std::vector<int32_t>{0}));
    game->RunFrames(26);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 0);
    game->RunFrames(8);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 3);
    game->RunFrames(60); // a burst emitter bursts once
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {Num(0)}), 3);
}
} // namespace


namespace
{
RValue AssetRef(int32_t asset)
{
    RValue v;
    RValue_SetRef(&v, asset, REFTYPE_PARTICLESYSTEM_RESOURCE);
    return v;
}

// A member of an emitter's struct in part_system_get_info, by emitter index.
RValue EmitterMember(const RValue& system, int32_t emitter, const char* name, const char* typeMember = nullptr)
{
    RValue info = CallBuiltin("part_system_get_info", {system});
    const RValue* list = info.Kind() == VALUE_OBJECT ? info.pObj->FindMember("emitters") : nullptr;
    if (!list || list->Kind() != VALUE_ARRAY || emitter >= list->pArray->m_Length) return RValue();
    const RValue& e = list->pArray->m_Array[emitter];
    const RValue* m = e.Kind() == VALUE_OBJECT ? e.pObj->FindMember(name) : nullptr;
    if (m && typeMember) m = m->Kind() == VALUE_OBJECT ? m->pObj->FindMember(typeMember) : nullptr;
    return m ? *m : RValue();
}

double AsReal(RValue v)
{
    return RValue_AsReal(&v);
}

// An asset of three emitters made into systems by part_system_create_layer:
// its emitters come in reverse order, the undelayed burst bursts at creation
// and the delayed one on the thirtieth step of the game; a second system of
// the asset shares the types that part_type_* changes; only the persistent
// system goes on to the next room's layer of its layer's name.
TEST_F(ParticleRoomGame, AssetSystemsMadeOnALayerThroughTheBuiltins)
{
    ParticleEmitterDef first;
    first.name = "first";
    first.mode = 1;
    first.number = 5;
    ParticleEmitterDef second;
    second.name = "second";
    second.mode = 0;
    second.number = 0; // a stream of nothing, so the counts below are the bursts'
    ParticleEmitterDef third;
    third.name = "third";
    third.mode = 1;
    third.number = 4;
    third.delayMin = third.delayMax = 30;
    Start(MakeGame({Room("r0", {AssetLayer("fx", 900001, 100, {})}), Room("r1", {AssetLayer("FX", 900002, 50, {})})},
                   {0, 1}, {first, second, third}, {ParticleSystemDef{"trio", 0, 0, 0, 0, {0, 1, 2}}}));
    RValue fx;
    RValue_SetString(&fx, "fx");
    const RValue kept = CallBuiltin("part_system_create_layer", {fx, RValue(true), AssetRef(0)});
    const RValue local = CallBuiltin("part_system_create_layer", {fx, RValue(false), AssetRef(0)});
    ASSERT_EQ(RValue_RefType(&kept), REFTYPE_PARTICLESYSTEM_INSTANCE);
    EXPECT_EQ(Name(kept.v32), "trio");
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {kept}), LayerId("fx"));
    const char* const order[] = {"third", "second", "first"};
    for (int32_t e = 0; e < 3; ++e)
    {
        const RValue name = EmitterMember(kept, e, "name");
        ASSERT_EQ(name.Kind(), VALUE_STRING) << e;
        EXPECT_EQ(std::string(name.pString->m_thing), order[e]) << e;
    }
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {kept}), 5);
    game->RunFrames(29);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {kept}), 5);
    game->RunFrames(1);
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {kept}), 9);

    // The types are the asset's: a change through one system's type shows in the other.
    const RValue type = EmitterMember(kept, 2, "parttype", "ind");
    EXPECT_DOUBLE_EQ(AsReal(type), AsReal(EmitterMember(local, 2, "parttype", "ind")));
    RValue typeRef;
    RValue_SetRef(&typeRef, RValue_ToInt32(&type), REFTYPE_PARTICLE_TYPE);
    CallBuiltin("part_type_colour1", {typeRef, Num(255)});
    EXPECT_DOUBLE_EQ(AsReal(EmitterMember(local, 2, "parttype", "color1")), 255);

    Goto(1); // its layer's name, matched without regard to case
    EXPECT_DOUBLE_EQ(Real("part_system_exists", {local}), 0);
    EXPECT_DOUBLE_EQ(Real("part_system_get_layer", {kept}), LayerId("FX"));
    EXPECT_DOUBLE_EQ(Real("part_particles_count", {kept}), 9);
    EXPECT_EQ(EmitterCount(kept.v32), 3);
}
} // namespace
