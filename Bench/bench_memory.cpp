// Small blocks (16 to 512 bytes) through the memory manager's pools and
// through the C library's malloc, on one thread and on eight.
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace
{
constexpr int kBatch = 256;

// A fixed spread of sizes from 16 to 512 bytes, the same for every run.
const std::array<uint32_t, kBatch> g_sizes = [] {
    std::array<uint32_t, kBatch> sizes{};
    uint32_t seed = 12345;
    for (uint32_t& size : sizes)
    {
        seed = seed * 1664525u + 1013904223u;
        size = 16 + (seed >> 8) % (512 - 16 + 1);
    }
    return sizes;
}();

struct Pools
{
    static void* Alloc(uint32_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }
    static void Free(void* p) { MemoryManager::Free(p); }
};
struct Glibc
{
    static void* Alloc(uint32_t size) { return std::malloc(size); }
    static void Free(void* p) { std::free(p); }
};

// One block allocated and freed at a time.
template <typename A>
void AllocFreePairs(benchmark::State& state)
{
    size_t i = size_t(state.thread_index()) * 31;
    for (auto _ : state)
    {
        void* p = A::Alloc(g_sizes[i++ % kBatch]);
        benchmark::DoNotOptimize(p);
        *static_cast<char*>(p) = 1;
        A::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// 256 blocks live at once, freed in a different order than allocated.
template <typename A>
void AllocFreeBatch(benchmark::State& state)
{
    std::array<void*, kBatch> blocks;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            blocks[i] = A::Alloc(g_sizes[i]);
            *static_cast<char*>(blocks[i]) = 1;
        }
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kBatch; ++i)
            A::Free(blocks[(i * 97) % kBatch]); // 97 is prime to 256: every block once
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_TEMPLATE(AllocFreePairs, Pools)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreePairs, Glibc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreeBatch, Pools)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFreeBatch, Glibc)->Threads(1)->Threads(8)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
