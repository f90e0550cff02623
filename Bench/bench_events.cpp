// Dispatching a compiled Step event (through its code block) to every instance
// of a room: the cost of one PerformEvent per instance, through the room's active list and through
// the Step event's object list and each object's instance list.
#include "Files/Base/ObjectModel.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Code/Code.h"

#include <benchmark/benchmark.h>

namespace
{
int64_t g_Steps = 0;

void StepEvent(CInstance* self, CInstance*)
{
    ++g_Steps;
    benchmark::DoNotOptimize(self);
}

CompiledFunctionEntry g_Entry{"gml_Object_oBall_Step_0", reinterpret_cast<void (*)()>(&StepEvent), nullptr};

// Ten objects, each a child of object 0 (which has the Step event), and n instances spread over them.
struct Scene
{
    CRoom room;
    explicit Scene(int n)
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        g_pCompiledFunctions = &g_Entry;
        g_CompiledFunctionCount = 1;
        Object_InitTable();
        for (uint32_t i = 0; i < 10; ++i)
        {
            auto* def = new CObjectDef(i);
            def->m_parentIndex = i == 0 ? -1 : 0;
            if (i == 0)
            {
                auto event = std::make_unique<CEvent>();
                event->LoadCode(0);
                def->m_events.Insert(Event_Key(EV_STEP, 0), event.get());
                def->m_ownEvents.push_back(std::move(event));
            }
            Object_Insert(def);
        }
        g_ObjectCount = 10;
        Object_PrepareAll();
        ObjectLists_Build();
        Room_SetCurrent(&room);
        for (int i = 0; i < n; ++i)
            room.AddNewInstance(float(i), 0, i % 10);
    }
    ~Scene()
    {
        Room_SetCurrent(nullptr);
        room.Clear();
        Object_FreeAll();
        ObjectLists_Free();
    }
};

void BM_StepAllInstances(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
        Event_PerformAllInstances(EV_STEP, 0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StepAllInstances)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The step phase's walk: objects with the event, each object's own instances.
void BM_StepByObjectLists(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state)
    {
        for (int32_t index : ObjectLists_Get(EV_STEP, 0))
        {
            CObjectDef* def = Object_FindByIndex(index);
            for (InstanceListNode* n = def->m_instances.head; n; n = n->next)
            {
                CInstance* inst = n->instance;
                if (!(inst->m_instanceFlags & INST_NOT_LIVE)) PerformEvent(inst, inst, index, EV_STEP, 0);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StepByObjectLists)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
