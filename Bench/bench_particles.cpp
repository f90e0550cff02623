// The particle step and draw over 100,000 live particles, drawing into the
// hand-off with nothing recorded (the null device). Aim: the step under
// 20 ns per particle per frame.
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Header.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int32_t kParticles = 100000;

// One system holding kParticles particles that live for the whole run.
struct Scene
{
    int32_t system, emitter, type;
    // Motion 0: speeds and directions as drawn (the common case); 1: the
    // direction turns every step and gravity pulls; 2: gravity alone.
    explicit Scene(int64_t motion)
    {
        g_Header.major = 2;
        Particle_Shutdown();
        Random_SetSeed(7);
        system = ParticleSystem_CreateOnLayer(-1, true);
        emitter = ParticleEmitter_Create(system);
        ParticleEmitter_Region(system, emitter, 0, 640, 0, 480, 0, 0);
        type = ParticleType_Create();
        ParticleType_Life(type, 1 << 30, 1 << 30);
        ParticleType_Speed(type, 1, 2, 0.001f, 0);
        ParticleType_Direction(type, 0, 360, motion == 1 ? 0.5f : 0.0f, 0);
        ParticleType_SizeX(type, 0.5f, 1, -0.0001f, 0);
        ParticleType_SizeY(type, 0.5f, 1, -0.0001f, 0);
        ParticleType_Alpha2(type, 1, 0);
        if (motion != 0) ParticleType_Gravity(type, 0.05f, 270);
        Particle_EmitterBurst(system, emitter, type, float(kParticles));
    }
    ~Scene() { Particle_Shutdown(); }
};

// Seconds per particle and frame (shown with an "n" for nanoseconds).
void PerParticle(benchmark::State& state)
{
    state.counters["per_particle"] = benchmark::Counter(
        double(state.iterations()) * kParticles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Step(benchmark::State& state)
{
    Scene scene(state.range(0));
    for (auto _ : state)
        ParticleSystem_Update(scene.system);
    PerParticle(state);
}
BENCHMARK(Step)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"motion"})->Unit(benchmark::kMillisecond);

void Draw(benchmark::State& state)
{
    Scene scene(0);
    Particle_SetDrawRecording(false);
    for (auto _ : state)
        ParticleSystem_Draw(scene.system, 0xFFFFFF, 1);
    PerParticle(state);
}
BENCHMARK(Draw)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
