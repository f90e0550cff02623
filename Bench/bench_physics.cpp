// 1,000 dynamic boxes falling onto a ground, stepped per frame through the
// engine's world and, side by side, by Box2D directly. Both run the same 600
// frames (the fall, the pile-up and the settling), so each sees the same scene.
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace
{
constexpr int kBoxes = 1000;
constexpr int kFrames = 600;

void Fill(b2World& world)
{
    b2BodyDef ground;
    ground.position.Set(50, 60);
    b2PolygonShape floor;
    floor.SetAsBox(60, 1);
    world.CreateBody(&ground)->CreateFixture(&floor, 0);
    b2PolygonShape box;
    box.SetAsBox(0.4f, 0.4f);
    for (int i = 0; i < kBoxes; ++i)
    {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(float(i % 40) * 1.0f + 30, 50 - float(i / 40) * 1.0f);
        world.CreateBody(&bd)->CreateFixture(&box, 1);
    }
}

void BM_EngineWorldStep(benchmark::State& state)
{
    PhysicsWorld* world = PhysicsWorld_Create(0.1f, 60);
    Fill(*world->world);
    for (auto _ : state) PhysicsWorld_Step(world, 60, false);
    PhysicsWorld_Destroy(world);
}
BENCHMARK(BM_EngineWorldStep)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

// The same scene with every box and the ground an instance whose object has a
// Collision event with itself: each step also copies 1,000 bodies back and
// turns every touching pair into a record and two (empty) events.
int64_t g_Events = 0;
void CollisionEvent(CInstance*, CInstance*)
{
    ++g_Events;
}
CompiledFunctionEntry g_Entry{"gml_Object_oBox_Collision_oBox", reinterpret_cast<void (*)()>(&CollisionEvent),
                              nullptr};

void BM_EngineWorldStepWithInstances(benchmark::State& state)
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    g_pCompiledFunctions = &g_Entry;
    g_CompiledFunctionCount = 1;
    Object_InitTable();
    auto* def = new CObjectDef(0);
    auto event = std::make_unique<CEvent>();
    event->LoadCode(0);
    def->m_events.Insert(Event_Key(EV_COLLISION, 0), event.get());
    def->m_ownEvents.push_back(std::move(event));
    def->m_usesPhysics = 1; // collision pairs are built for physics games
    Object_Insert(def);
    g_ObjectCount = 1;
    Object_PrepareAll();
    ObjectLists_Build();
    {
        CRoom room;
        Room_SetCurrent(&room);
        CollisionTree_Reset();
        PhysicsWorld* world = PhysicsWorld_Create(0.1f, 60);
        room.m_pPhysicsWorldObject = world;
        PhysicsFixtureDef* floor = PhysicsFixture_Create();
        PhysicsFixture_SetBoxShape(floor, 60, 1);
        PhysicsFixtureDef* box = PhysicsFixture_Create();
        PhysicsFixture_SetBoxShape(box, 0.4f, 0.4f);
        box->def.density = 1;
        Physics_CreateObjectBody(world, floor, room.AddNewInstance(500, 600, 0), 0, 0, false);
        for (int i = 0; i < kBoxes; ++i)
            Physics_CreateObjectBody(world, box,
                                     room.AddNewInstance(float(i % 40) * 10 + 300, 500 - float(i / 40) * 10, 0),
                                     0, 0, false);
        for (auto _ : state) PhysicsWorld_Step(world, 60, false);
        state.counters["events"] = double(g_Events) / double(kFrames);
        PhysicsWorld_Destroy(world);
        room.m_pPhysicsWorldObject = nullptr;
        CollisionTree_Destroy();
        Room_SetCurrent(nullptr);
        room.Clear();
        PhysicsFixture_ClearAll();
    }
    Object_FreeAll();
    ObjectLists_Free();
}
BENCHMARK(BM_EngineWorldStepWithInstances)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

void BM_Box2DDirectStep(benchmark::State& state)
{
    b2World world(b2Vec2(0, 10));
    Fill(world);
    for (auto _ : state)
    {
        world.Step(1.0f / 60, 10, 10);
        world.ClearForces();
    }
}
BENCHMARK(BM_Box2DDirectStep)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
} // namespace

BENCHMARK_MAIN();
