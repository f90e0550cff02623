// 1,000 dynamic boxes falling onto a ground, stepped per frame through the
// engine's world and, side by side, by Box2D directly. Both run the same 600
// frames (the fall, the pile-up and the settling), so each sees the same scene.
#include "Files/Physics/PhysicsWorld_Class.h"

#include <benchmark/benchmark.h>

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
