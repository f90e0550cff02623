#include "Platform/JobManager.h"
#include "Platform/Timing.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace
{
void CountJob(void* counter)
{
    static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
}

// Spins rather than yields: a yield is a system call that would dominate
// the figures.
void WaitForCount(const std::atomic<int64_t>& counter, int64_t target)
{
    while (counter.load() < target)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

JobManager& Workers()
{
    static JobManager* m = []
    {
        auto* manager = new JobManager();
        manager->Init();
        manager->StartThreads();
        return manager;
    }();
    return *m;
}

// Queue and run a batch of empty jobs on the worker threads; the figure is
// per job (queueing, worker pick-up, run, release).
void BM_EmptyJobWorkers(benchmark::State& state)
{
    JobManager& m = Workers();
    const int64_t batch = state.range(0);
    std::atomic<int64_t> done{0};
    int64_t target = 0;
    for (auto _ : state)
    {
        for (int64_t i = 0; i < batch; ++i)
            m.AddJob(CountJob, &done, -1, nullptr, 0, false);
        target += batch;
        WaitForCount(done, target);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EmptyJobWorkers)->Arg(1)->Arg(256)->UseRealTime();

// The same on the main-thread worker: the queue and run cost with no thread
// hand-over.
void BM_EmptyJobMainThread(benchmark::State& state)
{
    JobManager m;
    m.Init(3);
    const int64_t batch = state.range(0);
    std::atomic<int64_t> done{0};
    for (auto _ : state)
    {
        for (int64_t i = 0; i < batch; ++i)
            m.AddJob(CountJob, &done, -1, nullptr, 0, true);
        m.RunMainThreadJobs(1'000'000'000);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EmptyJobMainThread)->Arg(256);

// A chain of jobs, each holding its own token and depending on the one
// before: every link waits for the previous release. The figure is per chain.
void BM_DependentChain(benchmark::State& state)
{
    JobManager& m = Workers();
    const int64_t length = state.range(0);
    std::atomic<int64_t> done{0};
    std::vector<int32_t> tokens(size_t(length), -1);
    int64_t target = 0;
    for (auto _ : state)
    {
        for (int64_t i = 0; i < length; ++i)
            tokens[size_t(i)] = m.CreateTaskToken();
        // Queue from the end so that no link can start before its parent is queued.
        for (int64_t i = length - 1; i >= 0; --i)
            m.AddJob(CountJob, &done, tokens[size_t(i)], i ? &tokens[size_t(i - 1)] : nullptr, i ? 1 : 0,
                     false);
        for (int64_t i = 0; i < length; ++i)
            m.ReleaseTaskToken(tokens[size_t(i)]);
        target += length;
        WaitForCount(done, target);
    }
    state.counters["links"] = double(length);
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_DependentChain)->Arg(2)->Arg(16)->Arg(64)->UseRealTime();

// A group of pieces followed by a completion job that depends on the group's token.
void BM_GroupWithCompletion(benchmark::State& state)
{
    JobManager& m = Workers();
    const int64_t pieces = state.range(0);
    std::atomic<int64_t> done{0};
    int64_t target = 0;
    for (auto _ : state)
    {
        const int32_t token = m.CreateTaskToken();
        for (int64_t i = 0; i < pieces; ++i)
            m.AddJob(CountJob, &done, token, nullptr, 0, false);
        m.ReleaseTaskToken(token);
        m.AddJob(CountJob, &done, -1, &token, 1, false);
        target += pieces + 1;
        WaitForCount(done, target);
    }
    state.SetItemsProcessed(state.iterations() * (pieces + 1));
}
BENCHMARK(BM_GroupWithCompletion)->Arg(64)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    Timing_Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
