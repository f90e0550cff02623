// 10,000 liquid particles in a box-shaped container, stepped per frame
// through the engine's world (one sub-step of 1/60 s per step). The fluid
// first falls and settles for two seconds, so the timing is of a resting pool
// with every particle touching its neighbours.
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Physics/PhysicsWorld_Class.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kParticles = 10000;
constexpr float kScale = 0.1f;

void Container(b2World& world)
{
    // Room units: floor top at y = 400, walls inside x = 0 .. 250.
    const struct
    {
        float x, y, hw, hh;
    } parts[] = {{125, 410, 150, 10}, {-10, 200, 10, 210}, {260, 200, 10, 210}};
    for (const auto& p : parts)
    {
        b2BodyDef bd;
        bd.position.Set(p.x * kScale, p.y * kScale);
        b2PolygonShape box;
        box.SetAsBox(p.hw * kScale, p.hh * kScale);
        world.CreateBody(&bd)->CreateFixture(&box, 0);
    }
}

void BM_Particles10kStep(benchmark::State& state)
{
    PhysicsWorld* world = PhysicsWorld_Create(kScale, 60);
    Container(*world->world);
    PhysicsWorld_SetParticleParam(world, kParticleParamRadius, 1); // 0.1 m
    for (int i = 0; i < kParticles; ++i)
        PhysicsWorld_CreateParticle(world, 0, 5 + float(i % 100) * 1.5f, 250 - float(i / 100) * 1.5f, 0, 0, 0xFF, 1, 0);
    for (int i = 0; i < 120; ++i) PhysicsWorld_Step(world, 60, false);
    for (auto _ : state) PhysicsWorld_Step(world, 60, false);
    state.counters["particles"] = PhysicsWorld_GetParticleCount(world);
    PhysicsWorld_Destroy(world);
}
BENCHMARK(BM_Particles10kStep)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
