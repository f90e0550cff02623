// The collision pass for n moving instances whose object has a Collision
// event with itself: the tree-based pass against a brute-force all-pairs pass
// over the same scene (the floor it must beat). Each frame every instance
// moves a little, then the pass runs; the counter is ns per instance per frame.
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
int64_t g_Hits = 0;

void CollisionEvent(CInstance*, CInstance*)
{
    ++g_Hits;
}

CompiledFunctionEntry g_Entry{"gml_Object_oBall_Collision_oBall", reinterpret_cast<void (*)()>(&CollisionEvent),
                              nullptr};

struct Scene
{
    CRoom room;
    std::vector<CInstance*> instances;
    float side;
    int64_t frame = 0;

    explicit Scene(int n)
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
        Object_Insert(def);
        g_ObjectCount = 1;
        Object_PrepareAll();
        ObjectLists_Build();
        Sprite_Shutdown();
        const int32_t sprite = Sprite_CreateNew();
        CSprite* s = Sprite_Get(sprite);
        s->m_numFrames = 1;
        s->m_width = s->m_height = 8;
        s->m_bboxRight = s->m_bboxBottom = 7;
        s->m_collisionKind = COLLISION_BOX;
        Room_SetCurrent(&room);
        CollisionTree_Reset();
        // About one neighbour in reach per instance: 8x8 boxes, one per 24x24 cell on average.
        side = std::sqrt(float(n)) * 24.0f;
        for (int i = 0; i < n; ++i)
        {
            const float x = std::fmod(float(i) * 97.31f, side), y = std::fmod(float(i) * 13.77f + float(i / 97), side);
            CInstance* inst = room.AddNewInstance(x, y, 0);
            inst->SetSpriteIndex(sprite);
            CollisionTree_Add(inst);
            instances.push_back(inst);
        }
    }
    ~Scene()
    {
        CollisionTree_Destroy();
        Room_SetCurrent(nullptr);
        room.Clear();
        Object_FreeAll();
        ObjectLists_Free();
        Sprite_Shutdown();
    }
    // Every instance drifts on a small circle.
    void Move()
    {
        ++frame;
        const float t = float(frame) * 0.1f;
        for (size_t i = 0; i < instances.size(); ++i)
        {
            CInstance* inst = instances[i];
            const float a = t + float(i);
            inst->m_xprevious = inst->m_x;
            inst->m_yprevious = inst->m_y;
            inst->SetPosition(inst->m_x + std::cos(a), inst->m_y + std::sin(a));
        }
    }
};

void BM_CollisionPassTree(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
    {
        scene.Move();
        Collision_ProcessStep();
    }
    state.counters["ns_per_instance"] = benchmark::Counter(
        double(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every pair of instances, boxes refreshed first, each overlapping pair handled.
void BM_CollisionPassBruteForce(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    const size_t n = scene.instances.size();
    for (auto _ : state)
    {
        scene.Move();
        for (CInstance* inst : scene.instances)
            inst->ComputeBoundingBox(false);
        for (size_t i = 0; i < n; ++i)
        {
            CInstance* a = scene.instances[i];
            for (size_t j = i + 1; j < n; ++j)
            {
                CInstance* b = scene.instances[j];
                if (b->m_bboxLeft > a->m_bboxRight || a->m_bboxLeft > b->m_bboxRight ||
                    b->m_bboxTop > a->m_bboxBottom || a->m_bboxTop > b->m_bboxBottom)
                    continue;
                Collision_HandlePair(a, b);
            }
        }
    }
    state.counters["ns_per_instance"] = benchmark::Counter(
        double(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_CollisionPassTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollisionPassBruteForce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
