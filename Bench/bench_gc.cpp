// The collector under a steady load: 1,000,000 live small structs; every
// frame makes 50,000 short-lived structs and replaces 5,000 live ones, then
// runs the per-frame collection step. Prints the main thread's collector time
// per frame (mean, p99, max), the peak heap (objects in the table) against
// the live objects, the young collections' time, the old collections
// finished, the objects the old marking takes per frame and its time per
// object (the steps of frames that mark throughout, less their young
// collections), the machine's load average and
// the time of one full collection. Aims: p99 <= 3 ms, max <= 8 ms, peak <=
// 1.5 x live. The same time counted on the thread's own CPU clock, and the
// frames in which the collector lost the CPU to another thread, tell a slow
// collection from a busy machine. So does the control: after each step, plain
// arithmetic for as long as the step took on the CPU clock, timed the same
// way. What the host adds to it (other programs' slices, a virtual machine's
// stolen time) it adds to any pause of that length. The program's own time per frame (making the objects,
// which also frees dead objects that a young collection out of time left behind) shows what the steps hand to
// the program.
//
// Options (not a Google Benchmark program; it says so when given its flags):
//   --frames=N   frames per run (default 300; a bare number means the same)
//   --runs=N     runs of those frames from a settled heap, each reported (default 1)
//   --trace      one line per frame (also BENCH_GC_TRACE=1)
//   --help       this list
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>
#include <sys/resource.h>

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

namespace
{
const char kUsage[] = "usage: bench_gc [--frames=N | N] [--runs=N] [--trace] [--help]\n"
                      "  --frames=N  frames per run (default 300)\n"
                      "  --runs=N    runs of those frames from a settled heap, each reported (default 1)\n"
                      "  --trace     one line per frame (also BENCH_GC_TRACE=1)\n";

// A positive count from text, or -1.
int Count(const char* text)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end != text && *end == 0 && v > 0 && v <= 1000000 ? static_cast<int>(v) : -1;
}

struct Options
{
    int frames = kFrames;
    int runs = 1;
    bool trace = false;
};

// False (usage printed) for anything it does not take.
bool Parse(int argc, char** argv, Options* o, int* status)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        int* target = nullptr;
        const char* value = nullptr;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
        {
            std::fputs(kUsage, stdout);
            *status = 0;
            return false;
        }
        if (std::strcmp(a, "--trace") == 0)
        {
            o->trace = true;
            continue;
        }
        if (std::strncmp(a, "--frames=", 9) == 0)
            target = &o->frames, value = a + 9;
        else if (std::strncmp(a, "--runs=", 7) == 0)
            target = &o->runs, value = a + 7;
        else if (a[0] != '-')
            target = &o->frames, value = a;
        if (!target)
        {
            std::fprintf(stderr, "bench_gc: unknown option %s (not a Google Benchmark program)\n%s", a, kUsage);
            *status = 2;
            return false;
        }
        const int n = Count(value);
        if (n < 0)
        {
            std::fprintf(stderr, "bench_gc: %s needs a positive count\n%s", a, kUsage);
            *status = 2;
            return false;
        }
        *target = n;
    }
    return true;
}

// Times the calling thread has been switched out while it could run, and
// times it has waited (a lock, a page the system had to find).
long Preemptions()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}
long Waits()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Plain arithmetic until the thread's CPU clock has advanced by cpu
// microseconds; returns the wall time it took.
int64_t ControlWork(int64_t cpu)
{
    const int64_t t0 = Timing_GetTime(), until = Timing_GetThreadTime() + cpu;
    volatile uint64_t sink = 0;
    while (Timing_GetThreadTime() < until)
        for (int i = 0; i < 256; ++i)
            sink = sink * 6364136223846793005ull + 1442695040888963407ull;
    return Timing_GetTime() - t0;
}

// The mean, the p99 and the max of per-frame milliseconds.
struct Spread
{
    double mean, p99, max;
};
Spread SpreadOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size())));
    return {sum / static_cast<double>(ms.size()), ms[p99], ms.back()};
}

// One run of frames: the figures of the aims.
void RunFrames(RValue& live, int frames, bool trace, int64_t liveObjects, std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, kLive - 1);
    std::vector<double> perFrame, cpuPerFrame, programPerFrame, youngPerFrame, controlPerFrame;
    perFrame.reserve(static_cast<size_t>(frames));
    youngPerFrame.reserve(static_cast<size_t>(frames));
    programPerFrame.reserve(static_cast<size_t>(frames));
    cpuPerFrame.reserve(static_cast<size_t>(frames));
    controlPerFrame.reserve(static_cast<size_t>(frames));
    int preemptedFrames = 0, waitedFrames = 0, controlPreempted = 0;
    int oldCycles = 0;
    int32_t peakObjects = 0;
    std::vector<int> marksPerFrame; // old marking's, in frames that mark throughout
    int64_t oldMarkingTime = 0;     // microseconds of those frames' steps less their young collections
    int64_t oldMarkingMarks = 0;
    // Frames over the 3 ms aim: how many, how many the host switched the
    // thread out in, and where their wall time went (GCStepParts).
    int slowFrames = 0, slowSwitched = 0, slowWaited = 0;
    GCStepParts slowParts;
    for (int frame = 0; frame < frames; ++frame)
    {
        const int64_t program0 = Timing_GetTime();
        for (int i = 0; i < kShortLived; ++i)
            SmallStruct(i);
        for (int i = 0; i < kReplaced; ++i)
            Store(&live, pick(rng), SmallStruct(i));
        programPerFrame.push_back(static_cast<double>(Timing_GetTime() - program0) / 1000.0);
        peakObjects = std::max(peakObjects, g_GCObjectTable.count);
        const bool oldBefore = g_GC.cycleInProgress;
        const bool markingBefore = oldBefore && g_GC.phase == GC_PHASE_MARK;
        const int32_t marksBefore = g_GC.marks;
        const long switchesBefore = Preemptions(), waitsBefore = Waits();
        const int64_t cpu0 = Timing_GetThreadTime();
        int64_t t0 = Timing_GetTime();
        GC_Collect(-1);
        int64_t t1 = Timing_GetTime();
        const int64_t cpu1 = Timing_GetThreadTime();
        const bool switched = Preemptions() != switchesBefore;
        const bool waited = Waits() != waitsBefore;
        if (switched) ++preemptedFrames;
        if (waited) ++waitedFrames;
        if (t1 - t0 > 3000)
        {
            const GCStepParts& p = g_GCStepParts;
            ++slowFrames;
            slowSwitched += switched;
            slowWaited += waited;
            slowParts.pending += p.pending;
            slowParts.youngMark += p.youngMark;
            slowParts.youngSweep += p.youngSweep;
            slowParts.youngRest += p.youngRest;
            slowParts.old += p.old;
        }
        perFrame.push_back(static_cast<double>(t1 - t0) / 1000.0);
        cpuPerFrame.push_back(static_cast<double>(cpu1 - cpu0) / 1000.0);
        const long controlSwitches = Preemptions();
        controlPerFrame.push_back(static_cast<double>(ControlWork(cpu1 - cpu0)) / 1000.0);
        if (Preemptions() != controlSwitches) ++controlPreempted;
        youngPerFrame.push_back(static_cast<double>(g_GCGenerations[0].m_traversalTime) / 1000.0);
        if (oldBefore && !g_GC.cycleInProgress) ++oldCycles;
        if (markingBefore && g_GC.cycleInProgress && g_GC.phase == GC_PHASE_MARK)
        {
            marksPerFrame.push_back(g_GC.marks - marksBefore);
            oldMarkingTime += std::max<int64_t>(0, t1 - t0 - g_GCGenerations[0].m_traversalTime);
            oldMarkingMarks += g_GC.marks - marksBefore;
        }
        if (trace)
            std::printf("frame %3d: %8.3f ms  cpu %.3f ms  control %.3f ms  program %.3f ms  young %.3f ms "
                        "(pending %.3f, mark %.3f, "
                        "sweep %.3f, rest %.3f)  old %.3f ms %s%s  marks %d  table %d  g0set %d\n",
                        frame, static_cast<double>(t1 - t0) / 1000.0, cpuPerFrame.back(),
                        controlPerFrame.back(), programPerFrame.back(),
                        static_cast<double>(g_GCGenerations[0].m_traversalTime) / 1000.0,
                        static_cast<double>(g_GCStepParts.pending) / 1000.0,
                        static_cast<double>(g_GCStepParts.youngMark) / 1000.0,
                        static_cast<double>(g_GCStepParts.youngSweep) / 1000.0,
                        static_cast<double>(g_GCStepParts.youngRest) / 1000.0,
                        static_cast<double>(g_GCStepParts.old) / 1000.0,
                        switched ? (waited ? "switched out, waited, " : "switched out, ")
                        : waited ? "waited, "
                                 : "",
                        !g_GC.cycleInProgress         ? "-"
                        : g_GC.phase == GC_PHASE_MARK ? "mark"
                                                      : "sweep",
                        g_GC.marks, g_GCObjectTable.count, g_GCGenerations[0].m_pRemembered->GetCount());
    }
    const Spread wall = SpreadOf(perFrame), cpu = SpreadOf(cpuPerFrame), program = SpreadOf(programPerFrame),
                 young = SpreadOf(youngPerFrame), control = SpreadOf(controlPerFrame);
    std::printf("frames: %d, objects at end: %d\n", frames, g_GCObjectTable.count);
    std::printf("collector time per frame (main thread): mean %.3f ms, p99 %.3f ms, max %.3f ms\n", wall.mean,
                wall.p99, wall.max);
    std::printf("the same on the thread's CPU clock: mean %.3f ms, p99 %.3f ms, max %.3f ms; "
                "switched out in %d frames, waited in %d\n",
                cpu.mean, cpu.p99, cpu.max, preemptedFrames, waitedFrames);
    std::printf("control (arithmetic as long as each step on the CPU clock): p99 %.3f ms, max %.3f ms; "
                "switched out in %d frames\n",
                control.p99, control.max, controlPreempted);
    std::printf("program time per frame (making the objects): mean %.3f ms, p99 %.3f ms\n", program.mean, program.p99);
    std::printf("peak heap: %d objects for %lld live (%.2f x live)\n", peakObjects,
                static_cast<long long>(liveObjects),
                static_cast<double>(peakObjects) / static_cast<double>(liveObjects));
    std::printf("young collections: %d (mean %.3f ms, p99 %.3f ms), old collections finished: %d\n", frames,
                young.mean, young.p99, oldCycles);
    if (slowFrames > 0)
    {
        const double n = 1000.0 * slowFrames;
        std::printf("frames over 3 ms: %d (switched out in %d, waited in %d); their mean ms: pending dead %.3f, young marking %.3f, "
                    "young sweep %.3f, rest of young %.3f, old %.3f\n",
                    slowFrames, slowSwitched, slowWaited, static_cast<double>(slowParts.pending) / n,
                    static_cast<double>(slowParts.youngMark) / n, static_cast<double>(slowParts.youngSweep) / n,
                    static_cast<double>(slowParts.youngRest) / n, static_cast<double>(slowParts.old) / n);
    }
    if (!marksPerFrame.empty())
    {
        std::sort(marksPerFrame.begin(), marksPerFrame.end());
        std::printf("old marking: median %d objects per frame (%zu frames), %.1f ns per object\n",
                    marksPerFrame[marksPerFrame.size() / 2], marksPerFrame.size(),
                    oldMarkingMarks > 0
                        ? 1000.0 * static_cast<double>(oldMarkingTime) / static_cast<double>(oldMarkingMarks)
                        : 0.0);
    }
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    int status = 0;
    if (!Parse(argc, argv, &options, &status)) return status;
    options.trace = options.trace || std::getenv("BENCH_GC_TRACE");
    // The engine's allocator, as the runner sets it up.
    MemoryManager::Init();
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
    const int64_t liveObjects = g_GCObjectTable.count;
    std::printf("live objects: %lld, object table capacity: %d, marking helpers: %d\n",
                static_cast<long long>(liveObjects), g_GCObjectTable.capacity, GC_MarkerCount());

    std::mt19937 rng(12345);
    for (int run = 0; run < options.runs; ++run)
    {
        // Each run starts from a settled heap, as the first does.
        if (run > 0)
            for (int i = 0; i < 3; ++i)
                GC_CollectAll();
        if (options.runs > 1) std::printf("run %d of %d\n", run + 1, options.runs);
        RunFrames(live, options.frames, options.trace, liveObjects, rng);
    }

    int64_t t0 = Timing_GetTime();
    GC_CollectAll();
    int64_t t1 = Timing_GetTime();
    std::printf("full collection: %.3f ms\n", static_cast<double>(t1 - t0) / 1000.0);

    g_pGlobal->SetMemberReal("live", 0, 0);
    GC_StopThread();
    return 0;
}
