// Whole frames through Run_FrameTick with no timed wait: an empty room, and a
// room of 10,000 instances whose object has a compiled Step event. The Step
// pass alone (Event_DispatchStep) is timed on the same room, so that the
// engine's own cost per frame beyond the events (the other phases' walks, the
// previous positions and animation, motion, the outside-room pass, the
// deferred work, the collection slice) is the difference of the two.
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <benchmark/benchmark.h>

namespace
{
int64_t g_Steps = 0;

void StepEvent(CInstance* self, CInstance*)
{
    ++g_Steps;
    benchmark::DoNotOptimize(self);
}

CompiledFunctionEntry g_Entry{"tsl_Object_oBall_Step_0", reinterpret_cast<void (*)()>(&StepEvent), nullptr};

// One object with a Step event and n instances of it in the current room.
struct Scene
{
    CRoom* room = new CRoom();
    explicit Scene(int n)
    {
        Timing_Init();
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        g_pCompiledFunctions = &g_Entry;
        g_CompiledFunctionCount = 1;
        Object_InitTable();
        auto* def = new CObjectDef(0);
        auto event = std::make_unique<CEvent>();
        event->LoadCode(0);
        def->m_events.Insert(Event_Key(EV_STEP, 0), event.get());
        def->m_ownEvents.push_back(std::move(event));
        Object_Insert(def);
        g_ObjectCount = 1;
        Object_PrepareAll();
        ObjectLists_Build();
        room->m_speed = 60;
        Room_SetCurrent(room);
        for (int i = 0; i < n; ++i)
            room->AddNewInstance(float(i % 600), float(i % 300), 0);
        g_FrameTiming.timedWaits = false;
        g_GameRunning = true;
        PendingRoom = PENDING_ROOM_NONE;
    }
    ~Scene()
    {
        g_GameRunning = false;
        Room_SetCurrent(nullptr);
        delete room;
        Object_FreeAll();
        ObjectLists_Free();
        Instance_DeleteAll();
        Code_FreeTable();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
    }
};

void BM_FrameEmptyRoom(benchmark::State& state)
{
    Scene scene(0);
    for (auto _ : state)
        Run_FrameTick();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameEmptyRoom);

void BM_Frame10000Instances(benchmark::State& state)
{
    Scene scene(10000);
    for (auto _ : state)
        Run_FrameTick();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["steps"] = double(g_Steps);
}
BENCHMARK(BM_Frame10000Instances)->Unit(benchmark::kMicrosecond);

// The Step events alone, on the same room.
void BM_StepPass10000Instances(benchmark::State& state)
{
    Scene scene(10000);
    for (auto _ : state)
        Event_DispatchStep(0);
}
BENCHMARK(BM_StepPass10000Instances)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
