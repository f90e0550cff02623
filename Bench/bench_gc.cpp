// The collector under a steady load: 1,000,000 live small structs; every
// frame makes 50,000 short-lived structs and replaces 5,000 live ones, then
// runs the per-frame collection step. Prints the main thread's collector time
// per frame (mean, p99, max), the objects at the end and at the peak (the
// collector keeps up when they stay bounded) and the time of one full
// collection. BENCH_GC_TRACE=1 prints every frame.
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/RuntimeInterim.h"
#include "Files/Variable/Variable.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int kLive = 1'000'000;
constexpr int kFrames = 300;
constexpr int kShortLived = 50'000;
constexpr int kReplaced = 5'000;

int32_t g_valueId;

KXObjectBase* SmallStruct(double v)
{
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue* slot = s->GetSlot(g_valueId);
    slot->val = v;
    slot->kind = VALUE_REAL;
    return s;
}

void Store(RValue* array, int index, KXObjectBase* s)
{
    RValue value;
    value.pObj = s;
    value.kind = VALUE_OBJECT;
    Array_SetElement(array, &value, nullptr, index);
}
} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kFrames;
    Timing_Init();
    ObjectModel_CreateGlobal();
    GC_StartThread();
    g_valueId = Variable_GetSlot("value");

    RValue live;
    RValue_SetArray(&live, Array_Create());
    g_pGlobal->SetMemberObject("live", live.pArray->m_pHolder, 0);
    RValueArray_Resize(live.pArray, kLive);
    for (int i = 0; i < kLive; ++i)
        Store(&live, i, SmallStruct(i));

    // Settle: the live set reaches its working generations before timing.
    for (int i = 0; i < 3; ++i)
        GC_CollectAll();
    std::printf("live objects: %d, object table capacity: %d\n", g_GCObjectTable.count,
                g_GCObjectTable.capacity);

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, kLive - 1);
    std::vector<double> perFrame;
    perFrame.reserve(static_cast<size_t>(frames));
    int oldCycles = 0;
    int32_t peakObjects = 0;
    for (int frame = 0; frame < frames; ++frame)
    {
        for (int i = 0; i < kShortLived; ++i)
            SmallStruct(i);
        for (int i = 0; i < kReplaced; ++i)
            Store(&live, pick(rng), SmallStruct(i));
        peakObjects = std::max(peakObjects, g_GCObjectTable.count);
        const bool oldBefore = g_GC.cycleInProgress;
        int64_t t0 = Timing_GetTime();
        GC_Collect(-1);
        int64_t t1 = Timing_GetTime();
        perFrame.push_back(static_cast<double>(t1 - t0) / 1000.0);
        if (oldBefore && !g_GC.cycleInProgress) ++oldCycles;
        if (std::getenv("BENCH_GC_TRACE"))
            std::printf("frame %3d: %8.3f ms  young %.3f ms  old %s  marks %d  table %d  g0set %d\n", frame,
                        static_cast<double>(t1 - t0) / 1000.0,
                        static_cast<double>(g_GCGenerations[0].m_traversalTime) / 1000.0,
                        !g_GC.cycleInProgress ? "-" : g_GC.phase == GC_PHASE_MARK ? "mark" : "sweep", g_GC.marks,
                        g_GCObjectTable.count, g_GCGenerations[0].m_pRemembered->GetCount());
    }
    std::vector<double> sorted = perFrame;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double ms : perFrame)
        sum += ms;
    size_t p99 = std::min(sorted.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(sorted.size())));
    std::printf("frames: %d, objects at end: %d, peak: %d\n", frames, g_GCObjectTable.count, peakObjects);
    std::printf("collector time per frame (main thread): mean %.3f ms, p99 %.3f ms, max %.3f ms\n",
                sum / static_cast<double>(frames), sorted[p99], sorted.back());
    std::printf("young collections: %d, old collections finished: %d\n", frames, oldCycles);

    int64_t t0 = Timing_GetTime();
    GC_CollectAll();
    int64_t t1 = Timing_GetTime();
    std::printf("full collection: %.3f ms\n", static_cast<double>(t1 - t0) / 1000.0);

    g_pGlobal->SetMemberReal("live", 0, 0);
    GC_StopThread();
    return 0;
}
